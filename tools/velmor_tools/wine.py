"""Running Windows programs under this tree's Wine (the host's wine64, or
the 32-bit Wine through QEMU), and the prefixes they run in.

Every run goes through the tree's wine-run (tools/wine/wine-run),
which makes the shared prefix, the X server and a wine server on first use.
A test that changes a prefix works in a copy of its own (Prefix), so runs
do not see each other's registry or tools.
"""

import collections
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

from . import behaviour, config, folders, pe

# What a process in a Wine prefix is told: the same for 32 and 64 bits.
SYSTEM_DIR = "C:\\windows\\system32"
WINDOWS_DIR = "C:\\windows"
REGSVR32 = SYSTEM_DIR + "\\" + behaviour.REGSVR32
REGEDIT = WINDOWS_DIR + "\\" + behaviour.REGEDIT
# Without this Wine runs its builtin tools, not the files in the prefix.
NATIVE_TOOLS = "regsvr32.exe,regedit.exe=n"

# The harness's Wines, by the name a tree's harness.json gives (its "wine"),
# and the Windows each one is to the programs under test: whether a 64-bit
# Windows runs them under WOW64, and then where the file system redirector
# sends what a 32-bit program names (the registry redirector sends its
# HKLM\Software to the 32-bit view, which the harness reads with /reg:32).
#   wine64  the x86_64 build in the host's wine64: 64-bit programs on 64-bit Windows
#   wine32  the shipped programs in the 32-bit Wine: 32-bit Windows
#   wow64   the shipped programs in a 64-bit prefix through that 32-bit
#           Wine: 64-bit Windows, as nearly every user has. Wine shows no
#           prompt for administrator rights, so the exception Windows makes
#           for %windir%\regedit.exe when its start would show one never
#           comes up here (docs/64-bit-windows.md says what Windows does then).
Windows = collections.namedtuple("Windows", "wow64 redirected program_files")
WINES = {
    "wine64": Windows(False, {}, "C:\\Program Files"),
    "wine32": Windows(False, {}, "C:\\Program Files"),
    "wow64": Windows(True, {SYSTEM_DIR: "C:\\windows\\syswow64",
                            REGEDIT: "C:\\windows\\syswow64\\" + behaviour.REGEDIT},
                     "C:\\Program Files (x86)"),
}
# Under WOW64, the keys the registry redirector keeps apart for 32-bit
# programs, and those below them that it shares (as Windows 7 and later
# share the file types; Wine does too, and reads them only in the 64-bit view).
REDIRECTED_KEYS = ("HKLM\\Software",)
SHARED_KEYS = ("HKLM\\Software\\Classes", "HKCR")


def _below(key, roots):
    return any(key.lower() == root.lower() or key.lower().startswith(root.lower() + "\\")
               for root in roots)


def given(settings):
    """The settings a run was handed (a config.Config, or any object with
    its fields), or else those of the build tree the run belongs to."""
    return settings if settings is not None else config.current()


def windows(settings=None):
    """The Windows this tree's Wine is to the programs under test."""
    return WINES[given(settings).wine]


def seen_by_programs(windows_name, settings=None):
    """Where a file that a program under test names really is: under WOW64
    the system folder's files and %windir%\\regedit.exe are redirected."""
    for given_name, real in windows(settings).redirected.items():
        if windows_name.lower() == given_name.lower() or windows_name.lower().startswith(
                given_name.lower() + "\\"):
            return real + windows_name[len(given_name):]
    return windows_name

# The Version value of HKCU\Software\Wine\AppDefaults\<exe> that makes Wine
# report each family (None: Wine's default, the NT family).
FAMILY_VERSIONS = {"nt": None, "win9x": "win98", "win32s": "win31"}

APP_DEFAULTS = "HKCU\\Software\\Wine\\AppDefaults\\"
NT_VERSION_KEY = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"

WAIT = 30

# The ANSI code page Wine gives a process by its locale (LC_ALL), for the
# locales the harness makes into the tree; any other here has 1252.
ANSI_CODE_PAGES = {"ru_RU.UTF-8": "cp1251", "ja_JP.UTF-8": "cp932"}
DEFAULT_ANSI_CODE_PAGE = "cp1252"


