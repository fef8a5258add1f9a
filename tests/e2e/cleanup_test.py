#!/usr/bin/env python3
"""velmor-cleanup end to end under wine64, on each platform family.

Wine reports the family that HKCU\\Software\\Wine\\AppDefaults\\<exe>,
string Version, asks for: none means the NT family, "win98" the 9x family,
"win31" Win32s. Each group sets it in a prefix copy of its own. The driver
(prefix copies, installation folders, the stand-ins, the window probe) is the
one of e2e_test.py.
"""

import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_test  # noqa: E402
from e2e_test import (NATIVE_TOOLS, RECORDING_TOOL, REGEDIT, REGSVR32,  # noqa: E402
                      Installation, PrefixCopy, run_program, wait_for, windows_path, wine_run)

PROGRAM = "velmor-cleanup"
APP_DEFAULTS = "HKCU\\Software\\Wine\\AppDefaults\\velmor-cleanup.exe"
NT_VERSION_KEY = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"
MODULES_KEY = "HKCU\\Software\\VelmorTest\\Modules"

# The AppDefaults Version value of each family (None: Wine's default, NT).
FAMILIES = {"nt": None, "win9x": "win98", "win32s": "win31"}

LEFTOVERS = ["config\\playlist.m3u", "Err.log", "Reg.log"]

setUpModule = e2e_test.setUpModule


def set_family(prefix, family):
    version = FAMILIES[family]
    if version is None:
        # Fails harmlessly when the value is not there.
        wine_run(["reg.exe", "delete", APP_DEFAULTS, "/v", "Version", "/f"], prefix=prefix.path)
        assert prefix.reg_query(APP_DEFAULTS, "Version") is None
    else:
        result = wine_run(["reg.exe", "add", APP_DEFAULTS, "/v", "Version", "/t", "REG_SZ",
                           "/d", version, "/f"], prefix=prefix.path)
        assert result.returncode == 0, "reg.exe add failed"
        assert prefix.reg_query(APP_DEFAULTS, "Version") == version


def cleanup_installation(test, uninstaller=True, folders=()):
    """An installation folder as velmor-cleanup finds it: the modules, the
    playlist and logs (or, for the names in `folders`, folders of those names
    with a file inside), the stand-in as unins000.exe, and near-names that must
    stay."""
    install = Installation()
    test.addCleanup(install.remove)
    root = install.root
    os.makedirs(os.path.join(root, "config"))
    for name in LEFTOVERS:
        path = os.path.join(root, *name.split("\\"))
        if name in folders:
            os.makedirs(path)
            with open(os.path.join(path, "inside.txt"), "w") as f:
                f.write("kept\n")
        else:
            with open(path, "w") as f:
                f.write("leftover " + name + "\n")
    # Same names elsewhere, longer names, another file in config: all stay.
    for name, text in (("playlist.m3u", "not in config\n"),
                       ("config\\settings.ini", "[velmor]\n"),
                       ("Err.log.old", "older log\n"),
                       ("Filters\\Reg.log", "not at the top\n")):
        with open(os.path.join(root, *name.split("\\")), "w") as f:
            f.write(text)
    if uninstaller:
        shutil.copyfile(RECORDING_TOOL, os.path.join(root, "unins000.exe"))
    return install


def listing(install):
    """What is in the installation folder (see e2e_test.listing)."""
    return e2e_test.listing(install.root)


def expected_starts(install, family, uninstaller=True):
    """(program, command line, current directory) of every start, in order."""
    root = install.windows
    starts = [(REGSVR32, " /u /s ac3filter.ax", root + "\\Filters\\AC3Filter"),
              (REGSVR32, " /s ffdshow.ax", root + "\\Filters\\ffdshow")]
    if family != "win9x":
        starts.append((REGSVR32, " /s cddareader.ax", root + "\\Filters"))
    if uninstaller:
        # The uninstaller is started with an empty command line; Wine then
        # gives the child its quoted application path as the command line.
        uninstaller_path = root + "\\unins000.exe"
        starts.append((uninstaller_path, '"%s"' % uninstaller_path, root))
    return starts


