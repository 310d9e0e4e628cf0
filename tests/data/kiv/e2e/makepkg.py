#!/usr/bin/env python3
"""Builds package and bundle files for the end-to-end tests with Python's own
tarfile and gzip, never with the package manager's reader.

  makepkg.py package OUT NAME VERSION ROOT EXTRA_XML ENTRY...
      ENTRY is "dir/" for a directory, "name=text" for a file (header sum is
      the SHA-1 of text), "name~text" for a file whose header sum is wrong.
  makepkg.py bundle OUT NAME PACKAGE_FILE...
"""
import gzip, hashlib, io, os, sys, tarfile


def payload(members):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as t:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.mtime = 0
            if data is None:
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                t.addfile(info)
            else:
                info.mode = 0o644
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
    return gzip.compress(out.getvalue(), mtime=0)


def header(root, name, version, body):
    return ("<%s>\n<Name>%s</Name>\n<Version>%s</Version>\n"
            "<Description><EN>%s package</EN></Description>\n"
            "<Platforms><Platform>win-*-*-*</Platform></Platforms>\n%s</%s>\n"
            % (root, name, version, name, body, root)).encode()


def main(argv):
    kind, out = argv[1], argv[2]
    if kind == "package":
        name, version, root, extra = argv[3:7]
        members, files = [], "<Files>\n"
        for entry in argv[7:]:
            if entry.endswith("/"):
                members.append((entry[:-1], None))
                files += "<File><Name>%s</Name></File>\n" % entry
                continue
            wrong = "~" in entry and ("=" not in entry or entry.index("~") < entry.index("="))
            path, text = entry.split("~" if wrong else "=", 1)
            data = text.encode()
            digest = hashlib.sha1(b"not " + data if wrong else data).hexdigest()
            members.append((path, data))
            files += "<File><Name>%s</Name><SHASum>%s</SHASum></File>\n" % (path, digest)
        body = "<InstallRoot>%s</InstallRoot>\n%s%s</Files>\n" % (root, extra, files)
        blob = header("KIVHeader", name, version, body) + payload(members)
    else:
        name = argv[3]
        members = [(os.path.basename(p), open(p, "rb").read()) for p in argv[4:]]
        blob = header("KIVBundle", name, "1.0", "") + payload(members)
    with open(out, "wb") as f:
        f.write(blob)


main(sys.argv)
