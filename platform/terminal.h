// Console input of the emulated machine: line input from standard input and
// key-by-key input from the terminal, as a Windows console program has them.
//
// Line input (ReadInputByte) works on any descriptor: a terminal, a pipe or
// a file (platform/pendinginput.h drops what was typed ahead).
//
// Key input (RawTerminal) opens the process's terminal, /dev/tty, and puts it
// into a raw mode for the object's lifetime: bytes arrive one at a time,
// unechoed, with CR unchanged and Ctrl-C, Ctrl-Z and Ctrl-\ delivered as the
// bytes 3, 26 and 28 rather than as signals. The terminal's earlier mode is
// put back when the object is destroyed and also when SIGINT, SIGTERM,
// SIGHUP or SIGQUIT arrives while the raw mode is in force: the handler puts
// the mode back, reinstates the signal's earlier disposition and raises the
// signal again, so a process killed at a password prompt never leaves its
// terminal unechoed.
//
// Threads: line input may be used from any thread; at most one RawTerminal
// may exist at a time in the process (the signal handlers share one saved
// mode), and it is used by the thread that made it.
#pragma once

#include <string>
#include <string_view>

namespace zqplat {

// The descriptor of standard input.
constexpr int kStandardInput = 0;

// read(2) of one byte, repeated when interrupted: the byte (0 to 255), or -1
// at the end of input or on a read error. While an InterruptAsEndOfInput
// is in force, also -1 once one of its signals has arrived, then and at
// every later call.
int ReadInputByte(int fd);

// Ctrl-C, a termination request or a hang-up as a cancel of the run: for
// the object's lifetime SIGINT, SIGTERM and SIGHUP no longer end the
// process. The first one is noted (InterruptArrived, InterruptSignal) and
// ends every input read through ReadInputByte (a read that waits is woken),
// so that the questions take their cancel answers and the run, at its next
// cancel point, rolls back and cleans up after itself. Later signals change
// nothing: a roll-back under way is never cut short. Other system calls are
// restarted, not failed, by the signal. The earlier dispositions are put
// back by the destructor. One object at a time, on the main thread; the
// signals may arrive on any thread.
class InterruptAsEndOfInput {
public:
    InterruptAsEndOfInput();
    ~InterruptAsEndOfInput();
    InterruptAsEndOfInput(const InterruptAsEndOfInput&) = delete;
    InterruptAsEndOfInput& operator=(const InterruptAsEndOfInput&) = delete;
};

// Whether one of the signals arrived while an InterruptAsEndOfInput was in
// force.
bool InterruptArrived();
// The first of them that arrived (SIGINT, SIGTERM or SIGHUP), or 0.
int InterruptSignal();

// Whether a wait for a lock is to end now: one of the signals arrived
// (InterruptArrived) and no KeptWaits lives.
bool InterruptEndsWaits();

// While one lives, a signal no longer ends a wait for a lock: a wait that a
// signal cut would fail the roll-back, the completion or the removal under
// way that must be carried to its end, so those wait for their locks as
// they would without a signal. The rule belongs to the work that made the
// object, not to the process: once that work has ended (the object is
// gone), the next run's waits end on a signal again. Objects may overlap
// and end in any order; they may be made and destroyed on any thread.
class KeptWaits {
public:
    KeptWaits();
    ~KeptWaits();
    KeptWaits(const KeptWaits&) = delete;
    KeptWaits& operator=(const KeptWaits&) = delete;
};

// Ctrl-C read as a key (a RawTerminal turns it into the byte 3): sends
// SIGINT to the process, as the terminal would have. While an
// InterruptAsEndOfInput is in force this ends the input; otherwise the
// process ends as by Ctrl-C. Called with no RawTerminal open, so that the
// terminal is back in its own mode.
void RaiseInterrupt();

class RawTerminal {
public:
    // ReadKey's answers besides a byte.
    static constexpr int kEnd = -1;      // no terminal, hang-up, read error
    static constexpr int kTimeout = -2;  // nothing arrived in time

    // Opens the terminal and switches it to raw mode. Without a terminal
    // (no controlling terminal, the device is not one, or its mode cannot
    // be set) the object is not open: ReadKey gives kEnd and Write does nothing.
    RawTerminal();
    // Restores the mode the terminal had, then closes it.
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    bool IsOpen() const { return fd_ >= 0; }

    // The next byte typed (0 to 255); kEnd when the terminal is gone or not
    // open; kTimeout when timeoutMs (>= 0) passed with nothing to read. A
    // negative timeoutMs waits as long as it takes.
    int ReadKey(int timeoutMs = -1);

    // Writes bytes to the terminal (echo, bell); errors are ignored.
    void Write(std::string_view bytes);

private:
    int fd_ = -1;
};

// Test hook: the device RawTerminal opens in place of /dev/tty (a pseudo
// terminal's slave in tests); an empty text returns to /dev/tty. Set it
// while no RawTerminal exists.
void SetTerminalDeviceForTesting(std::string path);

}  // namespace zqplat