def recorded_starts(install, count):
    wait_for(lambda: len(install.starts()[0]) >= count, "%d start(s)" % count)
    time.sleep(0.5)  # a start too many would show by now
    started, _ = install.starts()
    return [(s["module"].lower(), s["command_line"], s["cwd"]) for s in started]


def lowered(starts):
    return [(path.lower(), args, cwd) for path, args, cwd in starts]


class CleanupStartsTest(unittest.TestCase):
    """Recording stand-ins as regsvr32.exe and as the uninstaller."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = PrefixCopy("cleanup-starts", stand_ins=True)

    @classmethod
    def tearDownClass(cls):
        cls.prefix.remove()

    def run_cleanup(self, install):
        code, _ = run_program(PROGRAM, install, self.prefix,
                              install.env(WINEDLLOVERRIDES=NATIVE_TOOLS))
        return code

    def test_each_family_starts_its_steps_in_order_then_the_uninstaller(self):
        for family in FAMILIES:
            with self.subTest(family=family):
                set_family(self.prefix, family)
                install = cleanup_installation(self)
                self.assertEqual(self.run_cleanup(install), 0)
                expected = expected_starts(install, family)
                self.assertEqual(recorded_starts(install, len(expected)), lowered(expected))

    def test_without_the_uninstaller_it_ends_quietly_after_the_deletions(self):
        # A dialog would keep the program from ending on its own.
        for family in FAMILIES:
            with self.subTest(family=family):
                set_family(self.prefix, family)
                install = cleanup_installation(self, uninstaller=False)
                before = listing(install)
                self.assertEqual(self.run_cleanup(install), 0)
                expected = expected_starts(install, family, uninstaller=False)
                self.assertEqual(recorded_starts(install, len(expected)), lowered(expected))
                for name in LEFTOVERS:
                    del before[name]
                self.assertEqual(listing(install), before)


class CleanupDeletionTest(unittest.TestCase):
    """Exactly the playlist and the two logs go, and only when they are files."""

    # The leftover names that are folders in the installation.
    CASES = [(), ("Err.log",), ("config\\playlist.m3u", "Reg.log"), tuple(LEFTOVERS)]

    @classmethod
    def setUpClass(cls):
        cls.prefix = PrefixCopy("cleanup-deletion", stand_ins=True)

    @classmethod
    def tearDownClass(cls):
        cls.prefix.remove()

    def test_only_the_leftover_files_are_deleted(self):
        for folders in self.CASES:
            with self.subTest(folders=folders):
                install = cleanup_installation(self, folders=folders)
                before = listing(install)
                code, _ = run_program(PROGRAM, install, self.prefix,
                                      install.env(WINEDLLOVERRIDES=NATIVE_TOOLS))
                self.assertEqual(code, 0)
                for name in LEFTOVERS:
                    if name not in folders:
                        del before[name]
                self.assertEqual(listing(install), before)
                self.assertTrue(os.path.isdir(os.path.join(install.root, "config")))


class CleanupRealToolsTest(unittest.TestCase):
    """Wine's own regsvr32.exe loads our test modules."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = PrefixCopy("cleanup-real")

    @classmethod
    def tearDownClass(cls):
        cls.prefix.remove()

    def module_state(self, name):
        return self.prefix.reg_query(MODULES_KEY, name)

    def test_ac3filter_is_unregistered_and_the_others_registered(self):
        for family in FAMILIES:
            with self.subTest(family=family):
                set_family(self.prefix, family)
                wine_run(["reg.exe", "delete", MODULES_KEY, "/f"], prefix=self.prefix.path)
                result = wine_run(["reg.exe", "add", MODULES_KEY, "/v", "ac3filter.ax",
                                   "/t", "REG_SZ", "/d", "registered", "/f"],
                                  prefix=self.prefix.path)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(self.module_state("ac3filter.ax"), "registered")

                install = cleanup_installation(self, uninstaller=False)
                code, _ = run_program(PROGRAM, install, self.prefix, install.env())
                self.assertEqual(code, 0)
                cddareader = None if family == "win9x" else "registered"
                expected = {"ac3filter.ax": "unregistered", "ffdshow.ax": "registered",
                            "cddareader.ax": cddareader}
                # The regsvr32 processes run on after the program.
                wait_for(lambda: all(self.module_state(m) == s for m, s in expected.items()
                                     if s is not None), "the module registrations")
                time.sleep(0.5)
                self.assertEqual({m: self.module_state(m) for m in expected}, expected)


