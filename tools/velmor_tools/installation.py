"""Installation folders as the programs find them, and what was recorded
there: the recording stand-in's starts and the test module's calls, both
appended to the log that VELMOR_TEST_LOG names (beside the folder, so that
a tool's current directory stays clean)."""

import os
import shutil
import tempfile
import time

from . import behaviour, wine
from .folders import listing, write

# Where the test module records each module's registration state: a value
# by module file name.
MODULES_KEY = "HKCU\\Software\\VelmorTest\\Modules"
# Where the test module also records each registration, and the test
# registry file marks its import: below HKLM\Software, which 64-bit Windows
# keeps apart for 32-bit programs.
MACHINE_MODULES_KEY = "HKLM\\Software\\VelmorTest\\Modules"
IMPORTED_KEY = "HKLM\\Software\\VelmorTest\\FileTypes"
# The file type the test registry file brings.
FILE_TYPE_KEY = "HKCR\\.velmortest"


def recorded_states(values):
    """Each module's state as the test module recorded it (None: none), from
    the values of MODULES_KEY: one read of the key for all of them."""
    return {name: values.get(name) for name in behaviour.MODULE_FOLDERS}


# Names like the leftovers that velmor-cleanup must leave alone: the same
# names elsewhere, longer names, another file in config.
NEAR_NAMES = ("playlist.m3u", "config\\settings.ini", "Err.log.old", "Filters\\Reg.log",
              "Filters\\Err.log", "Filters\\config\\playlist.m3u")


def make_package_folder(root, filters=True, leftovers=False, folders=(), near_names=False,
                        uninstaller=False, settings=None):
    """Fills `root` as a package's installation folder: the Filters folders
    with the test module as each module and the registry file; the leftover
    files (or, for the names in `folders`, folders of those names with a
    file inside); the look-alikes that must stay; the stand-in as the
    uninstaller; the programs of `settings` (by default the test run's)."""
    cfg = wine.given(settings)
    if filters:
        for module, folder in behaviour.MODULE_FOLDERS.items():
            os.makedirs(os.path.join(root, *folder.split("\\")), exist_ok=True)
            shutil.copyfile(cfg.helper("test_module"),
                            os.path.join(root, *folder.split("\\"), module))
        folder, name = behaviour.REG_FILE
        shutil.copyfile(cfg.helper("reg_file"), os.path.join(root, *folder.split("\\"), name))
    if leftovers or folders:
        os.makedirs(os.path.join(root, "config"), exist_ok=True)
        for name in behaviour.LEFTOVERS:
            if name in folders:
                write(os.path.join(root, *name.split("\\")), "inside.txt", "kept\r\n")
            else:
                write(root, name, "leftover %s\r\n" % name)
    if near_names:
        for name in NEAR_NAMES:
            write(root, name, "not a leftover: %s\r\n" % name)
    if uninstaller:
        shutil.copyfile(cfg.helper("recording_tool"), os.path.join(root, behaviour.UNINSTALLER))


def normalised(path):
    """A Windows path as the system shows it again: "E:\\\\Filters" (the
    root's backslash and the suffix's) as "E:\\Filters"."""
    while "\\\\" in path[1:]:
        path = path[0] + path[1:].replace("\\\\", "\\")
    return path


def seen_starts(rows, install, work_folder=None, settings=None):
    """What the stand-ins record of `rows` started by a program whose
    InstallDir is `install`: (the path of the program that ran, in lower
    case, the command line the child reads, its current directory). `work_folder`: the folder every
    tool starts in instead, where the work folders are not there."""
    seen = []
    for row in rows:
        given = behaviour.tool_path(row, wine.SYSTEM_DIR, wine.WINDOWS_DIR, install)
        cwd = work_folder if work_folder is not None else normalised(install + row.work_folder)
        # The file that runs is the one the redirector sends the program to.
        ran = wine.seen_by_programs(normalised(given), settings)
        seen.append((ran.lower(), wine.command_line_seen(given, row.arguments), cwd))
    return seen


class Installation:
    """A sample installation folder in a temporary folder of its own (see
    make_package_folder for what it holds). `name`: the folder's own name
    inside that one; `locale`: the locale (wine.ANSI_CODE_PAGES) the
    programs run under there, whose code page the stand-ins record in."""

    def __init__(self, test=None, name=None, locale=None, prefix=None, settings=None,
                 **contents):
        self.windows_name = None
        if prefix is not None:
            settings = prefix.settings
            # Inside `prefix`, where an installer puts a package on that
            # Windows: its Program Files folder (under WOW64 the one of x86).
            self.windows_name = "%s\\%s" % (wine.windows(settings).program_files,
                                            name or "Velmor Sample %d" % os.getpid())
            self.base = self.root = prefix.file(self.windows_name)
            shutil.rmtree(self.root, ignore_errors=True)
        else:
            self.base = tempfile.mkdtemp(prefix="velmor-install-")
            self.root = os.path.join(self.base, name) if name else self.base
        os.makedirs(self.root, exist_ok=True)
        contents.setdefault("filters", True)
        self.settings = settings
        make_package_folder(self.root, settings=settings, **contents)
        # In a folder of its own, under a name of ASCII letters: under Wine a
        # log path with two-byte letters in VELMOR_TEST_LOG reaches the
        # stand-ins cut short; and a stand-in that a helper left running,
        # which records once the test has ended, finds no folder to write
        # a new log into.
        self.logs = tempfile.mkdtemp(prefix="velmor-install-log-")
        self.log = os.path.join(self.logs, "starts.log")
        self.locale_env = wine.locale_env(locale, settings) if locale else {}
        self.code_page = wine.ansi_code_page(self.locale_env)
        if test is not None:
            test.addCleanup(self.remove)

    @property
    def windows(self):
        """The folder's name as the programs see it."""
        return self.windows_name or wine.windows_path(self.root)

    def env(self, **extra):
        env = {"VELMOR_TEST_LOG": wine.windows_path(self.log)}
        env.update(self.locale_env)
        env.update(extra)
        return env

    def listing(self):
        return listing(self.root)

    def lines(self):
        try:
            with open(self.log, encoding=self.code_page) as f:
                return [line.rstrip("\r\n").split("\t") for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def starts(self):
        """The stand-ins' "started" lines in the order the processes were
        made, and their "ended" lines."""
        records = [dict(event=f[0], created=int(f[1]), pid=f[3], module=f[4],
                        command_line=f[5][1:-1], cwd=f[6])
                   for f in self.lines() if len(f) == 7 and f[0] in ("started", "ended")]
        started = sorted((r for r in records if r["event"] == "started"),
                         key=lambda r: r["created"])
        return started, [r for r in records if r["event"] == "ended"]

    def recorded_starts(self, count, timeout=None):
        """(program in lower case, command line, current directory) of every
        start, once `count` were made and a moment passed for one too many."""
        wine.wait_for(lambda: len(self.starts()[0]) >= count, "%d start(s)" % count,
                      timeout=timeout or wine.WAIT)
        time.sleep(0.5)
        return [(s["module"].lower(), s["command_line"], s["cwd"]) for s in self.starts()[0]]

    def expected_starts(self, program, family="nt", uninstaller=True):
        return seen_starts(behaviour.starts(program, family, uninstaller), self.windows,
                           settings=self.settings)

    def module_calls(self):
        """The test module's lines: [call, module path, current directory]."""
        return [line[:3] for line in self.lines() if line[0].startswith("Dll")]

    def remove(self):
        shutil.rmtree(self.base, ignore_errors=True)
        shutil.rmtree(self.logs, ignore_errors=True)
