#include "platform/reboot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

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

// A node as a deletion names it (its birth time tells it from a later node
// given the same inode number; a log still being written stays the node
// queued), written as NodeBirthText gives it.
using QueuedNode = NodeBirth;
std::string NodeText(const QueuedNode& node) { return NodeBirthText(node); }
constexpr std::string_view kNoNode = "-";

// Both values, read and changed under one lock: [0] the pairs as Windows
// keeps them, [1] the queued nodes, as pairs of the source string and its
// node text.
std::vector<RegistryValueChange> QueueValues() {
    std::vector<RegistryValueChange> values(2);
    values[0].name = kPendingRenamesValue;
    values[1].name = kPendingNodesValue;
    return values;
}

std::vector<std::string> StringsOf(const RegistryValueChange& value) {
    return value.exists ? SplitPairs(value.data) : std::vector<std::string>();
}

void StoreStrings(RegistryValueChange& value, const std::vector<std::string>& strings) {
    if (strings.empty()) {
        value.change = ValueChange::Remove;
        return;
    }
    value.change = ValueChange::Store;
    value.type = REG_MULTI_SZ;
    value.data = JoinPairs(strings);
}

// Drops the pairs (source, second string) that the test names.
template <typename Test>
bool DropPairs(std::vector<std::string>& nodes, Test&& test) {
    size_t kept = 0;
    for (size_t i = 0; i + 1 < nodes.size(); i += 2) {
        if (test(nodes[i], nodes[i + 1])) continue;
        if (kept != i) {
            nodes[kept] = std::move(nodes[i]);
            nodes[kept + 1] = std::move(nodes[i + 1]);
        }
        kept += 2;
    }
    // A source without its destination stays last, as it was.
    if (nodes.size() % 2 == 1) nodes[kept++] = std::move(nodes.back());
    const bool dropped = kept != nodes.size();
    nodes.resize(kept);
    return dropped;
}

