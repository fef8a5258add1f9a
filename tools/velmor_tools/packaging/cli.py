"""The command line of tools/check-package."""

import json
import os
import sys

from . import kinds, own_wine
from .check import PATHS, PREFIXES, check, settings_for, technology_of


USAGE = ("usage: check-package PACKAGE [--folder DIR] [--json FILE] [--paths a,b,...] "
         "[--prefix 32|64|both] [--tree BUILD_TREE]")
# Exit codes: every path passed, a path failed, bad input, no Wine to run in.
PASSED, FAILED, BAD_INPUT, SETUP_FAILED = 0, 1, 2, 3


def say(line):
    print(line, flush=True)


def main(argv, repo):
    import argparse

    class Parser(argparse.ArgumentParser):
        def error(self, message):
            raise kinds.BadPackage("%s\n%s" % (message, USAGE))

    parser = Parser(prog="check-package", usage=USAGE)
    parser.add_argument("package")
    parser.add_argument("--folder")
    parser.add_argument("--json")
    parser.add_argument("--paths")
    parser.add_argument("--prefix", choices=("32", "64", "both"), default="both")
    # A build tree's Wine; by default the clone's i686-wine tree if it is
    # built, or else check-package's own.
    parser.add_argument("--tree")
    parser.add_argument("--jobs", type=int, default=2)
    # The build tree's own test prefixes rather than prefixes of its own.
    parser.add_argument("--tree-prefixes", action="store_true")
    try:
        args = parser.parse_args(argv)
        paths = args.paths.split(",") if args.paths else None
        for bad in set(paths or ()) - set(PATHS):
            raise kinds.BadPackage("no such path: %s (the paths: %s)" % (bad, ",".join(PATHS)))
        technology_of(os.path.abspath(args.package))
        prefixes = PREFIXES if args.prefix == "both" else (args.prefix,)
        tree = args.tree or os.path.join(repo, "build", "i686-wine")
        if os.path.exists(os.path.join(tree, "harness.json")):
            settings = settings_for(tree, None if args.tree_prefixes
                                    else os.path.join(tree, "check-package"))
        elif args.tree:
            raise kinds.BadPackage("no built Wine tree %s" % args.tree)
        else:
            settings = own_wine.settings(say)
        print("check-package: %s, %s paths in the %s-bit prefix%s" % (
            args.package, args.paths or "all", " and the ".join(prefixes),
            "es" if len(prefixes) > 1 else ""), flush=True)
        report = check(args.package, settings, paths, prefixes, args.folder, say=say,
                       jobs=args.jobs)
    except own_wine.SetupFailed as error:
        print("check-package: %s" % error, file=sys.stderr)
        return SETUP_FAILED
    except kinds.BadPackage as error:
        print("check-package: %s" % error, file=sys.stderr)
        return BAD_INPUT
    if report.bad_input:
        print("check-package: %s" % report.bad_input, file=sys.stderr)
        return BAD_INPUT
    print()
    print(report.table())
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(report.as_json(), f, indent=1, ensure_ascii=False)
    print("\n%s, in %.0f s" % ("every path passed" if report.passed else "a path failed",
                              report.seconds))
    return PASSED if report.passed else FAILED
