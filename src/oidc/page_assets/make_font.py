"""Writes a minimal TrueType font as WOFF2: family "Kelvra Sans", weight 400, one empty-box
.notdef glyph and a character map that maps no character, so text falls back to the next font
of the page's font list."""

import struct
import subprocess
import sys


def checksum(data):
    data = data + b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def name_table():
    names = [(1, "Kelvra Sans"), (2, "Regular"), (4, "Kelvra Sans Regular"),
             (6, "KelvraSans-Regular")]
    records = b""
    strings = b""
    for name_id, text in names:
        raw = text.encode("utf-16-be")
        records += struct.pack(">6H", 3, 1, 0x409, name_id, len(raw), len(strings))
        strings += raw
    header = struct.pack(">3H", 0, len(names), 6 + 12 * len(names))
    return header + records + strings


def tables():
    # One simple glyph: a box from (50,0) to (450,700), four on-curve points.
    points = [(50, 0), (50, 700), (450, 700), (450, 0)]
    glyph = struct.pack(">hhhhh", 1, 50, 0, 450, 700) + struct.pack(">HH", 3, 0)
    glyph += bytes([0x01] * 4)
    x = y = 0
    xs = b""
    ys = b""
    for px, py in points:
        xs += struct.pack(">h", px - x)
        ys += struct.pack(">h", py - y)
        x, y = px, py
    glyph += xs + ys
    glyph += b"\0" * (-len(glyph) % 4)
    head = struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x000B,
                       1000, 0, 0, 50, 0, 450, 700, 0, 8, 2, 0, 0)
    hhea = struct.pack(">IhhhHhhhhhhhhhhhH", 0x00010000, 800, -200, 0, 500, 50, 50, 450, 1,
                       0, 0, 0, 0, 0, 0, 0, 1)
    maxp = struct.pack(">IHHHHHHHHHHHHHH", 0x00010000, 1, 4, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0)
    os2 = struct.pack(">HhHHHhhhhhhhhhhh", 4, 500, 400, 5, 0, 650, 600, 0, 75, 650, 600, 0,
                      350, 50, 250, 0)
    os2 += bytes(10)  # panose
    os2 += struct.pack(">IIII", 0, 0, 0, 0)  # unicode ranges
    os2 += b"YELT"
    os2 += struct.pack(">HHHhhhHH", 0x0040, 0xFFFF, 0xFFFF, 800, -200, 0, 800, 200)
    os2 += struct.pack(">II", 1, 0)  # code page ranges
    os2 += struct.pack(">hhHHH", 500, 700, 0, 0, 0)
    hmtx = struct.pack(">Hh", 500, 50)
    cmap_sub = struct.pack(">HHHHHHHHHHhH", 4, 24, 0, 2, 2, 0, 0, 0xFFFF, 0, 0xFFFF, 1, 0)
    cmap = struct.pack(">HHHHI", 0, 1, 3, 1, 12) + cmap_sub
    loca = struct.pack(">HH", 0, len(glyph) // 2)
    post = struct.pack(">IIhhIIIII", 0x00030000, 0, -100, 50, 0, 0, 0, 0, 0)
    return {b"OS/2": os2, b"cmap": cmap, b"glyf": glyph, b"head": head, b"hhea": hhea,
            b"hmtx": hmtx, b"loca": loca, b"maxp": maxp, b"name": name_table(), b"post": post}


def sfnt(table_map):
    tags = sorted(table_map)
    count = len(tags)
    offset = 12 + 16 * count
    directory = b""
    body = b""
    for tag in tags:
        data = table_map[tag]
        directory += struct.pack(">4sIII", tag, checksum(data), offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    power = 1
    while power * 2 <= count:
        power *= 2
    header = struct.pack(">IHHHH", 0x00010000, count, power * 16, power.bit_length() - 1,
                         count * 16 - power * 16)
    return header + directory + body


def base128(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


KNOWN = {b"cmap": 0, b"head": 1, b"hhea": 2, b"hmtx": 3, b"maxp": 4, b"name": 5, b"OS/2": 6,
         b"post": 7, b"glyf": 10, b"loca": 11}


def main(path):
    table_map = tables()
    font = sfnt(table_map)
    adjustment = (0xB1B0AFBA - checksum(font)) & 0xFFFFFFFF
    head = bytearray(table_map[b"head"])
    head[8:12] = struct.pack(">I", adjustment)
    table_map[b"head"] = bytes(head)
    font = sfnt(table_map)
    tags = sorted(table_map)
    directory = b""
    stream = b""
    for tag in tags:
        # glyf and loca stored as they are (transform 3), every other table untransformed (0).
        version = 3 if tag in (b"glyf", b"loca") else 0
        directory += bytes([(version << 6) | KNOWN[tag]]) + base128(len(table_map[tag]))
        stream += table_map[tag]
    compressed = subprocess.run(["brotli", "-c", "-q", "11"], input=stream, check=True,
                                capture_output=True).stdout
    body = directory + compressed
    total = 48 + len(body)
    padding = -total % 4
    total += padding
    header = struct.pack(">4sIIHHIIHHIIIII", b"wOF2", 0x00010000, total, len(tags), 0,
                         len(font), len(compressed), 1, 0, 0, 0, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(header + body + b"\0" * padding)


if __name__ == "__main__":
    main(sys.argv[1])
