"""Building the packages of examples/installer: the one recipe of each. A
package's inputs stand in harness.json (the build tree's
velmor_sample_package and velmor_minimal_package lines), so the tree's
rules and the tests that build a package again, signed with a throwaway
key, take the same ones.

    python3 -m velmor_tools.package_recipes NAME

builds the package NAME of the tree that VELMOR_HARNESS_CONFIG names. The
inputs: `dist` holds the programs and the kit DLL (`kit_dll` its name),
which every package takes from there, `module` stands in for the three
filter modules, `reg_file` is the file-type registry file, and each recipe
takes its own besides. With a key in the environment (the settings of
tools/sign-release), every package is signed with it as a packager signs:
the NSIS and the Inno Setup installer and the uninstaller each carries, the
Windows Installer package and the kit DLL in it. Without one nothing is
signed.

The minimal packages (minimal-nsis, minimal-inno, minimal-msi) are built as
a packager builds them, from the release ZIP alone (`release_zip`),
unpacked into a temporary folder, with the packager's own inputs besides:
`module`, `reg_file` and the product's `readme`. They are not signed.
"""

import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zipfile

from . import behaviour, config, msi_tables, release_zip
from .release import settings as signing_settings
from .wine import windows_path

EXAMPLES = os.path.join(config.REPO, "examples", "installer")
SIGN_RELEASE = os.path.join(config.TOOLS, "sign-release")
# ISCC runs under Wine: its sign tool is the harness's waiter, a Windows
# program, which runs this Linux one and waits for it.
SIGN_FROM_WINE = os.path.join(config.TOOLS, "wine", "sign-from-wine")
# What the Windows Installer package first writes as the leftovers.
LEFTOVER_TEXTS = dict(zip(behaviour.LEFTOVERS, ("#EXTM3U", "no errors", "registered")))


class Recipe:
    """One build: the output, the inputs by name, the environment the
    tools run in (it may hold a key)."""

    def __init__(self, out, inputs, env):
        self.out = out
        self.inputs = inputs
        self.env = env
        self.signed = signing_settings.key_given(env)

    def run(self, command, log, cwd=None):
        """Runs a build step; its output goes to `log`, which is shown should it fail."""
        with open(log, "w") as out:
            result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, cwd=cwd, env=self.env, check=False)
        if result.returncode != 0:
            with open(log) as f:
                sys.stderr.write(f.read())
            raise SystemExit("%s failed (%d)" % (os.path.basename(command[0]), result.returncode))

    def sign(self, path):
        self.run([SIGN_RELEASE, "--file", path, path], path + ".sign.log")


def nsis(recipe):
    inputs = recipe.inputs
    command = ["makensis", "-V2", "-DDIST=" + inputs["dist"], "-DMODULE=" + inputs["module"],
               "-DREGFILE=" + inputs["reg_file"], "-DOUTFILE=" + recipe.out]
    if recipe.signed:
        # !uninstfinalize signs the uninstaller before it is packed in,
        # !finalize the installer once it is written.
        command.append("-DSIGN=" + SIGN_RELEASE)
    recipe.run(command + [os.path.join(EXAMPLES, "velmor-sample.nsi")],
               recipe.out + ".makensis.log")


def inno(recipe):
    cfg = config.current()
    inputs = recipe.inputs
    name = os.path.splitext(os.path.basename(recipe.out))[0]
    command = [cfg.wine_run, cfg.state, inputs["iscc"], "/Q",
               "/DDIST=" + windows_path(inputs["dist"]),
               "/DMODULE=" + windows_path(inputs["module"]),
               "/DREGFILE=" + windows_path(inputs["reg_file"]),
               "/O" + windows_path(os.path.dirname(recipe.out)), "/F" + name]
    if recipe.signed:
        # The sign tool named "velmor" in the script signs the uninstaller
        # before it is packed in (SignedUninstaller) and the installer.
        command += ["/DSIGN", "/Svelmor=%s %s $f" % (windows_path(inputs["sign_waiter"]),
                                                     windows_path(SIGN_FROM_WINE))]
    recipe.run(command + [windows_path(os.path.join(EXAMPLES, "velmor-sample.iss"))],
               recipe.out + ".iscc.log")
    if not os.path.exists(recipe.out):
        raise SystemExit("ISCC made no %s" % recipe.out)


