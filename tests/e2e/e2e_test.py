#!/usr/bin/env python3
"""The registration programs end to end under wine64.

Each test makes an installation folder, runs a program there through
tests/wine/wine-run and looks at what really happened: the registry after
Wine's own regsvr32.exe and regedit.exe ran, or the lines that recording
stand-ins for them wrote, and the dialogs read and closed by the window probe.
Anything that changes a prefix runs in a copy of it, so runs do not see each
other's registry or tools.

The paths come from the environment (see tests/e2e/CMakeLists.txt).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "audit"))
from pe_file import IMAGE_SCN_CNT_CODE, PeFile  # noqa: E402

ENV = os.environ
WINE_RUN = ENV.get("VELMOR_E2E_WINE_RUN", "")
STATE = ENV.get("VELMOR_E2E_STATE", "")
PROGRAMS = {
    "velmor-ac3filter-setup": ENV.get("VELMOR_E2E_AC3FILTER_SETUP", ""),
    "velmor-ffdshow-setup": ENV.get("VELMOR_E2E_FFDSHOW_SETUP", ""),
    "velmor-ffdshow-remove": ENV.get("VELMOR_E2E_FFDSHOW_REMOVE", ""),
    "velmor-cleanup": ENV.get("VELMOR_E2E_CLEANUP", ""),
}
RECORDING_TOOL = ENV.get("VELMOR_E2E_RECORDING_TOOL", "")
WINDOW_PROBE = ENV.get("VELMOR_E2E_WINDOW_PROBE", "")
TEST_MODULE = ENV.get("VELMOR_E2E_TEST_MODULE", "")
REG_FILE = ENV.get("VELMOR_E2E_REG_FILE", "")
HELPER = ENV.get("VELMOR_E2E_HOSTILE_HELPER", "")
WINESERVER = subprocess.run([os.path.join(HERE, "..", "wine", "wineserver-path")],
                            stdout=subprocess.PIPE, text=True, check=True).stdout.strip()

# What a 64-bit process in a Wine prefix is told.
SYSTEM_DIR = "C:\\windows\\system32"
WINDOWS_DIR = "C:\\windows"
REGSVR32 = SYSTEM_DIR + "\\regsvr32.exe"
REGEDIT = WINDOWS_DIR + "\\regedit.exe"
# Without this Wine runs its builtin tools, not the files in the prefix.
NATIVE_TOOLS = "regsvr32.exe,regedit.exe=n"

# What each program starts: program path, the exact command line, the
# current directory below the installation folder. Wine hands the child the
# command line as it was given, with no program name put in front, so the
# stand-in's GetCommandLineA is the program's argument text itself.
STARTS = {
    "velmor-ac3filter-setup": [(REGSVR32, " /s ac3filter.ax", "\\Filters\\AC3Filter")],
    "velmor-ffdshow-setup": [(REGSVR32, " /s ffdshow.ax", "\\Filters\\ffdshow"),
                             (REGEDIT, " /s ffshow_Filetypes.reg", "\\Filters\\ffdshow")],
    "velmor-ffdshow-remove": [(REGSVR32, " /u /s ffdshow.ax", "\\Filters\\ffdshow")],
}

PROGRAM_TIMEOUT = 60
WAIT = 30


def windows_path(path):
    """The name of a path on this machine as Wine's Z: drive shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def listing(root):
    """Every path below root with its size (None for a folder), relative and
    with backslashes."""
    entries = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root).replace(os.sep, "\\")
            entries[relative] = None if os.path.isdir(path) else os.path.getsize(path)
    return entries


