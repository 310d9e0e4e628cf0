#include "kiv/kivregistry.h"

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/cclibrary.h"
#include "foundation/ccprofile.h"
#include "kiv/kivconfig.h"
#include "kiv/kivresult.h"
#include "platform/environment.h"
#include "platform/filesystem.h"

namespace {

constexpr const char* kSection = "hkey_local_machine";

}  // namespace

KIVRegistry::KIVRegistry() {
    CCLibraryStart();
    // Empty when the paths could not be built.
    path_ = KIVCallPaths()->registry;
}

KIVRegistry::~KIVRegistry() { CCLibraryStop(); }

int KIVRegistry::GetValue(const char* name, CCString& out) const {
    // A null key would read the section's key names instead of a value.
    if (name == nullptr) return KIV_ERR_ARGUMENT;
    // Set first: a read that cannot reach the file (no path, no profile
    // cache) leaves it, and so reads as absent.
    out = KIV_REGISTRY_ABSENT;
    if (path_.Length() > 0) CCGetProfileString(kSection, name, KIV_REGISTRY_ABSENT, &out, path_);
    return out.Compare(KIV_REGISTRY_ABSENT) == 0 ? KIV_ERR_NOTFOUND : KIV_ERR_OK;
}

int KIVRegistry::SetValue(const char* name, const CCString& value) {
    if (name == nullptr) return KIV_ERR_ARGUMENT;
    return Write(name, value.GetString());
}

int KIVRegistry::Write(const char* name, const char* value) {
    if (path_.Length() == 0) {
        KIV_LOG("KIV_ERR_INTERNAL\n");
        return KIV_ERR_INTERNAL;
    }
    errno = 0;
    if (CCWriteProfileString(kSection, name, value, path_) == 1) return KIV_ERR_OK;
    // The profile writer's clean-up may leave another errno than the write's
    // own: what stands at the file then tells the full disk or the refusal.
    int error = errno;
    if (KIVWriteFailureCode(error) == KIV_ERR_IO) {
        if (const int seen = zqplat::WhyNotWritable(path_.GetString()); seen != 0) error = seen;
    }
    const int code = KIVWriteFailureCode(error);
    if (code == KIV_ERR_IO) {
        // Nothing the caller's user could mend (a value the file cannot
        // hold, a failure without a cause).
        KIV_LOG("KIV_ERR_INTERNAL\n");
        return KIV_ERR_INTERNAL;
    }
    KIV_LOG("%s: %s cannot be written: %d\n", KIVResultName(code), path_.GetString(), error);
    return code;
}

int KIVRegistry::DeleteValue(const char* name) {
    if (name == nullptr) return KIV_ERR_ARGUMENT;
    CCString current;
    if (GetValue(name, current) == KIV_ERR_NOTFOUND) return KIV_ERR_OK;
    return Write(name, nullptr);
}

int KIVRegistry::ExpandVariables(CCString& text) const {
    std::string_view rest(text.GetString(), static_cast<size_t>(text.Length()));
    std::string result;
    bool insideName = false;
    for (size_t percent = rest.find('%'); percent != std::string_view::npos; percent = rest.find('%')) {
        const std::string piece(rest.substr(0, percent));
        if (!insideName) {
            result += piece;
        } else {
            CCString value;
            const int rc = GetValue(piece.c_str(), value);
            if (rc == KIV_ERR_OK) {
                result.append(value.GetString(), static_cast<size_t>(value.Length()));
            } else {
                const std::optional<std::string> variable = zqplat::GetEnv(piece);
                if (!variable || variable->empty()) return rc;
                result += *variable;
            }
        }
        rest.remove_prefix(percent + 1);
        insideName = !insideName;
    }
    result += rest;
    text = result.c_str();
    return KIV_ERR_OK;
}
