"""What each program must do, written from its documented behaviour: the
tools it starts (with the exact argument text and the folder each runs in),
in order; what velmor-cleanup deletes; and the exact texts of every message
and box. Every suite, tools/show and the bench read the facts here; the
C++ side (the bench's floors, the unit tests) gets the few it needs from
`cpp_header`, generated at build time.

Folders are given by role: SYSTEM (the system folder), WINDOWS (the Windows
folder) and INSTALL (the current directory the program was started in).
`concrete` turns a row into the paths of one machine.
"""

import collections

SYSTEM = "system"
WINDOWS = "windows"
INSTALL = "install"

CLEANUP = "velmor-cleanup"

# The platform families velmor-cleanup tells apart; only on 9x does it skip
# the cddareader registration.
FAMILIES = ("nt", "win9x", "win32s")

REGSVR32 = "regsvr32.exe"
REGEDIT = "regedit.exe"
UNINSTALLER = "unins000.exe"

# One start: the folder the program file is in and its name, the whole
# argument text, the folder below INSTALL that is the current directory
# ("" for INSTALL itself).
Start = collections.namedtuple("Start", "folder file arguments work_folder")


def _regsvr32(arguments, work_folder):
    return Start(SYSTEM, REGSVR32, arguments, work_folder)


STARTS = {
    "velmor-ac3filter-setup": (_regsvr32(" /s ac3filter.ax", "\\Filters\\AC3Filter"),),
    "velmor-ffdshow-setup": (_regsvr32(" /s ffdshow.ax", "\\Filters\\ffdshow"),
                             Start(WINDOWS, REGEDIT, " /s ffshow_Filetypes.reg",
                                   "\\Filters\\ffdshow")),
    "velmor-ffdshow-remove": (_regsvr32(" /u /s ffdshow.ax", "\\Filters\\ffdshow"),),
}
# The programs this table knows, the build's list (harness.json) in the
# same order; velmor-cleanup's starts depend on the platform family.
REGISTRATION_PROGRAMS = tuple(STARTS)
PROGRAMS = REGISTRATION_PROGRAMS + (CLEANUP,)
CLEANUP_REGISTRATIONS = (_regsvr32(" /u /s ac3filter.ax", "\\Filters\\AC3Filter"),
                         _regsvr32(" /s ffdshow.ax", "\\Filters\\ffdshow"),
                         _regsvr32(" /s cddareader.ax", "\\Filters"))
# Started last, with an empty command line, when the file is there.
UNINSTALLER_START = Start(INSTALL, UNINSTALLER, "", "")

# Deleted by velmor-cleanup, in this order, when they are files.
LEFTOVERS = ("config\\playlist.m3u", "Err.log", "Reg.log")

# Where the package keeps its modules (the folder each is registered in)
# and its file-type registry file (the folder it is imported in).
MODULE_FOLDERS = collections.OrderedDict((row.arguments.split()[-1], row.work_folder)
                                         for row in CLEANUP_REGISTRATIONS)
REG_FILE = next((row.work_folder, row.arguments.split()[-1])
                for row in STARTS["velmor-ffdshow-setup"] if row.file == REGEDIT)


def starts(program, family="nt", uninstaller=True):
    """The starts of a whole run with every tool there, in order. For
    velmor-cleanup: on `family`, with or without unins000.exe present."""
    if program != CLEANUP:
        return STARTS[program]
    rows = CLEANUP_REGISTRATIONS if family != "win9x" else CLEANUP_REGISTRATIONS[:2]
    return rows + ((UNINSTALLER_START,) if uninstaller else ())


def tool_path(start, system, windows, install):
    folder = {SYSTEM: system, WINDOWS: windows, INSTALL: install}[start.folder]
    return folder + "\\" + start.file


def concrete(rows, system, windows, install):
    """(program path, argument text, current directory) of each start."""
    return [(tool_path(row, system, windows, install), row.arguments, install + row.work_folder)
            for row in rows]


def module_calls(rows):
    """What the registration starts among `rows` ask of the modules:
    ("DllRegisterServer" or "DllUnregisterServer", module file name)."""
    calls = []
    for row in rows:
        if row.file != REGSVR32:
            continue
        words = row.arguments.split()
        call = "DllUnregisterServer" if "/u" in words else "DllRegisterServer"
        calls.append((call, words[-1]))
    return calls


