// Process-level services: the program's arguments, the directory of the
// program's file, environment values with a default, a delay, and the text
// that names the Windows version (it travels in the web client's
// User-Agent).
#pragma once

#include <cstdint>

class CCString;

// Stores the program's argument count and vector; main calls it after it has
// set argv[0] to the program's full path. Nothing is copied or freed: the
// vector stays the caller's. Call it before other threads start.
void CCSetArgs(int argc, char** argv);
// argv[0] in *out and 1; 0 when no arguments were stored or out is null.
int CCGetArgv0(const char** out);

// The directory of a module's file, in drive form and ending with a
// backslash ("C:\App\" for "C:\App\prog.exe"), in buffer (size bytes,
// terminator included). module null means the program; the program is the
// only module there is, so any other handle fails. The result is the length
// of the module's full file name; 0 on failure, for a null buffer or a size
// below 1, and when the directory does not fit (buffer then empty).
int CCGetModuleFileName(const void* module, char* buffer, int size);
// The same into a string (emptied on failure); the same result.
int CCGetModuleDirectory(const void* module, CCString& out);

// CCSleep's answer: -1 for a negative time, else 0 after the delay.
int CCDelay(int32_t milliseconds);

// The emulated machine's Windows version as "WinNT 5.02 Service Pack 2
// (3790), Intel": the platform name ("Windows3.1 (Win32s)", "Win95" or
// "Win98", "WinNT"), major.minor with two minor digits, the service-pack
// text when there is one (never for Win32s), the build number in
// parentheses unless it is 0, and ", Intel". The first part is written only
// when it fits whole; the build and ", Intel" are cut to what fits. 0; 9
// (ERR_ARGUMENT) for a null buffer or a size below 1; 8 (ERR_SYNTAX, buffer
// empty) for an unknown platform.
int CCGetOSVersionText(char* buffer, int size);

// The environment variable's value (Windows names: exact first, then
// ignoring ASCII case), or defaultValue when it is not set, in buffer (at
// most size - 1 characters, terminated). The copied length; 0 when name,
// defaultValue or buffer is null or size is below 1.
int CCGetEnvDefault(const char* name, const char* defaultValue, char* buffer, int size);
