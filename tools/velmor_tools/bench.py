"""The measurements of bench/: each program from start to end, timed by
hyperfine, in a prefix of the harness's making whose tools are recording
stand-ins that record nothing, so that every run does the same work.

    python3 -m velmor_tools.bench wine64 REPO RUNS
        the x86_64 build under wine64, next to a no-op program and a floor
        program per program that makes only its process starts; and the
        sizes of the shipped programs next to their floors
    python3 -m velmor_tools.bench wine32 REPO RUNS NSIS_PROGRAM
        the shipped velmor-ffdshow-setup under the 32-bit Wine, next to the
        smallest NSIS program that makes the same two starts

bench/run and bench/run-wine32 build what is measured and call these.
"""

import json
import os
import platform
import subprocess
import sys
import tempfile

from . import config, wine
from .installation import Installation


def prepared(tree, name, gui_stand_ins=False):
    """The tree's configuration with Wine state of the bench's own, and a
    prefix copy with the stand-ins, told to use them."""
    cfg = config.load(tree).with_state(os.path.join(tree, "bench-wine"))
    wine.set_up(cfg)
    prefix = wine.Prefix(name, settings=cfg)
    prefix.use_stand_ins(gui=gui_stand_ins)
    # Its own persistent server and Wine's background processes, started now.
    prefix.run(["cmd.exe", "/c", "exit"], env={"WINEDLLOVERRIDES": wine.NATIVE_TOOLS})
    return cfg, prefix


def direct_environment(cfg, prefix):
    """What a start straight through Wine's loader needs, past wine-run
    (which says what that is), and the loader."""
    text = prefix.run_for_text(["--direct"], env={"WINEDLLOVERRIDES": wine.NATIVE_TOOLS},
                               encoding="utf-8")[1]
    settings = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
    loader = settings.pop("LOADER")
    return dict(os.environ, WINEDLLOVERRIDES=wine.NATIVE_TOOLS, **settings), loader


def hyperfine(commands, env, cwd, runs, log, extra=()):
    """Medians in milliseconds by command name."""
    with tempfile.TemporaryDirectory() as work:
        times = os.path.join(work, "times.json")
        args = ["hyperfine", "-N", "--runs", str(runs), "--export-json", times] + list(extra)
        for name, command in commands:
            args += ["-n", name, command]
        with open(log, "w") as out:
            if subprocess.run(args, env=env, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                              check=False).returncode != 0:
                with open(log) as f:
                    sys.exit("hyperfine failed:\n" + "".join(f.readlines()[-20:]))
        with open(times) as f:
            results = json.load(f)["results"]
    return ({r["command"]: r["median"] * 1000 for r in results},
            len(results[0]["times"]) if results else 0)


def machine_line():
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                if line.startswith("model name")), platform.processor())
    return "%d cores, %s" % (os.cpu_count(), cpu)


def package_version(name):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], stdout=subprocess.PIPE,
                          text=True, check=False).stdout


def wine64(repo, runs):
    tree = os.path.join(repo, "build", "x86_64")
    cfg, prefix = prepared(tree, "bench")
    install = Installation(uninstaller=True, settings=cfg)
    try:
        env, loader = direct_environment(cfg, prefix)
        names = [program.split("-", 1)[1] for program in cfg.programs]
        commands = [("noop", "%s %s/bench/bench-noop.exe" % (loader, tree))]
        for name in names:
            commands.append(("floor-" + name, "%s %s/bench/bench-floor-%s.exe" % (loader, tree, name)))
            commands.append(("velmor-" + name, "%s %s" % (loader, cfg.programs["velmor-" + name])))
        ms, count = hyperfine(commands, env, install.root, runs,
                              os.path.join(cfg.state, "hyperfine.log"), ["--warmup", "5"])
    finally:
        install.remove()
        prefix.remove()
        wine.stop(cfg)
    print("Start to end under wine64 (median of %d runs; no-op program %.1f ms):\n"
          % (count, ms["noop"]))
    print("| program | median | floor | ratio to floor |\n|---|---:|---:|---:|")
    for name in names:
        print("| velmor-%s | %.1f ms | %.1f ms | %.2f |" % (
            name, ms["velmor-" + name], ms["floor-" + name], ms["velmor-" + name] / ms["floor-" + name]))
    print("\nSize of the shipped 32-bit programs:\n")
    print("| program | size | floor | ratio to floor |\n|---|---:|---:|---:|")
    for name in names:
        size = os.path.getsize(os.path.join(repo, "dist", "velmor-%s.exe" % name))
        floor = os.path.getsize(os.path.join(repo, "build", "i686", "bench",
                                             "bench-floor-%s.exe" % name))
        print("| velmor-%s | %d bytes | %d bytes | %.2f |" % (name, size, floor, size / floor))
    version = subprocess.run(["/usr/lib/wine/wine64", "--version"], stdout=subprocess.PIPE,
                             text=True, check=False).stdout.strip()
    print("\nMeasured %s on %s, %s." % (__import__("datetime").date.today(), machine_line(),
                                        version))


