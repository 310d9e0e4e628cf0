#!/bin/sh
# Builds the sample installation medium of ZQ Ondara into OUTDIR: the package
# files (GNU tar and gzip, through sample-product/), install.ini, VERSION, the
# language file and licence of every language, the two icons, and setup.exe
# when its path is given (copied, never linked: the program finds its medium
# through its own path).
#
#   build-medium.sh OUTDIR [SETUP_EXE]
#
# The medium:
#   odxplugin.kvp         the service program zqondarad.exe (a script that
#                         appends "cwd|arg|arg..." to $ZQ_TEST_SERVICE_LOG),
#                         doc/readme_<code>.txt of every language and
#                         doc/.htaccess
#   ondara-*.kvp, ondara-extras.kvb   the sample product's packages and bundle
#   install.ini           [packages] odx, odxweb; uninstall lists; upgrade rules
#   VERSION               7.6.2778
#   setup_<code>.loc, license_<code>.txt   for each of the 20 language codes
#   odx_16x16.ico, odx_uninstall_16x16.ico
# No package ships httpd.ini or the account files: setup writes those.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$1
setup=${2:-}
mkdir -p "$out"

sh "$here/sample-product/build-packages.sh" "$out" > /dev/null
sh "$here/sample-product/make-package.sh" "$here/medium/odxplugin/header.xml" \
    "$here/medium/odxplugin/files" "$out/odxplugin.kvp"

for file in install.ini VERSION; do
    cp "$here/medium/$file" "$out/$file"
done
for code in cs da de en es fi fr hu it ja ko nl no pl pt ru sv tr zh-cn zh-tw; do
    cp "$here/setup_$code.loc" "$out/setup_$code.loc"
    cp "$here/medium/license_$code.txt" "$out/license_$code.txt"
done

# Two 16x16 icons (one 32-bit image each) that differ in colour.
python3 - "$out" <<'PY'
import struct, sys
def icon(path, bgra):
    size = 16
    pixels = bytes(bgra) * (size * size)
    mask = bytes(4 * size)
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = info + pixels + mask
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 6 + 16)
    with open(path, "wb") as f:
        f.write(header + entry + image)
icon(sys.argv[1] + "/odx_16x16.ico", (0xc0, 0x60, 0x10, 0xff))
icon(sys.argv[1] + "/odx_uninstall_16x16.ico", (0x20, 0x20, 0xc0, 0xff))
PY

if [ -n "$setup" ]; then
    cp "$setup" "$out/setup.exe"
    chmod 755 "$out/setup.exe"
fi
