"""check-package's own Wine, for a clone with no build tree: the 32-bit
Wine that tools/wine/make-root makes (the same QEMU route as the tests'),
and the Windows programs the driver needs (the deployment starter, the
stand-in for a registration past the limit), compiled from their sources
in tools/windows/; all in a cache folder of the tool's own, made on first
use."""

import os
import subprocess

from .. import config, wine
from . import sharing

# The Windows programs the driver needs, by their harness names: the
# deployment starter, and the stand-in that holds a registration past the
# time limit.
PROGRAMS = ("deployment_start", "recording_tool")
WINDOWS_SOURCES = os.path.join(config.TOOLS, "windows")
COMPILER = "i686-w64-mingw32-g++-posix"
MAKE_ROOT = os.path.join(config.TOOLS, "wine", "make-root")
WRAPPER = """#!/bin/sh
# tools/wine/wine-run in check-package's own 32-bit Wine.
VELMOR_WINE32_ROOT=%s %sexec %s "$@"
"""
# Its state folders: a prefix of each kind, and tools/iscc's.
STATES = ("state-32", "state-64", "iscc")


def cache_folder():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "velmor-check-package")


def shared(cache=None):
    """The lock that the runs in the cache hold while they run."""
    cache = cache or cache_folder()
    return sharing.Shared(cache, [os.path.join(cache, state) for state in STATES])


class SetupFailed(Exception):
    pass


def _run(args, log, what):
    """A step of the set-up, in a process group of its own that ends whole
    when the run is ended (make-root's apt and dpkg with it)."""
    with open(log, "w") as out:
        code = wine.own_process(args, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT).returncode
    if code != 0:
        raise SetupFailed("%s failed; its output is in %s" % (what, log))


def _made(root):
    return subprocess.run([MAKE_ROOT, "--check", root], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          check=False).returncode == 0


def settings(say, cache=None):
    """The 32-bit and the WOW64 settings of the tool's own Wine, made first
    if need be: by one run at a time, so that parallel runs on a fresh cache
    neither make it twice nor write over each other's files and logs."""
    cache = cache or cache_folder()
    os.makedirs(cache, exist_ok=True)
    root = os.path.join(cache, "wine32")
    with sharing.setting_up(cache, lambda: say("waiting for another run that is setting up "
                                               "the Wine in %s" % cache)):
        if not _made(root):
            say("setting up check-package's own 32-bit Wine in %s, once: tools/wine/make-root "
                "fetches Debian's wine32 (a few minutes)" % root)
            _run([MAKE_ROOT, root], os.path.join(cache, "make-root.log"), "tools/wine/make-root")
        helpers = {}
        for name in PROGRAMS:
            source = os.path.join(WINDOWS_SOURCES, name + ".cpp")
            program = helpers[name] = os.path.join(cache, name + ".exe")
            if not os.path.exists(program) or os.path.getmtime(program) < os.path.getmtime(source):
                say("compiling %s into %s" % (name, program))
                # Whole or not at all: a compile ended midway leaves no
                # program that looks new.
                part = os.path.join(cache, name + ".part.exe")
                try:
                    _run([COMPILER, "-std=c++17", "-O2", "-static", "-I", WINDOWS_SOURCES,
                          source, "-lshell32", "-o", part],
                         os.path.join(cache, "compile-%s.log" % name), "compiling " + name)
                    os.replace(part, program)
                finally:
                    if os.path.exists(part):
                        os.remove(part)
        found = {}
        for kind, wine_name, wow64 in (("32", "wine32", ""),
                                       ("64", "wow64", "VELMOR_WINE_WOW64=1 ")):
            wrapper = os.path.join(cache, "wine-run-" + kind)
            text = WRAPPER % (root, wow64, os.path.join(config.TOOLS, "wine", "wine-run"))
            if not os.path.exists(wrapper) or open(wrapper).read() != text:
                with open(wrapper + ".part", "w") as f:
                    f.write(text)
                os.chmod(wrapper + ".part", 0o755)
                os.replace(wrapper + ".part", wrapper)
            found[kind] = config.Config({
                "tree": cache, "machine": "i686", "wine": wine_name, "wine_run": wrapper,
                "state": os.path.join(cache, "state-" + kind), "programs": {},
                "helpers": helpers})
    return found
