// The one comparison of dotted version texts in the package manager.
#pragma once

// Compares version a with version b: -1 when a is older, 1 when a is newer,
// 0 when they are equal or match.
//
// Components are separated by '.'; each is read as the decimal number of
// its leading digits (none: 0), compared as numbers of any length. A '+'
// anywhere in a component makes it match its own value and every later
// one: where the components differ, the side whose component carries '+'
// and is the lower one matches (0). Components past the shorter version's
// count are ignored, so "1.1.4322" matches "1.1" and "7" matches "7.0.1".
//
// atMostThree: only the first three components are compared.
// shorterNeedsPlus: when b has fewer components than a, b's last component
// must carry '+' for a match; otherwise a counts as newer (1).
//
// A null text reads as "". Reentrant; allocates nothing.
int CompareVersion(const char* a, const char* b, bool atMostThree = false,
                   bool shorterNeedsPlus = false);
