#include "platform/cryptorandom.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>

namespace zqplat {

namespace {

std::atomic<detail::CryptoRandomHook> g_hook{nullptr};

// getrandom gives at most 32 MiB per call and may return fewer bytes when a
// signal arrives, so the loop goes on until every byte is there.
int FromKernel(void* buffer, size_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const ssize_t n = ::getrandom(out, count, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        out += n;
        count -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

int FillCryptoRandom(void* buffer, size_t count) {
    if (count == 0) return 0;
    if (buffer == nullptr) return EINVAL;
    if (detail::CryptoRandomHook hook = g_hook.load()) {
        return hook(buffer, count);
    }
    return FromKernel(buffer, count);
}

namespace detail {
void SetCryptoRandomHookForTests(CryptoRandomHook hook) { g_hook.store(hook); }
}  // namespace detail

}  // namespace zqplat
