#!/bin/sh
# Rebuilds the payload, package and bundle fixtures in this directory with
# tools of their own: GNU tar (--format=gnu) and gzip for the well-formed
# archives, Python's tarfile and gzip for the ones no tar program writes on
# its own (unsafe names, broken fields). Nothing here uses the reader under
# test. Output is reproducible: fixed times, owners and order, gzip -n.
#
# Run from anywhere: sh tests/data/kiv/payload/make-fixtures.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

gnutar() {  # gnutar <out.tar> <dir> <names...>
    out=$1; dir=$2; shift 2
    tar --format=gnu --owner=0 --group=0 --numeric-owner --mtime=@0 \
        --no-recursion -C "$dir" -cf "$out" "$@"
}

# ---- a small tree: directories, files of 0, 6, 513 and 1300 bytes
t=$work/tree
mkdir -p "$t/doc" "$t/bin"
printf 'alpha\n' > "$t/doc/a.txt"
: > "$t/empty"
head -c 513 /dev/zero | tr '\0' 'x' > "$t/b513"
i=0; : > "$t/bin/run"
while [ $i -lt 100 ]; do printf 'line %04d of run\n' $i >> "$t/bin/run"; i=$((i + 1)); done
chmod 0755 "$t/doc" "$t/bin" "$t/bin/run"
chmod 0644 "$t/doc/a.txt" "$t/empty" "$t/b513"
gnutar "$work/simple.tar" "$t" doc doc/a.txt bin bin/run empty b513
gzip -n -9 -c "$work/simple.tar" > "$here/simple.tar.gz"
cp "$work/simple.tar" "$here/simple.tar"

# ---- a GNU long name of 150 characters
long=$(printf '%0150d' 0 | tr 0 n)
mkdir -p "$work/long"
printf 'long\n' > "$work/long/$long"
gnutar "$work/long.tar" "$work/long" "$long"
gzip -n -c "$work/long.tar" > "$here/longname.tar.gz"

# ---- a symbolic link
mkdir -p "$work/link"
ln -s target "$work/link/link"
gnutar "$work/link.tar" "$work/link" link
gzip -n -c "$work/link.tar" > "$here/symlink.tar.gz"

# ---- an empty archive: only the end blocks
gnutar "$work/empty.tar" "$work" --files-from=/dev/null
gzip -n -c "$work/empty.tar" > "$here/empty.tar.gz"

# ---- broken archives
python3 - "$work" "$here" <<'EOF'
import gzip, io, os, sys, tarfile
work, here = sys.argv[1], sys.argv[2]

def gz(name, data):
    with open(os.path.join(here, name), "wb") as f:
        f.write(gzip.compress(data, mtime=0))

