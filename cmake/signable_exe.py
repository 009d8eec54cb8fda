"""Lays out a linked PE file so that a signature can be added to it and taken
off again: its size made a multiple of 8 with zero bytes at its end, and its
header's CheckSum written for the new size.

Authenticode puts the certificate table at the end of the file, on an 8-byte
boundary, so a signing tool pads a file of any other size before it signs,
and removing the signature keeps that padding: the bytes an author gets back
would not be the ones published. The strip leaves the exe ending with the
COFF string table of its long section names, at any byte.

    python3 signable_exe.py modcollect.exe
"""

import pathlib
import struct
import sys

AUTHENTICODE_ALIGNMENT = 8


def checksum_offset(data):
    """Where the optional header's CheckSum field lies."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0", "not a PE file"
    return pe + 24 + 64


def pe_checksum(data):
    """The PE CheckSum: the file's 16-bit words summed with the carries folded
    back, the field itself left out, plus the file's length."""
    at = checksum_offset(data)
    words = data[:at] + b"\0\0\0\0" + data[at + 4:]
    if len(words) % 2:
        words += b"\0"
    total = sum(struct.unpack(f"<{len(words) // 2}H", words))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def signable(data):
    data = data + b"\0" * (-len(data) % AUTHENTICODE_ALIGNMENT)
    at = checksum_offset(data)
    return data[:at] + struct.pack("<I", pe_checksum(data)) + data[at + 4:]


def main():
    path = pathlib.Path(sys.argv[1])
    path.write_bytes(signable(path.read_bytes()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
