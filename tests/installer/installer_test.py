#!/usr/bin/env python3
"""The sample packages of examples/installer under the 32-bit Wine, each
taken through every path a package takes: the silent install, the uninstall
from the Start menu, from the uninstall entry and silently as a deployment
tool does it, a reinstall, and a user's own files in the folder.

One table holds what differs between the NSIS and the Inno Setup package;
VELMOR_PACKAGE picks the row, so that ctest runs each package and path as a
test of its own. The tools are Wine's own regsvr32.exe and regedit.exe with
our test module, which takes VELMOR_TEST_DELAY_MS for each call: a package
that deleted files while a helper's tools still ran would meet the module
loaded and its folder in use. Every start goes through the Windows-side
helper's "tree" mode, which waits, as a deployment tool does, until the
process and everything it started have ended, and tells every window that
came up meanwhile. Uses the driver of tests/e2e/e2e_test.py; the paths come
from the environment (see tests/installer/CMakeLists.txt).
"""

import collections
import os
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import e2e_test  # noqa: E402
from e2e_test import PrefixCopy, listing, wait_for, windows_path, wine_run  # noqa: E402

# A blank and a letter outside ASCII: the helpers get the folder in the
# system's code page.
INSTALL_DIR = "C:\\Program Files\\Velmor M\u00fcller Sample"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
MODULES_KEY = "HKCU\\Software\\VelmorTest\\Modules"
MENU_SHORTCUT = os.path.join("Programs", "Velmor sample package", "Uninstall.lnk")
DISPLAY_NAME = "Velmor sample package"
UNINSTALLER_CAPTION = DISPLAY_NAME + " Uninstall"

Package = collections.namedtuple("Package", [
    "installer",          # the environment variable naming the built installer
    "silent_install",     # its arguments for a silent install into a folder
    "entry",              # the name of its key under UNINSTALL_KEY
    "quiet_uninstall",    # the QuietUninstallString it must write
    "own_files",          # what it keeps in the folder besides the package's files
    "caption",            # the uninstaller's windows, for the window probe
    "buttons",            # what a user presses there, in order
    "windows",            # every window its uninstall shows: (class, caption)
])

PACKAGES = {
    "nsis": Package(
        installer="VELMOR_NSIS_INSTALLER",
        silent_install="/S /D=%s",  # "/D=" last and unquoted, blanks and all
        entry="VelmorSample",
        quiet_uninstall='"%s\\unins000.exe" /S',
        own_files={"unins000.exe"},
        # One wizard, its page named after a colon.
        caption=UNINSTALLER_CAPTION + ": *",
        buttons=["Uninstall", "Close"],
        windows=[("#32770", UNINSTALLER_CAPTION + ": Confirmation")]),
    "inno": Package(
        installer="VELMOR_INNO_INSTALLER",
        silent_install='/VERYSILENT /SUPPRESSMSGBOXES "/DIR=%s"',
        entry="VelmorSample_is1",
        quiet_uninstall='"%s\\unins000.exe" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART',
        own_files={"unins000.exe", "unins000.dat"},
        # A question in a box, the progress, a report in a box.
        caption=UNINSTALLER_CAPTION,
        buttons=["Yes", "OK"],
        windows=[("#32770", UNINSTALLER_CAPTION), ("TUninstallProgressForm", UNINSTALLER_CAPTION),
                 ("TApplication", ""), ("#32770", UNINSTALLER_CAPTION)]),
}
PACKAGE = PACKAGES.get(os.environ.get("VELMOR_PACKAGE", ""))

INSTALLED = {
    "velmor-ac3filter-setup.exe", "velmor-ffdshow-setup.exe", "velmor-ffdshow-remove.exe",
    "velmor-cleanup.exe", "Err.log", "Reg.log", "config", "config\\playlist.m3u", "Filters",
    "Filters\\cddareader.ax", "Filters\\AC3Filter", "Filters\\AC3Filter\\ac3filter.ax",
    "Filters\\ffdshow", "Filters\\ffdshow\\ffdshow.ax", "Filters\\ffdshow\\ffshow_Filetypes.reg",
}
LEFTOVERS = {"config\\playlist.m3u", "Err.log", "Reg.log"}

MODULE_FOLDERS = {"ac3filter.ax": "\\Filters\\AC3Filter", "ffdshow.ax": "\\Filters\\ffdshow",
                  "cddareader.ax": "\\Filters"}
# What the setup helpers do, and what velmor-cleanup does (on the NT family).
SETUP_CALLS = [("DllRegisterServer", "ac3filter.ax"), ("DllRegisterServer", "ffdshow.ax")]
CLEANUP_CALLS = [("DllUnregisterServer", "ac3filter.ax"), ("DllRegisterServer", "ffdshow.ax"),
                 ("DllRegisterServer", "cddareader.ax")]
