#!/usr/bin/env python3
"""The installer lines that README.md and the guides of docs/ quote are the
tested ones: every ```nsis, ```iss and ```xml block in them must stand, line
for line and in one piece, in a kit file of its kind: the one script of
its technology (minimal.*), which tests/harness/packages builds from the
release ZIP for every installer test, or an include file it takes
(velmor-kit.*, and velmor-helpers.*, the 1.0 primitives), contracts
included. Every kit file the pages name is one the kit has. And every test
the guide to 64-bit Windows names as its witness runs in the WOW64
prefix."""

import glob
import os
import re
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
KIT = "examples/installer"
SCRIPTS = {language: tuple(KIT + "/" + name for name in names) for language, names in {
    "nsis": ("minimal.nsi", "velmor-kit.nsh", "velmor-helpers.nsh"),
    "iss": ("minimal.iss", "velmor-kit.iss", "velmor-helpers.iss"),
    "xml": ("minimal.wxs", "velmor-kit.wxi", "velmor-kit.wxs", "velmor-helpers.wxi")}.items()}
# A kit file as the pages name it: minimal.nsi, velmor-kit.wxs, kit/minimal.iss.
KIT_FILE = re.compile(r"\b((?:minimal|velmor-[a-z]+)\.(?:nsi|nsh|iss|wxs|wxi))\b")
FENCE = re.compile(r"^```(\w+)\n(.*?)^```$", re.S | re.M)
WOW64_GUIDE = "docs/64-bit-windows.md"


def markdown_files():
    """README.md, CHANGES.md and every guide in docs/, as paths from the root."""
    guides = sorted(glob.glob(os.path.join(ROOT, "docs", "*.md")))
    return ["README.md", "CHANGES.md"] + [os.path.relpath(path, ROOT) for path in guides]


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def blocks(markdown):
    """(language, lines, line number) for every fenced block."""
    for match in FENCE.finditer(markdown):
        line = markdown.count("\n", 0, match.start()) + 1
        yield match.group(1), match.group(2).rstrip("\n").split("\n"), line


def stands_in(lines, script_lines):
    return any(script_lines[at:at + len(lines)] == lines
               for at in range(len(script_lines) - len(lines) + 1))


def wow64_tests():
    """The e2e groups and the package paths that the CMake files run in the
    WOW64 prefix."""
    e2e = read("tests/e2e/CMakeLists.txt")
    groups = set()
    for names in re.findall(r"foreach\(group ([^)]*)\)\s*velmor_e2e_group\(\w+ \$\{group\} WOW64\)",
                            e2e):
        groups |= set(names.split())
    groups |= set(re.findall(r"velmor_e2e_group\(\w+ (\w+) WOW64\)", e2e))
    paths = re.search(r"set\(wow64_paths ([^)]*)\)", read("tests/installer/CMakeLists.txt"))
    return groups, set(paths.group(1).split()) if paths else set()


class ReadmeLinesTest(unittest.TestCase):

    def test_every_witness_of_the_64_bit_section_runs_there(self):
        text = read(WOW64_GUIDE)
        groups, paths = wow64_tests()
        named_groups = set(re.findall(r"e2e\.wow64\.(\w+)", text))
        named_paths = set(re.findall(r"installer\.wow64\.<package>\.(\w+)", text))
        self.assertTrue(named_groups and named_paths, "the section names no test")
        self.assertEqual(named_groups - groups, set(), "named, but not run in the WOW64 prefix")
        self.assertEqual(named_paths - paths, set(), "named, but not run in the WOW64 prefix")

    def test_every_block_stands_in_its_script(self):
        found = {language: 0 for language in SCRIPTS}
        for markdown in markdown_files():
            for language, lines, line in blocks(read(markdown)):
                if language not in SCRIPTS:
                    continue
                found[language] += 1
                block = [text.rstrip() for text in lines]
                with self.subTest(file=markdown, line=line):
                    self.assertTrue(any(stands_in(block, [text.rstrip() for text in
                                                          read(script).split("\n")])
                                        for script in SCRIPTS[language]),
                                    "%s line %d: this block is not in %s as it stands"
                                    % (markdown, line, " or ".join(SCRIPTS[language])))
        # A fence renamed or dropped would let every line go unchecked.
        self.assertTrue(all(found.values()), found)

    def test_every_kit_file_named_is_in_the_kit(self):
        # A page that names a script the kit no longer has sends a packager
        # looking for it.
        kit = set(os.listdir(os.path.join(ROOT, KIT)))
        for markdown in markdown_files():
            for name in sorted(set(KIT_FILE.findall(read(markdown)))):
                with self.subTest(file=markdown, name=name):
                    self.assertIn(name, kit)

    def test_a_changed_line_is_found(self):
        script_lines = ["a", "b", "c"]
        for lines, expected in [(["b"], True), (["a", "b"], True), (["b", "c"], True),
                                (["a", "c"], False), (["b "], False), (["d"], False)]:
            with self.subTest(lines=lines):
                self.assertEqual(stands_in(lines, script_lines), expected)


if __name__ == "__main__":
    unittest.main()
