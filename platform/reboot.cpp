#include "platform/reboot.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>

#include "platform/filereplacement.h"
#include "platform/filesystem.h"
#include "platform/machine.h"
#include "platform/pathmap.h"
#include "platform/registry.h"
#include "platform/systemroot.h"

namespace zqplat {

namespace {

constexpr std::string_view kNtPrefix = "\\??\\";

// The strings of a REG_MULTI_SZ, each ended by its NUL (trailing bytes
// without one count as one more string), without the final empty string
// that ends the list.
std::vector<std::string> SplitPairs(const std::string& data) {
    std::vector<std::string> strings;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\0', start);
        if (end == std::string::npos) end = data.size();
        strings.emplace_back(data, start, end - start);
        start = end + 1;
    }
    // Pairs come in twos: an odd count means the list's closing empty string.
    if (strings.size() % 2 == 1 && strings.back().empty()) strings.pop_back();
    return strings;
}

std::string JoinPairs(const std::vector<std::string>& strings) {
    std::string data;
    for (const std::string& s : strings) {
        data += s;
        data.push_back('\0');
    }
    data.push_back('\0');
    return data;
}

// Whether the last pending pair that names the path (as source or as
// destination) deletes it: a second deletion would only repeat it, as a
// re-run of an uninstall would. A deletion followed by a rename onto the
// path is no such case, and is scheduled again.
bool DeletionIsLast(const std::vector<std::string>& strings, const std::string& source) {
    for (size_t i = strings.size() & ~static_cast<size_t>(1); i >= 2; i -= 2) {
        const std::string& from = strings[i - 2];
        std::string_view to = strings[i - 1];
        if (!to.empty() && to.front() == '!') to.remove_prefix(1);
        if (from == source) return to.empty();
        if (to == source) return false;
    }
    return false;
}

std::string StripNtPrefix(std::string_view text) {
    if (text.substr(0, kNtPrefix.size()) == kNtPrefix) text.remove_prefix(kNtPrefix.size());
    return std::string(text);
}

int32_t ReadPendingPairs(std::vector<std::string>& strings) {
    return UpdateRegistryValue(
        kSessionManagerKey, kPendingRenamesValue,
        [&](bool exists, uint32_t&, std::string& data) {
            if (exists) strings = SplitPairs(data);
            return ValueChange::Keep;
        },
        true);
}

// Drops the pairs carried out from the front of the value, keeping what
// was appended since they were read.
int32_t RemovePendingPairs(const std::vector<std::string>& done, bool& cleared) {
    return UpdateRegistryValue(
        kSessionManagerKey, kPendingRenamesValue,
        [&](bool exists, uint32_t& type, std::string& data) {
            if (!exists) return ValueChange::Keep;
            std::vector<std::string> now = SplitPairs(data);
            if (now.size() >= done.size() && std::equal(done.begin(), done.end(), now.begin())) {
                now.erase(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(done.size()));
            }
            cleared = true;
            if (now.empty()) return ValueChange::Remove;
            type = REG_MULTI_SZ;
            data = JoinPairs(now);
            return ValueChange::Store;
        },
        true);
}

void Report(RestartReport& report, std::string line) { report.lines.push_back(std::move(line)); }

void Fail(RestartReport& report, std::string what, int error) {
    report.allDone = false;
    Report(report, what + ": " + std::strerror(error));
}

void DeleteAtRestart(const std::string& path, RestartReport& report) {
    FileStatus status;
    int err = StatPath(path, status, false);
    // Gone before the restart (deleted by hand, or never made): the end
    // the deletion asked for, not a failure.
    if (err == ENOENT) return Report(report, "already gone: " + path);
    if (err != 0) return Fail(report, "failed to delete " + path, err);
    if (IsDirectoryMode(status.mode)) {
        err = RemoveDirectory(path);
        if (err == 0) return Report(report, "removed directory " + path);
        if (err == ENOTEMPTY || err == EEXIST) return Report(report, "kept directory " + path + ": not empty");
        return Fail(report, "failed to delete " + path, err);
    }
    err = RemoveFile(path);
    if (err == 0) return Report(report, "deleted " + path);
    Fail(report, "failed to delete " + path, err);
}

void RenameAtRestart(const std::string& from, std::string_view destination, RestartReport& report) {
    const bool replace = !destination.empty() && destination.front() == '!';
    if (replace) destination.remove_prefix(1);
    const std::string to = StripNtPrefix(destination);
    FileStatus status;
    if (StatPath(from, status, false) == ENOENT) return Report(report, "already gone: " + from);
    int err = MoveNode(from, to, replace);
    if (err == 0) return Report(report, "renamed " + from + " to " + to);
    Fail(report, "failed to rename " + from + " to " + to, err);
}

}  // namespace

