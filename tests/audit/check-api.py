#!/usr/bin/env python3
"""Checks that a program uses only Windows functions that Windows 95 and
NT 4.0 both have: every function it imports, and every one it looks up by
name from the table it carries for that (core/win32/system_dlls.cpp), must
stand in the list (windows-api.txt).

    check-api.py PROGRAM.exe [API_LIST]

Names each function that is not in the list, and fails as well when a
program that imports GetProcAddress carries no table: then what it looks up
could not be checked. A function the list marks "looked up only" (one that
some of those Windows lack, which the program asks for by name and goes
without) fails when it is imported: an import that the system lacks stops
the whole file from loading."""

import os
import sys

from velmor_tools.pe import PeError, PeFile

TABLE_MARK = b"velmor system functions\0"


LOOKED_UP_ONLY = "looked up only"


def read_list(path):
    """{(DLL, function)} from the list, and those of them marked looked up
    only; DLL names in upper case, without ".dll"."""
    allowed, looked_up_only = set(), set()
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            if len(fields) < 3:
                raise SystemExit("%s:%d: want DLL, function and where it is known from"
                                 % (path, number))
            allowed.add((fields[0].upper(), fields[1]))
            if LOOKED_UP_ONLY in " ".join(fields[2:]):
                looked_up_only.add((fields[0].upper(), fields[1]))
    return allowed, looked_up_only


def dll_key(name):
    name = name.upper()
    return name[:-4] if name.endswith(".DLL") else name


def looked_up(data):
    """(DLL, function) for every entry of the lookup table, or None when the
    program carries none."""
    at = data.find(TABLE_MARK)
    if at < 0:
        return None
    if data.find(TABLE_MARK, at + 1) >= 0:
        raise PeError("the lookup table's mark stands twice")
    texts = iter(data[at + len(TABLE_MARK):].split(b"\0"))
    dlls = []
    for text in texts:
        if not text:
            break
        dlls.append(text.decode("ascii"))
    functions = []
    for text in texts:
        if not text:
            return functions
        number, name = text[:1].decode("ascii"), text[1:].decode("ascii")
        if not number.isdigit() or int(number) >= len(dlls) or not name:
            raise PeError("a lookup table entry is not <DLL number><name>: %r" % text)
        functions.append((dll_key(dlls[int(number)]), name))
    raise PeError("the lookup table has no end")


def check(program, list_path):
    allowed, looked_up_only = read_list(list_path)
    pe = PeFile.read(program)
    imported = [(dll_key(dll), name) for dll, names in pe.imports() for name in names]
    problems = []
    if not imported:
        problems.append("no imports found: the check read nothing")
    for dll, name in imported:
        if (dll, name) not in allowed:
            problems.append("imports %s from %s, which is not in %s"
                            % (name, dll, os.path.basename(list_path)))
        elif (dll, name) in looked_up_only:
            problems.append("imports %s from %s, which %s allows only looked up by name"
                            % (name, dll, os.path.basename(list_path)))
    lookups = looked_up(pe.data)
    if lookups is None:
        if ("KERNEL32", "GetProcAddress") in imported:
            problems.append("imports GetProcAddress but carries no table of the names it "
                            "looks up")
        lookups = []
    for dll, name in lookups:
        if (dll, name) not in allowed:
            problems.append("looks up %s in %s, which is not in %s"
                            % (name, dll, os.path.basename(list_path)))
    return imported, lookups, problems


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit(__doc__)
    program = sys.argv[1]
    list_path = sys.argv[2] if len(sys.argv) == 3 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "windows-api.txt")
    name = os.path.basename(program)
    try:
        imported, lookups, problems = check(program, list_path)
    except (OSError, PeError, UnicodeDecodeError) as error:
        print("FAIL: %s: %s" % (name, error))
        return 1
    for problem in problems:
        print("FAIL: %s: %s" % (name, problem))
    if problems:
        return 1
    print("ok: %s: %d imported and %d looked-up functions, all in %s"
          % (name, len(imported), len(lookups), os.path.basename(list_path)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
