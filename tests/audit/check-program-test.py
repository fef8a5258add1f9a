#!/usr/bin/env python3
"""The program check itself: a program built from fixtures/program-rules.cpp
the way the shipped ones are passes, and each rule broken, by the code or by
the link, is named.

    check-program-test.py CXX OBJDUMP WORK_DIR
"""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check-program.py")
FIXTURE = os.path.join(HERE, "fixtures", "program-rules.cpp")
CXX, OBJDUMP, WORK = None, None, None
# How the shipped programs are linked, as far as the check sees it.
SHIPPED = ["-mwindows", "-Wl,--subsystem,windows:4.0", "-Wl,--major-os-version,4",
           "-Wl,--minor-os-version,0", "-Wl,--dynamicbase", "-Wl,--nxcompat"]


def build(name, defines=(), link=()):
    program = os.path.join(WORK, name + ".exe")
    subprocess.run([CXX, "-Os", "-march=i386", "-nostdlib", "-nostartfiles", "-s",
                    "-Wl,--entry=_Start", "-o", program, FIXTURE]
                   + ["-D" + define for define in defines] + SHIPPED + list(link)
                   + ["-lkernel32", "-lshell32"], check=True)
    return program


def check(program):
    result = subprocess.run([sys.executable, CHECK, OBJDUMP, program, "i686"],
                            stdout=subprocess.PIPE, text=True, check=False)
    return result.returncode, result.stdout.splitlines()


class CheckProgramTest(unittest.TestCase):

    def test_a_program_built_as_the_shipped_ones_passes(self):
        code, lines = check(build("shipped"))
        self.assertEqual(code, 0, lines)
        self.assertRegex(lines[0], r"^ok: shipped\.exe: \d+ bytes, imports from KERNEL32\.DLL, "
                                   r"\d+ instructions, all of them on an 80386$")

    # The form, how it is built, the one failure it must give.
    CASES = [
        ("console", (), ["-Wl,--subsystem,console:4.0"], "subsystem is 3, not Windows GUI (2)"),
        ("no-aslr", (), ["-Wl,--disable-dynamicbase"], "DYNAMIC_BASE (ASLR) is not set"),
        ("no-dep", (), ["-Wl,--disable-nxcompat"], "NX_COMPAT (DEP) is not set"),
        ("wide", ["WIDE_CALL"], [], "imports the wide-character function GetModuleHandleW"),
        ("shell32", ["OTHER_DLL"], [], "imports from SHELL32.DLL"),
        ("os-6", (), ["-Wl,--major-os-version,6"], "os version is 6.0, not 4.0"),
        ("subsystem-5", (), ["-Wl,--subsystem,windows:5.1"], "subsystem version is 5.1, not 4.0"),
    ]

    def test_each_broken_rule_is_named(self):
        for name, defines, link, failure in self.CASES:
            with self.subTest(name=name):
                code, lines = check(build(name, defines, link))
                self.assertEqual(code, 1, lines)
                self.assertEqual(lines, ["FAIL: %s.exe: %s" % (name, failure)])

    def test_a_program_over_32_kib_fails(self):
        code, lines = check(build("large", ["LARGE"]))
        self.assertEqual(code, 1, lines)
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^FAIL: large\.exe: is \d+ bytes, more than 32 KiB$")


if __name__ == "__main__":
    CXX, OBJDUMP, WORK = sys.argv[1:4]
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=sys.argv[:1])
