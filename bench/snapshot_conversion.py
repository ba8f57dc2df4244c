"""The conversion a pymodbus user would write: the two reads' words to the
driver's JSON snapshot, with the driver's names, scales and rounding."""
import json
import struct
import time

NAMES = [  # (name, register, kind, divisor) as the driver converts them
    ("A相电压", 0, "f", 100), ("CA线电压", 1, "f", 100), ("A相电流", 2, "f", 500),
    ("A相有功功率", 4, "s", 125), ("A相功率因数", 5, "s", 10000), ("A相无功功率", 6, "s", 125),
    ("A相视在功率", 7, "s", 250), ("B相电压", 8, "f", 100), ("AB线电压", 9, "f", 100),
    ("B相电流", 10, "f", 500), ("B相有功功率", 12, "s", 125), ("B相功率因数", 13, "s", 10000),
    ("B相无功功率", 14, "s", 125), ("B相视在功率", 15, "s", 250), ("C相电压", 16, "f", 100),
    ("BC线电压", 17, "f", 100), ("C相电流", 18, "f", 500), ("C相有功功率", 20, "s", 125),
    ("C相功率因数", 21, "s", 10000), ("C相无功功率", 22, "s", 125), ("C相视在功率", 23, "s", 250),
    ("零序电流", 24, "f", 500), ("三相平均相电压", 25, "f", 100), ("三相平均相电流", 26, "f", 500),
    ("频率", 27, "hz", 1), ("总有功功率", 28, "s", 125), ("总功率因数", 29, "s", 10000),
    ("总无功功率", 30, "s", 125), ("总视在功率", 31, "s", 250), ("正向有功电能", 33, "e", 50),
    ("反向有功电能", 35, "e", 50), ("正向无功电能", 37, "e", 50), ("反向无功电能", 39, "e", 50),
]


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def convert(words, ratios):
    """words: registers 0-40; ratios: registers 782-787."""
    snap = {}
    for name, reg, kind, div in NAMES:
        w = words[reg]
        if kind == "f":
            snap[name] = f32(f32(w) / f32(div))
        elif kind == "s":
            snap[name] = (w - 65536 if w >= 32768 else w) / div
        elif kind == "hz":
            snap[name] = w * 0.00106813
        else:
            snap[name] = (words[reg + 1] * 65536 + w) / div
    snap["PT"] = float(ratios[0])
    snap["CT"] = float(ratios[2])
    t = time.localtime()
    snap["更新时间"] = "%d-%d-%d %d:%d:%d" % t[:6]
    return json.dumps(snap, ensure_ascii=False)
