#!/usr/bin/env python3
"""Checks that a program carries exactly the manifest it must: resource 1 of
type 24 (the one Windows reads when it starts a program), asking for
administrator rights in the form Windows XP SP2 accepts, and nothing else (no
visual styles, no DPI setting, no list of supported systems).

    check-manifest.py PROGRAM.exe"""

import os
import sys
import xml.etree.ElementTree as ElementTree

from velmor_tools.pe import PeError, PeFile

RT_MANIFEST = 24
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V2 = "{urn:schemas-microsoft-com:asm.v2}"

# (tag, attributes, children) of the one manifest the programs carry.
EXPECTED = (ASM_V1 + "assembly", {"manifestVersion": "1.0"}, [
    (ASM_V2 + "trustInfo", {}, [
        (ASM_V2 + "security", {}, [
            (ASM_V2 + "requestedPrivileges", {}, [
                (ASM_V2 + "requestedExecutionLevel",
                 {"level": "requireAdministrator", "uiAccess": "false"}, []),
            ]),
        ]),
    ]),
])


def shape(element):
    """The element as (tag, attributes, children); text other than blanks
    counts as a child, so that it shows."""
    children = []
    if (element.text or "").strip():
        children.append(("text", {}, element.text.strip()))
    for child in element:
        children.append(shape(child))
        if (child.tail or "").strip():
            children.append(("text", {}, child.tail.strip()))
    return (element.tag, dict(element.attrib), children)


def problems_of(resources):
    """What is wrong with the manifests among a program's resources."""
    manifests = {key: data for key, data in resources.items() if key[0] == RT_MANIFEST}
    if [key[1] for key in manifests] != [1]:
        return ["carries manifests %s, not just resource 1 of type 24"
                % sorted(key[1:] for key in manifests) if manifests else "carries no manifest"]
    data, = manifests.values()
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError as error:
        return ["its manifest is no well-formed XML: %s" % error]
    found = shape(root)
    if found != EXPECTED:
        return ["its manifest is not the one asking for administrator rights only: %r" % (found,)]
    return []


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    name = os.path.basename(sys.argv[1])
    try:
        problems = problems_of(PeFile.read(sys.argv[1]).resources())
    except (OSError, PeError) as error:
        problems = [str(error)]
    for problem in problems:
        print("FAIL: %s: %s" % (name, problem))
    if not problems:
        print("ok: %s: asks for administrator rights, and for nothing else" % name)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
