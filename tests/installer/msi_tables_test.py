#!/usr/bin/env python3
"""The built Windows Installer package's tables, read with msiinfo: each of
our actions stands where it does its work (wixl has put an action given by
After= after InstallFinalize, where a deferred action does nothing), and
runs as it must.
"""

import subprocess
import unittest

from velmor_tools import config

# msidbCustomActionType bits.
DLL_IN_BINARY = 1
CONTINUE = 64
DEFERRED = 1024
NO_IMPERSONATE = 2048


def table(name):
    """The rows of a table, by their first column."""
    package = config.current().packages["msi"]["file"]
    text = subprocess.run(["msiinfo", "export", package, name], stdout=subprocess.PIPE,
                          text=True, check=True).stdout
    rows = [line.split("\t") for line in text.splitlines()[3:]]
    return {row[0]: row[1:] for row in rows}


class MsiTablesTest(unittest.TestCase):

    # The action, what it must come after, what it must come before.
    ORDER = [
        ("CheckInstallFolder", "CostFinalize", "InstallInitialize"),
        ("RemoveExistingProducts", "InstallValidate", "InstallInitialize"),
        ("RunCleanup", "InstallInitialize", "RemoveFiles"),
        ("RunCleanup", "SetRunCleanup", "RemoveFiles"),
        ("RunAc3filterSetup", "InstallFiles", "InstallFinalize"),
        ("RunAc3filterSetup", "SetRunAc3filterSetup", "RunFfdshowSetup"),
        ("RunFfdshowSetup", "SetRunFfdshowSetup", "InstallFinalize"),
    ]

    def test_each_action_stands_where_it_does_its_work(self):
        sequence = {action: int(row[1]) for action, row in
                    table("InstallExecuteSequence").items()}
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
    ]

    def test_the_helpers_run_deferred_with_the_installers_rights(self):
        actions = table("CustomAction")
        for action, entry, kind in self.ACTIONS:
            with self.subTest(action=action):
                action_type, source, target = actions[action][:3]
                self.assertEqual((int(action_type), source, target), (kind, "VelmorActions", entry))

    def test_the_check_of_the_folder_runs_before_the_folder_is_made(self):
        actions = table("CustomAction")
        action_type = int(actions["CheckInstallFolder"][0])
        self.assertEqual(action_type & (DEFERRED | CONTINUE | 0x3F), DLL_IN_BINARY)
        self.assertIn("CheckInstallFolder", table("InstallUISequence"))


if __name__ == "__main__":
    unittest.main()
