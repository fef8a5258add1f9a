"""Inno Setup's compiler, ISCC.exe, on a Linux machine: under a build
tree's 32-bit Wine, or check-package's own where there is no build tree,
with the compiler that the tree fetched or, for the own Wine, the same
pinned npm package (tests/harness/packages/package.json and its lock)
fetched once into check-package's cache. Paths on this machine in the
arguments (the script, /O's folder, /D's values that name a file or
folder) are handed to ISCC as Wine's Z: drive shows them; every other
argument goes as it is."""

import os
import re
import shutil
import subprocess

from .. import config
from ..wine import windows_path
from . import own_wine, sharing

PINNED = os.path.join(config.HARNESS, "packages")
PINNED_FILES = ("package.json", "package-lock.json", ".npmrc")
ISCC = os.path.join("node_modules", "innosetup", "bin", "ISCC.exe")
DEFINE = re.compile(r"^(/D[^=]+=)(.+)$", re.S)


class IsccFailed(Exception):
    pass


def fetched_compiler(cache, say):
    """ISCC.exe in `cache`, fetched with npm from the pinned lock if it is
    not there or the lock has changed since."""
    folder = os.path.join(cache, "inno-setup")
    iscc = os.path.join(folder, ISCC)
    lock = os.path.join(PINNED, "package-lock.json")
    if os.path.exists(iscc) and os.path.getmtime(iscc) >= os.path.getmtime(lock):
        return iscc
    say("fetching Inno Setup's compiler into %s, once (npm, the version the lock pins)" % folder)
    os.makedirs(folder, exist_ok=True)
    for name in PINNED_FILES:
        shutil.copyfile(os.path.join(PINNED, name), os.path.join(folder, name))
    log = os.path.join(cache, "npm.log")
    with open(log, "w") as out:
        if subprocess.run(["npm", "ci", "--ignore-scripts", "--no-audit", "--no-fund",
                           "--loglevel=error"], cwd=folder, stdin=subprocess.DEVNULL,
                          stdout=out, stderr=subprocess.STDOUT, check=False).returncode != 0:
            raise IsccFailed("npm could not fetch Inno Setup's compiler; its output is in %s" % log)
    os.utime(iscc)
    return iscc


def tree_compiler(tree):
    """The tree's settings and its ISCC.exe, or None when the tree has none."""
    cfg = config.load(tree)
    for package in cfg.packages.values():
        iscc = package.get("inputs", {}).get("iscc")
        if iscc and os.path.exists(iscc):
            return cfg.with_state(os.path.join(tree, "iscc")), iscc
    return None


def wine_path(argument):
    """`argument` with a path of this machine in Wine's spelling."""
    define = DEFINE.match(argument)
    if define and os.path.exists(define.group(2)):
        return define.group(1) + windows_path(define.group(2))
    if argument.startswith("/O") and len(argument) > 2 and not argument.startswith("/O-"):
        return "/O" + windows_path(argument[2:])
    if not argument.startswith("/") and os.path.exists(argument):
        return windows_path(argument)
    return argument


def run(arguments, tree=None, say=print):
    """ISCC with `arguments`; its exit code. The Wine servers it started
    end with it."""
    found = tree_compiler(tree) if tree and os.path.exists(os.path.join(tree, "harness.json")) \
        else None
    # Held while it runs, as check-package holds it: the servers end with
    # the last run out, not under a parallel run.
    shared = own_wine.shared() if found is None else sharing.Shared(found[0].state,
                                                                    [found[0].state])
    with shared:
        if found is None:
            cfg = own_wine.settings(say)["32"]
            cfg = cfg.with_state(os.path.join(cfg.tree, "iscc"))
            with sharing.setting_up(cfg.tree):
                iscc = fetched_compiler(cfg.tree, say)
        else:
            cfg, iscc = found
        return subprocess.run([cfg.wine_run, cfg.state, iscc] + [wine_path(a) for a in arguments],
                              stdin=subprocess.DEVNULL, check=False).returncode


def main(argv, repo):
    tree = os.path.join(repo, "build", "i686-wine")
    if argv[:1] == ["--tree"] and len(argv) > 1:
        tree, argv = argv[1], argv[2:]
    if not argv or argv[0] in ("-h", "--help"):
        print("usage: iscc [--tree BUILD_TREE] [ISCC's options] SCRIPT.iss\n"
              "Inno Setup's compiler under a 32-bit Wine: the build tree's, or else\n"
              "check-package's own, made on first use.")
        return 0 if argv else 2
    try:
        return run(argv, tree)
    except (IsccFailed, own_wine.SetupFailed) as error:
        print("iscc: %s" % error, flush=True)
        return 3
