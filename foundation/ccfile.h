// Files shared with other processes: opens with a share mode and retries,
// creation of missing parent directories, chunked copies, inter-process
// lock files, logs renewed above a size, unique temporary files, and the
// comparison and truncation of files.
//
// Streams are the runtime's FILE streams, opened with O_CLOEXEC; paths are
// Windows path texts, which the platform layer translates (platform/filesystem.h).
//
// Share modes are emulated with advisory locks on the open file: a reader
// that denies writing (CC_SHARE_DENY_WRITE, read-only mode) takes a shared
// lock, every other open that denies something takes an exclusive one, and
// CC_SHARE_DENY_NONE takes none. A lock held elsewhere, by another process or
// by another open in this one, refuses the open with a sharing violation.
// A writer truncates only once its lock is held.
//
// Every function may be called from any thread; retries sleep on the
// calling thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Share modes.
constexpr int CC_SHARE_DENY_ALL = 0x10;    // deny reading and writing; every writer here
constexpr int CC_SHARE_DENY_WRITE = 0x20;  // every reader here
constexpr int CC_SHARE_DENY_READ = 0x30;
constexpr int CC_SHARE_DENY_NONE = 0x40;

// Copy modes: 601 opens source and destination "rb" and "wb", 602 "r" and
// "w". Any other mode is refused.
enum CCCopyMode : int {
    CCCopyBinary = 601,
    CCCopyText = 602,
};

// Out codes of CCTryOpenShared.
constexpr int CC_OPEN_OK = 0;
constexpr int CC_OPEN_FAILED = 1;
constexpr int CC_OPEN_SHARING_VIOLATION = 4;

// ---------------------------------------------------------------- opening

// One attempt of a shared open. The stream or null; *code is CC_OPEN_OK,
// CC_OPEN_SHARING_VIOLATION when the file is held in a conflicting way, or
// CC_OPEN_FAILED for any other failure (a share mode not listed above too).
// Null without trying when an argument is null or empty (*code, when code
// is given, is then CC_OPEN_FAILED).
FILE* CCTryOpenShared(const char* path, const char* mode, int shareMode, int* code);
// CCTryOpenShared, retried every 100 ms while the failure is a sharing
// violation, for at most timeoutMs: ceil(timeoutMs / 100) attempts (one for
// 0); no attempt follows the last sleep. Null at once for a null or empty
// path, a null mode or any other failure.
FILE* CCOpenFileRetry(const char* path, const char* mode, int shareMode, int32_t timeoutMs);
// For tests: the waits between CCOpenFileRetry's attempts call hook with
// the milliseconds instead of sleeping them (null: sleep again), so a test
// counts the attempts and sums the waits without waiting them out. Process-
// wide; set it only while no other thread opens files.
using CCRetryWaitHook = void (*)(int32_t milliseconds);
void CCSetRetryWaitHookForTests(CCRetryWaitHook hook);
// CCOpenFileRetry of the path with '/' turned into '\'; when that fails and
// the mode begins with 'w' or 'a', CCCreateParentDirectories and one more
// CCOpenFileRetry with the full time-out. Null for a null or empty path or
// mode.
FILE* CCOpenFileShared(const char* path, const char* mode, int shareMode, int32_t timeoutMs);
// fopen without share mode or retry; for a mode that begins with 'w' or 'a'
// the parent directories are created when the first open fails. Null for a
// null or empty argument, or when the open failed.
FILE* CCOpenFile(const char* path, const char* mode);
// Creates, in order, every directory named by a prefix of the path that ends
// before a backslash ('/' counts as one), ignoring failures; the last
// component is not created. Only the first 259 characters count.
// ERR_ARGUMENT for a null or empty path, else ERR_OK.
int CCCreateParentDirectories(const char* path);

// ------------------------------------------------------- questions on a file

// 1 when the path names something (trailing backslashes ignored), else 0.
int CCFileExists(const char* path);
// 1 when the file can be opened for appending; creates an empty file where
// none was.
int CCFileCanWrite(const char* path);
// 1 when the path exists and its owner may now write it.
int CCFileSetWritable(const char* path);
// Sets the file's end at size bytes, once an exclusive hold on it was had
// (waiting up to 5,000 ms for other holders). 1, or 0 on any failure or a
// negative size. The file is closed on every path.
int CCTruncateFile(const char* path, int64_t size);

// ----------------------------------------------------------------- copying
//
// Each copies from a source to a destination in chunks of 4,096 bytes, up to
// limit bytes (negative: no limit), and returns an ERR_ code (ccerror.h):
//   ERR_OK          copied to the end of the source or to the limit
//   ERR_ARGUMENT    a null or empty name, a null stream or another mode
//                   (nothing is opened)
//   ERR_OPEN_READ   the source could not be opened ("rb" or "r", shared
//                   for reading, 5,000 ms) or a read from it failed
//   ERR_OPEN_WRITE  the destination could not be opened ("wb" or "w",
//                   exclusive, 5,000 ms; missing directories are created)
//   ERR_WRITING     a short write, or the destination this function opened
//                   failed to flush or close
// What a function opened it closes; streams it was given stay open. A copy
// that fails after opening leaves the partly written destination.
int CCCopyStream(FILE* source, FILE* destination, int mode, int64_t limit);
int CCCopyStreamAll(FILE* source, FILE* destination, int mode);
int CCCopyStreamToFileN(FILE* source, const char* destination, int mode, int64_t limit);
int CCCopyStreamToFile(FILE* source, const char* destination, int mode);
int CCCopyFileToStreamN(const char* source, FILE* destination, int mode, int64_t limit);
int CCCopyFileToStream(const char* source, FILE* destination, int mode);
int CCCopyFileN(const char* source, const char* destination, int mode, int64_t limit);
int CCCopyFile(const char* source, const char* destination, int mode);

