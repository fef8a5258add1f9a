#!/usr/bin/env python3
"""The release ZIP that the build writes: what it holds and where each file
comes from, and that it is written canonically, its bytes a function of the
files alone.

    release_zip_test.py [-v] [TEST]      VELMOR_SIGNING_CONFIG names signing.json"""

import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

with open(os.environ["VELMOR_SIGNING_CONFIG"], encoding="utf-8") as f:
    CONFIG = json.load(f)
SOURCE = CONFIG["source"]
ZIP = CONFIG["release_zip"]
TOP = os.path.basename(ZIP)[:-len(".zip")] + "/"

# Where each file of the ZIP comes from: its path below the top folder and
# the file it must be, byte for byte.
LAYOUT = (
    [(os.path.basename(entry["file"]), entry["file"]) for entry in CONFIG["programs"]]
    + [(os.path.basename(path), path) for path in CONFIG["kit_dlls"]]
    + [(name, os.path.join(SOURCE, name)) for name in ("README.md", "LICENSE", "CHANGES.md")]
    + [("kit/" + name, os.path.join(SOURCE, "examples/installer", name))
       for name in ("velmor-kit.nsh", "velmor-helpers.nsh", "minimal.nsi",
                    "velmor-kit.iss", "velmor-helpers.iss", "minimal.iss",
                    "velmor-kit.wxi", "velmor-kit.wxs", "velmor-helpers.wxi", "minimal.wxs")]
    + [("docs/" + name, os.path.join(SOURCE, "docs", name))
       for name in sorted(os.listdir(os.path.join(SOURCE, "docs"))) if name.endswith(".md")])
# A Markdown link: [text](target), its target up to a blank, a "#" or the
# closing parenthesis.
LINK = re.compile(r"\]\(([^)#\s]*)(?:#[^)\s]*)?(?:\s[^)]*)?\)")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def manifest():
    """[(path in the ZIP, source)] as the build's list gives them."""
    with open(CONFIG["manifest"], encoding="utf-8") as f:
        return [tuple(line.split("\t")) for line in f.read().splitlines() if line]


def write_zip(manifest_path, target, **options):
    return subprocess.run([sys.executable, "-B", "-m", "velmor_tools.release_zip",
                           manifest_path, target], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, **options)


class LayoutTest(unittest.TestCase):

    def test_each_file_is_where_the_layout_puts_it(self):
        with zipfile.ZipFile(ZIP) as archive:
            names = archive.namelist()
            for path, source in LAYOUT:
                with self.subTest(path=path):
                    self.assertIn(TOP + path, names)
                    self.assertEqual(archive.read(TOP + path), read(source))

    def test_every_link_of_its_pages_leads_to_a_file_of_the_zip(self):
        # The ZIP stands alone: a packager who has only it follows every
        # link to a page or picture that it holds.
        with zipfile.ZipFile(ZIP) as archive:
            names = set(archive.namelist())
            pages = {name: archive.read(name).decode("utf-8") for name in names
                     if name.endswith(".md")}
        for page, text in sorted(pages.items()):
            for target in LINK.findall(text):
                if not target or re.match(r"[a-z]+:", target):
                    continue
                with self.subTest(page=page, link=target):
                    linked = os.path.normpath(os.path.join(os.path.dirname(page), target))
                    self.assertIn(linked, names)

    def test_it_holds_what_the_list_names_and_sums_of_every_other_file(self):
        with zipfile.ZipFile(ZIP) as archive:
            names = archive.namelist()
            files = {name[len(TOP):]: archive.read(name) for name in names}
        self.assertEqual(sorted(files), sorted([path for path, _ in manifest()] + ["SHA256SUMS"]))
        # In order of their paths, every one in the top folder.
        self.assertEqual(names, sorted(names))
        self.assertTrue(all(name.startswith(TOP) for name in names), names)
        sums = files.pop("SHA256SUMS")
        self.assertEqual(sums.decode().splitlines(),
                         ["%s  %s" % (hashlib.sha256(files[path]).hexdigest(), path)
                          for path in sorted(files)])
        # As sha256sum reads it, sub-folders included.
        with tempfile.TemporaryDirectory() as folder:
            with zipfile.ZipFile(ZIP) as archive:
                archive.extractall(folder)
            result = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"],
                                    cwd=os.path.join(folder, TOP), stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT)
            self.assertEqual(result.returncode, 0, result.stdout.decode())
            self.assertIn(b"kit/velmor-helpers.wxi: OK", result.stdout)


