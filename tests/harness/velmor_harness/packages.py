"""The packages of examples/installer, as the tests drive them: one
row per package of what differs between them, the files a package installs,
and `PackageCase`, which installs a package and reads back what it did.

Every start goes through the deployment starter (deployment_start.cpp),
which waits, as a deployment tool does, until the process and everything
it started have ended, and tells every window that came up meanwhile. The tools are Wine's
own regsvr32.exe and regedit.exe with our test module, which takes
MODULE_DELAY_MS for each call: a package that deleted files while a
helper's tools still ran would meet the module loaded and its folder in use.
"""

import collections
import fnmatch
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

from velmor_tools import (behaviour, config, folders, installation, msi_tables, package_recipes,
                          wine)
from velmor_tools.packaging import TECHNOLOGIES, driver
from velmor_tools.installation import FILE_TYPE_KEY, MACHINE_MODULES_KEY, MODULES_KEY
from velmor_tools.person import Probe

from . import throwaway_authority

# The product a package installs, by the names a test finds it by.
Product = collections.namedtuple("Product", [
    "display_name",     # its uninstall entry's DisplayName, which its
                        # installer's and uninstaller's captions begin with
    "folder_name",      # the folder below Program Files (under WOW64 the one
                        # of x86) that the tests install it into, with a blank
                        # and a letter outside ASCII: the helpers get the
                        # folder in the system's code page
    "default_folder",   # the folder below Program Files it takes when given none
    "menu_folder",      # its folder in the Start menu's Programs, which holds
                        # Uninstall.lnk
    "own_log",          # the log an NSIS package keeps in the temporary folder
])
# The product of every package: each technology's one script
# (examples/installer/minimal.*).
QUILL = Product(display_name="Quill Player", folder_name="Quill M\u00fcller",
                default_folder="Quill", menu_folder="Quill Player", own_log="quill-setup.log")


def install_dir(name):
    return wine.windows().program_files + "\\" + name
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
UNINSTALLER_CAPTION = QUILL.display_name + " Uninstall"
SETUP_CAPTION = QUILL.display_name + " Setup"
# The product's own file, which each package installs beside the helpers.
README = "Readme.txt"

Package = collections.namedtuple("Package", [
    "install",            # the command line of a silent install: {installer},
                          # {settings} (see time_limit), {folder}
    "default_install",    # the same, into the package's own default folder
    "entry",              # the name of its key under UNINSTALL_KEY (None: its ProductCode)
    "uninstall_string",   # the UninstallString it must write: {folder}, {entry}
    "quiet_uninstall",    # the QuietUninstallString it must write, or None
    "silent_uninstall",   # how a deployment tool removes it: {entry}, {quiet}
    "own_files",          # what it keeps in the folder besides the helpers' files
    "caption",            # the uninstaller's windows, for the window probe
    "buttons",            # what a user presses there, in order (none: no window)
    "windows",            # every window its uninstall shows: (class, caption)
    "menu_runs_cleanup",  # the Start-menu entry is velmor-cleanup itself, which
                          # starts the uninstaller last
    "refused_exit",       # the exit code of an install into a folder it refuses
    "log_option",         # how its install is asked for a log: {log}; None: it
                          # keeps one of its own, its product's own_log in the
                          # temporary folder
    "signed_inside",      # what it carries that is signed too: an installed
                          # file, or a stream of the package ("stream:NAME")
    "signed_own_files",   # what it keeps in the folder besides, when signed
    "time_limit",         # how its install is given a helper's time limit: {seconds}
    "failed_exit",        # the exit code of an install whose helper failed
    "failed_install",     # what that install leaves: ROLLED_BACK, NO_ENTRY
                          # (its files, with no uninstall entry) or INSTALLED
    "wizard_install",     # the command line of an install through its wizard:
                          # {installer}, {folder}; None: it shows none
    "wizard_caption",     # the wizard's window, for the window probe
    "wizard_buttons",     # what a person presses there, in order
    "cleans_leftovers",   # its uninstall deletes the leftovers of the package's
                          # use itself, should velmor-cleanup have stopped first
    "uninstall_log",      # where the uninstall its entry's QuietUninstallString
                          # runs writes its log by itself, a file pattern in
                          # the temporary folder; None: nowhere
    "product",            # the Product it installs
    "records_import",     # its install records what the registry file's import
                          # changes (RECORD), and its uninstall undoes it
], defaults=(QUILL, True))