WXS = os.path.join(EXAMPLES, "velmor-sample.wxs")
# What the package includes: the helpers' custom actions.
WXI = os.path.join(EXAMPLES, "velmor-helpers.wxi")
SOURCES = (WXS, WXI)
WIX_NAMESPACE = "{http://schemas.microsoft.com/wix/2006/wi}"
# msidbCustomActionType bits.
ACTION_DLL_IN_BINARY = 1
ACTION_CONTINUE = 64
ACTION_ROLLBACK = 256
ACTION_IN_SCRIPT = 1024
ACTION_NO_IMPERSONATE = 2048


def elements(sources, tag):
    for source in sources:
        yield from ElementTree.parse(source).iter(WIX_NAMESPACE + tag)


def rollback_action_types(sources=SOURCES):
    """{action: type} for every DLL action the WiX sources run at rollback,
    the type that wixl 0.101 does not write (it makes them immediate)."""
    types = {}
    for action in elements(sources, "CustomAction"):
        if action.get("Execute") != "rollback" or action.get("BinaryKey") is None:
            continue
        types[action.get("Id")] = (
            ACTION_DLL_IN_BINARY | ACTION_ROLLBACK | ACTION_IN_SCRIPT
            | (ACTION_CONTINUE if action.get("Return") == "ignore" else 0)
            | (0 if action.get("Impersonate") == "yes" else ACTION_NO_IMPERSONATE))
    return types


def secure_properties(sources=SOURCES):
    """The properties the WiX sources mark Secure="yes", which wixl 0.101
    leaves out of SecureCustomProperties (it writes only the Upgrade
    table's)."""
    return [prop.get("Id") for prop in elements(sources, "Property")
            if prop.get("Secure") == "yes"]


def wixl_mends(package, sources=SOURCES):
    """The queries that give a package as wixl built it what its source
    asks for and wixl 0.101 drops: the rollback actions' types and the
    secure properties."""
    queries = ["UPDATE CustomAction SET Type=%d WHERE Action='%s'" % (action_type, action)
               for action, action_type in sorted(rollback_action_types(sources).items())]
    secure = [name for name in
              (msi_tables.property_value(package, "SecureCustomProperties") or "").split(";")
              if name]
    secure += [name for name in secure_properties(sources) if name not in secure]
    queries.append("UPDATE Property SET Value='%s' WHERE Property='SecureCustomProperties'"
                   % ";".join(secure))
    return queries


