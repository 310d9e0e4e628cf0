/*
 * Reads and changes the C library's environment under one mutex, matching names without regard to
 * ASCII case. GetEnv, SetEnv and UnsetEnv take the lock, run InitLocked so the defaults are in
 * place, and then do their work. SetLocked and InitLocked expect the lock to be held already,
 * because a std::mutex cannot be taken twice by one thread.
 */
#include "platform/environment.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include "platform/systemroot.h"
#include "platform/textutil.h"

extern char** environ;

namespace zqplat {

namespace {

std::mutex g_envMutex;
bool g_initialised = false;

bool ValidName(std::string_view name) {
    return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The "name=value" entry of the first variable whose name equals name
// ignoring case, split at its '='.
struct Entry {
    std::string name;
    std::string value;
};

std::optional<Entry> FindIgnoringCase(std::string_view name) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        size_t eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        if (EqualsIgnoringAsciiCase(text.substr(0, eq), name)) {
            return Entry{std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
        }
    }
    return std::nullopt;
}

int SetLocked(std::string_view name, std::string_view value) {
    if (!ValidName(name) || value.find('\0') != std::string_view::npos) return EINVAL;
    std::string key(name);
    // An exact match keeps the caller's spelling. Otherwise, setting "path" when only "PATH"
    // exists writes to "PATH".
    if (std::getenv(key.c_str()) == nullptr) {
        if (std::optional<Entry> existing = FindIgnoringCase(name)) key = existing->name;
    }
    if (::setenv(key.c_str(), std::string(value).c_str(), 1) != 0) return errno;
    return 0;
}

void InitLocked() {
    if (g_initialised) return;
    g_initialised = true;
    // These texts are drive forms and so do not depend on where the root lies.
    SetLocked("TEMP", TempDirectory());
    SetLocked("TMP", TempDirectory());
    SetLocked("SystemRoot", WindowsDirectory());
    SetLocked("windir", WindowsDirectory());
    SetLocked("ProgramFiles", ProgramFilesDirectory());
}

}  // namespace

void InitEnvironment() {
    std::lock_guard<std::mutex> lock(g_envMutex);
    InitLocked();
}

std::optional<std::string> GetEnv(std::string_view name) {
    std::lock_guard<std::mutex> lock(g_envMutex);
    InitLocked();
    if (!ValidName(name)) return std::nullopt;
    // The value is copied while the lock is held, since a later setenv may invalidate getenv's
    // pointer.
    if (const char* value = std::getenv(std::string(name).c_str())) return std::string(value);
    std::optional<Entry> existing = FindIgnoringCase(name);
    if (!existing) return std::nullopt;
    return existing->value;
}

int SetEnv(std::string_view name, std::string_view value) {
    std::lock_guard<std::mutex> lock(g_envMutex);
    InitLocked();
    return SetLocked(name, value);
}

int UnsetEnv(std::string_view name) {
    std::lock_guard<std::mutex> lock(g_envMutex);
    InitLocked();
    if (!ValidName(name)) return EINVAL;
    // Each removal may shift environ, so the scan starts afresh. With "Path" and "PATH" present,
    // two rounds remove them and a third finds nothing.
    while (std::optional<Entry> existing = FindIgnoringCase(name)) {
        if (::unsetenv(existing->name.c_str()) != 0) return errno;
    }
    return 0;
}

namespace detail {

void ResetEnvironmentState() {
    std::lock_guard<std::mutex> lock(g_envMutex);
    // The variables stay as they are; the next call overwrites the defaults again, including
    // values set since.
    g_initialised = false;
}

}  // namespace detail

}  // namespace zqplat
