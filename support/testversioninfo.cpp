/*
 * Stamps fixed version numbers into the caller's record through one shared helper, whose null
 * result becomes -1 in the int-returning variant.
 */
#include "support/testversioninfo.h"

// Five 4-byte words plus 128 text bytes give 148; an added field or padding stops the build.
static_assert(sizeof(OSVersionRecord) == 148, "the record keeps the Windows layout");

namespace {

OSVersionRecord* Fill(OSVersionRecord* record, uint32_t majorVersion) {
    if (record == nullptr) return nullptr;
    record->majorVersion = majorVersion;
    record->minorVersion = 0;
    record->buildNumber = 2778;
    record->platformId = 2;
    return record;
}

}  // namespace

OSVersionRecord* FillTestVersionInfo4(OSVersionRecord* record) { return Fill(record, 4); }

OSVersionRecord* FillTestVersionInfo5(OSVersionRecord* record) { return Fill(record, 5); }

int GetTestVersionInfo4(OSVersionRecord* record) { return Fill(record, 4) != nullptr ? 0 : -1; }
