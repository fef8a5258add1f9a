#!/usr/bin/env python3
"""tools/check-package as a packager and a CI run it: bad input and every
bad option refused in one line with exit code 2 before any Wine work; the
JSON and JUnit reports on every exit code, the JUnit one read by a JUnit
reader; a technology told from the file's bytes; a prefix's registry files
read as Wine writes them; with VELMOR_CHECK_PACKAGE set to a built package,
every path of it passing in both prefixes; and in a cache of its own, two
runs side by side on a fresh cache, and a run ended by a signal mid-path,
leaving nothing running and nothing in the temporary folder."""

import collections
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import junitparser

from velmor_tools import config, msi_tables
from velmor_tools.packaging import BadPackage, driver, kind, regfiles, reports
from velmor_tools.packaging.check import PathResult, Report

REPO = config.REPO
TOOL = os.path.join(REPO, "tools", "check-package")


def packages():
    return {name: package["file"] for name, package in config.current().packages.items()}


def run_tool(*args, env=None):
    return subprocess.run([TOOL] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, env=dict(os.environ, VELMOR_HARNESS_CONFIG="", **(env or {})),
                          check=False, timeout=3600)


def release_version():
    with open(os.path.join(REPO, "cmake", "programs.cmake")) as f:
        return re.search(r"set\(VELMOR_RELEASE_VERSION (\S+)\)", f.read()).group(1)


def read_reports(folder):
    """The JSON report and the JUnit one that a run wrote into `folder`."""
    with open(os.path.join(folder, "report.json"), encoding="utf-8") as f:
        found = json.load(f)
    return found, junitparser.JUnitXml.fromfile(os.path.join(folder, "report.xml"))


def report_args(folder):
    return ["--json", os.path.join(folder, "report.json"),
            "--junit", os.path.join(folder, "report.xml")]


def cases(xml):
    """{(classname, name): testcase} of a JUnit report."""
    return {(case.classname, case.name): case for suite in xml for case in suite}


class BadInputTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="velmor-check-package-")
        self.addCleanup(shutil.rmtree, self.folder)

    def cut(self, name, size):
        """The first `size` bytes of the built package `name`, as a broken
        download leaves it."""
        path = os.path.join(self.folder, "cut-" + os.path.basename(packages()[name]))
        with open(packages()[name], "rb") as source, open(path, "wb") as f:
            f.write(source.read(size))
        return path

    def without_helpers(self):
        path = os.path.join(self.folder, "no-helpers.msi")
        shutil.copyfile(packages()["msi"], path)
        for row in msi_tables.rows(path, "File"):
            if "velmor-" in row[2]:
                subprocess.run(["msibuild", path, "-q", "DELETE FROM File WHERE File = '%s'"
                                % row[0]], check=True)
        return path

    def text_file(self):
        path = os.path.join(self.folder, "setup.exe")
        with open(path, "w") as f:
            f.write("not a package\n")
        return path

    # (what the file is, how it is made, what the one line says)
    ROWS = [
        ("a text file", text_file, "is not a package"),
        ("a helper, no installer", lambda self: config.current().programs["velmor-cleanup"],
         "no NSIS or Inno Setup installer"),
        ("an NSIS installer cut off", lambda self: self.cut("nsis", 150000), "is damaged"),
        ("an Inno Setup installer cut off", lambda self: self.cut("inno", 1000000),
         "is damaged"),
        ("an MSI cut off", lambda self: self.cut("msi", 4096), "is damaged"),
        ("an MSI without the helpers", without_helpers, "carries none of the helpers"),
        ("no file", lambda self: os.path.join(self.folder, "missing.msi"), "cannot be read"),
    ]

    def test_bad_input_is_refused_in_one_line(self):
        for what, make, said in self.ROWS:
            with self.subTest(what):
                result = run_tool(make(self), "--tree", config.current().tree)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(said, result.stderr)
                self.assertEqual(result.stdout, "")


