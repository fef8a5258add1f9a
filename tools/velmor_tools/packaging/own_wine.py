"""check-package's own Wine, for a clone with no build tree: the 32-bit
Wine that tools/wine/make-root makes (the same QEMU route as the tests'),
and the Windows programs the driver needs (the deployment starter, the
stand-in for a registration past the limit), compiled from their sources
in tools/windows/; all in a cache folder of the tool's own, made on first
use."""

import os
import subprocess

from .. import config

# The Windows programs the driver needs, by their harness names: the
# deployment starter, and the stand-in that holds a registration past the
# time limit.
PROGRAMS = ("deployment_start", "recording_tool")
WINDOWS_SOURCES = os.path.join(config.TOOLS, "windows")
COMPILER = "i686-w64-mingw32-g++-posix"
WRAPPER = """#!/bin/sh
# tools/wine/wine-run in check-package's own 32-bit Wine.
VELMOR_WINE32_ROOT=%s %sexec %s "$@"
"""


def cache_folder():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "velmor-check-package")


class SetupFailed(Exception):
    pass


def _run(args, log, what):
    with open(log, "w") as out:
        if subprocess.run(args, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                          check=False).returncode != 0:
            raise SetupFailed("%s failed; its output is in %s" % (what, log))


def settings(say, cache=None):
    """The 32-bit and the WOW64 settings of the tool's own Wine, made first
    if need be."""
    cache = cache or cache_folder()
    os.makedirs(cache, exist_ok=True)
    root = os.path.join(cache, "wine32")
    if not os.path.exists(os.path.join(root, ".ready")):
        say("setting up check-package's own 32-bit Wine in %s, once: tools/wine/make-root "
            "fetches Debian's wine32 (a few minutes)" % root)
    # make-root itself does nothing when the root is there for this wine64.
    _run([os.path.join(config.TOOLS, "wine", "make-root"), root],
         os.path.join(cache, "make-root.log"), "tools/wine/make-root")
    helpers = {}
    for name in PROGRAMS:
        source = os.path.join(WINDOWS_SOURCES, name + ".cpp")
        program = helpers[name] = os.path.join(cache, name + ".exe")
        if not os.path.exists(program) or os.path.getmtime(program) < os.path.getmtime(source):
            say("compiling %s into %s" % (name, program))
            _run([COMPILER, "-std=c++17", "-O2", "-static", "-I", WINDOWS_SOURCES, source,
                  "-lshell32", "-o", program],
                 os.path.join(cache, "compile.log"), "compiling " + name)
    found = {}
    for kind, wine_name, wow64 in (("32", "wine32", ""), ("64", "wow64", "VELMOR_WINE_WOW64=1 ")):
        wrapper = os.path.join(cache, "wine-run-" + kind)
        text = WRAPPER % (root, wow64, os.path.join(config.TOOLS, "wine", "wine-run"))
        if not os.path.exists(wrapper) or open(wrapper).read() != text:
            with open(wrapper, "w") as f:
                f.write(text)
            os.chmod(wrapper, 0o755)
        found[kind] = config.Config({
            "tree": cache, "machine": "i686", "wine": wine_name, "wine_run": wrapper,
            "state": os.path.join(cache, "state-" + kind), "programs": {},
            "helpers": helpers})
    return found
