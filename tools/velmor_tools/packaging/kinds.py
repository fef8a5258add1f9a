"""What kind of package a file is, found from its bytes: a Windows
Installer package is an OLE compound file; an NSIS installer carries its
first header's signature, an Inno Setup one its setup loader's table. Each
also says how long the whole file must be, so that a cut-off download shows
as damaged before anything runs."""

import struct

OLE_SIGNATURE = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"
# NSIS: flags (4 bytes), this signature, the header's length and the length
# of everything from the flags to the end of the file.
NSIS_SIGNATURE = b"\xef\xbe\xad\xdeNullsoftInst"
# Inno Setup's loader table: its ID, then its version, the whole file's size.
INNO_SIGNATURE = b"rDlPtS\xcd\xe6\xd7\x7b\x0b\x2a"


class BadPackage(Exception):
    """A file that cannot be checked: said in one line."""


def kind(path):
    """"nsis", "inno" or "msi"; BadPackage for anything else."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as error:
        raise BadPackage("%s: cannot be read (%s)" % (path, error.strerror))
    if data.startswith(OLE_SIGNATURE):
        # The rest (is it a Windows Installer database, is it whole) is for
        # its tables' reader to say.
        return "msi"
    if not data.startswith(b"MZ"):
        raise BadPackage("%s is not a package: neither a Windows program (setup.exe) "
                         "nor a Windows Installer package (.msi)" % path)
    found = data.find(NSIS_SIGNATURE)
    if found >= 4:
        start = found - 4
        if len(data) < start + 28:
            raise BadPackage("%s is damaged: its NSIS header is cut off" % path)
        length = struct.unpack_from("<I", data, found + 20)[0]
        if len(data) < start + length:
            raise BadPackage("%s is damaged: its NSIS data ends after %d of %d bytes"
                             % (path, len(data) - start, length))
        return "nsis"
    found = data.find(INNO_SIGNATURE)
    if found >= 0:
        if len(data) < found + 20:
            raise BadPackage("%s is damaged: its Inno Setup loader table is cut off" % path)
        total = struct.unpack_from("<I", data, found + 16)[0]
        if len(data) < total:
            raise BadPackage("%s is damaged: it ends after %d of its %d bytes"
                             % (path, len(data), total))
        return "inno"
    raise BadPackage("%s is not a package: a Windows program that is no NSIS or "
                     "Inno Setup installer" % path)
