"""The command line of tools/check-package: its options, each refused in
one line before any Wine work; the run, in Wine state that parallel runs
share under a lock; the reports, written whatever the exit code; and all
that it started of Wine ended on every way out, a signal's too."""

import argparse
import os
import re
import signal
import subprocess
import sys
import threading
import time

from .. import config, wine
from . import kinds, own_wine, reports, sharing
from .check import FOLDER_NAME, PATHS, PREFIXES, check, settings_for, technology_of
from .reports import BAD_INPUT, FAILED, PASSED, SETUP_FAILED

USAGE = ("check-package PACKAGE [--folder DIR] [--json FILE] [--junit FILE] "
         "[--paths a,b,...] [--prefix 32|64|both] [--jobs N] [--tree BUILD_TREE | --cache DIR]")
# The Wine each kind of prefix is (velmor_tools.wine.WINES), for what a
# report says before any Wine is set up.
WINE_OF = {"32": "wine32", "64": "wow64"}
SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
# How long the paths under way may take to give up once Wine is ended.
ENDING = 120
RELEASE_VERSION = re.compile(r"^\s*set\(VELMOR_RELEASE_VERSION\s+([^\s)]+)\s*\)", re.M)
WINE_VERSION = re.compile(rb"wine-[0-9][0-9.]*(?: \([^)\x00]*\))?")


class BadOption(kinds.BadPackage):
    """An option refused: said in one line, with a pointer to --help."""


class Ended(BaseException):
    """The run was ended by a signal."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def say(line):
    # Once the run is ended, the paths that give up say nothing: they did
    # not fail.
    if not wine.refusing():
        print(line, flush=True)


def release_version(repo):
    """The helpers' release this clone is (cmake/programs.cmake), or None."""
    try:
        with open(os.path.join(repo, "cmake", "programs.cmake"), encoding="utf-8") as f:
            found = RELEASE_VERSION.search(f.read())
    except OSError:
        return None
    return found.group(1) if found else None


def host_wine_version():
    """What wine64 --version says, or None."""
    for program in ("/usr/lib/wine/wine64", "wine64"):
        try:
            done = subprocess.run([program, "--version"], stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=30, check=False)
        except (OSError, subprocess.TimeoutExpired):
            continue
        if done.returncode == 0 and done.stdout.strip():
            return done.stdout.strip()
    return None


def root_wine_version(folder):
    """The version of the 32-bit Wine that make-root made in `folder`, as
    its ntdll names its build (running it would take QEMU), or None."""
    ntdll = os.path.join(folder, "root", "usr", "lib", "i386-linux-gnu", "wine", "i386-unix",
                         "ntdll.so")
    try:
        with open(ntdll, "rb") as f:
            found = WINE_VERSION.search(f.read())
    except OSError:
        return None
    return found.group().decode("ascii", "replace") if found else None


class Parser(argparse.ArgumentParser):

    def error(self, message):
        raise BadOption("%s (check-package --help shows the options)" % message)


def _jobs(text):
    try:
        jobs = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a whole number: %r" % text)
    if jobs < 1:
        raise argparse.ArgumentTypeError("at least one path must run at a time, not %d" % jobs)
    return jobs


def parser(version=None):
    found = Parser(prog="check-package", usage=USAGE, allow_abbrev=False,
                   description="Takes an NSIS or Inno Setup setup.exe, or an .msi, that ships "
                   "the helpers through the paths a deployment takes, in fresh 32-bit and "
                   "WOW64 Wine prefixes. Exit code 0: every path passed; 1: a path failed; "
                   "2: bad input; 3: no Wine could be set up.")
    found.add_argument("package", metavar="PACKAGE", help="the setup.exe or .msi to check")
    found.add_argument("--folder", metavar="DIR",
                       help="the installation folder, a Windows path (default: "
                       "C:\\Program Files\\%s, under WOW64 Program Files (x86))" % FOLDER_NAME)
    found.add_argument("--json", metavar="FILE", help="write the report as JSON")
    found.add_argument("--junit", metavar="FILE", help="write the report as JUnit XML")
    found.add_argument("--paths", metavar="a,b,...",
                       help="only these paths, of %s (default: all)" % ",".join(PATHS))
    found.add_argument("--prefix", choices=("32", "64", "both"), default="both",
                       help="the 32-bit prefix, the WOW64 one, or both (the default)")
    found.add_argument("--jobs", type=_jobs, default=2, metavar="N",
                       help="how many paths run side by side (2)")
    # A build tree's Wine; by default the clone's i686-wine tree if it is
    # built, or else check-package's own.
    found.add_argument("--tree", metavar="BUILD_TREE", help="the Wine of that build tree")
    found.add_argument("--cache", metavar="DIR",
                       help="check-package's own Wine, made in DIR (default: "
                       "$XDG_CACHE_HOME/velmor-check-package or ~/.cache/velmor-check-package)")
    # The build tree's own test prefixes rather than prefixes of its own.
    found.add_argument("--tree-prefixes", action="store_true", help=argparse.SUPPRESS)
    found.add_argument("--version", action="version",
                       version="check-package %s" % (version or "(version unknown)"))
    return found


