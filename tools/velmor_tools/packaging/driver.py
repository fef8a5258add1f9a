"""A package driven as a deployment tool drives it, in one copy of a
fresh prefix: every start through the harness's deployment starter
(deployment_start.cpp), which waits for the process and everything it
started and names what still ran when the process itself ended; and what a
run left, read from the prefix's files and registry files against what the
fresh prefix held."""

import os
import re
import shutil
import subprocess
import tempfile
import time

from .. import folders, wine
from . import regfiles

UNINSTALL_KEYS = ("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                  "HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                  "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall")
# A COM object's (a DirectShow filter's among them) module, in either view.
_SERVER = re.compile(r"^hk(lm|cu)\\software\\classes\\(wow6432node\\)?clsid\\\{[^\\]+\}"
                     r"\\inprocserver32$")
# Wine's own, or a deployment tool's business, not the package's: the
# temporary folders and the Windows folder.
_IGNORED = re.compile(r"^(windows(\\|$)|users\\[^\\]+\\(temp|appdata\\local\\temp)(\\|$))",
                      re.IGNORECASE)
_START_MENU = re.compile(r"\\start menu(\\|$)", re.IGNORECASE)


class State:
    """What a prefix holds that a package may leave: its files and folders
    (Windows names below C:\\) and its registry."""

    def __init__(self, prefix):
        self.sizes = folders.listing(prefix.file_unredirected("C:\\"))
        self.files = {name for name in self.sizes if not _IGNORED.match(name)}
        self.registry = regfiles.read(prefix.path)

    def entries(self):
        """{uninstall entry key in lower case: (key, values)}."""
        found = {}
        for root in UNINSTALL_KEYS:
            above = root.lower() + "\\"
            for lower, (name, values) in self.registry.items():
                if lower.startswith(above) and "\\" not in lower[len(above):]:
                    found[lower] = (name, values)
        return found

    def servers(self):
        return {lower: (name, values.get("", "")) for lower, (name, values)
                in self.registry.items() if _SERVER.match(lower)}


# What the helpers are and start: whatever else runs in a start is the
# installer's or uninstaller's own.
TOOLS = ("regsvr32.exe", "regedit.exe")


def helper_or_tool(program):
    return program.lower().startswith("velmor-") or program.lower() in TOOLS


class Run:
    """One start through the deployment starter, to its true end: the exit
    code, whether all of it ended, what still ran when the started process
    ended, the windows that came up, and each time processes ended, which
    ended and what still ran ([(ended, still running)])."""

    def __init__(self, code, ended, running, windows, seconds, ends=()):
        self.code, self.ended, self.running, self.windows = code, ended, running, windows
        self.seconds, self.ends = seconds, list(ends)

    def outlived(self):
        """The helpers and tools still running when the last of the
        installer's (or uninstaller's) own processes ended."""
        last = [still for gone, still in self.ends
                if any(not helper_or_tool(program) for program in gone)]
        return [program for program in (last[-1] if last else []) if helper_or_tool(program)]


def read_start(text, seconds=None):
    """What the deployment starter printed of one start: the exit code, the
    windows that came up, the programs still running when the started
    process ended, and whether all of it ended."""
    code, ended, running, windows, ends, gone = None, False, [], [], [], []
    for line in text.splitlines():
        fields = line.rstrip("\r").split("\t")
        if fields[0] == "ended" and len(fields) > 1:
            gone.append(fields[1])
        elif fields[0] == "now":
            ends.append((gone, fields[1:]))
            gone = []
        if fields[0] == "exit" and len(fields) > 1:
            code = int(fields[1])
        elif fields[0] == "window" and len(fields) > 2:
            windows.append((fields[1], fields[2]))
        elif fields[0] == "running" and len(fields) > 1:
            running.append(fields[1])
        elif fields[0] == "tree-ended":
            ended = True
    return Run(code, ended, running, windows, seconds, ends)


