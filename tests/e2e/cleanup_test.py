#!/usr/bin/env python3
"""velmor-cleanup end to end under this tree's Wine, on each platform
family.

Wine reports the family that HKCU\\Software\\Wine\\AppDefaults\\<exe>,
string Version, asks for (see velmor_tools.wine.FAMILY_VERSIONS); each
group sets it in a prefix copy of its own.
"""

import os
import shutil
import time
import unittest

from velmor_tools import behaviour, config, wine
from velmor_tools.installation import MODULES_KEY, Installation, recorded_states
from velmor_tools.person import (assert_message_dialog, assert_no_window, error_box_message,
                                   run_program)
from velmor_tools.wine import NATIVE_TOOLS, NT_VERSION_KEY, REGSVR32, Prefix, wait_for

PROGRAM = behaviour.CLEANUP
PROGRAM_FILE = PROGRAM + ".exe"
INVALID_PRODUCT_NAME = behaviour.INVALID_TYPE % behaviour.PRODUCT_NAME + "."
# The same text where the code page has no "\u00fc": the system's best fit.
INVALID_PRODUCT_NAME_BEST_FIT = INVALID_PRODUCT_NAME.replace("\u00fc", "u")


def setUpModule():
    wine.set_up()


def cleanup_installation(test, uninstaller=True, folders=(), name=None, locale=None):
    """An installation folder as velmor-cleanup finds it: the modules, the
    playlist and logs (or, for the names in `folders`, folders of those
    names), the stand-in as unins000.exe, and near-names that must stay;
    named `name`, for programs run under `locale` (see Installation)."""
    return Installation(test, name=name, locale=locale, leftovers=True, folders=folders,
                        near_names=True, uninstaller=uninstaller)


def without_leftovers(before, kept=()):
    return {name: size for name, size in before.items()
            if name not in behaviour.LEFTOVERS or name in kept}


def product_name_is_a_number(prefix):
    prefix.reg_add(NT_VERSION_KEY, behaviour.PRODUCT_NAME, "REG_DWORD", 7)


