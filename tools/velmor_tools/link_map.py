"""A GNU ld link map (-Map), read for the functions of a stripped program:
where each input section lies (one function each, as the programs are
compiled with -ffunction-sections), the global symbols in them by the names
the map gives them (demangled), the output sections and the image base.
The end-to-end tests find the function an error box's raise address lies
in with it, and the audit of the instructions names the functions so:

    python3 -m velmor_tools.link_map ranges MAP
"""

import collections
import re
import sys

Section = collections.namedtuple("Section", "name start size")

_IMAGE_BASE = re.compile(r"^\s+0x([0-9a-fA-F]+)\s+__image_base__ = ")
_OUTPUT_SECTION = re.compile(r"^(\.\S+)\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)")


class LinkMap:

    def __init__(self, text):
        self.image_base = None
        # By name: the output sections (".text"); in the map's order: the
        # input sections with a size, and the (address, name) of each symbol.
        self.output_sections = {}
        self.sections = []
        self.symbols = []
        in_memory_map = False
        pending = None
        for line in text.splitlines():
            if line.startswith("Linker script and memory map"):
                in_memory_map = True
                continue
            if not in_memory_map:
                continue
            base = _IMAGE_BASE.match(line)
            if base:
                self.image_base = int(base.group(1), 16)
                continue
            fields = line.split()
            output = _OUTPUT_SECTION.match(line)
            if output:
                self.output_sections[output.group(1)] = Section(
                    output.group(1), int(output.group(2), 16), int(output.group(3), 16))
                pending = None
            elif re.match(r"^ [^ *]", line):
                # An input section: its address and size on the same line, or
                # on the next one when its name is long.
                pending = None
                if len(fields) >= 3 and fields[1].startswith("0x") and fields[2].startswith("0x"):
                    self._add_section(fields[0], fields[1], fields[2])
                else:
                    pending = fields[0]
            elif re.match(r"^  +0x", line):
                if pending is not None and len(fields) >= 2 and fields[1].startswith("0x"):
                    self._add_section(pending, fields[0], fields[1])
                    pending = None
                elif (len(fields) >= 2 and not fields[1].startswith("0x") and " = " not in line
                      and "[!provide]" not in line):
                    self.symbols.append((int(fields[0], 16), line.split(None, 1)[1].strip()))
            else:
                pending = None

    def _add_section(self, name, start, size):
        if int(size, 16) != 0:
            self.sections.append(Section(name, int(start, 16), int(size, 16)))

    @classmethod
    def read(cls, path):
        with open(path, encoding="utf-8", errors="replace") as f:
            return cls(f.read())

    def ranges(self):
        """(start, end, name) of every named stretch of the input sections:
        from each symbol to the next one or the section's end, and the
        section's name for what lies before its first symbol."""
        found = []
        for section in self.sections:
            end = section.start + section.size
            inside = sorted((at, order, name) for order, (at, name) in enumerate(self.symbols)
                            if section.start <= at < end)
            # Of symbols at one address, the first in the map names it.
            starts = []
            for at, _, name in inside:
                if not starts or starts[-1][0] != at:
                    starts.append((at, name))
            if not starts or starts[0][0] != section.start:
                starts.insert(0, (section.start, section.name))
            for index, (at, name) in enumerate(starts):
                found.append((at, starts[index + 1][0] if index + 1 < len(starts) else end, name))
        return found

    def function_at(self, address):
        """The name of the function an address lies in: the last symbol at or
        before it in its input section, else that section's name; None for
        an address in no input section."""
        for start, end, name in self.ranges():
            if start <= address < end:
                return name
        return None


def main(argv):
    if len(argv) != 3 or argv[1] != "ranges":
        sys.exit("usage: python3 -m velmor_tools.link_map ranges MAP\n"
                 "    prints START END NAME (hexadecimal addresses) for each named stretch")
    for start, end, name in LinkMap.read(argv[2]).ranges():
        print("%x %x %s" % (start, end, name))


if __name__ == "__main__":
    main(sys.argv)
