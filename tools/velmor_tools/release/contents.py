"""What a release holds: the release ZIP that the build writes
(release_zip: the programs, the kit's DLLs, the README, LICENSE, the kit/
and docs/ files and SHA256SUMS in one top folder), the signed folder that
sign-release makes beside the binaries, and their SHA256SUMS, which list
every other file of the ZIP or the folder. Also how two PE files differ,
said in words.

A ZIP is read here as a stranger may have made it: everything a release
ZIP written canonically does not have (a comment, extra fields, links,
names twice, bytes before, between or after its records, local headers
that say otherwise than the central directory) is noted, in words, and
entries are unpacked one at a time, each only up to the size the rebuild
allows it, so that no ZIP takes more memory than a few times its own
size. A ZIP that cannot be unpacked (cut short, damaged data, another
compression method, encryption, an entry larger than it can be) is one
ZipDamage naming the entry and the fault."""

import glob
import hashlib
import os
import stat
import struct
import zlib

from .. import pe, release_zip
from ..release_zip import (CENTRAL, CENTRAL_SIGNATURE, DEFLATED, END, END_SIGNATURE, LOCAL,
                           LOCAL_SIGNATURE, SUMS, sums_text)
from .runner import ReleaseError

SIGNED_FOLDER = "signed"
DETACHED_SUFFIX = ".pem"
RELEASE_ZIP = "velmor-helpers-*-win32.zip"
# The PE files of a release, which are signed: the programs and the kit's DLLs.
PE_SUFFIXES = (".exe", ".dll")
# The most a signature may add to a PE file: a few certificates and a
# timestamp take a few KB; this is far more.
SIGNATURE_LIMIT = 64 * 1024
STORED = 0
# Extra fields by their IDs, for the messages.
EXTRA_NAMES = {
    0x0001: "ZIP64 sizes",
    0x000A: "NTFS times",
    0x5455: "extended times",
    0x6375: "Info-ZIP's Unicode comment",
    0x7075: "Info-ZIP's Unicode path, which unpacking tools take for the entry's name",
    0x7875: "Unix owner",
}
METHOD_NAMES = {9: "Deflate64", 12: "BZIP2", 14: "LZMA", 93: "Zstandard", 95: "XZ", 99: "AES"}


class ZipDamage(ReleaseError):
    """A ZIP that cannot be unpacked as it is, named with its fault."""


class TooLarge(ZipDamage):
    """An entry larger than the file it can be: not unpacked, but the rest
    of the ZIP can be read."""


def read(path):
    with open(path, "rb") as f:
        return f.read()


def read_once(path, limit):
    """(bytes, None) of a release's file, opened once and read into our
    own copy, which everything after works on; (None, its size) for one
    larger than limit, left unread. A link is not followed: OSError."""
    with open(os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC), "rb") as f:
        info = os.fstat(f.fileno())
        if not stat.S_ISREG(info.st_mode):
            raise IsADirectoryError(path)
        if info.st_size > limit:
            return None, info.st_size
        # At most one byte more than it may hold: it may grow as it is read.
        data = f.read(limit + 1)
    if len(data) > limit:
        return None, len(data)
    return data, None


def is_pe_name(name):
    """A PE file of a release: at the top, by its ending."""
    return "/" not in name and name.endswith(PE_SUFFIXES)


def pe_files_in(folder):
    """The PE files at the top of folder (the programs and the kit's DLLs), sorted."""
    return sorted(path for suffix in PE_SUFFIXES
                  for path in glob.glob(os.path.join(glob.escape(folder), "*" + suffix)))


def release_zip_in(folder):
    """The release ZIP in folder, or None; more than one is a fault."""
    found = sorted(glob.glob(os.path.join(glob.escape(folder), RELEASE_ZIP)))
    if len(found) > 1:
        raise ReleaseError("%s holds more than one release ZIP (%s): remove the old ones"
                           % (folder, ", ".join(os.path.basename(path) for path in found)))
    return found[0] if found else None


