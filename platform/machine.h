// The facts of the emulated machine: Windows version, processor, computer
// name, locale and free disk space.
//
// They come from machine.ini in the system root; wherever the file is
// silent (or missing, or unreadable) the defaults hold. The file is parsed
// once per change of its bytes and kept: a call costs one stat once the
// file has been still for a few seconds, and a read of its bytes before
// that, so a test that rewrites it sees the change at once. The user's
// locale and the host's name, where the file gives none, are taken at each
// call. Its form (names compare ignoring case):
//
//   [Version]
//   Major=5                   major version               default 5
//   Minor=2                   minor version               default 2
//   Build=3790                build number                default 3790
//   PlatformId=2              0 Win32s, 1 Windows 9x, 2 NT  default 2
//   ServicePack=Service Pack 2  service-pack text;        default "Service Pack 2"
//                             empty means no service pack
//   [Machine]
//   ComputerName=BUILDHOST    used as written             default from the host
//   Processor=i386            processor architecture      default "i386"
//   Locale=German_Germany.1252  Windows locale name       default from LANG
//   Administrator=1           1: this user may write the registry hive;  default 1
//                             0: every write is refused (the user lacks
//                             administrator rights; file permissions cannot
//                             say this, since tests may run as root)
//   RebootAllowed=1           1: a restart request is accepted; 0: refused  default 1
//   [FreeSpace]
//   C=1048576                 bytes free on drive C:      default from statvfs
//
// A key that is present counts even with an empty value. A number that is
// not a plain decimal within 32 bits (64 for [FreeSpace]) is ignored and the
// default holds; so is a switch (Administrator, RebootAllowed) other than 0
// or 1.
//
// Every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zqplat {

struct MachineFacts {
    uint32_t majorVersion = 5;
    uint32_t minorVersion = 2;
    uint32_t buildNumber = 3790;
    uint32_t platformId = 2;
    std::string servicePack = "Service Pack 2";
    std::string processor = "i386";
    std::string computerName;
    std::string localeName;
    bool administrator = true;
    bool rebootAllowed = true;
};

MachineFacts ReadMachineFacts();

// Tests: how often machine.ini has been parsed in this process.
uint64_t MachineIniParsesForTest();

// The host's name as Windows shows a computer name: the part before the
// first '.', upper-cased (ASCII), at most 15 characters (the NetBIOS limit);
// "LOCALHOST" when the host gives no name.
std::string HostComputerName();

// The Windows locale name for a POSIX locale text "ll_CC.codeset@modifier",
// e.g. "de_DE.UTF-8" -> "German_Germany.1252". The language and country
// pick a row of a table; a known language with an unknown or no country
// takes the language's main country ("de" -> "German_Germany.1252").
// Norwegian "no" and "nb" are Bokmål. "C", "POSIX", empty texts and unknown
// languages give "English_United States.1252". Names are UTF-8 (Windows
// spells Bokmål with an å).
std::string WindowsLocaleName(std::string_view posixLocale);

// The user's POSIX locale name: LC_ALL when set and not empty, else LANG;
// empty when neither is set.
std::string UserPosixLocale();

// WindowsLocaleName of UserPosixLocale.
std::string UserLocaleName();

struct DiskSpace {
    uint64_t freeBytesAvailable = 0;  // free to this user
    uint64_t totalBytes = 0;
    uint64_t totalFreeBytes = 0;
};

// The space of the volume holding the Windows path (which must exist). A
// [FreeSpace] value for the path's drive (DriveOf, pathmap.h) replaces both
// free counts. 0, or the errno value of statvfs.
int GetDiskSpace(std::string_view windowsPath, DiskSpace& out);

}  // namespace zqplat
