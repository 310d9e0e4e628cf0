#!/bin/sh
# Builds the sample product's package files (.kvp) and its bundle (.kvb)
# into OUTDIR, with GNU tar and gzip only.
#
#   build-packages.sh OUTDIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for dir in "$here"/packages/*/; do
    name=$(basename "$dir")
    sh "$here/make-package.sh" "$dir/header.xml" "$dir/files" "$out/$name.kvp"
done

# A bundle's payload holds whole package files; they leave OUTDIR's loose
# list so the demo installs them through the bundle alone.
for list in "$here"/bundles/*.packages; do
    name=$(basename "$list" .packages)
    mkdir -p "$work/$name"
    while IFS= read -r package; do
        mv "$out/$package.kvp" "$work/$name/"
    done < "$list"
    sh "$here/make-package.sh" "$here/bundles/$name.xml" "$work/$name" "$out/$name.kvb"
done
ls "$out"
