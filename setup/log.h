// The installation log of one run, odxinstall.log: where it lies, the stream
// the run writes, and the one writer every line goes through.
//
// Open creates the file in the temporary directory (an earlier run's text is
// replaced) and holds its lock for the run's life; another run that holds it
// makes this one log to odxinstall_<n>.log beside it. Every writer does
// nothing while no log is open, so a run without a log goes on unlogged.
//
// Ownership: the stream is left open by the destructor; the process end
// closes it (the front-ends name the log after the run object has gone,
// and its lock must stay held until then).
//
// Threads: each line is written by a single stdio call, which the runtime
// locks, so a worker's line is never split by another thread's.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "foundation/ccpath.h"

class RunLog {
public:
    RunLog() = default;
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // 0, or the errno of the failed open (the stream stays null).
    int Open();
    // One formatted line (or part of one): printf-style, each '\n' of the
    // result written as CR LF. Texts from outside (language files, paths)
    // are never passed as the format: use Text or "%s".
    void Write(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void WriteV(const char* format, va_list arguments) const;
    // Writes text unchanged but for '\n' -> CR LF; nothing for a null text.
    void Text(const char* text) const;
    // Closes the log, moves it into directory (copy and delete across file
    // systems) and reopens it for appending; after a failed move it is
    // reopened where it lies. The stream is null only when no reopen worked.
    void MoveTo(const CCPath& directory);
    // Goes on appending to the log at path (closing any stream open), as a
    // file of our own: a link or a second name found there is replaced by
    // a fresh file, never written through. 0, or the errno of the failed
    // open (the stream stays null).
    int AppendTo(const CCPath& path);

    // Writes what the log holds into a new file renamed over it and goes
    // on appending there: a restart queued to delete the log's file (by
    // its node) then keeps this run's log. 0 or an errno value (the log
    // goes on where it was).
    int RenewFile();

    bool IsOpen() const { return ptrLog != nullptr; }

    // The clock of the first line: time(nullptr) unless replaced. Null
    // restores it. Process-wide; for tests.
    using Clock = time_t (*)();
    static void SetClockForTests(Clock clock);

    // The stream and the file it writes; null and empty without a log.
    FILE* ptrLog = nullptr;
    // While set, every text written is appended here too, also without a
    // stream: the recovery of a killed run hands its lines on to the log of
    // the run that follows. Not owned.
    std::string* ptrCopy = nullptr;
    CCPath ccpLogFile;
};
