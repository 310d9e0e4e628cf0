#!/usr/bin/env python3
"""Writes a package file of N files (an outside writer: header text, then a
gzip tar from Python's tarfile) and the bare payload beside it for GNU tar.

    make_pkg_fixture.py <out.kvp> <out.tar.gz> <files> <bytes per file>
"""
import gzip, hashlib, io, sys, tarfile

out, payload_out, count, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
tar_bytes = io.BytesIO()
listing = []
with tarfile.open(fileobj=tar_bytes, mode="w", format=tarfile.GNU_FORMAT) as t:
    for d in range((count + 99) // 100):
        info = tarfile.TarInfo("d%04d" % d)
        info.type, info.mode, info.mtime = tarfile.DIRTYPE, 0o755, 0
        t.addfile(info)
        listing.append("<File><Name>d%04d/</Name></File>" % d)
    for i in range(count):
        data = (b"%08d" % i) * (size // 8) + b"x" * (size % 8)
        info = tarfile.TarInfo("d%04d/f%06d.txt" % (i // 100, i))
        info.size, info.mode, info.mtime = len(data), 0o644, 0
        t.addfile(info, io.BytesIO(data))
        listing.append("<File><Name>d%04d/f%06d.txt</Name><SHASum>%s</SHASum></File>"
                       % (i // 100, i, hashlib.sha1(data).hexdigest()))
payload = gzip.compress(tar_bytes.getvalue(), compresslevel=1, mtime=0)
header = ("<KIVHeader>\n<Name>bench</Name>\n<Version>1.0</Version>\n"
          "<Description><EN>bench</EN></Description>\n"
          "<Platforms><Platform>win-*-*-*</Platform></Platforms>\n"
          "<InstallRoot>C:\\Bench</InstallRoot>\n<Files>\n%s\n</Files>\n</KIVHeader>\n"
          % "\n".join(listing))
with open(out, "wb") as f:
    f.write(header.encode() + payload)
with open(payload_out, "wb") as f:
    f.write(payload)