class CleanupStartsTest(unittest.TestCase):
    """Recording stand-ins as regsvr32.exe and as the uninstaller."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix("cleanup-starts", stand_ins=True)

    @classmethod
    def tearDownClass(cls):
        cls.prefix.remove()

    def run_cleanup(self, install):
        code, _ = run_program(PROGRAM, install, self.prefix,
                              install.env(WINEDLLOVERRIDES=NATIVE_TOOLS))
        return code

    def test_each_family_starts_its_steps_in_order_then_the_uninstaller(self):
        for family in behaviour.FAMILIES:
            with self.subTest(family=family):
                self.prefix.set_family(PROGRAM_FILE, family)
                install = cleanup_installation(self)
                self.assertEqual(self.run_cleanup(install), behaviour.EXIT_NORMAL)
                expected = install.expected_starts(PROGRAM, family)
                self.assertEqual(install.recorded_starts(len(expected)), expected)

    def test_in_the_program_files_folder_it_makes_every_step(self):
        # Where the package's installer puts it: under WOW64 the Program
        # Files folder of x86.
        install = Installation(self, prefix=self.prefix, leftovers=True, near_names=True,
                               uninstaller=True)
        self.assertTrue(install.windows.startswith(wine.windows().program_files + "\\"))
        before = install.listing()
        self.prefix.set_family(PROGRAM_FILE, "nt")
        self.assertEqual(self.run_cleanup(install), behaviour.EXIT_NORMAL)
        expected = install.expected_starts(PROGRAM)
        self.assertEqual(install.recorded_starts(len(expected)), expected)
        self.assertEqual(install.listing(), without_leftovers(before))

    def test_without_the_uninstaller_it_ends_quietly_after_the_deletions(self):
        # A dialog would keep the program from ending on its own.
        for family in behaviour.FAMILIES:
            with self.subTest(family=family):
                self.prefix.set_family(PROGRAM_FILE, family)
                install = cleanup_installation(self, uninstaller=False)
                before = install.listing()
                self.assertEqual(self.run_cleanup(install), behaviour.EXIT_NORMAL)
                expected = install.expected_starts(PROGRAM, family, uninstaller=False)
                self.assertEqual(install.recorded_starts(len(expected)), expected)
                self.assertEqual(install.listing(), without_leftovers(before))


class CleanupDeletionTest(unittest.TestCase):
    """Exactly the playlist and the two logs go, and only when they are files."""

    # The leftover names that are folders in the installation.
    CASES = [(), ("Err.log",), ("config\\playlist.m3u", "Reg.log"), behaviour.LEFTOVERS]

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix("cleanup-deletion", stand_ins=True)

    @classmethod
    def tearDownClass(cls):
        cls.prefix.remove()

    def test_only_the_leftover_files_are_deleted(self):
        for folders in self.CASES:
            with self.subTest(folders=folders):
                install = cleanup_installation(self, folders=folders)
                before = install.listing()
                code, _ = run_program(PROGRAM, install, self.prefix,
                                      install.env(WINEDLLOVERRIDES=NATIVE_TOOLS))
                self.assertEqual(code, behaviour.EXIT_NORMAL)
                self.assertEqual(install.listing(), without_leftovers(before, kept=folders))
                self.assertTrue(os.path.isdir(os.path.join(install.root, "config")))


class CleanupRealToolsTest(unittest.TestCase):
    """Wine's own regsvr32.exe loads our test modules."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix("cleanup-real")

    @classmethod
    def tearDownClass(cls):
        cls.prefix.remove()

    def module_states(self):
        return recorded_states(self.prefix.reg_values(MODULES_KEY))

    def test_ac3filter_is_unregistered_and_the_others_registered(self):
        for family in behaviour.FAMILIES:
            with self.subTest(family=family):
                self.prefix.set_family(PROGRAM_FILE, family)
                self.prefix.reg_delete(MODULES_KEY)
                self.prefix.reg_add(MODULES_KEY, "ac3filter.ax", "REG_SZ", "registered")
                self.assertEqual(self.module_states()["ac3filter.ax"], "registered")

                install = cleanup_installation(self, uninstaller=False)
                code, _ = run_program(PROGRAM, install, self.prefix, install.env())
                self.assertEqual(code, behaviour.EXIT_NORMAL)
                expected = behaviour.module_states(
                    behaviour.starts(PROGRAM, family, uninstaller=False),
                    before={"ac3filter.ax": "registered", "ffdshow.ax": None,
                            "cddareader.ax": None})
                # The regsvr32 processes run on after the program.
                wait_for(lambda: all(self.module_states()[m] == s for m, s in expected.items()
                                     if s is not None), "the module registrations")
                time.sleep(0.5)
                self.assertEqual(self.module_states(), expected)


