// The two public keys every trust check uses. Exactly one unit defines them:
// setup/trustkeys.cpp in the program, a unit generated from the test keys
// in the test build (scripts/dsakeys.py). They are built before main, KIVA
// first, never change, and go after main in reverse order; being const
// objects in the program image, nothing at run time can replace them.
#pragma once

#include "support/dsa.h"

extern const DSAPublic dsaPublicKeyKIVA;
extern const DSAPublic dsaPublicKeyKIVB;
