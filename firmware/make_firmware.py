#!/usr/bin/env python3
"""Makes the plain built-in image (tethra_monitor.bin, record format) and the loader (loader.bin).

Both are ours and deterministic: running this again gives the same bytes. The build does not run
it; it scrambles the committed tethra_monitor.bin into the container (brenvale-image pack).
"""
import struct
import sys
from pathlib import Path

BOOT_ADDRESS, BOOT_LENGTH = 0x00000000, 0x100
MONITOR_ADDRESS, MONITOR_LENGTH = 0x00002000, 0xE1D8
LOADER_LENGTH = 1920
VERSION_WORD = 0x4C4B2001  # 'L' 'K' and the version digits 2.0.0.1, at 0x2004
MONITOR_ENTRY = MONITOR_ADDRESS + 0x100
DEFAULT_HANDLER = MONITOR_ADDRESS + 0x180
STACK_TOP = 0x0000FFF0


def xorshift32(seed, count):
    """count bytes from a xorshift32 stream, low byte of each state."""
    state, out = seed, bytearray()
    for _ in range(count):
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        out.append(state & 0xFF)
    return bytes(out)


def boot_block():
    """A vector table: reset entry and stack, every other vector at the default handler."""
    vectors = [MONITOR_ENTRY, STACK_TOP] + [DEFAULT_HANDLER] * (BOOT_LENGTH // 4 - 2)
    return struct.pack(">%dI" % len(vectors), *vectors)


def monitor():
    banner = b"Tethra Monitor 2.0.0.1 - Brenvale built-in test image\0"
    head = struct.pack(">4sII", b"TMON", VERSION_WORD, MONITOR_LENGTH) + banner
    head += b"\xFF" * (0x100 - len(head))
    body = xorshift32(0x20010001, MONITOR_LENGTH - len(head))
    return head + body


def loader():
    banner = b"Brenvale flash writer stand-in\0"
    head = struct.pack(">4sI", b"KSLD", LOADER_LENGTH) + banner
    return head + xorshift32(0x4C4B0780, LOADER_LENGTH - len(head))


def record(address, data):
    return struct.pack(">II", address, len(data)) + data


def main(folder):
    image = record(BOOT_ADDRESS, boot_block()) + record(MONITOR_ADDRESS, monitor())
    assert len(image) == 58088
    Path(folder, "tethra_monitor.bin").write_bytes(image)
    code = loader()
    assert len(code) == LOADER_LENGTH
    Path(folder, "loader.bin").write_bytes(code)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
