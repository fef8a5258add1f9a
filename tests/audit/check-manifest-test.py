#!/usr/bin/env python3
"""check-manifest.py's rule against manifests of its own: the one the
programs carry passes; every near miss a build could bring is refused."""

import os
import runpy
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
problems_of = runpy.run_path(os.path.join(HERE, "check-manifest.py"))["problems_of"]

with open(os.path.join(HERE, "..", "..", "cmake", "program.manifest"), "rb") as f:
    SHIPPED = f.read()


def manifest(level=b"requireAdministrator", namespace=b"asm.v2", extra=b""):
    return (b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">'
            b'<trustInfo xmlns="urn:schemas-microsoft-com:' + namespace + b'"><security>'
            b'<requestedPrivileges><requestedExecutionLevel level="' + level +
            b'" uiAccess="false"/></requestedPrivileges></security></trustInfo>' + extra +
            b'</assembly>')


class CheckManifestTest(unittest.TestCase):

    def test_the_shipped_manifest_passes(self):
        for resources in [{(24, 1, 1033): SHIPPED}, {(24, 1, 0): manifest(), (16, 1, 1033): b""}]:
            with self.subTest(resources=list(resources)):
                self.assertEqual(problems_of(resources), [])

    def test_near_misses_are_refused(self):
        visual_styles = (b'<dependency><dependentAssembly><assemblyIdentity type="win32" '
                         b'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"/>'
                         b'</dependentAssembly></dependency>')
        cases = {
            "none": {(16, 1, 1033): b""},
            "asInvoker": {(24, 1, 1033): manifest(level=b"asInvoker")},
            "highestAvailable": {(24, 1, 1033): manifest(level=b"highestAvailable")},
            "the asm.v3 namespace XP SP2 does not know": {
                (24, 1, 1033): manifest(namespace=b"asm.v3")},
            "visual styles": {(24, 1, 1033): manifest(extra=visual_styles)},
            "resource 2 (for DLLs)": {(24, 2, 1033): manifest()},
            "a second manifest": {(24, 1, 1033): manifest(), (24, 2, 1033): manifest()},
            "cut short": {(24, 1, 1033): manifest()[:-5]},
        }
        for name, resources in cases.items():
            with self.subTest(case=name):
                self.assertEqual(len(problems_of(resources)), 1)


if __name__ == "__main__":
    unittest.main()