# What an install whose helper failed leaves.
ROLLED_BACK = "nothing"
NO_ENTRY = "its files, with no uninstall entry"
INSTALLED_ANYWAY = "the package, installed"

PACKAGES = {
    "nsis": Package(
        install=TECHNOLOGIES["nsis"].install,
        default_install="{installer} /S{settings}",
        entry="QuillPlayer",
        uninstall_string='"{folder}\\unins000.exe"',
        quiet_uninstall='"{folder}\\unins000.exe" /S',
        silent_uninstall="{quiet}",
        own_files={"unins000.exe", README},
        # One wizard, its page named after a colon.
        caption=UNINSTALLER_CAPTION + ": *",
        buttons=["Uninstall", "Close"],
        windows=[("#32770", UNINSTALLER_CAPTION + ": Confirmation")],
        menu_runs_cleanup=True,
        refused_exit=TECHNOLOGIES["nsis"].refused_exit,
        log_option=None,
        signed_inside="unins000.exe",
        signed_own_files=set(),
        time_limit=TECHNOLOGIES["nsis"].time_limit,
        # "Aborted by the script".
        failed_exit=2,
        failed_install=NO_ENTRY,
        wizard_install="{installer} /D={folder}",
        # Its page named after a colon; the folder page's button installs.
        wizard_caption=SETUP_CAPTION + ": *",
        wizard_buttons=["Install", "Close"],
        cleans_leftovers=True,
        # Its installer's and uninstaller's lines go into its own log.
        uninstall_log=QUILL.own_log),
    "inno": Package(
        install=TECHNOLOGIES["inno"].install,
        default_install="{installer} /VERYSILENT /SUPPRESSMSGBOXES{settings}",
        entry="QuillPlayer_is1",
        uninstall_string='"{folder}\\unins000.exe"',
        # /LOG: as Inno Setup's uninstaller names a log it is given no name for.
        quiet_uninstall='"{folder}\\unins000.exe" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /LOG',
        silent_uninstall="{quiet}",
        # Its uninstaller calls the kit DLL from the folder.
        own_files={"unins000.exe", "unins000.dat", "velmor.dll", README},
        # A question in a box, the progress, a report in a box.
        caption=UNINSTALLER_CAPTION,
        buttons=["Yes", "OK"],
        windows=[("#32770", UNINSTALLER_CAPTION), ("TUninstallProgressForm", UNINSTALLER_CAPTION),
                 ("TApplication", ""), ("#32770", UNINSTALLER_CAPTION)],
        menu_runs_cleanup=True,
        refused_exit=TECHNOLOGIES["inno"].refused_exit,
        log_option='"/LOG={log}"',
        signed_inside="unins000.exe",
        # A signed uninstaller cannot carry its texts: they stand beside it.
        signed_own_files={"unins000.msg"},
        time_limit=TECHNOLOGIES["inno"].time_limit,
        # Its own, from GetCustomSetupExitCode: Windows Installer's.
        failed_exit=1603,
        failed_install=INSTALLED_ANYWAY,
        wizard_install='{installer} "/DIR={folder}"',
        wizard_caption="Setup - " + QUILL.display_name + "*",
        # The folder page, the page ready to install, the last page.
        wizard_buttons=["Next", "Install", "Finish"],
        cleans_leftovers=True,
        uninstall_log="Uninstall Log *.txt"),
    "msi": Package(
        install=TECHNOLOGIES["msi"].install,
        default_install="msiexec.exe /i {installer} /qn{settings}",
        entry=None,
        uninstall_string="MsiExec.exe /X{entry}",
        quiet_uninstall=None,
        silent_uninstall="msiexec.exe /x {entry} /qn",
        own_files={README},
        # Wine's Windows Installer shows no window in an uninstall.
        caption=None,
        buttons=[],
        windows=[],
        menu_runs_cleanup=False,
        refused_exit=TECHNOLOGIES["msi"].refused_exit,
        log_option='/l*v "{log}"',
        signed_inside="stream:Binary.VelmorActions",
        signed_own_files=set(),
        time_limit=TECHNOLOGIES["msi"].time_limit,
        # ERROR_INSTALL_FAILURE
        failed_exit=1603,
        failed_install=ROLLED_BACK,
        # Wine's Windows Installer shows no window.
        wizard_install=None,
        wizard_caption=None,
        wizard_buttons=[],
        # wixl writes no RemoveFile rows.
        cleans_leftovers=False,
        uninstall_log=None),
}
# The packages written for the 1.0 kit, built against this one: they run
# the helpers one by one, with no record of the import.
PACKAGES["nsis-1.0"] = PACKAGES["nsis"]._replace(uninstall_log=None, records_import=False)
PACKAGES["inno-1.0"] = PACKAGES["inno"]._replace(records_import=False)
PACKAGES["msi-1.0"] = PACKAGES["msi"]._replace(records_import=False)