def build(members, fmt=tarfile.GNU_FORMAT):
    """members: (TarInfo keyword dict, data bytes)."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=fmt, encoding="utf-8",
                      errors="surrogateescape") as tar:
        for fields, data in members:
            info = tarfile.TarInfo(fields.pop("name"))
            info.mtime = 0
            info.size = len(data)
            for key, value in fields.items():
                setattr(info, key, value)
            tar.addfile(info, io.BytesIO(data) if data else None)
    return out.getvalue()

def checksum(block, signed=False):
    block = bytearray(block)
    block[148:156] = b" " * 8
    if signed:
        return sum(b - 256 if b > 127 else b for b in block)
    return sum(block)

def set_checksum(data, offset, value):
    data[offset + 148:offset + 156] = b"%06o\0 " % value

def patch(data, offset, field_start, raw, fix=True):
    data = bytearray(data)
    data[offset + field_start:offset + field_start + len(raw)] = raw
    if fix:
        set_checksum(data, offset, checksum(data[offset:offset + 512]))
    return bytes(data)

simple = open(os.path.join(work, "simple.tar"), "rb").read()
# Header offsets: doc/ at 0, doc/a.txt at 512, ...; the end blocks at end.
with tarfile.open(os.path.join(work, "simple.tar")) as tar:
    end = max(m.offset_data + (m.size + 511) // 512 * 512 for m in tar.getmembers())

# Unsafe names, each in an archive of its own with one safe entry before it.
for tag, name in [("dotdot", "../evil"), ("dotdot-deep", "a/../../evil"),
                  ("absolute", "/etc/evil"), ("backslash-root", "\\evil"),
                  ("drive", "C:evil"), ("badutf8", "bad\udcff.txt"),
                  ("control", "bell\x07.txt")]:
    gz(tag + ".tar.gz", build([({"name": "ok.txt"}, b"ok\n"), ({"name": name}, b"evil\n")]))
# Names that look odd but stay inside the root.
gz("inside.tar.gz", build([({"name": "a/../b.txt"}, b"b\n"), ({"name": "./c.txt"}, b"c\n"),
                            ({"name": "d\u00e4.txt"}, b"d\n")]))

# An old-style regular file: type NUL.
gz("typenul.tar.gz", build([({"name": "old.txt", "type": tarfile.AREGTYPE}, b"old\n")]))

# A bad checksum: one byte of the name changed afterwards.
gz("badchecksum.tar.gz", patch(simple, 512, 0, b"D", fix=False))
# A size field with a digit that is not octal, checksum correct.
gz("badoctal.tar.gz", patch(simple, 512, 124, b"0000000000\x39\0"))
# A size in GNU base-256 form (negative): not octal either.
gz("negativesize.tar.gz", patch(simple, 512, 124, b"\xff" * 12))
# A huge size the archive does not hold: 8 GiB - 1.
gz("hugesize.tar.gz", patch(simple, 512, 124, b"77777777777\0"))
# A checksum summed over signed bytes, in a header holding bytes above 127.
signed = bytearray(build([({"name": "s\u00e4.txt"}, b"s\n")]))
set_checksum(signed, 0, checksum(signed[0:512], signed=True))
gz("signedsum.tar.gz", bytes(signed))

# No end block: the archive stops after the last entry's padded data.
gz("noend.tar.gz", simple[:end])
# A truncated gzip stream: cut in the middle of the compressed bytes.
whole = gzip.compress(simple, mtime=0)
open(os.path.join(here, "truncated.tar.gz"), "wb").write(whole[:len(whole) // 2])
# A damaged gzip stream: compressed bytes changed.
damaged = bytearray(whole)
for i in range(20, 40):
    damaged[i] ^= 0x5a
open(os.path.join(here, "damaged.tar.gz"), "wb").write(bytes(damaged))

# Long names: at the end of the archive, too long, and too many in a row.
def long_member(text):
    raw = text.encode() + b"\0"
    return ({"name": "././@LongLink", "type": tarfile.GNUTYPE_LONGNAME}, raw)
end_long = build([({"name": "f.txt"}, b"f\n"), long_member("x" * 120)], fmt=tarfile.USTAR_FORMAT)
gz("longname-last.tar.gz", end_long)
gz("longname-toolong.tar.gz", build([long_member("y" * 5000), ({"name": "short"}, b"s\n")],
                                    fmt=tarfile.USTAR_FORMAT))
gz("longname-chain.tar.gz", build([long_member("z%02d" % i) for i in range(20)] +
                                  [({"name": "short"}, b"s\n")], fmt=tarfile.USTAR_FORMAT))
gz("longname-two.tar.gz", build([long_member("first-name"), long_member("second-name"),
                                 ({"name": "short"}, b"s\n")], fmt=tarfile.USTAR_FORMAT))
EOF

# ---- package and bundle files: header text, then the gzip payload
header() {  # header <name> <root> [extra elements]
    printf '<%s>\n<Name>%s</Name>\n<Version>1.0</Version>\n' "$2" "$1"
    printf '<Description><EN>%s package</EN></Description>\n' "$1"
    printf '<Platforms><Platform>win-*-*-*</Platform></Platforms>\n'
    if [ "$2" = KIVHeader ]; then printf '<InstallRoot>C:\\Program Files\\%s</InstallRoot>\n' "$1"; fi
    printf '%s' "${3:-}"
    printf '</%s>\n' "$2"
}
sha() { sha1sum "$1" | cut -d' ' -f1; }
files="<Files>
<File><Name>doc/a.txt</Name><SHASum>$(sha "$t/doc/a.txt")</SHASum><Mode>644</Mode></File>
<File><Name>bin/run</Name><SHASum>$(sha "$t/bin/run")</SHASum><Mode>755</Mode></File>
<File><Name>empty</Name><SHASum>$(sha "$t/empty")</SHASum><Mode>644</Mode></File>
<File><Name>b513</Name><SHASum>$(sha "$t/b513")</SHASum><Mode>644</Mode></File>
<File><Name>doc</Name></File>
</Files>
"
{ header pkg-a KIVHeader "$files"; cat "$here/simple.tar.gz"; } > "$here/pkg-a.kvp"
{ printf ';DSASIG:MCwCFGm7c2lnbmF0dXJlAhQ1c2lnbmF0dXJl\n'; header pkg-a KIVHeader "$files"
  cat "$here/simple.tar.gz"; } > "$here/pkg-a-signed.kvp"
# The payload check: a listed file missing, a file not listed, a wrong sum.
missing=$(printf '%s' "$files" | sed 's|</Files>|<File><Name>gone.txt</Name><SHASum>0000000000000000000000000000000000000000</SHASum></File>\n</Files>|')
{ header pkg-missing KIVHeader "$missing"; cat "$here/simple.tar.gz"; } > "$here/pkg-missing.kvp"
extra=$(printf '%s' "$files" | grep -v '<Name>b513</Name>')
{ header pkg-extra KIVHeader "$extra"; cat "$here/simple.tar.gz"; } > "$here/pkg-extra.kvp"
badsum=$(printf '%s' "$files" | sed "s|$(sha "$t/doc/a.txt")|$(printf 'beta\n' | sha1sum | cut -d' ' -f1)|")
{ header pkg-badsum KIVHeader "$badsum"; cat "$here/simple.tar.gz"; } > "$here/pkg-badsum.kvp"
{ header pkg-sym KIVHeader "<Files><File><Name>link</Name></File></Files>
"; cat "$here/symlink.tar.gz"; } > "$here/pkg-symlink.kvp"
# A package whose header also holds a KIVBundle element: still a package.
{ header pkg-c KIVHeader "<KIVBundle/>
"; cat "$here/simple.tar.gz"; } > "$here/pkg-c.kvp"
# A file without any header end line.
{ printf '<KIVHeader>\n<Name>broken</Name>\n'; cat "$here/simple.tar.gz"; } > "$here/noheader.kvp"

b=$work/bundle
mkdir -p "$b/sub"
for p in pkg-a pkg-a-signed pkg-c; do cp "$here/$p.kvp" "$b/$p.kvp"; done
gnutar "$work/bundle3.tar" "$b" pkg-a.kvp pkg-a-signed.kvp pkg-c.kvp
gzip -n -c "$work/bundle3.tar" > "$work/bundle3.tar.gz"
{ header bundle-three KIVBundle; cat "$work/bundle3.tar.gz"; } > "$here/bundle-three.kvb"
{ header bundle-empty KIVBundle; cat "$here/empty.tar.gz"; } > "$here/bundle-empty.kvb"
gnutar "$work/bundledir.tar" "$b" sub pkg-c.kvp
gzip -n -c "$work/bundledir.tar" > "$work/bundledir.tar.gz"
{ header bundle-dir KIVBundle; cat "$work/bundledir.tar.gz"; } > "$here/bundle-dir.kvb"
whole=$(wc -c < "$work/bundle3.tar.gz")
{ header bundle-cut KIVBundle; head -c $((whole * 2 / 3)) "$work/bundle3.tar.gz"; } > "$here/bundle-cut.kvb"

# ---- packages for the installer: header text and payload from Python alone
python3 - "$here" <<'EOF2'
import gzip, hashlib, io, os, sys, tarfile
here = sys.argv[1]

def tar(members):
    """members: (name, data or None for a directory, mode)."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as t:
        for name, data, mode in members:
            info = tarfile.TarInfo(name)
            info.mtime = 0
            info.mode = mode
            if data is None:
                info.type = tarfile.DIRTYPE
                t.addfile(info)
            else:
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
    return gzip.compress(out.getvalue(), mtime=0)