class CleanupStopTest(unittest.TestCase):
    """The registry error of the platform probe, and a missing regsvr32.exe."""

    def prefix(self, name):
        prefix = Prefix(name, stand_ins=True)
        self.addCleanup(prefix.remove)
        return prefix

    def test_a_product_name_that_is_no_text_ends_with_the_registry_error(self):
        prefix = self.prefix("cleanup-bad-product")
        product_name_is_a_number(prefix)
        self.assertEqual(prefix.reg_query(NT_VERSION_KEY, behaviour.PRODUCT_NAME), "0x7")

        install = cleanup_installation(self)
        before = install.listing()
        code, seen = run_program(PROGRAM, install, prefix,
                                 install.env(WINEDLLOVERRIDES=NATIVE_TOOLS),
                                 dialog=behaviour.ERROR_CAPTION)
        rest = error_box_message(self, seen, behaviour.EREGISTRY, PROGRAM)
        self.assertEqual(rest, INVALID_PRODUCT_NAME)
        self.assertEqual(code, behaviour.EXIT_ERROR)
        # Steps A and B ran before the probe; nothing after it.
        expected = install.expected_starts(PROGRAM)[:2]
        self.assertEqual(install.recorded_starts(len(expected)), expected)
        self.assertEqual(install.listing(), before)

    def test_the_product_name_is_read_in_the_programs_view(self):
        # Under WOW64 a 32-bit program reads HKLM\Software in the registry's
        # 32-bit view, which Windows keeps apart and fills with its own
        # ProductName: a number only in the 64-bit view is never seen.
        if not wine.windows().wow64:
            self.skipTest("this Windows has one view of the registry")
        for view, error in (("32", True), ("64", False)):
            with self.subTest(view=view):
                prefix = self.prefix("cleanup-product-view-" + view)
                prefix.reg_add(NT_VERSION_KEY, behaviour.PRODUCT_NAME, "REG_DWORD", 7, view=view)
                install = cleanup_installation(self)
                code, seen = run_program(PROGRAM, install, prefix,
                                         install.env(WINEDLLOVERRIDES=NATIVE_TOOLS),
                                         dialog=behaviour.ERROR_CAPTION if error else None)
                if error:
                    rest = error_box_message(self, seen, behaviour.EREGISTRY, PROGRAM)
                    self.assertEqual(rest, INVALID_PRODUCT_NAME)
                self.assertEqual(code, behaviour.EXIT_ERROR if error else behaviour.EXIT_NORMAL)
                expected = install.expected_starts(PROGRAM)[:2 if error else None]
                self.assertEqual(install.recorded_starts(len(expected)), expected)

    def test_the_product_name_is_not_read_on_the_other_families(self):
        prefix = self.prefix("cleanup-bad-product-other")
        product_name_is_a_number(prefix)
        for family in ("win9x", "win32s"):
            with self.subTest(family=family):
                prefix.set_family(PROGRAM_FILE, family)
                install = cleanup_installation(self)
                code, _ = run_program(PROGRAM, install, prefix,
                                      install.env(WINEDLLOVERRIDES=NATIVE_TOOLS))
                self.assertEqual(code, behaviour.EXIT_NORMAL)
                expected = install.expected_starts(PROGRAM, family)
                self.assertEqual(install.recorded_starts(len(expected)), expected)

    def test_missing_regsvr32_shows_the_path_and_does_nothing(self):
        prefix = self.prefix("cleanup-no-regsvr32")
        prefix.delete(REGSVR32)
        install = cleanup_installation(self)
        before = install.listing()
        code, seen = run_program(PROGRAM, install, prefix,
                                 install.env(WINEDLLOVERRIDES=NATIVE_TOOLS), dialog=PROGRAM)
        assert_message_dialog(self, seen, PROGRAM,
                              behaviour.found_failed(wine.SYSTEM_DIR, behaviour.REGSVR32))
        self.assertEqual(code, behaviour.EXIT_NORMAL)
        time.sleep(0.5)
        self.assertEqual(install.lines(), [], "something was started")
        self.assertEqual(install.listing(), before)


