"""Renders each message the programs can show, under Xvfb with the x86_64
build in wine64, and saves them as PNG files: the three stop messages and
the two error boxes. Each one is brought about for real: a prefix copy
without the tool, with a tool that is not a program, with a ProductName
that is not text; and for "getsysdir failed", which Wine cannot be made to
cause, velmor-ffdshow-setup built from its own sources with a system folder
query that answers nothing (docs/CMakeLists.txt).

    python3 -m velmor_tools.pictures X86_64_TREE OUT_FOLDER

docs/render-pictures is the way to call it.
"""

import os
import subprocess
import sys
import time

from . import behaviour, config, wine
from .installation import Installation


def capture(name, caption, program, prefix, install, out, env=None):
    """Runs `program` in `prefix`, waits for the window titled `caption`,
    saves it as NAME.png and closes it with Enter."""
    display = {"DISPLAY": wine.display(prefix.settings)}
    running = prefix.start([program], env=env, cwd=install.root)
    window = ""
    for _ in range(200):
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                 "^%s$" % caption], env=dict(os.environ, **display),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True).stdout.split("\n")[0]
        if window:
            break
        time.sleep(0.1)
    if not window:
        running.kill()
        sys.exit('render-pictures: no window "%s" for %s' % (caption, name))
    shape = dict(line.split("=", 1) for line in subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", window], env=dict(os.environ, **display),
        stdout=subprocess.PIPE, text=True, check=True).stdout.split())
    time.sleep(1)  # let it paint
    # The frame is Wine's own, so the X window is the whole box.
    subprocess.run(["import", "-window", "root", "-crop",
                    "%sx%s+%s+%s" % (shape["WIDTH"], shape["HEIGHT"], shape["X"], shape["Y"]),
                    "+repage", os.path.join(out, name + ".png")],
                   env=dict(os.environ, **display), check=True)
    prefix.run([prefix.settings.helper("window_probe"), caption])
    running.wait(timeout=60)
    print("docs/pictures/%s.png: %s" % (name, caption), flush=True)


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    tree, out = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    cfg = config.load(tree).with_state(os.path.join(tree, "docs-wine"))
    no_system_folder = os.path.join(tree, "docs", "no-system-folder", "velmor-ffdshow-setup.exe")
    for path in cfg.missing() + ([] if os.path.exists(no_system_folder) else [no_system_folder]):
        sys.exit("render-pictures: %s is missing; build the x86_64 tree first" % path)
    os.makedirs(out, exist_ok=True)
    wine.set_up(cfg)
    install = Installation(filters=False, settings=cfg)
    for folder in ("Filters\\AC3Filter", "Filters\\ffdshow", "config"):
        os.makedirs(os.path.join(install.root, *folder.split("\\")))
    prefixes = []

    def prefix_for(name, stand_ins=True):
        # Wine frames the windows itself (there is no window manager), so
        # that the pictures show the caption and close box.
        prefix = wine.Prefix("pictures-" + name, stand_ins=stand_ins, settings=cfg)
        prefix.draw_frames()
        prefixes.append(prefix)
        return prefix

    tools = {"WINEDLLOVERRIDES": wine.NATIVE_TOOLS}
    try:
        prefix = prefix_for("stop-getsysdir", stand_ins=False)
        capture("stop-getsysdir", "velmor-ffdshow-setup", no_system_folder, prefix, install, out)

        prefix = prefix_for("stop-regsvr32", stand_ins=False)
        prefix.delete(wine.REGSVR32)
        capture("stop-regsvr32", "velmor-ac3filter-setup", cfg.programs["velmor-ac3filter-setup"],
                prefix, install, out)

        prefix = prefix_for("stop-regedit")
        prefix.delete(wine.REGEDIT)
        capture("stop-regedit", "velmor-ffdshow-setup", cfg.programs["velmor-ffdshow-setup"],
                prefix, install, out, env=tools)

        prefix = prefix_for("error-start")
        prefix.write(wine.REGSVR32, "not a program\n")
        capture("error-start", behaviour.ERROR_CAPTION, cfg.programs["velmor-ffdshow-remove"],
                prefix, install, out, env=tools)

        prefix = prefix_for("error-registry")
        prefix.reg_add(wine.NT_VERSION_KEY, behaviour.PRODUCT_NAME, "REG_DWORD", 1)
        capture("error-registry", behaviour.ERROR_CAPTION, cfg.programs["velmor-cleanup"],
                prefix, install, out, env=tools)
    finally:
        install.remove()
        for prefix in prefixes:
            prefix.remove()
        wine.stop(cfg)


if __name__ == "__main__":
    main(sys.argv)
