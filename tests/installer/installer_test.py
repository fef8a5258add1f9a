#!/usr/bin/env python3
"""The packages of examples/installer under the 32-bit Wine, each
taken through every path a package takes: the silent install, the uninstall
from the Start menu, from the uninstall entry and silently as a deployment
tool does it, a reinstall, a user's own files in the folder, a file type's
handler there before the install and back after the uninstall; and for
the Windows Installer package a newer and an older version, a repair, a
modify, and a failed install after the import and a failed uninstall,
each rolled back. And every row of
velmor_harness.helper_rows, a helper that fails, shows a window, runs too
long or starts a tool that starts another, through the packages of the
technologies it names. Each package is its technology's one script built
from the release ZIP, as a packager builds it; those written for the 1.0
kit take the paths a deployment tool takes.

VELMOR_PACKAGE picks the package's row of velmor_harness.packages.PACKAGES
and VELMOR_HELPER_ROW the helper row, so that ctest runs each package and
path, and each package and helper row, as a test of its own.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from velmor_harness import helper_rows, throwaway_authority
from velmor_tools import behaviour, wine
from velmor_tools.installation import FILE_TYPE_KEY, IMPORTED_KEY
from velmor_harness.packages import (AFTER_CLEANUP, CLEANUP_CALLS, LEFTOVERS, RECORD,
                                     REFUSAL, ROLLED_BACK, SETUP_CALLS, SETUP_HELPERS, SETUP_STEPS,
                                     UNINSTALL_CALLS, UNINSTALL_STEPS, PackageCase, install_dir)
from velmor_tools.person import Probe
from velmor_tools.wine import slow, wait_for

# ERROR_INSTALL_FAILURE, msiexec's exit code for a failed install.
INSTALL_FAILURE = 1603
# A failed install's rollback actions, one a setup helper, in the helpers'
# order: regsvr32 /u for AC3Filter, velmor-ffdshow-remove for ffdshow; and
# what each starts, as the log names it.
ROLLBACK_ACTIONS = ("RollbackAc3filterSetup", "RollbackFfdshowSetup")
ROLLBACK_STARTS = ("regsvr32.exe /u", "velmor-ffdshow-remove.exe")
# Wine's Windows Installer rolls an install back by removing what it
# installed first and running the package's rollback actions after that,
# those of helpers that never ran among them; Windows runs the rollback in
# the script's reverse order from where the install failed, each rollback
# action before the files it needs go. Under Wine they so find no folder to
# start in (ERROR_DIRECTORY), or once the import's record keeps the
# installation folder until its own rollback, no helper there
# (ERROR_FILE_NOT_FOUND); and what the helpers registered stays registered.
ERROR_FILE_NOT_FOUND = 2
ERROR_DIRECTORY = 267
ROLLBACK_ERRORS = (ERROR_DIRECTORY, ERROR_FILE_NOT_FOUND)
# The failing packages' velmor-ffdshow-setup.exe, a text file.
FFDSHOW_SETUP_FAILED = (helper_rows.NOT_STARTED % helper_rows.BAD_EXE_FORMAT).format(
    helper=helper_rows.FFDSHOW_SETUP)


class InstallerCase(PackageCase):

    def assert_rolled_back(self, text, after, helper="velmor-ffdshow-setup",
                           wine_leaves=behaviour.module_states(
                               behaviour.starts("velmor-ac3filter-setup"))):
        """After the failure of the setup helper `helper`, which the log
        tells before `after`, the install's rollback ran the rollback action
        of each helper up to that one, last first; under Wine in a folder
        already gone (see ERROR_DIRECTORY), so that the modules stay as
        `wine_leaves` says."""
        ran = SETUP_HELPERS.index(helper) + 1
        starts = [text.find(": %s." % action, after) for action in ROLLBACK_ACTIONS[ran - 1::-1]]
        self.assertTrue(all(start > after for start in starts), starts)
        self.assertEqual(starts, sorted(starts))
        for start, error in zip(ROLLBACK_STARTS[:ran], ROLLBACK_ERRORS):
            self.assertIn((helper_rows.NOT_STARTED % error).format(helper=start), text[after:])
        self.assertEqual(self.module_states(), wine_leaves)


class PackagePathsTest(InstallerCase):

    def test_silent_install(self):
        self.install()
        # Each helper ran once, in the installation folder.
        self.assert_setup_done(self.module_calls())
        # The paths that start from an installed package start from this.
        self.keep_install()

    def test_silent_install_into_the_default_folder(self):
        # Given no folder, each package takes its own in the Program Files
        # folder: under WOW64 the one of x86, as for any 32-bit package.
        self.use_folder(install_dir(self.product.default_folder))
        self.install(default_folder=True)
        self.assert_setup_done(self.module_calls())
        tree = self.start_silent_uninstall()
        code, windows, ended = tree.wait()
        self.assertEqual((code, ended), (0, True))
        self.assert_cleanup_done(self.module_calls()[len(SETUP_CALLS):])
        self.assert_removed(windows, [])

    def test_uninstall_from_the_start_menu(self):
        self.installed()
        setup_calls = len(self.module_calls())
        # The shortcut, opened as the shell opens it.
        shortcut = self.shortcuts()[0]
        shortcut = "C:\\" + os.path.relpath(shortcut, self.prefix.file("C:\\")).replace("/", "\\")
        tree = self.start('C:\\windows\\system32\\start.exe "%s"' % shortcut)
        runs = 1
        if self.package.menu_runs_cleanup:
            # velmor-cleanup in its working folder, which starts the
            # uninstaller last; the uninstaller runs velmor-cleanup once
            # more, itself, to wait for all it starts.
            wait_for(lambda: len(self.module_calls()) >= setup_calls + len(CLEANUP_CALLS),
                     "velmor-cleanup's work", timeout=slow())
            wait_for(lambda: not LEFTOVERS & set(self.listing()), "the leftovers' deletion",
                     timeout=slow())
            self.assert_cleanup_done(self.module_calls()[setup_calls:], CLEANUP_CALLS)
            runs = 2
        # Then its uninstaller, which a user goes through.
        self.press_through_uninstaller()
        code, windows, ended = tree.wait()
        self.assertEqual((code, ended), (0, True))
        calls = self.module_calls()[setup_calls:]
        self.assertEqual(len(calls), (runs - 1) * len(CLEANUP_CALLS) + len(UNINSTALL_CALLS), calls)
        self.assert_cleanup_done(calls[(runs - 1) * len(CLEANUP_CALLS):])
        self.assert_removed(windows, self.package.windows)

    def test_uninstall_from_the_uninstall_entry(self):
        self.installed()
        setup_calls = len(self.module_calls())
        # Wine's own uninstaller starts the entry's UninstallString, as
        # Add/Remove Programs does.
        tree = self.start("uninstaller.exe --remove " + self.entry())
        self.press_through_uninstaller()
        code, windows, ended = tree.wait()
        self.assertEqual((code, ended), (0, True))
        self.assertEqual(os.listdir(tree.elsewhere), [])
        self.assert_cleanup_done(self.module_calls()[setup_calls:])
        self.assert_removed(windows, self.package.windows)

    def test_an_install_through_the_wizard(self):
        # As a person installs, page by page: the folder page's check of the
        # folder in its field lets it pass, and each helper's line goes to
        # what the wizard shows as well as into the log.
        log = self.log_file("install")
        command = self.package.wizard_install.format(
            installer=wine.windows_path(self.installer), folder=self.install_dir)
        tree = self.start(self.logged(command, log))
        probe = Probe(self.package.wizard_caption, self.prefix, close=self.package.wizard_buttons,
                      timeout_ms=wine.slow() * 1000)
        seen = probe.finish(timeout=wine.slow() * 2)
        self.assertEqual((seen["exit"], seen["pressed"]), (0, self.package.wizard_buttons))
        code, windows, ended = tree.wait()
        self.assertEqual((code, ended), (0, True))
        self.assertEqual([window for window in windows if window[1].startswith("velmor-")], [])
        self.assert_setup_done(self.module_calls())
        self.assertEqual(self.entries(), [self.entry()])
        text = self.install_log(log)
        for helper in SETUP_HELPERS:
            self.assertIn(helper_rows.ENDED_WELL.format(helper=helper + ".exe"), text)

    def test_silent_uninstall(self):
        self.installed()
        setup_calls = len(self.module_calls())
        tree = self.start_silent_uninstall()
        code, windows, ended = tree.wait()
        self.assertEqual((code, ended), (0, True))
        self.assertEqual(os.listdir(tree.elsewhere), [])
        self.assert_cleanup_done(self.module_calls()[setup_calls:])
        self.assert_removed(windows, [])
        if self.package.uninstall_log:
            # A package that logs its uninstall unasked: the deployment
            # tool finds how each helper ended there.
            text = self.uninstall_log_text()
            for run in ("velmor-cleanup.exe", "velmor-ffdshow-remove.exe", "regsvr32.exe /u"):
                self.assertIn(helper_rows.ENDED_WELL.format(helper=run), text)

    # What the test registry file names, with all it holds.
    FILE_TYPE_KEYS = [FILE_TYPE_KEY, "HKCR\\VelmorTest.Sample", IMPORTED_KEY]
    PRIOR_HANDLER = 'REGEDIT4\n\n[HKEY_CLASSES_ROOT\\.velmortest]\n@="Prior.Handler"\n'

    def test_a_prior_handler_comes_back(self):
        # A handler of .velmortest before the install: the import replaces
        # it, and the uninstall puts it back and deletes what the import made,
        # below HKCR and in the view of HKLM\Software the import wrote to.
        self.prefix.import_reg(self.PRIOR_HANDLER)
        before = self.prefix.read_registry(below=self.FILE_TYPE_KEYS)
        self.assertEqual(before.value(FILE_TYPE_KEY), "Prior.Handler")
        self.install()
        self.assertEqual(self.registry().value(FILE_TYPE_KEY), "VelmorTest.Sample")
        log = self.log_file("uninstall")
        code, windows, ended = self.start_silent_uninstall(log=log).wait()
        self.assertEqual((code, ended, windows), (0, True, []))
        self.assertIn("velmor-registry.undo: the import undone: 1 keys and values put back",
                      self.install_log(log))
        after = self.prefix.read_registry(below=self.FILE_TYPE_KEYS)
        self.assertEqual(after.contents(), before.contents())

    def test_reinstall(self):
        self.installed()
        self.install()
        # The helpers ran again, and there is still one entry.
        self.assert_in_turn(self.module_calls(), SETUP_STEPS * 2)
        tree = self.start_silent_uninstall()
        code, windows, ended = tree.wait()
        self.assertEqual((code, ended), (0, True))
        self.assert_cleanup_done(self.module_calls()[len(SETUP_CALLS) * 2:])
        self.assert_removed(windows, [])

    def test_a_users_files_stay(self):
        self.installed()
        own = {"notes.txt": b"mine\r\n", "config\\favourites.m3u": b"#EXTM3U\r\n"}
        for name, data in own.items():
            path = os.path.join(self.folder, *name.split("\\"))
            # A package that writes no leftovers has no config folder yet.
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        tree = self.start_silent_uninstall()
        code, _, ended = tree.wait()
        self.assertEqual((code, ended), (0, True))
        self.assertEqual(self.listing(),
                         {"notes.txt": 6, "config": None, "config\\favourites.m3u": 9})
        self.assertEqual(self.entries(), [])
        self.assertEqual(self.shortcuts(), [])

    # A folder the system's ANSI code page cannot spell, and the locale of
    # the run: the helpers would know it only as "?" or best-fit letters.
    REFUSED_FOLDERS = [(None, "C:\\\u041f\u0440\u043e\u0438\u0433\u0440\u044b\u0432\u0430\u0442\u0435\u043b\u044c"),
                       ("ru_RU.UTF-8", "C:\\M\u00fcller")]

    def test_a_folder_the_code_page_cannot_spell_is_refused(self):
        drive_c_before = os.listdir(self.prefix.file("C:\\"))
        for locale, folder in self.REFUSED_FOLDERS:
            with self.subTest(locale=locale, folder=folder):
                self.use_folder(folder, locale)
                log = self.prefix.path + ".install.log"
                self.addCleanup(lambda: os.path.exists(log) and os.remove(log))
                tree = self.start_install(log=log)
                code, windows, ended = tree.wait()
                self.assertEqual((code, ended), (self.package.refused_exit, True))
                self.assertEqual(windows, [])
                self.assertIn(REFUSAL, self.install_log(log))
                self.assert_nothing_installed()
                # Not in the folder a best fit names either.
                self.assertEqual(os.listdir(self.prefix.file("C:\\")), drive_c_before)
                self.assertEqual(self.module_calls(), [])

    # Folders with letters beyond ASCII that the code page spells: two-byte
    # letters whose second byte is a backslash's ("\u8868" and "\u30bd" in
    # code page 932), and Cyrillic under 1251.
    SPELT_FOLDERS = [("ja_JP.UTF-8", "C:\\\u8868\u793a\u30bd\u30d5\u30c8"),
                     ("ru_RU.UTF-8", "C:\\\u041f\u0440\u043e\u0438\u0433\u0440\u044b\u0432\u0430\u0442\u0435\u043b\u044c")]

    def test_a_folder_the_code_page_spells_is_installed_and_removed(self):
        for locale, folder in self.SPELT_FOLDERS:
            with self.subTest(locale=locale, folder=folder):
                self.forget_modules()
                self.use_folder(folder, locale)
                self.install()
                setup_calls = self.module_calls()
                self.assert_setup_done(setup_calls)
                tree = self.start_silent_uninstall()
                code, windows, ended = tree.wait()
                self.assertEqual((code, ended), (0, True))
                self.assert_cleanup_done(self.module_calls()[len(setup_calls):])
                self.assert_removed(windows, [])

    def test_a_signed_package(self):
        # Built with the packager's key (here a throwaway one): the package
        # and what it carries verify, and it installs and goes as unsigned.
        folder = tempfile.mkdtemp(prefix="velmor-signed-package-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        self.addCleanup(throwaway_authority.remove_authority)
        package = self.build_signed(folder)
        self.assertTrue(throwaway_authority.verified(throwaway_authority.osslsigncode_verify(package)), package)
        inside = self.package.signed_inside
        if inside.startswith("stream:"):
            carried = os.path.join(folder, "carried")
            with open(carried, "wb") as f:
                subprocess.run(["msiinfo", "extract", package, inside[len("stream:"):]],
                               stdout=f, check=True)
        self.install(package, signed=True)
        if not inside.startswith("stream:"):
            carried = os.path.join(self.folder, inside)
        self.assertTrue(throwaway_authority.verified(throwaway_authority.osslsigncode_verify(carried)), inside)
        tree = self.start_silent_uninstall(package)
        code, windows, ended = tree.wait()
        self.assertEqual((code, ended), (0, True))
        self.assert_removed(windows, [])

    def install_newer(self):
        """From the installed package, the newer version over it; the
        module calls the newer version's install made."""
        self.installed()
        setup_calls = len(self.module_calls())
        self.install(self.package_file("newer"), states=behaviour.module_states(
            behaviour.starts(behaviour.CLEANUP) + AFTER_CLEANUP
            + behaviour.starts("velmor-ac3filter-setup") + behaviour.starts("velmor-ffdshow-setup")))
        return self.module_calls()[setup_calls:]

    def test_a_newer_version(self):
        # A major upgrade: the installed version goes whole, its
        # velmor-cleanup awaited, before the newer version's helpers run.
        newer = self.package_file("newer")
        calls = self.install_newer()
        self.assert_in_turn(calls, UNINSTALL_STEPS + SETUP_STEPS)
        self.assertEqual(self.entry_value("DisplayVersion", newer), "1.1.0")
        tree = self.start_silent_uninstall(newer)
        code, windows, ended = tree.wait()
        self.assertEqual((code, ended), (0, True))
        self.assert_removed(windows, [])

    def test_an_older_version_is_refused(self):
        newer = self.package_file("newer")
        self.install_newer()
        states = self.module_states()
        calls = len(self.module_calls())
        log = self.log_file("older")
        code, windows, ended = self.start_install(log=log).wait()
        self.assertEqual((code, ended, windows), (INSTALL_FAILURE, True, []))
        # Windows logs the launch condition's message; Wine only that the
        # condition failed, with the newer version found.
        text = self.install_log(log)
        self.assertRegex(text, r"LaunchConditions\. Return value [03]\.")
        self.assertIn("NEWERVERSIONFOUND = " + self.entry(newer), text)
        # The newer version stays as it was, and no helper ran.
        self.assertEqual(self.entries(), [self.entry(newer)])
        self.assertEqual(self.entry_value("DisplayVersion", newer), "1.1.0")
        self.assertEqual(self.installed_listing(), self.installed_files())
        self.assertEqual(len(self.module_calls()), calls)
        self.assertEqual(self.module_states(), states)

    def test_a_newer_version_that_fails(self):
        # The installed version's removal is a transaction of its own, done
        # before the newer version installs anything: when the newer one's
        # helper fails, its rollback leaves neither version.
        self.installed()
        setup_calls = len(self.module_calls())
        log = self.log_file("newer-failing")
        code, windows, ended = self.start_install(self.package_file("newer-failing"),
                                                  log=log).wait()
        self.assertEqual((code, ended, windows), (INSTALL_FAILURE, True, []))
        text = self.install_log(log)
        self.assertIn(FFDSHOW_SETUP_FAILED, text)
        calls = self.module_calls()[setup_calls:]
        self.assert_in_turn(calls, UNINSTALL_STEPS + SETUP_STEPS[:1])
        self.assert_nothing_installed()
        # What 1.0.0's uninstall left and 1.1.0's first helper registered.
        self.assert_rolled_back(text, text.index(FFDSHOW_SETUP_FAILED),
                                wine_leaves=behaviour.module_states(
                                    behaviour.starts(behaviour.CLEANUP) + AFTER_CLEANUP
                                    + behaviour.starts("velmor-ac3filter-setup")))

    def package_that_fails_at(self, sequence, condition, name):
        """A copy of the package that fails at `sequence` when `condition`
        holds: one more deferred action of our DLL, given no
        CustomActionData."""
        folder = tempfile.mkdtemp(prefix="velmor-%s-" % name)
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        package = os.path.join(folder, "quill-%s.msi" % name)
        shutil.copyfile(self.installer, package)
        for query in ("INSERT INTO CustomAction (Action, Type, Source, Target) "
                      "VALUES ('FailHere', 3073, 'VelmorActions', 'RunHelper')",
                      "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) "
                      "VALUES ('FailHere', '%s', %d)" % (condition, sequence)):
            subprocess.run(["msibuild", package, "-q", query], check=True)
        return package

    def test_a_failed_uninstall_is_rolled_back(self):
        # An uninstall that fails after velmor-cleanup rolls back: the
        # package stays, and the rollback actions register again what the
        # uninstall unregistered, ffdshow with velmor-ffdshow-setup and then
        # AC3Filter with velmor-ac3filter-setup.
        # After velmor-cleanup and what undoes its registrations.
        package = self.package_that_fails_at(1570, "$Cleanup=2", "failing-uninstall")
        self.install(package)
        setup_calls = len(self.module_calls())
        log = self.log_file("uninstall")
        code, windows, ended = self.start_silent_uninstall(package, log=log).wait()
        self.assertEqual((code, ended, windows), (INSTALL_FAILURE, True, []))
        self.assertIn("RunHelper: CustomActionData is not", self.install_log(log))
        calls = self.module_calls()[setup_calls:]
        self.assert_in_turn(calls, UNINSTALL_STEPS + SETUP_STEPS[::-1])
        states = self.module_states()
        self.assertEqual((states["ac3filter.ax"], states["ffdshow.ax"]), ("registered",) * 2)
        # The rollback put the files and the shortcut back, and the import's
        # record with them, made again by the undo's rollback. Wine's does
        # not put back the product's registration, whose uninstall entry so
        # is gone; Windows' does.
        self.assertEqual(self.installed_listing(), self.installed_files())
        self.assertIn(RECORD, self.listing())
        self.assertEqual(len(self.shortcuts()), 1)
        self.assertEqual(self.entries(), [])

    def test_a_failed_install_puts_the_file_types_back(self):
        # The import's record has a rollback of its own: an install that
        # fails after the import leaves the file types as they were, the
        # handler there before included, and no folder.
        # Once velmor-ffdshow-setup has imported the registry file.
        package = self.package_that_fails_at(4045, "$Ffdshow=3", "failing-install")
        self.prefix.import_reg(self.PRIOR_HANDLER)
        before = self.prefix.read_registry(below=self.FILE_TYPE_KEYS)
        log = self.log_file("install")
        code, windows, ended = self.start_install(package, log=log).wait()
        self.assertEqual((code, ended, windows), (INSTALL_FAILURE, True, []))
        self.assertIn("velmor-registry.undo: the import undone: 1 keys and values put back",
                      self.install_log(log))
        after = self.prefix.read_registry(below=self.FILE_TYPE_KEYS)
        self.assertEqual(after.contents(), before.contents())
        self.assert_nothing_installed()

    def test_a_repair(self):
        # Windows Installer's repair reinstalls the files and runs both setup
        # helpers again, and velmor-cleanup not at all.
        self.installed()
        calls = self.module_calls()
        command = "msiexec.exe /i %s REINSTALL=ALL REINSTALLMODE=vomus /qn" % (
            wine.windows_path(self.installer))
        code, windows, ended = self.start(command).wait()
        self.assertEqual((code, ended, windows), (0, True, []))
        after = self.module_calls()
        self.assertEqual(after[:len(calls)], calls)
        self.assert_setup_done(after[len(calls):])
        self.assertEqual(self.entries(), [self.entry()])
        self.assertEqual(self.installed_listing(), self.installed_files())

    def test_a_modify_that_removes_the_feature(self):
        # Removing the one feature removes the product: velmor-cleanup runs
        # before the files go, and the setup helpers do not run.
        self.installed()
        setup_calls = len(self.module_calls())
        command = "msiexec.exe /i %s REMOVE=Complete /qn" % self.entry()
        code, windows, ended = self.start(command).wait()
        self.assertEqual((code, ended), (0, True))
        self.assert_cleanup_done(self.module_calls()[setup_calls:])
        self.assert_removed(windows, [])