class Driver:
    """The technology's package in one prefix (a wine.Prefix)."""

    def __init__(self, technology, package, prefix, settings, env=None):
        self.technology, self.package, self.prefix = technology, package, prefix
        self.settings = settings
        self.env = dict(env or {})
        # Wine's own helper that puts each new shortcut into the Linux
        # desktop's menu would run on after the installer.
        self.env.setdefault("WINEDLLOVERRIDES", "winemenubuilder.exe=d")

    def state(self):
        """What the prefix holds now; its wine server ends first, so that the
        registry is on disk."""
        self.prefix.stop_servers()
        return State(self.prefix)

    def start(self, command_line, timeout, env=None):
        """Starts `command_line` as a deployment tool does, from a folder
        that has nothing to do with the package, and waits for its true end
        (or `timeout` seconds)."""
        elsewhere = tempfile.mkdtemp(prefix="velmor-elsewhere-")
        began = time.monotonic()
        try:
            with tempfile.TemporaryFile("w+", encoding="cp1252", errors="replace") as out:
                try:
                    self.prefix.run([self.settings.helper("deployment_start"), command_line],
                                    env=dict(self.env, **(env or {})), cwd=elsewhere,
                                    stdout=out, timeout=timeout)
                except subprocess.TimeoutExpired:
                    # Whatever still runs goes with the prefix's servers.
                    self.prefix.stop_servers()
                out.seek(0)
                text = out.read()
        finally:
            shutil.rmtree(elsewhere, ignore_errors=True)
        return read_start(text, time.monotonic() - began)

    def install_command(self, folder, time_limit=None):
        settings = (self.technology.time_limit.format(seconds=time_limit)
                    if time_limit is not None else "")
        return self.technology.install.format(installer=wine.windows_path(self.package),
                                              settings=settings, folder=folder)

    def install(self, folder, timeout, time_limit=None, env=None):
        return self.start(self.install_command(folder, time_limit), timeout, env)

    def entry(self, before, after):
        """The package's uninstall entry: (key, values), or None."""
        new = [key for key in after.entries() if key not in before.entries()]
        names = {key.rsplit("\\", 1)[-1]: key for key in new}
        name = self.technology.entry_name(self.package, [key.rsplit("\\", 1)[-1]
                                                         for key in new])
        if name is None:
            return None
        key = names.get(name.lower()) or next(
            (key for key in after.entries() if key.rsplit("\\", 1)[-1] == name.lower()), None)
        return after.entries()[key] if key else None


def leftovers(before, after):
    """What `after` holds of a package that `before` did not, each in one
    line."""
    problems = []
    new = sorted(after.files - before.files)
    for name in new:
        # A folder only when nothing below it is left too.
        if any(other.lower().startswith(name.lower() + "\\") for other in new):
            continue
        path = "C:\\" + name
        if _START_MENU.search(name):
            problems.append("left a Start-menu entry: %s" % path)
        elif after.sizes.get(name) is None:
            problems.append("left a folder: %s" % path)
        else:
            problems.append("left a file: %s" % path)
    for key, (name, _) in sorted(after.entries().items()):
        if key not in before.entries():
            problems.append("left the uninstall entry: %s" % name)
    return problems


def gone_servers(before, after, prefix):
    """The COM registrations new since `before` whose module is gone."""
    problems = []
    for key, (name, module) in sorted(after.servers().items()):
        if key in before.servers() or not module:
            continue
        windows_name = module.strip('"')
        if not re.match(r"^[A-Za-z]:\\", windows_name):
            continue
        if "\\wow6432node\\" in key:
            path = prefix.file_unredirected(wine.seen_by_programs(windows_name, prefix.settings))
        else:
            path = prefix.file_unredirected(windows_name)
        if not os.path.exists(path):
            shown = re.sub(r"^HK(LM|CU)\\Software\\Classes\\", r"HKCR\\", name, flags=re.I)
            problems.append("%s points at %s, which is gone" % (shown, windows_name))
    return problems