std::string RebootRequestPath() {
    std::string root = SystemRoot();
    return root == "/" ? "/reboot.request" : root + "/reboot.request";
}

std::string FullWindowsPath(const std::string& windowsPath) {
    std::string host = ToHostPath(windowsPath);
    if (host.empty()) return std::string();
    if (host.front() != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return std::string();
        host = std::string(cwd) + "/" + host;
    }
    return FromHostPath(detail::NormalizeAbsoluteHostPath(host));
}

int32_t SimulateRestart(RestartReport& report) {
    std::vector<std::string> pairs;
    int32_t rc = ReadPendingPairs(pairs);
    if (rc != ERROR_SUCCESS) return rc;

    // A deletion listed twice is carried out, and reported, once.
    std::set<std::string> deleted;
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        const std::string source = StripNtPrefix(pairs[i]);
        if (pairs[i + 1].empty()) {
            if (deleted.insert(source).second) DeleteAtRestart(source, report);
        } else {
            RenameAtRestart(source, pairs[i + 1], report);
        }
    }
    if (pairs.size() % 2 == 1) {
        // A source without its destination: nothing says what to do with it.
        report.allDone = false;
        Report(report, "skipped " + StripNtPrefix(pairs.back()) + ": no destination");
    }

    bool cleared = false;
    rc = RemovePendingPairs(pairs, cleared);
    if (cleared) Report(report, std::string("cleared ") + kPendingRenamesValue);

    const std::string request = RebootRequestPath();
    if (::unlink(request.c_str()) == 0) {
        Report(report, "cleared the reboot request");
    } else if (errno != ENOENT) {
        Fail(report, "failed to clear the reboot request", errno);
    } else if (!cleared) {
        Report(report, "nothing pending");
    }
    return rc;
}

}  // namespace zqplat

using namespace zqplat;

int MoveFileExA(const char* existingFileName, const char* newFileName, uint32_t flags) {
    if (existingFileName == nullptr || *existingFileName == '\0') return 0;
    const bool deletion = newFileName == nullptr || *newFileName == '\0';
    if ((flags & MOVEFILE_DELAY_UNTIL_REBOOT) == 0) {
        if (deletion) return 0;
        return MoveNode(existingFileName, newFileName, (flags & MOVEFILE_REPLACE_EXISTING) != 0) == 0 ? 1 : 0;
    }
    if ((flags & MOVEFILE_COPY_ALLOWED) != 0) return 0;

    const std::string source = FullWindowsPath(existingFileName);
    if (source.empty()) return 0;
    std::string destination;
    if (!deletion) {
        const std::string target = FullWindowsPath(newFileName);
        if (target.empty()) return 0;
        destination = ((flags & MOVEFILE_REPLACE_EXISTING) != 0 ? "!" : "") + std::string(kNtPrefix) + target;
    }
    int32_t rc = UpdateRegistryValue(kSessionManagerKey, kPendingRenamesValue,
                                     [&](bool exists, uint32_t& type, std::string& data) {
                                         std::vector<std::string> strings;
                                         if (exists) strings = SplitPairs(data);
                                         if (deletion && DeletionIsLast(strings, std::string(kNtPrefix) + source)) {
                                             return ValueChange::Keep;
                                         }
                                         strings.push_back(std::string(kNtPrefix) + source);
                                         strings.push_back(destination);
                                         type = REG_MULTI_SZ;
                                         data = JoinPairs(strings);
                                         return ValueChange::Store;
                                     });
    return rc == ERROR_SUCCESS ? 1 : 0;
}

int ExitWindowsEx(uint32_t flags, uint32_t reason) {
    if (!ReadMachineFacts().rebootAllowed) return 0;
    char text[64];
    int length = std::snprintf(text, sizeof text, "flags=%u\nreason=0x%08x\n", flags, reason);
    const int err =
        FileReplacement::WriteWhole(FromHostPath(RebootRequestPath()), text, static_cast<size_t>(length), 0644);
    return err == 0 ? 1 : 0;
}