def sums_problem(where, files, sums):
    """Why `sums` is not the SHA256SUMS of exactly `files`, or None."""
    if sums == sums_text(files):
        return None
    listed = {}
    for line in sums.decode("utf-8", "replace").splitlines():
        digest, _, name = line.partition("  ")
        listed[name] = digest
    missing = sorted(set(files) - set(listed))
    extra = sorted(set(listed) - set(files))
    wrong = sorted(name for name in set(files) & set(listed)
                   if listed[name] != hashlib.sha256(files[name]).hexdigest())
    words = []
    if missing:
        words.append("lacks " + ", ".join(missing))
    if extra:
        words.append("lists %s, which it does not hold" % ", ".join(extra))
    if wrong:
        words.append("has the wrong sum for " + ", ".join(wrong))
    return "%s: %s %s" % (where, SUMS, "; ".join(words) or "is not written as the build writes it")



def _name(raw, flags):
    text = raw.decode("utf-8" if flags & 0x800 else "cp437", "replace")
    return text if text.isprintable() else repr(text)


def _extra_words(extra):
    """The extra fields of a record, in words."""
    words, offset = [], 0
    while offset + 4 <= len(extra):
        kind, length = struct.unpack_from("<HH", extra, offset)
        body = extra[offset + 4:offset + 4 + length]
        what = "an extra field 0x%04X (%s, %d bytes)" % (kind, EXTRA_NAMES.get(kind, "unknown"),
                                                         length)
        if kind == 0x7075 and len(body) > 5:
            what += ": %r" % body[5:].decode("utf-8", "replace")
        words.append(what)
        offset += 4 + length
    if offset != len(extra):
        words.append("an extra field of %d bytes that is no list of fields"
                     % (len(extra) - offset))
    return words


class Entry:
    """One entry of a ZIP as its central directory records it, with what
    its local header says."""

    def __init__(self, data, offset, index):
        values = CENTRAL.unpack_from(data, offset)
        (_, self.made_by, _, self.flags, self.method, _, _, self.crc, self.compressed,
         self.size, name_length, extra_length, comment_length, _, _, self.external,
         self.local_offset) = values
        start = offset + CENTRAL.size
        self.raw_name = data[start:start + name_length]
        self.extra = data[start + name_length:start + name_length + extra_length]
        self.comment = data[start + name_length + extra_length:
                            start + name_length + extra_length + comment_length]
        self.end = start + name_length + extra_length + comment_length
        self.name = _name(self.raw_name, self.flags)
        self.index = index
        self.data_start = self.data_end = None

    def kind(self):
        return stat.S_IFMT(self.external >> 16) if self.made_by >> 8 == 3 else 0


