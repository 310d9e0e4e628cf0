#include "foundation/ccsystem.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "foundation/ccerror.h"
#include "foundation/ccstring.h"
#include "foundation/ccthread.h"
#include "platform/environment.h"
#include "platform/machine.h"
#include "platform/processinfo.h"

namespace {

std::atomic<int> gArgc{0};
std::atomic<char**> gArgv{nullptr};

// Copies at most size - 1 bytes of text and terminates.
int CopyBounded(const std::string& text, char* buffer, int size) {
    size_t n = text.size();
    if (n > static_cast<size_t>(size) - 1) n = static_cast<size_t>(size) - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// Appends text to the terminated buffer, cut to what fits.
void AppendBounded(char* buffer, int size, const std::string& text) {
    const size_t used = std::strlen(buffer);
    CopyBounded(text, buffer + used, size - static_cast<int>(used));
}

// The program's file name in drive form, or nullopt for a module that is not
// the program or a failure of the layer.
std::optional<std::string> ModuleFile(const void* module) {
    if (module != nullptr) return std::nullopt;
    std::string name;
    if (zqplat::ModuleFileName(name) != 0) return std::nullopt;
    return name;
}

std::string DirectoryOf(const std::string& fileName) {
    const size_t slash = fileName.rfind('\\');
    return slash == std::string::npos ? fileName : fileName.substr(0, slash + 1);
}

// printf's "%ld" of a 32-bit Windows long.
std::string Decimal(uint32_t value, const char* format) {
    char text[16];
    std::snprintf(text, sizeof text, format, static_cast<long>(static_cast<int32_t>(value)));
    return text;
}

}  // namespace

void CCSetArgs(int argc, char** argv) {
    gArgv.store(argv);
    gArgc.store(argc);
}

int CCGetArgv0(const char** out) {
    char** argv = gArgv.load();
    if (out == nullptr || argv == nullptr || gArgc.load() < 1) return 0;
    *out = argv[0];
    return 1;
}

int CCGetModuleFileName(const void* module, char* buffer, int size) {
    if (buffer == nullptr || size < 1) return 0;
    buffer[0] = '\0';
    const std::optional<std::string> name = ModuleFile(module);
    if (!name) return 0;
    // A cut file name would yield a wrong directory, so the directory is
    // taken from the whole name and fails when it does not fit.
    const std::string directory = DirectoryOf(*name);
    if (directory.size() >= static_cast<size_t>(size)) return 0;
    CopyBounded(directory, buffer, size);
    return static_cast<int>(name->size());
}

int CCGetModuleDirectory(const void* module, CCString& out) {
    // Host paths are not bounded by a Windows MAX_PATH, so no fixed buffer.
    const std::optional<std::string> name = ModuleFile(module);
    if (!name) {
        out.Assign("");
        return 0;
    }
    if (out.Assign(DirectoryOf(*name).c_str()) != 0) return 0;
    return static_cast<int>(name->size());
}

int CCDelay(int32_t milliseconds) { return CCSleep(milliseconds); }

int CCGetOSVersionText(char* buffer, int size) {
    if (buffer == nullptr || size < 1) return ERR_ARGUMENT;
    buffer[0] = '\0';
    const zqplat::MachineFacts facts = zqplat::ReadMachineFacts();
    const char* platform = nullptr;
    switch (facts.platformId) {
        case 0: platform = "Windows3.1 (Win32s)"; break;
        case 1: platform = facts.minorVersion != 0 ? "Win98" : "Win95"; break;
        case 2: platform = "WinNT"; break;
        default: return ERR_SYNTAX;
    }
    const std::string servicePack = facts.platformId == 0 ? std::string() : facts.servicePack;
    std::string text = std::string(platform) + Decimal(facts.majorVersion, " %ld") +
                       Decimal(facts.minorVersion, ".%02ld");
    if (!servicePack.empty()) text += " " + servicePack;
    if (text.size() < static_cast<size_t>(size)) CopyBounded(text, buffer, size);
    if (facts.buildNumber != 0) AppendBounded(buffer, size, Decimal(facts.buildNumber, " (%ld)"));
    AppendBounded(buffer, size, ", Intel");
    return ERR_OK;
}

int CCGetEnvDefault(const char* name, const char* defaultValue, char* buffer, int size) {
    if (name == nullptr || defaultValue == nullptr || buffer == nullptr || size < 1) return 0;
    const std::optional<std::string> value = zqplat::GetEnv(name);
    return CopyBounded(value ? *value : std::string(defaultValue), buffer, size);
}
