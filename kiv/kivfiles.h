// The names of the package manager's own files. Each lies in the Windows
// directory; KIV::GetFilePath (kivapi.h) gives its full path. The layers
// above read these names to save and restore the records of the installed
// packages around a risky change, and to leave the files alone when they
// clear a directory.
#pragma once

inline constexpr const char* KIV_LOCK_FILE = "zqokiv.lck";         // lock of the public operations
inline constexpr const char* KIV_LOG_FILE = "zqokiv.log";          // the trace KIVLog writes
inline constexpr const char* KIV_DATABASE_FILE = "zqokiv.db";      // installed-package database
inline constexpr const char* KIV_REGISTRY_FILE = "zqokivreg.ini";  // registry values
