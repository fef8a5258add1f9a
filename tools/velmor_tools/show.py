"""Shows the programs at work under a tree's Wine: each one runs in a sample
installation folder of its own, in a prefix whose regsvr32.exe and
regedit.exe are recording stand-ins, and this prints what it started
(program, the exact argument text, the current directory), what it showed,
what it deleted and its exit code. Then one run with regsvr32.exe missing
shows the message.

    python3 -m velmor_tools.show TREE [PROGRAM_FOLDER]

TREE (a build tree: x86_64, or i686-wine for the 32-bit Wine) gives the Wine,
the stand-ins and the probe; the programs come from PROGRAM_FOLDER (default:
the tree's own). tools/show is the way to call it.
"""

import os
import shutil
import sys

from . import behaviour, config, wine
from .installation import Installation
from .person import Probe

# The one run with regsvr32.exe missing.
MISSING_TOOL_PROGRAM = "velmor-ac3filter-setup"


def show_run(program, prefix, install):
    env = install.env(WINEDLLOVERRIDES=wine.NATIVE_TOOLS)
    # The dialog, if any, carries the program's name; the error box is
    # titled "Anwendungsfehler".
    probes = [Probe(caption, prefix, env, timeout_ms=wine.slow(prefix.settings) * 200)
              for caption in (program, behaviour.ERROR_CAPTION)]
    result = prefix.run([prefix.settings.programs[program]], env=env, cwd=install.root,
                        timeout=120)
    seen = [probe.finish(give_up=True) for probe in probes]
    # The programs do not wait for their tools: give the stand-ins a moment.
    expected = len(behaviour.starts(program)) if os.path.exists(prefix.file(wine.REGSVR32)) else 0
    try:
        install.recorded_starts(expected, timeout=wine.slow(prefix.settings))
    except AssertionError:
        pass

    lines = ["%s, started in %s" % (program, install.windows)]
    started, _ = install.starts()
    for start in started:
        lines.append("  started   " + start["module"])
        if start["command_line"] == wine.command_line_seen(start["module"], ""):
            # Wine, not the program: an empty command line reaches the started
            # program as its own quoted path.
            lines.append("  arguments %s  (an empty command line; Wine hands the program its "
                         "quoted path)" % start["command_line"])
        else:
            lines.append("  arguments " + start["command_line"])
        lines.append("  in        " + start["cwd"])
    if not started:
        lines.append("  started   nothing")
    shown = [s for s in seen if "caption" in s]
    for window in shown:
        lines.append('  showed    a window titled "%s":' % window["caption"])
        for text in window["static"]:
            lines += ["              | " + line for line in text.replace("\r", "").split("\n")]
        lines += ["              [ %s ]" % label for label in window["button"]]
        closed = window.get("closed", "no")
        lines.append("            closed with Enter" if closed == "enter"
                     else "            closed: " + closed)
    if not shown:
        lines.append("  showed    nothing")
    gone = [name for name in behaviour.LEFTOVERS
            if not os.path.exists(os.path.join(install.root, *name.split("\\")))]
    if gone:
        lines.append("  deleted   " + " ".join(gone))
    lines.append("  exit code %d" % result.returncode)
    print("\n".join(lines) + "\n", flush=True)


def main(argv):
    if len(argv) not in (2, 3):
        sys.exit(__doc__)
    tree = os.path.abspath(argv[1])
    programs = os.path.abspath(argv[2]) if len(argv) == 3 else None
    cfg = config.load(tree, programs).with_state(os.path.join(tree, "show-wine"))
    missing = cfg.missing()
    if missing:
        sys.exit("show: %s missing; build %s first" % (", ".join(missing), tree))
    name = "32-bit Wine through QEMU" if cfg.wine32 else "wine64 (the x86_64 build)"
    folder = os.path.dirname(next(iter(cfg.programs.values())))
    print("Running %s/*.exe under %s.\n" % (folder, name), flush=True)
    prefixes, installs = [], []
    try:
        wine.set_up(cfg)
        prefix = wine.Prefix("show", stand_ins=True, settings=cfg)
        prefixes.append(prefix)
        for program in behaviour.PROGRAMS:
            install = Installation(leftovers=True, uninstaller=True, settings=cfg)
            installs.append(install)
            show_run(program, prefix, install)

        print("With regsvr32.exe missing from the system folder:\n", flush=True)
        prefix = wine.Prefix("show-no-regsvr32", stand_ins=True, settings=cfg)
        prefixes.append(prefix)
        prefix.delete(wine.REGSVR32)
        install = Installation(leftovers=True, uninstaller=True, settings=cfg)
        installs.append(install)
        show_run(MISSING_TOOL_PROGRAM, prefix, install)
    finally:
        for install in installs:
            install.remove()
        for prefix in prefixes:
            prefix.remove()
        wine.stop(cfg)
        shutil.rmtree(os.path.join(cfg.state, "copies"), ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv)
