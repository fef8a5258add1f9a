#!/usr/bin/env python3
"""Checks one built Windows program, or the kit DLL that ships beside the
programs, against the rules for what we ship:

    check-program.py OBJDUMP PROGRAM.exe MACHINE(i686|x86_64) [LINK_MAP]

a GUI program (no console window), DYNAMIC_BASE and NX_COMPAT set, imports
only from the allowed system DLLs and no wide-character (W) function; for
the shipped 32-bit build also PE32 for i386, OS and subsystem version 4.0,
at most 32 KiB, and no instruction an 80386 lacks (check-instructions.sh
disassembles it; the link map names the functions of the stripped program).
The headers and imports are read by the harness's PE reader."""

import os
import subprocess
import sys

from velmor_tools import pe

ALLOWED_DLLS = {"KERNEL32.DLL", "USER32.DLL", "ADVAPI32.DLL", "GDI32.DLL", "MSVCRT.DLL"}
# The two conversions of the ANSI programs' own texts.
ALLOWED_WIDE = {"MultiByteToWideChar", "WideCharToMultiByte"}
MAX_SIZE = 32768


def problems(image, machine, size):
    found = []
    if image.subsystem != pe.SUBSYSTEM_WINDOWS_GUI:
        found.append("subsystem is %d, not Windows GUI (2)" % image.subsystem)
    if not image.dll_characteristics & pe.DLLCHARACTERISTICS_DYNAMIC_BASE:
        found.append("DYNAMIC_BASE (ASLR) is not set")
    if not image.dll_characteristics & pe.DLLCHARACTERISTICS_NX_COMPAT:
        found.append("NX_COMPAT (DEP) is not set")
    imports = image.imports()
    for dll, functions in imports:
        if dll.upper() not in ALLOWED_DLLS:
            found.append("imports from %s" % dll.upper())
        for function in functions:
            if function.endswith("W") and function not in ALLOWED_WIDE:
                found.append("imports the wide-character function %s" % function)
    if not any(functions for _, functions in imports):
        found.append("no imports found: the check read nothing")
    if machine == "i686":
        if not image.pe32:
            found.append("not PE32 (magic %#06x)" % image.magic)
        if image.machine != pe.IMAGE_FILE_MACHINE_I386:
            found.append("not built for i386 (machine %#06x)" % image.machine)
        for name in ("os", "subsystem"):
            version = (getattr(image, "major_%s_version" % name),
                       getattr(image, "minor_%s_version" % name))
            if version != (4, 0):
                found.append("%s version is %d.%d, not 4.0" % ((name,) + version))
        if size > MAX_SIZE:
            found.append("is %d bytes, more than 32 KiB" % size)
    return found


def main(argv):
    if len(argv) not in (4, 5):
        sys.exit(__doc__)
    objdump, program, machine = argv[1:4]
    link_map = argv[4] if len(argv) == 5 else None
    name = os.path.basename(program)
    try:
        image = pe.PeFile.read(program)
    except (OSError, pe.PeError) as error:
        print("FAIL: cannot read %s: %s" % (program, error))
        return 1
    size = os.path.getsize(program)
    failures = ["FAIL: %s: %s" % (name, problem) for problem in problems(image, machine, size)]
    instructions = ""
    if machine == "i686":
        check = subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                             "check-instructions.sh"), objdump, program]
                               + ([link_map] if link_map else []),
                               stdout=subprocess.PIPE, text=True, check=False)
        if check.returncode == 0:
            # "ok: NAME: WHAT" from the instruction check.
            instructions = ", " + check.stdout.strip().split(": ", 2)[-1]
        else:
            failures.append(check.stdout.rstrip("\n"))
    if failures:
        print("\n".join(failures))
        return 1
    dlls = ",".join(dll.upper() for dll, _ in image.imports())
    print("ok: %s: %d bytes, imports from %s%s" % (name, size, dlls, instructions))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
