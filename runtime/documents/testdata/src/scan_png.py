# A grey page with dark bars where lines of text would be: an image with no text in it.
import struct
import sys
import zlib

width, height = 620, 877
rows = []
for y in range(height):
    line = bytearray([0])
    for x in range(width):
        bar = 80 < y < 800 and (y // 24) % 2 == 0 and 60 < x < 560 - (y * 7) % 120
        line.append(40 if bar else 235)
    rows.append(bytes(line))
raw = zlib.compress(b"".join(rows), 9)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
png += chunk(b"IDAT", raw) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
