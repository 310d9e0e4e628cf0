#include "setup/recoveryplan.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "kiv/kivapi.h"
#include "kiv/kivresult.h"
#include "platform/directoryhandle.h"
#include "platform/filesystem.h"
#include "setup/filedigest.h"
#include "setup/treewalk.h"
#include "support/digest.h"

namespace {

const std::string* Find(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& key) {
    for (const auto& [first, second] : pairs) {
        if (first == key) return &second;
    }
    return nullptr;
}

std::string MarkOf(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& key) {
    const std::string* mark = Find(pairs, key);
    return mark != nullptr ? *mark : std::string("?");
}

bool IsDigest(const std::string& mark) {
    return mark.size() == 40 && std::all_of(mark.begin(), mark.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Whether a saved file goes back, or why it stays (the record's version 2):
//   what the run left   what stands now          step
//   (any)               the saved copy's content nothing to do: it is as it was
//   no mark             anything else            stays: the run never wrote it (gone: only
//                                                the previous product's put-back, from the
//                                                run's list of what it took, may bring it)
//   "*" (writing)       nothing                  stays gone: the run writes, never deletes, it
//   "*" (writing)       other content            stays, and its copy is kept and named: the
//                                                run's unfinished write cannot be told from a
//                                                later change
//   a digest            that same content        put back
//   a digest            nothing                  put back: the run's packages took it away
//   a digest            other content            stays: someone wrote it after the run
// A record of version 1 (the release before) marked nothing before a
// write: there a saved file without a mark was written by the run, and
// "*" or nothing standing puts it back, as that release did.
// A file or copy that could not be read is none of these: the plan does
// not guess, it stops there (RecoveryPlan::unreadable).
void PlanSavedFiles(const RunRecord& record, const MachineNow& now, RecoveryPlan& plan) {
    const bool earlier = record.version == 1;
    for (const auto& [original, copy] : record.savedFiles) {
        const std::string standing = MarkOf(now.savedFiles, original);
        const std::string* written = Find(record.writtenFiles, original);
        if (standing == kUnreadableMark || MarkOf(now.savedCopies, original) == kUnreadableMark) {
            plan.unreadable.emplace_back(original, standing == kUnreadableMark
                                                       ? "it could not be read"
                                                       : "its saved copy " + copy + " could not be read");
            continue;
        }
        if (standing != "?" && standing == MarkOf(now.savedCopies, original)) continue;
        if (earlier) {
            if (standing == "-" || written == nullptr || *written == kWritingMark || *written == standing) {
                plan.filesToPutBack.push_back(original);
            } else {
                plan.filesToLeave.emplace_back(original, "it was changed after this run wrote it");
            }
            continue;
        }
        if (written == nullptr) {
            if (standing == "-" && plan.putBackPreviousProduct) continue;
            plan.filesToLeave.emplace_back(original, standing == "-" ? "it was deleted since this run began, not by the run"
                                                                     : "it was changed since this run began, not by the run");
        } else if (*written == kWritingMark) {
            if (standing == "-") {
                plan.filesToLeave.emplace_back(original, "it was deleted since this run began, not by the run");
            } else {
                plan.filesToLeave.emplace_back(original, "it changed while this run was writing it, and cannot be told "
                                                         "from a later change; its saved copy is kept");
                plan.copiesToKeep.push_back(original);
            }
        } else if (standing == "-" || *written == standing) {
            plan.filesToPutBack.push_back(original);
        } else {
            plan.filesToLeave.emplace_back(original, "it was changed after this run wrote it");
        }
    }
}

// Which files the run made stay: only a file that still holds what the
// run wrote is the run's to remove.
void PlanMadeFiles(const RunRecord& record, const MachineNow& now, RecoveryPlan& plan) {
    for (const auto& [path, written] : record.writtenFiles) {
        if (Find(record.savedFiles, path) != nullptr) continue;
        const std::string standing = MarkOf(now.madeFiles, path);
        if (standing == "-" || standing == written) continue;
        if (standing == kUnreadableMark) {
            plan.madeFilesToKeep.emplace_back(path, "it could not be read");
            plan.unreadable.emplace_back(path, "it could not be read");
            continue;
        }
        plan.madeFilesToKeep.emplace_back(path, written == kWritingMark
                                                    ? "this run was writing it when it stopped, and it cannot be told "
                                                      "from a file saved there since"
                                                    : "it was changed after this run wrote it");
    }
}

// Which nodes inside the entries the run made stay. Each node standing
// there now goes only when it is the node the run noted, holding what the
// run left; a directory the run was making when it stopped goes when it is
// empty (the entries below it are judged on their own, and one that stays
// keeps it). A record without the journal (the release before) removes
// each entry the run made whole.
//   journal         stands now                       step
//   (no line)       anything                         stays: this run did not make it
//   "*"             a directory                      goes once empty
//   "*"             anything else                    stays: the run stopped while making it
//   a mark          the same node, the same content  goes
//   a mark          anything else                    stays: it changed after the run made it
void PlanMadeNodes(const RunRecord& record, const MachineNow& now, RecoveryPlan& plan) {
    if (!record.madeNoted) return;
    // Each node standing is looked up by its path: a run may make tens of
    // thousands. The first line of a path speaks for it.
    std::unordered_map<std::string, const std::string*> marks;
    for (const auto& [path, mark] : record.madeNodes) marks.emplace(path, &mark);
    std::unordered_set<std::string> named;
    for (const auto& [path, why] : plan.madeFilesToKeep) named.insert(path);
    for (const auto& [path, standing] : now.madeNodes) {
        const auto found = marks.find(path);
        const std::string* noted = found == marks.end() ? nullptr : found->second;
        if (noted != nullptr && IsNodeAsMade(*noted, standing)) continue;
        if (named.count(path) != 0) continue;  // named already
        if (noted != nullptr && *noted == kWritingMark && standing.size() > 2 &&
            standing.compare(standing.size() - 2, 2, " d") == 0) {
            continue;
        }
        plan.madeNodesToKeep.emplace_back(path, noted == nullptr ? "this run did not make it"
                                                : *noted == kWritingMark
                                                    ? "this run was making it when it stopped, and it cannot be told "
                                                      "from one saved there since"
                                                    : "it changed after this run made it");
    }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> CommittedVersions(const RunRecord& record, const MachineNow& now) {
    std::vector<std::pair<std::string, std::string>> committed;
    for (const auto& [name, before] : record.versionsBefore) {
        const std::string* version = Find(now.versions, name);
        if (version != nullptr && !version->empty() && *version != before) committed.emplace_back(name, *version);
    }
    return committed;
}

bool CommitHappened(const RunRecord& record, const MachineNow& now) {
    if (record.step == "committed" || record.step == "completion" || record.step == "done") return true;
    if (record.step != "packages") return false;
    for (const auto& [name, before] : record.versionsBefore) {
        const std::string* version = Find(now.versions, name);
        if (version != nullptr && *version != before) return true;
    }
    return false;
}

bool RollBackTakesOffPackages(const RunRecord& record) {
    if (record.kind == "install") return true;
    // An upgrade without a previous product to put back would leave no
    // product at all.
    return record.kind == "upgrade" && !record.previousCopy.empty() && record.previousCopyWhole == 1;
}

RecoveryPlan PlanRollBack(const RunRecord& record, const MachineNow& now) {
    RecoveryPlan plan;
    plan.action = RecoveryPlan::Action::RollBack;
    plan.putBackPreviousProduct = !record.previousCopy.empty() && record.previousCopyWhole == 1;
    // Only a package still at the version the run committed is the run's;
    // with nothing to put back in its place, only one that was not
    // installed before the run: an install over a package it found (a
    // forced root) leaves that one to its owner.
    if (RollBackTakesOffPackages(record)) {
        for (const auto& [name, committed] : record.versionsCommitted) {
            const std::string* version = Find(now.versions, name);
            const std::string* before = Find(record.versionsBefore, name);
            const bool added = before != nullptr && before->empty();
            if (!committed.empty() && version != nullptr && *version == committed &&
                (plan.putBackPreviousProduct || added)) {
                plan.packagesToTakeOff.push_back(name);
            }
        }
    }
    PlanSavedFiles(record, now, plan);
    PlanMadeFiles(record, now, plan);
    PlanMadeNodes(record, now, plan);
    return plan;
}

RecoveryPlan PlanRecovery(const RunRecord& record, const MachineNow& now, bool onlySweep) {
    RecoveryPlan plan;
    // A run that ended with part of its copy left only sweeps.
    if (onlySweep || record.kind == "prepare" || record.kind == "bundle" || record.step == "done") return plan;
    if (record.kind == "uninstall") {
        plan.action = RecoveryPlan::Action::FinishUninstall;
        return plan;
    }
    const bool complete =
        record.recovery.empty() ? CommitHappened(record, now) : record.recovery == "complete";
    if (complete) {
        plan.action = RecoveryPlan::Action::Complete;
        return plan;
    }
    return PlanRollBack(record, now);
}

bool WrittenMarkValid(const std::string& mark) { return mark == kWritingMark || mark == "-" || IsDigest(mark); }

std::string NodeMark(const std::string& path) {
    const size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos || cut + 1 == path.size()) return "?";
    zqplat::DirectoryHandle parent;
    if (const int error = parent.Open(path.substr(0, cut), true); error != 0) {
        return error == ENOENT || error == ENOTDIR ? "-" : "?";
    }
    return zqsetup::NodeMarkAt(parent.Descriptor(), path.substr(cut + 1));
}

bool IsNodeAsMade(const std::string& noted, const std::string& now) {
    return noted == now && noted.size() > 2 && noted.back() != '?' && noted.back() != '-';
}

bool LiesBelow(const std::string& path, const std::string& directory) {
    const size_t length = !directory.empty() && directory.back() == '\\' ? directory.size() - 1 : directory.size();
    return length > 0 && path.size() > length + 1 && path.compare(0, length, directory, 0, length) == 0 &&
           path[length] == '\\';
}

std::string MadeEntryOf(const RunRecord& r, const std::string& path) {
    if (!r.madeNoted || !r.existingNoted || r.target.empty()) return std::string();
    if (std::find(r.existingEntries.begin(), r.existingEntries.end(), path) != r.existingEntries.end()) {
        return std::string();
    }
    for (const std::string& entry : r.listedEntries) {
        if (LiesBelow(entry, r.target) && (path == entry || LiesBelow(path, entry))) return entry;
    }
    return std::string();
}

std::vector<std::string> MadeNodesNow(const RunRecord& record) {
    std::vector<std::string> nodes;
    if (record.target.empty() || !record.existingNoted) return nodes;
    // A target the run found full holds as many entries as it walks.
    const std::unordered_set<std::string> existing(record.existingEntries.begin(), record.existingEntries.end());
    const auto existed = [&existing](const std::string& path) { return existing.count(path) != 0; };
    for (const std::string& entry : record.listedEntries) {
        zqplat::FileStatus status;
        if (!LiesBelow(entry, record.target) || zqplat::StatPath(entry, status, false) != 0) continue;
        if (!existed(entry)) nodes.push_back(entry);
        if (!zqplat::IsDirectoryMode(status.mode)) continue;
        // Breadth-first over the growing list, parents before their entries.
        const CCPath directory(entry.c_str());
        CCStringList relative;
        ListDirectory(directory, relative, nullptr);
        for (int i = 0; i < relative.Length(); ++i) {
            const CCString name(relative.GetAt(i));
            CCPath full(directory);
            full.Append(name.GetString());
            CCString text(full.FullPath());
            CCPath::StripSeparators(text);
            if (name.Length() > 0 && name.GetAt(name.Length() - 1) == '/') {
                ListDirectory(CCPath(text), relative, name.GetString());
            }
            if (!existed(text.GetString())) nodes.push_back(text.GetString());
        }
    }
    return nodes;
}

std::string FileMark(const std::string& path) {
    const size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos || cut + 1 == path.size()) return kUnreadableMark;
    // Only "no such entry" is nothing there; any other failure to look
    // says nothing of what stands.
    zqplat::DirectoryHandle parent;
    if (const int error = parent.Open(path.substr(0, cut), true); error != 0) {
        return error == ENOENT || error == ENOTDIR ? "-" : kUnreadableMark;
    }
    int error = 0;
    const int fd = parent.OpenRegularFile(path.substr(cut + 1), &error);
    if (fd < 0) return error == ENOENT ? "-" : error == ELOOP || error == EINVAL ? "?" : kUnreadableMark;
    std::string digest;
    const bool read = zqsetup::DigestDescriptor(fd, digest);
    zqplat::CloseDescriptor(fd);
    if (!read) return kUnreadableMark;
    return IsDigest(digest) ? digest : std::string("?");
}

bool ReadVersionsNow(const RunRecord& record, MachineNow& now) {
    bool answered = true;
    for (const auto* versions : {&record.versionsBefore, &record.versionsCommitted}) {
        for (const auto& [name, ignored] : *versions) {
            if (Find(now.versions, name) != nullptr) continue;
            KIVResultList found;
            const int code = KIV::Query(name.c_str(), found, nullptr);
            if (code != KIV_ERR_OK && code != KIV_ERR_NOTFOUND) answered = false;
            const bool installed = code == KIV_ERR_OK && found.GetAt(0) != nullptr;
            now.versions.emplace_back(name, installed ? found.GetAt(0)->version.GetString() : "");
        }
    }
    return answered;
}

bool ReadMachineNow(const RunRecord& record, MachineNow& now) {
    const bool answered = ReadVersionsNow(record, now);
    for (const auto& [original, copy] : record.savedFiles) {
        now.savedFiles.emplace_back(original, FileMark(original));
        now.savedCopies.emplace_back(original, FileMark(copy));
    }
    for (const auto& [path, written] : record.writtenFiles) {
        if (Find(record.savedFiles, path) == nullptr) now.madeFiles.emplace_back(path, FileMark(path));
    }
    if (record.madeNoted) {
        // A package's files may be tens of thousands: only a node the
        // record names is read.
        std::unordered_set<std::string> noted;
        for (const auto& [path, mark] : record.madeNodes) noted.insert(path);
        for (const std::string& path : MadeNodesNow(record)) {
            now.madeNodes.emplace_back(path, noted.count(path) != 0 ? NodeMark(path) : std::string("?"));
        }
    }
    return answered;
}
