#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Makes an assembly that mcs wrote reproducible: mcs gives every build a
random module version id (the MVID, the first GUID of the metadata's
#GUID heap, which the Module table names), and nothing else that varies
between two builds of the same sources. This replaces it, in place, with
the first 16 bytes of the SHA-256 of the file with the MVID zeroed; the
caller signs the assembly again afterwards (sn -R), as its strong-name
signature covers those bytes.

    fix_mvid.py ASSEMBLY
"""
import hashlib
import struct
import sys


def guid_heap(image: bytes) -> int:
    """The file offset of the #GUID heap."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise SystemExit("not a PE image")
    sections = struct.unpack_from("<H", image, pe + 6)[0]
    optional = struct.unpack_from("<H", image, pe + 20)[0]
    magic = struct.unpack_from("<H", image, pe + 24)[0]
    directories = pe + 24 + (96 if magic == 0x10B else 112)
    table = pe + 24 + optional

    def offset(rva: int) -> int:
        for i in range(sections):
            at = table + 40 * i
            size, address, _, raw = struct.unpack_from("<IIII", image, at + 8)
            if address <= rva < address + size:
                return rva - address + raw
        raise SystemExit("an address outside every section")

    cli = offset(struct.unpack_from("<I", image, directories + 8 * 14)[0])
    root = offset(struct.unpack_from("<I", image, cli + 8)[0])
    version_length = struct.unpack_from("<I", image, root + 12)[0]
    at = root + 16 + version_length + 2
    streams = struct.unpack_from("<H", image, at)[0]
    at += 2
    for _ in range(streams):
        start, _size = struct.unpack_from("<II", image, at)
        end = image.index(b"\0", at + 8)
        name = image[at + 8:end]
        at = (end + 4) & ~3
        if name == b"#GUID":
            return root + start
    raise SystemExit("no #GUID heap")


def main() -> int:
    path = sys.argv[1]
    with open(path, "rb") as f:
        image = bytearray(f.read())
    at = guid_heap(bytes(image))
    image[at:at + 16] = bytes(16)
    image[at:at + 16] = hashlib.sha256(image).digest()[:16]
    with open(path, "wb") as f:
        f.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
