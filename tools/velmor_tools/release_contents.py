"""What a release holds: the release ZIP that the build makes (the programs,
the README, LICENSE and SHA256SUMS in one top folder), the signed folder that
sign-release makes beside the programs, and their SHA256SUMS, which list
every other file of the ZIP or the folder. Also how two program files
differ, said in words."""

import glob
import hashlib
import os
import zipfile

from . import pe
from .signing_settings import ReleaseError

SIGNED_FOLDER = "signed"
DETACHED_SUFFIX = ".pem"
RELEASE_ZIP = "velmor-helpers-*-win32.zip"
SUMS = "SHA256SUMS"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def programs_in(folder):
    return sorted(glob.glob(os.path.join(glob.escape(folder), "*.exe")))


def release_zip_in(folder):
    """The release ZIP in folder, or None; more than one is a fault."""
    found = sorted(glob.glob(os.path.join(glob.escape(folder), RELEASE_ZIP)))
    if len(found) > 1:
        raise ReleaseError("%s holds more than one release ZIP (%s): remove the old ones"
                           % (folder, ", ".join(os.path.basename(path) for path in found)))
    return found[0] if found else None


def sums_text(files):
    """SHA256SUMS as the build writes it: name -> bytes, sorted by name."""
    return "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name)
                   for name, data in sorted(files.items())).encode("utf-8")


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


class ReleaseZip:
    """A release ZIP: its entries in order, the files by their names below
    its top folder."""

    def __init__(self, path):
        self.path = path
        try:
            with zipfile.ZipFile(path) as archive:
                self.infos = archive.infolist()
                self.data = {info.filename: archive.read(info) for info in self.infos}
        except (OSError, zipfile.BadZipFile) as error:
            raise ReleaseError("%s cannot be read as a ZIP (%s)" % (path, error))
        names = [info.filename for info in self.infos]
        tops = {name.split("/", 1)[0] for name in names}
        if len(tops) != 1 or not all("/" in name for name in names):
            raise ReleaseError("%s: its files are not in one top folder; is it a release ZIP?"
                               % path)
        self.top = tops.pop()
        # Every file by its path below the top folder; folders left out.
        self.files = {name[len(self.top) + 1:]: data for name, data in self.data.items()
                      if not name.endswith("/")}
        if SUMS not in self.files:
            raise ReleaseError("%s: no %s in it; is it a release ZIP?" % (path, SUMS))

    @property
    def programs(self):
        return {name: data for name, data in self.files.items()
                if "/" not in name and name.endswith(".exe")}

    def sums_problem(self):
        files = {name: data for name, data in self.files.items() if name != SUMS}
        return sums_problem(os.path.basename(self.path), files, self.files[SUMS])

    def write_with(self, programs, target):
        """This ZIP with the given programs in place of its own and the sums
        anew, every other entry, its date and the order as they were."""
        files = dict(self.files)
        files.update(programs)
        files[SUMS] = sums_text({name: data for name, data in files.items() if name != SUMS})
        with zipfile.ZipFile(target, "w") as archive:
            for info in self.infos:
                name = info.filename[len(self.top) + 1:]
                data = files.get(name, self.data[info.filename])
                fresh = zipfile.ZipInfo(info.filename, info.date_time)
                fresh.external_attr = info.external_attr
                fresh.create_system = info.create_system
                fresh.compress_type = info.compress_type
                archive.writestr(fresh, data)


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