class CanonicalTest(unittest.TestCase):

    def test_every_entry_is_written_the_one_way(self):
        data = read(ZIP)
        with zipfile.ZipFile(ZIP) as archive:
            self.assertEqual(archive.comment, b"")
            infos = archive.infolist()
            self.assertEqual(archive.testzip(), None)
        offset = 0
        for info in infos:
            with self.subTest(entry=info.filename):
                self.assertFalse(info.is_dir())
                self.assertEqual(info.extra, b"")
                self.assertEqual(info.comment, b"")
                self.assertEqual(info.date_time, (1980, 1, 1, 0, 0, 0))
                self.assertEqual((info.create_system, info.external_attr, info.internal_attr),
                                 (3, 0o100644 << 16, 0))
                # No data descriptor (flag 3), nothing encrypted, no UTF-8 flag.
                self.assertEqual(info.flag_bits, 0)
                self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED)
                # Each entry right after the one before, its local header
                # without an extra field, its data deflated at level 9.
                self.assertEqual(info.header_offset, offset)
                (signature, _, flags, method, time, date, crc, packed, size, name_length,
                 extra_length) = struct.unpack_from("<IHHHHHIIIHH", data, offset)
                self.assertEqual((signature, flags, method, time, date, crc, packed, size,
                                  extra_length),
                                 (0x04034B50, 0, 8, 0, 0x21, info.CRC, info.compress_size,
                                  info.file_size, 0))
                start = offset + 30 + name_length
                compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
                with zipfile.ZipFile(ZIP) as archive:
                    content = archive.read(info)
                self.assertEqual(data[start:start + packed],
                                 compressor.compress(content) + compressor.flush())
                offset = start + packed
        # The central directory right after the last entry, the end record
        # the last bytes, with no comment.
        end = data[-22:]
        (signature, disk, first_disk, on_disk, entries, size, directory,
         comment) = struct.unpack("<IHHHHIIH", end)
        self.assertEqual((signature, disk, first_disk, on_disk, entries, directory, comment),
                         (0x06054B50, 0, 0, len(infos), len(infos), offset, 0))
        self.assertEqual(offset + size, len(data) - 22)

    def test_its_bytes_are_a_function_of_the_files_alone(self):
        # The same files elsewhere, listed the other way round, with other
        # dates and modes, written at another time of day in another zone.
        with tempfile.TemporaryDirectory() as folder:
            rows = []
            for number, (path, source) in enumerate(reversed(manifest())):
                copy = os.path.join(folder, "%d-%s" % (number, os.path.basename(source)))
                shutil.copyfile(source, copy)
                os.chmod(copy, 0o600 if number % 2 else 0o755)
                os.utime(copy, (1234567890 + number, 1234567890 + number * 3600))
                rows.append("%s\t%s\n" % (path, copy))
            other_manifest = os.path.join(folder, "manifest.txt")
            with open(other_manifest, "w", encoding="utf-8") as f:
                f.write("".join(rows))
            target = os.path.join(folder, os.path.basename(ZIP))
            result = write_zip(other_manifest, target,
                               env=dict(os.environ, TZ="Asia/Kathmandu"))
            self.assertEqual(result.returncode, 0, result.stderr.decode())
            self.assertEqual(read(target), read(ZIP))

    def test_a_list_it_cannot_write_is_refused_naming_the_fault(self):
        readme = os.path.join(SOURCE, "README.md")
        cases = [
            # (case, manifest lines, words of the message)
            ("a file that is not there", ["README.md\t/no/such/file"],
             "README.md: cannot read /no/such/file"),
            ("a path named twice", ["README.md\t" + readme, "README.md\t" + readme],
             "README.md is named twice"),
            ("a path out of the top folder", ["../README.md\t" + readme], "'../README.md'"),
            ("a path with backslashes", ["kit\\README.md\t" + readme], "'kit\\\\README.md'"),
            ("the sums given", ["SHA256SUMS\t" + readme], "SHA256SUMS is written by"),
            ("no tab", ["README.md " + readme], ":1: want the path in the ZIP, a tab"),
        ]
        for case, lines, words in cases:
            with self.subTest(case=case), tempfile.TemporaryDirectory() as folder:
                bad = os.path.join(folder, "manifest.txt")
                with open(bad, "w", encoding="utf-8") as f:
                    f.write("".join(line + "\n" for line in lines))
                result = write_zip(bad, os.path.join(folder, os.path.basename(ZIP)))
                self.assertEqual(result.returncode, 1, result.stderr.decode())
                self.assertIn(words, result.stderr.decode())
                self.assertEqual(os.listdir(folder), ["manifest.txt"])


if __name__ == "__main__":
    unittest.main()