class CleanupStopTest(unittest.TestCase):
    """The registry error of the platform probe, and a missing regsvr32.exe."""

    def prefix(self, name):
        prefix = PrefixCopy(name, stand_ins=True)
        self.addCleanup(prefix.remove)
        return prefix

    def test_a_product_name_that_is_no_text_ends_with_the_registry_error(self):
        prefix = self.prefix("cleanup-bad-product")
        result = wine_run(["reg.exe", "add", NT_VERSION_KEY, "/v", "ProductName",
                           "/t", "REG_DWORD", "/d", "7", "/f"], prefix=prefix.path)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(prefix.reg_query(NT_VERSION_KEY, "ProductName"), "0x7")

        install = cleanup_installation(self)
        before = listing(install)
        code, seen = run_program(PROGRAM, install, prefix,
                                 install.env(WINEDLLOVERRIDES=NATIVE_TOOLS),
                                 dialog="Anwendungsfehler")
        rest = e2e_test.error_box_message(self, seen, "ERegistryException", PROGRAM)
        self.assertEqual(rest, "Ung\u00fcltiger Datentyp f\u00fcr 'ProductName'.")
        self.assertEqual(code, 1)
        # Steps A and B ran before the probe; nothing after it.
        expected = expected_starts(install, "nt")[:2]
        self.assertEqual(recorded_starts(install, len(expected)), lowered(expected))
        self.assertEqual(listing(install), before)

    def test_the_product_name_is_not_read_on_the_other_families(self):
        prefix = self.prefix("cleanup-bad-product-other")
        wine_run(["reg.exe", "add", NT_VERSION_KEY, "/v", "ProductName",
                  "/t", "REG_DWORD", "/d", "7", "/f"], prefix=prefix.path)
        for family in ("win9x", "win32s"):
            with self.subTest(family=family):
                set_family(prefix, family)
                install = cleanup_installation(self)
                code, _ = run_program(PROGRAM, install, prefix,
                                      install.env(WINEDLLOVERRIDES=NATIVE_TOOLS))
                self.assertEqual(code, 0)
                expected = expected_starts(install, family)
                self.assertEqual(recorded_starts(install, len(expected)), lowered(expected))

    def test_missing_regsvr32_shows_the_path_and_does_nothing(self):
        prefix = self.prefix("cleanup-no-regsvr32")
        prefix.delete(REGSVR32)
        install = cleanup_installation(self)
        before = listing(install)
        code, seen = run_program(PROGRAM, install, prefix,
                                 install.env(WINEDLLOVERRIDES=NATIVE_TOOLS), dialog=PROGRAM)
        e2e_test.assert_message_dialog(self, seen, PROGRAM, REGSVR32 + " found failed")
        self.assertEqual(code, 0)
        time.sleep(0.5)
        self.assertEqual(install.lines(), [], "something was started")
        self.assertEqual(listing(install), before)


