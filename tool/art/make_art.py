#!/usr/bin/env python3
"""Draws the resizing tool's pictures (backgrounds, buttons, progress bar,
slider, message-box pictures, icon) as BMP files and the busy animation of
the waiting dialogs as busy.gif, and writes the resource
script that compiles them into the Windows program plus a C++ file that
hands the same bytes to the virtual PC.

Usage: make_art.py OUT_DIR
"""
import math
import os
import struct
import sys

WHITE = (255, 255, 255)


class Picture:
    def __init__(self, width, height, fill=WHITE):
        self.width, self.height = width, height
        self.rows = [[fill] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            # Pure white is the transparent colour; drawn white stays just off it.
            self.rows[y][x] = (254, 254, 254) if colour == WHITE else colour

    def fill(self, left, top, right, bottom, colour):
        for y in range(top, bottom):
            for x in range(left, right):
                self.put(x, y, colour)

    def gradient(self, left, top, right, bottom, start, end):
        for y in range(top, bottom):
            t = (y - top) / max(1, bottom - top - 1)
            colour = tuple(round(a + (b - a) * t) for a, b in zip(start, end))
            for x in range(left, right):
                self.put(x, y, colour)

    def rounded(self, left, top, right, bottom, radius, paint):
        """Calls paint(x, y) for the pixels inside a rounded rectangle."""
        for y in range(top, bottom):
            for x in range(left, right):
                cx = min(max(x + 0.5, left + radius), right - radius)
                cy = min(max(y + 0.5, top + radius), bottom - radius)
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= radius * radius:
                    paint(x, y)

    def bmp(self):
        stride = (self.width * 3 + 3) & ~3
        data = bytearray()
        for row in reversed(self.rows):
            line = bytearray()
            for r, g, b in row:
                line += bytes((b, g, r))
            data += line + bytes(stride - len(line))
        header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, self.width, self.height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
        return header + info + bytes(data)


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


BODY = (232, 238, 244)
HEADER_TOP, HEADER_BOTTOM = (38, 70, 110), (60, 98, 142)
ACCENT = (46, 125, 190)
FRAME = (120, 140, 160)


def main_background():
    p = Picture(480, 260, BODY)
    p.gradient(0, 0, 480, 30, HEADER_TOP, HEADER_BOTTOM)
    p.fill(0, 30, 480, 32, ACCENT)
    p.gradient(0, 228, 480, 260, (214, 223, 232), (196, 208, 220))
    p.fill(0, 228, 480, 229, (180, 192, 205))
    for x, y, r, g, b in ((0, 0, 0, 0, 0),):
        pass
    # A thin frame round the window.
    p.fill(0, 0, 480, 1, FRAME)
    p.fill(0, 259, 480, 260, FRAME)
    p.fill(0, 0, 1, 260, FRAME)
    p.fill(479, 0, 480, 260, FRAME)
    # A drive drawing on the left: a box with a light.
    p.rounded(24, 62, 92, 150, 8, lambda x, y: p.put(x, y, mix((90, 110, 135), (60, 78, 100), (y - 62) / 88)))
    p.rounded(30, 68, 86, 100, 4, lambda x, y: p.put(x, y, (170, 190, 210)))
    p.rounded(50, 130, 66, 140, 3, lambda x, y: p.put(x, y, (90, 220, 120)))
    return p


def close_button(kind):
    face = {"normal": (180, 190, 202), "hover": (220, 80, 70), "pressed": (160, 40, 34)}[kind]
    p = Picture(16, 14)
    p.rounded(0, 0, 16, 14, 3, lambda x, y: p.put(x, y, face))
    ink = (40, 50, 60) if kind == "normal" else (250, 250, 250)
    for i in range(7):
        for d in (0, 1):
            p.put(4 + i + d, 3 + i, ink)
            p.put(11 - i + d, 3 + i, ink)
    return p


def text_button(kind):
    top, bottom = {"normal": ((250, 252, 255), (200, 214, 230)),
                   "hover": ((255, 255, 255), (170, 205, 240)),
                   "pressed": ((150, 180, 215), (200, 220, 240))}[kind]
    p = Picture(67, 23)
    p.rounded(0, 0, 67, 23, 5, lambda x, y: p.put(x, y, (90, 115, 145)))
    p.rounded(1, 1, 66, 22, 4, lambda x, y: p.put(x, y, mix(top, bottom, (y - 1) / 20)))
    return p


def progress(full):
    p = Picture(250, 12)
    p.fill(0, 0, 250, 12, (150, 165, 180))
    if full:
        for y in range(1, 11):
            for x in range(1, 249):
                base = mix((110, 210, 140), (30, 140, 80), (y - 1) / 9)
                stripe = ((x + y) // 6) % 2 == 0
                p.put(x, y, mix(base, WHITE, 0.15) if stripe else base)
    else:
        p.gradient(1, 1, 249, 11, (205, 212, 220), (245, 247, 250))
    return p


def slider(filled):
    p = Picture(250, 22, BODY)
    p.rounded(0, 8, 250, 14, 3, lambda x, y: p.put(x, y, (150, 165, 180)))
    inner = (60, 140, 210) if filled else (214, 222, 230)
    p.rounded(1, 9, 249, 13, 2, lambda x, y: p.put(x, y, inner))
    return p


def thumb():
    p = Picture(12, 16)
    p.rounded(0, 0, 12, 16, 4, lambda x, y: p.put(x, y, (70, 95, 125)))
    p.rounded(1, 1, 11, 15, 3, lambda x, y: p.put(x, y, mix((250, 252, 255), (190, 205, 222), (y - 1) / 13)))
    for y in (5, 7, 9):
        p.fill(3, y, 9, y + 1, (120, 140, 165))
    return p


def message_background(height):
    p = Picture(420, height, BODY)
    p.gradient(0, 0, 420, 20, HEADER_TOP, HEADER_BOTTOM)
    p.fill(0, 20, 420, 21, ACCENT)
    p.gradient(0, height - 38, 420, height, (214, 223, 232), (196, 208, 220))
    for x0, y0, x1, y1 in ((0, 0, 420, 1), (0, height - 1, 420, height), (0, 0, 1, height), (419, 0, 420, height)):
        p.fill(x0, y0, x1, y1, FRAME)
    return p


def message_picture():
    p = Picture(48, 48)
    p.rounded(2, 2, 46, 46, 22, lambda x, y: p.put(x, y, mix((70, 150, 220), (30, 90, 170), (y - 2) / 44)))
    p.fill(21, 12, 27, 18, (250, 250, 250))
    p.fill(21, 21, 27, 37, (250, 250, 250))
    return p


def icon_bytes():
    """A 32 x 32 icon: the drive drawing, 24 bits with an all-opaque mask."""
    p = Picture(32, 32, (0, 0, 0))
    p.rounded(2, 2, 30, 30, 6, lambda x, y: p.put(x, y, mix((90, 110, 135), (50, 68, 90), y / 31)))
    p.rounded(7, 7, 25, 16, 2, lambda x, y: p.put(x, y, (170, 190, 210)))
    p.rounded(13, 21, 19, 25, 2, lambda x, y: p.put(x, y, (90, 220, 120)))
    xor = bytearray()
    for row in reversed(p.rows):
        for r, g, b in row:
            xor += bytes((b, g, r))
    mask = bytes(32 * 4)  # 32 rows of 32 bits, padded to 4 bytes
    image = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 24, 0, len(xor) + len(mask), 0, 0, 0, 0) + xor + mask
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 32, 32, 0, 0, 1, 24, len(image), 22) + image


