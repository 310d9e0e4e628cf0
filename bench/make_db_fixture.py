#!/usr/bin/env python3
"""Writes a package database document for the database benchmark.

The document has the layout the package manager's writer produces (one tab
of indentation per depth, every tag and text on a line of its own, no
declaration), so that a load and a save of it do the same work as on a real
installed database. Written independently of the package manager's own
writer on purpose: the benchmark must not measure a file its subject made.

Usage: make_db_fixture.py OUT [PACKAGES [FILES_PER_PACKAGE]]
"""
import hashlib
import sys


def element(out, depth, name, text):
    tabs = "\t" * depth
    out.append(f"{tabs}<{name}>\n{tabs}\t{text}\n{tabs}</{name}>\n")


def record(out, index, files):
    name = f"pkg{index:05d}"
    out.append("\t<KIVHeader>\n")
    element(out, 2, "Name", name)
    element(out, 2, "Version", f"7.6.{2000 + index % 900}")
    out.append("\t\t<Description>\n")
    element(out, 3, "EN", f"Benchmark package {index}")
    out.append("\t\t</Description>\n")
    out.append("\t\t<Platforms>\n")
    element(out, 3, "Platform", "win-nt-5+-i386")
    out.append("\t\t</Platforms>\n")
    element(out, 2, "InstallRoot", f"%ODXROOT%\\{name}")
    if index > 0:
        out.append("\t\t<Dependencies>\n\t\t\t<Dependency>\n")
        element(out, 4, "Name", f"pkg{index - 1:05d}")
        element(out, 4, "Version", "7.6+")
        out.append("\t\t\t</Dependency>\n\t\t</Dependencies>\n")
    out.append("\t\t<Files>\n")
    for f in range(files):
        path = f"C:\\Program Files\\ZQ\\{name}\\d{f % 8}\\file{f:03d}.dll"
        out.append("\t\t\t<File>\n")
        element(out, 4, "Name", path)
        element(out, 4, "SHASum", hashlib.sha1(path.encode()).hexdigest())
        element(out, 4, "Mode", "644" if f % 5 else "755")
        out.append("\t\t\t</File>\n")
    out.append("\t\t</Files>\n")
    out.append("\t</KIVHeader>\n")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    packages = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    files = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    with open(sys.argv[1], "w", encoding="utf-8", newline="\n") as handle:
        handle.write("<KIVHeaderSet>\n")
        for index in range(packages):
            out = []
            record(out, index, files)
            handle.write("".join(out))
        handle.write("</KIVHeaderSet>\n")


if __name__ == "__main__":
    main()
