// The running program's own file name and its current directory, in drive
// form (through FromHostPath, pathmap.h).
//
// Each function returns 0 or the errno value of the failed system call and
// leaves its out text unchanged on failure. Any thread may call them; the
// current directory is the whole process's.
#pragma once

#include <string>
#include <string_view>

namespace zqplat {

// The program's file, e.g. "Z:\home\u\dist\setup" or "C:\Program
// Files\ZQ\setup" when it lies beneath a drive directory.
int ModuleFileName(std::string& out);

// The current directory, e.g. "Z:\home\u" or "C:\Windows".
int CurrentDirectory(std::string& out);

// Makes the directory named by a Windows text current. It also moves the
// drive that rooted texts ("\a\b") lie on (pathmap.h).
int ChangeDirectory(std::string_view windowsPath);

// This process's id.
long CurrentProcessId();
// Whether a process of that id still runs; one that this process may not
// signal (another user's) counts as running.
bool ProcessRuns(long pid);

}  // namespace zqplat