class OptionsTest(unittest.TestCase):
    """Every bad option: one line, exit code 2, before any Wine work (the
    cache it was given stays empty), and both reports saying why."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="velmor-check-options-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.cache = os.path.join(self.folder, "cache")
        os.mkdir(self.cache)

    # (what, the options after the package, what the line says); None: no
    # package given.
    ROWS = [
        ("no jobs", ["--jobs", "0"], "--jobs: at least one path must run at a time, not 0"),
        ("fewer than no jobs", ["--jobs", "-2"], "--jobs: at least one path"),
        ("jobs that are no number", ["--jobs", "two"], "--jobs: not a whole number: 'two'"),
        ("an option it does not know", ["--frob"], "unrecognized arguments: --frob"),
        ("an option cut short", ["--pre", "32"], "unrecognized arguments: --pre 32"),
        ("a prefix it has not", ["--prefix", "16"], "--prefix: invalid choice: '16'"),
        ("a path it does not know", ["--paths", "install,repair"], "no such path: repair"),
        ("no path at all", ["--paths", ","], "--paths names no path"),
        ("a folder that is no Windows path", ["--folder", "Program Files"],
         "--folder must be a Windows path"),
        ("both Wines", ["--tree", "build/i686-wine"], "--tree and --cache: the one Wine"),
        ("no package", None, "the following arguments are required: PACKAGE"),
    ]

    def refused(self, args, said):
        """Runs the tool with `args` and its reports; returns the JSON report."""
        result = run_tool(*(args + ["--cache", self.cache] + report_args(self.folder)))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertTrue(result.stderr.startswith("check-package: "), result.stderr)
        self.assertIn(said, result.stderr)
        self.assertEqual(os.listdir(self.cache), [])
        line = result.stderr.strip()[len("check-package: "):]
        found, xml = read_reports(self.folder)
        self.assertEqual((found["exit_code"], found["result"], found["error"], found["paths"]),
                         (2, "bad input", line, []))
        self.assertEqual(found["version"], release_version())
        self.assertTrue(found["wine"]["host"].startswith("wine-"), found["wine"])
        (case,) = cases(xml).values()
        (error,) = case.result
        self.assertIsInstance(error, junitparser.Error)
        self.assertEqual((case.name, error.message), ("bad input", line))
        return found

    def test_each_bad_option_in_one_line_before_any_wine(self):
        for what, options, said in self.ROWS:
            with self.subTest(what):
                args = [] if options is None else [packages()["nsis"]] + options
                self.refused(args, said)

    def test_a_package_that_is_not_there(self):
        missing = os.path.join(self.folder, "setup.exe")
        found = self.refused([missing, "--prefix", "64"], "cannot be read")
        self.assertEqual(found["package"], missing)
        self.assertEqual(list(found["folders"]), ["64"])

    def test_a_report_that_cannot_be_written_is_said_and_the_other_written(self):
        result = run_tool(packages()["nsis"], "--cache", self.cache, "--json",
                          os.path.join(self.folder, "gone", "report.json"),
                          "--junit", os.path.join(self.folder, "report.xml"))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertIn("there is no folder", result.stderr)
        xml = junitparser.JUnitXml.fromfile(os.path.join(self.folder, "report.xml"))
        self.assertEqual([case.name for suite in xml for case in suite], ["bad input"])

    def test_help_says_usage_once(self):
        result = run_tool("--help")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith("usage: check-package PACKAGE"), result.stdout)
        self.assertNotIn("usage: usage:", result.stdout)
        self.assertIn("3: no Wine could be set up", " ".join(result.stdout.split()))


class SetupFailedTest(unittest.TestCase):

    def test_a_wine_that_cannot_be_made_is_exit_code_3_with_both_reports(self):
        folder = tempfile.mkdtemp(prefix="velmor-check-setup-")
        self.addCleanup(shutil.rmtree, folder)
        cache = os.path.join(folder, "cache")
        os.mkdir(cache)
        # Where make-root would make the 32-bit Wine, a file.
        with open(os.path.join(cache, "wine32"), "w") as f:
            f.write("not a folder\n")
        result = run_tool(packages()["nsis"], "--cache", cache, *report_args(folder))
        self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        log = os.path.join(cache, "make-root.log")
        self.assertIn("its output is in %s" % log, result.stderr)
        self.assertTrue(os.path.exists(log))
        found, xml = read_reports(folder)
        self.assertEqual((found["exit_code"], found["result"], found["paths"]),
                         (3, "no wine", []))
        self.assertIn(log, found["error"])
        (case,) = cases(xml).values()
        self.assertEqual(case.name, "wine set-up")
        self.assertIsInstance(case.result[0], junitparser.Error)


# A path's result as it may grow: with warnings.
Warned = collections.namedtuple("PathResult", "path prefix result seconds problems warnings")


class ReportsTest(unittest.TestCase):
    """What the reports hold, read back as a CI reads them."""

    def outcome(self, code=reports.FAILED):
        report = Report("/ci/out/setup.exe", "nsis")
        report.paths = [
            PathResult("install", "32", "passed", 25.04, []),
            Warned("uninstall", "64", "failed", 31.26,
                   ["left a file: C:\\Program Files (x86)\\Check M\u00fcller\\Readme.txt",
                    "exit code 1, expected 0"], ["slow: 31 s"]),
            # A character XML cannot carry, from a program's output.
            PathResult("reinstall", "32", "failed", 2.0, ["left a file: C:\\a\x01b"]),
        ]
        return reports.Outcome("/ci/out/setup.exe", code, report=report, seconds=90.5,
                               folders={"32": "C:\\Program Files\\Check M\u00fcller"},
                               version="1.1.0", wine={"host": "wine-8.0", "32-bit": "wine-8.0"})

    def test_json_holds_the_run_and_each_path_with_its_warnings(self):
        found = json.loads(reports.json_bytes(self.outcome()))
        self.assertEqual({key: found[key] for key in ("exit_code", "passed", "result", "seconds",
                                                      "version", "error")},
                         {"exit_code": 1, "passed": False, "result": "failed", "seconds": 90.5,
                          "version": "1.1.0", "error": None})
        self.assertEqual(found["paths"][1]["warnings"], ["slow: 31 s"])
        self.assertEqual(found["paths"][1]["seconds"], 31.3)
        self.assertNotIn("warnings", found["paths"][0])

    def test_junit_has_a_testcase_per_path_and_prefix(self):
        xml = junitparser.JUnitXml.fromstring(reports.junit(self.outcome()))
        found = cases(xml)
        self.assertEqual(set(found), {("check-package.32", "install"),
                                      ("check-package.64", "uninstall"),
                                      ("check-package.32", "reinstall")})
        self.assertTrue(found["check-package.32", "install"].is_passed)
        uninstall = found["check-package.64", "uninstall"]
        (failure,) = uninstall.result
        self.assertIsInstance(failure, junitparser.Failure)
        self.assertEqual(failure.message,
                         "left a file: C:\\Program Files (x86)\\Check M\u00fcller\\Readme.txt")
        self.assertEqual(failure.text.splitlines()[1], "exit code 1, expected 0")
        self.assertEqual(uninstall.system_out, "warning: slow: 31 s")
        self.assertAlmostEqual(uninstall.time, 31.26, places=2)
        self.assertEqual(found["check-package.32", "reinstall"].result[0].message,
                         "left a file: C:\\a\\x01b")
        (suite,) = xml
        self.assertEqual((suite.tests, suite.failures, suite.errors), (3, 2, 0))

    def test_a_run_that_checked_nothing_is_an_error_without_paths(self):
        outcome = self.outcome(reports.SETUP_FAILED)
        outcome.error = "tools/wine/make-root failed; its output is in /c/make-root.log"
        self.assertEqual(json.loads(reports.json_bytes(outcome))["paths"], [])
        xml = junitparser.JUnitXml.fromstring(reports.junit(outcome))
        (case,) = cases(xml).values()
        self.assertEqual((case.classname, case.name), ("check-package", "wine set-up"))
        self.assertEqual(case.result[0].message, outcome.error)

    def test_the_table_shows_problems_and_warnings(self):
        lines = reports.table(self.outcome()).splitlines()
        self.assertTrue(lines[2].startswith("uninstall  64"), lines)
        self.assertTrue(lines[2].endswith("Readme.txt"), lines)
        self.assertEqual(lines[4].split(), ["warning:", "slow:", "31", "s"])


class KindTest(unittest.TestCase):

    def test_each_built_package_by_its_bytes(self):
        for name, path in packages().items():
            with self.subTest(name):
                self.assertEqual(kind(path), name.split("-")[0])

    def test_an_msi_header_with_no_tables_is_for_its_reader_to_refuse(self):
        with tempfile.NamedTemporaryFile(suffix=".exe") as f:
            f.write(b"MZ" + b"\0" * 100)
            f.flush()
            with self.assertRaisesRegex(BadPackage, "no NSIS or Inno Setup"):
                kind(f.name)


class RegistryFilesTest(unittest.TestCase):
    # As Wine writes a prefix's system.reg: escapes for quotes, backslashes
    # and letters outside ASCII; an expandable string; a value in hex.
    SYSTEM_REG = (
        "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n\n"
        "[Software\\\\Classes\\\\CLSID\\\\{1}\\\\InprocServer32] 1700000000\n#time=1\n"
        "@=\"C:\\\\Program Files\\\\M\\x00fcller\\\\a.ax\"\n\"ThreadingModel\"=\"Both\"\n\n"
        "[Software\\\\Classes\\\\CLSID\\\\{2}\\\\InprocServer32] 1700000000\n"
        "@=str(2):\"C:\\\\windows\\\\system32\\\\quartz.dll\"\n\"Data\"=hex:01,02\n")

    def test_keys_and_text_values(self):
        keys = regfiles.parse(self.SYSTEM_REG, "HKLM")
        name, values = keys["hklm\\software\\classes\\clsid\\{1}\\inprocserver32"]
        self.assertEqual(name, "HKLM\\Software\\Classes\\CLSID\\{1}\\InprocServer32")
        self.assertEqual(values, {"": "C:\\Program Files\\M\u00fcller\\a.ax",
                                  "threadingmodel": "Both"})
        self.assertEqual(keys["hklm\\software\\classes\\clsid\\{2}\\inprocserver32"][1],
                         {"": "C:\\windows\\system32\\quartz.dll"})


class StartTest(unittest.TestCase):
    # What the deployment starter prints of an uninstall, and the helpers and
    # tools that ran on past the last of the uninstaller's own processes.
    ROWS = [
        # NSIS: unins000.exe hands over to its copy Un.exe, which awaits the
        # helper and its regsvr32.exe.
        ("waited", ["exit\t0", "running\tUn.exe", "ended\tunins000.exe", "now\tUn.exe",
                    "ended\tvelmor-cleanup.exe", "now\tUn.exe\tregsvr32.exe",
                    "ended\tregsvr32.exe", "now\tUn.exe", "ended\tUn.exe", "now",
                    "tree-ended"], []),
        # Un.exe waited for the helper alone: its regsvr32.exe ran on.
        ("not waited", ["exit\t0", "ended\tunins000.exe", "now\tUn.exe",
                        "ended\tvelmor-cleanup.exe", "now\tUn.exe\tregsvr32.exe",
                        "ended\tUn.exe", "now\tregsvr32.exe", "ended\tregsvr32.exe", "now",
                        "tree-ended"], ["regsvr32.exe"]),
        # Two ended between two looks: the uninstaller among them counts.
        ("together", ["exit\t0", "ended\tvelmor-cleanup.exe", "ended\tUn.exe",
                      "now\tregedit.exe", "ended\tregedit.exe", "now", "tree-ended"],
         ["regedit.exe"]),
    ]

    def test_what_ran_on(self):
        for what, lines, outlived in self.ROWS:
            with self.subTest(what):
                run = driver.read_start("\r\n".join(lines))
                self.assertEqual((run.code, run.ended), (0, True))
                self.assertEqual(run.outlived(), outlived)


class FullRunTest(unittest.TestCase):

    def test_every_path_passes(self):
        name = os.environ.get("VELMOR_CHECK_PACKAGE", "")
        if name not in packages():
            raise RuntimeError("VELMOR_CHECK_PACKAGE must name one of %s" % sorted(packages()))
        folder = tempfile.mkdtemp(prefix="velmor-check-report-")
        self.addCleanup(shutil.rmtree, folder)
        result = run_tool(packages()[name], "--tree", config.current().tree,
                          *(report_args(folder) + os.environ.get("VELMOR_CHECK_ARGS", "").split()))
        print(result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        data, xml = read_reports(folder)
        self.assertEqual((data["passed"], data["exit_code"], data["error"]), (True, 0, None))
        self.assertTrue(data["paths"])
        self.assertEqual({path["result"] for path in data["paths"]}, {"passed"})
        self.assertEqual(data["version"], release_version())
        self.assertEqual(data["folders"], {"32": "C:\\Program Files\\Check M\u00fcller",
                                           "64": "C:\\Program Files (x86)\\Check M\u00fcller"})
        self.assertEqual(data["wine"]["host"], data["wine"]["32-bit"])
        self.assertRegex(data["wine"]["host"], r"^wine-\d")
        self.assertGreater(data["seconds"], max(path["seconds"] for path in data["paths"]))
        self.assertEqual(sorted(cases(xml)),
                         sorted(("check-package." + path["prefix"], path["path"])
                                for path in data["paths"]))
        self.assertTrue(all(case.is_passed for case in cases(xml).values()))


# ---- check-package's own Wine, in a cache of the test's own ----

MARK = "VELMOR_CHECK_PACKAGE_TEST_MARK"
_cache = None


def own_cache():
    """The test's cache, fresh when first asked for: in the build tree, not
    the temporary folder, since prefixes are large. The 32-bit Wine in it is
    the tree's (make-root finds it made); the programs and the prefixes are
    made afresh."""
    global _cache
    if _cache is None:
        _cache = os.path.join(config.current().tree, "tests", "installer",
                              "check-package-cache-%d" % os.getpid())
        shutil.rmtree(_cache, ignore_errors=True)
        os.makedirs(_cache)
        os.symlink(os.path.join(config.current().tree, "wine32"), os.path.join(_cache, "wine32"))
    return _cache


def tearDownModule():
    if _cache:
        shutil.rmtree(_cache, ignore_errors=True)


class OwnWineCase(unittest.TestCase):
    """Runs of the tool in the test's cache, each with a mark in its
    environment (which every process it starts inherits) and a temporary
    folder of the test's own, so that what a run left shows."""

    def setUp(self):
        self.cache = own_cache()
        self.mark = "%s-%d" % (self.id(), time.monotonic_ns())
        self.temporary = tempfile.mkdtemp(prefix="velmor-check-temp-")
        self.addCleanup(shutil.rmtree, self.temporary, ignore_errors=True)
        self.env = dict(os.environ, VELMOR_HARNESS_CONFIG="", TMPDIR=self.temporary,
                        **{MARK: self.mark})

    def start(self, *args, **popen):
        return subprocess.Popen([TOOL, packages()["nsis"], "--cache", self.cache] + list(args),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, env=self.env, **popen)

    def marked(self):
        """The command lines of the processes that carry this test's mark."""
        found = []
        for pid in os.listdir("/proc"):
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if ("%s=%s" % (MARK, self.mark)).encode() not in f.read().split(b"\0"):
                        continue
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    found.append(f.read().replace(b"\0", b" ").decode("utf-8", "replace"))
            except OSError:
                continue
        return found

    def assert_nothing_left(self):
        deadline = time.monotonic() + 10
        while self.marked() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(self.marked(), [])
        self.assertEqual(os.listdir(self.temporary), [])
        self.assertEqual(os.listdir(os.path.join(self.cache, "state-32", "copies")), [])
        # The servers ended with the last run out.
        self.assertFalse(os.path.exists(os.path.join(self.cache, "state-32", "xvfb.pid")))


