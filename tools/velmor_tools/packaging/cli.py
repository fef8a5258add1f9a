"""The command line of tools/check-package."""

import json
import os
import sys

from . import kinds
from .check import PREFIXES, check, settings_for, technology_of


USAGE = ("usage: check-package PACKAGE [--folder DIR] [--json FILE] [--paths a,b,...] "
         "[--prefix 32|64|both] [--tree BUILD_TREE]")
# Exit codes: every path passed, a path failed, bad input.
PASSED, FAILED, BAD_INPUT = 0, 1, 2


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
    parser.add_argument("--tree", default=os.path.join(repo, "build", "i686-wine"))
    parser.add_argument("--jobs", type=int, default=2)
    try:
        args = parser.parse_args(argv)
        if not os.path.exists(os.path.join(args.tree, "harness.json")):
            raise kinds.BadPackage("no built Wine tree %s: build it first (cmake --preset "
                                   "i686-wine && cmake --build --preset i686-wine)" % args.tree)
        prefixes = PREFIXES if args.prefix == "both" else (args.prefix,)
        settings = settings_for(args.tree, os.path.join(args.tree, "check-package"))
        technology_of(os.path.abspath(args.package))
        print("check-package: %s, %s paths in the %s-bit prefix%s" % (
            args.package, args.paths or "all", " and the ".join(prefixes),
            "es" if len(prefixes) > 1 else ""), flush=True)
        report = check(args.package, settings, args.paths.split(",") if args.paths else None,
                       prefixes, args.folder, say=lambda line: print(line, flush=True),
                       jobs=args.jobs)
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
    print("\n%s" % ("every path passed" if report.passed else "a path failed"))
    return PASSED if report.passed else FAILED
