#!/usr/bin/python3
"""draw_pictures.py - draws the demo's folder of small real pictures, examples/pictures/,
with nothing but the standard library: each format is written by a small encoder here
(PNG with zlib, GIF with LZW, baseline JPEG, lossless WebP, uncompressed TIFF).

Usage: draw_pictures.py [FOLDER]   (examples/pictures beside this script by default)

The pictures are committed, so the demo never runs this; run it again after changing a
drawing. The folder holds a duplicate (backup/harbour.png is harbour.png) and a mislabelled
file (meadow.jpg is a PNG); demo.sh removes dunes.jpg after the import.
"""

import math
import os
import struct
import sys
import zlib


def png(width, height, pixels):
    """A PNG of 8-bit RGB pixels (rows of (r, g, b)), unfiltered."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))
    raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in pixels)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


class Bits:
    """Bits gathered into bytes, least significant first (GIF, WebP) or most significant
    first (JPEG)."""

    def __init__(self, msb_first=False):
        self.msb_first = msb_first
        self.out = bytearray()
        self.value = 0
        self.count = 0

    def put(self, value, count):
        if self.msb_first:
            self.value = (self.value << count) | value
        else:
            self.value |= value << self.count
        self.count += count
        while self.count >= 8:
            self.count -= 8
            if self.msb_first:
                self.out.append((self.value >> self.count) & 0xFF)
            else:
                self.out.append(self.value & 0xFF)
                self.value >>= 8

    def flush(self, pad_bit=0):
        """The bytes, the last one padded with pad_bit."""
        if self.count:
            self.put(((1 << (8 - self.count)) - 1) * pad_bit, 8 - self.count)
        return bytes(self.out)


def gif(width, height, palette, indices):
    """A GIF of palette indices (rows), the palette up to 16 colours."""
    palette = list(palette) + [(0, 0, 0)] * (16 - len(palette))
    min_size = 4
    clear, end = 1 << min_size, (1 << min_size) + 1
    bits = Bits()
    table, size = {}, min_size + 1

    def reset():
        table.clear()
        table.update({(i,): i for i in range(clear)})
        return min_size + 1

    bits.put(clear, size)
    size = reset()
    word = ()
    for index in (i for row in indices for i in row):
        if word + (index,) in table:
            word += (index,)
            continue
        bits.put(table[word], size)
        code = len(table) + 2  # the clear and end codes take two places
        if code == 4095:
            bits.put(clear, size)
            size = reset()
        else:
            table[word + (index,)] = code
            if code == 1 << size:
                size += 1
        word = (index,)
    bits.put(table[word], size)
    bits.put(end, size)
    data = bits.flush()
    blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255]
                      for i in range(0, len(data), 255))
    return (b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF3, 0, 0) +
            bytes(v for colour in palette for v in colour) +
            b"," + struct.pack("<HHHHB", 0, 0, width, height, 0) +
            bytes([min_size]) + blocks + b"\0;")


def jpeg(width, height, pixels):
    """A baseline JPEG (YCbCr, no subsampling) of RGB pixels. One quantisation table and
    one pair of fixed-length codes serve all three components: size is no concern here."""
    zigzag = sorted(((r, c) for r in range(8) for c in range(8)),
                    key=lambda rc: (rc[0] + rc[1], rc[0] if (rc[0] + rc[1]) % 2 else -rc[0]))
    quant = [[2 + 2 * (r + c) for c in range(8)] for r in range(8)]
    ac_symbols = [0x00, 0xF0] + [(run << 4) | size for run in range(16) for size in range(1, 11)]
    ac_code = {symbol: code for code, symbol in enumerate(ac_symbols)}  # 8 bits each
    cosines = [[math.cos((2 * x + 1) * u * math.pi / 16) for x in range(8)] for u in range(8)]
    scale = [math.sqrt(0.5)] + [1.0] * 7

    def at(x, y):
        r, g, b = pixels[min(y, height - 1)][min(x, width - 1)]
        return (0.299 * r + 0.587 * g + 0.114 * b - 128,
                -0.168736 * r - 0.331264 * g + 0.5 * b,
                0.5 * r - 0.418688 * g - 0.081312 * b)

    def magnitude(value):
        size = abs(value).bit_length()
        return size, (value if value >= 0 else value + (1 << size) - 1)

    bits = Bits(msb_first=True)
    previous = [0, 0, 0]
    for by in range(0, height, 8):
        for bx in range(0, width, 8):
            block = [[at(bx + x, by + y) for x in range(8)] for y in range(8)]
            for component in range(3):
                coefficients = []
                for r, c in zigzag:
                    total = sum(block[y][x][component] * cosines[r][y] * cosines[c][x]
                                for y in range(8) for x in range(8))
                    coefficients.append(round(total * scale[r] * scale[c] / 4 / quant[r][c]))
                size, value = magnitude(coefficients[0] - previous[component])
                previous[component] = coefficients[0]
                bits.put(size, 4)
                bits.put(value, size)
                run = 0
                for coefficient in coefficients[1:]:
                    if coefficient == 0:
                        run += 1
                        continue
                    while run >= 16:
                        bits.put(ac_code[0xF0], 8)
                        run -= 16
                    size, value = magnitude(coefficient)
                    bits.put(ac_code[(run << 4) | size], 8)
                    bits.put(value, size)
                    run = 0
                if run:
                    bits.put(ac_code[0x00], 8)
    scan = bits.flush(pad_bit=1).replace(b"\xff", b"\xff\x00")

    def segment(marker, data):
        return b"\xff" + bytes([marker]) + struct.pack(">H", len(data) + 2) + data

    lengths = [0] * 16
    lengths[3], dc = 12, bytes(range(12))
    ac_lengths = [0] * 16
    ac_lengths[7] = len(ac_symbols)
    components = b"".join(bytes([i, 0x11, 0]) for i in (1, 2, 3))
    return (b"\xff\xd8" + segment(0xE0, b"JFIF\0\x01\x01\0\0\x01\0\x01\0\0") +
            segment(0xDB, b"\0" + bytes(quant[r][c] for r, c in zigzag)) +
            segment(0xC0, struct.pack(">BHHB", 8, height, width, 3) + components) +
            segment(0xC4, b"\x00" + bytes(lengths) + dc +
                    b"\x10" + bytes(ac_lengths) + bytes(ac_symbols)) +
            segment(0xDA, b"\x03" + b"".join(bytes([i, 0]) for i in (1, 2, 3)) + b"\0\x3f\0") +
            scan + b"\xff\xd9")


def webp(width, height, colours, choices):
    """A lossless WebP in two opaque colours: choices (rows) pick colours[0] or colours[1].
    Each channel has a simple prefix code of the two values, so a pixel takes a bit for
    each channel in which the colours differ."""
    bits = Bits()
    bits.put(0x2F, 8)
    bits.put(width - 1, 14)
    bits.put(height - 1, 14)
    bits.put(0, 1 + 3)  # no alpha, version 0
    bits.put(0, 1 + 1 + 1)  # no transform, no colour cache, no meta prefix codes
    # The channels in the order of the codes: green, red, blue, alpha.
    channels = [sorted({colour[i] for colour in colours}) for i in (1, 0, 2)] + [[255]]
    for values in channels:
        if len(values) == 1:
            bits.put(0b1 | 0b0 << 1 | 0b1 << 2, 3)  # simple, one symbol, eight bits
            bits.put(values[0], 8)
        else:
            bits.put(0b1 | 0b1 << 1 | 0b1 << 2, 3)  # simple, two symbols, eight bits
            bits.put(values[0], 8)
            bits.put(values[1], 8)
    bits.put(0b1 | 0b0 << 1 | 0b0 << 2, 3)  # the distance code: one symbol, 0
    bits.put(0, 1)
    for row in choices:
        for choice in row:
            colour = colours[choice]
            for values, value in zip(channels[:3], (colour[1], colour[0], colour[2])):
                if len(values) == 2:
                    bits.put(values.index(value), 1)
    data = bits.flush()
    padding = b"\0" * (len(data) % 2)
    return (b"RIFF" + struct.pack("<I", 4 + 8 + len(data) + len(padding)) + b"WEBP" +
            b"VP8L" + struct.pack("<I", len(data)) + data + padding)


def tiff(width, height, pixels):
    """An uncompressed RGB TIFF, little-endian, in one strip."""
    strip = bytes(v for row in pixels for pixel in row for v in pixel)
    entries = 12
    extra = 8 + 2 + entries * 12 + 4  # the header, the entry count, the entries, no next
    samples, xres, yres, data = extra, extra + 6, extra + 14, extra + 22
    fields = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 3, samples), (259, 3, 1, 1),
              (262, 3, 1, 2), (273, 4, 1, data), (277, 3, 1, 3), (278, 3, 1, height),
              (279, 4, 1, len(strip)), (282, 5, 1, xres), (283, 5, 1, yres), (296, 3, 1, 2)]
    ifd = struct.pack("<H", entries) + b"".join(
        struct.pack("<HHII", tag, kind, count, value) for tag, kind, count, value in fields)
    return (b"II*\0" + struct.pack("<I", 8) + ifd + struct.pack("<I", 0) +
            struct.pack("<HHH", 8, 8, 8) + struct.pack("<IIII", 72, 1, 72, 1) + strip)


def mix(a, b, t):
    """The colour a fraction t of the way from a to b."""
    t = max(0.0, min(1.0, t))
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def harbour(x, y):
    """A sunset over the sea."""
    if math.hypot(x - 30, y - 14) < 6:
        return (255, 214, 90)
    if y < 18:
        return mix((120, 70, 160), (250, 140, 70), y / 18)
    wave = 0.5 + 0.5 * math.sin(x / 3 + y * 1.7)
    return mix((20, 50, 110), (60, 110, 170), wave * (y - 18) / 14)


def lighthouse(x, y):
    """A red and white tower on a green cape."""
    if y > 38 - 0.15 * x:
        return (70, 140, 60)
    if 13 <= x <= 19 and y > 10:
        return (200, 30, 40) if (y // 5) % 2 else (245, 245, 240)
    if 11 <= x <= 21 and 6 <= y <= 10:
        return (250, 220, 80)
    return mix((140, 190, 240), (210, 230, 250), y / 40)


def dunes(x, y):
    """Sand hills under a pale sky."""
    if y > 20 + 5 * math.sin(x / 6):
        return mix((230, 190, 120), (190, 140, 80), (y - 15) / 17)
    return (200, 225, 245)


def meadow(x, y):
    """Flowers in the grass."""
    if (x * 7 + y * 13) % 29 == 0:
        return (240, 240, 90)
    if y < 8:
        return (150, 200, 250)
    return mix((90, 170, 70), (40, 110, 40), y / 32)


def window(x, y):
    """A window of four panes."""
    if x in (0, 11, 23) or y in (0, 11, 23):
        return (90, 60, 40)
    return mix((170, 210, 250), (240, 250, 255), (x + y) / 46)


LANTERNS = [(15, 15, 40), (230, 80, 40), (250, 200, 60), (90, 200, 120), (200, 90, 200)]


def lantern(x, y):
    """A palette index: lanterns on a string at night."""
    if y == 4:
        return 2
    for i, cx in enumerate((6, 16, 26, 36)):
        if math.hypot(x - cx, (y - 12) * 0.8) < 4.5:
            return 1 + (i % 4)
    return 0


def grid(width, height, draw):
    return [[draw(x, y) for x in range(width)] for y in range(height)]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "pictures")
    harbour_png = png(48, 32, grid(48, 32, harbour))
    pictures = {
        "harbour.png": harbour_png,
        "backup/harbour.png": harbour_png,
        "lighthouse.jpg": jpeg(32, 40, grid(32, 40, lighthouse)),
        "dunes.jpg": jpeg(48, 32, grid(48, 32, dunes)),
        "meadow.jpg": png(40, 32, grid(40, 32, meadow)),
        "lanterns.gif": gif(42, 24, LANTERNS, grid(42, 24, lantern)),
        "tiles.webp": webp(32, 32, [(190, 80, 50), (240, 225, 190)],
                           grid(32, 32, lambda x, y: ((x // 8) + (y // 8)) % 2)),
        "window.tif": tiff(24, 24, grid(24, 24, window)),
    }
    for name, content in pictures.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(content)
    return 0


if __name__ == "__main__":
    sys.exit(main())
