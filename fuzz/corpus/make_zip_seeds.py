#!/usr/bin/env python3
"""Writes the hostile seeds of the zip reader's corpus into a folder (by
default fuzz/corpus/zip_fuzz beside this script): archives whose entries
overlap each other or the central directory, which the reader must refuse as
damaged data, and one honest archive of the same stream for contrast.

    overlap-bomb.zip           40 central records naming one 64 MiB stream:
                               2.5 GiB written from about 70 KB
    overlap-next.zip           the first entry's data runs into the second entry
    overlap-directory.zip      the last entry's data runs into the directory
    overlap-local-extra.zip    a local extra field reaches into the next entry
    overlap-after-directory.zip a record points behind the directory's start
    honest-stream.zip          one record naming one 1 MiB stream, as the bomb
                               is made (read in full)

The seeds are deterministic: running the script again gives the same bytes.
"""
import os
import struct
import sys
import zlib

BOMB_STREAM = 64 << 20
FIXED_TIME, FIXED_DATE = 0x6000, 0x5A21


def local_header(name, crc, csize, usize, method=8, extra=b""):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, FIXED_TIME, FIXED_DATE, crc, csize, usize,
                       len(name), len(extra)) + name + extra


def central_header(name, crc, csize, usize, offset, method=8):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, FIXED_TIME, FIXED_DATE, crc, csize,
                       usize, len(name), 0, 0, 0, 0, 0x20, offset) + name


def end_record(count, size, offset):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, size, offset, 0)


def deflate(data):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def archive(entries, records):
    """entries: (name, data) written one after the other; records: (name,
    crc, csize, usize, offset) of the central directory."""
    body = b""
    for name, data in entries:
        body += data
    directory = b"".join(central_header(*record) for record in records)
    return body + directory + end_record(len(records), len(directory), len(body))


def bomb(copies, size):
    zeros = bytes(size)
    packed = deflate(zeros)
    crc = zlib.crc32(zeros)
    local = local_header(b"0", crc, len(packed), size)
    records = [(b"%d" % i, crc, len(packed), size, 0) for i in range(copies)]
    return archive([(b"0", local + packed)], records)


def two_entries(damage):
    """Two deflated entries a.txt and b.txt; damage(records, locals) changes
    what the directory or the local headers say."""
    a, b = b"first entry " * 20, b"second entry " * 20
    pa, pb = deflate(a), deflate(b)
    ca, cb = zlib.crc32(a), zlib.crc32(b)
    locals_ = [local_header(b"a.txt", ca, len(pa), len(a)), local_header(b"b.txt", cb, len(pb), len(b))]
    records = [[b"a.txt", ca, len(pa), len(a), 0], [b"b.txt", cb, len(pb), len(b), len(locals_[0]) + len(pa)]]
    damage(records, locals_)
    return archive([(b"a", locals_[0] + pa), (b"b", locals_[1] + pb)], [tuple(r) for r in records])


def longer_first(records, locals_):
    records[0][2] += 40  # compressed size runs into b.txt's header


def longer_last(records, locals_):
    records[1][2] += 30  # b.txt's data runs into the directory


def local_extra(records, locals_):
    # a.txt's local header claims an extra field of 60 bytes: its data,
    # read after it, would come out of b.txt.
    header = bytearray(locals_[0])
    struct.pack_into("<H", header, 28, 60)
    locals_[0] = bytes(header)


def after_directory(records, locals_):
    records[1][4] = 1000000  # far behind the directory


def seeds():
    yield "overlap-bomb.zip", bomb(40, BOMB_STREAM)
    yield "overlap-next.zip", two_entries(longer_first)
    yield "overlap-directory.zip", two_entries(longer_last)
    yield "overlap-local-extra.zip", two_entries(local_extra)
    yield "overlap-after-directory.zip", two_entries(after_directory)
    yield "honest-stream.zip", bomb(1, 1 << 20)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                   "zip_fuzz")
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
