"""The release ZIP, written canonically: its bytes are a function of the
files it holds alone (and of zlib's deflate), so that two builds of the same
sources give the same ZIP wherever and whenever they run, and a signed ZIP
is the unsigned one with the signed binaries in place of the built ones.

Canonical means: the entries sorted by path, files only (no folder
entries), each with one date and time (1980-01-01 00:00, the first a ZIP
can hold), the same attributes (a Unix file, rw-r--r--), deflated at level
9, with no extra field, no comment and no data descriptor; nothing before
the first entry, nothing after the end record, no ZIP64. Every file lies in
one top folder, named as the ZIP is without ".zip", beside a SHA256SUMS
over every other file, by its path with "/".

    python3 -m velmor_tools.release_zip MANIFEST ZIP
        writes ZIP from MANIFEST, one file a line: its path in the ZIP below
        the top folder, a tab, the file it is read from (as the build's
        cmake/package.cmake generates it)"""

import hashlib
import os
import struct
import sys
import zlib

SUMS = "SHA256SUMS"
# DOS date and time: 1980-01-01 00:00:00.
DOS_DATE = (0 << 9) | (1 << 5) | 1
DOS_TIME = 0
DATE_TIME = (1980, 1, 1, 0, 0, 0)
# Made by Unix (3), ZIP 2.0; extracted by ZIP 2.0 (deflate).
MADE_BY = (3 << 8) | 20
NEEDED = 20
DEFLATED = 8
LEVEL = 9
# A regular file, rw-r--r--, in the high half (Unix); nothing in the low (DOS) half.
EXTERNAL_ATTR = 0o100644 << 16

LOCAL_SIGNATURE = 0x04034B50
CENTRAL_SIGNATURE = 0x02014B50
END_SIGNATURE = 0x06054B50
# The records' fixed parts, field by field: what the writer packs and what a
# difference between two ZIPs is named by.
LOCAL_FIELDS = (("signature", "I"), ("version needed", "H"), ("flags", "H"),
                ("compression method", "H"), ("time", "H"), ("date", "H"), ("CRC-32", "I"),
                ("compressed size", "I"), ("size", "I"), ("name length", "H"),
                ("extra field length", "H"))
CENTRAL_FIELDS = (("signature", "I"), ("version made by", "H"), ("version needed", "H"),
                  ("flags", "H"), ("compression method", "H"), ("time", "H"), ("date", "H"),
                  ("CRC-32", "I"), ("compressed size", "I"), ("size", "I"),
                  ("name length", "H"), ("extra field length", "H"),
                  ("comment length", "H"), ("disk", "H"), ("internal attributes", "H"),
                  ("external attributes", "I"), ("local header offset", "I"))
END_FIELDS = (("signature", "I"), ("disk", "H"), ("central directory's disk", "H"),
              ("entries on this disk", "H"), ("entries", "H"), ("central directory size", "I"),
              ("central directory offset", "I"), ("comment length", "H"))


def _format(fields):
    return "<" + "".join(code for _, code in fields)


LOCAL = struct.Struct(_format(LOCAL_FIELDS))
CENTRAL = struct.Struct(_format(CENTRAL_FIELDS))
END = struct.Struct(_format(END_FIELDS))


class ZipError(Exception):
    pass


def sums_text(files):
    """SHA256SUMS over files (path -> bytes), sorted by path, as sha256sum
    writes it."""
    return "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name)
                   for name, data in sorted(files.items())).encode("utf-8")


def deflate(data):
    compressor = zlib.compressobj(LEVEL, zlib.DEFLATED, -15, 8, zlib.Z_DEFAULT_STRATEGY)
    return compressor.compress(data) + compressor.flush()


def _check_name(name):
    parts = name.split("/")
    if (not name or not name.isascii() or "\\" in name or name.startswith("/")
            or any(part in ("", ".", "..") for part in parts)):
        raise ZipError("%r cannot be a file's path in the release ZIP (relative, with \"/\", "
                       "in ASCII)" % name)


def zip_bytes(entries):
    """The canonical ZIP of entries (full name -> bytes), as bytes."""
    if len(entries) > 0xFFFF:
        raise ZipError("%d files: more than a ZIP without ZIP64 holds" % len(entries))
    local, central = [], []
    offset = 0
    for name in sorted(entries):
        _check_name(name)
        data = entries[name]
        packed = deflate(data)
        crc = zlib.crc32(data)
        encoded = name.encode("ascii")
        if max(len(data), len(packed), offset) > 0xFFFFFFFF:
            raise ZipError("%s: too large for a ZIP without ZIP64" % name)
        local.append(LOCAL.pack(LOCAL_SIGNATURE, NEEDED, 0, DEFLATED, DOS_TIME, DOS_DATE, crc,
                                len(packed), len(data), len(encoded), 0) + encoded + packed)
        central.append(CENTRAL.pack(CENTRAL_SIGNATURE, MADE_BY, NEEDED, 0, DEFLATED, DOS_TIME,
                                    DOS_DATE, crc, len(packed), len(data), len(encoded), 0, 0, 0,
                                    0, EXTERNAL_ATTR, offset) + encoded)
        offset += len(local[-1])
    directory = b"".join(central)
    end = END.pack(END_SIGNATURE, 0, 0, len(entries), len(entries), len(directory), offset, 0)
    return b"".join(local) + directory + end


