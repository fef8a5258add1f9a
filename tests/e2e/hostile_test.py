#!/usr/bin/env python3
"""The programs under this tree's Wine in hostile surroundings.

An installation folder at a drive root or longer than the classic buffers, a
regsvr32.exe too old for a DOS date, and leftover files that velmor-cleanup
cannot delete or that are not files at all. Each case checks the program's
outcome (exit code, starts, message) and that nothing else was lost: every
path with its size, in the installation folder and in the prefix's drive_c,
is the same before and after but for what the program is meant to delete.
The tools are recording stand-ins, so the prefix itself stays as it was.
"""

import os
import shutil
import tempfile
import time
import unittest

from velmor_tools import behaviour, config, wine
from velmor_tools.folders import listing
from velmor_tools.installation import Installation, make_package_folder, seen_starts
from velmor_tools.person import assert_message_dialog, assert_no_window, run_program
from velmor_tools.wine import NATIVE_TOOLS, Prefix, wait_for

CLEANUP = behaviour.CLEANUP


def setUpModule():
    wine.set_up()


def without(before, gone):
    return {name: size for name, size in before.items() if name not in gone}


class HostileSurroundingsTest(unittest.TestCase):
    """Where the installation folder is, and how old regsvr32.exe is."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix("hostile", stand_ins=True)

    @classmethod
    def tearDownClass(cls):
        cls.prefix.remove()

    def at_drive_e(self, install):
        drive = self.prefix.map_drive("E", install.root)
        self.addCleanup(lambda: os.path.lexists(drive) and os.remove(drive))

    def test_cleanup_at_a_drive_root_deletes_only_the_root_leftovers(self):
        # E:\ as InstallDir: every path is built as "E:\\...". Wine takes the
        # doubled backslash and the tools see plain "E:\..." folders. The
        # look-alikes one level down must stay.
        install = Installation(self, leftovers=True, near_names=True, uninstaller=True)
        self.at_drive_e(install)
        before, drive_c = install.listing(), self.prefix.drive_c()

        code, chdir = self.prefix.run_from("E:\\", config.current().programs[CLEANUP],
                                           env=install.env(WINEDLLOVERRIDES=NATIVE_TOOLS),
                                           cwd=install.root)

        self.assertEqual(chdir, ["1", "0", "3", "E:\\"])
        self.assertEqual(code, behaviour.EXIT_NORMAL)
        expected = seen_starts(behaviour.starts(CLEANUP), "E:\\")
        self.assertEqual(install.recorded_starts(len(expected)), expected)
        self.assertEqual(install.listing(), without(before, behaviour.LEFTOVERS))
        self.assertEqual(self.prefix.drive_c(), drive_c)

    def test_registration_programs_at_a_drive_root_start_below_the_root(self):
        for program in behaviour.REGISTRATION_PROGRAMS:
            with self.subTest(program=program):
                install = Installation(self)
                self.at_drive_e(install)
                before = install.listing()
                code, _ = self.prefix.run_from("E:\\", config.current().programs[program],
                                               env=install.env(WINEDLLOVERRIDES=NATIVE_TOOLS),
                                               cwd=install.root)
                self.assertEqual(code, behaviour.EXIT_NORMAL)
                expected = seen_starts(behaviour.starts(program), "E:\\")
                self.assertEqual(install.recorded_starts(len(expected)), expected)
                self.assertEqual(install.listing(), before)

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
                while len(wine.windows_path(folder)) < length - 60:
                    folder = os.path.join(folder, "d" * 50)
                last = length - len(wine.windows_path(folder)) - 1
                cut_names = {os.path.join(folder, "e" * (last - cut)) for cut in (1, 2)
                             if last - cut > 0}
                folder = os.path.join(folder, "e" * last)
                self.assertEqual(len(wine.windows_path(folder)), length)
                for root in [folder] + sorted(cut_names):
                    os.makedirs(root)
                    make_package_folder(root, filters=False, leftovers=True, uninstaller=True)
                    for name in ("Filters/AC3Filter", "Filters/ffdshow"):
                        os.makedirs(os.path.join(root, name))
                install = Installation(self, filters=False)
                before, drive_c = listing(base), self.prefix.drive_c()

                code, chdir = self.prefix.run_from(wine.windows_path(folder),
                                                   config.current().programs[CLEANUP],
                                                   env=install.env(WINEDLLOVERRIDES=NATIVE_TOOLS),
                                                   cwd=launch)

                if length == 260:
                    self.assertEqual(chdir[:3], ["1", "0", "0"])
                    given = wine.WINDOWS_DIR
                else:
                    self.assertEqual(chdir[:3], ["0", "206", str(len(wine.windows_path(launch)))])
                    given = wine.windows_path(launch)
                self.assertEqual(code, behaviour.EXIT_NORMAL)
                # Without Filters folders there, every tool starts in the
                # given folder itself; it holds no uninstaller.
                expected = seen_starts(behaviour.starts(CLEANUP, uninstaller=False), given,
                                       work_folder=given)
                self.assertEqual(install.recorded_starts(len(expected)), expected)
                self.assertEqual(listing(base), before)
                self.assertEqual(self.prefix.drive_c(), drive_c)

    def test_regsvr32_dated_before_1980_counts_as_absent(self):
        prefix = Prefix("old-regsvr32", stand_ins=True)
        self.addCleanup(prefix.remove)
        moment = time.mktime((1975, 1, 1, 12, 0, 0, 0, 0, -1))
        os.utime(prefix.own(wine.REGSVR32), (moment, moment))
        drive_c = prefix.drive_c()
        for program in behaviour.PROGRAMS:
            with self.subTest(program=program):
                install = Installation(self, leftovers=True, uninstaller=True)
                before = install.listing()
                code, seen = run_program(program, install, prefix,
                                         install.env(WINEDLLOVERRIDES=NATIVE_TOOLS),
                                         dialog=program)
                assert_message_dialog(self, seen, program,
                                      behaviour.found_failed(wine.SYSTEM_DIR, behaviour.REGSVR32))
                self.assertEqual(code, behaviour.EXIT_NORMAL)
                time.sleep(0.5)
                self.assertEqual(install.lines(), [], "a tool was started")
                self.assertEqual(install.listing(), before)
        self.assertEqual(prefix.drive_c(), drive_c)


class HostileCleanupTest(unittest.TestCase):
    """Leftover files velmor-cleanup cannot delete or that are no files."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix("hostile-cleanup", stand_ins=True)

    @classmethod
    def tearDownClass(cls):
        cls.prefix.remove()

    def read_only_err_log(self, install):
        self.prefix.run(["attrib.exe", "+r", install.windows + "\\Err.log"])
        # Wine keeps the attribute as the file's missing write permissions.
        self.assertEqual(os.stat(os.path.join(install.root, "Err.log")).st_mode & 0o222, 0)

    def held_reg_log(self, install):
        guard = install.root + ".guard"
        open(guard, "w").close()
        out = tempfile.TemporaryFile("w+")
        holder = self.prefix.start([config.current().helper("file_holder"),
                                    install.windows + "\\Reg.log", wine.windows_path(guard)],
                                   stdout=out)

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
        os.remove(os.path.join(install.root, behaviour.UNINSTALLER))
        os.makedirs(os.path.join(install.root, behaviour.UNINSTALLER, "inside"))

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
                install = Installation(self, leftovers=True, uninstaller=True)
                getattr(self, prepare)(install)
                before = install.listing()
                drive_c = self.prefix.drive_c()

                code, seen = run_program(CLEANUP, install, self.prefix,
                                         install.env(WINEDLLOVERRIDES=NATIVE_TOOLS),
                                         dialog=CLEANUP)

                self.assertEqual(code, behaviour.EXIT_NORMAL)
                assert_no_window(self, seen)
                expected = install.expected_starts(CLEANUP, uninstaller=uninstaller)
                self.assertEqual(install.recorded_starts(len(expected)), expected)
                gone = [name for name in behaviour.LEFTOVERS
                        if not any(name == r or name.startswith(r + "\\") for r in remaining)]
                self.assertEqual(install.listing(), without(before, gone))
                self.assertEqual(self.prefix.drive_c(), drive_c)


if __name__ == "__main__":
    unittest.main()
