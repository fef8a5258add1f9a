#!/usr/bin/env python3
"""The sample package of examples/installer, installed and removed under Wine
as a packager's users would: the installer run silently, then the package's
uninstall entry started by Wine's own uninstaller (what Add/Remove Programs
is there), and the uninstaller's window driven through its buttons.

The tools are Wine's own regsvr32.exe and regedit.exe with our test modules.
Uses the driver of tests/e2e/e2e_test.py; the paths come from the
environment (see tests/installer/CMakeLists.txt).
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import e2e_test  # noqa: E402
from e2e_test import PrefixCopy, wait_for, wine_run  # noqa: E402

INSTALLER = os.environ.get("VELMOR_INSTALLER", "")
# A blank and a letter outside ASCII: the helpers get the folder in the
# system's code page.
INSTALL_DIR = "C:\\Program Files\\Velmor M\u00fcller Sample"
PACKAGE_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmorSample"
MODULES_KEY = "HKCU\\Software\\VelmorTest\\Modules"
# Followed by the page's name: "...: Confirmation", then "...: Completed".
UNINSTALLER_CAPTION = "Velmor sample package Uninstall: *"
MENU_SHORTCUT = os.path.join("Programs", "Velmor sample package", "Uninstall.lnk")

INSTALLED = {
    "velmor-ac3filter-setup.exe", "velmor-ffdshow-setup.exe", "velmor-ffdshow-remove.exe",
    "velmor-cleanup.exe", "unins000.exe", "Err.log", "Reg.log", "config",
    "config\\playlist.m3u", "Filters", "Filters\\cddareader.ax", "Filters\\AC3Filter",
    "Filters\\AC3Filter\\ac3filter.ax", "Filters\\ffdshow", "Filters\\ffdshow\\ffdshow.ax",
    "Filters\\ffdshow\\ffshow_Filetypes.reg",
}
LEFTOVERS = {"config\\playlist.m3u", "Err.log", "Reg.log"}

# Each start of a 32-bit Wine process takes a few seconds.
SLOW = 120


def setUpModule():
    if not INSTALLER or not os.path.exists(INSTALLER):
        raise RuntimeError("the sample installer is not built (run through ctest): %r"
                           % INSTALLER)
    e2e_test.setUpModule()


def shortcuts(prefix):
    """The package's Start-menu shortcuts, wherever this Wine keeps the
    all-users Start menu."""
    drive = prefix.file("C:\\")
    return [os.path.join(parent, name) for parent, _, files in os.walk(drive)
            for name in files if os.path.join(parent, name).endswith(MENU_SHORTCUT)]


def listing(folder):
    """Every path below the folder with its size (None for a folder)."""
    entries = {}
    for parent, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(parent, name)
            relative = os.path.relpath(path, folder).replace(os.sep, "\\")
            entries[relative] = None if os.path.isdir(path) else os.path.getsize(path)
    return entries


class InstallAndRemoveTest(unittest.TestCase):

    def setUp(self):
        self.prefix = PrefixCopy("installer")
        self.addCleanup(self.prefix.remove)
        self.folder = self.prefix.file(INSTALL_DIR)

    def module_states(self):
        return {name: self.prefix.reg_query(MODULES_KEY, name)
                for name in ("ac3filter.ax", "ffdshow.ax", "cddareader.ax")}

    def wait_for_modules(self, expected, what):
        wait_for(lambda: self.module_states() == expected, what, timeout=SLOW)

    def test_installed_then_removed_through_the_uninstall_entry(self):
        # Installing: the files, then both setup helpers, in the folder.
        # "/D=" comes last and unquoted, blanks and all.
        command_line = "%s /S /D=%s" % (e2e_test.windows_path(INSTALLER), INSTALL_DIR)
        result = wine_run([e2e_test.HELPER, "run", command_line], prefix=self.prefix.path,
                          timeout=SLOW)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(set(listing(self.folder)), INSTALLED)
        self.wait_for_modules({"ac3filter.ax": "registered", "ffdshow.ax": "registered",
                               "cddareader.ax": None}, "the setup helpers' registrations")
        wait_for(lambda: self.prefix.reg_query("HKCR\\.velmortest"), "the file-type import",
                 timeout=SLOW)
        self.assertEqual(self.prefix.reg_query("HKCR\\.velmortest", "Content Type"),
                         "video/x-velmortest")
        self.assertEqual(len(shortcuts(self.prefix)), 1)
        uninstall = self.prefix.reg_query(PACKAGE_KEY, "UninstallString")
        self.assertEqual(uninstall, '"%s\\unins000.exe" /cleanup' % INSTALL_DIR)

        # The uninstall entry, started as Add/Remove Programs starts it, from
        # a folder that has nothing to do with the package.
        before = listing(self.folder)
        elsewhere = tempfile.mkdtemp(prefix="velmor-elsewhere-")
        self.addCleanup(lambda: os.rmdir(elsewhere))
        result = wine_run(["uninstaller", "--remove", "VelmorSample"], prefix=self.prefix.path,
                          cwd=elsewhere, timeout=SLOW)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(os.listdir(elsewhere), [])

        # velmor-cleanup ran in the installation folder.
        self.wait_for_modules({"ac3filter.ax": "unregistered", "ffdshow.ax": "registered",
                               "cddareader.ax": "registered"}, "the cleanup's registrations")
        wait_for(lambda: not LEFTOVERS & set(listing(self.folder)), "the leftovers' deletion",
                 timeout=SLOW)
        for name in LEFTOVERS:
            del before[name]
        self.assertEqual(listing(self.folder), before, "the cleanup deleted more")

        # It started the uninstaller, whose window a user now goes through.
        probe = self.drive_uninstaller()
        self.assertEqual(probe["exit"], 0, probe)
        self.assertEqual(probe["pressed"], ["Uninstall", "Close"])
        wait_for(lambda: not os.path.exists(self.folder), "the installation folder's removal",
                 timeout=SLOW)
        self.assertIsNone(self.prefix.reg_query(PACKAGE_KEY, "UninstallString"))
        self.assertEqual(shortcuts(self.prefix), [])

    def drive_uninstaller(self):
        with tempfile.TemporaryFile("w+", encoding="cp1252", errors="replace") as out:
            result = wine_run([e2e_test.WINDOW_PROBE, UNINSTALLER_CAPTION, str(SLOW * 1000),
                               "press", "Uninstall", "Close"],
                              prefix=self.prefix.path, stdout=out, stderr=subprocess.DEVNULL,
                              timeout=SLOW * 3)
            out.seek(0)
            seen = {"exit": result.returncode, "pressed": []}
            for line in out.read().splitlines():
                kind, _, text = line.rstrip("\r").partition("\t")
                if kind == "pressed":
                    seen["pressed"].append(text)
                elif kind in ("caption", "closed", "missing"):
                    seen[kind] = text
            return seen


if __name__ == "__main__":
    unittest.main()
