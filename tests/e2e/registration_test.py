#!/usr/bin/env python3
"""The registration programs end to end, under this tree's Wine.

Each test makes an installation folder, runs a program there and looks at
what really happened: the registry after Wine's own regsvr32.exe and
regedit.exe ran, or the lines that recording stand-ins for them wrote, and
the dialogs read and closed as a person closes them.
"""

import os
import time
import unittest

from velmor_tools import behaviour, config, wine
from velmor_tools.installation import (FILE_TYPE_KEY, IMPORTED_KEY, MACHINE_MODULES_KEY,
                                       MODULES_KEY, Installation, recorded_states, seen_starts)
from velmor_tools.person import assert_message_dialog, error_box_message, run_program
from velmor_tools.wine import NATIVE_TOOLS, REGEDIT, REGSVR32, Prefix, wait_for


def setUpModule():
    wine.set_up()


class RealToolsTest(unittest.TestCase):
    """Wine's own regsvr32.exe and regedit.exe with our test modules."""

    def setUp(self):
        self.prefix = Prefix(self.id().rsplit(".", 1)[-1])
        self.addCleanup(self.prefix.remove)
        self.install = Installation(self)

    def module_states(self):
        return recorded_states(self.prefix.reg_values(MODULES_KEY))

    def assert_in_the_programs_view(self, key, value, data):
        """The value as the programs see it; under WOW64 in the 32-bit view
        of the registry only, where 64-bit Windows keeps a 32-bit program's
        HKLM\\Software."""
        views = [(key, None)] + ([(key, "64")] if wine.windows().wow64 else [])
        registry = self.prefix.read_registry(*views)
        self.assertEqual(registry.value(key, value), data)
        if wine.windows().wow64:
            self.assertIsNone(registry.value(key, value, view="64"))

    def wait_module_calls(self, count):
        wait_for(lambda: len(self.install.module_calls()) >= count, "%d module call(s)" % count)
        return self.install.module_calls()

    def run_program(self, program):
        code, _ = run_program(program, self.install, self.prefix, self.install.env())
        self.assertEqual(code, behaviour.EXIT_NORMAL)

    def test_ac3filter_setup_registers_its_module(self):
        self.run_program("velmor-ac3filter-setup")
        calls = self.wait_module_calls(1)
        folder = self.install.windows + behaviour.MODULE_FOLDERS["ac3filter.ax"]
        self.assertEqual(calls, [["DllRegisterServer", folder + "\\ac3filter.ax", folder]])
        states = self.module_states()
        self.assertEqual(states["ac3filter.ax"], "registered")
        self.assertIsNone(states["ffdshow.ax"])
        # regsvr32 of the programs' own bitness loaded it: its registration
        # is in their view.
        self.assert_in_the_programs_view(MACHINE_MODULES_KEY, "ac3filter.ax", "registered")

    def test_ffdshow_setup_registers_its_module_and_imports_the_file_types(self):
        self.run_program("velmor-ffdshow-setup")
        calls = self.wait_module_calls(1)
        folder = self.install.windows + behaviour.MODULE_FOLDERS["ffdshow.ax"]
        self.assertEqual(calls, [["DllRegisterServer", folder + "\\ffdshow.ax", folder]])
        self.assertEqual(self.module_states()["ffdshow.ax"], "registered")
        # regedit runs on its own: wait for its import.
        wait_for(lambda: self.prefix.reg_query(FILE_TYPE_KEY), "the file-type import")
        icon_key = "HKCR\\VelmorTest.Sample\\DefaultIcon"
        registry = self.prefix.read_registry(FILE_TYPE_KEY, icon_key)
        self.assertEqual(registry.value(FILE_TYPE_KEY), "VelmorTest.Sample")
        self.assertEqual(registry.value(FILE_TYPE_KEY, "Content Type"), "video/x-velmortest")
        self.assertEqual(registry.value(icon_key), "velmortest.ico,0")
        # The registry editor of the programs' own bitness imported it: under
        # WOW64 the 32-bit one, whose import reaches the 32-bit view.
        wait_for(lambda: self.prefix.reg_query(IMPORTED_KEY, "Imported"), "the machine key")
        self.assert_in_the_programs_view(IMPORTED_KEY, "Imported", "yes")

    def test_ffdshow_remove_unregisters_what_setup_registered(self):
        self.run_program("velmor-ffdshow-setup")
        self.wait_module_calls(1)
        self.assertEqual(self.module_states()["ffdshow.ax"], "registered")

        self.run_program("velmor-ffdshow-remove")
        calls = self.wait_module_calls(2)
        folder = self.install.windows + behaviour.MODULE_FOLDERS["ffdshow.ax"]
        self.assertEqual(calls[1], ["DllUnregisterServer", folder + "\\ffdshow.ax", folder])
        self.assertEqual(self.module_states()["ffdshow.ax"], "unregistered")


