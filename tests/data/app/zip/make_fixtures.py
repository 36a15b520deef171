#!/usr/bin/python3
"""Writes the zip fixtures of the zip and archive tests (run from this folder)."""
import zipfile

# An entry compressed with bzip2 (method 12), which extraction does not support.
with zipfile.ZipFile("bzip2.zip", "w") as z:
    z.writestr(zipfile.ZipInfo("a.txt"), b"hello " * 100, compress_type=zipfile.ZIP_BZIP2)

# A deflated entry whose data was damaged after writing (the CRC no longer matches).
with zipfile.ZipFile("damaged.zip", "w") as z:
    z.writestr("good.txt", b"fine")
    z.writestr("bad.txt", b"0123456789" * 500, compress_type=zipfile.ZIP_DEFLATED)
data = bytearray(open("damaged.zip", "rb").read())
at = data.find(b"bad.txt") + len(b"bad.txt") + 10
data[at] ^= 0xFF
data[at + 1] ^= 0xFF
open("damaged.zip", "wb").write(bytes(data))

# Names that must never become paths, and a name held twice.
with zipfile.ZipFile("unsafe_names.zip", "w") as z:
    for name in ["../evil.qvf", "/abs.qvf", "a\\b.qvf", "ok/../../x.qvf", "C:/win.qvf", "ok.txt"]:
        z.writestr(zipfile.ZipInfo(name), b"x")
    z.writestr(zipfile.ZipInfo("twice.txt"), b"first")
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        z.writestr(zipfile.ZipInfo("twice.txt"), b"second")
