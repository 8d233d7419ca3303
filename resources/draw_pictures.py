#!/usr/bin/env python3
"""Draws the window's pictures as small 16-colour PNG files.

Run from anywhere: python3 resources/draw_pictures.py
The output goes to resources/pictures/ and is kept in the repository.
The desktop's icon is drawn apart, as a scalable drawing (icons/partexa.svg),
from which the build renders the theme's sizes.
"""
import os
import struct
import zlib

# The classic 16-colour palette; index 13 (magenta) is the transparent colour
# of the button pictures.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
K, DRED, DGRN, OLIVE, NAVY, PURP, TEAL, SILV = range(8)
GREY, RED, GREEN, YEL, BLUE, MAG, CYAN, WHITE = range(8, 16)


class Canvas:
    def __init__(self, w, h, fill):
        self.w, self.h = w, h
        self.px = [[fill] * w for _ in range(h)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.put(x, y0, c)
            self.put(x, y1, c)
        for y in range(y0, y1 + 1):
            self.put(x0, y, c)
            self.put(x1, y, c)

    def rows(self, x, y, pattern, colours):
        for dy, line in enumerate(pattern):
            for dx, ch in enumerate(line):
                if ch in colours:
                    self.put(x + dx, y + dy, colours[ch])

    def save(self, path, clear_magenta=False):
        raw = bytearray()
        for row in self.px:
            raw.append(0)  # no filter
            padded = row + [0] * (len(row) % 2)
            for i in range(0, len(padded), 2):
                raw.append((padded[i] << 4) | padded[i + 1])

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        png = b"\x89PNG\r\n\x1a\n"
        png += chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 4, 3, 0, 0, 0))
        png += chunk(b"PLTE", b"".join(bytes(c) for c in PALETTE))
        if clear_magenta:  # icons: magenta is see-through in the file itself
            png += chunk(b"tRNS", bytes(0 if i == MAG else 255 for i in range(16)))
        png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        png += chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(png)


def page(c, x0, y0, x1, y1, fold=3):
    """A sheet of paper with a folded corner and a few text lines."""
    c.rect(x0, y0, x1, y1, WHITE)
    c.frame(x0, y0, x1, y1, K)
    for i in range(fold):
        for j in range(fold - i):
            c.put(x1 - j, y0 + i, c.px[y0][x0 - 1] if x0 > 0 else MAG)
    for i in range(fold + 1):
        c.put(x1 - fold + i, y0 + i, K)
    for y in range(y0 + 3, y1 - 1, 2):
        c.rect(x0 + 2, y, x1 - 2 - (2 if y < y0 + fold + 2 else 0), y, GREY)


def bmpdiv():
    c = Canvas(22, 18, MAG)
    page(c, 1, 1, 9, 16)
    page(c, 12, 1, 20, 16)
    for y in range(0, 18, 2):  # the cut between the halves
        c.put(10, y, RED)
        c.put(11, y + 1, RED)
    return c


def bmpunir():
    c = Canvas(16, 16, MAG)
    page(c, 0, 2, 6, 13, fold=2)
    page(c, 9, 2, 15, 13, fold=2)
    c.rows(5, 6, ["  G  ", " GGG ", "GGGGG", " GGG ", "  G  "], {"G": GREEN})
    c.rect(6, 8, 9, 8, DGRN)
    return c


def bmphelp():
    c = Canvas(16, 16, MAG)
    circle = [
        "     NNNNNN     ",
        "   NNBBBBBBNN   ",
        "  NBBBBBBBBBBN  ",
        " NBBBBWWWWBBBBN ",
        " NBBBWWBBWWBBBN ",
        "NBBBBBBBBWWBBBBN",
        "NBBBBBBBWWBBBBBN",
        "NBBBBBBWWBBBBBBN",
        "NBBBBBBWWBBBBBBN",
        "NBBBBBBBBBBBBBBN",
        " NBBBBBWWBBBBBN ",
        " NBBBBBWWBBBBBN ",
        "  NBBBBBBBBBBN  ",
        "   NNBBBBBBNN   ",
        "     NNNNNN     ",
        "                ",
    ]
    c.rows(0, 0, circle, {"N": NAVY, "B": BLUE, "W": WHITE})
    return c


FONT = {  # 5 x 7 capitals for the banner
    "P": ["1111 ", "1   1", "1   1", "1111 ", "1    ", "1    ", "1    "],
    "A": [" 111 ", "1   1", "1   1", "11111", "1   1", "1   1", "1   1"],
    "R": ["1111 ", "1   1", "1   1", "1111 ", "1 1  ", "1  1 ", "1   1"],
    "T": ["11111", "  1  ", "  1  ", "  1  ", "  1  ", "  1  ", "  1  "],
    "E": ["11111", "1    ", "1    ", "1111 ", "1    ", "1    ", "11111"],
    "X": ["1   1", "1   1", " 1 1 ", "  1  ", " 1 1 ", "1   1", "1   1"],
}


def banner():
    c = Canvas(185, 47, NAVY)
    for y in range(47):  # bands from navy to blue
        if y % 6 < 3 and y > 23:
            c.rect(0, y, 184, y, BLUE if y % 12 < 6 else NAVY)
    x = 12
    for ch in "PARTEXA":
        for dy, line in enumerate(FONT[ch]):
            for dx, bit in enumerate(line):
                if bit == "1":
                    c.rect(x + dx * 3 + 1, 6 + dy * 3 + 1, x + dx * 3 + 3, 6 + dy * 3 + 3, K)
                    c.rect(x + dx * 3, 6 + dy * 3, x + dx * 3 + 2, 6 + dy * 3 + 2, YEL)
        x += 18 + 5
    for i in range(0, 185, 6):  # a dashed cut line along the bottom
        c.rect(i, 40, i + 3, 40, WHITE)
    return c


def icon(size):
    c = Canvas(size, size, MAG)
    s = size / 32.0

    def sc(v):
        return int(round(v * s))

    page(c, sc(4), sc(1), sc(27), sc(30), fold=max(2, sc(7)))
    for x in range(sc(1), sc(31), 2 if size > 16 else 2):
        c.put(x, sc(16), RED)
        if size > 16:
            c.put(x, sc(16) + 1, RED)
    c.rows(sc(20), sc(20), ["YY", "YY"] if size <= 16 else ["YYYY", "YYYY", "YYYY", "YYYY"], {"Y": BLUE})
    return c


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pictures")
    os.makedirs(out, exist_ok=True)
    for name, canvas in [
        ("BMPDIV", bmpdiv()),
        ("BMPUNIR", bmpunir()),
        ("BMPHelp", bmphelp()),
        ("1050", banner()),
        ("ICONO01", icon(32)),
        ("ICONO02", icon(16)),
    ]:
        canvas.save(os.path.join(out, name + ".png"), clear_magenta=name.startswith("ICONO"))


if __name__ == "__main__":
    main()
