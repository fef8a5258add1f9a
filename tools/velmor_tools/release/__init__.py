"""Signing the release with the packager's key and checking a release
against a rebuild of the same sources:

    settings   the signing settings (the table SETTINGS), the key and password
    signing    Authenticode signing of the PE files, the signed folder, what a
               run changed
    contents   what a release ZIP and a signed folder hold; a ZIP read as a
               stranger may have made it, each entry unpacked up to a bound
    check      the check of a release against a rebuild
    cms        certificates and signatures: a signature's signer proven by its
               own key, the one shape a release's signature has
    runner     ReleaseError, the outside tools, the stopping signals
"""
