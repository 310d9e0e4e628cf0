// Fillers of an operating-system version record with fixed test versions.
// Nothing in the system calls them; they are kept as part of the support
// library's interface. Reentrant.
#pragma once

#include <cstdint>

// The version record of the Windows interfaces: its size in bytes, the
// version words, then the service-pack text.
struct OSVersionRecord {
    uint32_t size;
    uint32_t majorVersion;
    uint32_t minorVersion;
    uint32_t buildNumber;
    uint32_t platformId;
    char servicePack[128];
};

// Store 4 (respectively 5), 0, 2778 and 2 (NT) as the major version, minor
// version, build number and platform; the size word and the service-pack
// text stay as they were. The record; null for a null record.
OSVersionRecord* FillTestVersionInfo4(OSVersionRecord* record);
OSVersionRecord* FillTestVersionInfo5(OSVersionRecord* record);
// As FillTestVersionInfo4; 0, or -1 for a null record.
int GetTestVersionInfo4(OSVersionRecord* record);