class CleanupCodePageTest(unittest.TestCase):
    """The registry error in another ANSI code page: Wine takes the code page
    from each process's locale, so the program runs under a Russian (1251) and
    a Japanese (932) one, from VELMOR_E2E_LOCALES. Neither has a "\u00fc": the
    box must show the system's best fit, "u", and no letter may be swallowed,
    as a DBCS lead byte swallows the one after it."""

    # The locale and the box's text. Under Windows-1252, had the locale not
    # taken, the box would keep its "\u00fc".
    CASES = [
        ("ru_RU.UTF-8", "Ungultiger Datentyp fur 'ProductName'."),
        ("ja_JP.UTF-8", "Ungultiger Datentyp fur 'ProductName'."),
    ]

    def test_the_registry_error_reads_right_in_each_code_page(self):
        locales = os.environ.get("VELMOR_E2E_LOCALES", "")
        if not os.path.isdir(locales):
            raise RuntimeError("no locales made for the test (run through ctest): %r" % locales)
        prefix = PrefixCopy("cleanup-code-pages", stand_ins=True)
        self.addCleanup(prefix.remove)
        wine_run(["reg.exe", "add", NT_VERSION_KEY, "/v", "ProductName",
                  "/t", "REG_DWORD", "/d", "7", "/f"], prefix=prefix.path)
        for locale, text in self.CASES:
            with self.subTest(locale=locale):
                env = {"LOCPATH": locales, "LC_ALL": locale}
                install = cleanup_installation(self)
                code, seen = run_program(PROGRAM, install, prefix,
                                         install.env(WINEDLLOVERRIDES=NATIVE_TOOLS, **env),
                                         dialog="Anwendungsfehler")
                # The system's box labels its button in the locale's language,
                # so only its text is ours to check.
                self.assertEqual((seen["exit"], seen.get("caption")), (0, "Anwendungsfehler"), seen)
                self.assertEqual(len(seen["static"]), 1, seen)
                first, _, rest = seen["static"][0].partition("\n")
                self.assertRegex(first, r"^Exception ERegistryException in Modul "
                                        r"velmor-cleanup\.exe bei [0-9A-F]{8}\.$")
                self.assertEqual(rest, text)
                self.assertEqual(code, 1)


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
        cls.prefix = PrefixCopy("cleanup-dll-search", stand_ins=True)
        result = wine_run(["reg.exe", "add", cls.SESSION_MANAGER, "/v", "SafeDllSearchMode",
                           "/t", "REG_DWORD", "/d", "0", "/f"], prefix=cls.prefix.path)
        assert result.returncode == 0, "reg.exe add failed"
        for name in cls.DECOYS:
            result = wine_run(["reg.exe", "add", APP_DEFAULTS + "\\DllOverrides", "/v",
                               name[:-len(".dll")], "/t", "REG_SZ", "/d", "native,builtin",
                               "/f"], prefix=cls.prefix.path)
            assert result.returncode == 0, "reg.exe add failed"

    @classmethod
    def tearDownClass(cls):
        cls.prefix.remove()

    def installation_with_decoys(self):
        install = cleanup_installation(self)
        for folder in ("", "Filters", "Filters\\AC3Filter", "Filters\\ffdshow"):
            for name in self.DECOYS:
                shutil.copyfile(os.environ["VELMOR_E2E_DECOY_DLL"],
                                os.path.join(install.root, *folder.split("\\"), name))
        self.decoy_log = install.root + ".decoys.log"
        self.addCleanup(lambda: os.path.exists(self.decoy_log) and os.remove(self.decoy_log))
        return install

    def decoys_loaded(self):
        if not os.path.exists(self.decoy_log):
            return []
        with open(self.decoy_log, encoding="cp1252") as f:
            return f.read().splitlines()

    def test_the_registry_is_read_through_the_system_advapi32(self):
        wine_run(["reg.exe", "delete", NT_VERSION_KEY, "/v", "ProductName", "/f"],
                 prefix=self.prefix.path)
        wine_run(["reg.exe", "add", NT_VERSION_KEY, "/v", "ProductName", "/t", "REG_SZ",
                  "/d", "Microsoft Windows 2000", "/f"], prefix=self.prefix.path)
        install = self.installation_with_decoys()
        code, _ = run_program(PROGRAM, install, self.prefix,
                              install.env(WINEDLLOVERRIDES=NATIVE_TOOLS,
                                          VELMOR_DECOY_LOG=windows_path(self.decoy_log)))
        self.assertEqual(code, 0)
        expected = expected_starts(install, "nt")
        self.assertEqual(recorded_starts(install, len(expected)), lowered(expected))
        self.assertEqual(self.decoys_loaded(), [])

    def test_the_error_box_comes_from_the_system_user32(self):
        wine_run(["reg.exe", "add", NT_VERSION_KEY, "/v", "ProductName",
                  "/t", "REG_DWORD", "/d", "7", "/f"], prefix=self.prefix.path)
        install = self.installation_with_decoys()
        code, seen = run_program(PROGRAM, install, self.prefix,
                                 install.env(WINEDLLOVERRIDES=NATIVE_TOOLS,
                                             VELMOR_DECOY_LOG=windows_path(self.decoy_log)),
                                 dialog="Anwendungsfehler")
        rest = e2e_test.error_box_message(self, seen, "ERegistryException", PROGRAM)
        self.assertEqual(rest, "Ung\u00fcltiger Datentyp f\u00fcr 'ProductName'.")
        self.assertEqual(code, 1)
        self.assertEqual(self.decoys_loaded(), [])


