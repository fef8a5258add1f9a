"""The project's own tools in Python, that the tools/, bench/ and docs/
scripts and the test suites import the ordinary way (the scripts put
tools/ on PYTHONPATH, ctest too):

    config            the paths of one build tree (its harness.json)
    behaviour         what each program must do: starts, deletions, texts
    wine              Wine runs and prefixes (through tools/wine/wine-run)
    folders           folder listings as the tests compare them
    installation      installation folders for a run and what was recorded there
    person            a run as a person sees it: the window probe's view
    pe                the PE file reader
    package_recipes   how each package is built from the release ZIP's minimal.*
    release_zip       the release ZIP, written canonically from the build's list
    release           signing the release and checking it against a rebuild:
                      release.settings (the signing settings), release.signing,
                      release.contents (what a release holds, its ZIP read as
                      a stranger may have made it), release.check,
                      release.cms (certificates and signatures) and
                      release.runner (ReleaseError, the outside tools)
    release_bench     what bench/release-check measures
    show              what tools/show does
    bench             what bench/run and bench/run-wine32 measure
    pictures          what docs/render-pictures renders
"""
