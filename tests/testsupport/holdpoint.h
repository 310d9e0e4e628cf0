// The test's side of platform/testhold.h: a child process held at a named
// step until the test lets it go.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

namespace zqtest {

class HoldPoint {
public:
    // Makes the directory and its two FIFOs; the step is the one the child
    // is to be held at.
    HoldPoint(std::string directory, std::string step) : directory_(std::move(directory)), step_(std::move(step)) {
        ::mkdir(directory_.c_str(), 0700);
        ::mkfifo((directory_ + "/held").c_str(), 0600);
        ::mkfifo((directory_ + "/go").c_str(), 0600);
    }

    // The variables that arm the hook in the child.
    std::map<std::string, std::string> Environment() const {
        return {{"ZQ_TEST_HOLD_AT", step_}, {"ZQ_TEST_HOLD_DIR", directory_}};
    }

    // Waits until the child is held at the step: true; false when it ended
    // without reaching it.
    bool WaitHeld(pid_t child) const {
        announcement_.clear();
        const int held = ::open((directory_ + "/held").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int exited = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
        bool announced = false;
        bool done = false;
        while (held >= 0 && exited >= 0 && !done) {
            pollfd fds[2] = {{held, POLLIN, 0}, {exited, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[0].revents != 0) {
                char buffer[64];
                const ssize_t n = ::read(held, buffer, sizeof buffer);
                if (n > 0) {
                    announced = true;
                    announcement_.append(buffer, static_cast<size_t>(n));
                }
                // The child closes its end once it has written its id.
                if (n == 0) done = true;
                if (n < 0 && errno != EAGAIN && errno != EINTR) break;
            } else if (fds[1].revents != 0) {
                break;
            }
        }
        if (held >= 0) ::close(held);
        if (exited >= 0) ::close(exited);
        return announced && done;
    }

    // The step the child was last held at ("pid step" is its announcement).
    std::string HeldStep() const {
        const size_t space = announcement_.find(' ');
        if (space == std::string::npos) return std::string();
        const size_t end = announcement_.find('\n', space);
        return announcement_.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
    }

    // Lets the held child go on: false when no child waits there.
    bool Release() const {
        const int go = ::open((directory_ + "/go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (go < 0) return false;
        const char byte = 1;
        const bool written = ::write(go, &byte, 1) == 1;
        ::close(go);
        return written;
    }

private:
    std::string directory_;
    std::string step_;
    mutable std::string announcement_;
};

}  // namespace zqtest
