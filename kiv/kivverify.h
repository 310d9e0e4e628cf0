// File helpers of the manager's read-only operations (verification, the
// .NET Framework test of the selection). The operations themselves are
// KIVManager members (kivmanager.h), built in kivverify.cpp.
#pragma once

#include "foundation/ccstring.h"

// The SHA-1 of the file's bytes as 40 lowercase hexadecimal digits in out.
// 0; KIV_ERR_NOTFOUND when the file cannot be opened for reading;
// KIV_ERR_IO when a read fails, or when the path names no regular file (a
// directory, a FIFO, a device: refused before a read that would block or
// never end); out unchanged then. The file is read in
// large blocks: a checksum pass over an installed tree is bound by the disk,
// not by calls.
int ComputeFileSHA1(const char* path, CCString& out);

// Whether a .NET Framework version that required matches (CompareVersion,
// both options off, gives 0) is installed: true for null or empty; else
// true when some entry of %SystemRoot%\Microsoft.NET\Framework, with its
// first character dropped ("v1.1.4322" -> "1.1.4322"), matches. Every entry
// counts, files and "." included; a missing directory gives false.
bool IsDotNetInstalled(const char* required);
