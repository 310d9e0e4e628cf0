#!/usr/bin/env python3
"""Writes an update index of N offered packages for the selection benchmark.

    make_select_fixture.py <out> <N> <missing: 0 or 1>

Packages come in groups of ten, g0 .. g9: each member needs the next one
(a chain) and every even member also the one after that (diamonds), so
completing the dependencies of the group heads takes ten passes. With
missing=1 the last member of every group needs a package nobody offers, so
pruning takes every group away, one link per pass. Members are written
dependents first.
"""
import sys

out, count, missing = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
parts = ["<KIVHeaderSet>\n"]
for i in range(count):
    group, member = divmod(i, 10)
    deps = []
    if member < 9 and i + 1 < count:
        deps.append("p%06d" % (i + 1))
    if member % 2 == 0 and member < 8 and i + 2 < count:
        deps.append("p%06d" % (i + 2))
    if member == 9 and missing:
        deps.append("nobody")
    text = "".join("<Dependency><Name>%s</Name><Version>1.0+</Version></Dependency>" % d for d in deps)
    parts.append(
        "<KIVHeader><Name>p%06d</Name><Version>1.0.%d</Version>"
        "<Description><EN>package %d</EN></Description>"
        "<Platforms><Platform>win-*-*-*</Platform></Platforms>"
        "<InstallRoot>C:\\P</InstallRoot>%s%s<Dependencies>%s</Dependencies></KIVHeader>\n"
        % (i, member, i, "<Selectable/>" if member == 0 else "", "", text))
parts.append("</KIVHeaderSet>\n")
with open(out, "w") as f:
    f.write("".join(parts))
