// File helpers of the manager's read-only operations (verification, the
// .NET Framework test of the selection). The operations themselves are
// KIVManager members (kivmanager.h), built in kivverify.cpp.
#pragma once

#include <vector>

#include "foundation/ccstring.h"

// Every way an installed file differs from its record, as bits. A file's
// result record carries the first problem the check meets (missing, then
// kind, then mode, then sum); this tells all of them.
enum KIVFileDifference : unsigned {
    KIV_DIFFERS_MISSING = 1u,     // nothing at the path (no other bit then)
    KIV_DIFFERS_KIND = 2u,        // another kind of file: the type bits of the mode
    KIV_DIFFERS_MODE = 4u,        // other permission bits
    KIV_DIFFERS_CONTENT = 8u,     // another SHA-1 sum
    KIV_DIFFERS_UNREADABLE = 16u, // a sum is recorded but none could be made:
                                  // not a regular file now, or a read failed
};

// One file of a verification's results: the index of its record in the
// caller's result list, and its KIVFileDifference bits.
struct KIVFileDifferences {
    int record = 0;
    unsigned what = 0;
};
using KIVFileDifferenceList = std::vector<KIVFileDifferences>;

// The SHA-1 of the file's bytes as 40 lowercase hexadecimal digits in out.
// 0; KIV_ERR_NOTFOUND when the file cannot be opened for reading;
// KIV_ERR_IO when a read fails (out unchanged then). The file is read in
// large blocks: a checksum pass over an installed tree is bound by the disk,
// not by calls.
int ComputeFileSHA1(const char* path, CCString& out);

// Whether a .NET Framework version that required matches (CompareVersion,
// both options off, gives 0) is installed: true for null or empty; else
// true when some entry of %SystemRoot%\Microsoft.NET\Framework, with its
// first character dropped ("v1.1.4322" -> "1.1.4322"), matches. Every entry
// counts, files and "." included; a missing directory gives false.
bool IsDotNetInstalled(const char* required);
