"""The sample packages of examples/installer, as the tests drive them: one
row per package of what differs between them, the files a package installs,
and `PackageCase`, which installs a package and reads back what it did.

Every start goes through the process tool's "tree" mode, which waits, as a
deployment tool does, until the process and everything it started have
ended, and tells every window that came up meanwhile. The tools are Wine's
own regsvr32.exe and regedit.exe with our test module, which takes
MODULE_DELAY_MS for each call: a package that deleted files while a
helper's tools still ran would meet the module loaded and its folder in use.
"""

import collections
import os
import tempfile
import threading
import unittest

from . import behaviour, config, installation, wine

# A blank and a letter outside ASCII: the helpers get the folder in the
# system's code page.
INSTALL_DIR = "C:\\Program Files\\Velmor M\u00fcller Sample"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
MODULES_KEY = "HKCU\\Software\\VelmorTest\\Modules"
MENU_SHORTCUT = os.path.join("Programs", "Velmor sample package", "Uninstall.lnk")
DISPLAY_NAME = "Velmor sample package"
UNINSTALLER_CAPTION = DISPLAY_NAME + " Uninstall"

Package = collections.namedtuple("Package", [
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
        silent_install="/S /D=%s",  # "/D=" last and unquoted, blanks and all
        entry="VelmorSample",
        quiet_uninstall='"%s\\unins000.exe" /S',
        own_files={"unins000.exe"},
        # One wizard, its page named after a colon.
        caption=UNINSTALLER_CAPTION + ": *",
        buttons=["Uninstall", "Close"],
        windows=[("#32770", UNINSTALLER_CAPTION + ": Confirmation")]),
    "inno": Package(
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


def _installed_files():
    files = {program + ".exe" for program in behaviour.PROGRAMS}
    files |= set(behaviour.LEFTOVERS) | {"config"}
    for module, folder in behaviour.MODULE_FOLDERS.items():
        parts = folder.strip("\\").split("\\")
        files |= {"\\".join(parts[:n]) for n in range(1, len(parts) + 1)}
        files.add(folder.strip("\\") + "\\" + module)
    folder, name = behaviour.REG_FILE
    files.add(folder.strip("\\") + "\\" + name)
    return files


# What every package puts into the folder.
INSTALLED = _installed_files()
LEFTOVERS = set(behaviour.LEFTOVERS)
# What the setup helpers do, and what velmor-cleanup does (on the NT family).
SETUP_CALLS = behaviour.module_calls(behaviour.starts("velmor-ac3filter-setup")
                                     + behaviour.starts("velmor-ffdshow-setup"))
CLEANUP_CALLS = behaviour.module_calls(behaviour.starts(behaviour.CLEANUP))
CLEANED_UP = behaviour.module_states(behaviour.starts(behaviour.CLEANUP))
INSTALLED_STATES = behaviour.module_states(behaviour.starts("velmor-ac3filter-setup")
                                           + behaviour.starts("velmor-ffdshow-setup"))

# How long each registration takes in the test module.
MODULE_DELAY_MS = 2000


class Tree:
    """A command line started through the process tool's "tree" mode, as a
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
        self.result = test.prefix.run([config.current().helper("process_tool"), "tree",
                                       command_line], env=env, cwd=self.elsewhere,
                                      stdout=self.out, timeout=wine.slow() * 3)

    def wait(self):
        """The exit code of the process started, the windows that came up
        while it or anything it started ran, and whether all of it ended.
        `running` then holds the programs still running when the process
        itself ended."""
        self.thread.join(wine.slow() * 3)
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


class PackageCase(unittest.TestCase):
    """A prefix of its own with VELMOR_PACKAGE's package, and what a test
    reads back of it."""

    @classmethod
    def setUpClass(cls):
        cls.name = os.environ.get("VELMOR_PACKAGE", "")
        if cls.name not in PACKAGES:
            raise RuntimeError("VELMOR_PACKAGE must name one of %s" % sorted(PACKAGES))
        cls.package = PACKAGES[cls.name]
        cls.installer = config.current().packages.get(cls.name, "")
        if not os.path.exists(cls.installer):
            raise RuntimeError("the sample package is not built (run through ctest): %r"
                               % cls.installer)
        wine.set_up()

    def setUp(self):
        self.prefix = wine.Prefix("package-" + self.name)
        self.addCleanup(self.prefix.remove)
        self.folder = self.prefix.file(INSTALL_DIR)
        self.log = self.prefix.path + ".modules.log"
        self.addCleanup(lambda: os.path.exists(self.log) and os.remove(self.log))
        self.env = {"VELMOR_TEST_LOG": wine.windows_path(self.log),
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
                folder = INSTALL_DIR + behaviour.MODULE_FOLDERS[name]
                self.assertEqual((path, cwd), (folder + "\\" + name, folder), line)
                calls.append((call, name))
        return calls

    def module_states(self):
        return {name: self.prefix.reg_query(MODULES_KEY, name)
                for name in behaviour.MODULE_FOLDERS}

    def listing(self):
        return installation.listing(self.folder)

    def shortcuts(self):
        """The package's Start-menu shortcuts, wherever this Wine keeps the
        all-users Start menu."""
        drive = self.prefix.file("C:\\")
        return [os.path.join(parent, name) for parent, _, files in os.walk(drive)
                for name in files if os.path.join(parent, name).endswith(MENU_SHORTCUT)]

    def entries(self):
        """The names of the uninstall entries that show the package."""
        return self.prefix.reg_subkeys_showing(UNINSTALL_KEY, "DisplayName", DISPLAY_NAME)

    def entry_value(self, value):
        return self.prefix.reg_query(UNINSTALL_KEY + "\\" + self.package.entry, value)

    # ---- the paths ----

    def start(self, command_line):
        return Tree(self, command_line, self.env)

    def install(self):
        """Installs silently, waits for the installer and all it started,
        and checks what the install must have done by then."""
        installer = wine.windows_path(self.installer)
        tree = self.start(installer + " " + self.package.silent_install % INSTALL_DIR)
        code, windows, ended = tree.wait()
        self.assertEqual((code, ended), (0, True))
        self.assertEqual(windows, [], "a silent install shows no window")
        # The installer ended only after its helpers and the tools they started.
        self.assertEqual(tree.running, [])
        self.assertEqual(set(self.listing()), INSTALLED | self.package.own_files)
        self.assertEqual(self.module_states(), INSTALLED_STATES)
        self.assertEqual(self.prefix.reg_query("HKCR\\.velmortest", "Content Type"),
                         "video/x-velmortest")
        self.assertEqual(self.entries(), [self.package.entry])
        self.assertEqual(self.entry_value("UninstallString"),
                         '"%s\\unins000.exe"' % INSTALL_DIR)
        self.assertEqual(self.entry_value("QuietUninstallString"),
                         self.package.quiet_uninstall % INSTALL_DIR)
        self.assertEqual(len(self.shortcuts()), 1)

    def press_through_uninstaller(self):
        from .person import Probe
        probe = Probe(self.package.caption, self.prefix, close=self.package.buttons,
                      timeout_ms=wine.slow() * 1000)
        seen = probe.finish(timeout=wine.slow() * 2)
        self.assertEqual((seen["exit"], seen["pressed"]), (0, self.package.buttons))

    def assert_cleanup_done(self, calls):
        """velmor-cleanup's work: the registrations, each made by the module
        file itself, and the leftovers deleted."""
        self.assertEqual(sorted(calls), sorted(CLEANUP_CALLS))
        self.assertFalse(LEFTOVERS & set(self.listing()))

    def assert_removed(self, windows, expected_windows):
        self.assertEqual(sorted(windows), sorted(expected_windows))
        self.assertEqual(self.module_states(), CLEANED_UP)
        self.assertFalse(os.path.exists(self.folder), self.listing())
        self.assertEqual(self.entries(), [])
        self.assertEqual(self.shortcuts(), [])
