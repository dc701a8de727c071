#!/usr/bin/env python3
"""Writes the binary seeds of a fuzz target into a folder (none are kept in
the repository): ZIP packages for "zip", binary property lists for "plist"."""
import io
import plistlib
import struct
import sys
import zipfile
from datetime import datetime
from pathlib import Path


def zip_bytes(entries, compression=zipfile.ZIP_DEFLATED, force_zip64=False):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as package:
        for name, data in entries:
            if name.endswith("/"):
                package.writestr(zipfile.ZipInfo(name), b"")
            else:
                with package.open(zipfile.ZipInfo(name), "w", force_zip64=force_zip64) as entry:
                    entry.write(data)
    return buffer.getvalue()


def link_entry():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as package:
        info = zipfile.ZipInfo("book/link")
        info.create_system = 3
        info.external_attr = (0o120777 << 16)
        package.writestr(info, "/etc/passwd")
    return buffer.getvalue()


def zip_seeds():
    book = [("book/", b""), ("book/OPS/", b""), ("book/OPS/page.xhtml", b"<html><body>sea</body></html>" * 4),
            ("book/mimetype", b"application/epub+zip")]
    return {
        "book.zip": zip_bytes(book),
        "stored.zip": zip_bytes([("a.txt", b"hello"), ("dir/b.txt", b"world" * 20)], zipfile.ZIP_STORED),
        "zip64.zip": zip_bytes([("book/big.txt", b"z" * 300)], force_zip64=True),
        "utf8.zip": zip_bytes([("book/caf\u00e9.txt", b"x"), ("book/\u65e5.txt", b"y")]),
        "empty.zip": zip_bytes([]),
        "dotdot.zip": zip_bytes([("../escape.txt", b"x"), ("book/ok.txt", b"y")]),
        "absolute.zip": zip_bytes([("/tmp/abs.txt", b"x")]),
        "link.zip": link_entry(),
        "case.zip": zip_bytes([("book/A.txt", b"1"), ("book/a.txt", b"2")]),
    }


def plist_seeds():
    value = {"name": "ann", "n": -1, "big": 2**63, "r": 0.25, "on": True, "when": datetime(2024, 3, 1, 10),
             "data": b"\x00\x01", "list": ["a", {"k": []}]}
    return {
        "settings.bplist": plistlib.dumps(value, fmt=plistlib.FMT_BINARY),
        "array.bplist": plistlib.dumps([1, "two", 3.0], fmt=plistlib.FMT_BINARY),
        # A trailer whose offset table points past the end.
        "trailer.bplist": b"bplist00" + b"\x08" + struct.pack(">6xBBQQQ", 1, 1, 1, 0, 9),
    }


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("zip", "plist"):
        sys.exit("usage: make-seeds.py zip|plist <folder>")
    folder = Path(sys.argv[2])
    folder.mkdir(parents=True, exist_ok=True)
    seeds = zip_seeds() if sys.argv[1] == "zip" else plist_seeds()
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
