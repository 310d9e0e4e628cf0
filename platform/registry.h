// The machine's registry: HKEY_LOCAL_MACHINE of the emulated Windows, with
// Win32's calls, argument lists and error numbers (winerror.h).
//
// Store. One hive file, registry/hklm.hive under the system root, holds the
// whole tree. Every call reads it afresh under an inter-process lock
// (flock on registry/hklm.lck: shared to read, exclusive to change), and a
// change is written as a whole new file (temporary file, fsync, rename), so
// a crash leaves the old hive or the new one, never a torn one, and another
// process sees every change at once. When no hive exists yet, the first call
// makes one with the machine's standard keys (seed below) and creates the
// "Common Programs" folder on drive C:.
//
// Keys. A subkey text is a path of names separated by '\'; names compare
// ignoring ASCII case and keep the case they were created with. "." and
// ".." are names like any other (nothing climbs); a leading '\', an empty
// name inside the path ("a\\b") or a name holding a control character gives
// ERROR_BAD_PATHNAME; one trailing '\' is ignored. Subkeys and values
// enumerate sorted as Windows sorts them: by their upper-cased names.
//
// Values. Types REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ and REG_DWORD (any
// other number is stored too); the data is kept byte for byte as the caller
// gave it, so a REG_MULTI_SZ keeps its empty strings. Reads of the three
// text types come back terminated: a REG_SZ or REG_EXPAND_SZ stored without
// its final NUL gets one, a REG_MULTI_SZ is completed to end in two NULs;
// the size reported counts these. A buffer smaller than that size gives
// ERROR_MORE_DATA and the size needed, with nothing promised about the
// buffer's content. An empty or null value name is the key's default value.
//
// Access. A handle carries the access it was opened with: reading values
// and RegQueryInfoKeyA need KEY_QUERY_VALUE, RegEnumKeyExA needs
// KEY_ENUMERATE_SUB_KEYS, changing values KEY_SET_VALUE, else
// ERROR_ACCESS_DENIED. HKEY_LOCAL_MACHINE itself has every access. Whether
// this user may change the hive at all is a fact of the machine
// ([Machine] Administrator in machine.ini, machine.h): without it, creating
// a key, opening one with any write access, and every change give
// ERROR_ACCESS_DENIED.
//
// Handles stay valid until RegCloseKey; a handle whose key has since been
// deleted gives ERROR_KEY_DELETED. Other results: ERROR_INVALID_HANDLE for a
// handle that is not open, ERROR_INVALID_PARAMETER for a missing required
// pointer, ERROR_FILE_NOT_FOUND for a missing key or value, ERROR_BADDB for
// a hive file this layer cannot read back, ERROR_CANTOPEN / ERROR_CANTREAD /
// ERROR_CANTWRITE when the hive or its lock cannot be opened, read or
// replaced.
//
// Seed (written when the hive is first made):
//   SOFTWARE\Microsoft\Windows\CurrentVersion
//       ProgramFilesDir     REG_SZ         "C:\Program Files"
//       CommonFilesDir      REG_SZ         "C:\Program Files\Common Files"
//   SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders
//       Common AppData, Common Desktop, Common Documents, Common Programs,
//       Common Start Menu, Common Startup, Common Templates   REG_SZ,
//       beneath "C:\Documents and Settings\All Users"
//   SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall     (no values)
//   SYSTEM\CurrentControlSet\Control\Session Manager         (no values)
//   SYSTEM\CurrentControlSet\Control\Session Manager\Environment
//       TEMP, TMP           REG_EXPAND_SZ  "%SystemRoot%\Temp"
//
// Every call may come from any thread and any process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winerror.h"

struct HKEY__;
using HKEY = HKEY__*;

struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));

inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;

inline constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr uint32_t KEY_NOTIFY = 0x0010;
inline constexpr uint32_t KEY_CREATE_LINK = 0x0020;
inline constexpr uint32_t KEY_READ = 0x20019;
inline constexpr uint32_t KEY_WRITE = 0x20006;
inline constexpr uint32_t KEY_EXECUTE = 0x20019;
inline constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

inline constexpr uint32_t REG_OPTION_NON_VOLATILE = 0;
// Accepted and kept like a non-volatile key: the emulated machine has no
// boot for a volatile key to vanish at.
inline constexpr uint32_t REG_OPTION_VOLATILE = 1;

inline constexpr uint32_t REG_CREATED_NEW_KEY = 1;
inline constexpr uint32_t REG_OPENED_EXISTING_KEY = 2;

// Opens (creating as needed) subKey below key; subKey "" opens key again.
// disposition (may be null) says which. className and security are
// ignored; options must be REG_OPTION_NON_VOLATILE or REG_OPTION_VOLATILE.
int32_t RegCreateKeyExA(HKEY key, const char* subKey, uint32_t reserved, char* className, uint32_t options,
                        uint32_t samDesired, const void* securityAttributes, HKEY* result,
                        uint32_t* disposition);

// Opens an existing subKey below key (null or "" opens key again).
int32_t RegOpenKeyExA(HKEY key, const char* subKey, uint32_t options, uint32_t samDesired, HKEY* result);

// Closing HKEY_LOCAL_MACHINE is allowed and changes nothing.
int32_t RegCloseKey(HKEY key);

int32_t RegSetValueExA(HKEY key, const char* valueName, uint32_t reserved, uint32_t type, const uint8_t* data,
                       uint32_t dataSize);

