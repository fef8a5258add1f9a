#!/usr/bin/env python3
"""tools/check-package as a packager runs it: bad input refused in one line
with exit code 2 before anything runs; a technology told from the file's
bytes; a prefix's registry files read as Wine writes them; and, with
VELMOR_CHECK_PACKAGE set to a built package, every path of it passing in
both prefixes."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from velmor_tools import config, msi_tables
from velmor_tools.packaging import BadPackage, driver, kind, regfiles

REPO = config.REPO
TOOL = os.path.join(REPO, "tools", "check-package")


def packages():
    return {name: package["file"] for name, package in config.current().packages.items()}


def run_tool(*args):
    return subprocess.run([TOOL] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, env=dict(os.environ, VELMOR_HARNESS_CONFIG=""),
                          check=False, timeout=3600)


class BadInputTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="velmor-check-package-")
        self.addCleanup(shutil.rmtree, self.folder)

    def cut(self, name, size):
        """The first `size` bytes of the built package `name`, as a broken
        download leaves it."""
        path = os.path.join(self.folder, "cut-" + os.path.basename(packages()[name]))
        with open(packages()[name], "rb") as source, open(path, "wb") as f:
            f.write(source.read(size))
        return path

    def without_helpers(self):
        path = os.path.join(self.folder, "no-helpers.msi")
        shutil.copyfile(packages()["msi"], path)
        for row in msi_tables.rows(path, "File"):
            if "velmor-" in row[2]:
                subprocess.run(["msibuild", path, "-q", "DELETE FROM File WHERE File = '%s'"
                                % row[0]], check=True)
        return path

    def text_file(self):
        path = os.path.join(self.folder, "setup.exe")
        with open(path, "w") as f:
            f.write("not a package\n")
        return path

    # (what the file is, how it is made, what the one line says)
    ROWS = [
        ("a text file", text_file, "is not a package"),
        ("a helper, no installer", lambda self: config.current().programs["velmor-cleanup"],
         "no NSIS or Inno Setup installer"),
        ("an NSIS installer cut off", lambda self: self.cut("nsis", 150000), "is damaged"),
        ("an Inno Setup installer cut off", lambda self: self.cut("inno", 1000000),
         "is damaged"),
        ("an MSI cut off", lambda self: self.cut("msi", 4096), "is damaged"),
        ("an MSI without the helpers", without_helpers, "carries none of the helpers"),
        ("no file", lambda self: os.path.join(self.folder, "missing.msi"), "cannot be read"),
    ]

    def test_bad_input_is_refused_in_one_line(self):
        for what, make, said in self.ROWS:
            with self.subTest(what):
                result = run_tool(make(self), "--tree", config.current().tree)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(said, result.stderr)
                self.assertEqual(result.stdout, "")

    def test_a_path_it_does_not_know(self):
        result = run_tool(packages()["nsis"], "--paths", "install,repair",
                          "--tree", config.current().tree)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("no such path: repair", result.stderr)


class KindTest(unittest.TestCase):

    def test_each_built_package_by_its_bytes(self):
        for name, path in packages().items():
            with self.subTest(name):
                self.assertEqual(kind(path), name.split("-")[0])

    def test_an_msi_header_with_no_tables_is_for_its_reader_to_refuse(self):
        with tempfile.NamedTemporaryFile(suffix=".exe") as f:
            f.write(b"MZ" + b"\0" * 100)
            f.flush()
            with self.assertRaisesRegex(BadPackage, "no NSIS or Inno Setup"):
                kind(f.name)


class RegistryFilesTest(unittest.TestCase):
    # As Wine writes a prefix's system.reg: escapes for quotes, backslashes
    # and letters outside ASCII; an expandable string; a value in hex.
    SYSTEM_REG = (
        "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n\n"
        "[Software\\\\Classes\\\\CLSID\\\\{1}\\\\InprocServer32] 1700000000\n#time=1\n"
        "@=\"C:\\\\Program Files\\\\M\\x00fcller\\\\a.ax\"\n\"ThreadingModel\"=\"Both\"\n\n"
        "[Software\\\\Classes\\\\CLSID\\\\{2}\\\\InprocServer32] 1700000000\n"
        "@=str(2):\"C:\\\\windows\\\\system32\\\\quartz.dll\"\n\"Data\"=hex:01,02\n")

    def test_keys_and_text_values(self):
        keys = regfiles.parse(self.SYSTEM_REG, "HKLM")
        name, values = keys["hklm\\software\\classes\\clsid\\{1}\\inprocserver32"]
        self.assertEqual(name, "HKLM\\Software\\Classes\\CLSID\\{1}\\InprocServer32")
        self.assertEqual(values, {"": "C:\\Program Files\\M\u00fcller\\a.ax",
                                  "threadingmodel": "Both"})
        self.assertEqual(keys["hklm\\software\\classes\\clsid\\{2}\\inprocserver32"][1],
                         {"": "C:\\windows\\system32\\quartz.dll"})


class StartTest(unittest.TestCase):
    # What the deployment starter prints of an uninstall, and the helpers and
    # tools that ran on past the last of the uninstaller's own processes.
    ROWS = [
        # NSIS: unins000.exe hands over to its copy Un.exe, which awaits the
        # helper and its regsvr32.exe.
        ("waited", ["exit\t0", "running\tUn.exe", "ended\tunins000.exe", "now\tUn.exe",
                    "ended\tvelmor-cleanup.exe", "now\tUn.exe\tregsvr32.exe",
                    "ended\tregsvr32.exe", "now\tUn.exe", "ended\tUn.exe", "now",
                    "tree-ended"], []),
        # Un.exe waited for the helper alone: its regsvr32.exe ran on.
        ("not waited", ["exit\t0", "ended\tunins000.exe", "now\tUn.exe",
                        "ended\tvelmor-cleanup.exe", "now\tUn.exe\tregsvr32.exe",
                        "ended\tUn.exe", "now\tregsvr32.exe", "ended\tregsvr32.exe", "now",
                        "tree-ended"], ["regsvr32.exe"]),
        # Two ended between two looks: the uninstaller among them counts.
        ("together", ["exit\t0", "ended\tvelmor-cleanup.exe", "ended\tUn.exe",
                      "now\tregedit.exe", "ended\tregedit.exe", "now", "tree-ended"],
         ["regedit.exe"]),
    ]

    def test_what_ran_on(self):
        for what, lines, outlived in self.ROWS:
            with self.subTest(what):
                run = driver.read_start("\r\n".join(lines))
                self.assertEqual((run.code, run.ended), (0, True))
                self.assertEqual(run.outlived(), outlived)


class FullRunTest(unittest.TestCase):

    def test_every_path_passes(self):
        name = os.environ.get("VELMOR_CHECK_PACKAGE", "")
        if name not in packages():
            raise RuntimeError("VELMOR_CHECK_PACKAGE must name one of %s" % sorted(packages()))
        report = os.path.join(tempfile.mkdtemp(prefix="velmor-check-report-"), "report.json")
        self.addCleanup(shutil.rmtree, os.path.dirname(report))
        result = run_tool(packages()[name], "--json", report, "--tree", config.current().tree,
                          *os.environ.get("VELMOR_CHECK_ARGS", "").split())
        print(result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(report, encoding="utf-8") as f:
            data = json.load(f)
        self.assertTrue(data["passed"])
        self.assertTrue(data["paths"])
        self.assertEqual({path["result"] for path in data["paths"]}, {"passed"})


if __name__ == "__main__":
    unittest.main()