def wait_for(condition, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


def wine_run(args, prefix=None, env=None, cwd=None, stdout=subprocess.DEVNULL,
             stderr=subprocess.STDOUT, timeout=PROGRAM_TIMEOUT):
    run_env = dict(os.environ)
    if prefix is not None:
        run_env["VELMOR_WINEPREFIX"] = prefix
    run_env.update(env or {})
    # Output goes to files or nowhere, never to a pipe: Wine's background
    # processes may inherit it and hold a pipe open until the servers stop.
    return subprocess.run([WINE_RUN, STATE] + list(args), env=run_env, cwd=cwd,
                          stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                          timeout=timeout, check=False)


def setUpModule():
    missing = [p for p in [WINE_RUN, RECORDING_TOOL, WINDOW_PROBE, TEST_MODULE, REG_FILE, HELPER]
               + list(PROGRAMS.values()) if not p or not os.path.exists(p)]
    if missing or not STATE:
        raise RuntimeError("e2e paths not set or not built (run through ctest): %s" % missing)
    # Makes the shared prefix, the X server and the prefix's servers.
    result = wine_run(["cmd.exe", "/c", "exit"], timeout=300)
    if result.returncode != 0:
        raise RuntimeError("wine-run could not start Wine")


class PrefixCopy:
    """A copy of the shared prefix that a test may change at will."""

    def __init__(self, name, stand_ins=False):
        copies = os.path.join(STATE, "copies")
        os.makedirs(copies, exist_ok=True)
        self.path = os.path.join(copies, "%s-%d" % (name, os.getpid()))
        self.remove()
        subprocess.run(["cp", "-a", os.path.join(STATE, "prefix"), self.path], check=True)
        if stand_ins:
            self.replace(REGSVR32, RECORDING_TOOL)
            self.replace(REGEDIT, RECORDING_TOOL)
        wine_run(["cmd.exe", "/c", "exit"], prefix=self.path)

    def file(self, windows_name):
        assert windows_name.lower().startswith("c:\\")
        return os.path.join(self.path, "drive_c", *windows_name[3:].split("\\"))

    def replace(self, windows_name, source):
        shutil.copyfile(source, self.file(windows_name))

    def write(self, windows_name, text):
        with open(self.file(windows_name), "w") as f:
            f.write(text)

    def delete(self, windows_name):
        os.remove(self.file(windows_name))

    def remove(self):
        if os.path.isdir(self.path):
            subprocess.run([WINESERVER, "-k"], env=dict(os.environ, WINEPREFIX=self.path),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            shutil.rmtree(self.path, ignore_errors=True)

    def reg_query(self, key, value=None):
        """The data of a registry value (None: the key's default value) as
        reg.exe shows it, or None when it is not there. Written to a file,
        reg.exe's text is in the console's code page, the OEM one."""
        name = "(Default)" if value is None else value
        args = ["/ve"] if value is None else ["/v", value]
        with tempfile.TemporaryFile("w+", encoding="cp437", errors="replace") as out:
            wine_run(["reg.exe", "query", key] + args, prefix=self.path, stdout=out)
            out.seek(0)
            for line in out.read().splitlines():
                fields = line.strip().split("    ")
                if len(fields) == 3 and fields[0].lower() == name.lower():
                    return fields[2]
        return None


class Installation:
    """A sample installation folder with the modules and the registry file."""

    def __init__(self, with_filters=True):
        self.root = tempfile.mkdtemp(prefix="velmor-e2e-install-")
        if with_filters:
            filters = os.path.join(self.root, "Filters")
            for folder in ("AC3Filter", "ffdshow"):
                os.makedirs(os.path.join(filters, folder))
            for source, name in ((TEST_MODULE, "AC3Filter/ac3filter.ax"),
                                 (TEST_MODULE, "ffdshow/ffdshow.ax"),
                                 (TEST_MODULE, "cddareader.ax"),
                                 (REG_FILE, "ffdshow/ffshow_Filetypes.reg")):
                shutil.copyfile(source, os.path.join(filters, name))
        # Beside the folder, so that a tool's current directory stays clean.
        self.log = self.root + ".log"

    @property
    def windows(self):
        return windows_path(self.root)

    def env(self, **extra):
        env = {"VELMOR_TEST_LOG": windows_path(self.log)}
        env.update(extra)
        return env

    def lines(self):
        try:
            with open(self.log, encoding="cp1252") as f:
                return [line.rstrip("\r\n").split("\t") for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def starts(self):
        """The stand-ins' "started" lines in the order the processes were made."""
        records = [dict(event=f[0], created=int(f[1]), pid=f[3], module=f[4],
                        command_line=f[5][1:-1], cwd=f[6])
                   for f in self.lines() if len(f) == 7 and f[0] in ("started", "ended")]
        started = sorted((r for r in records if r["event"] == "started"),
                         key=lambda r: r["created"])
        return started, [r for r in records if r["event"] == "ended"]

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)
        if os.path.exists(self.log):
            os.remove(self.log)


def unescape(text):
    return re.sub(r"\\(.)", lambda m: {"r": "\r", "n": "\n", "t": "\t"}.get(m.group(1), m.group(1)),
                  text)


def run_program(program, installation, prefix, env=None, dialog=None, close="enter"):
    """Runs a program in the installation folder. With `dialog`, the window
    probe waits for a window of that caption, reads it and closes it the way
    `close` says (enter, escape or closebox). Returns the exit code and what
    the probe saw."""
    env = dict(env or {})
    probe = None
    probe_out = None
    if dialog is not None:
        probe_out = tempfile.TemporaryFile("w+", encoding="cp1252", errors="replace")
        run_env = dict(os.environ, VELMOR_WINEPREFIX=prefix.path, **env)
        probe = subprocess.Popen([WINE_RUN, STATE, WINDOW_PROBE, dialog, "20000", close],
                                 env=run_env, stdin=subprocess.DEVNULL, stdout=probe_out,
                                 stderr=subprocess.DEVNULL)
    try:
        result = wine_run([PROGRAMS[program]], prefix=prefix.path, env=env, cwd=installation.root)
    finally:
        seen = None
        if probe is not None:
            # A window of the program holds the program until it is closed,
            # so a probe that has shown nothing by the program's end has
            # found none and will find none: no need to sit out its timeout.
            probe_out.flush()
            if probe.poll() is None and os.fstat(probe_out.fileno()).st_size == 0:
                probe.kill()
            try:
                probe.wait(timeout=PROGRAM_TIMEOUT)
            except subprocess.TimeoutExpired:
                probe.kill()
                probe.wait()
            probe_out.seek(0)
            seen = {"exit": probe.returncode, "static": [], "button": [], "icon": []}
            for line in probe_out.read().splitlines():
                kind, _, text = line.rstrip("\r").partition("\t")
                text = unescape(text)
                if kind == "Static":
                    if text:
                        seen["static"].append(text)
                elif kind == "Button":
                    seen["button"].append(text)
                elif kind == "Icon":
                    seen["icon"].append(text)
                else:
                    seen[kind] = text
            probe_out.close()
    return result.returncode, seen


def assert_message_dialog(test, seen, program, text, close="enter"):
    """Checks that the probe saw the program's message dialog with `text`
    and closed it the way `close` says."""
    test.assertEqual(seen["exit"], 0, "the probe did not close the dialog (%s): %s" % (close, seen))
    test.assertEqual(seen.get("closed"), close)
    test.assertEqual(seen.get("caption"), program)
    test.assertEqual(seen["static"], [text])
    test.assertEqual(seen["button"], ["OK"])
    test.assertEqual(seen["icon"], [], "the message dialog shows no icon")


def assert_offset_in_code(test, offset, program_file):
    """The raise offset an error box shows lies in the program's own code."""
    image = PeFile.read(program_file)
    test.assertLess(offset, image.size_of_image, "the offset lies past the program's image")
    text = [s for s in image.sections if s.name == ".text"]
    test.assertEqual(len(text), 1, image.sections)
    address, size = text[0].address, text[0].virtual_size
    test.assertTrue(text[0].characteristics & IMAGE_SCN_CNT_CODE, image.sections)
    test.assertTrue(address <= offset < address + size,
                    "offset %08X outside .text %08X-%08X" % (offset, address, address + size))


def error_box_message(test, seen, exception, program):
    """Checks that the probe saw the error box of an uncaught `exception`
    raised in `program`'s own code and closed it, and gives its text below
    the first line."""
    test.assertEqual(seen["exit"], 0, "the probe did not close the box: %s" % seen)
    test.assertEqual(seen.get("caption"), "Anwendungsfehler")
    test.assertEqual(seen["button"], ["OK"])
    test.assertEqual(len(seen["icon"]), 1, "the error box shows the error icon: %s" % seen)
    test.assertEqual(len(seen["static"]), 1, seen)
    first, _, rest = seen["static"][0].partition("\n")
    match = re.match(r"^Exception %s in Modul %s\.exe bei ([0-9A-F]{8})\.$"
                     % (exception, re.escape(program)), first)
    test.assertIsNotNone(match, repr(first))
    assert_offset_in_code(test, int(match.group(1), 16), PROGRAMS[program])
    return rest


def system_text(prefix, code):
    """The system's text for an error code as Wine gives it in the prefix,
    cut as the OS error cuts it (core/error_text.cpp): trailing control
    characters, blanks, periods and DEL go, inserts stay."""
    with tempfile.TemporaryFile() as out:
        result = wine_run([HELPER, "systext", str(code)], prefix=prefix.path, stdout=out,
                          stderr=subprocess.DEVNULL)
        out.seek(0)
        text = out.read()
    if result.returncode != 0 or not text:
        raise AssertionError("the system has no text for %d" % code)
    return text.decode("cp1252").rstrip("".join(map(chr, range(33))) + ".\x7f")


class RealToolsTest(unittest.TestCase):
    """Wine's own regsvr32.exe and regedit.exe with our test modules."""

    def setUp(self):
        self.prefix = PrefixCopy(self.id().rsplit(".", 1)[-1])
        self.addCleanup(self.prefix.remove)
        self.install = Installation()
        self.addCleanup(self.install.remove)

    def module_state(self, name):
        return self.prefix.reg_query("HKCU\\Software\\VelmorTest\\Modules", name)

    def module_calls(self):
        return [line for line in self.install.lines() if line[0].startswith("Dll")]

    def wait_module_calls(self, count):
        wait_for(lambda: len(self.module_calls()) >= count, "%d module call(s)" % count)
        return self.module_calls()

    def test_ac3filter_setup_registers_its_module(self):
        code, _ = run_program("velmor-ac3filter-setup", self.install, self.prefix,
                              self.install.env())
        self.assertEqual(code, 0)
        calls = self.wait_module_calls(1)
        folder = self.install.windows + "\\Filters\\AC3Filter"
        self.assertEqual(calls, [["DllRegisterServer", folder + "\\ac3filter.ax", folder]])
        self.assertEqual(self.module_state("ac3filter.ax"), "registered")
        self.assertIsNone(self.module_state("ffdshow.ax"))

    def test_ffdshow_setup_registers_its_module_and_imports_the_file_types(self):
        code, _ = run_program("velmor-ffdshow-setup", self.install, self.prefix,
                              self.install.env())
        self.assertEqual(code, 0)
        calls = self.wait_module_calls(1)
        folder = self.install.windows + "\\Filters\\ffdshow"
        self.assertEqual(calls, [["DllRegisterServer", folder + "\\ffdshow.ax", folder]])
        self.assertEqual(self.module_state("ffdshow.ax"), "registered")
        # regedit runs on its own: wait for its import.
        wait_for(lambda: self.prefix.reg_query("HKCR\\.velmortest"), "the file-type import")
        self.assertEqual(self.prefix.reg_query("HKCR\\.velmortest"), "VelmorTest.Sample")
        self.assertEqual(self.prefix.reg_query("HKCR\\.velmortest", "Content Type"),
                         "video/x-velmortest")
        self.assertEqual(self.prefix.reg_query("HKCR\\VelmorTest.Sample\\DefaultIcon"),
                         "velmortest.ico,0")

    def test_ffdshow_remove_unregisters_what_setup_registered(self):
        self.assertEqual(run_program("velmor-ffdshow-setup", self.install, self.prefix,
                                     self.install.env())[0], 0)
        self.wait_module_calls(1)
        self.assertEqual(self.module_state("ffdshow.ax"), "registered")

        code, _ = run_program("velmor-ffdshow-remove", self.install, self.prefix,
                              self.install.env())
        self.assertEqual(code, 0)
        calls = self.wait_module_calls(2)
        folder = self.install.windows + "\\Filters\\ffdshow"
        self.assertEqual(calls[1], ["DllUnregisterServer", folder + "\\ffdshow.ax", folder])
        self.assertEqual(self.module_state("ffdshow.ax"), "unregistered")


class RecordedStartsTest(unittest.TestCase):
    """Recording stand-ins in place of regsvr32.exe and regedit.exe."""

    @classmethod
    def setUpClass(cls):
        # The runs only write their own logs; one copy serves them all.
        cls.prefix = PrefixCopy("recording", stand_ins=True)

    @classmethod
    def tearDownClass(cls):
        cls.prefix.remove()

    def installation(self, **kwargs):
        install = Installation(**kwargs)
        self.addCleanup(install.remove)
        return install

    def assert_starts(self, install, expected, cwd_of):
        started, _ = install.starts()
        self.assertEqual([(s["module"].lower(), s["command_line"], s["cwd"]) for s in started],
                         [(path.lower(), args, cwd_of(folder)) for path, args, folder in expected])

    def test_each_program_starts_its_tools_as_listed(self):
        for program, expected in STARTS.items():
            with self.subTest(program=program):
                install = self.installation()
                code, _ = run_program(program, install, self.prefix,
                                      install.env(WINEDLLOVERRIDES=NATIVE_TOOLS))
                self.assertEqual(code, 0)
                wait_for(lambda: len(install.starts()[0]) >= len(expected), "the starts")
                time.sleep(0.5)  # a start too many would show by now
                self.assert_starts(install, expected, lambda folder: install.windows + folder)

    def test_programs_end_while_their_tools_still_run(self):
        delay_ms = 3000
        for program, expected in STARTS.items():
            with self.subTest(program=program):
                install = self.installation()
                code, _ = run_program(program, install, self.prefix,
                                      install.env(WINEDLLOVERRIDES=NATIVE_TOOLS,
                                                  VELMOR_TEST_DELAY_MS=str(delay_ms)))
                _, ended = install.starts()
                self.assertEqual(code, 0)
                self.assertEqual(ended, [], "the program waited for a tool")
                # Every tool started and then ran its full time.
                wait_for(lambda: len(install.starts()[1]) >= len(expected), "the tools' end")
                started, ended = install.starts()
                self.assertEqual(sorted(s["pid"] for s in started), sorted(e["pid"] for e in ended))
                self.assertEqual(len(started), len(expected))

    def test_without_filters_folders_the_tools_start_in_the_installation_folder(self):
        # The work folders are missing, so the current directory stays where
        # the program was started.
        for program, expected in STARTS.items():
            with self.subTest(program=program):
                install = self.installation(with_filters=False)
                code, _ = run_program(program, install, self.prefix,
                                      install.env(WINEDLLOVERRIDES=NATIVE_TOOLS))
                self.assertEqual(code, 0)
                wait_for(lambda: len(install.starts()[0]) >= len(expected), "the starts")
                time.sleep(0.5)
                self.assert_starts(install, expected, lambda folder: install.windows)

    def test_at_a_drive_root_the_paths_are_built_on_the_root(self):
        # InstallDir "E:\" gives "E:\\Filters\..." with a doubled
        # backslash; the platform takes it, and the tools start below the root.
        drive = os.path.join(self.prefix.path, "dosdevices", "e:")
        self.addCleanup(lambda: os.path.lexists(drive) and os.remove(drive))
        for program, expected in STARTS.items():
            with self.subTest(program=program):
                install = self.installation()
                if os.path.lexists(drive):
                    os.remove(drive)
                os.symlink(install.root, drive)
                wine_run(["cmd.exe", "/c", "cd /d E:\\ && " + windows_path(PROGRAMS[program])],
                         prefix=self.prefix.path, env=install.env(WINEDLLOVERRIDES=NATIVE_TOOLS))
                wait_for(lambda: len(install.starts()[0]) >= len(expected), "the starts")
                time.sleep(0.5)
                self.assert_starts(install, expected, lambda folder: "E:" + folder)


def frame_drawn_by_wine(test, prefix, program):
    """Has Wine draw the program's window frames itself, close box included,
    for the rest of the test: the test display has no window manager."""
    key = ("HKCU\\Software\\Wine\\AppDefaults\\%s\\X11 Driver"
           % os.path.basename(PROGRAMS[program]))
    result = wine_run(["reg.exe", "add", key, "/v", "Managed", "/t", "REG_SZ", "/d", "N", "/f"],
                      prefix=prefix.path)
    test.assertEqual(result.returncode, 0, "reg.exe add failed")
    test.addCleanup(wine_run, ["reg.exe", "delete", key, "/f"], prefix=prefix.path)


class MissingToolTest(unittest.TestCase):
    """A tool missing from the prefix: the message dialog, then exit code 0."""

    # Every program closes its dialog with Enter; Esc and the close box are
    # spread over the programs.
    CLOSINGS = [(program, "enter") for program in PROGRAMS] + [
        ("velmor-ffdshow-setup", "escape"),
        ("velmor-ffdshow-remove", "escape"),
        ("velmor-ac3filter-setup", "closebox"),
        ("velmor-cleanup", "closebox"),
    ]

    @classmethod
    def setUpClass(cls):
        cls.prefixes = {}
        for tool in (REGSVR32, REGEDIT):
            prefix = PrefixCopy("no-" + tool.rsplit("\\", 1)[-1], stand_ins=True)
            prefix.delete(tool)
            cls.prefixes[tool] = prefix

    @classmethod
    def tearDownClass(cls):
        for prefix in cls.prefixes.values():
            prefix.remove()

    def test_missing_regsvr32_shows_the_path_and_starts_nothing(self):
        prefix = self.prefixes[REGSVR32]
        for program, close in self.CLOSINGS:
            with self.subTest(program=program, close=close):
                if close == "closebox":
                    frame_drawn_by_wine(self, prefix, program)
                install = Installation()
                self.addCleanup(install.remove)
                code, seen = run_program(program, install, prefix,
                                         install.env(WINEDLLOVERRIDES=NATIVE_TOOLS),
                                         dialog=program, close=close)
                assert_message_dialog(self, seen, program, REGSVR32 + " found failed", close)
                # Closed, the dialog lets the program run to its end.
                self.assertEqual(code, 0)
                time.sleep(0.5)
                self.assertEqual(install.lines(), [], "a tool was started")

    def test_missing_regedit_stops_ffdshow_setup_after_regsvr32(self):
        program = "velmor-ffdshow-setup"
        install = Installation()
        self.addCleanup(install.remove)
        code, seen = run_program(program, install, self.prefixes[REGEDIT],
                                 install.env(WINEDLLOVERRIDES=NATIVE_TOOLS), dialog=program)
        assert_message_dialog(self, seen, program, REGEDIT + " found failed")
        self.assertEqual(code, 0)
        wait_for(lambda: install.starts()[0], "the regsvr32 start")
        time.sleep(0.5)
        started, _ = install.starts()
        self.assertEqual([(s["module"].lower(), s["command_line"]) for s in started],
                         [(REGSVR32.lower(), " /s ffdshow.ax")])


class StartFailureTest(unittest.TestCase):
    """A tool that is there but is no program: the error box, exit code 1."""

    # The tool made unstartable, the program, what it starts before it fails.
    CASES = [(REGSVR32, program, []) for program in STARTS] + [
        (REGEDIT, "velmor-ffdshow-setup", [(REGSVR32, " /s ffdshow.ax")]),
    ]
    # What starting a file that is no program fails with.
    BAD_EXE_FORMAT = 193

    @classmethod
    def setUpClass(cls):
        cls.prefixes = {}
        for tool in (REGSVR32, REGEDIT):
            prefix = PrefixCopy("bad-" + tool.rsplit("\\", 1)[-1], stand_ins=True)
            prefix.write(tool, "this is not a program\r\n")
            cls.prefixes[tool] = prefix
        cls.bad_exe_text = system_text(cls.prefixes[REGSVR32], cls.BAD_EXE_FORMAT)

    @classmethod
    def tearDownClass(cls):
        for prefix in cls.prefixes.values():
            prefix.remove()

    def test_failed_start_shows_the_os_error_and_ends_with_1(self):
        expected = "Systemfehler.  Code: %d.\r\n%s." % (self.BAD_EXE_FORMAT, self.bad_exe_text)
        for tool, program, started_before in self.CASES:
            with self.subTest(program=program, tool=tool):
                install = Installation()
                self.addCleanup(install.remove)
                code, seen = run_program(program, install, self.prefixes[tool],
                                         install.env(WINEDLLOVERRIDES=NATIVE_TOOLS),
                                         dialog="Anwendungsfehler")
                self.assertEqual(error_box_message(self, seen, "EOSError", program), expected)
                self.assertEqual(code, 1)
                if started_before:
                    wait_for(lambda: install.starts()[0], "the earlier start")
                time.sleep(0.5)
                # Nothing after the failed start runs.
                started, _ = install.starts()
                self.assertEqual([(s["module"].lower(), s["command_line"]) for s in started],
                                 [(path.lower(), args) for path, args in started_before])


if __name__ == "__main__":
    unittest.main()
