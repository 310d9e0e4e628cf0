// Shell links and internet shortcuts of the emulated machine.
//
// A shell link (".lnk") is kept as a small ini text that tests and tools
// read back; an internet shortcut (".url") is the real Windows form. Both
// are written with CR LF line ends, as Windows writes ini files:
//
//   [Shell Link]                       [InternetShortcut]
//   Target=C:\Ondara\setup.exe         URL=http://host:8000/
//   Arguments=-uninstall
//   WorkingDirectory=C:\Ondara
//   Description=C:\Ondara\setup.exe
//   IconLocation=C:\Ondara\odx.ico
//   IconIndex=0
//   ShowCmd=5
//
// Every key is written; a text never set is empty, IconIndex 0 and ShowCmd
// SW_SHOWNORMAL. Texts are 8-bit (UTF-8) Windows texts, written as given.
//
// Results are 0 or a Windows error number (winerror.h):
//   - a setter given a null text, or a text holding CR or LF (which would
//     add lines to the file), gives ERROR_INVALID_PARAMETER and keeps the
//     former text;
//   - Save takes a Windows path (translated through pathmap.h); a null or
//     empty path gives ERROR_INVALID_PARAMETER, a missing folder
//     ERROR_PATH_NOT_FOUND, other failures the errno's Windows number. The
//     file is replaced whole (temporary file, fsync, rename), so a reader
//     sees the old shortcut or the new one, and a failed save leaves the old
//     one in place. remember is accepted for the callers' form and changes
//     nothing.
//
// An object belongs to one thread at a time; different objects may save at
// once.
#pragma once

#include <cstdint>
#include <string>

#include "platform/winerror.h"

inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_SHOWMINNOACTIVE = 7;

class ShellLink {
public:
    int32_t SetPath(const char* target);
    int32_t SetArguments(const char* arguments);
    int32_t SetWorkingDirectory(const char* directory);
    int32_t SetDescription(const char* description);
    int32_t SetIconLocation(const char* iconPath, int iconIndex);
    int32_t SetShowCmd(int showCmd);
    int32_t Save(const char* windowsPath, int remember = 1) const;

private:
    std::string target_;
    std::string arguments_;
    std::string workingDirectory_;
    std::string description_;
    std::string iconLocation_;
    int iconIndex_ = 0;
    int showCmd_ = SW_SHOWNORMAL;
};

class InternetShortcut {
public:
    // flags are accepted for the callers' form and change nothing.
    int32_t SetURL(const char* url, uint32_t flags = 0);
    int32_t Save(const char* windowsPath, int remember = 1) const;
    // The save is complete when Save returns; always 0.
    int32_t SaveCompleted(const char* windowsPath) const;

private:
    std::string url_;
};