// -------------------------------------------------------------- lock files
//
// A lock file is the path with its extension replaced by ".lck". It is held
// by an exclusive open that stays open, so it locks between processes and
// between acquisitions within this process alike (it is not re-entrant). A
// process that ends without releasing leaves the file behind, unlocked.

// 1 and the lock file's name in buffer ("C:\W\zqokiv.db" gives
// "C:\W\zqokiv.lck"); 0 for a null or empty path, a null buffer, a size
// below 1 or a name that does not fit.
int CCLockFileName(const char* path, char* buffer, int size);
// 1 when the lock is held: the lock file is created and kept open, and
// never truncated or written. 0 for a null or empty path or one of 260 or more
// characters, when the lock was not had within timeoutMs, or when memory
// ran out (the file is closed again). The lock file is opened without
// following a link and without blocking, and must be a regular file with
// one name: a link, a second name of another file (a hard link), a
// directory or a FIFO in its place is refused at once, never waited on and
// never written through. *error, when error is given: 0 when
// held, EWOULDBLOCK when another holder kept it for the whole wait, EINVAL
// for a bad path, ENOMEM, else the errno value of the refused open (ELOOP
// for a link, EMLINK for a second name, EISDIR for a directory, ENXIO for any other node that is no
// regular file, EACCES for a file this user may not write...).
int CCAcquireLockFile(const char* path, int32_t timeoutMs, int* error = nullptr);
// Why a lock file was refused, from CCAcquireLockFile's *error: "it is a
// symbolic link", "it is a hard link (another name of some file)", "it is a
// directory", "it is not a regular file", "it cannot be written: " and why
// (no permission, a read-only file system), "another process holds it", or
// the system's text for any other error.
std::string CCLockFileProblem(int error);
// 1 when this process holds a lock taken with a path that names the same
// host file (compared exactly after translation, so a drive letter's case
// and '/' against '\' do not matter, a name's case does): it is forgotten,
// its file deleted (only while the path still names it) and closed. 0 when no such lock is held (nothing is deleted) or the path is
// null or empty.
int CCReleaseLockFile(const char* path);

// ------------------------------------------------------------- other files

// Opens the log at path for appending with mode (which must begin with
// 'a'; no share mode), as a file of our own in a shared place
// (zqplat::OwnFile::Log: a link or a second name found there is removed and
// a fresh file made). Before that, when the file exists and is larger than
// limit bytes, "<path>.old" is deleted and the file moved to that name.
// Null for a null or empty argument or another mode, when the move failed
// (nothing is opened) or when the open failed.
FILE* CCOpenRotatedFile(const char* path, const char* mode, int64_t limit);
// The temporary directory (the TMP variable, else TEMP, else the machine's
// own) with a trailing backslash in buffer. Its length, or 0 for a null
// buffer or when it does not fit in size.
int CCGetTempPath(char* buffer, int size);
// Makes a new temporary file and puts its name in buffer: the directory is
// the first existing one of TMP (surrounding quotes removed), part1 joined
// with part2 (only when both are given), the current drive's root and the
// current directory; the name is "T" and a number from a process-wide
// counter. The file is created empty with mode 0600, exclusively and
// without following a symlink; a name that exists already (a planted
// symlink too) is passed over for the next number, at most 32,767 times.
// The buffer, or null for a null buffer, a name that does not fit in size
// or is longer than 260 characters (nothing is created then), no free
// number or a failed creation.
char* CCMakeTempName(char* buffer, const char* part1, const char* part2, int size);
// Called on the thread of CCMakeTempName with each name it is about to
// make (forget false), before the file exists, so that a run can record the
// files it leaves in the temporary directory should it be killed at any
// moment; called again with forget true when that creation then failed
// (the name is not the caller's). While an observer is set, a name that
// already exists is passed over before the observer hears of it. Null ends
// it. Process-wide. The observer returns false when it could not note a
// name (forget false): that file is then not made, and CCMakeTempName
// returns null.
using CCTempNameObserver = bool (*)(const char* name, bool forget);
void CCSetTempNameObserver(CCTempNameObserver observer);
// 1 when both streams hold the same bytes from their positions to their
// ends, else 0 (also on a read error or a null stream).
int CCCompareStreams(FILE* first, FILE* second);
// 1 when both files open ("rb") and hold the same bytes, else 0.
int CCCompareFiles(const char* first, const char* second);
