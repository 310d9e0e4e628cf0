#include "platform/terminal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <utility>

namespace zqplat {

namespace {

// The interrupt's self-pipe: the handler writes one byte that nobody
// reads, so the read end stays readable from then on and no wait can miss
// it (a flag tested before a blocking read could).
int gInterruptPipe[2] = {-1, -1};
// The first signal that arrived, or 0.
volatile sig_atomic_t gInterrupted = 0;
// How many KeptWaits live: work that must be carried to its end.
std::atomic<int> gWaitsKept{0};
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kInterruptCount = sizeof kInterruptSignals / sizeof kInterruptSignals[0];
struct sigaction gPreviousInterrupt[kInterruptCount];

void NoteInterrupt(int signal) {
    const int saved = errno;
    // The handler blocks all three while it runs, so no other one can
    // come between the test and the store.
    if (gInterrupted == 0) gInterrupted = signal;
    if (gInterruptPipe[1] >= 0) {
        const char byte = 1;
        (void)!::write(gInterruptPipe[1], &byte, 1);
    }
    errno = saved;
}

// True when the interrupt's pipe tells that a signal came, else after fd
// has something to read (or an error to report). Without the pipe (it could
// not be made) the flag is looked at whenever the wait is interrupted.
bool WaitForInputOrInterrupt(int fd) {
    const bool withPipe = gInterruptPipe[0] >= 0;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {gInterruptPipe[0], POLLIN, 0}};
        const int n = ::poll(fds, withPipe ? 2 : 1, -1);
        if (gInterrupted) return true;
        if (n < 0 && errno == EINTR) continue;
        return withPipe && n > 0 && fds[1].revents != 0;
    }
}

// The descriptor moved above the standard three: a process started with
// standard input closed would otherwise get the pipe as its standard input.
int AboveStandardDescriptors(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

}  // namespace

InterruptAsEndOfInput::InterruptAsEndOfInput() {
    gInterrupted = 0;
    if (::pipe2(gInterruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gInterruptPipe[0] = gInterruptPipe[1] = -1;
    }
    for (int& fd : gInterruptPipe) fd = AboveStandardDescriptors(fd);
    if (gInterruptPipe[0] < 0 || gInterruptPipe[1] < 0) {
        for (int& fd : gInterruptPipe) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
    struct sigaction action{};
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    for (int s : kInterruptSignals) sigaddset(&action.sa_mask, s);
    // A wait for input polls the pipe, which poll(2) never restarts; every
    // other call a run makes (a child's exit, a lock, a socket) goes on as
    // if nothing happened, and the run looks at the flag when it can stop.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kInterruptCount; ++i) ::sigaction(kInterruptSignals[i], &action, &gPreviousInterrupt[i]);
}

InterruptAsEndOfInput::~InterruptAsEndOfInput() {
    for (int i = 0; i < kInterruptCount; ++i) ::sigaction(kInterruptSignals[i], &gPreviousInterrupt[i], nullptr);
    for (int& fd : gInterruptPipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    gInterrupted = 0;
}

bool InterruptArrived() { return gInterrupted != 0; }

int InterruptSignal() { return gInterrupted; }

bool InterruptEndsWaits() { return gInterrupted != 0 && gWaitsKept.load() == 0; }

KeptWaits::KeptWaits() { gWaitsKept.fetch_add(1); }

KeptWaits::~KeptWaits() { gWaitsKept.fetch_sub(1); }

void RaiseInterrupt() { ::raise(SIGINT); }

int ReadInputByte(int fd) {
    for (;;) {
        if (gInterrupted || WaitForInputOrInterrupt(fd)) return -1;
        unsigned char byte = 0;
        ssize_t n = ::read(fd, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

namespace {

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

std::string& DeviceOverride() {
    static std::string path;
    return path;
}

// The one raw-mode terminal of the process, shared with the signal handler.
// The handler reads these only while gRawActive is set, and they are written
// only while it is clear.
int gRawFd = -1;
termios gSavedMode{};
volatile sig_atomic_t gRawActive = 0;

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSignalCount = sizeof kRestoringSignals / sizeof kRestoringSignals[0];
struct sigaction gPrevious[kSignalCount];

void RestoreOnSignal(int signal) {
    if (gRawActive) {
        ::tcsetattr(gRawFd, TCSANOW, &gSavedMode);
        gRawActive = 0;
    }
    for (int i = 0; i < kSignalCount; ++i) {
        if (kRestoringSignals[i] == signal) ::sigaction(signal, &gPrevious[i], nullptr);
    }
    // Blocked while this handler runs: delivered, with the earlier
    // disposition, as soon as it returns.
    ::raise(signal);
}

void InstallRestoringHandlers() {
    struct sigaction action{};
    action.sa_handler = RestoreOnSignal;
    sigemptyset(&action.sa_mask);
    for (int s : kRestoringSignals) sigaddset(&action.sa_mask, s);
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kRestoringSignals[i], &action, &gPrevious[i]);
}

void RemoveRestoringHandlers() {
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kRestoringSignals[i], &gPrevious[i], nullptr);
}

}  // namespace

void SetTerminalDeviceForTesting(std::string path) { DeviceOverride() = std::move(path); }

RawTerminal::RawTerminal() {
    const std::string& device = DeviceOverride().empty() ? std::string("/dev/tty") : DeviceOverride();
    int fd;
    do {
        fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    termios mode{};
    if (!IsTerminal(fd) || ::tcgetattr(fd, &mode) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    gRawFd = fd;
    gSavedMode = mode;
    InstallRestoringHandlers();
    gRawActive = 1;

    // Keys as typed: no line editing, no echo, control keys as bytes, CR
    // kept apart from LF. Output processing stays, so "\n" still starts a
    // new line on the screen.
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &mode) != 0) {
        gRawActive = 0;
        RemoveRestoringHandlers();
        gRawFd = -1;
        ::close(fd);
        fd_ = -1;
    }
}

RawTerminal::~RawTerminal() {
    if (fd_ < 0) return;
    // Drain first: the echo written so far belongs to the raw session.
    ::tcsetattr(fd_, TCSADRAIN, &gSavedMode);
    gRawActive = 0;
    RemoveRestoringHandlers();
    gRawFd = -1;
    ::close(fd_);
}

int RawTerminal::ReadKey(int timeoutMs) {
    if (fd_ < 0) return kEnd;
    if (timeoutMs >= 0) {
        pollfd p{fd_, POLLIN, 0};
        int n;
        do {
            n = ::poll(&p, 1, timeoutMs);
        } while (n < 0 && errno == EINTR);
        if (n == 0) return kTimeout;
        if (n < 0) return kEnd;
    }
    int byte = ReadInputByte(fd_);
    return byte < 0 ? kEnd : byte;
}

void RawTerminal::Write(std::string_view bytes) {
    if (fd_ < 0) return;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace zqplat