class RecordedStartsTest(unittest.TestCase):
    """Recording stand-ins in place of regsvr32.exe and regedit.exe."""

    @classmethod
    def setUpClass(cls):
        # The runs only write their own logs; one copy serves them all.
        cls.prefix = Prefix("recording", stand_ins=True)

    @classmethod
    def tearDownClass(cls):
        cls.prefix.remove()

    def run_program(self, program, install, **env):
        code, _ = run_program(program, install, self.prefix,
                              install.env(WINEDLLOVERRIDES=NATIVE_TOOLS, **env))
        self.assertEqual(code, behaviour.EXIT_NORMAL)

    def test_each_program_starts_its_tools_as_listed(self):
        for program in behaviour.REGISTRATION_PROGRAMS:
            with self.subTest(program=program):
                install = Installation(self)
                self.run_program(program, install)
                expected = install.expected_starts(program)
                self.assertEqual(install.recorded_starts(len(expected)), expected)

    def test_programs_end_while_their_tools_still_run(self):
        delay_ms = 3000
        for program in behaviour.REGISTRATION_PROGRAMS:
            with self.subTest(program=program):
                install = Installation(self)
                self.run_program(program, install, VELMOR_TEST_DELAY_MS=str(delay_ms))
                _, ended = install.starts()
                self.assertEqual(ended, [], "the program waited for a tool")
                # Every tool started and then ran its full time.
                count = len(behaviour.starts(program))
                wait_for(lambda: len(install.starts()[1]) >= count, "the tools' end")
                started, ended = install.starts()
                self.assertEqual(sorted(s["pid"] for s in started), sorted(e["pid"] for e in ended))
                self.assertEqual(len(started), count)

    def test_without_filters_folders_the_tools_start_in_the_installation_folder(self):
        # The work folders are missing, so the current directory stays where
        # the program was started.
        for program in behaviour.REGISTRATION_PROGRAMS:
            with self.subTest(program=program):
                install = Installation(self, filters=False)
                self.run_program(program, install)
                expected = seen_starts(behaviour.starts(program), install.windows,
                                       work_folder=install.windows)
                self.assertEqual(install.recorded_starts(len(expected)), expected)

    def test_at_a_drive_root_the_paths_are_built_on_the_root(self):
        # InstallDir "E:\" gives "E:\\Filters\..." with a doubled
        # backslash; the platform takes it, and the tools start below the root.
        drive = os.path.join(self.prefix.path, "dosdevices", "e:")
        self.addCleanup(lambda: os.path.lexists(drive) and os.remove(drive))
        for program in behaviour.REGISTRATION_PROGRAMS:
            with self.subTest(program=program):
                install = Installation(self)
                self.prefix.map_drive("E", install.root)
                program_file = wine.windows_path(config.current().programs[program])
                self.prefix.run(["cmd.exe", "/c", "cd /d E:\\ && " + program_file],
                                env=install.env(WINEDLLOVERRIDES=NATIVE_TOOLS))
                expected = seen_starts(behaviour.starts(program), "E:\\")
                self.assertEqual(install.recorded_starts(len(expected)), expected)