// type, data and dataSize may be null. With data null and dataSize set,
// *dataSize becomes the size the value needs. With data set, dataSize must
// be set too. reserved must be null.
int32_t RegQueryValueExA(HKEY key, const char* valueName, uint32_t* reserved, uint32_t* type, uint8_t* data,
                         uint32_t* dataSize);

int32_t RegDeleteValueA(HKEY key, const char* valueName);

// Deletes subKey below key only while it has no subkeys of its own (else
// ERROR_ACCESS_DENIED, as Windows answers); its values go with it. subKey
// must name a key below key.
int32_t RegDeleteKeyA(HKEY key, const char* subKey);

// The index-th subkey in sorted order: its name into name (*nameSize
// characters with the NUL; on success *nameSize becomes the length without
// it; too small: ERROR_MORE_DATA). className, when given, gets ""; the
// write time, when asked for, is 0. ERROR_NO_MORE_ITEMS past the last.
int32_t RegEnumKeyExA(HKEY key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* reserved,
                      char* className, uint32_t* classNameSize, FILETIME* lastWriteTime);

// The index-th value in sorted order: name as for RegEnumKeyExA; type,
// data and dataSize as for RegQueryValueExA.
int32_t RegEnumValueA(HKEY key, uint32_t index, char* valueName, uint32_t* valueNameSize, uint32_t* reserved,
                      uint32_t* type, uint8_t* data, uint32_t* dataSize);

// Counts and longest lengths of the key's subkeys and values (each pointer
// may be null): names in characters without the NUL, data in bytes as a
// read reports it. The class is "", the security descriptor size and write
// time 0.
int32_t RegQueryInfoKeyA(HKEY key, char* className, uint32_t* classNameSize, uint32_t* reserved,
                         uint32_t* subKeys, uint32_t* maxSubKeyLength, uint32_t* maxClassLength, uint32_t* values,
                         uint32_t* maxValueNameLength, uint32_t* maxValueLength, uint32_t* securityDescriptorSize,
                         FILETIME* lastWriteTime);

namespace zqplat {

// The hive file and its lock file as host paths.
std::string RegistryHivePath();
std::string RegistryLockPath();

// How long a registry call waits while another process holds the hive's
// lock: 10 s unless set (setup.exe sets its run lock's wait). A call that
// waited in vain gives ERROR_SHARING_VIOLATION; one whose wait a cancel
// signal ended (InterruptEndsWaits, terminal.h) gives ERROR_CANTOPEN at once.
inline constexpr int32_t kRegistryLockWaitMs = 10000;
void SetRegistryLockWait(int32_t milliseconds);

// Takes the hive's lock exclusively, waiting as a registry call does, and
// lets it go: 0, or why it cannot be taken as an errno value
// (kSharingViolation: held by another process for the whole wait; EINTR: a
// cancel signal ended the wait; else as OpenOwnFile gives it). So that a
// run can learn before its first change that its registry calls would fail.
int ProbeRegistryLock();

// Why this thread's last registry call failed at the hive's file (its lock,
// reading it back, replacing it) as an errno value: EBADMSG when the file
// cannot be read back as a hive; 0 when the call met no such failure (it
// succeeded, was refused by the handle or the machine's rights, or waited
// for the lock in vain).
int LastHiveFault();
// Whether code, the failure of the last registry call, is a refusal of this
// user's rights (the machine's fact, or the hive's file refused to anyone
// but the superuser), rather than the hive's own state.
bool RegistryRefusesRights(int32_t code);

// One read-change-write of a single value of HKLM under one exclusive lock,
// so that two processes appending to the same value never lose an entry.
// change gets whether the value exists, its type and raw data (empty when
// absent) and returns what to do: Keep (nothing written), Store (the key is
// created as needed, the value set to type and data) or Remove (the value
// deleted). Needs the write right like any change, unless asMachine says
// that the machine itself (its restart) makes the change; ERROR_SUCCESS or
// an error number as above. change must not call the registry.
enum class ValueChange { Keep, Store, Remove };
int32_t UpdateRegistryValue(std::string_view subKeyPath, std::string_view valueName,
                            const std::function<ValueChange(bool exists, uint32_t& type, std::string& data)>& change,
                            bool asMachine = false);

// The same for several values of one key under one lock, so that values
// that only make sense together never part: change gets each value as it is
// (exists, type, data) and sets what to do with it (change, and type and
// data for Store); values are changed in their order. values names them.
struct RegistryValueChange {
    std::string name;
    bool exists = false;
    uint32_t type = REG_NONE;
    std::string data;
    ValueChange change = ValueChange::Keep;
};
int32_t UpdateRegistryValues(std::string_view subKeyPath, std::vector<RegistryValueChange>& values,
                             const std::function<void(std::vector<RegistryValueChange>&)>& change,
                             bool asMachine = false);

// Sets every value of the list (REG_SZ texts) in the HKLM key, creating it
// and its parents as needed, with one write of the hive: a step that sets
// several values is made durable once, and another process sees all of them
// or none. ERROR_SUCCESS, ERROR_ACCESS_DENIED without the write right, or
// an error number as above (nothing is written then).
struct RegistryText {
    std::string name;
    std::string value;
};
int32_t SetRegistryTexts(std::string_view subKeyPath, const std::vector<RegistryText>& texts);

}  // namespace zqplat
