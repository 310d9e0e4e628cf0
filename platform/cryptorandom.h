// The operating system's cryptographic random source (getrandom on this
// host), which seeds the random generator of the key and signature classes.
//
// May be called from any thread.
#pragma once

#include <cstddef>

namespace zqplat {

// Fills count bytes of buffer with random bytes from the kernel's pool,
// waiting for it to be initialised once after boot. 0, EINVAL for a null
// buffer with a count above 0, or the errno value of the failed call; on
// failure the buffer's contents are unspecified and must not be used.
int FillCryptoRandom(void* buffer, size_t count);

namespace detail {
// Replaces the kernel source for FillCryptoRandom with a function of the
// same contract; null restores the kernel. Lets a test see what its callers
// do when the source fails, which the real kernel never shows.
using CryptoRandomHook = int (*)(void* buffer, size_t count);
void SetCryptoRandomHookForTests(CryptoRandomHook hook);
}  // namespace detail

}  // namespace zqplat