def top_folder(zip_path):
    """The top folder of a release ZIP: its file name without ".zip"."""
    name = os.path.basename(zip_path)
    if not name.endswith(".zip") or len(name) == 4:
        raise ZipError("%s: a release ZIP's name ends in .zip" % zip_path)
    return name[:-4]


def release_bytes(top, files):
    """The release ZIP of files (path below the top folder -> bytes), with
    SHA256SUMS over them, as bytes."""
    if SUMS in files:
        raise ZipError("%s is written by the ZIP's writer, not given" % SUMS)
    entries = {"%s/%s" % (top, name): data for name, data in files.items()}
    entries["%s/%s" % (top, SUMS)] = sums_text(files)
    return zip_bytes(entries)


def write(path, data):
    """data as path, whole or not at all."""
    partial = path + ".partial"
    try:
        with open(partial, "wb") as f:
            f.write(data)
        os.replace(partial, path)
    finally:
        if os.path.exists(partial):
            os.unlink(partial)


def read_manifest(path):
    """[(path in the ZIP, source file)] from a manifest, in its order."""
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f.read().splitlines(), 1):
            if not line:
                continue
            name, tab, source = line.partition("\t")
            if not tab or not source:
                raise ZipError("%s:%d: want the path in the ZIP, a tab and the source file"
                               % (path, number))
            rows.append((name, source))
    return rows


def manifest_files(manifest):
    """The files a manifest names, read: path in the ZIP -> bytes."""
    files = {}
    for name, source in read_manifest(manifest):
        _check_name(name)
        if name in files:
            raise ZipError("%s: %s is named twice" % (manifest, name))
        try:
            with open(source, "rb") as f:
                files[name] = f.read()
        except OSError as error:
            raise ZipError("%s: %s: cannot read %s (%s)" % (manifest, name, source,
                                                             error.strerror))
    return files


# --- where two ZIPs differ --------------------------------------------------

def _fields(regions, start, fields, where):
    offset = start
    for name, code in fields:
        size = struct.calcsize("<" + code)
        regions.append((offset, offset + size, "%s: its %s" % (where, name)))
        offset += size
    return offset


def layout(data):
    """The regions of a canonical ZIP, in order: (start, end, words). Where
    data stops looking like one, the rest is one region "after ..."."""
    regions = []
    offset = 0
    names = []
    while data[offset:offset + 4] == struct.pack("<I", LOCAL_SIGNATURE) and \
            offset + LOCAL.size <= len(data):
        values = LOCAL.unpack_from(data, offset)
        packed, name_length, extra_length = values[7], values[9], values[10]
        name = data[offset + LOCAL.size:offset + LOCAL.size + name_length].decode("ascii",
                                                                                 "replace")
        names.append(name)
        where = "the local header of %s" % name
        offset = _fields(regions, offset, LOCAL_FIELDS, where)
        for part, length in (("name", name_length), ("extra field", extra_length)):
            regions.append((offset, offset + length, "%s: its %s" % (where, part)))
            offset += length
        regions.append((offset, offset + packed, "the compressed data of %s" % name))
        offset += packed
    while data[offset:offset + 4] == struct.pack("<I", CENTRAL_SIGNATURE) and \
            offset + CENTRAL.size <= len(data):
        values = CENTRAL.unpack_from(data, offset)
        lengths = values[10:13]
        name = data[offset + CENTRAL.size:offset + CENTRAL.size + lengths[0]].decode("ascii",
                                                                                    "replace")
        where = "the central directory's record of %s" % name
        offset = _fields(regions, offset, CENTRAL_FIELDS, where)
        for part, length in zip(("name", "extra field", "comment"), lengths):
            regions.append((offset, offset + length, "%s: its %s" % (where, part)))
            offset += length
    if data[offset:offset + 4] == struct.pack("<I", END_SIGNATURE) and \
            offset + END.size <= len(data):
        comment_length = END.unpack_from(data, offset)[-1]
        offset = _fields(regions, offset, END_FIELDS, "the end record")
        regions.append((offset, offset + comment_length, "the end record: its comment"))
        offset += comment_length
    last = regions[-1][2] if regions else None
    if offset < len(data) or not regions:
        regions.append((offset, len(data), "after %s" % (last or "the start")))
    return regions


def difference(one, other):
    """Where ZIP `one` first differs from ZIP `other`, in words that follow
    "it" (one), the parts of `other` (a canonical one) naming the place;
    None if they are the same."""
    if one == other:
        return None
    first = next((offset for offset, (x, y) in enumerate(zip(one, other)) if x != y),
                 min(len(one), len(other)))
    if first == len(other):
        words = "is the same up to byte %d, where the other ends, and has %d bytes more" % (
            first, len(one) - first)
    else:
        place = next(text for start, end, text in layout(other) if start <= first < end)
        words = "%s at byte %d, in %s" % ("ends" if first == len(one) else "first differs",
                                          first, place)
        if len(one) != len(other):
            words += "; %d bytes against %d" % (len(one), len(other))
    return words


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    manifest, target = argv[1:]
    try:
        write(target, release_bytes(top_folder(target), manifest_files(manifest)))
    except ZipError as error:
        print("release_zip: %s" % error, file=sys.stderr)
        return 1
    except OSError as error:
        print("release_zip: cannot write %s (%s)" % (target, error.strerror), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