def wine32(repo, runs, nsis_program):
    tree = os.path.join(repo, "build", "i686-wine")
    # The stand-ins are marked as GUI programs, as the real tools are.
    cfg, prefix = prepared(tree, "bench", gui_stand_ins=True)
    program = "velmor-ffdshow-setup"
    install = Installation(filters=True, settings=cfg)
    try:
        # The NSIS program finds the installation folder as its own folder.
        nsis = os.path.join(install.root, os.path.basename(nsis_program))
        with open(nsis_program, "rb") as source, open(nsis, "wb") as copy:
            copy.write(source.read())
        env, loader = direct_environment(cfg, prefix)
        files = {program: cfg.programs[program], "nsis-ffdshow-setup": nsis}
        # Once each with a log first: both must make the same two starts.
        expected = install.expected_starts(program)
        for name, path in files.items():
            if os.path.exists(install.log):
                os.remove(install.log)
            subprocess.run([loader, path], env=dict(env, **install.env()), cwd=install.root,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False)
            starts = install.recorded_starts(len(expected), timeout=60)
            print("%s started:" % os.path.basename(path))
            for start in starts:
                print("  " + "  ".join(start))
            # NSIS's Exec hands each tool its quoted path in front of the arguments.
            if [s[0] for s in starts] != [s[0] for s in expected]:
                sys.exit("bench/run-wine32: %s made other starts than %s" % (name, program))
        print()
        # The tools a run started (gone within about half a second) must not
        # overlap the next run: a pause before each.
        ms, count = hyperfine([(name, "%s %s" % (loader, path)) for name, path in files.items()],
                              env, install.root, runs, os.path.join(cfg.state, "hyperfine.log"),
                              ["--warmup", "3", "--prepare", "sleep 1"])
    finally:
        install.remove()
        prefix.remove()
        wine.stop(cfg)
    size = {program: os.path.getsize(cfg.programs[program]),
            "nsis-ffdshow-setup": os.path.getsize(nsis_program)}
    print("Start to end under the 32-bit Wine (median of %d runs) and size:\n" % count)
    print("| program | median | ratio | size | ratio |\n|---|---:|---:|---:|---:|")
    for name in files:
        print("| %s | %.1f ms | %.2f | %d bytes | %.2f |" % (
            name, ms[name], ms[name] / ms[program], size[name], size[name] / size[program]))
    qemu = subprocess.run(["qemu-i386-static", "--version"], stdout=subprocess.PIPE, text=True,
                          check=False).stdout.splitlines()[0].replace(" version ", " ")
    makensis = subprocess.run(["makensis", "-VERSION"], stdout=subprocess.PIPE, text=True,
                              check=False).stdout.strip()
    print("\nMeasured %s on %s, Debian's wine32 %s (i386) through %s, makensis %s."
          % (__import__("datetime").date.today(), machine_line(), package_version("wine64"),
             qemu, makensis))


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "wine64":
        wine64(os.path.abspath(sys.argv[2]), int(sys.argv[3]))
    elif len(sys.argv) == 5 and sys.argv[1] == "wine32":
        wine32(os.path.abspath(sys.argv[2]), int(sys.argv[3]), os.path.abspath(sys.argv[4]))
    else:
        sys.exit(__doc__)