def locale_env(locale, settings=None):
    """The environment that runs a Windows program under `locale`, one of
    ANSI_CODE_PAGES (made by the tree's build)."""
    locales = given(settings).locales
    if not os.path.isdir(locales):
        raise RuntimeError("no locales made for the test (build the tree): %r" % locales)
    if locale not in ANSI_CODE_PAGES:
        raise ValueError("the harness makes no locale %r" % locale)
    return {"LOCPATH": locales, "LC_ALL": locale}


def ansi_code_page(env=None):
    """The Python codec of the ANSI code page of a program run with `env`:
    the code page of the texts it writes and reads through the ANSI calls."""
    return ANSI_CODE_PAGES.get((env or {}).get("LC_ALL"), DEFAULT_ANSI_CODE_PAGE)


def slow(settings=None):
    """How long a run may take: each start of a 32-bit Wine process takes
    seconds under QEMU."""
    return 180 if given(settings).machine == "i686" else 60


def windows_path(path):
    """The name of a path on this machine as Wine's Z: drive shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def command_line_seen(application, arguments):
    """The command line a child started with `arguments` reads: Wine hands
    it on as given, and an empty one as the quoted application path."""
    return arguments if arguments else '"%s"' % application


def wait_for(condition, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


class Stopped(Exception):
    """A run refused: the tool that asked for it is ending (a signal), and
    a run started now would outlive it."""


# A tool that must leave nothing running when it is ended (check-package)
# has each of its runs go in a process group of its own, known here, so
# that end_runs ends them whole: the started program and whatever it
# started, whichever thread waits for it.
_tracking = False
_refusing = False
_runs_lock = threading.Lock()
_runs = set()


def track_runs():
    global _tracking
    _tracking = True


def end_runs():
    """Ends every run under way, each with its process group, and refuses
    every run, start and prefix copy from now on (Stopped), so that the
    threads still at work end instead of starting Wine anew."""
    global _refusing
    with _runs_lock:
        _refusing = True
        for process in list(_runs):
            _end_group(process)


def _end_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def refusing():
    return _refusing


def _check_not_stopped():
    if _refusing:
        raise Stopped("ended by a signal")


def own_process(args, timeout=None, **popen):
    """Runs `args` to its end in a process group of its own that end_runs
    ends; past `timeout` seconds the group ends and TimeoutExpired is
    raised, as subprocess.run raises it."""
    with _runs_lock:
        _check_not_stopped()
        process = subprocess.Popen(args, start_new_session=True, **popen)
        _runs.add(process)
    try:
        try:
            code = process.wait(timeout=timeout)
        except BaseException:
            _end_group(process)
            process.wait()
            raise
        return subprocess.CompletedProcess(args, code)
    finally:
        with _runs_lock:
            _runs.discard(process)


def _environment(prefix, env):
    run_env = dict(os.environ)
    if prefix is not None:
        run_env["VELMOR_WINEPREFIX"] = prefix
    run_env.update(env or {})
    return run_env


def run(args, prefix=None, env=None, cwd=None, stdout=subprocess.DEVNULL,
        stderr=subprocess.STDOUT, timeout=None, settings=None):
    """Runs a Windows program (a path on this machine or a name Wine finds)
    to its end. Output goes to files or nowhere, never to a pipe: Wine's
    background processes may inherit it and hold a pipe open until the
    servers stop."""
    cfg = given(settings)
    command = [cfg.wine_run, cfg.state] + list(args)
    popen = dict(env=_environment(prefix, env), cwd=cwd, stdin=subprocess.DEVNULL,
                 stdout=stdout, stderr=stderr)
    if _tracking:
        return own_process(command, timeout=timeout or slow(cfg), **popen)
    _check_not_stopped()
    return subprocess.run(command, timeout=timeout or slow(cfg), check=False, **popen)


def start(args, prefix=None, env=None, cwd=None, stdout=subprocess.DEVNULL,
          stderr=subprocess.DEVNULL, settings=None):
    """Starts a Windows program in the background."""
    cfg = given(settings)
    _check_not_stopped()
    return subprocess.Popen([cfg.wine_run, cfg.state] + list(args), env=_environment(prefix, env),
                            cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)


def run_for_text(args, prefix=None, env=None, cwd=None, encoding="cp1252", timeout=None,
                 settings=None):
    """The exit code and the text a Windows program wrote to stdout."""
    with tempfile.TemporaryFile("w+", encoding=encoding, errors="replace") as out:
        result = run(args, prefix=prefix, env=env, cwd=cwd, stdout=out,
                     stderr=subprocess.DEVNULL, timeout=timeout, settings=settings)
        out.seek(0)
        return result.returncode, out.read()


def set_up(settings=None):
    """Makes the shared prefix, the X server and the prefix's servers."""
    cfg = given(settings)
    missing = cfg.missing()
    if missing:
        raise RuntimeError("not built (run through ctest, or build the tree): %s" % missing)
    if set(cfg.programs) != set(behaviour.PROGRAMS):
        raise RuntimeError("the build's programs %s are not those of behaviour.py's table %s"
                           % (list(cfg.programs), list(behaviour.PROGRAMS)))
    if run(["--servers"], timeout=300, settings=cfg).returncode != 0:
        raise RuntimeError("wine-run could not start Wine")


