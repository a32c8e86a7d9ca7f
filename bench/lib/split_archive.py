"""Writes a split archive for the benches, as `zip -0 -s` lays one out:
stored members of incompressible bytes, their local headers and data running
on from one volume into the next, each volume of exactly the given size, and
the ".zip" holding the rest of the data, the central directory and the end
record. The program's check at an archive's end reads every local header
against that directory, as it would in a real patch archive.

    python3 split_archive.py ZIP_FILE ZIP_BYTES VOLUMES VOLUME_BYTES MEMBER_BYTES

The volumes are ZIP_FILE with ".z01", ".z02", ... for ".zip"; ZIP_BYTES is
the ".zip"'s size, which must leave room for the directory.
"""
import os
import struct
import sys
import zlib

zip_file, zip_bytes, volumes, volume_bytes, member_bytes = sys.argv[1], *map(int, sys.argv[2:6])
stem = zip_file[: -len(".zip")]
NAME = "m%07d.bin"
HEADER = 30 + len(NAME % 0)
ENTRY = 46 + len(NAME % 0)
END = 22

# Every byte of the parts: the members' headers and data, their directory
# entries and the end record. The last member takes what is left over.
stream = volumes * volume_bytes + zip_bytes - END
count = stream // (member_bytes + HEADER + ENTRY)
if count < 1 or count >= 0xFFFF:
    sys.exit(f"split_archive: {count} members do not fit a classic directory")
sizes = [member_bytes] * count
sizes[-1] += stream - count * (member_bytes + HEADER + ENTRY)
if count * ENTRY > zip_bytes - END:
    sys.exit("split_archive: the directory does not fit in the .zip")


class Parts:
    """Writes on across the parts: volumes of volume_bytes, then the .zip."""

    def __init__(self):
        self.part, self.offset, self.file = 0, 0, None
        self.open()

    def path(self):
        return zip_file if self.part == volumes else f"{stem}.z{self.part + 1:02d}"

    def open(self):
        if self.file:
            self.file.close()
        self.file = open(self.path(), "wb")

    def write(self, data):
        view = memoryview(data)
        while view:
            if self.part < volumes and self.offset == volume_bytes:
                self.part, self.offset = self.part + 1, 0
                self.open()
            room = volume_bytes - self.offset if self.part < volumes else len(view)
            self.file.write(view[:room])
            self.offset += min(room, len(view))
            view = view[room:]


parts = Parts()
directory = bytearray()
for index, size in enumerate(sizes):
    name = (NAME % index).encode()
    data = os.urandom(size)
    crc = zlib.crc32(data)
    if parts.part < volumes and parts.offset == volume_bytes:
        disk, offset = parts.part + 1, 0
    else:
        disk, offset = parts.part, parts.offset
    # version 10, no flags, stored, time and date 0
    parts.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, 0x21, crc, size, size, len(name), 0) + name)
    parts.write(data)
    directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 10, 0, 0, 0, 0x21, crc, size, size,
                             len(name), 0, 0, disk, 0, 0o100644 << 16, offset) + name
if parts.part != volumes:
    sys.exit("split_archive: the members do not reach the .zip")
directory_offset = parts.offset
parts.write(bytes(directory))
parts.write(struct.pack("<IHHHHIIH", 0x06054B50, volumes, volumes, count, count, len(directory), directory_offset, 0))
parts.file.close()