CLEANED_UP = {"ac3filter.ax": "unregistered", "ffdshow.ax": "registered",
              "cddareader.ax": "registered"}

# How long each registration takes in the test module.
MODULE_DELAY_MS = 2000
# Each start of a 32-bit Wine process takes a few seconds.
SLOW = 180


def setUpModule():
    if PACKAGE is None:
        raise RuntimeError("VELMOR_PACKAGE must name one of %s" % sorted(PACKAGES))
    installer = os.environ.get(PACKAGE.installer, "")
    if not os.path.exists(installer):
        raise RuntimeError("the sample installer is not built (run through ctest): %r"
                           % installer)
    e2e_test.setUpModule()


class Tree:
    """A command line started through the helper's "tree" mode, as a
    deployment tool starts it, from a folder that has nothing to do with the
    package. Runs in the background until `wait`."""

    def __init__(self, test, command_line, env):
        self.elsewhere = tempfile.mkdtemp(prefix="velmor-elsewhere-")
        test.addCleanup(lambda: os.rmdir(self.elsewhere))
        self.out = tempfile.TemporaryFile("w+", encoding="cp1252", errors="replace")
        test.addCleanup(self.out.close)
        self.result = None
        self.thread = threading.Thread(target=self._run, args=(test, command_line, env))
        self.thread.start()

    def _run(self, test, command_line, env):
        self.result = wine_run([e2e_test.HELPER, "tree", command_line], prefix=test.prefix.path,
                               env=env, cwd=self.elsewhere, stdout=self.out, timeout=SLOW * 3)

    def wait(self):
        """The exit code of the process started, the windows that came up
        while it or anything it started ran, and whether all of it ended.
        `running` then holds the programs still running when the process
        itself ended."""
        self.thread.join(SLOW * 3)
        self.out.seek(0)
        code, windows, ended, self.running = None, [], False, []
        for line in self.out.read().splitlines():
            fields = line.rstrip("\r").split("\t")
            if fields[0] == "exit":
                code = int(fields[1])
            elif fields[0] == "window":
                windows.append((fields[1], fields[2]))
            elif fields[0] == "running":
                self.running.append(fields[1].lower())
            elif fields[0] == "tree-ended":
                ended = True
        return code, windows, ended


