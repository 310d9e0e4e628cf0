// Child processes of the emulated machine.
//
// A command line is one Windows text: the program first, then its
// arguments. It is split into argv by the Windows C runtime's rules
// (SplitCommandLine) and the program is started directly with posix_spawn;
// no shell ever sees the text, so nothing in it can become a command.
//
// Finding the program (FindProgram). The program text is a Windows path
// translated through ToHostPath (pathmap.h):
//   - with a directory part (a '\', a '/' or a drive colon) it names exactly
//     that file;
//   - a bare name is looked for as Windows' process start looks for it, in
//     this order: the current directory, the system directory
//     ("C:\Windows\system32"), the Windows directory, then each directory of
//     the PATH variable. PATH entries are separated by ';' as on Windows;
//     since a Linux user's PATH is a ':' list of host directories, a ':' that
//     is not the colon of a drive letter separates entries too. An entry
//     that begins with '/' is a host directory (drive Z:, whatever drive is
//     current); every other entry is a Windows text.
//   - In each place, the name as given is tried first and then, when its last
//     component has no extension, the name with ".exe" appended.
// A candidate counts when it is a regular file this user may execute. A
// program that is not found fails at once, before anything is started.
//
// The child:
//   - argv[0] is the program text as the command line gave it (quotes
//     removed), as a Windows child would see it; the file started is the
//     translated host path;
//   - gets exactly the environment vector the caller passes;
//   - inherits the standard descriptors 0, 1 and 2 (a pipe replaces one of
//     them for OpenProcessPipe) and no other: every descriptor above 2 is
//     closed in the child, whether or not it carries O_CLOEXEC;
//   - starts with SIGPIPE at its default (this process ignores it) and an
//     empty signal mask;
//   - runs in the caller's current directory, or in the working directory
//     the caller names: that directory is given to the child alone as it
//     starts (the process's own current directory never changes, so other
//     threads never see it move).
//
// Exit codes: a child that ends by exit(n) gives n (0..255); a child killed
// by a signal has failed and gives -1, like every other failure, so -1 also
// stands for "could not start" and "could not wait".
//
// Children that are not waited for are reaped by a detached thread per
// child that blocks in waitpid on that child's pid and ends with it. It is
// made before the child is started, so a process that cannot get a thread
// starts nothing rather than leaving a zombie behind. Nothing else in the
// process may reap our children (no waitpid(-1), SIGCHLD not ignored).
//
// All functions may be called from any thread. They read the environment
// (PATH) and the current directory of the whole process.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zqplat {

// The argv of a command line by the rules of the Windows C runtime:
//   - Leading blanks (space, tab) are skipped. The program name then runs to
//     the first blank outside double quotes; every '"' in it toggles quoting
//     and is dropped; backslashes in it are literal.
//   - Arguments are separated by runs of blanks outside quotes.
//   - 2n backslashes before '"' give n backslashes, and the quote toggles
//     quoting; 2n+1 backslashes before '"' give n backslashes and a literal
//     '"'. Backslashes not before a quote are literal.
//   - Inside quotes, '""' gives a literal '"' and quoting goes on.
//   - '""' on its own is an empty argument; an unclosed quote runs to the end.
// An empty or all-blank text gives an empty vector; otherwise argv[0] is the
// program (empty for a command line that begins with '""').
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// The host path of the file that a program text names, found as described
// above, or an empty text when there is none. A relative program text is
// taken from currentDirectory (a Windows text) when one is given, as the
// child will see it, instead of from this process's current directory.
std::string FindProgram(std::string_view program, std::string_view currentDirectory = {});

// The entries "NAME=value" of the process environment, in its order, after
// the Windows-form variables have been set (environment.h).
std::vector<std::string> EnvironmentEntries();

// Starts the command line with the given environment. With wait: the child's
// exit code once it has ended. Without: 0 once it has started (the child is
// reaped in the background). -1 when the command line has no program, the
// program is not found or cannot be started, or the wait fails; -1 also for a
// waited child killed by a signal. A child that never ends blocks a waiting
// caller for ever. workingDirectory (a Windows path text) is where the child
// starts; empty: the caller's current directory. A directory the child
// cannot enter fails the start (-1).
int RunProcess(std::string_view commandLine, const std::vector<std::string>& environment, bool wait,
               std::string_view workingDirectory = {});

// Starts the command line with the given environment and a pipe to its
// standard input (mode "w") or from its standard output (mode "r"). The mode
// may go on with 't' or 'b', which change nothing on this host. The stream's
// descriptor carries O_CLOEXEC. Null on failure, with errno set (EINVAL for a
// bad mode or a command line without a program, ENOENT for a program not
// found, else the failing call's value).
std::FILE* OpenProcessPipe(std::string_view commandLine, std::string_view mode,
                           const std::vector<std::string>& environment);

// Closes a stream from OpenProcessPipe and waits for its child: the child's
// exit code, or -1 when the stream is not one of ours, the child was killed
// by a signal or the wait failed. The stream is closed in every case in which
// it was one of ours.
int CloseProcessPipe(std::FILE* stream);

}  // namespace zqplat
