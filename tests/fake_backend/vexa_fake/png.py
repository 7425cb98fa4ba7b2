"""Small real PNG pictures made with the standard library (demo figures, tutor diagrams)."""

import struct
import zlib


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width, height, pixel):
    """An 8-bit RGB PNG; pixel(x, y) gives (r, g, b)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + _chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + _chunk(b"IEND", b""))


def banded(width, height, colours, seed=0):
    """Soft diagonal bands in the given colours: a stand-in figure that is pleasant to look at."""
    n = len(colours)

    def pixel(x, y):
        band = ((x + 2 * y + seed * 17) // max(1, (width + 2 * height) // (n * 2))) % n
        r, g, b = colours[band]
        shade = 0.85 + 0.15 * (y / max(1, height - 1))
        return (int(r * shade), int(g * shade), int(b * shade))

    return png(width, height, pixel)
