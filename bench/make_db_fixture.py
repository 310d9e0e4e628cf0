#!/usr/bin/env python3
"""Writes a package database document for the database benchmark.

The document has the layout the package manager's writer produces (one tab
of indentation per depth, every tag and text on a line of its own, no
declaration), so that a load and a save of it do the same work as on a real
installed database. Written independently of the package manager's own
writer on purpose: the benchmark must not measure a file its subject made.

Usage: make_db_fixture.py OUT [PACKAGES [FILES_PER_PACKAGE]] [--tree ROOT INDEX]

With --tree, the files of package INDEX are written too, under ROOT (the
emulated machine's root: C: is ROOT/drive_c), so that verifying that package
finds every file whole: a file's contents are its own path text, which is
what its recorded sum is taken over, and its mode is the recorded one.
"""
import hashlib
import os
import sys


def element(out, depth, name, text):
    tabs = "\t" * depth
    out.append(f"{tabs}<{name}>\n{tabs}\t{text}\n{tabs}</{name}>\n")


def package_name(index):
    return f"pkg{index:05d}"


def file_path(index, f):
    return f"C:\\Program Files\\ZQ\\{package_name(index)}\\d{f % 8}\\file{f:03d}.dll"


def file_mode(f):
    return 0o100644 if f % 5 else 0o100755


def record(out, index, files):
    name = package_name(index)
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
        path = file_path(index, f)
        out.append("\t\t\t<File>\n")
        element(out, 4, "Name", path)
        element(out, 4, "SHASum", hashlib.sha1(path.encode()).hexdigest())
        element(out, 4, "Mode", f"{file_mode(f):o}")
        out.append("\t\t\t</File>\n")
    out.append("\t\t</Files>\n")
    out.append("\t</KIVHeader>\n")


def write_tree(root, index, files):
    for f in range(files):
        path = file_path(index, f)
        host = os.path.join(root, "drive_c", *path[3:].split("\\"))
        os.makedirs(os.path.dirname(host), exist_ok=True)
        with open(host, "wb") as handle:
            handle.write(path.encode())
        os.chmod(host, file_mode(f) & 0o7777)


def main():
    args = sys.argv[1:]
    tree = None
    if "--tree" in args:
        at = args.index("--tree")
        tree = (args[at + 1], int(args[at + 2]))
        del args[at:at + 3]
    if not args:
        sys.exit(__doc__)
    packages = int(args[1]) if len(args) > 1 else 5000
    files = int(args[2]) if len(args) > 2 else 100
    if tree is not None:
        write_tree(tree[0], tree[1], files)
    with open(args[0], "w", encoding="utf-8", newline="\n") as handle:
        handle.write("<KIVHeaderSet>\n")
        for index in range(packages):
            out = []
            record(out, index, files)
            handle.write("".join(out))
        handle.write("</KIVHeaderSet>\n")


if __name__ == "__main__":
    main()