def lzw(indices, min_code_size=8):
    """GIF's variable-length LZW, packed into sub-blocks."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    table = {bytes([i]): i for i in range(clear)}
    next_code, width = end + 1, min_code_size + 1
    codes = [(clear, width)]
    current = b""
    for index in indices:
        candidate = current + bytes([index])
        if candidate in table:
            current = candidate
            continue
        codes.append((table[current], width))
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            codes.append((clear, width))
            table = {bytes([i]): i for i in range(clear)}
            next_code, width = end + 1, min_code_size + 1
        current = bytes([index])
    if current:
        codes.append((table[current], width))
    codes.append((end, width))
    bits, count, data = 0, 0, bytearray()
    for code, size in codes:
        bits |= code << count
        count += size
        while count >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        data.append(bits & 0xFF)
    out = bytearray([min_code_size])
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    return bytes(out + b"\x00")


def busy_animation(size=32, frames=12):
    """A ring of twelve dots, the bright one going round: the busy animation (GIF, looping)."""
    palette = [WHITE] + [mix((200, 212, 226), ACCENT, i / 11) for i in range(12)]
    palette += [(0, 0, 0)] * (256 - len(palette))
    gif = bytearray(b"GIF89a" + struct.pack("<HHBBB", size, size, 0xF7, 0, 0))
    for colour in palette:
        gif += bytes(colour)
    gif += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    centre = (size - 1) / 2
    for frame in range(frames):
        pixels = [0] * (size * size)
        for dot in range(12):
            angle = 2 * math.pi * dot / 12
            cx, cy = centre + 11 * math.cos(angle), centre + 11 * math.sin(angle)
            shade = 1 + (dot - frame) % 12  # 12: the leading dot
            for y in range(size):
                for x in range(size):
                    if (x - cx) ** 2 + (y - cy) ** 2 <= 6.5:
                        pixels[y * size + x] = shade
        gif += b"\x21\xF9\x04\x00" + struct.pack("<H", 8) + b"\x00\x00"  # 80 ms a frame
        gif += b"\x2C" + struct.pack("<HHHHB", 0, 0, size, size, 0)
        gif += lzw(pixels)
    return bytes(gif + b"\x3B")


PICTURES = {
    131: main_background,
    130: lambda: close_button("normal"),
    133: lambda: close_button("pressed"),
    132: lambda: close_button("hover"),
    139: lambda: text_button("normal"),
    141: lambda: text_button("pressed"),
    140: lambda: text_button("hover"),
    143: lambda: progress(True),
    144: lambda: progress(False),
    146: lambda: slider(False),
    145: lambda: slider(True),
    148: thumb,
    149: lambda: message_background(160),
    166: lambda: message_background(300),
    150: message_picture,
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rc = ["// Made by make_art.py.", "128 ICON \"tarvik_128.ico\""]
    cpp = ["// Made by make_art.py: the resizing tool's pictures for the virtual PC.",
           "#include \"tool/art/tarvik_art.h\"", "",
           "#include \"platform/sim/desktop/bitmap_resources.h\"", "",
           "namespace kvr::tool {", "namespace {"]
    for number, draw in sorted(PICTURES.items()):
        data = draw().bmp()
        with open(os.path.join(out, f"tarvik_{number}.bmp"), "wb") as f:
            f.write(data)
        rc.append(f"{number} BITMAP \"tarvik_{number}.bmp\"")
        cpp.append(f"const unsigned char kBitmap{number}[] = {{")
        for i in range(0, len(data), 24):
            cpp.append("  " + ",".join(str(b) for b in data[i:i + 24]) + ",")
        cpp.append("};")
    with open(os.path.join(out, "tarvik_128.ico"), "wb") as f:
        f.write(icon_bytes())
    # The busy animation for the dialogs that wait (GIF, any size the dialog asks for is a parameter).
    with open(os.path.join(out, "busy.gif"), "wb") as f:
        f.write(busy_animation())
    cpp += ["}  // namespace", "", "void RegisterTarvikArt() {"]
    for number in sorted(PICTURES):
        cpp.append(f"  platform::sim::RegisterBitmapResource(\"\", {number}, kBitmap{number}, sizeof kBitmap{number});")
    cpp += ["}", "", "}  // namespace kvr::tool", ""]
    with open(os.path.join(out, "tarvik_art.rc"), "w") as f:
        f.write("\n".join(rc) + "\n")
    with open(os.path.join(out, "tarvik_art.cpp"), "w") as f:
        f.write("\n".join(cpp))


if __name__ == "__main__":
    main()
