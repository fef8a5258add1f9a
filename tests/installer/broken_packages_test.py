#!/usr/bin/env python3
"""tools/check-package on the packages built wrong of
velmor_harness.broken_packages: each row's package, built at test time,
fails the one path that shows its fault, in the 32-bit prefix, naming the
problem, with exit code 1; a package without the helpers is refused with
exit code 2 and one line, never a traceback; the JSON and JUnit reports
say the same."""

import concurrent.futures
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import junitparser

from velmor_harness import broken_packages
from velmor_tools import config, wine

CHECK_PACKAGE = os.path.join(config.TOOLS, "check-package")


def run_check(package, row):
    """check-package on the row's one path: (its run, the JSON report, the
    JUnit one)."""
    report = os.path.join(os.path.dirname(package), "report.json")
    xml = os.path.join(os.path.dirname(package), "report.xml")
    result = subprocess.run([CHECK_PACKAGE, package, "--prefix", "32", "--paths", row.path,
                             "--json", report, "--junit", xml], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, errors="replace",
                            env=dict(os.environ, **row.env), timeout=wine.slow() * 6)
    with open(report, encoding="utf-8") as f:
        return result, json.load(f), junitparser.JUnitXml.fromfile(xml)


class BrokenPackagesTest(unittest.TestCase):

    def test_each_broken_package_fails_naming_its_problem(self):
        folder = tempfile.mkdtemp(prefix="velmor-broken-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        packages = {}
        for name, row in broken_packages.ROWS.items():
            os.mkdir(os.path.join(folder, name))
            packages[name] = row.make(os.path.join(folder, name))
        # The first run makes check-package's fresh prefix if it has none
        # yet; the rest run two at a time, as on the two cores of CI.
        first, *rest = broken_packages.ROWS.items()
        runs = {first[0]: run_check(packages[first[0]], first[1])}
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            later = {name: pool.submit(run_check, packages[name], row) for name, row in rest}
        runs.update((name, future.result()) for name, future in later.items())

        for name, row in broken_packages.ROWS.items():
            with self.subTest(row=name):
                result, report, xml = runs[name]
                said = result.stdout + result.stderr
                self.assertEqual(result.returncode, row.exit_code, said)
                self.assertEqual(report["exit_code"], row.exit_code)
                self.assertNotIn("Traceback", said)
                (case,) = [case for suite in xml for case in suite]
                if row.exit_code == broken_packages.BAD_INPUT:
                    # One line that says why, on its own, after the
                    # progress lines of the install that showed it; the
                    # reports say the same and hold no path.
                    self.assertEqual(len(result.stderr.strip().splitlines()), 1, said)
                    self.assertEqual(report["paths"], [])
                    self.assertEqual(case.result[0].message, report["error"])
                    self.assertIn(report["error"], result.stderr)
                    continue
                paths = report["paths"]
                self.assertEqual([(path["path"], path["prefix"], path["result"])
                                  for path in paths], [(row.path, "32", "failed")], said)
                problems = paths[0]["problems"]
                self.assertTrue(any(broken_packages.names_problem(problem, row.problem)
                                    for problem in problems),
                                "none of %s names %s" % (problems, row.problem))
                # The JUnit report: that path failed, with the same problems.
                self.assertEqual((case.classname, case.name), ("check-package.32", row.path))
                self.assertIsInstance(case.result[0], junitparser.Failure)
                self.assertEqual(case.result[0].text.splitlines(), problems)


if __name__ == "__main__":
    unittest.main()
