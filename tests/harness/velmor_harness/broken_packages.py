"""Packages built wrong, for tools/check-package: one row per fault, each
package made at test time from a technology's sources in the release ZIP
(kit/minimal.* and the kit's include files) by one small textual change, as
a packager might get it wrong, and built by that technology's own recipe; with the one path of check-package that shows the fault and the
problem it must name. And a package without the helpers, which
check-package refuses with one line and exit code 2 once its install shows
it.

    python3 -m velmor_harness.broken_packages FOLDER [ROW...]

builds each row's package (all, without ROW) into FOLDER, to look at.
"""

import collections
import os
import shutil
import sys
import tempfile
import zipfile

from velmor_tools import config, package_recipes, release_zip

from .packages import MODULE_DELAY_MS

BROKEN = os.path.join(config.REPO, "tests", "installer", "broken")

Row = collections.namedtuple("Row", [
    "make",       # makes the package in a folder: make(folder) -> its path
    "path",       # the one path of check-package to run
    "problem",    # what one of the path's problems says: each fragment, in
                  # this order (None: bad input, no report)
    "exit_code",  # check-package's: 1 a path failed, 2 bad input
    "env",        # what the run's environment adds (the test module's own
                  # settings)
])

Edit = collections.namedtuple("Edit", [
    "file",  # the file below the release ZIP's kit/
    "old",   # text that stands exactly once in it
    "new",   # what replaces it
])

# check-package's exit codes: a path failed, bad input.
FAILED = 1
BAD_INPUT = 2


class EditMissed(Exception):
    """A row's edit no longer fits the package's source."""


def edited_release(release, edits, folder):
    """A copy of the release ZIP in `folder`, of the same name, with the
    `edits` made to its kit/ files."""
    top = release_zip.top_folder(release)
    copy = os.path.join(folder, os.path.basename(release))
    pending = {top + "/kit/" + edit.file: [] for edit in edits}
    for edit in edits:
        pending[top + "/kit/" + edit.file].append(edit)
    with zipfile.ZipFile(release) as source, zipfile.ZipFile(copy, "w",
                                                             zipfile.ZIP_DEFLATED) as target:
        for info in source.infolist():
            data = source.read(info)
            for edit in pending.pop(info.filename, []):
                text = data.decode("utf-8")
                if text.count(edit.old) != 1:
                    raise EditMissed("%s: %r stands %d times in it, not once"
                                     % (edit.file, edit.old, text.count(edit.old)))
                data = text.replace(edit.old, edit.new).encode("utf-8")
            target.writestr(info, data)
    if pending:
        raise EditMissed("the release ZIP has no %s" % ", ".join(sorted(pending)))
    return copy


