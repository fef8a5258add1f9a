"""Reading a Windows program file (PE32 or PE32+): its headers, sections,
imports and resources, as the loader sees them. The one reader of the format
for the audits, the end-to-end tests, the Windows-side tests (which get an
image size from `python3 -m velmor_tools.pe image-size FILE`) and the
tools.

    python3 -m velmor_tools.pe image-size FILE [OUT]   SizeOfImage, in decimal
    python3 -m velmor_tools.pe imports FILE        the imported DLLs, comma-separated
"""

import collections
import struct
import sys

Section = collections.namedtuple("Section", "name address virtual_size raw_offset raw_size "
                                            "characteristics")

IMAGE_SCN_CNT_CODE = 0x20
IMAGE_FILE_MACHINE_I386 = 0x14C
SUBSYSTEM_WINDOWS_GUI = 2
DLLCHARACTERISTICS_DYNAMIC_BASE = 0x40
DLLCHARACTERISTICS_NX_COMPAT = 0x100
DIRECTORY_IMPORT = 1
DIRECTORY_RESOURCE = 2
DIRECTORY_SECURITY = 4


class PeError(Exception):
    pass


class PeFile:

    def __init__(self, data, name="the file"):
        self.data = data
        self.name = name
        try:
            header, = struct.unpack_from("<I", data, 0x3C)
            if data[:2] != b"MZ" or data[header:header + 4] != b"PE\0\0":
                raise PeError("%s is no PE file" % name)
            self.machine, sections, optional_size = struct.unpack_from("<HH12xH", data, header + 4)
            optional = header + 24
            self.magic, = struct.unpack_from("<H", data, optional)
            if self.magic not in (0x10B, 0x20B):
                raise PeError("%s: unknown optional header magic %#x" % (name, self.magic))
            self.size_of_image, = struct.unpack_from("<I", data, optional + 56)
            (self.major_os_version, self.minor_os_version, _, _, self.major_subsystem_version,
             self.minor_subsystem_version) = struct.unpack_from("<6H", data, optional + 40)
            self.header_offset = header
            self.optional_offset = optional
            self.optional_size = optional_size
            self.checksum_offset = optional + 64
            self.checksum, = struct.unpack_from("<I", data, self.checksum_offset)
            self.subsystem_offset = optional + 68
            self.subsystem, self.dll_characteristics = struct.unpack_from(
                "<HH", data, self.subsystem_offset)
            # The data directories follow the fields, which PE32+ makes 16 bytes longer.
            directories = optional + (96 if self.magic == 0x10B else 112)
            self.directories_offset = directories
            count, = struct.unpack_from("<I", data, directories - 4)
            self.directories = [struct.unpack_from("<II", data, directories + 8 * index)
                                for index in range(min(count, 16))]
            self.sections = []
            for index in range(sections):
                entry = optional + optional_size + 40 * index
                raw_name, virtual_size, address, raw_size, raw_offset = struct.unpack_from(
                    "<8sIIII", data, entry)
                characteristics, = struct.unpack_from("<I", data, entry + 36)
                self.sections.append(Section(raw_name.rstrip(b"\0").decode("ascii", "replace"),
                                             address, virtual_size, raw_offset, raw_size,
                                             characteristics))
        except struct.error:
            raise PeError("%s: the headers are cut short" % name)

    @classmethod
    def read(cls, path):
        with open(path, "rb") as f:
            return cls(f.read(), path)

    @property
    def pe32(self):
        return self.magic == 0x10B

    def offset(self, rva):
        """The file offset of an address in the image."""
        for section in self.sections:
            if section.address <= rva < section.address + max(section.virtual_size,
                                                              section.raw_size):
                if rva - section.address >= section.raw_size:
                    raise PeError("%s: %#x lies in no file data" % (self.name, rva))
                return section.raw_offset + rva - section.address
        raise PeError("%s: %#x lies in no section" % (self.name, rva))

    def computed_checksum(self):
        """The image checksum as the linker and the loader compute it: the
        file's 16-bit words summed with their carries, its own field taken
        as zero, plus the file's length."""
        data = bytearray(self.data)
        data[self.checksum_offset:self.checksum_offset + 4] = b"\0\0\0\0"
        if len(data) % 2:
            data.append(0)
        total = sum(struct.unpack("<%dH" % (len(data) // 2), bytes(data)))
        while total >> 16:
            total = (total & 0xFFFF) + (total >> 16)
        return total + len(self.data)

    def place(self, offset):
        """Where a byte offset of the file lies, in words: a header field
        for the fields that signing touches, else the part of the file."""
        if offset < 64:
            return "the DOS header"
        if offset < self.header_offset:
            return "the DOS stub"
        if offset < self.optional_offset:
            return "the file header"
        if self.checksum_offset <= offset < self.checksum_offset + 4:
            return "the PE checksum field"
        certificates = self.directories_offset + 8 * DIRECTORY_SECURITY
        if certificates <= offset < certificates + 8:
            return "the certificate table's entry"
        if offset < self.optional_offset + self.optional_size:
            return "the optional header"
        if offset < self.optional_offset + self.optional_size + 40 * len(self.sections):
            return "the section table"
        for section in self.sections:
            if section.raw_offset <= offset < section.raw_offset + section.raw_size:
                return "section %s" % section.name
        if offset >= max((s.raw_offset + s.raw_size for s in self.sections), default=0):
            return "the data after the sections, where a signature goes"
        return "the headers' padding"

    def c_string(self, rva):
        start = self.offset(rva)
        end = self.data.index(b"\0", start)
        return self.data[start:end].decode("ascii")

    def imports(self):
        """(DLL name, [function names]) for each imported DLL; an import by
        ordinal shows as "#<n>"."""
        rva, size = self.directories[DIRECTORY_IMPORT] if len(self.directories) > 1 else (0, 0)
        result = []
        if rva == 0 or size == 0:
            return result
        thunk_size, ordinal_flag = (4, 1 << 31) if self.pe32 else (8, 1 << 63)
        descriptor = self.offset(rva)
        while True:
            lookup, _, _, name_rva, address_table = struct.unpack_from("<IIIII", self.data,
                                                                       descriptor)
            if name_rva == 0:
                break
            names = []
            thunk = self.offset(lookup or address_table)
            while True:
                entry, = struct.unpack_from("<I" if self.pe32 else "<Q", self.data, thunk)
                if entry == 0:
                    break
                if entry & ordinal_flag:
                    names.append("#%d" % (entry & 0xFFFF))
                else:
                    names.append(self.c_string((entry & 0x7FFFFFFF) + 2))
                thunk += thunk_size
            result.append((self.c_string(name_rva), names))
            descriptor += 20
        return result

    def resources(self):
        """{(type, name, language): data}; a type or name given by a string
        shows as that string, one given by a number as the number."""
        rva, size = self.directories[DIRECTORY_RESOURCE] if len(self.directories) > 2 else (0, 0)
        result = {}
        if rva == 0 or size == 0:
            return result
        base = self.offset(rva)

        def label(field):
            if field & 0x80000000:
                at = base + (field & 0x7FFFFFFF)
                length, = struct.unpack_from("<H", self.data, at)
                return self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            return field

        def walk(directory, path):
            named, numbered = struct.unpack_from("<HH", self.data, base + directory + 12)
            for index in range(named + numbered):
                field, target = struct.unpack_from("<II", self.data,
                                                   base + directory + 16 + 8 * index)
                key = path + (label(field),)
                if target & 0x80000000:
                    if len(key) >= 3:
                        raise PeError("%s: resource directory nested too deep" % self.name)
                    walk(target & 0x7FFFFFFF, key)
                elif len(key) != 3:
                    raise PeError("%s: resource data at level %d" % (self.name, len(key)))
                else:
                    data_rva, data_size = struct.unpack_from("<II", self.data, base + target)
                    start = self.offset(data_rva)
                    result[key] = self.data[start:start + data_size]

        walk(0, ())
        return result


def with_subsystem(data, subsystem):
    """The program file's bytes with another subsystem in its header."""
    image = bytearray(data)
    struct.pack_into("<H", image, PeFile(data).subsystem_offset, subsystem)
    return bytes(image)


def main(argv):
    if len(argv) in (3, 4) and argv[1] == "image-size":
        size = "%d\n" % PeFile.read(argv[2]).size_of_image
        if len(argv) == 4:
            with open(argv[3], "w") as f:
                f.write(size)
        else:
            sys.stdout.write(size)
    elif len(argv) == 3 and argv[1] == "imports":
        print(",".join(dll for dll, _ in PeFile.read(argv[2]).imports()))
    else:
        sys.exit("usage: python3 -m velmor_tools.pe image-size FILE [OUT] | imports FILE")


if __name__ == "__main__":
    main(sys.argv)