def sha(data):
    return hashlib.sha1(data).hexdigest()

def files(entries):
    """entries: (listed name, data or None, sum override or None)."""
    out = "<Files>\n"
    for name, data, override in entries:
        out += "<File><Name>%s</Name>" % name
        if data is not None:
            out += "<SHASum>%s</SHASum>" % (override or sha(data))
        out += "</File>\n"
    return out + "</Files>\n"

def package(out, name, root, body, payload):
    text = ("<KIVHeader>\n<Name>%s</Name>\n<Version>1.0</Version>\n"
            "<Description><EN>%s package</EN></Description>\n"
            "<Platforms><Platform>win-*-*-*</Platform></Platforms>\n"
            "<InstallRoot>%s</InstallRoot>\n%s</KIVHeader>\n") % (name, name, root, body)
    with open(os.path.join(here, out), "wb") as f:
        f.write(text.encode() + payload)

css = b"body { color: black; }\n"
ro = b"read only\n"
big = bytes((i * 7 + i // 251) % 256 for i in range(600000))
archive = [("css", None, 0o755), ("css/a.css", css, 0o644), ("ro.txt", ro, 0o444), ("big.bin", big, 0o644)]
# Listed in another order than the archive holds them.
listed = [("big.bin", big, None), ("ro.txt", ro, None), ("css/a.css", css, None), ("css/", None, None)]
keys = ("<RegistryKeys><Key><Name>ODXDOCLANG</Name><Value>EN</Value></Key>"
        "<Key><Name>ODXROOT</Name><Value>C:\\Ignored</Value></Key></RegistryKeys>\n")
doc = tar(archive)
package("inst-doc.kvp", "inst-doc", "%ODXROOT%\\doc", keys + files(listed), doc)
# ro.txt's bytes differ from the sum its header gives.
wrong = [(n, d, sha(b"other\n") if n == "ro.txt" else None) for n, d, _ in listed]
package("inst-badsum.kvp", "inst-badsum", "C:\\Bad", files(wrong), doc)
# The payload stops inside big.bin.
package("inst-cut.kvp", "inst-cut", "C:\\Cut", files(listed), doc[:len(doc) * 2 // 3])
# The payload stops inside its gzip trailer: every byte of the archive is
# there, its CRC and size are not.
package("inst-trailer.kvp", "inst-trailer", "C:\\Trailer", files(listed), doc[:-6])

ok = b"ok\n"
one = tar([("ok.txt", ok, 0o644)])
package("inst-escape.kvp", "inst-escape", "C:\\Esc",
        files([("ok.txt", ok, None), ("..\\..\\Windows\\evil.txt", ok, None)]), one)
package("inst-dup.kvp", "inst-dup", "C:\\Dup", files([("ok.txt", ok, None), ("ok.txt", ok, None)]), one)
package("inst-novalue.kvp", "inst-novalue", "C:\\NoValue",
        "<RegistryKeys><Key><Name>ODXFIRST</Name><Value>1</Value></Key><Key><Name>ODXNOVALUE</Name></Key>"
        "</RegistryKeys>\n" + files([("ok.txt", ok, None)]), one)
package("inst-unlisted.kvp", "inst-unlisted", "C:\\Unlisted", files([("ok.txt", ok, None)]),
        tar([("ok.txt", ok, 0o644), ("extra.txt", ok, 0o644)]))
package("inst-drive.kvp", "inst-drive", "D:", files([("d.txt", ok, None)]), tar([("d.txt", ok, 0o644)]))
package("inst-noroot.kvp", "inst-noroot", "%ZQ_NO_SUCH_VALUE%\\x", files([("ok.txt", ok, None)]), one)
EOF2
