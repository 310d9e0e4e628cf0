#include "platform/testhold.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"

namespace zqplat {

namespace {

struct HoldSetting {
    std::vector<std::string> steps;
    std::string directory;
};

const std::optional<HoldSetting>& Setting() {
    static const std::optional<HoldSetting> setting = []() -> std::optional<HoldSetting> {
        std::optional<std::string> step = GetEnv("ZQ_TEST_HOLD_AT");
        std::optional<std::string> directory = GetEnv("ZQ_TEST_HOLD_DIR");
        if (!step || !directory || step->empty() || directory->empty()) return std::nullopt;
        HoldSetting parsed{{}, *directory};
        size_t begin = 0;
        for (size_t comma; (comma = step->find(',', begin)) != std::string::npos; begin = comma + 1) {
            parsed.steps.push_back(step->substr(begin, comma - begin));
        }
        parsed.steps.push_back(step->substr(begin));
        return parsed;
    }();
    return setting;
}

int OpenRetrying(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

void HoldForTests(const char* step) {
    const std::optional<HoldSetting>& setting = Setting();
    if (!setting || step == nullptr) return;
    const auto named = std::find(setting->steps.begin(), setting->steps.end(), step);
    if (named == setting->steps.end()) return;
    // One flag per named step: each is held once.
    static std::vector<std::atomic<bool>> held(setting->steps.size());
    if (held[static_cast<size_t>(named - setting->steps.begin())].exchange(true)) return;

    // Opened for writing too, so that this end never sees the FIFO hung
    // up: a reader opened while the test's end of an earlier release was
    // still open would take that end's close for a release of its own.
    const int go = OpenRetrying(setting->directory + "/go", O_RDWR | O_NONBLOCK);
    if (go < 0) return;
    const int announce = OpenRetrying(setting->directory + "/held", O_WRONLY);
    if (announce >= 0) {
        // The step too: a test holding a process at several steps learns
        // which one it reached.
        const std::string pid = std::to_string(::getpid()) + " " + step + "\n";
        ssize_t written;
        do {
            written = ::write(announce, pid.data(), pid.size());
        } while (written < 0 && errno == EINTR);
        ::close(announce);
        // The wait lasts until the test writes its byte.
        pollfd wait{go, POLLIN, 0};
        while (::poll(&wait, 1, -1) < 0 && errno == EINTR) {
        }
        // The byte that let this hold go is read here: left in the FIFO
        // while the test still had its end open, it would let the next
        // hold go the moment it began, before the test released it.
        char drained[16];
        for (;;) {
            const ssize_t n = ::read(go, drained, sizeof drained);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            break;
        }
    }
    ::close(go);
}

void AppendLineForTests(const std::string& hostPath, const std::string& text) {
    int fd;
    do {
        fd = ::open(hostPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace zqplat