class Archive:
    """A ZIP read from its bytes: its entries in the order of its central
    directory, and `oddities`, what a canonical release ZIP does not have,
    in words."""

    def __init__(self, data, label):
        self.data, self.label = data, label
        self.oddities = []
        end = self._end_record()
        (_, disk, directory_disk, _, count, directory_size, directory_offset,
         comment_length) = END.unpack_from(data, end)
        if count == 0xFFFF or directory_size == 0xFFFFFFFF or directory_offset == 0xFFFFFFFF:
            raise ZipDamage("%s: it has ZIP64 records, which a release ZIP never has" % label)
        if disk or directory_disk:
            raise ZipDamage("%s: it is one part of a ZIP split over several files" % label)
        after = len(data) - (end + END.size + comment_length)
        if comment_length:
            self.oddities.append("it carries a comment of %d bytes" % comment_length)
        if after:
            self.oddities.append("it has %d bytes after its end record" % after)
        directory = end - directory_size
        if directory < 0:
            raise ZipDamage("%s cannot be read as a ZIP: its central directory would begin "
                            "before the file does (is it cut short?)" % label)
        # Bytes before the first entry move every offset, which unpacking
        # tools forgive: so do we, to name them.
        self.shift = directory - directory_offset
        if self.shift < 0:
            raise ZipDamage("%s cannot be read as a ZIP: its central directory is not where "
                            "its end record says (is it cut short?)" % label)
        self.entries = []
        offset = directory
        for index in range(count):
            if offset + CENTRAL.size > end or \
                    data[offset:offset + 4] != struct.pack("<I", CENTRAL_SIGNATURE):
                raise ZipDamage("%s cannot be read as a ZIP: its central directory is damaged "
                                "at byte %d" % (label, offset))
            entry = Entry(data, offset, index)
            if entry.end > end:
                raise ZipDamage("%s cannot be read as a ZIP: its central directory runs into "
                                "its end record" % label)
            self.entries.append(entry)
            offset = entry.end
        if offset != end:
            self.oddities.append("it has %d bytes between its central directory and its end "
                                 "record" % (end - offset))
        # Two records of one local header read as two files of one data:
        # said before the header is read as either.
        headers = {}
        for entry in self.entries:
            other = headers.setdefault(entry.local_offset, entry)
            if other is not entry:
                raise ZipDamage("%s cannot be read as a ZIP: its central directory points %s and "
                                "%s at one local header (byte %d), as no ZIP writer does"
                                % (label, other.name, entry.name, entry.local_offset + self.shift))
        for entry in self.entries:
            self._local_header(entry, directory)
            self._note(entry)
        self._note_names()
        self._note_layout(directory)

    def _end_record(self):
        data = self.data
        signature = struct.pack("<I", END_SIGNATURE)
        lowest = max(0, len(data) - END.size - 0xFFFF)
        at = data.rfind(signature, lowest)
        while at >= 0:
            if at + END.size <= len(data):
                comment_length = END.unpack_from(data, at)[-1]
                if at + END.size + comment_length <= len(data):
                    return at
            at = data.rfind(signature, lowest, at)
        raise ZipDamage("%s cannot be read as a ZIP: it has no end record (is it cut short?)"
                        % self.label)

    def _local_header(self, entry, directory):
        data, at = self.data, entry.local_offset + self.shift
        if at + LOCAL.size > directory or \
                data[at:at + 4] != struct.pack("<I", LOCAL_SIGNATURE):
            raise ZipDamage("%s cannot be read as a ZIP: the local header of %s is not where "
                            "its central directory says (byte %d)" % (self.label, entry.name, at))
        (_, _, flags, method, _, _, crc, compressed, size, name_length,
         extra_length) = LOCAL.unpack_from(data, at)
        name = data[at + LOCAL.size:at + LOCAL.size + name_length]
        extra = data[at + LOCAL.size + name_length:at + LOCAL.size + name_length + extra_length]
        entry.data_start = at + LOCAL.size + name_length + extra_length
        entry.data_end = entry.data_start + entry.compressed
        entry.header_start = at
        if entry.data_end > directory:
            raise ZipDamage("%s cannot be read as a ZIP: the data of %s runs into its central "
                            "directory (is it cut short?)" % (self.label, entry.name))
        if name != entry.raw_name:
            self.oddities.append("the local header of %s names it %s, as a tool that reads the "
                                 "entries in order takes it" % (entry.name, _name(name, flags)))
        said = (flags, method, crc, compressed, size)
        recorded = (entry.flags, entry.method, entry.crc, entry.compressed, entry.size)
        if said != recorded and not (flags & 0x8 and (flags, method) == recorded[:2]):
            self.oddities.append("the local header of %s says otherwise than its central "
                                 "directory (flags, method, CRC-32 or sizes)" % entry.name)
        for words in _extra_words(extra):
            self.oddities.append("the local header of %s carries %s" % (entry.name, words))

    def _note(self, entry):
        odd = self.oddities.append
        for words in _extra_words(entry.extra):
            odd("%s carries %s" % (entry.name, words))
        if entry.comment:
            odd("%s carries a comment of %d bytes" % (entry.name, len(entry.comment)))
        if entry.flags & 0x1:
            odd("%s is encrypted" % entry.name)
        if entry.flags & 0x8:
            odd("%s has a data descriptor after its data" % entry.name)
        if entry.method != DEFLATED:
            odd("%s is compressed with method %d (%s), where a release ZIP deflates" % (
                entry.name, entry.method, METHOD_NAMES.get(entry.method, "stored" if
                                                           entry.method == STORED else "unknown")))
        kind = entry.kind()
        if kind == stat.S_IFLNK:
            odd("%s is a symbolic link (to %r), not a file" % (
                entry.name, self.data[entry.data_start:entry.data_start + 200].decode(
                    "utf-8", "replace") if entry.method == STORED else "a target compressed"))
        elif kind not in (0, stat.S_IFREG) or entry.raw_name.endswith(b"/"):
            odd("%s is no plain file (mode %o)" % (entry.name, entry.external >> 16))

    def _note_names(self):
        seen, folded = {}, {}
        for entry in self.entries:
            if entry.raw_name in seen:
                self.oddities.append("it holds %s twice (entries %d and %d): an unpacking tool "
                                     "may take either" % (entry.name, seen[entry.raw_name] + 1,
                                                          entry.index + 1))
                continue
            seen[entry.raw_name] = entry.index
            key = entry.name.casefold()
            if key in folded:
                self.oddities.append("it holds %s and %s, one file on Windows" % (
                    folded[key], entry.name))
            folded.setdefault(key, entry.name)

    def _note_layout(self, directory):
        if self.shift:
            self.oddities.append("it has %d bytes before its first entry" % self.shift)
        at = self.shift
        for entry in sorted(self.entries, key=lambda entry: entry.header_start):
            if entry.header_start > at:
                self.oddities.append("it has %d bytes at byte %d that no entry of its central "
                                     "directory accounts for" % (entry.header_start - at, at))
            elif entry.header_start < at:
                self.oddities.append("the data of %s overlaps the entry before it" % entry.name)
            at = max(at, entry.data_end)
        if at < directory:
            self.oddities.append("it has %d bytes at byte %d that no entry of its central "
                                 "directory accounts for" % (directory - at, at))

    def first(self, raw_name):
        """The first entry of that name (what `unzip -n` unpacks), or None."""
        return next((entry for entry in self.entries if entry.raw_name == raw_name), None)

    def read(self, entry, limit):
        """The entry unpacked, if it is at most `limit` bytes: inflated a
        piece at a time, never more than limit + 1 bytes held."""
        where = "%s: %s" % (self.label, entry.name)
        if entry.flags & 0x1:
            raise ZipDamage("%s is encrypted, which a release ZIP never is" % where)
        if entry.size > limit:
            raise TooLarge("%s is %d bytes unpacked, more than this release's file can be "
                           "(%d): not unpacked" % (where, entry.size, limit))
        packed = memoryview(self.data)[entry.data_start:entry.data_end]
        if entry.method == STORED:
            unpacked = bytes(packed)
        elif entry.method == DEFLATED:
            inflater = zlib.decompressobj(-15)
            try:
                unpacked = inflater.decompress(packed, limit + 1)
            except zlib.error as error:
                raise ZipDamage("%s: its compressed data is damaged (%s)" % (where, error))
            if len(unpacked) > limit:
                raise TooLarge("%s inflates to more than %d bytes, more than this release's "
                               "file can be, where its header says %d: not unpacked further"
                               % (where, limit, entry.size))
            if not inflater.eof:
                raise ZipDamage("%s: its compressed data ends before its end (is it cut short?)"
                                % where)
        else:
            raise ZipDamage("%s is compressed with method %d (%s), which a release ZIP never "
                            "uses" % (where, entry.method, METHOD_NAMES.get(entry.method,
                                                                            "unknown")))
        if len(unpacked) != entry.size:
            raise ZipDamage("%s unpacks to %d bytes, where its header says %d"
                            % (where, len(unpacked), entry.size))
        if zlib.crc32(unpacked) != entry.crc:
            raise ZipDamage("%s: its CRC-32 does not match its data" % where)
        return unpacked


