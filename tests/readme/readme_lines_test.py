#!/usr/bin/env python3
"""The README's installer lines are the tested ones: every ```nsis, ```iss
and ```xml block in README.md must stand, line for line and in one piece, in the sample
script of its kind, which tests/installer builds and runs."""

import os
import re
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCRIPTS = {"nsis": "examples/installer/velmor-sample.nsi",
           "iss": "examples/installer/velmor-sample.iss",
           "xml": "examples/installer/velmor-sample.wxs"}
FENCE = re.compile(r"^```(\w+)\n(.*?)^```$", re.S | re.M)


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


class ReadmeLinesTest(unittest.TestCase):

    def test_every_block_stands_in_its_script(self):
        found = {language: 0 for language in SCRIPTS}
        readme = read("README.md")
        for language, lines, line in blocks(readme):
            if language not in SCRIPTS:
                continue
            found[language] += 1
            script_lines = [text.rstrip() for text in read(SCRIPTS[language]).split("\n")]
            with self.subTest(readme_line=line):
                self.assertTrue(stands_in([text.rstrip() for text in lines], script_lines),
                                "README.md line %d: this block is not in %s as it stands"
                                % (line, SCRIPTS[language]))
        # A fence renamed or dropped would let every line go unchecked.
        self.assertTrue(all(found.values()), found)

    def test_a_changed_line_is_found(self):
        script_lines = ["a", "b", "c"]
        for lines, expected in [(["b"], True), (["a", "b"], True), (["b", "c"], True),
                                (["a", "c"], False), (["b "], False), (["d"], False)]:
            with self.subTest(lines=lines):
                self.assertEqual(stands_in(lines, script_lines), expected)


if __name__ == "__main__":
    unittest.main()
