// The mode a settings or account file of the user's goes back with when the
// copy a run saved of it does not carry the file's own.
#pragma once

#include <cstdint>
#include <string>

#include "setup/runrecord.h"

// False for a record whose copies keep the file's mode (this release's):
// the copy's is the one to give. A record of version 1 (the release
// before) saved each file into a fresh private temporary file, 0600
// whatever the file's, so mode gets, in this order: the mode of the
// regular file standing at original now (the writes of both releases keep
// a file's mode); that of the file in the previous product's copy, which
// holds the file as it was with its mode; else the mode the product gives
// the file: 0600 for the account file that holds password hashes, 0644 for
// the others.
bool SavedFileMode(const RunRecord& record, const std::string& original, uint32_t& mode);
