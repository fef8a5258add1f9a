"""NSIS: /S silent, /D= the folder (last, unquoted, blanks and all)."""

from .technology import Technology


class Nsis(Technology):
    name = "nsis"
    install = "{installer} /S{settings} /D={folder}"
    time_limit = " /HELPERTIMELIMIT={seconds}"
    # "Aborted by the script".
    refused_exit = 2