def stop(settings=None):
    """Ends the state's X server and the servers of its prefix and of every
    copy of it, whoever made the copy."""
    cfg = given(settings)
    subprocess.run([cfg.wine_run, cfg.state, "--stop"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


def stop_state(state):
    """The same for a state folder alone: the stop needs no Wine of its own."""
    subprocess.run([os.path.join(config.TOOLS, "wine", "wine-run"), state, "--stop"],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)


def stop_copies_of(pid, settings=None, remove=False):
    """Ends the servers of the copies that the process `pid` made (they are
    named by it), and no other's; with `remove`, the copies go too."""
    copies = os.path.join(given(settings).state, "copies")
    for name in sorted(os.listdir(copies)) if os.path.isdir(copies) else ():
        if not name.endswith("-%d" % pid):
            continue
        copy = os.path.join(copies, name)
        environment = dict(os.environ, WINEPREFIX=copy)
        subprocess.run([wineserver(), "-k"], env=environment, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        if remove:
            try:
                subprocess.run([wineserver(), "-w"], env=environment, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               check=False, timeout=60)
            except subprocess.TimeoutExpired:
                pass
            server = server_folder(copy)
            shutil.rmtree(copy, ignore_errors=True)
            if server:
                shutil.rmtree(server, ignore_errors=True)


def server_folder(prefix):
    """The folder of the prefix's wine server in the temporary folder: its
    socket and lock. Debian's wineserver names its own folder there in the
    prefix's file "wineserver" (copies share it with the prefix they were
    copied from), and keys the server by the prefix's device and inode."""
    try:
        with open(os.path.join(prefix, "wineserver")) as f:
            name = f.read().strip()
        found = os.stat(prefix)
    except OSError:
        return None
    if not name or "/" in name:
        return None
    return os.path.join(tempfile.gettempdir(), name, "server-%x-%x" % (found.st_dev,
                                                                       found.st_ino))


def wineserver():
    return subprocess.run([os.path.join(config.TOOLS, "wine", "wineserver-path")],
                          stdout=subprocess.PIPE, text=True, check=True).stdout.strip()


def display(settings=None):
    with open(os.path.join(given(settings).state, "display")) as f:
        return f.read().strip()


def unescape(field):
    """A field of what the harness's Windows tools print, which escape
    "\\", tab, CR and LF with a backslash."""
    return re.sub(r"\\(.)", lambda m: {"r": "\r", "n": "\n", "t": "\t"}.get(m.group(1),
                                                                          m.group(1)), field)


class Registry:
    """What one run of the registry reader read: each key's values, by view
    and name (names as the registry compares them, whatever their case)."""

    def __init__(self, text, view_of):
        self._view_of = view_of
        self._keys = {}
        values = None
        for line in text.splitlines():
            fields = line.rstrip("\r").split("\t")
            if fields[0] == "key" and len(fields) == 3:
                name = unescape(fields[2])
                values = self._keys.setdefault((fields[1], name.lower()), (name, {}))[1]
            elif fields[0] == "value" and len(fields) == 4 and values is not None:
                values[unescape(fields[1])] = unescape(fields[3])

    def values(self, key, view=None):
        return dict(self._keys.get((self._view_of(key, view), key.lower()), (key, {}))[1])

    def contents(self):
        """Every key read, by view and name, with its values: what two
        reads of the same keys compare by."""
        return {found: (name, dict(values)) for found, (name, values) in self._keys.items()}

    def value(self, key, value=None, view=None):
        name = "(Default)" if value is None else value
        return next((data for found, data in self.values(key, view).items()
                     if found.lower() == name.lower()), None)

    def subkeys_showing(self, key, value, data, view=None):
        """The names of the keys below `key` (read with their subkeys) whose
        `value` is `data`."""
        view, above = self._view_of(key, view), key.lower() + "\\"
        return [name.rsplit("\\", 1)[-1]
                for (found_view, lower), (name, values) in self._keys.items()
                if found_view == view and lower.startswith(above) and values.get(value) == data]


# The folders of Wine's own modules, nearly all of a prefix's size, which
# no run writes to: a copy shares their files with the prefix it copies
# (hard links), so that a copy costs 30 MB of disk where it cost over a
# gigabyte. The harness writes to such a file only through Prefix.own.
SHARED_FOLDERS = ("system32", "syswow64", "winsxs")


def copy_prefix(source, target):
    """Copies the prefix `source` to `target`, the files of its
    SHARED_FOLDERS as links to the same files."""
    shared = tuple(os.path.join(source, "drive_c", "windows", folder) + os.sep
                   for folder in SHARED_FOLDERS)

    def copy(source_file, target_file):
        if source_file.startswith(shared):
            os.link(source_file, target_file)
        else:
            shutil.copy2(source_file, target_file)
    shutil.copytree(source, target, symlinks=True, copy_function=copy)


def shared_files_written(prefix_path, since):
    """The files a copy shares with other prefixes that were written to
    after `since` (a time): written in place, they changed every prefix."""
    written = []
    for folder in SHARED_FOLDERS:
        for root, _, names in os.walk(os.path.join(prefix_path, "drive_c", "windows", folder)):
            for name in names:
                found = os.lstat(os.path.join(root, name))
                if found.st_nlink > 1 and found.st_mtime > since:
                    written.append(os.path.join(root, name))
    return written


class Prefix:
    """A copy of the shared prefix (or of `source`, a prefix kept by a
    test) that a test may change at will: with recording stand-ins for
    regsvr32.exe and regedit.exe when `stand_ins`. Its runs go through the
    Wine of `settings` (by default the build tree's)."""

    def __init__(self, name, stand_ins=False, source=None, settings=None):
        self.settings = given(settings)
        copies = os.path.join(self.settings.state, "copies")
        os.makedirs(copies, exist_ok=True)
        self.path = os.path.join(copies, "%s-%d" % (name, os.getpid()))
        self.made = time.time()
        _check_not_stopped()
        self.remove()
        try:
            copy_prefix(source or os.path.join(self.settings.state, "prefix"), self.path)
            if stand_ins:
                self.use_stand_ins()
            if self.run(["--servers"]).returncode != 0:
                raise RuntimeError("wine-run could not start Wine in the copy %s" % self.path)
        except BaseException:
            # A copy half made, or one whose Wine would not start, goes too.
            self.remove()
            raise

    # ---- files ----

    def file(self, windows_name):
        """The file on this machine that the programs under test reach by
        `windows_name`: redirected as WOW64 redirects them, where it does."""
        return self.file_unredirected(seen_by_programs(windows_name, self.settings))

    def file_unredirected(self, windows_name):
        """The file of that very name, as a 64-bit program reaches it."""
        assert windows_name.lower().startswith("c:\\")
        return os.path.join(self.path, "drive_c", *windows_name[3:].split("\\"))

    def own(self, windows_name):
        """The file, made this copy's own if it shared it with other
        prefixes, so that a change to it changes this copy alone."""
        path = self.file(windows_name)
        if os.path.exists(path) and os.stat(path).st_nlink > 1:
            own = path + ".own"
            shutil.copy2(path, own)
            os.replace(own, path)
        return path

    def replace(self, windows_name, source):
        shutil.copyfile(source, self.own(windows_name))

    def write(self, windows_name, text):
        with open(self.own(windows_name), "w") as f:
            f.write(text)

    def delete(self, windows_name):
        os.remove(self.file(windows_name))

    def use_stand_ins(self, gui=False):
        """The recording stand-in as regsvr32.exe and regedit.exe; marked as
        a GUI program with `gui`, as the real tools are (a console program
        started by a GUI one gets a conhost.exe, which under QEMU outlives a
        run by seconds)."""
        stand_in = self.settings.helper("recording_tool")
        for tool in (REGSVR32, REGEDIT):
            if gui:
                self.replace_tool(tool, stand_in)
            else:
                self.replace(tool, stand_in)

    def replace_tool(self, windows_name, program):
        """`program` as the system tool `windows_name`, marked as a GUI
        program as the real tools are."""
        with open(program, "rb") as f:
            data = pe.with_subsystem(f.read(), pe.SUBSYSTEM_WINDOWS_GUI)
        with open(self.own(windows_name), "wb") as f:
            f.write(data)

    def drive_c(self):
        return folders.listing(os.path.join(self.path, "drive_c"))

    def map_drive(self, letter, folder):
        """Makes `folder` (a path on this machine) the drive `letter`:."""
        drive = os.path.join(self.path, "dosdevices", letter.lower() + ":")
        if os.path.lexists(drive):
            os.remove(drive)
        os.symlink(folder, drive)
        return drive

    # ---- runs ----

    def run(self, args, **kwargs):
        return run(args, prefix=self.path, settings=self.settings, **kwargs)

    def start(self, args, **kwargs):
        return start(args, prefix=self.path, settings=self.settings, **kwargs)

    def run_for_text(self, args, **kwargs):
        return run_for_text(args, prefix=self.path, settings=self.settings, **kwargs)

    def run_from(self, folder, program_file, env=None, cwd=None):
        """Runs a program through the starter in a folder, which first makes
        `folder` (a Windows path) the current directory with Wine's own call.
        Returns the exit code and what the tool saw of the change: [changed
        (0 or 1), error code, length, the current directory then]."""
        code, text = self.run_for_text([self.settings.helper("start_in_folder"), folder,
                                        windows_path(program_file)], env=env, cwd=cwd)
        lines = [line.split("\t") for line in text.splitlines()]
        chdir = next((line[1:] for line in lines if line[0] == "chdir"), None)
        return code, chdir

    def system_text(self, code):
        """The system's text for an error code as Wine gives it here, cut as
        the OS error cuts it: trailing control characters, blanks, periods
        and DEL go, inserts stay."""
        with tempfile.TemporaryFile() as out:
            result = self.run([self.settings.helper("system_text_writer"), str(code)],
                              stdout=out, stderr=subprocess.DEVNULL)
            out.seek(0)
            text = out.read()
        if result.returncode != 0 or not text:
            raise AssertionError("the system has no text for %d" % code)
        return text.decode("cp1252").rstrip("".join(map(chr, range(33))) + ".\x7f")

    # ---- the registry ----

    def _view(self, key, view):
        """The registry view a key is read or written in: by default the
        one in which the programs under test see `key` (under WOW64 the
        32-bit one, for the keys it keeps apart); or "64" or "32". "" is
        the caller's own."""
        if view is None and windows(self.settings).wow64 and _below(key, REDIRECTED_KEYS) \
                and not _below(key, SHARED_KEYS):
            view = "32"
        return view or ""

    def read_registry(self, *keys, below=()):
        """The values of `keys`, and of `below` with all their subkeys, read
        in one run of the registry reader (registry_reader.cpp): each key a
        name, or (name, view) for a view other than the programs' own."""
        args = []
        for key, recursive in [(key, False) for key in keys] + [(key, True) for key in below]:
            name, view = key if isinstance(key, tuple) else (key, None)
            args += ["/reg:" + self._view(name, view)] + (["/s"] if recursive else []) + [name]
        code, text = self.run_for_text([self.settings.helper("registry_reader")] + args,
                                       encoding="utf-8")
        if code != 0:
            raise AssertionError("the registry reader failed (%d) on %s" % (code, args))
        return Registry(text, self._view)

    def reg_query(self, key, value=None, view=None):
        """The data of a registry value (None: the key's default value) as
        reg.exe shows it, or None when it is not there, in the programs'
        view (or `view`)."""
        return self.read_registry((key, view)).value(key, value, view)

    def reg_values(self, key, view=None):
        """Every value of a key with its data as reg.exe shows it ({} when
        the key is not there); the default value under "(Default)"."""
        return self.read_registry((key, view)).values(key, view)

    def reg_subkeys_showing(self, key, value, data, view=None):
        """The names of the subkeys of `key` whose `value` is `data`."""
        return self.read_registry(below=[(key, view)]).subkeys_showing(key, value, data, view)

    def _reg_option(self, key, view):
        view = self._view(key, view)
        return ["/reg:" + view] if view else []

    def reg_add(self, key, value, kind, data, view=None):
        result = self.run(["reg.exe", "add", key, "/v", value, "/t", kind, "/d", str(data), "/f"]
                          + self._reg_option(key, view))
        if result.returncode != 0:
            raise AssertionError("reg.exe add %s %s failed" % (key, value))

    def reg_delete(self, key, value=None, view=None):
        """Fails harmlessly when the key or value is not there."""
        self.run(["reg.exe", "delete", key] + (["/v", value] if value else []) + ["/f"]
                 + self._reg_option(key, view))

    def import_reg(self, text):
        """Imports a REGEDIT4 text with the prefix's own regedit (before any
        stand-in takes its place): for values too long for a command line."""
        with tempfile.NamedTemporaryFile("w", suffix=".reg", encoding="ascii", newline="\r\n",
                                         delete=False) as reg:
            reg.write(text)
        # Under WOW64 the 32-bit editor, whose import reaches the 32-bit view.
        editor = seen_by_programs(REGEDIT, self.settings) if windows(self.settings).wow64 \
            else "regedit.exe"
        try:
            self.run([editor, "/s", windows_path(reg.name)])
        finally:
            os.remove(reg.name)

    def set_family(self, program_file, family):
        """Makes Wine report `family` to the program of that file name."""
        key = APP_DEFAULTS + program_file
        version = FAMILY_VERSIONS[family]
        if version is None:
            self.reg_delete(key, "Version")
            assert self.reg_query(key, "Version") is None
        else:
            self.reg_add(key, "Version", "REG_SZ", version)
            assert self.reg_query(key, "Version") == version

    def draw_frames(self, program_file=None):
        """Has Wine draw window frames itself, close box included, for one
        program or for all: the test display has no window manager. Returns
        the key, so that a test may delete it again."""
        key = (APP_DEFAULTS + program_file + "\\X11 Driver" if program_file
               else "HKCU\\Software\\Wine\\X11 Driver")
        self.reg_add(key, "Managed", "REG_SZ", "N")
        return key

    def stop_servers(self):
        """Ends the prefix's programs and its wine server, which writes the
        registry to the prefix's files as it ends."""
        subprocess.run([wineserver(), "-k"], env=dict(os.environ, WINEPREFIX=self.path),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        subprocess.run([wineserver(), "-w"], env=dict(os.environ, WINEPREFIX=self.path),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False,
                       timeout=slow(self.settings))

    def remove(self):
        if os.path.isdir(self.path):
            self.stop_servers()
            written = shared_files_written(self.path, self.made)
            server = server_folder(self.path)
            shutil.rmtree(self.path, ignore_errors=True)
            if server:
                shutil.rmtree(server, ignore_errors=True)
            if written:
                raise AssertionError("a run in %s wrote to files that every prefix shares, "
                                     "which now differ from Wine's: %s" % (self.path, written))
