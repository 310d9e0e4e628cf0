// The process environment as Windows code sees it.
//
// Windows variable names are case-insensitive. A look-up tries the name
// exactly first, then ignoring ASCII case (the first match in the
// environment's order wins). Setting a name that exists only in another case
// updates that variable under its existing name, so one name never turns
// into two; unsetting removes every variable whose name matches ignoring
// case.
//
// At start the process gets the Windows-form variables that Windows programs
// expect, overwriting host values of the same names (a host TMP names a
// host directory, which no Windows text can use):
//   TEMP, TMP     "C:\Windows\Temp"
//   SystemRoot    "C:\Windows"
//   windir        "C:\Windows"
//   ProgramFiles  "C:\Program Files"
// InitEnvironment does this; every function below calls it first, so the
// variables are there even when no one called it. ResetForTests
// (systemroot.h) makes the next call do it again.
//
// Threads: these functions serialise among themselves, but the C library's
// environment is not thread-safe, so no other code of the process may call
// setenv/putenv/unsetenv while they may run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zqplat {

void InitEnvironment();

// The value, or nullopt when no variable matches (also for an empty name or
// one holding '=').
std::optional<std::string> GetEnv(std::string_view name);

// 0, or EINVAL when the name is empty or holds '=' or NUL, or the value
// holds NUL; ENOMEM when the C library has no memory.
int SetEnv(std::string_view name, std::string_view value);

// 0 (also when nothing matched), or EINVAL for an empty name or one holding
// '=' or NUL.
int UnsetEnv(std::string_view name);

namespace detail {
void ResetEnvironmentState();
}  // namespace detail

}  // namespace zqplat