def build_edited(recipe, folder, edits=(), env=None):
    """The tree's package `recipe` ("nsis", "inno", "msi") with `edits`,
    built by its recipe into `folder` from the tree's release ZIP so
    edited; the package's path."""
    package = config.current().packages[recipe]
    inputs = dict(package["inputs"])
    work = tempfile.mkdtemp(prefix="velmor-broken-", dir=folder)
    try:
        if edits:
            inputs["release_zip"] = edited_release(inputs["release_zip"], edits, work)
        out = os.path.join(folder, os.path.basename(package["file"]))
        package_recipes.RECIPES[package["recipe"]](
            package_recipes.Recipe(out, inputs, dict(os.environ if env is None else env)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return out


def edited(recipe, *edits):
    return lambda folder: build_edited(recipe, folder, edits)


# ---- a package without the helpers ----

def plain_nsis(folder):
    """A complete NSIS package that carries none of the helpers."""
    out = os.path.join(folder, "plain-setup.exe")
    readme = config.current().packages["nsis"]["inputs"]["readme"]
    package_recipes.Recipe(out, {}, dict(os.environ)).run(
        ["makensis", "-V2", "-DREADME=" + readme, "-DOUTFILE=" + out,
         os.path.join(BROKEN, "plain.nsi")], out + ".makensis.log")
    return out


# ---- the rows ----

# The problems' fixed phrases (tools/check-package's texts).
OUTLIVED_THE_UNINSTALLER = "a helper or tool was still running when the uninstaller returned: "
POINTS_AT = " points at "
GONE = ", which is gone"
LEFT_A_FILE = "left a file: "
IGNORED_FAILURE = "exit code 0, expected a failure"
NO_QUIET = "no QuietUninstallString in "
NO_ROLLBACK = "no rollback action for "

# The filter class that the row which never unregisters registers itself.
FILTER_CLASS = "{5C1F7D2E-8A43-4B69-9E0D-3F6A1B2C4D58}"

ROWS = collections.OrderedDict([
    # The uninstall entry has no QuietUninstallString: a deployment tool
    # has no silent uninstall to start.
    ("no_quiet_uninstall_string", Row(
        make=edited("nsis", Edit(
            "velmor-kit.nsh",
            '  WriteRegStr HKLM "${_VELMOR_KEY}" "QuietUninstallString" '
            '\'"$INSTDIR\\unins000.exe" /S\'\n', "")),
        path="install", problem=(NO_QUIET, "QuillPlayer"), exit_code=FAILED,
        env={})),
    # The uninstall starts velmor-cleanup and velmor-ffdshow-remove with
    # ExecWait, which waits for the helper alone, and unregisters cddareader
    # not at all: it deletes the files, and returns, while the regsvr32.exe
    # the helpers started are still at work (each registration takes
    # MODULE_DELAY_MS in the test module), and the modules they have loaded
    # stay too.
    ("an_uninstall_that_does_not_wait_for_the_helpers_tools", Row(
        make=edited("nsis", Edit(
            "velmor-kit.nsh",
            '  velmor::NsisUninstallHelpers "${_VELMOR_LOG_FILE}" "${HELPER_TIME_LIMIT}"\n',
            '  SetOutPath "$INSTDIR"\n'
            '  ExecWait \'"$INSTDIR\\velmor-cleanup.exe"\'\n'
            '  ExecWait \'"$INSTDIR\\velmor-ffdshow-remove.exe"\'\n')),
        path="uninstall", problem=(OUTLIVED_THE_UNINSTALLER, "regsvr32.exe"), exit_code=FAILED,
        env={"VELMOR_TEST_DELAY_MS": str(MODULE_DELAY_MS)})),
    # ffdshow's filter class written by the package's own [Registry] entry,
    # without uninsdeletekey: the uninstall never unregisters it, and it
    # points at ffdshow.ax once the file is gone. (The test module, which
    # stands in for the filters, registers no class of its own.)
    ("an_uninstall_that_never_unregisters", Row(
        make=edited("inno", Edit(
            "minimal.iss",
            "[Files]\n",
            '[Registry]\n'
            # "{{": Inno Setup's literal brace.
            'Root: HKCR; Subkey: "CLSID\\{%s\\InprocServer32"; ValueType: string; '
            'ValueName: ""; ValueData: "{app}\\Filters\\ffdshow\\ffdshow.ax"\n'
            '\n'
            '[Files]\n' % FILTER_CLASS)),
        path="uninstall",
        problem=("HKCR\\CLSID\\" + FILTER_CLASS + "\\InprocServer32", POINTS_AT, "ffdshow.ax",
                 GONE),
        exit_code=FAILED, env={})),
    # The read-me is never deleted: it stays, and its folder with it.
    ("an_uninstall_that_leaves_a_file", Row(
        make=edited("nsis", Edit("minimal.nsi", '  Delete "$INSTDIR\\Readme.txt"\n', "")),
        path="uninstall", problem=(LEFT_A_FILE, "\\Readme.txt"), exit_code=FAILED, env={})),
    # A helper past the time limit (check-package holds each registration
    # for an hour on that path), which the kit ends and reports, and an
    # install that goes on regardless: it ends with exit code 0, and a
    # deployment takes for installed what registered nothing.
    ("a_helper_that_hangs", Row(
        make=edited("nsis", Edit(
            "velmor-kit.nsh",
            '  ${IfThen} ${Errors} ${|} Abort "A helper of ${VELMOR_PRODUCT} failed: see the lines '
            'above." ${|}\n', "")),
        path="helper-past-limit", problem=(IGNORED_FAILURE,), exit_code=FAILED, env={})),
    # AC3Filter's registration runs without its rollback action scheduled
    # before it: a later failure would leave it registered.
    ("an_msi_without_its_rollback_actions", Row(
        make=edited("msi", Edit(
            "velmor-kit.wxi",
            '      <Custom Action="RollbackAc3filterSetup" Sequence="4015">'
            '$$Ac3filter=3</Custom>\n',
            "")),
        path="install", problem=(NO_ROLLBACK, "RunAc3filterSetup"), exit_code=FAILED, env={})),
    # Bad input that only a run shows: an NSIS installer's files are packed
    # where no one reads them before the install. (What the file's bytes
    # show, a text file or a cut-off download, is check_package_test.py's.)
    ("a_package_without_the_helpers", Row(make=plain_nsis, path="install", problem=None,
                                          exit_code=BAD_INPUT, env={})),
])


def names_problem(problem, fragments):
    """Whether the problem text holds each fragment, in order."""
    at = 0
    for fragment in fragments:
        at = problem.find(fragment, at)
        if at < 0:
            return False
        at += len(fragment)
    return True


def main(argv):
    if len(argv) < 2 or any(name not in ROWS for name in argv[2:]):
        sys.exit(__doc__ + "\nThe rows: %s" % " ".join(ROWS))
    folder = os.path.abspath(argv[1])
    for name in argv[2:] or ROWS:
        row_folder = os.path.join(folder, name)
        os.makedirs(row_folder, exist_ok=True)
        print(name, ROWS[name].make(row_folder))


if __name__ == "__main__":
    main(sys.argv)
