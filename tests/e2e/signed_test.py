#!/usr/bin/env python3
"""The programs signed with Authenticode run as the unsigned ones do: each
one, signed by tools/sign-release with a throwaway key of the harness's
making, makes exactly the starts of the table and ends with 0, under this
tree's Wine."""

import os
import shutil
import subprocess
import tempfile
import unittest

from velmor_harness import throwaway_authority
from velmor_tools import behaviour, config, wine
from velmor_tools.installation import Installation
from velmor_tools.person import run_program
from velmor_tools.wine import NATIVE_TOOLS, Prefix

SIGN_RELEASE = os.path.join(config.REPO, "tools", "sign-release")


def setUpModule():
    wine.set_up()


def tearDownModule():
    throwaway_authority.remove_authority()


class SignedProgramsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="velmor-signed-")
        settings = throwaway_authority.signer_settings()
        cls.signed = {}
        for program in behaviour.PROGRAMS:
            unsigned = config.current().programs[program]
            signed = os.path.join(cls.folder, os.path.basename(unsigned))
            result = subprocess.run([SIGN_RELEASE, "--file", unsigned, signed],
                                    env=dict(os.environ, **settings), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                    check=False)
            assert result.returncode == 0, result.stdout
            assert throwaway_authority.verified(throwaway_authority.osslsigncode_verify(signed)), signed
            cls.signed[program] = signed
        cls.prefix = Prefix("signed", stand_ins=True)

    @classmethod
    def tearDownClass(cls):
        cls.prefix.remove()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_each_signed_program_makes_its_starts(self):
        for program in behaviour.PROGRAMS:
            with self.subTest(program=program):
                self.assertNotEqual(os.path.getsize(self.signed[program]),
                                    os.path.getsize(config.current().programs[program]))
                install = Installation(self, leftovers=True, uninstaller=True)
                code, _ = run_program(program, install, self.prefix,
                                      install.env(WINEDLLOVERRIDES=NATIVE_TOOLS),
                                      program_file=self.signed[program])
                self.assertEqual(code, behaviour.EXIT_NORMAL)
                expected = install.expected_starts(program)
                self.assertEqual(install.recorded_starts(len(expected)), expected)


if __name__ == "__main__":
    unittest.main()
