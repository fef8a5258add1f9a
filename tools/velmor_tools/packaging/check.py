"""check-package: one package taken through the paths a deployment takes,
in a fresh 32-bit prefix and a fresh 64-bit (WOW64) one, each path in a
copy of the prefix (the harness's hard-linked copies), the silent paths side
by side; a line per path as it ends, then a table, and a report."""

import collections
import concurrent.futures
import json
import os
import shutil
import sys
import threading
import time

from .. import wine
from . import driver, kinds
from .technology import Technology

PATHS = ("install", "uninstall", "reinstall", "no-regsvr32", "unspellable-folder",
         "helper-past-limit")
PREFIXES = ("32", "64")
# The folder the paths install into unless told: a blank and a letter outside
# ASCII, which the system's code page (1252) spells.
FOLDER_NAME = "Check M\u00fcller"
# A folder code page 1252 cannot spell.
UNSPELLABLE = "C:\\\u041f\u0440\u043e\u0438\u0433\u0440\u044b\u0432\u0430\u0442\u0435\u043b\u044c"
# The helpers' time limit of the failure paths, and a registration that
# takes an hour: the system's regsvr32.exe is replaced by the harness's
# recording stand-in, which stays alive for VELMOR_TEST_DELAY_MS, so that
# every package's helpers meet it, whatever modules the package carries.
LIMIT = 10
AN_HOUR_MS = str(3600 * 1000)
HELPERS = ("velmor-ac3filter-setup.exe", "velmor-ffdshow-setup.exe", "velmor-cleanup.exe")

PathResult = collections.namedtuple("PathResult", "path prefix result seconds problems")


class Report:
    """The paths' results; reports.py writes them out."""

    def __init__(self, package, technology):
        self.package, self.technology = package, technology
        self.paths = []
        self.bad_input = None
        self.seconds = 0.0

    @property
    def passed(self):
        return self.bad_input is None and all(p.result == "passed" for p in self.paths)


class NoHelpers(Exception):
    pass


