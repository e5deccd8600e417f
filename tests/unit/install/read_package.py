#!/usr/bin/env python3
"""Reads a game package with Python's zipfile, independently of the updater:
deciphers each entry name with the package password, reads the entry's data
with the same password (zipfile checks every CRC) and prints one line per
entry: the name in hex, the size and the CRC-32 of the data."""
import sys
import zipfile
import zlib

PASSWORD = bytes.fromhex(
    "DDEDCE65039B8CECAD1663676D171B3071CD66133930" "01BB9D350310997E8BCBDB23EC383F08CA6EBC27133E3B722387")

TABLE = []
for n in range(256):
    c = n
    for _ in range(8):
        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    TABLE.append(c)


def crc_step(key, byte):
    return (key >> 8) ^ TABLE[(key ^ byte) & 0xFF]


def decipher_name(stored):
    k0, k1, k2 = 0x12345678, 0x23456789, 0x34567890

    def update(c):
        nonlocal k0, k1, k2
        k0 = crc_step(k0, c)
        k1 = ((k1 + (k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k2 = crc_step(k2, k1 >> 24)

    for c in PASSWORD:
        update(c)
    out = bytearray()
    # every stored byte is deciphered: a zero among them is a cipher byte
    for c in stored:
        t = (k2 & 0xFFFF) | 2
        p = c ^ (((t * (t ^ 1)) >> 8) & 0xFF)
        update(p)
        out.append(p)
    return bytes(out).split(b"\0")[0]


with zipfile.ZipFile(sys.argv[1]) as archive:
    for info in archive.infolist():
        raw = info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
        name = decipher_name(raw)
        data = b"" if name.endswith(b"/") else archive.read(info, pwd=PASSWORD)
        print(name.hex(), len(data), "%08x" % zlib.crc32(data))