class PackagePathsTest(unittest.TestCase):

    def setUp(self):
        self.prefix = PrefixCopy("installer-" + os.environ["VELMOR_PACKAGE"])
        self.addCleanup(self.prefix.remove)
        self.folder = self.prefix.file(INSTALL_DIR)
        self.log = self.prefix.path + ".modules.log"
        self.addCleanup(lambda: os.path.exists(self.log) and os.remove(self.log))
        self.env = {"VELMOR_TEST_LOG": windows_path(self.log),
                    "VELMOR_TEST_DELAY_MS": str(MODULE_DELAY_MS),
                    # Wine's own helper that puts each new shortcut into the
                    # Linux desktop's menu would run on after the installer.
                    "WINEDLLOVERRIDES": "winemenubuilder.exe=d"}

    # ---- what the test reads back ----

    def module_calls(self):
        """The test module's calls: (call, module), each checked to have
        been made by the module file in its folder, from that folder."""
        calls = []
        if not os.path.exists(self.log):
            return calls
        with open(self.log, encoding="cp1252") as f:
            for line in f:
                call, path, cwd = line.rstrip("\r\n").split("\t")
                name = path.rsplit("\\", 1)[-1]
                folder = INSTALL_DIR + MODULE_FOLDERS[name]
                self.assertEqual((path, cwd), (folder + "\\" + name, folder), line)
                calls.append((call, name))
        return calls

    def module_states(self):
        return {name: self.prefix.reg_query(MODULES_KEY, name) for name in MODULE_FOLDERS}

    def shortcuts(self):
        """The package's Start-menu shortcuts, wherever this Wine keeps the
        all-users Start menu."""
        drive = self.prefix.file("C:\\")
        return [os.path.join(parent, name) for parent, _, files in os.walk(drive)
                for name in files if os.path.join(parent, name).endswith(MENU_SHORTCUT)]

    def entries(self):
        """The names of the uninstall entries that show the package."""
        with tempfile.TemporaryFile("w+", encoding="cp437", errors="replace") as out:
            wine_run(["reg.exe", "query", UNINSTALL_KEY, "/s"], prefix=self.prefix.path,
                     stdout=out)
            out.seek(0)
            names, key = [], None
            for line in out.read().splitlines():
                if line.startswith("HKEY_"):
                    key = line.strip().rsplit("\\", 1)[-1]
                elif line.strip().split("    ") == ["DisplayName", "REG_SZ", DISPLAY_NAME]:
                    names.append(key)
            return names

    def entry_value(self, value):
        return self.prefix.reg_query(UNINSTALL_KEY + "\\" + PACKAGE.entry, value)

    # ---- the paths ----

    def install(self):
        """Installs silently, waits for the installer and all it started,
        and checks what the install must have done by then."""
        installer = windows_path(os.environ[PACKAGE.installer])
        tree = Tree(self, installer + " " + PACKAGE.silent_install % INSTALL_DIR, self.env)
        code, windows, ended = tree.wait()
        self.assertEqual((code, ended), (0, True))
        self.assertEqual(windows, [], "a silent install shows no window")
        # The installer ended only after its helpers and the tools they started.
        self.assertEqual(tree.running, [])
        self.assertEqual(set(listing(self.folder)), INSTALLED | PACKAGE.own_files)
        self.assertEqual(self.module_states(), {"ac3filter.ax": "registered",
                                                "ffdshow.ax": "registered",
                                                "cddareader.ax": None})
        self.assertEqual(self.prefix.reg_query("HKCR\\.velmortest", "Content Type"),
                         "video/x-velmortest")
        self.assertEqual(self.entries(), [PACKAGE.entry])
        self.assertEqual(self.entry_value("UninstallString"),
                         '"%s\\unins000.exe"' % INSTALL_DIR)
        self.assertEqual(self.entry_value("QuietUninstallString"),
                         PACKAGE.quiet_uninstall % INSTALL_DIR)
        self.assertEqual(len(self.shortcuts()), 1)

    def press_through_uninstaller(self):
        with tempfile.TemporaryFile("w+", encoding="cp1252", errors="replace") as out:
            result = wine_run([e2e_test.WINDOW_PROBE, PACKAGE.caption, str(SLOW * 1000),
                               "press"] + PACKAGE.buttons,
                              prefix=self.prefix.path, stdout=out, stderr=subprocess.DEVNULL,
                              timeout=SLOW * 2)
            out.seek(0)
            pressed = [line.split("\t", 1)[1].rstrip("\r") for line in out.read().splitlines()
                       if line.startswith("pressed\t")]
        self.assertEqual((result.returncode, pressed), (0, PACKAGE.buttons))

    def assert_cleanup_done(self, calls):
        """velmor-cleanup's work: the registrations, each made by the module
        file itself, and the leftovers deleted."""
        self.assertEqual(sorted(calls), sorted(CLEANUP_CALLS))
        self.assertFalse(LEFTOVERS & set(listing(self.folder)))

    def assert_removed(self, windows, expected_windows):
        self.assertEqual(sorted(windows), sorted(expected_windows))
        self.assertEqual(self.module_states(), CLEANED_UP)
        self.assertFalse(os.path.exists(self.folder), listing(self.folder))
        self.assertEqual(self.entries(), [])
        self.assertEqual(self.shortcuts(), [])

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
        tree = Tree(self, 'C:\\windows\\system32\\start.exe "%s"' % shortcut, self.env)
        wait_for(lambda: len(self.module_calls()) >= setup_calls + 3, "velmor-cleanup's work",
                 timeout=SLOW)
        wait_for(lambda: not LEFTOVERS & set(listing(self.folder)), "the leftovers' deletion",
                 timeout=SLOW)
        self.assert_cleanup_done(self.module_calls()[setup_calls:])
        # Then its uninstaller, which a user goes through. It runs
        # velmor-cleanup once more, itself, to wait for all it starts.
        self.press_through_uninstaller()
        code, windows, ended = tree.wait()
        self.assertEqual((code, ended), (0, True))
        calls = self.module_calls()[setup_calls:]
        self.assertEqual(len(calls), 6, calls)
        self.assert_cleanup_done(calls[3:])
        self.assert_removed(windows, PACKAGE.windows)

    def test_uninstall_from_the_uninstall_entry(self):
        self.install()
        setup_calls = len(self.module_calls())
        # Wine's own uninstaller starts the entry's UninstallString, as
        # Add/Remove Programs does.
        tree = Tree(self, "uninstaller.exe --remove " + PACKAGE.entry, self.env)
        self.press_through_uninstaller()
        code, windows, ended = tree.wait()
        self.assertEqual((code, ended), (0, True))
        self.assertEqual(os.listdir(tree.elsewhere), [])
        self.assert_cleanup_done(self.module_calls()[setup_calls:])
        self.assert_removed(windows, PACKAGE.windows)

    def test_silent_uninstall(self):
        self.install()
        setup_calls = len(self.module_calls())
        tree = Tree(self, self.entry_value("QuietUninstallString"), self.env)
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
        tree = Tree(self, self.entry_value("QuietUninstallString"), self.env)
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
        tree = Tree(self, self.entry_value("QuietUninstallString"), self.env)
        code, _, ended = tree.wait()
        self.assertEqual((code, ended), (0, True))
        self.assertEqual(listing(self.folder),
                         {"notes.txt": 6, "config": None, "config\\favourites.m3u": 9})
        self.assertEqual(self.entries(), [])
        self.assertEqual(self.shortcuts(), [])


if __name__ == "__main__":
    unittest.main()
