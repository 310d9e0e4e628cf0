#!/usr/bin/env python3
"""Builds package and bundle files for the end-to-end tests with Python's own
tarfile and gzip, never with the package manager's reader.

  makepkg.py package OUT NAME VERSION ROOT EXTRA_XML ENTRY...
      ENTRY is "dir/" for a directory, "name=text" for a file (header sum is
      the SHA-1 of text), "name~text" for a file whose header sum is wrong,
      "name^text" for one whose sum is written in upper case, "@name" for a
      file the header lists and the payload does not ship, "!name=text" for
      a file shipped and not listed. EXTRA_XML "deep:N" stands for N nested
      elements, "junk:N" for an element of N bytes of text.
  makepkg.py gnutar OUT NAME VERSION ROOT EXTRA_XML DIR
      The payload is GNU tar's archive of DIR taken as "." (names begin with
      "./"), the header lists every entry under the name tar gave it.
  makepkg.py bundle OUT NAME PACKAGE_FILE...
"""
import gzip, hashlib, io, os, subprocess, sys, tarfile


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


def expand(extra):
    if extra.startswith("deep:"):
        n = int(extra[5:])
        return "<X>" * n + "</X>" * n + "\n"
    if extra.startswith("junk:"):
        return "<Junk>" + "j" * int(extra[5:]) + "</Junk>\n"
    return extra


def separator(entry):
    """The first of = ~ ^ in entry: it parts the name from the text."""
    found = [entry.index(c) for c in "=~^" if c in entry]
    return entry[min(found)] if found else "="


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
            if entry.startswith("@"):
                files += "<File><Name>%s</Name><SHASum>%s</SHASum></File>\n" % (
                    entry[1:], hashlib.sha1(b"").hexdigest())
                continue
            unlisted = entry.startswith("!")
            sep = separator(entry)
            path, text = entry.lstrip("!").split(sep, 1)
            data = text.encode()
            digest = hashlib.sha1(b"not " + data if sep == "~" else data).hexdigest()
            if sep == "^":
                digest = digest.upper()
            members.append((path, data))
            if not unlisted:
                files += "<File><Name>%s</Name><SHASum>%s</SHASum></File>\n" % (path, digest)
        body = "<InstallRoot>%s</InstallRoot>\n%s%s</Files>\n" % (root, expand(extra), files)
        blob = header("KIVHeader", name, version, body) + payload(members)
    elif kind == "gnutar":
        name, version, root, extra, tree = argv[3:8]
        archive = subprocess.run(["tar", "--format=gnu", "--owner=0", "--group=0", "--numeric-owner",
                                  "--mtime=@0", "--sort=name", "-C", tree, "-cf", "-", "."],
                                 check=True, stdout=subprocess.PIPE).stdout
        files = "<Files>\n"
        with tarfile.open(fileobj=io.BytesIO(archive)) as t:
            for m in t.getmembers():
                # tarfile drops the trailing "/" of a directory's name; tar wrote it.
                listed = m.name + "/" if m.isdir() and not m.name.endswith("/") else m.name
                files += "<File><Name>%s</Name>" % listed
                if m.isfile():
                    files += "<SHASum>%s</SHASum>" % hashlib.sha1(t.extractfile(m).read()).hexdigest()
                files += "</File>\n"
        body = "<InstallRoot>%s</InstallRoot>\n%s%s</Files>\n" % (root, expand(extra), files)
        blob = header("KIVHeader", name, version, body) + gzip.compress(archive, mtime=0)
    else:
        name = argv[3]
        members = [(os.path.basename(p), open(p, "rb").read()) for p in argv[4:]]
        blob = header("KIVBundle", name, "1.0", "") + payload(members)
    with open(out, "wb") as f:
        f.write(blob)


main(sys.argv)
