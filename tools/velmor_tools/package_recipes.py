"""Building the packages of examples/installer: the one recipe of each
technology. Every package is built as a packager builds it, from the
release ZIP alone (`release_zip`), unpacked into a temporary folder
outside the source tree, from the technology's one script in its kit/
(minimal.nsi, minimal.iss, minimal.wxs) with the packager's own inputs:
`module`, which stands in for the three filter modules, `reg_file`, the
file-type registry file, and `readme`, the product's read-me. A
package's inputs stand in harness.json (the build tree's
velmor_package lines), so the tree's rules and the tests that build a
package again, signed with a throwaway key, take the same ones.

    python3 -m velmor_tools.package_recipes NAME

builds the package NAME of the tree that VELMOR_HARNESS_CONFIG names.
Optional inputs: `dist`, a folder that holds the helpers and the kit DLL
in place of the ZIP's top folder (a variant whose helper fails);
`script`, a script of one's own put in the kit's place before the build
(a package written for an earlier kit); `version`, the Windows Installer
package's. With a key in the environment (the settings of
tools/sign-release), every package is signed with it as a packager signs:
the NSIS and the Inno Setup installer and the uninstaller each carries,
the Windows Installer package and the kit DLL in it. Without one nothing
is signed.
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

from . import config, msi_tables, release_zip
from .release import settings as signing_settings
from .wine import windows_path

SIGN_RELEASE = os.path.join(config.TOOLS, "sign-release")
# ISCC runs under Wine: its sign tool is the harness's waiter, a Windows
# program, which runs this Linux one and waits for it.
SIGN_FROM_WINE = os.path.join(config.TOOLS, "wine", "sign-from-wine")
# Each technology's one script, in the release ZIP's kit/.
SCRIPTS = {"nsis": "minimal.nsi", "inno": "minimal.iss", "msi": "minimal.wxs"}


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


@contextlib.contextmanager
def unpacked_release(recipe, technology):
    """The release ZIP unpacked into a temporary folder outside the source
    tree, the recipe's `script` in place of the technology's own: the path
    of its top folder, which holds all the build reads but the packager's
    own inputs."""
    release = recipe.inputs["release_zip"]
    work = tempfile.mkdtemp(prefix="velmor-release-")
    try:
        with zipfile.ZipFile(release) as archive:
            archive.extractall(work)
        top = os.path.join(work, release_zip.top_folder(release))
        if recipe.inputs.get("script"):
            shutil.copyfile(recipe.inputs["script"],
                            os.path.join(top, "kit", SCRIPTS[technology]))
        yield top
    finally:
        shutil.rmtree(work, ignore_errors=True)


# What the scripts take, by the names they take it: the three filter modules
# (here the one module file for all three), the file-type registry file and
# the product's own read-me.
PACKAGERS_INPUTS = (("AC3FILTER", "module"), ("FFDSHOW", "module"), ("CDDAREADER", "module"),
                    ("REGFILE", "reg_file"), ("README", "readme"))


def packagers_inputs(recipe, path=lambda path: path):
    """(name, path) of each of the packager's own inputs, and DIST when the
    recipe takes the helpers from elsewhere, each path given through `path`."""
    inputs = [(name, path(recipe.inputs[key])) for name, key in PACKAGERS_INPUTS]
    if recipe.inputs.get("dist"):
        inputs.append(("DIST", path(recipe.inputs["dist"])))
    return inputs


def nsis(recipe):
    command = (["makensis", "-V2"] + ["-D%s=%s" % define for define in packagers_inputs(recipe)]
               + ["-DOUTFILE=" + recipe.out])
    if recipe.signed:
        # The uninstaller signed before it is packed in, then the installer.
        command.append('-DSIGN="%s" --file "%%1" "%%1"' % SIGN_RELEASE)
    with unpacked_release(recipe, "nsis") as top:
        recipe.run(command + [os.path.join("kit", SCRIPTS["nsis"])],
                   recipe.out + ".makensis.log", cwd=top)


def inno(recipe):
    cfg = config.current()
    name = os.path.splitext(os.path.basename(recipe.out))[0]
    command = ([cfg.wine_run, cfg.state, recipe.inputs["iscc"], "/Q"]
               + ["/D%s=%s" % define for define in packagers_inputs(recipe, windows_path)]
               + ["/O" + windows_path(os.path.dirname(recipe.out)), "/F" + name])
    if recipe.signed:
        # The sign tool named "velmor" in the script signs the uninstaller
        # before it is packed in (SignedUninstaller) and the installer.
        command += ["/DSIGN", "/Svelmor=%s %s $f" % (windows_path(recipe.inputs["sign_waiter"]),
                                                     windows_path(SIGN_FROM_WINE))]
    with unpacked_release(recipe, "inno") as top:
        recipe.run(command + [windows_path(os.path.join(top, "kit", SCRIPTS["inno"]))],
                   recipe.out + ".iscc.log", cwd=top)
    if not os.path.exists(recipe.out):
        raise SystemExit("ISCC made no %s" % recipe.out)


WIX_NAMESPACE = "{http://schemas.microsoft.com/wix/2006/wi}"
# msidbCustomActionType bits.
ACTION_DLL_IN_BINARY = 1
ACTION_CONTINUE = 64
ACTION_ROLLBACK = 256
ACTION_IN_SCRIPT = 1024
ACTION_NO_IMPERSONATE = 2048
# A mend or the wixl command that a WiX source's comment gives, as a
# packager copies it.
MEND_LINE = re.compile(r'^\s*msibuild \S+ -q "(.*)"$', re.M)
WIXL_SOURCES = re.compile(r'-o \S+((?: kit/\S+\.wxs)+)\s*$', re.M)
INCLUDE = re.compile(r"<\?include\s+(\S+)\s*\?>")


def wix_sources(script):
    """The sources wixl compiles for `script` (a minimal.wxs in a kit
    folder), as its own comment gives the command, and every file they
    include: the files whose elements the package holds."""
    with open(script, encoding="utf-8") as f:
        compiled = WIXL_SOURCES.search(f.read())
    if compiled is None:
        raise SystemExit("%s gives no wixl command line" % script)
    kit = os.path.dirname(script)
    sources = [os.path.join(kit, os.path.basename(name)) for name in compiled.group(1).split()]
    for source in sources:
        with open(source, encoding="utf-8") as f:
            for name in INCLUDE.findall(f.read()):
                included = os.path.join(os.path.dirname(source), name)
                if included not in sources:
                    sources.append(included)
    return sources


def elements(sources, tag):
    for source in sources:
        yield from ElementTree.parse(source).iter(WIX_NAMESPACE + tag)


def rollback_action_types(sources):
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


def removed_folders(sources):
    """{Id: folder} for each RemoveFile and RemoveFolder that names a folder
    of its own, which wixl 0.101 replaces by its component's."""
    return {removed.get("Id"): removed.get("Directory")
            for tag in ("RemoveFile", "RemoveFolder") for removed in elements(sources, tag)
            if removed.get("Directory")}


