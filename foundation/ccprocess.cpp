#include "foundation/ccprocess.h"

#include <cerrno>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ccstatics.h"
#include "foundation/ccthread.h"
#include "platform/process.h"

namespace {

// The child's environment: the entries that a child of another process of
// the system would misread as its parent's are left out.
std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> entries = zqplat::EnvironmentEntries();
    std::erase_if(entries, [](const std::string& entry) {
        return entry.find("AP_PARENT_PID") != std::string::npos;
    });
    return entries;
}

}  // namespace

int CCRunProcess(const char* commandLine, bool wait) { return CCRunProcess(commandLine, wait, nullptr); }

int CCRunProcess(const char* commandLine, bool wait, const char* workingDirectory) {
    if (commandLine == nullptr || *commandLine == '\0') return -1;
    try {
        return zqplat::RunProcess(commandLine, ChildEnvironment(), wait,
                                  workingDirectory != nullptr ? workingDirectory : "");
    } catch (const std::bad_alloc&) {
        return -1;  // the environment block cannot be had
    }
}

std::FILE* CCPopen(const char* command, const char* mode) {
    if (command == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    CCScopedLock<CCMutex> lock(CCProcessPipeMutex());
    try {
        return zqplat::OpenProcessPipe(command, mode, zqplat::EnvironmentEntries());
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

int CCPclose(std::FILE* stream) {
    CCScopedLock<CCMutex> lock(CCProcessPipeMutex());
    return zqplat::CloseProcessPipe(stream);
}

int CCImpersonateUser(const char* user, const char* password, const char* domain) {
    if (user == nullptr || *user == '\0' || password == nullptr || domain == nullptr) return 0;
    // A Linux thread takes on another user only with privileges this program
    // does not hold and a logon service it does not use; reporting success
    // would let a caller act with rights it never got.
    return 0;
}
