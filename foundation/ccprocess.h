// Child processes: a hidden child with its exit code, pipes to a child, and
// the logon of another user.
//
// Every command line is split into argv by the Windows C runtime's rules and
// its program started directly (platform/process.h has the rules, the
// program search and what the child inherits). No shell is involved, so no
// text in a command line, whatever its source, can become another command.
#pragma once

#include <cstdio>

// Starts a command line as a child process in the caller's current
// directory. Its environment is this process's, in order, without every
// entry whose text contains "AP_PARENT_PID" anywhere (name or value,
// case-sensitive). With wait: the child's exit code once it has ended (there
// is no time-out). Without: 0 once it has started; the child is reaped in the
// background and never left as a zombie. -1 when the command line is null or
// empty or names no program that can be found, when the start or the wait
// fails, and when the child was killed by a signal; a child that exits with
// 255 is not -1. Any thread may call it; it reads the environment without a
// lock.
int CCRunProcess(const char* commandLine, bool wait);
// The same, with the child starting in workingDirectory (a Windows path
// text; null or empty: the caller's current directory). The directory is
// the child's alone: this process's current directory never changes. -1
// also when the child cannot enter the directory.
int CCRunProcess(const char* commandLine, bool wait, const char* workingDirectory);

// Starts a command line (split and started as by CCRunProcess, with the
// whole environment) with a pipe from its standard output (mode "r") or to
// its standard input (mode "w"); 't' or 'b' may follow. Null when an argument
// is null, the mode is bad or the child cannot be started. Serialised on the
// process-pipe mutex.
std::FILE* CCPopen(const char* command, const char* mode);

// Closes a stream from CCPopen and waits for its child, under the
// process-pipe mutex: the child's exit code, or -1 for a stream that is not
// from CCPopen, a child killed by a signal or a failed wait.
int CCPclose(std::FILE* stream);

// Would run the calling thread as another user after a logon with the
// password. This host offers no logon that a thread can take on, so the
// answer is always 0 (also for a null or empty user, or a null password or
// domain); 1 would mean that the thread now runs as that user.
int CCImpersonateUser(const char* user, const char* password, const char* domain);