class CleanupLongProductNameTest(unittest.TestCase):
    """A ProductName far longer than any buffer a program keeps: read whole
    or not, it only describes the system, and the run goes on to its end."""

    LENGTH = 1024 * 1024

    @classmethod
    def setUpClass(cls):
        cls.prefix = PrefixCopy("cleanup-long-product")
        # No command line holds a value this long: the prefix's own regedit
        # imports it from a file, before the stand-ins take its place.
        text = "".join(chr(ord("A") + i % 26) for i in range(cls.LENGTH))
        with tempfile.NamedTemporaryFile("w", suffix=".reg", encoding="ascii", newline="\r\n",
                                         delete=False) as reg:
            reg.write("REGEDIT4\n\n[%s]\n\"ProductName\"=\"%s\"\n\n"
                      % (NT_VERSION_KEY.replace("HKLM", "HKEY_LOCAL_MACHINE", 1), text))
        try:
            wine_run(["regedit.exe", "/s", windows_path(reg.name)], prefix=cls.prefix.path)
        finally:
            os.remove(reg.name)
        cls.written = cls.prefix.reg_query(NT_VERSION_KEY, "ProductName")
        cls.expected_value = text
        cls.prefix.replace(REGSVR32, RECORDING_TOOL)
        cls.prefix.replace(REGEDIT, RECORDING_TOOL)

    @classmethod
    def tearDownClass(cls):
        cls.prefix.remove()

    def test_the_run_ends_with_0_after_every_start_and_the_deletions(self):
        self.assertTrue(self.written == self.expected_value,
                        "ProductName not written whole: %s characters"
                        % (None if self.written is None else len(self.written)))
        install = cleanup_installation(self)
        before = listing(install)
        # An error box would hold the program: the probe closes it and shows
        # what it said.
        code, seen = run_program(PROGRAM, install, self.prefix,
                                 install.env(WINEDLLOVERRIDES=NATIVE_TOOLS),
                                 dialog="Anwendungsfehler")
        self.assertNotEqual(seen["exit"], 0, "an error box was shown: %s" % seen)
        self.assertEqual(code, 0)
        expected = expected_starts(install, "nt")
        self.assertEqual(recorded_starts(install, len(expected)), lowered(expected))
        for name in LEFTOVERS:
            del before[name]
        self.assertEqual(listing(install), before)


if __name__ == "__main__":
    unittest.main()
