#!/usr/bin/env python3
"""Writes the seed inputs of kelvo_zip_member_fuzz into corpus/zip_member.

An input is one byte (the number of parts less one), the sizes of all parts
but the last as 16-bit little-endian numbers, then the parts' bytes one after
the other; the last part holds the end record. The seeds are small split
archives written here by hand: stored and deflated members, a member that
runs from one part into the next, a ZIP64 one, a central directory that
begins in a part before the end record's, and whole archives.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def archive(members, split_at, zip64=False, directory_split=None):
    """Parts of an archive of (name, data, deflate) members, split at these offsets of the stream.

    directory_split: a further split this many bytes into the central
    directory, which then begins in the part before the end record's."""
    stream = bytearray(b"PK\x07\x08" if split_at else b"")
    records = []
    for name, data, deflate in members:
        body = zlib.compress(data, 9)[2:-4] if deflate else data
        crc = zlib.crc32(data)
        method = 8 if deflate else 0
        extra = struct.pack("<HHQQ", 1, 16, len(data), len(body)) if zip64 else b""
        sizes = (0xFFFFFFFF, 0xFFFFFFFF) if zip64 else (len(body), len(data))
        records.append((name, crc, method, len(body), len(data), len(stream)))
        stream += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45 if zip64 else 20, 0, method, 0, 0x21,
                              crc, sizes[0], sizes[1], len(name), len(extra))
        stream += name + extra + body
    # Where each offset of the stream falls: (part, offset in part).
    bounds = [0] + list(split_at)

    def place(offset):
        part = max(i for i, b in enumerate(bounds) if b <= offset)
        return part, offset - bounds[part]

    last = len(bounds) - 1
    directory = bytearray()
    for name, crc, method, csize, usize, offset in records:
        disk, local = place(offset)
        extra = struct.pack("<HHQQQ", 1, 24, usize, csize, local) if zip64 else b""
        fields = (0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF) if zip64 else (csize, usize, local)
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45 if zip64 else 20, 45 if zip64 else 20, 0,
                                 method, 0, 0x21, crc, fields[0], fields[1], len(name), len(extra), 0, disk, 0, 0,
                                 fields[2])
        directory += name + extra
    start = len(stream) - bounds[last]
    tail = bytes(directory)
    count = len(records)
    directory_disk = last
    here = count
    if directory_split is not None:
        # The directory's bytes from directory_split on, and the end record,
        # stand in one more part; entries_here counts the headers there.
        bounds.append(len(stream) + directory_split)
        last += 1
        at, here = 0, 0
        for name, crc, method, csize, usize, offset in records:
            here += at >= directory_split
            at += 46 + len(name)
    if zip64:
        record_at = start + len(directory)
        tail += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, last, last, count, count, len(directory), start)
        tail += struct.pack("<IIQI", 0x07064B50, last, record_at, last + 1)
        tail += struct.pack("<IHHHHIIH", 0x06054B50, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    else:
        tail += struct.pack("<IHHHHIIH", 0x06054B50, last, directory_disk, here, count, len(directory), start, 0)
    stream += tail
    edges = bounds + [len(stream)]
    return [bytes(stream[edges[i]:edges[i + 1]]) for i in range(len(bounds))]


def seed(parts):
    head = bytes([len(parts) - 1]) + b"".join(struct.pack("<H", len(p)) for p in parts[:-1])
    return head + b"".join(parts)


text = b"volume member patch texture " * 40
blob = bytes((i * 131 + 7) % 251 for i in range(600))
seeds = {
    "whole_stored_and_deflated": archive([(b"a.version", b"230\n", False), (b"data/text.txt", text, True)], []),
    "split_across_parts": archive([(b"a.version", b"230\n", False), (b"data/blob.bin", blob, False),
                                   (b"data/text.txt", text, True)], [300, 700]),
    "split_deflated_across": archive([(b"data/text.txt", text * 3, True), (b"b.bin", blob, False)], [40]),
    "zip64_split": archive([(b"data/blob.bin", blob, False), (b"data/text.txt", text, True)], [500], zip64=True),
    "empty_member": archive([(b"empty.txt", b"", False), (b"e2.txt", b"", True)], []),
    "directory_in_an_earlier_part": archive([(b"a.version", b"230\n", False), (b"data/blob.bin", blob, False),
                                             (b"data/text.txt", text, True)], [300], directory_split=70),
}
folder = os.path.join(HERE, "corpus", "zip_member")
os.makedirs(folder, exist_ok=True)
for name, parts in seeds.items():
    with open(os.path.join(folder, name), "wb") as out:
        out.write(seed(parts))