class MissingToolTest(unittest.TestCase):
    """A tool missing from the prefix: the message dialog, then exit code 0."""

    # Every program closes its dialog with Enter; Esc and the close box are
    # spread over the programs.
    CLOSINGS = [(program, "enter") for program in behaviour.PROGRAMS] + [
        ("velmor-ffdshow-setup", "escape"),
        ("velmor-ffdshow-remove", "escape"),
        ("velmor-ac3filter-setup", "closebox"),
        ("velmor-cleanup", "closebox"),
    ]

    @classmethod
    def setUpClass(cls):
        cls.prefixes = {}
        for tool in (REGSVR32, REGEDIT):
            prefix = Prefix("no-" + tool.rsplit("\\", 1)[-1], stand_ins=True)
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
                    key = prefix.draw_frames(program + ".exe")
                    self.addCleanup(prefix.reg_delete, key)
                install = Installation(self)
                code, seen = run_program(program, install, prefix,
                                         install.env(WINEDLLOVERRIDES=NATIVE_TOOLS),
                                         dialog=program, close=close)
                assert_message_dialog(self, seen, program,
                                      behaviour.found_failed(wine.SYSTEM_DIR, behaviour.REGSVR32),
                                      close)
                # Closed, the dialog lets the program run to its end.
                self.assertEqual(code, behaviour.EXIT_NORMAL)
                time.sleep(0.5)
                self.assertEqual(install.lines(), [], "a tool was started")

    def test_missing_regedit_stops_ffdshow_setup_after_regsvr32(self):
        program = "velmor-ffdshow-setup"
        install = Installation(self)
        prefix = self.prefixes[REGEDIT]
        if os.path.exists(prefix.file_unredirected(REGEDIT)):
            # Wine's WOW64: the program's check finds the 64-bit editor, and
            # only the start is redirected, to the missing 32-bit one. Windows
            # redirects the check too, and shows the message below.
            code, seen = run_program(program, install, prefix,
                                     install.env(WINEDLLOVERRIDES=NATIVE_TOOLS),
                                     dialog=behaviour.ERROR_CAPTION)
            self.assertEqual(error_box_message(self, seen, behaviour.EOSERROR, program),
                             behaviour.os_error_box_message(2, prefix.system_text(2)))
            self.assertEqual(code, behaviour.EXIT_ERROR)
        else:
            code, seen = run_program(program, install, prefix,
                                     install.env(WINEDLLOVERRIDES=NATIVE_TOOLS), dialog=program)
            assert_message_dialog(self, seen, program,
                                  behaviour.found_failed(wine.WINDOWS_DIR, behaviour.REGEDIT))
            self.assertEqual(code, behaviour.EXIT_NORMAL)
        self.assertEqual(install.recorded_starts(1), install.expected_starts(program)[:1])


class StartFailureTest(unittest.TestCase):
    """A tool that is there but is no program: the error box, exit code 1."""

    # The tool made unstartable, the program, how many of its starts come
    # before the one that fails.
    CASES = [(REGSVR32, program, 0) for program in behaviour.REGISTRATION_PROGRAMS] + [
        (REGEDIT, "velmor-ffdshow-setup", 1),
    ]
    # What starting a file that is no program fails with.
    BAD_EXE_FORMAT = 193

    @classmethod
    def setUpClass(cls):
        cls.prefixes = {}
        for tool in (REGSVR32, REGEDIT):
            prefix = Prefix("bad-" + tool.rsplit("\\", 1)[-1], stand_ins=True)
            prefix.write(tool, "this is not a program\r\n")
            cls.prefixes[tool] = prefix
        cls.bad_exe_text = cls.prefixes[REGSVR32].system_text(cls.BAD_EXE_FORMAT)

    @classmethod
    def tearDownClass(cls):
        for prefix in cls.prefixes.values():
            prefix.remove()

    def test_failed_start_shows_the_os_error_and_ends_with_1(self):
        expected = behaviour.os_error_box_message(self.BAD_EXE_FORMAT, self.bad_exe_text)
        for tool, program, started_before in self.CASES:
            with self.subTest(program=program, tool=tool):
                install = Installation(self)
                code, seen = run_program(program, install, self.prefixes[tool],
                                         install.env(WINEDLLOVERRIDES=NATIVE_TOOLS),
                                         dialog=behaviour.ERROR_CAPTION)
                self.assertEqual(error_box_message(self, seen, behaviour.EOSERROR, program),
                                 expected)
                self.assertEqual(code, behaviour.EXIT_ERROR)
                # Nothing after the failed start runs.
                started = [start[:2] for start in install.recorded_starts(started_before)]
                self.assertEqual(started, [start[:2] for start in
                                           install.expected_starts(program)[:started_before]])


if __name__ == "__main__":
    unittest.main()
