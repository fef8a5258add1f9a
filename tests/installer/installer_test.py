#!/usr/bin/env python3
"""The sample packages of examples/installer under the 32-bit Wine, each
taken through every path a package takes: the silent install, the uninstall
from the Start menu, from the uninstall entry and silently as a deployment
tool does it, a reinstall, and a user's own files in the folder.

VELMOR_PACKAGE picks the package's row of velmor_harness.packages.PACKAGES,
so that ctest runs each package and path as a test of its own.
"""

import os
import unittest

from velmor_harness.packages import CLEANUP_CALLS, LEFTOVERS, SETUP_CALLS, PackageCase
from velmor_harness.wine import slow, wait_for


class PackagePathsTest(PackageCase):

    def test_silent_install(self):
        self.install()
        # Each helper ran once, in the installation folder.
        self.assertEqual(self.module_calls(), SETUP_CALLS)

    def test_uninstall_from_the_start_menu(self):
        self.install()
        setup_calls = len(self.module_calls())
        # The shortcut, opened as the shell opens it: velmor-cleanup in its
        # working folder, which starts the uninstaller last.
        shortcut = self.shortcuts()[0]
        shortcut = "C:\\" + os.path.relpath(shortcut, self.prefix.file("C:\\")).replace("/", "\\")
        tree = self.start('C:\\windows\\system32\\start.exe "%s"' % shortcut)
        wait_for(lambda: len(self.module_calls()) >= setup_calls + len(CLEANUP_CALLS),
                 "velmor-cleanup's work", timeout=slow())
        wait_for(lambda: not LEFTOVERS & set(self.listing()), "the leftovers' deletion",
                 timeout=slow())
        self.assert_cleanup_done(self.module_calls()[setup_calls:])
        # Then its uninstaller, which a user goes through. It runs
        # velmor-cleanup once more, itself, to wait for all it starts.
        self.press_through_uninstaller()
        code, windows, ended = tree.wait()
        self.assertEqual((code, ended), (0, True))
        calls = self.module_calls()[setup_calls:]
        self.assertEqual(len(calls), 2 * len(CLEANUP_CALLS), calls)
        self.assert_cleanup_done(calls[len(CLEANUP_CALLS):])
        self.assert_removed(windows, self.package.windows)

    def test_uninstall_from_the_uninstall_entry(self):
        self.install()
        setup_calls = len(self.module_calls())
        # Wine's own uninstaller starts the entry's UninstallString, as
        # Add/Remove Programs does.
        tree = self.start("uninstaller.exe --remove " + self.package.entry)
        self.press_through_uninstaller()
        code, windows, ended = tree.wait()
        self.assertEqual((code, ended), (0, True))
        self.assertEqual(os.listdir(tree.elsewhere), [])
        self.assert_cleanup_done(self.module_calls()[setup_calls:])
        self.assert_removed(windows, self.package.windows)

    def test_silent_uninstall(self):
        self.install()
        setup_calls = len(self.module_calls())
        tree = self.start(self.entry_value("QuietUninstallString"))
        code, windows, ended = tree.wait()
        self.assertEqual((code, ended), (0, True))
        self.assertEqual(os.listdir(tree.elsewhere), [])
        self.assert_cleanup_done(self.module_calls()[setup_calls:])
        self.assert_removed(windows, [])

    def test_reinstall(self):
        self.install()
        self.install()
        # The helpers ran again, and there is still one entry.
        self.assertEqual(self.module_calls(), SETUP_CALLS * 2)
        tree = self.start(self.entry_value("QuietUninstallString"))
        code, windows, ended = tree.wait()
        self.assertEqual((code, ended), (0, True))
        self.assert_cleanup_done(self.module_calls()[len(SETUP_CALLS) * 2:])
        self.assert_removed(windows, [])

    def test_a_users_files_stay(self):
        self.install()
        own = {"notes.txt": b"mine\r\n", "config\\favourites.m3u": b"#EXTM3U\r\n"}
        for name, data in own.items():
            with open(os.path.join(self.folder, *name.split("\\")), "wb") as f:
                f.write(data)
        tree = self.start(self.entry_value("QuietUninstallString"))
        code, _, ended = tree.wait()
        self.assertEqual((code, ended), (0, True))
        self.assertEqual(self.listing(),
                         {"notes.txt": 6, "config": None, "config\\favourites.m3u": 9})
        self.assertEqual(self.entries(), [])
        self.assertEqual(self.shortcuts(), [])


if __name__ == "__main__":
    unittest.main()