class CleanupCodePageTest(unittest.TestCase):
    """velmor-cleanup in other ANSI code pages: Wine takes the code page from
    each process's locale, so the program runs under a Russian (1251) and a
    Japanese (932) one. Neither has a "\u00fc": the registry error must show
    the system's best fit, "u", and no letter may be swallowed, as a DBCS
    lead byte swallows the one after it. In 932 the second byte of a letter
    may be a backslash ("\u8868" and "\u30bd" end in one): an installation
    folder and a program file named with such letters must work as any
    other, and the program's title and module name keep every letter."""

    WHOLE_RUN = "whole run"
    NO_REGSVR32 = "no regsvr32.exe"
    BAD_PRODUCT = "ProductName a number"

    # The locale; the installation folder's name (None: one of ASCII
    # letters); the name the program runs under (None: its own), copied into
    # that folder; what the prefix has; and what a person sees: nothing on a
    # whole run, the message dialog's caption where regsvr32.exe is missing,
    # the error box's text below its first line on the registry error. Under
    # Windows-1252, had the locale not taken, the box would keep its "\u00fc".
    CASES = [
        ("ru_RU.UTF-8", None, None, BAD_PRODUCT, INVALID_PRODUCT_NAME_BEST_FIT),
        ("ja_JP.UTF-8", None, None, BAD_PRODUCT, INVALID_PRODUCT_NAME_BEST_FIT),
        ("ru_RU.UTF-8", "Программы", None, WHOLE_RUN,
         None),
        ("ja_JP.UTF-8", "表示ソフト", None, WHOLE_RUN, None),
        ("ja_JP.UTF-8", "表示ソフト", "表示.exe", NO_REGSVR32,
         "表示"),
        # The second byte of "ア" is an "A"'s: the title is lowered from
        # the second letter on, not from the second byte.
        ("ja_JP.UTF-8", "表示ソフト", "アプリ.exe", NO_REGSVR32, "アプリ"),
        ("ja_JP.UTF-8", "表示ソフト", "表示.exe", BAD_PRODUCT,
         INVALID_PRODUCT_NAME_BEST_FIT),
    ]

    @classmethod
    def setUpClass(cls):
        cls.prefixes = {kind: Prefix("cleanup-code-pages-%d" % i, stand_ins=True)
                        for i, kind in enumerate((cls.WHOLE_RUN, cls.NO_REGSVR32,
                                                  cls.BAD_PRODUCT))}
        cls.prefixes[cls.NO_REGSVR32].delete(REGSVR32)
        product_name_is_a_number(cls.prefixes[cls.BAD_PRODUCT])

    @classmethod
    def tearDownClass(cls):
        for prefix in cls.prefixes.values():
            prefix.remove()

    def test_each_surrounding_in_each_code_page(self):
        for locale, folder, program_file, kind, shown in self.CASES:
            with self.subTest(locale=locale, folder=folder, program_file=program_file, kind=kind):
                install = cleanup_installation(self, name=folder, locale=locale)
                program = None
                if program_file is not None:
                    program = os.path.join(install.root, program_file)
                    shutil.copyfile(config.current().programs[PROGRAM], program)
                before = install.listing()
                env = install.env(WINEDLLOVERRIDES=NATIVE_TOOLS)
                prefix = self.prefixes[kind]
                if kind == self.WHOLE_RUN:
                    code, _ = run_program(PROGRAM, install, prefix, env, program_file=program)
                    self.assertEqual(code, behaviour.EXIT_NORMAL)
                    expected = install.expected_starts(PROGRAM)
                    self.assertEqual(install.recorded_starts(len(expected)), expected)
                    self.assertEqual(install.listing(), without_leftovers(before))
                elif kind == self.NO_REGSVR32:
                    code, seen = run_program(PROGRAM, install, prefix, env, dialog=shown,
                                             program_file=program)
                    assert_message_dialog(self, seen, shown,
                                          behaviour.found_failed(wine.SYSTEM_DIR,
                                                                 behaviour.REGSVR32))
                    self.assertEqual(code, behaviour.EXIT_NORMAL)
                    time.sleep(0.5)
                    self.assertEqual(install.lines(), [], "something was started")
                    self.assertEqual(install.listing(), before)
                else:
                    code, seen = run_program(PROGRAM, install, prefix, env,
                                             dialog=behaviour.ERROR_CAPTION, program_file=program)
                    # The system's box labels its button in the locale's
                    # language, so only its text is ours to check.
                    rest = error_box_message(self, seen, behaviour.EREGISTRY, PROGRAM,
                                             button=False, module=program_file)
                    self.assertEqual(rest, shown)
                    self.assertEqual(code, behaviour.EXIT_ERROR)