class _Paths:
    """The paths in one kind of prefix."""

    def __init__(self, technology, package, settings, prefix_kind, folder, say):
        self.technology, self.package, self.settings = technology, package, settings
        self.kind, self.say = prefix_kind, say
        self.folder = folder or wine.windows(settings).program_files + "\\" + FOLDER_NAME
        self.timeout = wine.slow(settings) * 3
        self.installed = None
        self.lock = threading.Lock()
        self.fresh_state = None

    def fresh(self, name, source=None):
        prefix = wine.Prefix("check-%s-%s-%d" % (name, self.kind, threading.get_ident()),
                             source=source, settings=self.settings)
        return prefix, driver.Driver(self.technology, self.package, prefix, self.settings)

    def before(self, run):
        """What the fresh prefix holds (the same in every fresh copy)."""
        with self.lock:
            if self.fresh_state is None:
                self.fresh_state = run.state()
            return self.fresh_state

    @staticmethod
    def ran_well(run, expected=0, installer=True):
        """An uninstaller runs on from a copy of its own in the temporary
        folder: for it only the true end counts, not what ran on."""
        problems = []
        if not run.ended:
            problems.append("did not end within %d s" % run.seconds)
        if run.code != expected:
            problems.append("exit code %s, expected %d" % (run.code, expected))
        return problems + _Paths.still_running(run, installer)

    @staticmethod
    def still_running(run, installer=True):
        """What the (un)installer did not wait for: what ran on when the
        process started ended (an installer's), and the helpers and tools
        that ran on when the last of its own processes ended."""
        outlived = list(run.running) if installer else []
        outlived += [name for name in run.outlived() if name not in outlived]
        return ["a helper or tool was still running when the %s returned: %s"
                % ("installer" if installer else "uninstaller", name) for name in outlived]

    def install_checked(self, drv, run, before):
        """The install's problems, and its uninstall entry."""
        problems = self.ran_well(run)
        after = drv.state()
        if not any(name.lower().endswith(HELPERS) for name in after.files - before.files) \
                and run.code == 0:
            raise NoHelpers("%s installs none of the helpers (%s)"
                            % (self.package, ", ".join(HELPERS)))
        entry = drv.entry(before, after)
        if entry is None:
            problems.append("no uninstall entry in the view Add/Remove Programs reads")
        elif self.technology.needs_quiet_uninstall and not entry[1].get("quietuninstallstring"):
            problems.append("no QuietUninstallString in %s" % entry[0])
        return problems, entry

    # ---- the paths ----

    def path_install(self):
        prefix, drv = self.fresh("install")
        try:
            before = self.before(drv)
            problems = list(self.technology.package_problems(self.package))
            run = drv.install(self.folder, self.timeout)
            found, entry = self.install_checked(drv, run, before)
        except BaseException:
            prefix.remove()
            raise
        prefix.stop_servers()
        # The uninstall and the reinstall start from copies of this one.
        self.installed = (prefix, before, entry)
        return problems + found

    def removal(self, drv, before, entry):
        if entry is None:
            return ["no uninstall entry to remove it from"]
        command = self.technology.silent_uninstall(entry[0].rsplit("\\", 1)[-1], entry[1])
        if not command:
            return ["no QuietUninstallString in %s" % entry[0]]
        run = drv.start(command, self.timeout)
        problems = self.ran_well(run, installer=False)
        after = drv.state()
        return (problems + driver.leftovers(before, after)
                + driver.gone_servers(before, after, drv.prefix))

    def path_uninstall(self):
        source, before, entry = self.installed
        prefix, drv = self.fresh("uninstall", source=source.path)
        try:
            return self.removal(drv, before, entry)
        finally:
            prefix.remove()

    def path_reinstall(self):
        source, before, entry = self.installed
        prefix, drv = self.fresh("reinstall", source=source.path)
        try:
            run = drv.install(self.folder, self.timeout)
            problems = self.ran_well(run)
            return problems + self.removal(drv, before, entry)
        finally:
            prefix.remove()

    def path_no_regsvr32(self):
        prefix, drv = self.fresh("no-regsvr32")
        try:
            before = self.before(drv)
            prefix.delete(wine.REGSVR32)
            run = drv.install(self.folder, self.timeout, time_limit=LIMIT)
            problems = [] if run.ended else ["did not end within %d s" % run.seconds]
            if run.code == 0:
                problems.append("exit code 0, expected a failure (no %s)" % wine.REGSVR32)
            after = drv.state()
            problems += ["registered after a failed install: %s"
                         % after.servers()[key][0] for key in after.servers()
                         if key not in before.servers()]
            return problems
        finally:
            prefix.remove()

    def path_unspellable_folder(self):
        prefix, drv = self.fresh("unspellable")
        try:
            before = self.before(drv)
            run = drv.install(UNSPELLABLE, self.timeout)
            problems = self.ran_well(run, self.technology.refused_exit)
            return problems + driver.leftovers(before, drv.state())
        finally:
            prefix.remove()

    def path_helper_past_limit(self):
        prefix, drv = self.fresh("past-limit")
        try:
            prefix.replace_tool(wine.REGSVR32, self.settings.helper("recording_tool"))
            run = drv.install(self.folder, self.timeout, time_limit=LIMIT,
                              env={"VELMOR_TEST_DELAY_MS": AN_HOUR_MS})
            problems = [] if run.ended else ["did not end within %d s" % run.seconds]
            if run.code == 0:
                problems.append("exit code 0, expected a failure (a helper past %d s)" % LIMIT)
            return problems + self.still_running(run)
        finally:
            prefix.remove()

    def run(self, path, only_a_start=False):
        """`path`'s result, with its line; `only_a_start`: the install that
        the paths asked for start from, which the table then leaves out."""
        began = time.monotonic()
        try:
            problems = getattr(self, "path_" + path.replace("-", "_"))()
        except NoHelpers:
            raise
        except Exception as error:  # a run that broke is a failed path, said in one line
            problems = ["%s: %s" % (type(error).__name__, error)]
        result = PathResult(path, self.kind, "failed" if problems else "passed",
                            time.monotonic() - began, problems)
        self.say("%-18s %-3s %-6s %4.0f s%s%s" % (
            path, self.kind, result.result, result.seconds,
            "  (where the uninstall and reinstall start)" if only_a_start else "",
            "  " + problems[0] if problems else ""))
        return result


