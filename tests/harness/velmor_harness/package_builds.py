"""Building the sample packages of examples/installer: the one recipe of
each, run by the build tree's rules (tests/harness/packages) and by the
tests that build a package of their own, signed with a throwaway key.

    python3 -m velmor_harness.package_builds nsis OUT DIST MODULE REGFILE
    python3 -m velmor_harness.package_builds inno OUT DIST MODULE REGFILE ISCC [SIGN_WAITER]
    python3 -m velmor_harness.package_builds msi OUT DIST MODULE REGFILE ACTIONS VERSION

DIST holds the four programs, MODULE stands in for the three filter
modules, REGFILE is the file-type registry file. With a key in the
environment (the settings of tools/sign-release), every package is signed
with it as a packager signs: the NSIS and the Inno Setup installer and the
uninstaller each carries, the Windows Installer package and its
custom-action DLL. Without one nothing is signed.
"""

import os
import shutil
import subprocess
import sys
import tempfile

from . import config

EXAMPLES = os.path.join(config.REPO, "examples", "installer")
SIGN_RELEASE = os.path.join(config.REPO, "tools", "sign-release")
# ISCC runs under Wine: its sign tool is the harness's waiter, a Windows
# program, which runs this Linux one and waits for it.
SIGN_FROM_WINE = os.path.join(config.HARNESS, "packages", "sign-from-wine")
# What the Windows Installer package first writes as the leftovers.
LEFTOVER_TEXTS = {"config/playlist.m3u": "#EXTM3U", "Err.log": "no errors",
                  "Reg.log": "registered"}


def signing():
    """Whether the environment gives a key to sign with."""
    sys.path.insert(0, os.path.join(config.REPO, "tools"))
    try:
        import release_signing
    finally:
        sys.path.pop(0)
    return release_signing.key_given()


def windows(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(command, log, cwd=None):
    """Runs a build step; its output goes to `log`, which is shown should it fail."""
    with open(log, "w") as out:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, cwd=cwd, check=False)
    if result.returncode != 0:
        with open(log) as f:
            sys.stderr.write(f.read())
        raise SystemExit("%s failed (%d)" % (os.path.basename(command[0]), result.returncode))


def sign(path):
    run([SIGN_RELEASE, "--file", path, path], path + ".sign.log")


def nsis(out, dist, module, reg_file):
    command = ["makensis", "-V2", "-DDIST=" + dist, "-DMODULE=" + module,
               "-DREGFILE=" + reg_file, "-DOUTFILE=" + out]
    if signing():
        # !uninstfinalize signs the uninstaller before it is packed in,
        # !finalize the installer once it is written.
        command.append("-DSIGN=" + SIGN_RELEASE)
    run(command + [os.path.join(EXAMPLES, "velmor-sample.nsi")], out + ".makensis.log")


def inno(out, dist, module, reg_file, iscc, sign_waiter=None):
    cfg = config.current()
    name = os.path.splitext(os.path.basename(out))[0]
    command = [cfg.wine_run, cfg.state, iscc, "/Q", "/DDIST=" + windows(dist),
               "/DMODULE=" + windows(module), "/DREGFILE=" + windows(reg_file),
               "/O" + windows(os.path.dirname(out)), "/F" + name]
    if signing():
        # The sign tool named "velmor" in the script signs the uninstaller
        # before it is packed in (SignedUninstaller) and the installer.
        command += ["/DSIGN", "/Svelmor=%s %s $f" % (windows(sign_waiter),
                                                     windows(SIGN_FROM_WINE))]
    run(command + [windows(os.path.join(EXAMPLES, "velmor-sample.iss"))], out + ".iscc.log")
    if not os.path.exists(out):
        raise SystemExit("ISCC made no %s" % out)


def msi(out, dist, module, reg_file, actions, version):
    # wixl finds a source only relative to the folder it runs in.
    work = tempfile.mkdtemp(prefix="velmor-msi-", dir=os.path.dirname(out))
    try:
        for name, text in LEFTOVER_TEXTS.items():
            path = os.path.join(work, "leftovers", *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", newline="\r\n") as f:
                f.write(text + "\n")
        if signing():
            # The DLL goes into the package signed, as a packager ships it.
            signed = os.path.join(work, os.path.basename(actions))
            shutil.copyfile(actions, signed)
            sign(signed)
            actions = signed
        relative = lambda path: os.path.relpath(path, work)
        run(["wixl", "-a", "x86", "-D", "VERSION=" + version, "-D", "DIST=" + relative(dist),
             "-D", "MODULE=" + relative(module), "-D", "REGFILE=" + relative(reg_file),
             "-D", "LEFTOVERS=leftovers", "-D", "ACTIONS=" + relative(actions),
             "-o", out, os.path.join(EXAMPLES, "velmor-sample.wxs")], out + ".wixl.log", cwd=work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if signing():
        sign(out)


# Each build and how many paths it takes (the MSI build then its version).
BUILDS = {"nsis": (nsis, 4), "inno": (inno, 5), "msi": (msi, 5)}
# What may follow the paths: the MSI build's version, the Inno Setup
# build's sign waiter.
OPTIONAL = {"inno": 1}


def main(argv):
    kind = argv[1] if len(argv) > 1 else ""
    if kind not in BUILDS:
        sys.exit(__doc__)
    build, paths = BUILDS[kind]
    given = argv[2:]
    if not paths + (kind == "msi") <= len(given) <= paths + (kind == "msi") + OPTIONAL.get(kind, 0):
        sys.exit(__doc__)
    build(*[os.path.abspath(path) for path in given[:paths]] + given[paths:])


if __name__ == "__main__":
    main(sys.argv)
