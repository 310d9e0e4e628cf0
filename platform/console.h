// The console calls of the Windows front-ends. The process already has its
// terminal (or none) and the host has no console titles, so each call does
// nothing and reports success (nonzero, Win32 BOOL).
#pragma once

inline int AllocConsole() { return 1; }
inline int SetConsoleTitleA(const char* /*title*/) { return 1; }
inline int SetConsoleTitleW(const char16_t* /*title*/) { return 1; }
