"""What every package does with a helper that fails, shows a window, runs
too long or starts a tool that starts another: one row per behaviour, each
run by installer_test.py's HelperRowsTest through the packages of the
technologies it names, which ctest runs as a test per package and row,
named by the row. The wait and its lines are the kit DLL's, one code for
every technology, and its unit tests hold them; what a row shows of each
technology is how its front door and its package take the outcome (an
exit code, a rollback, an uninstall that goes on), so the rows that tell
only of the wait itself run through one technology.

    python3 -m velmor_harness.helper_rows

prints the rows for tests/installer/CMakeLists.txt, one line each: the
row's name, "window" or "-" (its helper shows a window, so the test takes
the desktop), "installed" or "-" (it starts from the installed package),
and its technologies, with commas.
"""

import collections
import re

from velmor_tools import behaviour, wine

from .packages import MODULE_DELAY_MS, SETUP_STEPS

HelperRow = collections.namedtuple("HelperRow", [
    "at",          # INSTALL, or UNINSTALL of the installed package
    "variant",     # the package's variant that the run installs ("failing":
                   # its velmor-ffdshow-setup.exe a text file; "exiting": a
                   # stand-in that ends with exit code 1), or None
    "prefix",      # what is done to the prefix first (PREFIX_CHANGES), or None
    "env",         # what the run's environment adds
    "time_limit",  # the helpers' time limit the run gives, in seconds, or None
    "helper",      # the helper the row is about, as the kit names it
    "lines",       # what the run's log says, in this order: {helper},
                   # {limit} the time limit, {offset} an error box's offset
                   # (eight hex digits), {system_text} the system's text for
                   # BAD_EXE_FORMAT as the error box cuts it
    "steps",       # the test module's calls of the run, each step's in any
                   # order and each step begun only once the one before ended
    "outcome",     # FAILED: the package's failed_exit, leaving its
                   # failed_install; INSTALLED or REMOVED: exit code 0, and
                   # the package installed or gone
    "window",      # its helper shows a window
    "technologies",  # the packages it runs through
])

INSTALL = "install"
UNINSTALL = "uninstall"
# The variant whose velmor-ffdshow-setup.exe is the harness's stand-in,
# which records how it was started.
EXITING = "exiting"
FAILED = "failed"
INSTALLED = "installed"
REMOVED = "removed"

# What is done to the prefix for a row: no regsvr32.exe in the system
# folder, or a regsvr32.exe there that is no program.
NO_REGSVR32 = "no regsvr32.exe"
REGSVR32_NO_PROGRAM = "regsvr32.exe no program"
PREFIX_CHANGES = (NO_REGSVR32, REGSVR32_NO_PROGRAM)
# The text of that regsvr32.exe.
NOT_A_PROGRAM = "this is not a program\r\n"

# The kit's lines; a window's text is on one line, each line break a blank.
ANSWERED = '{helper} showed a window, answered with OK: "%s": %s'
FAILED_WITH_WINDOW = "{helper} failed: it showed a window, exit code %d"
FAILED_EXIT = "{helper} failed: exit code %d"
NOT_STARTED = "{helper} could not be started: system error %d"
OVER_TIME = "{helper} and its tools had not ended after {limit} seconds (HELPERTIMELIMIT): ended"
ENDED_WELL = "{helper} ended with exit code 0, and so did every tool it started"
# What the last line of a run that started ends with: how long the tree
# ran, in tenths of a second.
RAN = re.compile(r" \(ran ([0-9]+\.[0-9]) s\)")
# ERROR_FILE_NOT_FOUND, and ERROR_BAD_EXE_FORMAT: what starting a file that
# is no program fails with.
FILE_NOT_FOUND = 2
BAD_EXE_FORMAT = 193

AC3FILTER_SETUP, FFDSHOW_SETUP = "velmor-ac3filter-setup.exe", "velmor-ffdshow-setup.exe"
FFDSHOW_REMOVE = "velmor-ffdshow-remove.exe"
CLEANUP = behaviour.CLEANUP + ".exe"


def message_lines(helper):
    """What the kit logs of `helper`'s message when the system folder has no
    regsvr32.exe: the message, under the helper's name as its caption, then
    the helper's failure."""
    caption = helper[:-len(".exe")]
    return ((ANSWERED % (caption, behaviour.found_failed(wine.SYSTEM_DIR, behaviour.REGSVR32)))
            .format(helper=helper), (FAILED_WITH_WINDOW % 0).format(helper=helper))


# The error box of a helper whose regsvr32.exe cannot start.
ERROR_BOX = ANSWERED % (
    behaviour.ERROR_CAPTION,
    behaviour.REPORT_HEAD.replace("%08X", "{offset}") % (behaviour.EOSERROR, "{helper}") + " "
    + " ".join(behaviour.os_error_box_message(BAD_EXE_FORMAT, "{system_text}").splitlines()))

