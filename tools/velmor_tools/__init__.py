"""The project's own tools in Python, that the tools/, bench/ and docs/
scripts and the test suites import the ordinary way (the scripts put
tools/ on PYTHONPATH, ctest too):

    config            the paths of one build tree (its harness.json)
    behaviour         what each program must do: starts, deletions, texts
    wine              Wine runs and prefixes (through tools/wine/wine-run)
    folders           folder listings as the tests compare them
    installation      sample installation folders and what was recorded there
    person            a run as a person sees it: the window probe's view
    pe                the PE file reader
    package_recipes   how each sample package of examples/installer is built
    signing_settings  the packager's signing settings, certificate and key
    code_signing      Authenticode signing of the programs and other files
    release_contents  what a release ZIP and a signed folder hold
    release_check     the check of a release against a rebuild
    der               a reader of DER, for a signature's signer
    show              what tools/show does
    bench             what bench/run and bench/run-wine32 measure
    pictures          what docs/render-pictures renders
"""