class ParallelRunsTest(OwnWineCase):

    def test_two_runs_on_a_fresh_cache_both_pass(self):
        self.assertFalse(os.path.exists(os.path.join(self.cache, "state-32")),
                         "the cache is not fresh: run this test first")
        # The second runs on after the first has ended: had the first ended
        # the servers they share, the second's last path would fail.
        first = self.start("--prefix", "32", "--paths", "unspellable-folder")
        second = self.start("--prefix", "32", "--paths", "unspellable-folder,no-regsvr32",
                            "--jobs", "1")
        said = [run.communicate(timeout=600)[0] for run in (first, second)]
        for run, output in zip((first, second), said):
            self.assertEqual(run.returncode, 0, output)
        # Made once, by one run, while the other waited.
        self.assertEqual(sum(output.count("compiling deployment_start") for output in said), 1,
                         said)
        self.assert_nothing_left()


class SignalTest(OwnWineCase):

    # (signal, sent to the whole process group as a terminal's Ctrl-C is)
    ROWS = [(signal.SIGTERM, False), (signal.SIGINT, True)]

    def test_a_run_ended_mid_path_leaves_nothing(self):
        for number, to_group in self.ROWS:
            with self.subTest(signal=number.name):
                reports_folder = tempfile.mkdtemp(prefix="velmor-check-reports-")
                self.addCleanup(shutil.rmtree, reports_folder)
                report = os.path.join(reports_folder, "report.json")
                run = self.start("--prefix", "32", "--paths", "install,uninstall", "--json",
                                 report, start_new_session=to_group)
                deadline = time.monotonic() + 300
                while not any("deployment_start" in line for line in self.marked()):
                    if run.poll() is not None:
                        self.fail("ended before a path began: " + run.communicate()[0])
                    self.assertLess(time.monotonic(), deadline, "no path began")
                    time.sleep(0.2)
                if to_group:
                    os.killpg(run.pid, number)
                else:
                    run.send_signal(number)
                output = run.communicate(timeout=120)[0]
                self.assertEqual(run.returncode, 128 + number, output)
                self.assertIn("ended by %s" % number.name, output)
                self.assertNotIn("Traceback", output)
                self.assertFalse(os.path.exists(report))
                self.assert_nothing_left()


if __name__ == "__main__":
    unittest.main()