# A registration or a grandchild that takes an hour, past a time limit of
# 10 seconds, which the kit must keep to within OVER_LIMIT_MARGIN seconds.
AN_HOUR_MS = str(3600 * 1000)
LIMIT = 10
OVER_LIMIT_MARGIN = 3
# The technologies.
ALL = ("nsis", "inno", "msi")
ONE = ("nsis",)
# A grandchild that takes twice its starter's time: it ends well after its
# starter, so that only a wait for the whole tree waits for it.
GRANDCHILD_MS = str(2 * MODULE_DELAY_MS)


def with_grandchild(step):
    """A helper's step when each registration starts a grandchild."""
    return step + [("DllInstall", module) for _, module in step]


ROWS = collections.OrderedDict([
    # velmor-ffdshow-setup.exe is a text file: velmor-ac3filter-setup ran,
    # and the next helper cannot start.
    ("a_helper_that_cannot_start", HelperRow(
        at=INSTALL, variant="failing", prefix=None, env={}, time_limit=None,
        helper=FFDSHOW_SETUP, lines=(NOT_STARTED % BAD_EXE_FORMAT,), steps=SETUP_STEPS[:1],
        outcome=FAILED, window=False, technologies=ALL)),
    # velmor-ffdshow-setup.exe ends with exit code 1 and shows nothing.
    ("a_helper_that_exits_with_1", HelperRow(
        at=INSTALL, variant=EXITING, prefix=None, env={}, time_limit=None,
        helper=FFDSHOW_SETUP, lines=(FAILED_EXIT % 1,), steps=SETUP_STEPS[:1], outcome=FAILED,
        window=False, technologies=ONE)),
    # No regsvr32.exe: the first helper's message, which nobody would see in
    # a deployment, goes into the log and is answered; exit code 0.
    ("a_helper_that_shows_a_message", HelperRow(
        at=INSTALL, variant=None, prefix=NO_REGSVR32, env={}, time_limit=None,
        helper=AC3FILTER_SETUP, lines=message_lines(AC3FILTER_SETUP), steps=[], outcome=FAILED,
        window=True, technologies=ALL)),
    # The same at uninstall: velmor-cleanup's message is logged and
    # answered, and the uninstall goes on: velmor-ffdshow-remove's message,
    # then the package's own unregistration, which finds no regsvr32.exe.
    ("a_helper_that_shows_a_message_at_uninstall", HelperRow(
        at=UNINSTALL, variant=None, prefix=NO_REGSVR32, env={}, time_limit=None, helper=CLEANUP,
        lines=message_lines(CLEANUP) + message_lines(FFDSHOW_REMOVE)
        + ((NOT_STARTED % FILE_NOT_FOUND).format(helper="regsvr32.exe /u"),),
        steps=[], outcome=REMOVED, window=True, technologies=ALL)),
    # A regsvr32.exe that is no program: the first helper's error box, then
    # exit code 1.
    ("a_helper_that_shows_an_error_box", HelperRow(
        at=INSTALL, variant=None, prefix=REGSVR32_NO_PROGRAM, env={}, time_limit=None,
        helper=AC3FILTER_SETUP, lines=(ERROR_BOX, FAILED_WITH_WINDOW % 1), steps=[],
        outcome=FAILED, window=True, technologies=ONE)),
    # A registration that never returns: past the time limit the helper's
    # tree is ended, before the module records anything.
    ("a_helper_that_never_ends", HelperRow(
        at=INSTALL, variant=None, prefix=None, env={"VELMOR_TEST_DELAY_MS": AN_HOUR_MS},
        time_limit=LIMIT, helper=AC3FILTER_SETUP, lines=(OVER_TIME,), steps=[], outcome=FAILED,
        window=False, technologies=ALL)),
    # Each registration starts a tool of its own that outlives it: each
    # helper's wait ends only once that grandchild has ended too.
    ("a_helper_whose_tool_starts_another", HelperRow(
        at=INSTALL, variant=None, prefix=None, env={"VELMOR_TEST_GRANDCHILD_MS": GRANDCHILD_MS},
        time_limit=None, helper=AC3FILTER_SETUP,
        lines=tuple(ENDED_WELL.format(helper=helper) for helper in (AC3FILTER_SETUP,
                                                                    FFDSHOW_SETUP)),
        steps=[with_grandchild(step) for step in SETUP_STEPS], outcome=INSTALLED,
        window=False, technologies=ONE)),
    # The registration ends, its grandchild takes an hour: past the time
    # limit the grandchild, whose starter is gone, is ended too.
    ("a_helper_whose_tools_tool_never_ends", HelperRow(
        at=INSTALL, variant=None, prefix=None, env={"VELMOR_TEST_GRANDCHILD_MS": AN_HOUR_MS},
        time_limit=LIMIT, helper=AC3FILTER_SETUP, lines=(OVER_TIME,), steps=SETUP_STEPS[:1],
        outcome=FAILED, window=False, technologies=ONE)),
])


def main():
    for name, row in ROWS.items():
        print(name, "window" if row.window else "-", "installed" if row.at == UNINSTALL else "-",
              ",".join(row.technologies))


if __name__ == "__main__":
    main()
