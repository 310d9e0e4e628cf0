#include "platform/testhold.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>

#include "platform/environment.h"

namespace zqplat {

namespace {

struct HoldSetting {
    std::string step;
    std::string directory;
};

const std::optional<HoldSetting>& Setting() {
    static const std::optional<HoldSetting> setting = []() -> std::optional<HoldSetting> {
        std::optional<std::string> step = GetEnv("ZQ_TEST_HOLD_AT");
        std::optional<std::string> directory = GetEnv("ZQ_TEST_HOLD_DIR");
        if (!step || !directory || step->empty() || directory->empty()) return std::nullopt;
        return HoldSetting{*step, *directory};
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
    if (!setting || step == nullptr || setting->step != step) return;
    static std::atomic<bool> held{false};
    if (held.exchange(true)) return;

    const int go = OpenRetrying(setting->directory + "/go", O_RDONLY | O_NONBLOCK);
    if (go < 0) return;
    const int announce = OpenRetrying(setting->directory + "/held", O_WRONLY);
    if (announce >= 0) {
        const std::string pid = std::to_string(::getpid()) + "\n";
        ssize_t written;
        do {
            written = ::write(announce, pid.data(), pid.size());
        } while (written < 0 && errno == EINTR);
        ::close(announce);
        // A FIFO that never had a writer reports nothing: the wait lasts
        // until the test writes or closes its end.
        pollfd wait{go, POLLIN, 0};
        while (::poll(&wait, 1, -1) < 0 && errno == EINTR) {
        }
    }
    ::close(go);
}

}  // namespace zqplat