class CleanupDllSearchTest(unittest.TestCase):
    """USER32 and ADVAPI32 come from the system folder even where a DLL of
    the same name stands in the package's folders, which are the current
    directory when the program loads them. The prefix searches the current
    directory before the system folder, as Windows 9x, NT 4.0 and 2000 do
    (SafeDllSearchMode 0), and lets velmor-cleanup load those DLLs from files
    (Wine would take its own otherwise), so a load by bare name would load
    the decoy."""

    SESSION_MANAGER = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager"
    # Not gdi32.dll: USER32 itself imports it, and the system's loader, not
    # the program, finds it for USER32.
    DECOYS = ("user32.dll", "advapi32.dll")

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix("cleanup-dll-search", stand_ins=True)
        cls.prefix.reg_add(cls.SESSION_MANAGER, "SafeDllSearchMode", "REG_DWORD", 0)
        for name in cls.DECOYS:
            cls.prefix.reg_add(wine.APP_DEFAULTS + PROGRAM_FILE + "\\DllOverrides",
                               name[:-len(".dll")], "REG_SZ", "native,builtin")

    @classmethod
    def tearDownClass(cls):
        cls.prefix.remove()

    def installation_with_decoys(self):
        install = cleanup_installation(self)
        for folder in {""} | set(behaviour.MODULE_FOLDERS.values()):
            for name in self.DECOYS:
                shutil.copyfile(config.current().helper("decoy_dll"),
                                os.path.join(install.root, *folder.split("\\"), name))
        self.decoy_log = install.root + ".decoys.log"
        self.addCleanup(lambda: os.path.exists(self.decoy_log) and os.remove(self.decoy_log))
        return install

    def decoys_loaded(self):
        if not os.path.exists(self.decoy_log):
            return []
        with open(self.decoy_log, encoding="cp1252") as f:
            return f.read().splitlines()

    def run_with_decoys(self, install, **kwargs):
        return run_program(PROGRAM, install, self.prefix,
                           install.env(WINEDLLOVERRIDES=NATIVE_TOOLS,
                                       VELMOR_DECOY_LOG=wine.windows_path(self.decoy_log)),
                           **kwargs)

    def test_the_registry_is_read_through_the_system_advapi32(self):
        self.prefix.reg_delete(NT_VERSION_KEY, behaviour.PRODUCT_NAME)
        self.prefix.reg_add(NT_VERSION_KEY, behaviour.PRODUCT_NAME, "REG_SZ",
                            "Microsoft Windows 2000")
        install = self.installation_with_decoys()
        code, _ = self.run_with_decoys(install)
        self.assertEqual(code, behaviour.EXIT_NORMAL)
        expected = install.expected_starts(PROGRAM)
        self.assertEqual(install.recorded_starts(len(expected)), expected)
        self.assertEqual(self.decoys_loaded(), [])

    def test_the_error_box_comes_from_the_system_user32(self):
        product_name_is_a_number(self.prefix)
        install = self.installation_with_decoys()
        code, seen = self.run_with_decoys(install, dialog=behaviour.ERROR_CAPTION)
        rest = error_box_message(self, seen, behaviour.EREGISTRY, PROGRAM)
        self.assertEqual(rest, INVALID_PRODUCT_NAME)
        self.assertEqual(code, behaviour.EXIT_ERROR)
        self.assertEqual(self.decoys_loaded(), [])


class CleanupLongProductNameTest(unittest.TestCase):
    """A ProductName far longer than any buffer a program keeps: read whole
    or not, it only describes the system, and the run goes on to its end."""

    LENGTH = 1024 * 1024

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix("cleanup-long-product")
        # No command line holds a value this long: the prefix's own regedit
        # imports it from a file, before the stand-ins take its place.
        text = "".join(chr(ord("A") + i % 26) for i in range(cls.LENGTH))
        cls.prefix.import_reg("REGEDIT4\n\n[%s]\n\"%s\"=\"%s\"\n\n"
                              % (NT_VERSION_KEY.replace("HKLM", "HKEY_LOCAL_MACHINE", 1),
                                 behaviour.PRODUCT_NAME, text))
        cls.written = cls.prefix.reg_query(NT_VERSION_KEY, behaviour.PRODUCT_NAME)
        cls.expected_value = text
        cls.prefix.use_stand_ins()

    @classmethod
    def tearDownClass(cls):
        cls.prefix.remove()

    def test_the_run_ends_with_0_after_every_start_and_the_deletions(self):
        self.assertTrue(self.written == self.expected_value,
                        "ProductName not written whole: %s characters"
                        % (None if self.written is None else len(self.written)))
        install = cleanup_installation(self)
        before = install.listing()
        # An error box would hold the program: the probe closes it and shows
        # what it said.
        code, seen = run_program(PROGRAM, install, self.prefix,
                                 install.env(WINEDLLOVERRIDES=NATIVE_TOOLS),
                                 dialog=behaviour.ERROR_CAPTION)
        assert_no_window(self, seen)
        self.assertEqual(code, behaviour.EXIT_NORMAL)
        expected = install.expected_starts(PROGRAM)
        self.assertEqual(install.recorded_starts(len(expected)), expected)
        self.assertEqual(install.listing(), without_leftovers(before))


if __name__ == "__main__":
    unittest.main()