def secure_properties(sources):
    """The properties the WiX sources mark Secure="yes", which wixl 0.101
    leaves out of SecureCustomProperties (it writes only the Upgrade
    table's)."""
    return [prop.get("Id") for prop in elements(sources, "Property")
            if prop.get("Secure") == "yes"]


def wixl_mends(package, sources):
    """The queries that give a package as wixl built it what its sources
    ask for and wixl 0.101 drops: the rollback actions' types, the folders
    of RemoveFile and RemoveFolder, the secure properties."""
    queries = ["UPDATE CustomAction SET Type=%d WHERE Action='%s'" % (action_type, action)
               for action, action_type in sorted(rollback_action_types(sources).items())]
    queries += ["UPDATE RemoveFile SET DirProperty='%s' WHERE FileKey='%s'" % (folder, key)
                for key, folder in sorted(removed_folders(sources).items())]
    secure = [name for name in
              (msi_tables.property_value(package, "SecureCustomProperties") or "").split(";")
              if name]
    secure += [name for name in secure_properties(sources) if name not in secure]
    queries.append("UPDATE Property SET Value='%s' WHERE Property='SecureCustomProperties'"
                   % ";".join(secure))
    return queries


def documented_mends(wxs):
    """The msibuild queries that a WiX source's comment gives, in its order."""
    with open(wxs, encoding="utf-8") as f:
        return MEND_LINE.findall(f.read())


def msi(recipe):
    with unpacked_release(recipe, "msi") as top:
        dist = recipe.inputs.get("dist") or top
        if recipe.signed:
            # The DLL goes into the package signed, as a packager ships it:
            # the package takes it from a copy of the folder, signed there.
            signed = os.path.join(top, "signed")
            os.makedirs(signed)
            for name in os.listdir(dist):
                if name.endswith((".exe", ".dll")):
                    shutil.copyfile(os.path.join(dist, name), os.path.join(signed, name))
            recipe.sign(os.path.join(signed, recipe.inputs["kit_dll"]))
            dist = signed
        # wixl takes only relative paths: from the ZIP's top folder, where it runs.
        relative = lambda path: os.path.relpath(path, top)
        defines = dict(packagers_inputs(recipe, relative), DIST=relative(dist),
                       VERSION=recipe.inputs["version"])
        script = os.path.join(top, "kit", SCRIPTS["msi"])
        sources = wix_sources(script)
        compiled = [relative(source) for source in sources if source.endswith(".wxs")]
        recipe.run(["wixl", "-a", "x86"] + sum((["-D", "%s=%s" % define]
                                                for define in sorted(defines.items())), [])
                   + ["-o", recipe.out] + compiled, recipe.out + ".wixl.log", cwd=top)
        # The mends as the package's header gives them, which must be all
        # that its sources ask for and wixl dropped.
        documented = documented_mends(script)
        needed = wixl_mends(recipe.out, sources)
        if sorted(documented) != sorted(needed):
            raise SystemExit("%s gives the mends\n  %s\nwhere its sources need\n  %s"
                             % (SCRIPTS["msi"], "\n  ".join(documented), "\n  ".join(needed)))
        for query in documented:
            recipe.run(["msibuild", recipe.out, "-q", query], recipe.out + ".msibuild.log")
    if recipe.signed:
        recipe.sign(recipe.out)


RECIPES = {"nsis": nsis, "inno": inno, "msi": msi}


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
