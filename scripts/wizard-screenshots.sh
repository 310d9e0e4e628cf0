#!/usr/bin/env bash
# Photographs the wizards: runs the wizard tests on a virtual X display
# (xvfb-run, the xcb platform, the Fusion style) with ZQ_SHOT_DIR set, so
# that every wizard page and message box the tests show is saved as a PNG in
# build/screenshots/, and adds every page of both wizard forms and every
# dialog as tools/zqformview shows them (FORM-PAGE.png, FORM.png), and the
# real setup.exe's install wizard walked to its result page with xdotool in
# each of the 20 languages (scripts/setup-exe-walk.sh:
# CODE/setup-exe-CODE-NN-PAGE.png) and its uninstall wizard
# (scripts/setup-exe-uninstall-walk.sh). For
# looking at the wizards, not part of CI (the tests themselves run offscreen
# there).
#
#   scripts/wizard-screenshots.sh [ctest -R pattern]   default: ^wizards\.
#
# Installs what it needs itself (the virtual display, a window manager, xdotool, ImageMagick and
# the Noto CJK fonts), and stops when fontconfig lacks a font for Japanese,
# Korean or simplified or traditional Chinese: pages in those languages would
# show empty boxes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
pattern=${1:-'^wizards\.'}

bash scripts/install-deps.sh xvfb xauth xdotool imagemagick fonts-noto-cjk openbox

for lang in ja ko zh-cn zh-tw; do
  if [ -z "$(fc-list ":lang=$lang" family)" ]; then
    echo "wizard-screenshots: no font for the language $lang (fc-list :lang=$lang is empty); stopping" >&2
    exit 1
  fi
done

cmake -S . -B build -G Ninja
cmake --build build -j 6

shots=$root/build/screenshots
rm -rf "$shots"
mkdir -p "$shots"
export ZQ_SHOT_DIR=$shots QT_QPA_PLATFORM=xcb QT_STYLE_OVERRIDE=Fusion
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build -R "$pattern" -j 6 --output-on-failure

# The real setup.exe walked through a new installation, a picture per page
# and box, in every language: build/screenshots/<code>/. Three walks at a
# time, each on a display of its own; every walk installs, so more would load
# a shared machine for little gain.
walk() {
  xvfb-run -a -s "-screen 0 1280x1024x24" bash scripts/setup-exe-walk.sh build/setup/setup.exe "$shots/$1" "$1" \
    > "$shots/$1.log" 2>&1 || { echo "wizard-screenshots: the walk in $1 failed:" >&2; cat "$shots/$1.log" >&2; return 1; }
}
failed=0
running=0
for lang in cs da de en es fi fr hu it ja ko nl no pl pt ru sv tr zh-cn zh-tw; do
  if [ "$running" -ge 3 ]; then
    wait -n || failed=$((failed + 1))
    running=$((running - 1))
  fi
  walk "$lang" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=$((failed + 1))
  running=$((running - 1))
done

# A file where the default directory would go: the refusal box and the page
# kept (build/screenshots/file-target/).
xvfb-run -a -s "-screen 0 1280x1024x24" \
  bash scripts/setup-exe-file-target-walk.sh build/setup/setup.exe "$shots/file-target" > "$shots/file-target.log" 2>&1 ||
  { echo "wizard-screenshots: the file-target walk failed:" >&2; cat "$shots/file-target.log" >&2; failed=$((failed + 1)); }

# With the keyboard alone: a deep target cancelled with Escape (nothing
# left, the log's last line), the directory chooser in the language, and the
# keys back in the uninstall wizard after its warning
# (build/screenshots/cancel/<code>/).
for lang in en fr ko; do
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    bash scripts/setup-exe-cancel-walk.sh build/setup/setup.exe build/kivtool "$shots/cancel/$lang" "$lang" \
    > "$shots/cancel-$lang.log" 2>&1 ||
    { echo "wizard-screenshots: the cancel walk in $lang failed:" >&2; cat "$shots/cancel-$lang.log" >&2; failed=$((failed + 1)); }
done

# Under a window manager: every box closed with the keyboard gives the
# keyboard back to the wizard, the first key after it included.
xvfb-run -a -s "-screen 0 1280x1024x24" \
  bash scripts/setup-exe-box-focus-walk.sh build/setup/setup.exe build/kivtool > "$shots/box-focus.log" 2>&1 ||
  { echo "wizard-screenshots: the box focus walk failed:" >&2; cat "$shots/box-focus.log" >&2; failed=$((failed + 1)); }

# The real setup.exe -uninstall walked through both kinds of uninstall, a
# picture per page and box (setup-exe-uninstall-LANG-MODE-NN-WHAT.png).
for lang in cs da de en es fi fr hu it ja ko nl no pl pt ru sv tr zh-cn zh-tw; do
  for mode in standard complete; do
    xvfb-run -a -s "-screen 0 1280x1024x24" \
      bash scripts/setup-exe-uninstall-walk.sh build/setup/setup.exe build/kivtool "$shots" "$lang" "$mode"
  done
done

# The pages and boxes no walk reaches (the backup, the update-or-remove
# question, the removal list, the refusals, a target that cannot be made
# and the failed uninstall) from
# the wizard tests that show them, in every language:
# build/screenshots/<code>/tests/. The cases that read texts fail in a real
# language after their pictures are taken; only the pictures count here.
shown='wizards\.(setupwizard\.targetThatCannotBeMade:a file$|setupupgrade\.(backupOfAnOlderRelease:(short: Continue|a file)|blockingPackages:(server without|no update fits: removal list, Continue)|closeWhileWorkRuns:RemoveSettings)|uninstallwizard\.(failedStarts:121 no ODXROOT|incompleteCompleteUninstall:a package no one))'
for lang in cs da de en es fi fr hu it ja ko nl no pl pt ru sv tr zh-cn zh-tw; do
  case $lang in ja) locale=ja_JP ;; ko) locale=ko_KR ;; zh-cn) locale=zh_CN ;; zh-tw) locale=zh_TW ;; *) locale=C ;; esac
  mkdir -p "$shots/$lang/tests"
  ZQ_SHOT_DIR=$shots/$lang/tests ZQ_SHOT_LANGUAGE=$lang LANG=$locale.UTF-8 xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir build -R "$shown" -j 3 > "$shots/$lang/tests.log" 2>&1 || true
done

# Every page of both wizards and every dialog, with its design texts.
for form in $(QT_QPA_PLATFORM=offscreen build/zqformview --list); do
  xvfb-run -a -s "-screen 0 1280x1024x24" build/zqformview "$form" --png "$shots"
done

count=$(find "$shots" -name '*.png' | wc -l)
if [ "$count" -eq 0 ]; then
  echo "wizard-screenshots: no pictures were taken" >&2
  exit 1
fi
# A picture of one colour is a window that never painted.
blank=0
while IFS= read -r -d '' png; do
  if [ "$(identify -format '%k' "$png")" -le 1 ]; then
    echo "wizard-screenshots: blank picture $png" >&2
    blank=$((blank + 1))
  fi
done < <(find "$shots" -name '*.png' -print0)
echo "wizard-screenshots: $count pictures in $shots"
[ "$blank" -eq 0 ] && [ "$failed" -eq 0 ]
