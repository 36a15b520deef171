#!/usr/bin/env python3
# Run from the repository root: writes app/assets/parlune_logo.png (256 x 256, no dependencies).
# Draws the companion's logo: a violet disc holding a white speech bubble with three dots.
import struct, zlib, math
N = 256; S = 4
def inside_bubble(x, y):
    # rounded rectangle body
    l, t, r, b, rad = 58, 66, 198, 166, 34
    cx = min(max(x, l + rad), r - rad); cy = min(max(y, t + rad), b - rad)
    if l <= x <= r and t <= y <= b and (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad:
        return True
    # tail: triangle (88,160) (80,202) (128,164)
    def side(ax, ay, bx, by): return (bx - ax) * (y - ay) - (by - ay) * (x - ax)
    d1 = side(92, 158, 78, 204); d2 = side(78, 204, 132, 162); d3 = side(132, 162, 92, 158)
    neg = d1 < 0 or d2 < 0 or d3 < 0; pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)
def in_dot(x, y):
    for cx in (92, 128, 164):
        if (x - cx) ** 2 + (y - 116) ** 2 <= 13 * 13:
            return True
    return False
rows = []
for py in range(N):
    row = bytearray([0])
    for px in range(N):
        acc = [0.0, 0.0, 0.0, 0.0]
        for sy in range(S):
            for sx in range(S):
                x = px + (sx + 0.5) / S; y = py + (sy + 0.5) / S
                if (x - 128) ** 2 + (y - 128) ** 2 > 126 * 126:
                    continue
                t = y / N
                col = (int(124 + (86 - 124) * t), int(77 + (52 - 77) * t), int(255 + (214 - 255) * t))
                if inside_bubble(x, y) and not in_dot(x, y):
                    col = (255, 255, 255)
                acc[0] += col[0]; acc[1] += col[1]; acc[2] += col[2]; acc[3] += 255
        n = S * S
        a = acc[3] / n
        if a > 0:
            row += bytes([int(acc[0] / (acc[3] / 255)), int(acc[1] / (acc[3] / 255)), int(acc[2] / (acc[3] / 255)), int(a)])
        else:
            row += bytes([0, 0, 0, 0])
    rows.append(bytes(row))
raw = b''.join(rows)
def chunk(tag, data): return struct.pack('>I', len(data)) + tag + data + struct.pack('>I', zlib.crc32(tag + data) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', N, N, 8, 6, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
open('app/assets/parlune_logo.png', 'wb').write(png)
