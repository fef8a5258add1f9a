#!/usr/bin/env python3
"""The programs under wine64 in hostile surroundings.

An installation folder at a drive root or longer than the classic buffers, a
regsvr32.exe too old for a DOS date, and leftover files that velmor-cleanup
cannot delete or that are not files at all. Each case checks the program's
outcome (exit code, starts, message) and that nothing else was lost: every
path with its size, in the installation folder and in the prefix's drive_c,
is the same before and after but for what the program is meant to delete.
The tools are recording stand-ins, so the prefix itself stays as it was.

Uses the driver of e2e_test.py; the paths come from the environment (see
tests/e2e/CMakeLists.txt).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test  # noqa: E402
from e2e_test import (NATIVE_TOOLS, REGEDIT, REGSVR32, STARTS, Installation,  # noqa: E402
                      PrefixCopy, run_program, wait_for, windows_path, wine_run)

CLEANUP = os.environ.get("VELMOR_E2E_CLEANUP", "")
HELPER = os.environ.get("VELMOR_E2E_HOSTILE_HELPER", "")
RECORDING_TOOL = e2e_test.RECORDING_TOOL
e2e_test.PROGRAMS.setdefault("velmor-cleanup", CLEANUP)

LEFTOVERS = ["config/playlist.m3u", "Err.log", "Reg.log"]
# velmor-cleanup on the NT family: three registrations, then the uninstaller.
CLEANUP_REGISTRATIONS = [(" /u /s ac3filter.ax", "\\Filters\\AC3Filter"),
                         (" /s ffdshow.ax", "\\Filters\\ffdshow"),
                         (" /s cddareader.ax", "\\Filters")]


def empty_command_line(program):
    """What a child started with an empty command line reads: Wine puts the
    application name in, quoted, exactly as it was given."""
    return '"%s"' % program


def setUpModule():
    missing = [p for p in (CLEANUP, HELPER) if not p or not os.path.exists(p)]
    if missing:
        raise RuntimeError("hostile e2e paths not set or not built (run through ctest): %s"
                           % missing)
    e2e_test.setUpModule()


def listing(root):
    """Every path below root with its size ("dir" for a folder)."""
    entries = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs:
            path = os.path.join(folder, name)
            entries[os.path.relpath(path, root)] = "dir"
        for name in files:
            path = os.path.join(folder, name)
            entries[os.path.relpath(path, root)] = os.lstat(path).st_size
    return entries


def leftovers(root):
    """The three files velmor-cleanup deletes and a stand-in uninstaller."""
    os.makedirs(os.path.join(root, "config"), exist_ok=True)
    for name, text in (("config/playlist.m3u", "#EXTM3U\r\nclip.avi\r\n"),
                       ("Err.log", "an error\r\n"), ("Reg.log", "a registration\r\n")):
        with open(os.path.join(root, name), "w") as f:
            f.write(text)
    shutil.copyfile(RECORDING_TOOL, os.path.join(root, "unins000.exe"))


def start_in(prefix, folder, program, env, cwd):
    """Runs program through the helper, which makes `folder` (a Windows
    path) the current directory with Wine's own call first. Returns the exit
    code and what the helper saw of the folder change."""
    with tempfile.TemporaryFile("w+", encoding="cp1252", errors="replace") as out:
        result = wine_run([HELPER, "start", folder, windows_path(program)], prefix=prefix.path,
                          env=env, cwd=cwd, stdout=out)
        out.seek(0)
        lines = [line.rstrip("\r\n").split("\t") for line in out]
    chdir = next((line for line in lines if line[0] == "chdir"), None)
    return result.returncode, chdir


def starts_of(install, count):
    """(module, command line, cwd) of each start, once `count` were made."""
    wait_for(lambda: len(install.starts()[0]) >= count, "%d start(s)" % count)
    time.sleep(0.5)  # a start too many would show by now
    return [(s["module"].lower(), s["command_line"], s["cwd"]) for s in install.starts()[0]]


class HostileSurroundingsTest(unittest.TestCase):
    """Where the installation folder is, and how old regsvr32.exe is."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = PrefixCopy("hostile", stand_ins=True)

    @classmethod
    def tearDownClass(cls):
        cls.prefix.remove()

    def drive_c(self):
        return listing(os.path.join(self.prefix.path, "drive_c"))

    def test_cleanup_at_a_drive_root_deletes_only_the_root_leftovers(self):
        # E:\ as InstallDir: every path is built as "E:\\...". Wine takes the
        # doubled backslash and the tools see plain "E:\..." folders.
        install = Installation()
        self.addCleanup(install.remove)
        leftovers(install.root)
        # Look-alikes one level down must stay.
        os.makedirs(os.path.join(install.root, "Filters", "config"))
        for name in ("Filters/Err.log", "Filters/config/playlist.m3u"):
            with open(os.path.join(install.root, name), "w") as f:
                f.write("keep\r\n")
        drive = os.path.join(self.prefix.path, "dosdevices", "e:")
        os.symlink(install.root, drive)
        self.addCleanup(os.remove, drive)
        before, drive_c = listing(install.root), self.drive_c()

        code, chdir = start_in(self.prefix, "E:\\", CLEANUP,
                               install.env(WINEDLLOVERRIDES=NATIVE_TOOLS), cwd=install.root)

        self.assertEqual(chdir[1:], ["1", "0", "3", "E:\\"])
        self.assertEqual(code, 0)
        self.assertEqual(starts_of(install, 4),
                         [(REGSVR32.lower(), args, "E:" + folder)
                          for args, folder in CLEANUP_REGISTRATIONS]
                         + [("e:\\unins000.exe", empty_command_line("E:\\\\unins000.exe"), "E:\\")])
        expected = {k: v for k, v in before.items() if k not in LEFTOVERS}
        self.assertEqual(listing(install.root), expected)
        self.assertEqual(self.drive_c(), drive_c)

    def test_registration_programs_at_a_drive_root_start_below_the_root(self):
        for program, expected in STARTS.items():
            with self.subTest(program=program):
                install = Installation()
                self.addCleanup(install.remove)
                drive = os.path.join(self.prefix.path, "dosdevices", "e:")
                os.symlink(install.root, drive)
                try:
                    before = listing(install.root)
                    code, _ = start_in(self.prefix, "E:\\", e2e_test.PROGRAMS[program],
                                       install.env(WINEDLLOVERRIDES=NATIVE_TOOLS),
                                       cwd=install.root)
                    self.assertEqual(code, 0)
                    self.assertEqual(starts_of(install, len(expected)),
                                     [(path.lower(), args, "E:" + folder)
                                      for path, args, folder in expected])
                    self.assertEqual(listing(install.root), before)
                finally:
                    os.remove(drive)

    def test_installation_folder_longer_than_the_buffer(self):
        self.check_overlong_installation_folders([261, 300])

    @unittest.skip("this Wine reads a 260-character current directory past its end "
                   "and the start hangs more often than not")
    def test_installation_folder_of_exactly_260_characters(self):
        # Under this Wine the start from a 260-character folder hangs more
        # often than not: Wine reads the folder text past its end (its own
        # "could not open working directory" note shows the folder run on
        # into other memory) and the run does not end within the timeout.
        # When it does end, the program has started in C:\windows.
        self.check_overlong_installation_folders([260])

    def check_overlong_installation_folders(self, lengths):
        # Wine gives a process no current directory of 260 characters or
        # more: at exactly 260 its SetCurrentDirectoryA succeeds but
        # GetCurrentDirectoryA then reports nothing, and a process started
        # from there begins in C:\windows; at 261 and more the change is
        # refused (error 206) and the starter's folder stays. Either way the
        # program never learns the long folder, so it must work wholly in the
        # folder that it is given, and neither touch the long folder nor a
        # folder named by the long path cut at the classic buffer size.
        for length in lengths:
            with self.subTest(length=length):
                base = tempfile.mkdtemp(prefix="velmor-e2e-long-")
                self.addCleanup(shutil.rmtree, base, ignore_errors=True)
                launch = os.path.join(base, "launch")
                os.makedirs(launch)
                folder = base
                while len(windows_path(folder)) < length - 60:
                    folder = os.path.join(folder, "d" * 50)
                last = length - len(windows_path(folder)) - 1
                cut_names = {os.path.join(folder, "e" * (last - cut)) for cut in (1, 2)
                             if last - cut > 0}
                folder = os.path.join(folder, "e" * last)
                self.assertEqual(len(windows_path(folder)), length)
                for root in [folder] + sorted(cut_names):
                    os.makedirs(root)
                    leftovers(root)
                    for name in ("Filters/AC3Filter", "Filters/ffdshow"):
                        os.makedirs(os.path.join(root, name))
                install = Installation(with_filters=False)
                self.addCleanup(install.remove)
                before, drive_c = listing(base), self.drive_c()

                code, chdir = start_in(self.prefix, windows_path(folder), CLEANUP,
                                       install.env(WINEDLLOVERRIDES=NATIVE_TOOLS), cwd=launch)

                if length == 260:
                    self.assertEqual(chdir[1:4], ["1", "0", "0"])
                    given = e2e_test.WINDOWS_DIR
                else:
                    self.assertEqual(chdir[1:4], ["0", "206", str(len(windows_path(launch)))])
                    given = windows_path(launch)
                self.assertEqual(code, 0)
                # Without Filters folders there, every tool starts in the
                # given folder itself; it holds no uninstaller.
                self.assertEqual(starts_of(install, 3),
                                 [(REGSVR32.lower(), args, given)
                                  for args, _ in CLEANUP_REGISTRATIONS])
                self.assertEqual(listing(base), before)
                self.assertEqual(self.drive_c(), drive_c)

    def test_regsvr32_dated_before_1980_counts_as_absent(self):
        prefix = PrefixCopy("old-regsvr32", stand_ins=True)
        self.addCleanup(prefix.remove)
        moment = time.mktime((1975, 1, 1, 12, 0, 0, 0, 0, -1))
        os.utime(prefix.file(REGSVR32), (moment, moment))
        drive_c = listing(os.path.join(prefix.path, "drive_c"))
        for program in list(STARTS) + ["velmor-cleanup"]:
            with self.subTest(program=program):
                install = Installation()
                self.addCleanup(install.remove)
                leftovers(install.root)
                before = listing(install.root)
                code, seen = run_program(program, install, prefix,
                                         install.env(WINEDLLOVERRIDES=NATIVE_TOOLS),
                                         dialog=program)
                e2e_test.assert_message_dialog(self, seen, program, REGSVR32 + " found failed")
                self.assertEqual(code, 0)
                time.sleep(0.5)
                self.assertEqual(install.lines(), [], "a tool was started")
                self.assertEqual(listing(install.root), before)
        self.assertEqual(listing(os.path.join(prefix.path, "drive_c")), drive_c)