def msi(recipe):
    inputs = recipe.inputs
    dist = inputs["dist"]
    # wixl finds a source only relative to the folder it runs in.
    work = tempfile.mkdtemp(prefix="velmor-msi-", dir=os.path.dirname(recipe.out))
    try:
        for name, text in LEFTOVER_TEXTS.items():
            path = os.path.join(work, "leftovers", *name.split("\\"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", newline="\r\n") as f:
                f.write(text + "\n")
        if recipe.signed:
            # The DLL goes into the package signed, as a packager ships it:
            # the package takes it from a copy of the folder, signed there.
            signed = os.path.join(work, "dist")
            os.makedirs(signed)
            for name in os.listdir(dist):
                if name.endswith(".exe") or name == inputs["kit_dll"]:
                    shutil.copyfile(os.path.join(dist, name), os.path.join(signed, name))
            recipe.sign(os.path.join(signed, inputs["kit_dll"]))
            dist = signed
        relative = lambda path: os.path.relpath(path, work)
        recipe.run(["wixl", "-a", "x86", "-D", "VERSION=" + inputs["version"],
                    "-D", "DIST=" + relative(dist),
                    "-D", "MODULE=" + relative(inputs["module"]),
                    "-D", "REGFILE=" + relative(inputs["reg_file"]),
                    "-D", "LEFTOVERS=leftovers",
                    "-o", recipe.out, WXS],
                   recipe.out + ".wixl.log", cwd=work)
        for query in wixl_mends(recipe.out):
            recipe.run(["msibuild", recipe.out, "-q", query], recipe.out + ".msibuild.log")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if recipe.signed:
        recipe.sign(recipe.out)


# ---- the minimal packages, as a packager builds them from the release ZIP ----

# What the minimal packages take, by the names they take it: the three
# filter modules (here the one module file for all three), the file-type
# registry file and the product's own read-me.
PACKAGERS_INPUTS = (("AC3FILTER", "module"), ("FFDSHOW", "module"), ("CDDAREADER", "module"),
                    ("REGFILE", "reg_file"), ("README", "readme"))
# A mend that minimal.wxs gives, as a packager copies it.
MEND_LINE = re.compile(r'^\s*msibuild \S+ -q "(.*)"$', re.M)


@contextlib.contextmanager
def unpacked_release(recipe):
    """The release ZIP unpacked into a temporary folder outside the source
    tree: the path of its top folder, which holds all the build reads but
    the packager's own inputs."""
    release = recipe.inputs["release_zip"]
    work = tempfile.mkdtemp(prefix="velmor-release-")
    try:
        with zipfile.ZipFile(release) as archive:
            archive.extractall(work)
        yield os.path.join(work, release_zip.top_folder(release))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def packagers_inputs(recipe, path=lambda path: path):
    """(name, path) of each of the packager's own inputs, each path given
    through `path`."""
    return [(name, path(recipe.inputs[key])) for name, key in PACKAGERS_INPUTS]


def minimal_nsis(recipe):
    with unpacked_release(recipe) as top:
        recipe.run(["makensis", "-V2"]
                   + ["-D%s=%s" % define for define in packagers_inputs(recipe)]
                   + ["-DOUTFILE=" + recipe.out, os.path.join("kit", "minimal.nsi")],
                   recipe.out + ".makensis.log", cwd=top)


def minimal_inno(recipe):
    cfg = config.current()
    name = os.path.splitext(os.path.basename(recipe.out))[0]
    with unpacked_release(recipe) as top:
        recipe.run([cfg.wine_run, cfg.state, recipe.inputs["iscc"], "/Q"]
                   + ["/D%s=%s" % define for define in packagers_inputs(recipe, windows_path)]
                   + ["/O" + windows_path(os.path.dirname(recipe.out)), "/F" + name,
                      windows_path(os.path.join(top, "kit", "minimal.iss"))],
                   recipe.out + ".iscc.log", cwd=top)
    if not os.path.exists(recipe.out):
        raise SystemExit("ISCC made no %s" % recipe.out)


def documented_mends(wxs):
    """The msibuild queries that a WiX source's comment gives, in its order."""
    with open(wxs, encoding="utf-8") as f:
        return MEND_LINE.findall(f.read())


def minimal_msi(recipe):
    with unpacked_release(recipe) as top:
        # wixl takes only relative paths: from the ZIP's top folder, where it runs.
        relative = lambda path: os.path.relpath(path, top)
        recipe.run(["wixl", "-a", "x86", "-D", "DIST=.", "-D", "VERSION=" + recipe.inputs["version"]]
                   + sum((["-D", "%s=%s" % define]
                          for define in packagers_inputs(recipe, relative)), [])
                   + ["-o", recipe.out, os.path.join("kit", "minimal.wxs")],
                   recipe.out + ".wixl.log", cwd=top)
        kit = os.path.join(top, "kit")
        sources = (os.path.join(kit, "minimal.wxs"), os.path.join(kit, "velmor-helpers.wxi"))
        # The mends as the package's header gives them, which must be all
        # that its sources ask for and wixl dropped.
        documented = documented_mends(sources[0])
        needed = wixl_mends(recipe.out, sources)
        if sorted(documented) != sorted(needed):
            raise SystemExit("minimal.wxs gives the mends\n  %s\nwhere its sources need\n  %s"
                             % ("\n  ".join(documented), "\n  ".join(needed)))
        for query in documented:
            recipe.run(["msibuild", recipe.out, "-q", query], recipe.out + ".msibuild.log")


RECIPES = {"nsis": nsis, "inno": inno, "msi": msi, "minimal-nsis": minimal_nsis,
           "minimal-inno": minimal_inno, "minimal-msi": minimal_msi}


def build(name, out=None, env=None):
    """Builds the tree's package `name` into `out` (default: where the tree
    keeps it), its tools run with `env` (default: this environment)."""
    package = config.current().packages[name]
    out = os.path.abspath(out or package["file"])
    RECIPES[package["recipe"]](Recipe(out, package["inputs"], dict(os.environ if env is None
                                                                   else env)))
    return out


def main(argv):
    packages = config.current().packages
    if len(argv) != 2 or argv[1] not in packages:
        sys.exit(__doc__ + "\nThis tree's packages: %s" % " ".join(sorted(packages)))
    build(argv[1])


if __name__ == "__main__":
    main(sys.argv)