# What every package's log says of a folder it refuses.
REFUSAL = "the package's helpers know their folder only as that code page spells it"


def _installed_files():
    files = {program + ".exe" for program in behaviour.PROGRAMS}
    for module, folder in behaviour.MODULE_FOLDERS.items():
        parts = folder.strip("\\").split("\\")
        files |= {"\\".join(parts[:n]) for n in range(1, len(parts) + 1)}
        files.add(folder.strip("\\") + "\\" + module)
    folder, name = behaviour.REG_FILE
    files.add(folder.strip("\\") + "\\" + name)
    return files


# What every package puts into the folder for the helpers.
INSTALLED = _installed_files()
# The kit's record of what the registry file's import changes, in the
# folder from before the import until the uninstall undoes it.
RECORD = "velmor-registry.undo"
# What the media package leaves in the folder as it is used, and
# velmor-cleanup deletes; the tests put them there (plant_leftovers).
LEFTOVERS = set(behaviour.LEFTOVERS)
LEFTOVER_TEXTS = dict(zip(behaviour.LEFTOVERS, (b"#EXTM3U\r\n", b"no errors\r\n",
                                                 b"registered\r\n")))
# What the setup helpers do, each in its turn, and what velmor-cleanup does
# (on the NT family).
SETUP_HELPERS = ("velmor-ac3filter-setup", "velmor-ffdshow-setup")
SETUP_STEPS = [behaviour.module_calls(behaviour.starts(helper)) for helper in SETUP_HELPERS]
SETUP_CALLS = sum(SETUP_STEPS, [])
CLEANUP_CALLS = behaviour.module_calls(behaviour.starts(behaviour.CLEANUP))
# What every package's uninstall does once velmor-cleanup has ended: the
# registrations velmor-cleanup makes undone before their files go, ffdshow's
# by velmor-ffdshow-remove and cddareader's by the package itself.
PACKAGE_UNREGISTERS = behaviour.Start(behaviour.SYSTEM, behaviour.REGSVR32, " /u /s cddareader.ax",
                                      "\\Filters")
FFDSHOW_REMOVAL = behaviour.starts("velmor-ffdshow-remove")
AFTER_CLEANUP = FFDSHOW_REMOVAL + (PACKAGE_UNREGISTERS,)
UNINSTALL_STEPS = [CLEANUP_CALLS, behaviour.module_calls(FFDSHOW_REMOVAL),
                   behaviour.module_calls([PACKAGE_UNREGISTERS])]
UNINSTALL_CALLS = sum(UNINSTALL_STEPS, [])
# What an uninstall leaves registered: nothing.
CLEANED_UP = behaviour.module_states(behaviour.starts(behaviour.CLEANUP) + AFTER_CLEANUP)
INSTALLED_STATES = behaviour.module_states(sum((behaviour.starts(helper)
                                                for helper in SETUP_HELPERS), ()))

# How long each registration takes in the test module.
MODULE_DELAY_MS = 2000
# How long an install takes, in seconds, besides a helper that runs to its
# time limit: the first helper that fails ends the install.
INSTALL_MARGIN = 120


class ModuleCall(tuple):
    """A call of the test module: (call, module), which is all it compares
    by, with the system's tick count (ms) as it began and as it ended."""

    def __new__(cls, call, module, began, ended):
        made = super().__new__(cls, (call, module))
        made.began, made.ended = began, ended
        return made