class HostileCleanupTest(unittest.TestCase):
    """Leftover files velmor-cleanup cannot delete or that are no files."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = PrefixCopy("hostile-cleanup", stand_ins=True)

    @classmethod
    def tearDownClass(cls):
        cls.prefix.remove()

    def read_only_err_log(self, install):
        wine_run(["attrib.exe", "+r", install.windows + "\\Err.log"], prefix=self.prefix.path)
        # Wine keeps the attribute as the file's missing write permissions.
        self.assertEqual(os.stat(os.path.join(install.root, "Err.log")).st_mode & 0o222, 0)

    def held_reg_log(self, install):
        guard = install.root + ".guard"
        open(guard, "w").close()
        out = tempfile.TemporaryFile("w+")
        env = dict(os.environ, VELMOR_WINEPREFIX=self.prefix.path)
        holder = subprocess.Popen([e2e_test.WINE_RUN, e2e_test.STATE, HELPER, "hold",
                                   install.windows + "\\Reg.log", windows_path(guard)],
                                  env=env, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.DEVNULL)

        def release():
            os.remove(guard)
            holder.wait(timeout=30)
            out.close()
        self.addCleanup(release)

        def held():
            out.seek(0)
            return "held" in out.read()
        wait_for(held, "the holder to open Reg.log")

    def config_is_a_file(self, install):
        shutil.rmtree(os.path.join(install.root, "config"))
        with open(os.path.join(install.root, "config"), "w") as f:
            f.write("not a folder\r\n")

    def uninstaller_is_a_folder(self, install):
        os.remove(os.path.join(install.root, "unins000.exe"))
        os.makedirs(os.path.join(install.root, "unins000.exe", "inside"))

    # The surroundings, the leftovers that must remain, whether the
    # uninstaller starts.
    CASES = [
        ("read_only_err_log", ["Err.log"], True),
        ("held_reg_log", ["Reg.log"], True),
        ("config_is_a_file", ["config"], True),
        ("uninstaller_is_a_folder", [], False),
    ]

    def test_cleanup_goes_on_past_what_it_cannot_delete(self):
        for prepare, remaining, uninstaller in self.CASES:
            with self.subTest(case=prepare):
                install = Installation()
                self.addCleanup(install.remove)
                leftovers(install.root)
                getattr(self, prepare)(install)
                before = listing(install.root)
                drive_c = listing(os.path.join(self.prefix.path, "drive_c"))

                code, seen = run_program("velmor-cleanup", install, self.prefix,
                                         install.env(WINEDLLOVERRIDES=NATIVE_TOOLS),
                                         dialog="velmor-cleanup")

                self.assertEqual(code, 0)
                self.assertNotEqual(seen["exit"], 0, "a dialog was shown: %s" % seen)
                expected = [(REGSVR32.lower(), args, install.windows + folder)
                            for args, folder in CLEANUP_REGISTRATIONS]
                if uninstaller:
                    uninstaller_path = install.windows + "\\unins000.exe"
                    expected.append((uninstaller_path.lower(),
                                     empty_command_line(uninstaller_path), install.windows))
                self.assertEqual(starts_of(install, len(expected)), expected)
                gone = [name for name in LEFTOVERS
                        if not any(name == r or name.startswith(r + "/") for r in remaining)]
                self.assertEqual(listing(install.root),
                                 {k: v for k, v in before.items() if k not in gone})
                self.assertEqual(listing(os.path.join(self.prefix.path, "drive_c")), drive_c)


if __name__ == "__main__":
    unittest.main()