def settings_for(tree, state_root=None):
    """The 32-bit and the WOW64 settings of the build tree `tree`, each with
    Wine state of check-package's own below `state_root` (None: the tree's
    own test prefixes, which a test run has made already)."""
    from .. import config
    found = {"32": config.load(tree)}
    wow64 = os.path.join(tree, "harness-wow64.json")
    if os.path.exists(wow64):
        with open(wow64, encoding="utf-8") as f:
            found["64"] = config.Config(json.load(f))
    if state_root is not None:
        found = {kind: cfg.with_state(os.path.join(state_root, kind))
                 for kind, cfg in found.items()}
    return found


def check(package_path, settings, paths=None, prefixes=PREFIXES, folder=None, say=print,
          jobs=2):
    """Takes the package through `paths` (default: all) in each of
    `prefixes`; `settings` maps "32" and "64" to the Wine settings of each."""
    began = time.monotonic()
    package_path = os.path.abspath(package_path)
    technology = technology_of(package_path)
    report = Report(package_path, technology.name)
    paths = list(paths or PATHS)
    for bad in set(paths) - set(PATHS):
        raise kinds.BadPackage("no such path: %s (the paths: %s)" % (bad, ",".join(PATHS)))
    runs = []
    for kind in prefixes:
        if kind not in settings:
            raise kinds.BadPackage("no %s-bit Wine in these settings" % kind)
        cfg = settings[kind]
        if not os.path.isdir(os.path.join(cfg.state, "prefix")):
            say("making a fresh %s-bit prefix, once, in %s (a minute or two)" % (kind, cfg.state))
        # Makes the prefix on first use, and its servers.
        if wine.run(["--servers"], timeout=600, settings=cfg).returncode != 0:
            raise RuntimeError("wine-run could not start Wine in %s" % cfg.state)
        runs.append(_Paths(technology, package_path, cfg, kind, folder, say))
    results = []
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            for run in runs:
                needs_install = [p for p in ("uninstall", "reinstall") if p in paths]
                if "install" in paths or needs_install:
                    first = pool.submit(run.run, "install", "install" not in paths)
                    later = [pool.submit(_after, first, run, p) for p in needs_install]
                else:
                    first, later = None, []
                others = [pool.submit(run.run, p) for p in paths
                          if p not in ("install", "uninstall", "reinstall")]
                results.append((run, first, "install" in paths, later, others))
            for run, first, keep, later, others in results:
                if first is not None and keep:
                    report.paths.append(first.result())
                report.paths += [f.result() for f in later if f.result() is not None]
                report.paths += [f.result() for f in others]
    except NoHelpers as error:
        report.bad_input = str(error)
    finally:
        for run in runs:
            if run.installed:
                run.installed[0].remove()
    report.seconds = time.monotonic() - began
    return report


def _after(first, run, path):
    """`path`, once the install it starts from is done."""
    first.result()
    if run.installed is None:
        return None
    return run.run(path)


def technology_of(path):
    from . import TECHNOLOGIES
    technology = TECHNOLOGIES[kinds.kind(path)]()
    technology.check_package(path)
    if technology.name == "msi":
        from .. import msi_tables
        names = " ".join("\t".join(row).lower() for row in msi_tables.rows(path, "File"))
        if not any(helper in names for helper in HELPERS):
            raise kinds.BadPackage("%s carries none of the helpers (%s)"
                                   % (path, ", ".join(HELPERS)))
    return technology