def module_states(rows, before=None):
    """Each module's registration state after `rows` ran, from `before`."""
    states = dict.fromkeys(MODULE_FOLDERS) if before is None else dict(before)
    for call, module in module_calls(rows):
        states[module] = "registered" if call == "DllRegisterServer" else "unregistered"
    return states


# ---- what a user sees ----

GETSYSDIR_FAILED = "getsysdir failed"


def found_failed(folder, tool):
    """The stop message when `tool` is not in `folder`."""
    return folder + "\\" + tool + " found failed"


MESSAGE_BUTTON = "OK"
ERROR_CAPTION = "Anwendungsfehler"
EOSERROR = "EOSError"
EREGISTRY = "ERegistryException"
# The error box's first line; %08X is the raise address's offset from the
# module's base.
REPORT_HEAD = "Exception %s in Modul %s bei %08X."
OS_ERROR = "Systemfehler.  Code: %d.\r\n%s"
OS_ERROR_WITHOUT_CODE = "Ein Aufruf einer Betriebssystemfunktion ist fehlgeschlagen"
INVALID_TYPE = "Ung\u00fcltiger Datentyp f\u00fcr '%s'"
PRODUCT_NAME = "ProductName"


def os_error_box_message(code, system_text):
    """The error box's text below its first line for a failed start; the
    system text as the program cuts it."""
    message = OS_ERROR % (code, system_text) if code != 0 else OS_ERROR_WITHOUT_CODE
    return message + ("" if message.endswith(".") else ".")


# Exit codes: a whole run and a stop after a message give 0, an error 1.
EXIT_NORMAL = 0
EXIT_ERROR = 1


def cpp_name(program):
    """The program's name as a C++ name: "velmor-ffdshow-setup" gives
    "ffdshow_setup" (cmake/behaviour.cmake names the headers so)."""
    return program[len("velmor-"):].replace("-", "_")


def cpp_header(program):
    """The starts of `program` as a C++ header (velmor-cleanup: on the NT
    family, unins000.exe present; and the leftovers it deletes), for C++
    that must make or expect the same starts: the bench's floor programs
    and the unit tests. The rows stand in velmor_behaviour::<cpp_name>, so
    that one source may include the headers of several programs."""
    folders = {SYSTEM: "kSystem", WINDOWS: "kWindows", INSTALL: "kInstall"}
    name = cpp_name(program)
    guard = "VELMOR_BEHAVIOUR_%s_STARTS_H" % name.upper()

    def literal(text):
        return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')

    lines = ["// Generated from tools/velmor_tools/behaviour.py for %s: do not edit." % program,
             "#ifndef VELMOR_BEHAVIOUR_START_H", "#define VELMOR_BEHAVIOUR_START_H", "",
             "namespace velmor_behaviour {", "",
             "enum Folder { kSystem, kWindows, kInstall };", "",
             "struct Start {", "  Folder folder;", "  const char* file;",
             "  const char* workFolder;", "  const char* arguments;", "};", "",
             "}  // namespace velmor_behaviour", "",
             "#endif  // VELMOR_BEHAVIOUR_START_H", "",
             "#ifndef %s" % guard, "#define %s" % guard, "",
             "namespace velmor_behaviour {", "namespace %s {" % name, "",
             "constexpr Start kStarts[] = {"]
    for row in starts(program):
        lines.append("    {%s, %s, %s, %s}," % (folders[row.folder], literal("\\" + row.file),
                                              literal(row.work_folder), literal(row.arguments)))
    lines.append("};")
    if program == CLEANUP:
        lines += ["", "// Below the installation folder, in the order of deletion.",
                  "constexpr const char* kLeftovers[] = {"]
        lines += ["    %s," % literal("\\" + leftover) for leftover in LEFTOVERS]
        lines.append("};")
    lines += ["", "}  // namespace %s" % name, "}  // namespace velmor_behaviour", "",
              "#endif  // %s" % guard, ""]
    return "\n".join(lines)


if __name__ == "__main__":
    import sys
    if len(sys.argv) == 4 and sys.argv[1] == "--cpp" and sys.argv[2] in PROGRAMS:
        with open(sys.argv[3], "w") as out:
            out.write(cpp_header(sys.argv[2]))
    else:
        sys.exit("usage: python3 -m velmor_tools.behaviour --cpp PROGRAM HEADER")