class Tree:
    """A command line started through the deployment starter, as a
    deployment tool starts it, from a folder that has nothing to do with the
    package. Runs in the background until `wait`; past `timeout` seconds
    (default: what any run may take) it is ended and the test fails."""

    def __init__(self, test, command_line, env, timeout=None):
        self.test = test
        self.command_line = command_line
        self.timeout = timeout or wine.slow() * 3
        self.elsewhere = tempfile.mkdtemp(prefix="velmor-elsewhere-")
        test.addCleanup(lambda: os.rmdir(self.elsewhere))
        self.out = tempfile.TemporaryFile("w+", encoding="cp1252", errors="replace")
        test.addCleanup(self.out.close)
        self.timed_out = False
        self.thread = threading.Thread(target=self._run, args=(test, command_line, env))
        self.thread.start()

    def _run(self, test, command_line, env):
        try:
            test.prefix.run([config.current().helper("deployment_start"), command_line], env=env,
                            cwd=self.elsewhere, stdout=self.out, timeout=self.timeout)
        except subprocess.TimeoutExpired:
            self.timed_out = True

    def wait(self):
        """The exit code of the process started, the windows that came up
        while it or anything it started ran, and whether all of it ended.
        `running` then holds the programs still running when the process
        itself ended."""
        self.thread.join(self.timeout + 30)
        self.out.seek(0)
        run = driver.read_start(self.out.read())
        if self.timed_out:
            self.test.fail("%s had not ended after %d s; the windows it showed: %s"
                           % (self.command_line, self.timeout, run.windows or "none"))
        self.running = [name.lower() for name in run.running]
        return run.code, run.windows, run.ended