class HelperRowsTest(InstallerCase):

    def test_the_row(self):
        # The row VELMOR_HELPER_ROW names, through VELMOR_PACKAGE's package:
        # its exit code, its log's lines, the modules' calls in turn, and
        # what it leaves.
        name = os.environ.get("VELMOR_HELPER_ROW", "")
        if name not in helper_rows.ROWS:
            raise RuntimeError("VELMOR_HELPER_ROW must name one of %s" % list(helper_rows.ROWS))
        row = helper_rows.ROWS[name]
        if row.at == helper_rows.UNINSTALL:
            self.installed()
            before, states = len(self.module_calls()), self.module_states()
        else:
            before, states = 0, dict.fromkeys(behaviour.MODULE_FOLDERS)
        self.change_prefix(row.prefix)
        self.env.update(row.env)
        helper_log = self.log_file("helper")
        self.env["VELMOR_TEST_HELPER_LOG"] = wine.windows_path(helper_log)
        log = self.log_file(row.at)
        if row.at == helper_rows.UNINSTALL:
            tree = self.start_silent_uninstall(log=log)
        else:
            tree = self.start_install(self.package_file(row.variant) if row.variant else None,
                                      log=log, time_limit=row.time_limit)
        code, windows, ended = tree.wait()
        failed = row.outcome == helper_rows.FAILED
        self.assertEqual((code, ended), (self.package.failed_exit if failed else 0, True))
        if row.at == helper_rows.INSTALL:
            # Nothing of the install runs on after the installer. (An
            # uninstaller runs on from a copy of its own in the temporary
            # folder: there only `ended` tells that all of it has ended.)
            self.assertEqual(tree.running, [])
        if not row.window:
            self.assertEqual(windows, [])
        text = self.install_log(log)
        after = self.assert_lines_in_turn(text, row)
        if row.variant == helper_rows.EXITING:
            # The stand-in got no command line of the kit's, and the
            # installation folder as its current directory.
            program = self.install_dir + "\\" + row.helper
            with open(helper_log, encoding=self.encoding) as f:
                self.assertEqual(f.read().splitlines(),
                                 ["%s\t%s" % (wine.command_line_seen(program, ""), self.install_dir)])
        calls = self.module_calls()[before:]
        self.assert_in_turn(calls, row.steps)
        # A grandchild outlived its starter, so that only a wait for the
        # whole tree waited for it.
        registered = {call[1]: call.ended for call in calls if call[0] == "DllRegisterServer"}
        for call in calls:
            if call[0] == "DllInstall":
                self.assertGreater(call.ended, registered[call[1]], calls)
        for call, module in calls:
            if call in ("DllRegisterServer", "DllUnregisterServer"):
                states[module] = "registered" if call == "DllRegisterServer" else "unregistered"
        if row.outcome == helper_rows.INSTALLED:
            self.assert_installed(states=states)
        elif row.outcome == helper_rows.REMOVED and not self.package.cleans_leftovers:
            # velmor-cleanup stopped before its deletions: the leftovers of
            # the package's use stay, and nothing of the package.
            self.assertEqual(self.installed_listing(), set())
            self.assertEqual((self.entries(), self.shortcuts()), ([], []))
            self.assertEqual(self.module_states(), states)
        elif row.outcome == helper_rows.REMOVED:
            self.assert_nothing_installed()
            self.assertEqual(self.module_states(), states)
        elif self.package.failed_install == ROLLED_BACK:
            self.assert_nothing_installed()
            self.assert_rolled_back(text, after, os.path.splitext(row.helper)[0],
                                    wine_leaves=states)
        else:
            self.assert_failed_install_left()
            self.assertEqual(self.module_states(), states)

    def change_prefix(self, change):
        """Does to the prefix what a row's `prefix` says."""
        if change == helper_rows.NO_REGSVR32:
            self.prefix.delete(wine.REGSVR32)
        elif change == helper_rows.REGSVR32_NO_PROGRAM:
            self.prefix.write(wine.REGSVR32, helper_rows.NOT_A_PROGRAM)
        elif change is not None:
            raise ValueError("no such change of the prefix: %r" % change)

    def assert_lines_in_turn(self, text, row):
        """`text` has the row's lines, each after the one before; gives the
        position after the last. A tree ended past its time limit was ended
        at that limit, as the line's time says."""
        fields = {"helper": row.helper, "limit": row.time_limit, "offset": "\0"}
        if any("{system_text}" in line for line in row.lines):
            fields["system_text"] = self.prefix.system_text(helper_rows.BAD_EXE_FORMAT)
        at = 0
        for line in row.lines:
            pattern = re.escape(line.format(**fields)).replace("\0", "[0-9A-F]{8}")
            found = re.compile(pattern).search(text, at)
            self.assertIsNotNone(found, "%s not in the log after %r" % (pattern, text[:at][-300:]))
            at = found.end()
            if line == helper_rows.OVER_TIME:
                ran = helper_rows.RAN.match(text, at)
                self.assertIsNotNone(ran, "no time after %r" % text[found.start():at + 40])
                self.assertGreaterEqual(float(ran.group(1)), row.time_limit)
                self.assertLessEqual(float(ran.group(1)),
                                     row.time_limit + helper_rows.OVER_LIMIT_MARGIN)
        return at


if __name__ == "__main__":
    unittest.main()
