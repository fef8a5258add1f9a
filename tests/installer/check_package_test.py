#!/usr/bin/env python3
"""tools/check-package on the packages built wrong of
velmor_harness.broken_packages: each row's package, built at test time,
fails the one path that shows its fault, in the 32-bit prefix, naming the
problem, with exit code 1; bad input is refused with exit code 2 and one
line, never a traceback."""

import json
import os
import subprocess
import tempfile
import unittest

from velmor_harness import broken_packages
from velmor_tools import config, wine

CHECK_PACKAGE = os.path.join(config.TOOLS, "check-package")


class BrokenPackagesTest(unittest.TestCase):

    def run_check(self, package, row, report):
        command = [CHECK_PACKAGE, package, "--prefix", "32", "--json", report]
        if row.path is not None:
            command += ["--paths", row.path]
        return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              errors="replace", env=dict(os.environ, **row.env),
                              timeout=wine.slow() * 6)

    def test_each_broken_package_fails_naming_its_problem(self):
        for name, row in broken_packages.ROWS.items():
            with self.subTest(row=name), tempfile.TemporaryDirectory(
                    prefix="velmor-broken-") as folder:
                package = row.make(folder)
                report = os.path.join(folder, "report.json")
                result = self.run_check(package, row, report)
                said = result.stdout + result.stderr
                self.assertEqual(result.returncode, row.exit_code, said)
                self.assertNotIn("Traceback", said)
                if row.exit_code == broken_packages.BAD_INPUT:
                    # One line that says why, on its own.
                    self.assertEqual(len(result.stderr.strip().splitlines()), 1, said)
                    continue
                with open(report, encoding="utf-8") as f:
                    paths = json.load(f)["paths"]
                self.assertEqual([(path["path"], path["prefix"], path["result"])
                                  for path in paths], [(row.path, "32", "failed")], said)
                problems = paths[0]["problems"]
                self.assertTrue(any(broken_packages.names_problem(problem, row.problem)
                                    for problem in problems),
                                "none of %s names %s" % (problems, row.problem))


if __name__ == "__main__":
    unittest.main()
