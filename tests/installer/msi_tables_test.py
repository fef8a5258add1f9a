#!/usr/bin/env python3
"""A built Windows Installer package's tables, read with msiinfo: each of
our actions stands where it does its work (wixl has put an action given by
After= after InstallFinalize, where a deferred action does nothing), runs as
it must and when it must, and the tables keep the rules of Microsoft's
validation (ICE) that apply to them, each named by its number: no validator
runs here, so the rules are read off the tables as each ICE documents it.
"""

import os
import unittest

from velmor_tools import config, msi_tables

# The package read: the one built from minimal.wxs, or the one VELMOR_PACKAGE
# names (the package written for the 1.0 kit), which schedules the same
# actions.
PACKAGE = os.environ.get("VELMOR_PACKAGE", "msi")
# msidbCustomActionType bits.
DLL_IN_BINARY = 1
SET_PROPERTY = 51
CONTINUE = 64
ROLLBACK = 256
COMMIT = 512
DEFERRED = 1024
NO_IMPERSONATE = 2048
# msidbComponentAttributesRegistryKeyPath; the Registry table's HKCU root.
REGISTRY_KEY_PATH = 4
HKCU = 1
# msidbUpgradeAttributes bits.
ONLY_DETECT = 2
VERSION_MAX_INCLUSIVE = 512
# The folders Windows Installer counts as the user's profile (ICE38).
PROFILE_FOLDERS = {"AppDataFolder", "DesktopFolder", "FavoritesFolder", "LocalAppDataFolder",
                   "MyPicturesFolder", "NetHoodFolder", "PersonalFolder", "PrintHoodFolder",
                   "ProgramMenuFolder", "RecentFolder", "SendToFolder", "StartMenuFolder",
                   "StartupFolder", "TemplateFolder"}


class MsiTablesTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.package = config.current().packages[PACKAGE]["file"]

    # The action, what it must come after, what it must come before.
    ORDER = [
        ("CheckInstallFolder", "CostFinalize", "InstallInitialize"),
        ("RemoveExistingProducts", "InstallValidate", "InstallInitialize"),
        ("RunCleanup", "InstallInitialize", "RemoveFiles"),
        ("RunCleanup", "SetRunCleanup", "RemoveFiles"),
        # velmor-cleanup's registrations undone after it, before the files go.
        ("RunFfdshowRemove", "RunCleanup", "RemoveFiles"),
        ("UnregisterCddareader", "RunCleanup", "RemoveFiles"),
        ("RunAc3filterSetup", "InstallFiles", "InstallFinalize"),
        ("RunAc3filterSetup", "SetRunAc3filterSetup", "RunFfdshowSetup"),
        ("RunFfdshowSetup", "SetRunFfdshowSetup", "InstallFinalize"),
    ]

    def test_each_action_stands_where_it_does_its_work(self):
        sequence = {action: int(row[1]) for action, row in
                    msi_tables.table(self.package, "InstallExecuteSequence").items()}
        for action, after, before in self.ORDER:
            with self.subTest(action=action, after=after, before=before):
                self.assertLess(sequence[after], sequence[action])
                self.assertLess(sequence[action], sequence[before])

    # The action, its entry in our DLL, its kind of run.
    ACTIONS = [
        ("RunAc3filterSetup", "RunHelper", DLL_IN_BINARY | DEFERRED | NO_IMPERSONATE),
        ("RunFfdshowSetup", "RunHelper", DLL_IN_BINARY | DEFERRED | NO_IMPERSONATE),
        # An uninstall goes on past a cleanup that failed.
        ("RunCleanup", "RunHelper", DLL_IN_BINARY | DEFERRED | NO_IMPERSONATE | CONTINUE),
        # A rollback goes on whatever each of its steps gives.
        ("RollbackAc3filterSetup", "UnregisterModule",
         DLL_IN_BINARY | ROLLBACK | DEFERRED | NO_IMPERSONATE | CONTINUE),
        ("RollbackFfdshowSetup", "RunHelper",
         DLL_IN_BINARY | ROLLBACK | DEFERRED | NO_IMPERSONATE | CONTINUE),
        ("RollbackCleanup", "RunHelper",
         DLL_IN_BINARY | ROLLBACK | DEFERRED | NO_IMPERSONATE | CONTINUE),
        ("RunFfdshowRemove", "RunHelper", DLL_IN_BINARY | DEFERRED | NO_IMPERSONATE | CONTINUE),
        ("RollbackFfdshowRemove", "RunHelper",
         DLL_IN_BINARY | ROLLBACK | DEFERRED | NO_IMPERSONATE | CONTINUE),
        ("UnregisterCddareader", "UnregisterModule",
         DLL_IN_BINARY | DEFERRED | NO_IMPERSONATE | CONTINUE),
    ]

    def test_the_helpers_run_deferred_with_the_installers_rights(self):
        actions = msi_tables.table(self.package, "CustomAction")
        for action, entry, kind in self.ACTIONS:
            with self.subTest(action=action):
                action_type, source, target = actions[action][:3]
                self.assertEqual((int(action_type), source, target), (kind, "VelmorActions", entry))

    def test_the_check_of_the_folder_runs_before_the_folder_is_made(self):
        actions = msi_tables.table(self.package, "CustomAction")
        action_type = int(actions["CheckInstallFolder"][0])
        self.assertEqual(action_type & (DEFERRED | CONTINUE | 0x3F), DLL_IN_BINARY)
        self.assertIn("CheckInstallFolder", msi_tables.table(self.package, "InstallUISequence"))


    # Each helper's action, the rollback action that undoes it, what the
    # rollback starts, and when both run: by the state a component is going
    # to (3 installed: a first install and a repair; 2 removed: an
    # uninstall, a modify that removes the feature, a newer version's
    # removal of this one).
    RUNS = [
        ("RunAc3filterSetup", "RollbackAc3filterSetup", "[#Ac3filter]", "$Ac3filter=3"),
        ("RunFfdshowSetup", "RollbackFfdshowSetup", "[INSTALLDIR]velmor-ffdshow-remove.exe",
         "$Ffdshow=3"),
        ("RunCleanup", "RollbackCleanup", "[INSTALLDIR]velmor-ac3filter-setup.exe",
         "$Cleanup=2"),
        ("RunFfdshowRemove", "RollbackFfdshowRemove", "[INSTALLDIR]velmor-ffdshow-setup.exe",
         "$Cleanup=2"),
    ]

    def test_each_helper_has_a_rollback_before_it_and_runs_by_component_state(self):
        sequence = msi_tables.table(self.package, "InstallExecuteSequence")
        actions = msi_tables.table(self.package, "CustomAction")
        for action, rollback, undoes_with, condition in self.RUNS:
            with self.subTest(action=action):
                for name in (action, rollback, "Set" + action, "Set" + rollback):
                    self.assertEqual(sequence[name][0], condition, name)
                order = [int(sequence[name][1]) for name in
                         ("Set" + rollback, rollback, action)]
                self.assertEqual(order, sorted(order))
                self.assertLess(int(sequence["Set" + action][1]), int(sequence[action][1]))
                # Every deferred action is told the time limit and the UI level.
                self.assertEqual(actions["Set" + rollback][2],
                                 "[HELPERTIMELIMIT];[UILevel];" + undoes_with)
                self.assertTrue(actions["Set" + action][2].startswith(
                    "[HELPERTIMELIMIT];[UILevel];[INSTALLDIR]velmor-"), actions["Set" + action])

    # The record of the registry file's import and its undo (not in the
    # 1.0 kit): each action, its entry, the rollback action before it with
    # its entry, and the condition of both.
    RECORDS = [
        ("RecordFileTypes", "RecordFileTypes", "RollbackRecordFileTypes", "UndoFileTypes",
         "$Ffdshow=3", "$Ffdshow=3 AND NOT Installed"),
        ("UndoFileTypes", "UndoFileTypes", "RollbackUndoFileTypes", "RecordFileTypes",
         "$Cleanup=2", "$Cleanup=2"),
    ]

    def test_the_import_is_recorded_before_it_and_undone_after_the_helpers(self):
        if PACKAGE == "msi-1.0":
            self.skipTest("the 1.0 kit does not record the import")
        sequence = msi_tables.table(self.package, "InstallExecuteSequence")
        at = {action: int(row[1]) for action, row in sequence.items()}
        actions = msi_tables.table(self.package, "CustomAction")
        # Between the setup helpers, before the import; after every helper
        # of the uninstall, before the files go.
        self.assertLess(at["RunAc3filterSetup"], at["SetRollbackRecordFileTypes"])
        self.assertLess(at["RecordFileTypes"], at["SetRunFfdshowSetup"])
        self.assertLess(at["UnregisterCddareader"], at["SetRollbackUndoFileTypes"])
        self.assertLess(at["RunFfdshowRemove"], at["SetRollbackUndoFileTypes"])
        self.assertLess(at["UndoFileTypes"], at["RemoveFiles"])
        for action, entry, rollback, undoes_with, condition, rollback_condition in self.RECORDS:
            with self.subTest(action=action):
                order = [at[name] for name in ("Set" + rollback, rollback, "Set" + action, action)]
                self.assertEqual(order, sorted(order))
                self.assertEqual((sequence[action][0], sequence["Set" + action][0]),
                                 (condition, condition))
                self.assertEqual((sequence[rollback][0], sequence["Set" + rollback][0]),
                                 (rollback_condition, rollback_condition))
                for name, kind, dll_entry in ((action, 0, entry), (rollback, ROLLBACK, undoes_with)):
                    self.assertEqual((int(actions[name][0]), actions[name][1], actions[name][2]),
                                     (DLL_IN_BINARY | kind | DEFERRED | NO_IMPERSONATE | CONTINUE,
                                      "VelmorActions", dll_entry))
                    self.assertEqual(actions["Set" + name][2],
                                     "[HELPERTIMELIMIT];[UILevel];[INSTALLDIR]velmor-registry.undo")

    def test_an_administrative_install_runs_no_helper(self):
        # An administrative image only unpacks the files; none of our
        # actions stands in its sequences or in the advertisement's.
        ours = set(msi_tables.table(self.package, "CustomAction"))
        for name in ("AdminExecuteSequence", "AdminUISequence", "AdvertiseExecuteSequence",
                     "AdvertiseUISequence"):
            with self.subTest(sequence=name):
                self.assertEqual(ours & set(msi_tables.table(self.package, name)), set())

    def test_the_time_limit_has_a_default_and_a_standard_user_may_set_it(self):
        properties = msi_tables.table(self.package, "Property")
        self.assertEqual(properties["HELPERTIMELIMIT"], ["300"])
        secure = properties["SecureCustomProperties"][0].split(";")
        # An elevated install of a standard user's keeps only the secure
        # public properties of the command line.
        for name in ("INSTALLDIR", "HELPERTIMELIMIT"):
            self.assertIn(name, secure)

    def test_ice12_a_folder_set_by_property_is_set_before_costfinalize(self):
        sequence = {action: int(row[1]) for action, row in
                    msi_tables.table(self.package, "InstallExecuteSequence").items()}
        folders = set(msi_tables.table(self.package, "Directory"))
        for action, row in msi_tables.table(self.package, "CustomAction").items():
            if int(row[0]) & 0x3F == SET_PROPERTY and row[1] in folders:
                with self.subTest(action=action):
                    self.assertLess(sequence[action], sequence["CostFinalize"])

    def test_ice18_a_folder_as_key_path_is_in_createfolder(self):
        created = {(row[0], row[1]) for row in msi_tables.rows(self.package, "CreateFolder")}
        for component, row in msi_tables.table(self.package, "Component").items():
            if row[4] == "":
                with self.subTest(component=component):
                    self.assertIn((row[1], component), created)

    def profile_components(self):
        """The components whose folder lies in the user's profile."""
        parents = {folder: row[0] for folder, row in
                   msi_tables.table(self.package, "Directory").items()}

        def in_profile(folder):
            while folder:
                if folder in PROFILE_FOLDERS:
                    return True
                folder = parents.get(folder)
            return False
        return {component: row for component, row in
                msi_tables.table(self.package, "Component").items() if in_profile(row[1])}

    def test_ice38_ice43_a_component_in_the_profile_has_an_hkcu_key_path(self):
        registry = msi_tables.table(self.package, "Registry")
        features = set(msi_tables.table(self.package, "Feature"))
        shortcut_components = {row[2] for row in msi_tables.table(self.package, "Shortcut").values()
                               if row[3] not in features}  # not advertised
        profile = self.profile_components()
        self.assertTrue(profile, "the Start-menu folder's component")
        for component, row in profile.items():
            with self.subTest(component=component):
                self.assertTrue(int(row[2]) & REGISTRY_KEY_PATH, row)
                self.assertEqual(int(registry[row[4]][0]), HKCU, registry[row[4]])
        for component in shortcut_components:
            with self.subTest(shortcut_component=component):
                self.assertIn(component, profile)

    def test_ice64_a_profile_folder_is_removed(self):
        removed = {row[2] for row in msi_tables.table(self.package, "RemoveFile").values()
                   if row[1] == ""}
        for component, row in self.profile_components().items():
            with self.subTest(component=component):
                self.assertIn(row[1], removed)

    def test_ice61_only_older_versions_are_replaced(self):
        version = msi_tables.table(self.package, "Property")["ProductVersion"][0]
        secure = msi_tables.table(self.package, "Property")["SecureCustomProperties"][0].split(";")
        for row in msi_tables.rows(self.package, "Upgrade"):
            _, minimum, maximum, _, attributes, _, action_property = row
            with self.subTest(property=action_property):
                self.assertIn(action_property, secure)
                if int(attributes) & ONLY_DETECT:
                    continue
                self.assertEqual(maximum, version)
                self.assertFalse(int(attributes) & VERSION_MAX_INCLUSIVE)

    def test_ice68_ice77_every_script_action_is_valid_and_inside_the_script(self):
        sequence = {action: int(row[1]) for action, row in
                    msi_tables.table(self.package, "InstallExecuteSequence").items()}
        for action, row in msi_tables.table(self.package, "CustomAction").items():
            action_type = int(row[0])
            if not action_type & DEFERRED:
                continue
            with self.subTest(action=action):
                # Rollback and commit exclude each other, and both are in
                # the script only.
                self.assertNotEqual(action_type & (ROLLBACK | COMMIT), ROLLBACK | COMMIT)
                self.assertLess(sequence["InstallInitialize"], sequence[action])
                self.assertLess(sequence[action], sequence["InstallFinalize"])

if __name__ == "__main__":
    unittest.main()