class PackageCase(unittest.TestCase):
    """A prefix of its own with VELMOR_PACKAGE's package, and what a test
    reads back of it."""

    @classmethod
    def setUpClass(cls):
        cls.name = os.environ.get("VELMOR_PACKAGE", "")
        if cls.name not in PACKAGES:
            raise RuntimeError("VELMOR_PACKAGE must name one of %s" % sorted(PACKAGES))
        cls.package = PACKAGES[cls.name]
        cls.product = cls.package.product
        cls.installer = cls.package_file()
        wine.set_up()

    @classmethod
    def package_file(cls, variant=""):
        """The built package, or one of its variants ("newer", "failing")."""
        package = config.current().packages.get(cls.name + ("-" + variant if variant else ""))
        path = package["file"] if package else ""
        if not os.path.exists(path):
            raise RuntimeError("the package %s %s is not built (run through ctest): %r"
                               % (cls.name, variant, path))
        return path

    def setUp(self):
        self.env = {"VELMOR_TEST_DELAY_MS": str(MODULE_DELAY_MS),
                    # Wine's own helper that puts each new shortcut into the
                    # Linux desktop's menu would run on after the installer.
                    "WINEDLLOVERRIDES": "winemenubuilder.exe=d"}
        self._prefix = None
        self.use_folder(install_dir(self.product.folder_name))

    @property
    def prefix(self):
        """The test's prefix: a fresh one, made when first needed (a path
        that starts installed takes the kept one instead; see `installed`)."""
        if self._prefix is None:
            self.use_prefix(wine.Prefix("package-" + self.name))
        return self._prefix

    @property
    def log(self):
        return self.prefix.path + ".modules.log"

    def use_prefix(self, prefix):
        """Runs in `prefix` from now on, its module records beside it."""
        self._prefix = prefix
        self.addCleanup(prefix.remove)
        log = prefix.path + ".modules.log"
        self.addCleanup(lambda: os.path.exists(log) and os.remove(log))
        self.env["VELMOR_TEST_LOG"] = wine.windows_path(log)

    # ---- the installed package, made once ----

    def kept_install(self):
        """Where the silent-install test keeps the prefix it installed in."""
        return os.path.join(config.current().state, "installed", self.name)

    def keep_install(self):
        """Keeps this prefix, the package installed by the default silent
        install, with its module records, for `installed`. The prefix's
        servers end first, so that its registry is on disk."""
        kept = self.kept_install()
        work = kept + ".new-%d" % os.getpid()
        shutil.rmtree(work, ignore_errors=True)
        self.prefix.stop_servers()
        os.makedirs(work)
        wine.copy_prefix(self.prefix.path, os.path.join(work, "prefix"))
        shutil.copyfile(self.log, os.path.join(work, "modules.log"))
        shutil.rmtree(kept, ignore_errors=True)
        os.rename(work, kept)

    def installed(self):
        """The package as the default silent install leaves it: a copy of
        the prefix the silent-install test kept, when it is newer than the
        package (ctest runs that test first), or an install of its own;
        with the leftovers of its use in the folder."""
        kept = self.kept_install()
        if (self.install_dir != install_dir(self.product.folder_name) or not os.path.isdir(kept)
                or os.path.getmtime(kept) < os.path.getmtime(self.installer)):
            self.install()
        else:
            if self._prefix is not None:
                self._prefix.remove()
            self.use_prefix(wine.Prefix("installed-" + self.name,
                                        source=os.path.join(kept, "prefix")))
            shutil.copyfile(os.path.join(kept, "modules.log"), self.log)
        self.plant_leftovers()

    def use_folder(self, install_dir, locale=None):
        """Installs into `install_dir` from now on, with every program of the
        run in `locale` (a locale of the harness's making; None: the default,
        whose ANSI code page is 1252)."""
        self.install_dir = install_dir
        self.locale = wine.locale_env(locale) if locale is not None else {}
        self.encoding = wine.ansi_code_page(self.locale)
        self.env.pop("LC_ALL", None)
        self.env.update(self.locale)

    @property
    def folder(self):
        """The installation folder on this machine."""
        return self.prefix.file(self.install_dir)

    # ---- what the test reads back ----

    def module_calls(self):
        """The test module's calls: (call, module), each checked to have
        been made by the module file in its folder, from that folder."""
        calls = []
        if not os.path.exists(self.log):
            return calls
        with open(self.log, encoding=self.encoding) as f:
            for line in f:
                call, path, cwd, began, ended = line.rstrip("\r\n").split("\t")
                name = path.rsplit("\\", 1)[-1]
                folder = self.install_dir + behaviour.MODULE_FOLDERS[name]
                self.assertEqual((path, cwd), (folder + "\\" + name, folder), line)
                calls.append(ModuleCall(call, name, int(began), int(ended)))
        return calls

    def assert_in_turn(self, calls, steps):
        """`calls` are the `steps` (each a helper's calls, in any order
        among themselves) one after the other, each step's calls begun only
        once every call of the step before had ended: the package waited for
        each helper and the tools it started before it went on."""
        self.assertEqual(len(calls), sum(map(len, steps)), calls)
        parts, first = [], 0
        for step in steps:
            part = calls[first:first + len(step)]
            first += len(step)
            self.assertEqual(sorted(part), sorted(step), calls)
            parts.append(part)
        for part, next_part in zip(parts, parts[1:]):
            self.assertLessEqual(max(c.ended for c in part), min(c.began for c in next_part),
                                 "%s began before %s had ended" % (next_part, part))

    def assert_setup_done(self, calls):
        """An install's work: each setup helper's registrations, in turn."""
        self.assertEqual(calls, SETUP_CALLS)
        self.assert_in_turn(calls, SETUP_STEPS)

    def forget_modules(self):
        """A fresh start for the module records: no calls, no registrations."""
        self.prefix.reg_delete(MODULES_KEY)
        if os.path.exists(self.log):
            os.remove(self.log)

    def registry(self):
        """Every key the tests read of a package, in one run (a reg.exe run
        for each would take a second or so apiece under QEMU): the module
        records, the file type, the uninstall entries; under WOW64 the
        records and the entries in the 64-bit view too."""
        keys, below = [MODULES_KEY, FILE_TYPE_KEY], [UNINSTALL_KEY]
        if wine.windows().wow64:
            keys += [MACHINE_MODULES_KEY, (MACHINE_MODULES_KEY, "64")]
            below.append((UNINSTALL_KEY, "64"))
        return self.prefix.read_registry(*keys, below=below)

    def module_states(self, registry=None):
        return installation.recorded_states((registry or self.registry()).values(MODULES_KEY))

    def listing(self):
        return folders.listing(self.folder)

    def installed_listing(self):
        """The folder's listing without the leftovers of the package's use
        (plant_leftovers), which only velmor-cleanup deletes, and the kit's
        record of the import, there once the install got that far: what an
        install leaves there of its own."""
        return {name for name in self.listing() if name not in LEFTOVERS | {"config", RECORD}}

    def installed_files(self):
        """What the package puts into the folder: the helpers' files and its own."""
        return INSTALLED | self.package.own_files

    def plant_leftovers(self):
        """The files the media package leaves in the folder as it is used,
        which velmor-cleanup deletes: in the folder, should it be there."""
        if not os.path.isdir(self.folder):
            return
        for name, data in LEFTOVER_TEXTS.items():
            path = os.path.join(self.folder, *name.split("\\"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def shortcuts(self):
        """The package's Start-menu shortcuts, wherever this Wine keeps the
        Start menu."""
        drive = self.prefix.file("C:\\")
        shortcut = os.path.join("Programs", self.product.menu_folder, "Uninstall.lnk")
        return [os.path.join(parent, name) for parent, _, files in os.walk(drive)
                for name in files if os.path.join(parent, name).endswith(shortcut)]

    def entries(self, registry=None):
        """The names of the uninstall entries that show the package."""
        return (registry or self.registry()).subkeys_showing(UNINSTALL_KEY, "DisplayName",
                                                             self.product.display_name)

    def entry(self, package_file=None):
        """The name of the package's uninstall entry."""
        return self.package.entry or msi_tables.property_value(package_file or self.installer,
                                                              "ProductCode")

    def entry_value(self, value, package_file=None):
        return self.entry_values(package_file).get(value)

    def entry_values(self, package_file=None, registry=None):
        return (registry or self.registry()).values(UNINSTALL_KEY + "\\" + self.entry(package_file))

    def build_signed(self, folder):
        """The package built again into `folder`, signed with the
        harness's throwaway key; the path of it."""
        return package_recipes.build(
            self.name, os.path.join(folder, os.path.basename(self.installer)),
            env=dict(os.environ, **throwaway_authority.signer_settings()))

    # ---- the paths ----

    def start(self, command_line, timeout=None):
        return Tree(self, command_line, self.env, timeout)

    def start_install(self, package_file=None, log=None, default_folder=False, time_limit=None):
        """The silent install; with `log` (a path here), its log goes there;
        with `default_folder`, into the folder the package takes itself;
        with `time_limit`, each helper may take that many seconds, and the
        install no more than one helper's limit and INSTALL_MARGIN."""
        template = self.package.default_install if default_folder else self.package.install
        settings = (self.package.time_limit.format(seconds=time_limit)
                    if time_limit is not None else "")
        command = template.format(installer=wine.windows_path(package_file or self.installer),
                                  settings=settings, folder=self.install_dir)
        return self.start(self.logged(command, log),
                          time_limit + INSTALL_MARGIN if time_limit is not None else None)

    def logged(self, command, log):
        """`command` with its log going to `log` (a path here, or None); for a
        package that keeps a log of its own, that log holds this run's lines
        only."""
        if log is not None and self.package.log_option is not None:
            command += " " + self.package.log_option.format(log=wine.windows_path(log))
        elif log is not None:
            for earlier in self.own_logs():
                os.remove(earlier)
        return command

    def own_logs(self):
        drive = self.prefix.file("C:\\")
        name = self.product.own_log
        return [os.path.join(parent, name) for parent, _, files in os.walk(drive)
                if name in files]

    def uninstall_log_text(self):
        """The text of the log that the last silent uninstall wrote by
        itself, where the row's uninstall_log says (the newest such file)."""
        drive = self.prefix.file("C:\\")
        logs = [os.path.join(parent, name) for parent, _, files in os.walk(drive)
                for name in fnmatch.filter(files, self.package.uninstall_log)]
        self.assertTrue(logs, "no log %r in the prefix" % self.package.uninstall_log)
        with open(max(logs, key=os.path.getmtime), encoding="latin-1") as f:
            return f.read()

    def install_log(self, log):
        """The text of the install's log (see start_install); its ASCII
        lines are what the tests read."""
        if self.package.log_option is None:
            log = next(iter(self.own_logs()), log)
        with open(log, encoding="latin-1") as f:
            return f.read()

    def install(self, package_file=None, states=INSTALLED_STATES, signed=False,
                default_folder=False):
        """Installs silently, waits for the installer and all it started,
        and checks what the install must have done by then: the modules'
        registrations `states` among it."""
        tree = self.start_install(package_file, default_folder=default_folder)
        code, windows, ended = tree.wait()
        self.assertEqual((code, ended), (0, True))
        self.assertEqual(windows, [], "a silent install shows no window")
        # The installer ended only after its helpers and the tools they started.
        self.assertEqual(tree.running, [])
        self.assert_installed(package_file, states, signed)

    def assert_installed(self, package_file=None, states=INSTALLED_STATES, signed=False):
        """What an install leaves: its files, the modules' registrations
        `states`, the file type, one uninstall entry and one shortcut."""
        own_files = self.package.signed_own_files if signed else set()
        self.assertEqual(self.installed_listing(), self.installed_files() | own_files)
        self.assertEqual(RECORD in self.listing(), self.package.records_import)
        registry = self.registry()
        self.assertEqual(self.module_states(registry), states)
        self.assertEqual(registry.value(FILE_TYPE_KEY, "Content Type"), "video/x-velmortest")
        entry = self.entry(package_file)
        self.assertEqual(self.entries(registry), [entry])
        values = self.entry_values(package_file, registry)
        self.assertEqual(values.get("UninstallString"),
                         self.package.uninstall_string.format(folder=self.install_dir,
                                                              entry=entry))
        self.assertEqual(values.get("QuietUninstallString"),
                         self.package.quiet_uninstall.format(folder=self.install_dir)
                         if self.package.quiet_uninstall else None)
        if wine.windows().wow64:
            # A 32-bit package's entry and its helpers' registrations are in
            # the registry's 32-bit view, where Add/Remove Programs finds a
            # 32-bit package; none in the 64-bit one.
            self.assertEqual(registry.subkeys_showing(UNINSTALL_KEY, "DisplayName",
                                                      self.product.display_name,
                                                      view="64"), [])
            machine = registry.values(MACHINE_MODULES_KEY)
            self.assertEqual({name: machine.get(name) for name in states}, states)
            self.assertEqual(registry.values(MACHINE_MODULES_KEY, view="64"), {})
        self.assertEqual(len(self.shortcuts()), 1)

    def start_silent_uninstall(self, package_file=None, log=None):
        """The uninstall as a deployment tool starts it, from the entry; with
        `log` (a path here), its log goes there, if the package takes one.
        The folder holds the leftovers of the package's use by then."""
        self.plant_leftovers()
        command = self.package.silent_uninstall.format(
            entry=self.entry(package_file),
            quiet=self.entry_value("QuietUninstallString", package_file))
        return self.start(self.logged(command, log))

    def log_file(self, name):
        """A path for an installer's log beside the prefix, gone after the test."""
        log = self.prefix.path + "." + name + ".log"
        self.addCleanup(lambda: os.path.exists(log) and os.remove(log))
        return log

    def press_through_uninstaller(self):
        """What a user does in the uninstaller's windows, if it shows any."""
        if not self.package.buttons:
            return
        probe = Probe(self.package.caption, self.prefix, close=self.package.buttons,
                      timeout_ms=wine.slow() * 1000)
        seen = probe.finish(timeout=wine.slow() * 2)
        self.assertEqual((seen["exit"], seen["pressed"]), (0, self.package.buttons))

    def assert_cleanup_done(self, calls, expected=UNINSTALL_CALLS):
        """An uninstall's work (or with CLEANUP_CALLS, velmor-cleanup's
        alone): the registrations, each made by the module file itself, and
        the leftovers deleted."""
        self.assertEqual(sorted(calls), sorted(expected))
        if expected == UNINSTALL_CALLS:
            self.assert_in_turn(calls, UNINSTALL_STEPS)
        self.assertFalse(LEFTOVERS & set(self.listing()))

    def assert_failed_install_left(self):
        """What a failed install leaves, as the package's row says: nothing;
        its files (the uninstaller among them), with no uninstall entry and
        no shortcut; or the package, installed."""
        if self.package.failed_install == ROLLED_BACK:
            self.assert_nothing_installed()
            return
        self.assertEqual(self.installed_listing(), self.installed_files())
        if self.package.failed_install == NO_ENTRY:
            self.assertEqual((self.entries(), self.shortcuts()), ([], []))
        else:
            self.assertEqual(self.entries(), [self.entry()])
            self.assertEqual(len(self.shortcuts()), 1)

    def assert_nothing_installed(self, registry=None):
        self.assertFalse(os.path.exists(self.folder), self.listing())
        self.assertEqual(self.entries(registry), [])
        self.assertEqual(self.shortcuts(), [])

    def assert_removed(self, windows, expected_windows):
        self.assertEqual(sorted(windows), sorted(expected_windows))
        registry = self.registry()
        self.assertEqual(self.module_states(registry), CLEANED_UP)
        self.assert_nothing_installed(registry)