class ReleaseZip:
    """A release ZIP written by the build or by sign-release, read whole:
    its bytes, its entries by full name, and its files by their paths below
    its top folder. Anything a canonical release ZIP does not have is a
    fault here: this is for the ZIPs a run makes or builds on, not for one
    to be checked."""

    def __init__(self, path):
        self.path = path
        label = os.path.basename(path)
        try:
            self.bytes = read(path)
        except OSError as error:
            raise ReleaseError("%s cannot be read (%s)" % (path, error.strerror))
        archive = Archive(self.bytes, label)
        if archive.oddities:
            raise ReleaseError("%s is not a ZIP as the build writes one: %s"
                               % (path, "; ".join(archive.oddities)))
        self.data = {entry.raw_name.decode("cp437"): archive.read(entry, max(entry.size, 0))
                     for entry in archive.entries}
        names = list(self.data)
        tops = {name.split("/", 1)[0] for name in names}
        if len(tops) != 1 or not all("/" in name for name in names):
            raise ReleaseError("%s: its files are not in one top folder; is it a release ZIP?"
                               % path)
        self.top = tops.pop()
        # Every file by its path below the top folder.
        self.files = {name[len(self.top) + 1:]: data for name, data in self.data.items()}
        if SUMS not in self.files:
            raise ReleaseError("%s: no %s in it; is it a release ZIP?" % (path, SUMS))

    @property
    def pe_files(self):
        """The programs and the kit's DLLs, by name."""
        return {name: data for name, data in self.files.items() if is_pe_name(name)}

    def sums_problem(self):
        files = {name: data for name, data in self.files.items() if name != SUMS}
        return sums_problem(os.path.basename(self.path), files, self.files[SUMS])

    def with_pe_files(self, pe_files):
        """This ZIP with the given PE files in place of its own and the sums
        anew, every other file as it was, written canonically: bytes. A
        signed release ZIP is this, of the unsigned one and the signed files."""
        files = {name: data for name, data in self.files.items() if name != SUMS}
        files.update(pe_files)
        return release_zip.release_bytes(self.top, files)


