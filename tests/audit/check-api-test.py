#!/usr/bin/env python3
"""check-api.py against programs of its own (fixtures/api-use.cpp): calls
that Windows 95 or NT 4.0 lack are named, whether imported or looked up; a
program that looks up names without the table fails; one that keeps to the
list passes. The fixture is linked as the programs are, without a runtime,
so that its imports are only its own.

    check-api-test.py CXX WORK_DIR"""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check-api.py")
FIXTURE = os.path.join(HERE, "fixtures", "api-use.cpp")
CXX, WORK = None, None


def build(name, *defines):
    program = os.path.join(WORK, name + ".exe")
    subprocess.run([CXX, "-Os", "-mwindows", "-nostdlib", "-nostartfiles", "-Wl,--entry=_Start",
                    "-o", program, FIXTURE] + ["-D" + define for define in defines]
                   + ["-lkernel32"], check=True)
    return program


def check(program, *api_list):
    result = subprocess.run([sys.executable, CHECK, program] + list(api_list),
                            capture_output=True, text=True)
    return result.returncode, result.stdout.splitlines()


class CheckApiTest(unittest.TestCase):

    def test_later_calls_are_named(self):
        code, lines = check(build("later", "LATER_CALLS"))
        self.assertEqual(code, 1, lines)
        self.assertEqual(sorted(lines), sorted(
            "FAIL: later.exe: %s, which is not in windows-api.txt" % problem for problem in [
                "imports GetFileAttributesExA from KERNEL32",
                "imports IsDebuggerPresent from KERNEL32",
                "looks up GetDpiForWindow in USER32",
                "looks up RegGetValueA in ADVAPI32"]))

    def test_calls_that_both_have_pass(self):
        code, lines = check(build("clean"))
        self.assertEqual(code, 0, lines)
        self.assertEqual(lines, ["ok: clean.exe: 3 imported and 2 looked-up functions, "
                                 "all in windows-api.txt"])

    def test_a_function_allowed_only_looked_up_fails_imported(self):
        # The same program against a list that allows GetProcAddress only
        # looked up: what some Windows lack must not stop the file loading.
        api_list = os.path.join(WORK, "looked-up-only.txt")
        with open(os.path.join(HERE, "windows-api.txt"), encoding="utf-8") as f:
            text = f.read()
        with open(api_list, "w", encoding="utf-8") as f:
            f.write(text.replace("KERNEL32    GetProcAddress            sdk",
                                 "KERNEL32    GetProcAddress            looked up only"))
        code, lines = check(build("looked-up-only"), api_list)
        self.assertEqual((code, lines), (1, [
            "FAIL: looked-up-only.exe: imports GetProcAddress from KERNEL32, which "
            "looked-up-only.txt allows only looked up by name"]))

    def test_lookups_without_the_table_fail(self):
        code, lines = check(build("no-table", "NO_TABLE"))
        self.assertEqual(code, 1, lines)
        self.assertIn("imports GetProcAddress but carries no table", "\n".join(lines))


if __name__ == "__main__":
    CXX, WORK = sys.argv[1], sys.argv[2]
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=sys.argv[:1])