// A directory descriptor, closed when it goes.
class HeldDirectory {
public:
    HeldDirectory() = default;
    ~HeldDirectory() { Close(); }
    HeldDirectory(const HeldDirectory&) = delete;
    HeldDirectory& operator=(const HeldDirectory&) = delete;
    int Fd() const { return fd_; }
    void Take(int fd) {
        Close();
        fd_ = fd;
    }

private:
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

// The entry's node, a link's own. 0 or errno.
// A regular file's generation is read too: a file deleted and another
// saved at its path at once often gets the same inode number and, within
// one tick of the file system's clock, the same birth time.
int LookAt(int directory, const std::string& name, QueuedNode& node) {
    if (const int error = NodeBirthAt(directory, name, node); error != 0 || node.kind != S_IFREG) return error;
    // Only a regular file is opened (a device's open may act); one swapped
    // in since the look is told by the node the open took.
    const int fd = ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 0;
    const int error = FileBirth(fd, node);
    ::close(fd);
    return error;
}

// Holds the directory of a full drive path's last part, walked from the
// drive's directory without following a link: a directory of the path
// replaced by a link is never gone through. 0 with parent and leaf set;
// ENOENT when a directory of the path is missing; ELOOP with blocked set to
// the directory of the path that is a link; ENOTDIR when one is no
// directory; EINVAL for a text that is no full path of a name; else errno.
int HoldParent(const std::string& path, HeldDirectory& parent, std::string& leaf, std::string& blocked) {
    if (path.size() < 4 || path[1] != ':' || path[2] != '\\') return EINVAL;
    // The drive's own directory is where the machine keeps it, links and
    // all.
    const std::string drive = ToHostPath(path.substr(0, 3));
    if (drive.empty()) return EINVAL;
    parent.Take(::open(drive.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.Fd() < 0) return errno;
    std::string_view rest = std::string_view(path).substr(3);
    for (;;) {
        const size_t cut = rest.find('\\');
        const std::string part(rest.substr(0, cut));
        if (part.empty() || part == "." || part == "..") return EINVAL;
        if (cut == std::string_view::npos) {
            leaf = part;
            return 0;
        }
        const int below = ::openat(parent.Fd(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below < 0) {
            const int error = errno;
            QueuedNode node;
            if (error == ENOENT || LookAt(parent.Fd(), part, node) != 0) return error;
            if (node.kind != S_IFLNK) return node.kind == S_IFDIR ? error : ENOTDIR;
            blocked = path.substr(0, static_cast<size_t>(rest.data() - path.data()) + cut);
            return ELOOP;
        }
        parent.Take(below);
        rest.remove_prefix(cut + 1);
    }
}

// The node text of what is at the path now: "-" when nothing is, empty when
// the path cannot be reached without following a link (nothing is then
// recorded, and the restart decides by its own walk). When expected is
// given, the node there must be that one, else it counts as not reached.
std::string NodeTextAt(const std::string& path, const NodeIdentity* expected = nullptr) {
    HeldDirectory parent;
    std::string leaf;
    std::string blocked;
    const int error = HoldParent(path, parent, leaf, blocked);
    if (error == ENOENT || error == ENOTDIR) return std::string(kNoNode);
    if (error != 0) return std::string();
    QueuedNode node;
    const int looked = LookAt(parent.Fd(), leaf, node);
    if (looked == ENOENT) return std::string(kNoNode);
    if (looked != 0) return std::string();
    if (expected != nullptr &&
        (expected->kind != node.kind || expected->device != node.device || expected->inode != node.inode)) {
        return std::string();
    }
    return NodeText(node);
}

// Appends the deletion of source (a full drive path) with its node text
// (empty: none known), unless its deletion is pending already; the node
// text replaces any earlier one of the path either way.
int32_t QueueDeletion(const std::string& source, const std::string& nodeText) {
    const std::string listed = std::string(kNtPrefix) + source;
    std::vector<RegistryValueChange> values = QueueValues();
    return UpdateRegistryValues(kSessionManagerKey, values, [&](std::vector<RegistryValueChange>& read) {
        std::vector<std::string> strings = StringsOf(read[0]);
        if (!DeletionIsLast(strings, listed)) {
            strings.push_back(listed);
            strings.emplace_back();
            StoreStrings(read[0], strings);
        }
        std::vector<std::string> nodes = StringsOf(read[1]);
        const bool dropped =
            DropPairs(nodes, [&](const std::string& from, const std::string&) { return from == listed; });
        if (!nodeText.empty()) {
            nodes.push_back(listed);
            nodes.push_back(nodeText);
        }
        if (dropped || !nodeText.empty()) StoreStrings(read[1], nodes);
    });
}

// Drops the pairs carried out from the front of the value, keeping what
// was appended since they were read, and the nodes read with them.
int32_t RemovePendingPairs(const std::vector<std::string>& done, const std::vector<std::string>& doneNodes,
                           bool& cleared) {
    std::set<std::pair<std::string_view, std::string_view>> nodesDone;
    for (size_t i = 0; i + 1 < doneNodes.size(); i += 2) nodesDone.emplace(doneNodes[i], doneNodes[i + 1]);
    std::vector<RegistryValueChange> values = QueueValues();
    return UpdateRegistryValues(
        kSessionManagerKey, values,
        [&](std::vector<RegistryValueChange>& read) {
            if (read[0].exists) {
                std::vector<std::string> now = SplitPairs(read[0].data);
                if (now.size() >= done.size() && std::equal(done.begin(), done.end(), now.begin())) {
                    now.erase(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(done.size()));
                }
                cleared = true;
                StoreStrings(read[0], now);
            }
            if (read[1].exists) {
                std::vector<std::string> nodes = SplitPairs(read[1].data);
                DropPairs(nodes, [&](const std::string& from, const std::string& node) {
                    return nodesDone.count({from, node}) != 0;
                });
                StoreStrings(read[1], nodes);
            }
        },
        true);
}

void Report(RestartReport& report, std::string line) { report.lines.push_back(std::move(line)); }

void Fail(RestartReport& report, std::string what, int error) {
    report.allDone = false;
    Report(report, what + ": " + std::strerror(error));
}

// Deletes the node at the path, reached from its drive without following a
// link, and only when it is the node queued (nodeText, when known): what
// stands there in its place now, or what a link above would lead to, is
// someone else's and stays.
void DeleteAtRestart(const std::string& path, const std::string* nodeText, RestartReport& report) {
    HeldDirectory parent;
    std::string leaf;
    std::string blocked;
    int err = HoldParent(path, parent, leaf, blocked);
    if (err == ELOOP) return Report(report, "kept " + path + ": " + blocked + " is a link");
    QueuedNode node;
    const bool held = err == 0;
    if (err == 0) err = LookAt(parent.Fd(), leaf, node);
    // A restart killed between its rename aside and its unlink left the
    // queued node under a working name of the checked removal: it goes
    // now, and nothing else of such a name.
    if (err == ENOENT && held && nodeText != nullptr) {
        const std::string removing = RemovingName(leaf);
        for (int n = 0; n < 100; ++n) {
            const std::string name = n == 0 ? removing : removing + "." + std::to_string(n);
            QueuedNode aside;
            if (LookAt(parent.Fd(), name, aside) != 0) break;
            if (aside.kind == S_IFDIR || !IsNodeOfText(*nodeText, aside)) continue;
            const CheckedRemoval removal = RemoveCheckedAt(
                parent.Fd(), name,
                [&](int directory, const std::string& entry) {
                    QueuedNode again;
                    return LookAt(directory, entry, again) == 0 && IsNodeOfText(*nodeText, again);
                },
                &err);
            if (removal == CheckedRemoval::Removed) return Report(report, "deleted " + path + " (as " + name + ")");
            if (removal == CheckedRemoval::Failed) return Fail(report, "failed to delete " + path, err);
            break;
        }
        err = ENOENT;
    }
    // Gone before the restart (deleted by hand, or never made): the end
    // the deletion asked for, not a failure.
    if (err == ENOENT || err == ENOTDIR) return Report(report, "already gone: " + path);
    if (err != 0) return Fail(report, "failed to delete " + path, err);
    if (nodeText != nullptr && !IsNodeOfText(*nodeText, node)) {
        return Report(report, "kept " + path + ": not the one queued for deletion");
    }
    if (node.kind == S_IFDIR) {
        err = ::unlinkat(parent.Fd(), leaf.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
        if (err == 0) return Report(report, "removed directory " + path);
        if (err == ENOTEMPTY || err == EEXIST) return Report(report, "kept directory " + path + ": not empty");
        return Fail(report, "failed to delete " + path, err);
    }
    if (nodeText == nullptr) {
        err = ::unlinkat(parent.Fd(), leaf.c_str(), 0) == 0 ? 0 : errno;
        if (err == 0) return Report(report, "deleted " + path);
        return Fail(report, "failed to delete " + path, err);
    }
    // Checked again once renamed aside: a file saved at the path since the
    // look above (by a rename over it) stays.
    std::string keptAs;
    const CheckedRemoval removal = RemoveCheckedAt(
        parent.Fd(), leaf,
        [&](int directory, const std::string& name) {
            QueuedNode again;
            return LookAt(directory, name, again) == 0 && IsNodeOfText(*nodeText, again);
        },
        &err, &keptAs);
    switch (removal) {
        case CheckedRemoval::Removed:
            return Report(report, "deleted " + path);
        case CheckedRemoval::Gone:
            return Report(report, "already gone: " + path);
        case CheckedRemoval::NotIt:
            return Report(report, "kept " + path + ": not the one queued for deletion" +
                                      (keptAs == leaf ? std::string() : " (beside it as " + keptAs + ")"));
        case CheckedRemoval::Failed:
            break;
    }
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

int32_t DeleteNodeAtRestart(const std::string& windowsPath, const NodeIdentity& node) {
    const std::string source = FullWindowsPath(windowsPath);
    if (source.empty()) return ERROR_INVALID_PARAMETER;
    // The node is what the caller checked; its birth time, where the file
    // system keeps one, is taken here while it is still at its path.
    std::string text = NodeTextAt(source, &node);
    if (text.empty() || text == kNoNode) {
        QueuedNode checked;
        checked.kind = node.kind;
        checked.device = node.device;
        checked.inode = node.inode;
        text = NodeText(checked);
    }
    return QueueDeletion(source, text);
}

int32_t PendingDeletions(std::vector<std::string>& paths) {
    paths.clear();
    return UpdateRegistryValue(
        kSessionManagerKey, kPendingRenamesValue,
        [&](bool exists, uint32_t&, std::string& data) {
            if (!exists) return ValueChange::Keep;
            const std::vector<std::string> strings = SplitPairs(data);
            for (size_t i = 0; i + 1 < strings.size(); i += 2) {
                if (strings[i + 1].empty()) paths.push_back(StripNtPrefix(strings[i]));
            }
            return ValueChange::Keep;
        },
        true);
}

int32_t WithdrawDeletionsAtRestart(const std::vector<std::string>& paths) {
    if (paths.empty()) return ERROR_SUCCESS;
    std::set<std::string> listed;
    for (const std::string& path : paths) listed.insert(std::string(kNtPrefix) + path);
    std::vector<RegistryValueChange> values = QueueValues();
    return UpdateRegistryValues(kSessionManagerKey, values, [&](std::vector<RegistryValueChange>& read) {
        // Deletions only: a rename from or onto the path was asked for in
        // its own right.
        std::vector<std::string> strings = StringsOf(read[0]);
        if (DropPairs(strings, [&](const std::string& from, const std::string& to) {
                return to.empty() && listed.count(from) != 0;
            })) {
            StoreStrings(read[0], strings);
        }
        std::vector<std::string> nodes = StringsOf(read[1]);
        if (DropPairs(nodes, [&](const std::string& from, const std::string&) { return listed.count(from) != 0; })) {
            StoreStrings(read[1], nodes);
        }
    });
}

int32_t SimulateRestart(RestartReport& report) {
    std::vector<std::string> pairs;
    std::vector<std::string> nodes;
    std::vector<RegistryValueChange> values = QueueValues();
    int32_t rc = UpdateRegistryValues(
        kSessionManagerKey, values,
        [&](std::vector<RegistryValueChange>& read) {
            pairs = StringsOf(read[0]);
            nodes = StringsOf(read[1]);
        },
        true);
    if (rc != ERROR_SUCCESS) return rc;
    // The last node queued for a path is the one its deletion means.
    std::unordered_map<std::string, const std::string*> nodeOf;
    for (size_t i = 0; i + 1 < nodes.size(); i += 2) nodeOf[nodes[i]] = &nodes[i + 1];

    // A deletion listed twice is carried out, and reported, once.
    std::set<std::string> deleted;
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        const std::string source = StripNtPrefix(pairs[i]);
        if (pairs[i + 1].empty()) {
            const auto node = nodeOf.find(pairs[i]);
            if (deleted.insert(source).second) {
                DeleteAtRestart(source, node == nodeOf.end() ? nullptr : node->second, report);
            }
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
    rc = RemovePendingPairs(pairs, nodes, cleared);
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
    if (deletion) return QueueDeletion(source, NodeTextAt(source)) == ERROR_SUCCESS ? 1 : 0;
    int32_t rc = UpdateRegistryValue(kSessionManagerKey, kPendingRenamesValue,
                                     [&](bool exists, uint32_t& type, std::string& data) {
                                         std::vector<std::string> strings;
                                         if (exists) strings = SplitPairs(data);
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