def folder_files(folder):
    """Every file below folder by its path with "/" (folders left out, links
    as what they are), and the links and other non-files by name."""
    files, others = {}, []
    for root, folders, names in os.walk(folder):
        for name in folders + names:
            path = os.path.join(root, name)
            relative = os.path.relpath(path, folder).replace(os.sep, "/")
            if os.path.islink(path) or not (os.path.isdir(path) or os.path.isfile(path)):
                others.append(relative)
            elif os.path.isfile(path):
                files[relative] = path
    return files, sorted(others)


def difference(one, other):
    """Where two files differ, said in words: the first byte that differs
    outside the PE checksum field (which differs whenever any other byte
    does), where it lies in the file, and the lengths when they differ."""
    if one == other:
        return None
    try:
        layout = pe.PeFile(other)
        checksum = range(layout.checksum_offset, layout.checksum_offset + 4)
    except pe.PeError:
        layout, checksum = None, range(0)
    differing = [offset for offset, (x, y) in enumerate(zip(one, other)) if x != y]
    outside = [offset for offset in differing if offset not in checksum]
    words = []
    if outside:
        place = layout.place(outside[0]) if layout else "the file"
        words.append("they differ from byte %d on (%s)" % (outside[0], place))
    elif differing:
        words.append("they differ only in the PE checksum field (bytes %d-%d)"
                     % (checksum.start, checksum.stop - 1))
    if len(one) != len(other):
        words.append("%d bytes against %d" % (len(one), len(other)))
    return "; ".join(words)
