"""Inno Setup: /VERYSILENT with its message boxes suppressed, /DIR= the folder."""

from .technology import Technology


class Inno(Technology):
    name = "inno"
    install = '{installer} /VERYSILENT /SUPPRESSMSGBOXES /NORESTART{settings} "/DIR={folder}"'
    time_limit = " /HELPERTIMELIMIT={seconds}"
    # The kit's InitializeSetup refusal: Inno Setup's "setup aborted before
    # installing".
    refused_exit = 7