def _report_files(argv):
    """The report files asked for, read even from a command line that is
    refused otherwise, so that a refusal is reported too."""
    scan = Parser(add_help=False, allow_abbrev=False)
    scan.add_argument("--json")
    scan.add_argument("--junit")
    try:
        found, _ = scan.parse_known_args(argv)
    except BadOption:
        return {}
    return {kind: path for kind, path in (("json", found.json), ("junit", found.junit))
            if path}


def _windows_folder(text):
    if not re.match(r"^[A-Za-z]:\\", text) or re.search(r'[<>"|?*\x00-\x1f]', text):
        raise BadOption("--folder must be a Windows path that begins with a drive, such as "
                        "C:\\Program Files\\Check: %r" % text)
    return text.rstrip("\\") if len(text) > 3 else text


class Run:
    """One run of check-package."""

    def __init__(self, argv, repo):
        self.argv, self.repo = argv, repo
        self.began = time.monotonic()
        self.version = release_version(repo)
        self.outcome = reports.Outcome(None, BAD_INPUT, version=self.version)
        self.files = {}
        self.tree = self.cache = None
        self.settings = {}
        self.shared = None
        self.worker = None
        self.ended = threading.Event()
        self.own_prefixes = True
        # Set once the run is at its end, which a signal no longer cuts short.
        self.finishing = False

    # ---- the way in: the options, checked before any Wine work ----

    def options(self):
        args = parser(self.version).parse_args(self.argv)
        self.outcome.package = os.path.abspath(args.package)
        self.paths = None
        if args.paths is not None:
            self.paths = list(dict.fromkeys(p.strip() for p in args.paths.split(",") if p.strip()))
            if not self.paths:
                raise BadOption("--paths names no path (the paths: %s)" % ",".join(PATHS))
            for bad in self.paths:
                if bad not in PATHS:
                    raise BadOption("no such path: %s (the paths: %s)" % (bad, ",".join(PATHS)))
        self.prefixes = PREFIXES if args.prefix == "both" else (args.prefix,)
        self.folder = _windows_folder(args.folder) if args.folder is not None else None
        self.outcome.folders = {
            kind: self.folder or wine.WINES[WINE_OF[kind]].program_files + "\\" + FOLDER_NAME
            for kind in self.prefixes}
        if args.tree and args.cache:
            raise BadOption("--tree and --cache: the one Wine or the other")
        if args.tree_prefixes and args.cache:
            raise BadOption("--tree-prefixes takes a build tree's Wine, not --cache")
        for kind, path in list(self.files.items()):
            try:
                self.clear_report(kind, path)
            except BadOption:
                del self.files[kind]
                raise
        self.tree = None
        if not args.cache:
            tree = args.tree or os.path.join(self.repo, "build", "i686-wine")
            if os.path.exists(os.path.join(tree, "harness.json")):
                self.tree = os.path.abspath(tree)
            elif args.tree:
                raise BadOption("no built Wine tree %s" % args.tree)
        self.cache = None if self.tree else os.path.abspath(args.cache or
                                                            own_wine.cache_folder())
        self.own_prefixes = not (self.tree and args.tree_prefixes)
        if args.tree_prefixes and not self.tree:
            raise BadOption("--tree-prefixes takes a built tree, and there is none")
        technology_of(self.outcome.package)
        self.args = args

    @staticmethod
    def clear_report(kind, path):
        """A report from an earlier run goes now: a run ended by a signal
        writes none, and a CI must not read the old one."""
        folder = os.path.dirname(os.path.abspath(path))
        if os.path.isdir(path):
            raise BadOption("--%s %s is a folder, not a file" % (kind, path))
        if not os.path.isdir(folder):
            raise BadOption("--%s %s: there is no folder %s" % (kind, path, folder))
        if not os.access(folder, os.W_OK):
            raise BadOption("--%s %s: the folder %s cannot be written to" % (kind, path, folder))
        if os.path.lexists(path):
            os.remove(path)

    # ---- the work, in a thread of its own: the main thread stays free for
    # a signal, and ends what the work started ----

    def wine_versions(self):
        """The host's wine64 and the 32-bit Wine of the tree or cache the run
        takes (or, when the command line was refused, would take)."""
        folder = self.tree or self.cache
        if folder is None:
            tree = os.path.join(self.repo, "build", "i686-wine")
            folder = tree if os.path.exists(os.path.join(tree, "harness.json")) \
                else own_wine.cache_folder()
        return {"host": host_wine_version(),
                "32-bit": root_wine_version(os.path.join(folder, "wine32"))}

    def hold(self):
        """The lock of the state it shares with parallel runs, taken in the
        main thread, where a signal can cut the wait short."""
        if self.tree and self.own_prefixes:
            root = os.path.join(self.tree, "check-package")
            self.shared = sharing.Shared(root, [os.path.join(root, kind) for kind in PREFIXES])
        elif not self.tree:
            self.shared = own_wine.shared(self.cache)
        if self.shared is not None:
            self.shared.__enter__()

    def work(self):
        if self.tree:
            self.settings = settings_for(self.tree, os.path.join(self.tree, "check-package")
                                         if self.own_prefixes else None)
        else:
            self.settings = own_wine.settings(say, self.cache)
        print("check-package: %s, %s paths in the %s-bit prefix%s" % (
            self.args.package, self.args.paths or "all", " and the ".join(self.prefixes),
            "es" if len(self.prefixes) > 1 else ""), flush=True)
        return check(self.args.package, self.settings, self.paths, self.prefixes, self.folder,
                     say=say, jobs=self.args.jobs)

    def run_work(self):
        """The work's report, or its exception, once it ended."""
        done = {}
        self.hold()

        def target():
            try:
                done["report"] = self.work()
            except BaseException as error:  # handed to the main thread
                done["error"] = error
            finally:
                self.ended.set()
        # Waited for by an event, not by Thread.join: a join that a signal
        # cuts short takes the thread for ended while it still runs.
        self.worker = threading.Thread(target=target, name="check-package", daemon=True)
        self.worker.start()
        while not self.ended.wait(0.5):
            pass
        if "error" in done:
            raise done["error"]
        return done["report"]

    def end_work(self):
        """Ends all of the work's Wine runs, each with what it started; waits
        for the work to give up (each path removes its own copy, and ends
        its servers as it does); and removes what it left of its copies."""
        wine.end_runs()
        if self.worker is not None:
            self.ended.wait(ENDING)
        for cfg in self.settings.values():
            wine.stop_copies_of(os.getpid(), cfg, remove=True)

    def leave(self):
        """What it shares goes back: the last run out ends the servers."""
        if self.shared is not None:
            self.shared.leave()
            self.shared = None

    # ---- the way out ----

    def refuse(self, code, error):
        print("check-package: %s" % error, file=sys.stderr, flush=True)
        self.outcome.code, self.outcome.error, self.outcome.report = code, str(error), None
        return code

    def write_reports(self):
        self.outcome.seconds = time.monotonic() - self.began
        if self.files and not self.outcome.wine:
            self.outcome.wine = self.wine_versions()
        writers = {"json": lambda: reports.json_bytes(self.outcome),
                   "junit": lambda: reports.junit(self.outcome)}
        for kind, path in self.files.items():
            try:
                reports.write(path, writers[kind]())
            except OSError as error:
                print("check-package: could not write the report %s: %s" % (path, error.strerror),
                      file=sys.stderr, flush=True)

    def main(self):
        self.files = _report_files(self.argv)
        try:
            self.options()
        except SystemExit as done:  # --help, --version
            return done.code or 0
        except kinds.BadPackage as error:
            code = self.refuse(BAD_INPUT, error)
            self.write_reports()
            return code
        wine.track_runs()
        try:
            report = self.run_work()
        except own_wine.SetupFailed as error:
            code = self.refuse(SETUP_FAILED, error)
        except RuntimeError as error:  # wine-run could not make a prefix or start Wine
            code = self.refuse(SETUP_FAILED, error)
        except kinds.BadPackage as error:
            code = self.refuse(BAD_INPUT, error)
        else:
            self.outcome.report = report
            if report.bad_input:
                code = self.refuse(BAD_INPUT, report.bad_input)
            else:
                code = self.outcome.code = PASSED if report.passed else FAILED
                print()
                print(reports.table(self.outcome))
        finally:
            self.finishing = True
            self.end_work()
            self.leave()
        self.write_reports()
        if code in (PASSED, FAILED):
            print("\n%s, in %.0f s" % ("every path passed" if code == PASSED
                                       else "a path failed", self.outcome.seconds))
        return code


def main(argv, repo):
    run = Run(argv, repo)

    def ended(signum, frame):
        if run.finishing:
            return
        # Once: the ending itself is not to be cut short.
        for each in SIGNALS:
            signal.signal(each, signal.SIG_IGN)
        raise Ended(signum)
    previous = {each: signal.signal(each, ended) for each in SIGNALS}
    try:
        return run.main()
    except Ended as signalled:
        for each in SIGNALS:
            signal.signal(each, signal.SIG_IGN)
        run.finishing = True
        run.end_work()
        run.leave()
        print("check-package: ended by %s; its Wine is ended, and no report written"
              % signal.Signals(signalled.signum).name, file=sys.stderr, flush=True)
        return 128 + signalled.signum
    finally:
        for each, handler in previous.items():
            signal.signal(each, handler)
