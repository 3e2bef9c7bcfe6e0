#!/usr/bin/env python3
"""Makes the programs' own pictures and the connection sound. Run once; the outputs are committed."""
import math, struct, zlib, wave, array

def png(path, pixels, size=32):
    raw = b"".join(b"\x00" + b"".join(struct.pack("BBBB", *pixels(x, y)) for x in range(size)) for y in range(size))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

def inside_ellipse(x, y, cx, cy, rx, ry):
    return ((x + 0.5 - cx) / rx) ** 2 + ((y + 0.5 - cy) / ry) ** 2 <= 1.0

CLEAR = (0, 0, 0, 0)

def chat_icon(x, y):
    # two speech bubbles: green (own) behind, blue (peer) in front
    if inside_ellipse(x, y, 19, 19, 12, 9) or (20 <= y <= 30 and 22 <= x <= 26 and x - 22 <= 30 - y):
        return (0, 0, 255, 255) if not inside_ellipse(x, y, 19, 19, 10.5, 7.5) else (235, 240, 255, 255)
    if inside_ellipse(x, y, 12, 11, 11, 8) or (15 <= y <= 23 and 5 <= x <= 9 and 9 - x <= 23 - y):
        return (0, 128, 0, 255) if not inside_ellipse(x, y, 12, 11, 9.5, 6.5) else (235, 255, 235, 255)
    return CLEAR

def reader_icon(x, y):
    # a page with three coloured lines
    if 6 <= x <= 25 and 3 <= y <= 28:
        if x in (6, 25) or y in (3, 28):
            return (90, 90, 90, 255)
        for row, colour in ((9, (0, 128, 0)), (15, (0, 0, 255)), (21, (128, 128, 128))):
            if row <= y <= row + 2 and 9 <= x <= 22:
                return colour + (255,)
        return (255, 251, 240, 255)
    return CLEAR

def open_icon(x, y):
    # an open folder
    if 4 <= x <= 14 and 7 <= y <= 10:
        return (200, 150, 40, 255)
    if 4 <= x <= 27 and 10 <= y <= 26:
        return (230, 180, 60, 255) if x > 4 and y > 10 and y < 26 else (150, 100, 20, 255)
    return CLEAR

def print_icon(x, y):
    # a printer with a sheet
    if 9 <= x <= 22 and 3 <= y <= 12:
        return (255, 255, 255, 255) if 10 <= x <= 21 and 4 <= y else (80, 80, 80, 255)
    if 3 <= x <= 28 and 12 <= y <= 24:
        return (120, 120, 120, 255) if not (x in (3, 28) or y in (12, 24)) else (40, 40, 40, 255)
    if 9 <= x <= 22 and 24 < y <= 29:
        return (255, 255, 255, 255)
    return CLEAR

def close_icon(x, y):
    # a red cross
    d1, d2 = abs(x - y), abs(x + y - 31)
    if 5 <= x <= 26 and 5 <= y <= 26 and (d1 <= 2 or d2 <= 2):
        return (200, 0, 0, 255)
    return CLEAR

png("confabo.png", chat_icon)
png("cfreader.png", reader_icon)
png("open.png", open_icon)
png("print.png", print_icon)
png("close.png", close_icon)

# The connection sound: one channel, 32,000 samples/s, 16 bits, 6,251 samples (about 0.2 s):
# a short two-note chime with a soft decay.
rate, count = 32000, 6251
samples = array.array("h")
for i in range(count):
    t = i / rate
    freq = 880.0 if i < count // 2 else 1318.5
    envelope = math.exp(-6.0 * ((i % (count // 2)) / (count // 2))) * min(1.0, i / 64.0, (count - i) / 64.0)
    samples.append(int(12000 * envelope * math.sin(2 * math.pi * freq * t)))
with wave.open("connect.wav", "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(samples.tobytes())
