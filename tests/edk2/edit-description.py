#!/usr/bin/env python3
"""Spoils a copy of a platform description (tollvane-sim export's platform.bin) for the fault
tests: sets one little-endian field of the first section of a type.

    edit-description.py SECTION-TYPE OFFSET BYTES VALUE FILE

OFFSET is the field's offset in the section's body, BYTES its width (4 or 8). Exits 1 when the
description has no section of that type or the field lies past the section's body."""
import struct
import sys

HEADER = struct.Struct("<QIIQII")  # magic, version, header size, total size, sections, reserved
SECTION = struct.Struct("<IIQ")  # type, reserved, body size


def main():
    kind, offset, width, value, path = int(sys.argv[1], 0), int(sys.argv[2], 0), int(sys.argv[3]), int(sys.argv[4], 0), sys.argv[5]
    data = bytearray(open(path, "rb").read())
    count = HEADER.unpack_from(data, 0)[4]
    at = HEADER.size
    for _ in range(count):
        section_type, _, size = SECTION.unpack_from(data, at)
        body = at + SECTION.size
        if section_type == kind:
            if offset + width > size:
                sys.exit(f"edit-description: the field at {offset} lies past the section's {size} bytes")
            struct.pack_into("<I" if width == 4 else "<Q", data, body + offset, value)
            open(path, "wb").write(data)
            return
        at = body + ((size + 7) & ~7)
    sys.exit(f"edit-description: {path} has no section of type {kind}")


main()
