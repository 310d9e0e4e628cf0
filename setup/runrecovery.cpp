// The record of a run under way, and the recovery of a run that was killed:
// the next setup.exe run rolls it back or completes it before it does
// anything else.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ccerror.h"
#include "foundation/ccfile.h"
#include "foundation/ccprofile.h"
#include "kiv/kivapi.h"
#include "kiv/kivresult.h"
#include "platform/directoryhandle.h"
#include "platform/filereplacement.h"
#include "platform/filesync.h"
#include "platform/filesystem.h"
#include "platform/pathmap.h"
#include "platform/processinfo.h"
#include "platform/registry.h"
#include "platform/systemroot.h"
#include "platform/terminal.h"
#include "platform/testhold.h"
#include "setup/installation.h"
#include "setup/integration.h"
#include "setup/recoveryplan.h"
#include "setup/rewrittenfiles.h"
#include "setup/savedfilemode.h"
#include "setup/treewalk.h"
#include "support/productversion.h"
#include "setup/changepoint.h"
#include "setup/runcause.h"

namespace {

// The record that notes the temporary files this process makes.
// Read by whichever thread makes a temporary file (the package manager's
// worker too).
std::atomic<RunRecord*> g_recordingRun{nullptr};

bool NoteTempFile(const char* name, bool forget) {
    RunRecord* const record = g_recordingRun.load();
    if (record == nullptr || name == nullptr) return true;
    if (forget) {
        record->Update([name](RunRecord& r) { std::erase(r.workingFiles, std::string(name)); });
        return true;
    }
    return record->AddWorkingFile(name) == 0;
}

// Whether a registry key the run made for a moment still stands.
bool KeyStands(const std::string& key) {
    HKEY open = nullptr;
    const int32_t found = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &open);
    if (found == ERROR_SUCCESS) RegCloseKey(open);
    return found != ERROR_FILE_NOT_FOUND;
}

// Takes back the keys (deepest first) that a run made for a moment and
// could not delete: each that still stands empty goes; one that holds a
// key or a value now is no longer only the run's, and stays. False when
// one could not be looked at or deleted.
bool RemoveWorkingKeys(const std::vector<std::string>& keys) {
    bool removed = true;
    for (const std::string& key : keys) {
        HKEY open = nullptr;
        const int32_t found = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &open);
        if (found == ERROR_FILE_NOT_FOUND) continue;
        uint32_t subKeys = 0;
        uint32_t values = 0;
        const int32_t info = found != ERROR_SUCCESS ? found
                                                    : RegQueryInfoKeyA(open, nullptr, nullptr, nullptr, &subKeys, nullptr,
                                                                       nullptr, &values, nullptr, nullptr, nullptr, nullptr);
        if (found == ERROR_SUCCESS) RegCloseKey(open);
        if (info != ERROR_SUCCESS) {
            removed = false;
            continue;
        }
        if (subKeys != 0 || values != 0) continue;
        if (const int refused = zqsetup::ChangePoint("registry-delete", key)) {
            zqsetup::NoteFailedChange("registry-delete", key, refused);
            removed = false;
        } else if (RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str()) != ERROR_SUCCESS) {
            removed = false;
        }
    }
    return removed;
}

// Whether path is one of the files of the user's in the record's target:
// the files a run saves before it writes them, or makes there.
bool IsUserFileOf(const RunRecord& r, const std::string& path) {
    if (r.target.empty()) return false;
    for (const char* name : kUserFiles) {
        if (path == r.target + "\\" + name) return true;
    }
    return false;
}

// Whether a change of this kind may make a node.
bool Makes(const char* kind) {
    for (const char* making : {"write", "create", "copy", "mkdir", "replace", "rename"}) {
        if (std::strcmp(kind, making) == 0) return true;
    }
    return false;
}

// The journal's lines still waiting for what their change left ("*"
// lines written before it): the nodes of the last change. Only the run's
// own thread makes changes; the lock covers the package manager's worker.
std::mutex g_pendingLock;
std::vector<RunJournal::Line> g_pending;

// The lines after a change: what each node of its lines before now is.
std::vector<RunJournal::Line> AfterLines(std::vector<RunJournal::Line> pending) {
    // A node's mark holds its file's digest: the file is read once.
    std::unordered_map<std::string, std::string> made;
    for (RunJournal::Line& line : pending) {
        if (line.tag == "made") made[line.path] = line.mark = NodeMark(line.path);
    }
    for (RunJournal::Line& line : pending) {
        if (line.tag == "made") continue;
        const auto node = made.find(line.path);
        const size_t blank = node == made.end() ? std::string::npos : node->second.rfind(' ');
        line.mark = blank != std::string::npos && WrittenMarkValid(node->second.substr(blank + 1))
                        ? node->second.substr(blank + 1)
                        : FileMark(line.path);
    }
    // A file read while it could not be looked at stays a write under way.
    std::erase_if(pending, [](const RunJournal::Line& line) {
        return line.tag == "wrote" && !WrittenMarkValid(line.mark);
    });
    return pending;
}

// Notes what the changes whose lines after never came left (a change whose
// caller gave no word once it was made, or that failed half way): the run
// is past them. The lines are written unsynced; the next line before a
// change syncs them.
int NotePending(RunRecord& record) {
    std::vector<RunJournal::Line> pending;
    {
        std::lock_guard<std::mutex> hold(g_pendingLock);
        pending.swap(g_pending);
    }
    return record.Note(AfterLines(std::move(pending)), false);
}

// The run's line before it changes a file of the user's ("wrote", "*"), or
// may make a node inside an entry the run made ("made", "*", with every
// directory on its way that is not there yet): synced before the change is
// made, so a kill from here on finds it named. A line that cannot be
// written refuses the change.
int BeforeOwnChange(const char* kind, const std::string& path) {
    RunRecord* const record = g_recordingRun.load();
    if (record == nullptr) return 0;
    // A run whose record could not be written makes no further change:
    // the record on the disk says what it did up to here.
    if (record->WriteFailed()) return EIO;
    // A put-back of what stood before needs no mark: killed in it, the file
    // holds what the run wrote or its saved copy, and either is told apart.
    if (std::strcmp(kind, "restore") == 0) return 0;
    NotePending(*record);
    std::vector<RunJournal::Line> lines;
    record->Read([&](const RunRecord& r) {
        if (!r.active) return;
        const std::string entry = Makes(kind) ? MadeEntryOf(r, path) : std::string();
        if (!entry.empty()) {
            std::vector<std::string> way;
            for (std::string up = path; up.size() > entry.size();) {
                up.resize(up.find_last_of('\\'));
                if (NodeMark(up) == "-") way.push_back(up);
            }
            for (auto it = way.rbegin(); it != way.rend(); ++it) lines.push_back({"made", *it, kWritingMark});
            lines.push_back({"made", path, kWritingMark});
        }
        if (IsUserFileOf(r, path)) lines.push_back({"wrote", path, kWritingMark});
    });
    if (lines.empty()) return 0;
    const int written = record->Note(lines, true);
    if (written != 0) return written == RunRecord::kRefused ? EPERM : written;
    std::lock_guard<std::mutex> hold(g_pendingLock);
    g_pending = std::move(lines);
    return 0;
}

// The run's lines after the change: what the file now holds, and what each
// node the change made is. Unwritten, the mark stays "*" and a roll-back
// treats the node as one that may be the run's or someone else's
// (recoveryplan.cpp).
void AfterOwnChange(const std::string& /*path*/) {
    RunRecord* const record = g_recordingRun.load();
    if (record == nullptr) return;
    NotePending(*record);
}

const zqsetup::ChangeObserver kOwnChanges{BeforeOwnChange, AfterOwnChange};

// The nodes inside the entries the run made, with their marks, just before
// a package script's command runs (the package manager's thread).
std::unordered_map<std::string, std::string> g_beforeScript;

// What tells a node's change across a command without reading it: its
// type, size and times (a new node is told by its absence before).
std::unordered_map<std::string, std::string> MadeNodeStates(const RunRecord& r) {
    std::unordered_map<std::string, std::string> states;
    for (const std::string& path : MadeNodesNow(r)) {
        zqplat::FileStatus status;
        const int error = zqplat::StatPath(path, status, false);
        states.emplace(path, error != 0 ? "?" : std::to_string(status.mode) + " " + std::to_string(status.size) +
                                                    " " + std::to_string(status.modifyTimeNs));
    }
    return states;
}

// What a package script's command alone made inside the entries the run
// made is the run's: each node new across the command, with the
// directories on its way that were not there before the run (the package
// manager made them for the package), and the new mark of each node of the
// run's the command changed. Nothing else that stands there is the run's.
void WatchScript(bool after) {
    RunRecord* const record = g_recordingRun.load();
    if (record == nullptr || record->WriteFailed()) return;
    bool noting = false;
    record->Read([&](const RunRecord& r) { noting = r.active && r.madeNoted && r.existingNoted; });
    if (!noting) return;
    if (!after) {
        record->Read([](const RunRecord& r) { g_beforeScript = MadeNodeStates(r); });
        return;
    }
    record->ReloadJournal();
    std::vector<RunJournal::Line> lines;
    record->Read([&](const RunRecord& r) {
        std::unordered_map<std::string, std::string> own(r.madeNodes.begin(), r.madeNodes.end());
        std::set<std::string> noted;
        const auto note = [&](const std::string& path, const std::string& mark) {
            if (noted.insert(path).second) lines.push_back({"made", path, mark});
        };
        for (const auto& [path, state] : MadeNodeStates(r)) {
            const auto before = g_beforeScript.find(path);
            if (before == g_beforeScript.end()) {
                const std::string entry = MadeEntryOf(r, path);
                if (entry.empty()) continue;
                for (std::string up = path; up.size() > entry.size();) {
                    up.resize(up.find_last_of('\\'));
                    if (own.count(up) == 0 && g_beforeScript.count(up) != 0) note(up, NodeMark(up));
                }
                note(path, NodeMark(path));
            } else if (before->second != state && own.count(path) != 0) {
                note(path, NodeMark(path));
            }
        }
    });
    g_beforeScript.clear();
    // Parents first, as the journal keeps them.
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    record->Note(lines, true);
}

// Starts or ends the notes of the run whose record is record (nullptr:
// none): its temporary files and its changes of the user's files.
void RecordRun(RunRecord* record) {
    g_recordingRun = record;
    {
        std::lock_guard<std::mutex> hold(g_pendingLock);
        g_pending.clear();
    }
    CCSetTempNameObserver(record != nullptr ? NoteTempFile : nullptr);
    zqsetup::SetChangeObserver(record != nullptr ? &kOwnChanges : nullptr);
    KIV::SetScriptWatch(record != nullptr ? WatchScript : nullptr);
}

// The record of this process from its start until its run object begins
// its own record: the working files made while the run only reads and asks
// (the copy of install.ini, the account files) are recorded before they
// exist, so a kill at any moment leaves nothing the next run does not sweep.
RunRecord& StartRecord() {
    static RunRecord record;
    return record;
}

// ---- what a record may name ----
//
// A record is only acted on when everything it names lies where that kind
// of file lives: a planted or stale record must never make a run delete,
// overwrite or append to anything else.

// Whether part is a part of a Windows path that names what it says.
bool ValidPart(const std::string& part) { return zqplat::WindowsNameFault(part) == zqplat::NameFault::kNone; }

// Whether every '\'-separated part of text from at on is a valid part.
bool ValidParts(const std::string& text, size_t at) {
    while (at <= text.size()) {
        size_t end = text.find('\\', at);
        if (end == std::string::npos) end = text.size();
        if (!ValidPart(text.substr(at, end - at))) return false;
        at = end + 1;
    }
    return true;
}

// Whether path lies strictly below directory (both Windows texts, compared
// exactly), every part after it valid.
bool Inside(const std::string& path, const std::string& directory) {
    if (directory.empty() || path.size() <= directory.size() + 1) return false;
    if (path.compare(0, directory.size(), directory) != 0 || path[directory.size()] != '\\') return false;
    return ValidParts(path, directory.size() + 1);
}

bool InTemp(const std::string& path) { return Inside(path, zqplat::TempDirectory()); }

// A log of the run's own: odxinstall.log or odxinstall_<n>.log, in Temp or
// in the target.
bool OwnLogPath(const std::string& path, const std::string& target) {
    const size_t bar = path.rfind('\\');
    if (bar == std::string::npos) return false;
    const std::string parent = path.substr(0, bar);
    const std::string leaf = path.substr(bar + 1);
    if (parent != zqplat::TempDirectory() && (target.empty() || parent != target)) return false;
    if (leaf == "odxinstall.log") return true;
    const std::string head = "odxinstall_";
    if (leaf.size() <= head.size() + 4 || leaf.compare(0, head.size(), head) != 0 ||
        leaf.compare(leaf.size() - 4, 4, ".log") != 0) {
        return false;
    }
    for (size_t i = head.size(); i < leaf.size() - 4; ++i) {
        if (leaf[i] < '0' || leaf[i] > '9') return false;
    }
    return true;
}

// What a run of each kind records (steps, and whether it saves the
// previous product or the user's files); anything else is not acted on.
//   kind       steps                                            previous copy, saved files
//   prepare    started (no change made yet, working files only)  no
//   install    started prepared packages committed completion   yes
//   upgrade    started prepared packages committed completion   yes
//   bundle     started prepared packages committed completion   no
// and "done" after any of the three's: the run ended, and only the rest of
// its copy of the previous product is left to delete.
//   uninstall  started removing removed                          no
struct KindRule {
    const char* kind;
    std::vector<const char*> steps;
    bool savesFiles;
};

const KindRule* RuleOf(const std::string& kind) {
    static const std::vector<const char*> installSteps = {"started", "prepared", "packages", "committed",
                                                          "completion", "done"};
    static const KindRule rules[] = {{"prepare", {"started"}, false},
                                     {"install", installSteps, true},
                                     {"upgrade", installSteps, true},
                                     {"bundle", installSteps, false},
                                     {"uninstall", {"started", "removing", "removed"}, false}};
    for (const KindRule& rule : rules) {
        if (kind == rule.kind) return &rule;
    }
    return nullptr;
}

bool HasControl(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Why a text or a path the record names is malformed, or "".
std::string MalformedField(const RunRecord& r) {
    const std::pair<const char*, const std::string*> texts[] = {
        {"kind", &r.kind}, {"step", &r.step}, {"previous_version", &r.previousVersion},
        {"hostname", &r.hostname}, {"root_before", &r.rootBefore}};
    for (const auto& [key, value] : texts) {
        if (HasControl(*value)) return "its " + std::string(key) + " holds a control character";
    }
    const std::pair<const char*, const std::string*> paths[] = {
        {"target", &r.target},           {"old_target", &r.oldTarget},   {"install_ini", &r.installIni},
        {"log", &r.log},                 {"upgrade_dir", &r.upgradeDir}, {"upgrade_ini", &r.upgradeIni},
        {"previous_copy", &r.previousCopy}};
    for (const auto& [key, value] : paths) {
        if (std::string fault = value->empty() ? "" : WindowsPathFault(*value); !fault.empty()) {
            return "its " + std::string(key) + " is no valid path (" + fault + ")";
        }
    }
    // The medium and the language file are only read from, wherever the
    // user keeps them.
    for (const auto& [key, value] : {std::pair{"source", &r.source}, std::pair{"loc_file", &r.locFile}}) {
        if (std::string fault = value->empty() ? "" : HostPathFault(*value); !fault.empty()) {
            return "its " + std::string(key) + " is no valid path (" + fault + ")";
        }
    }
    if (!r.programGroup.empty() && !ValidParts(r.programGroup, 0)) return "its program_group is no valid name";
    // The previous shortcuts go back by these names: each is one name inside
    // the group folder.
    const PreviousIntegration& previous = r.previousIntegration;
    if (!previous.fault.empty()) return previous.fault;
    if (std::string fault = previous.groupFolder.empty() ? "" : WindowsPathFault(previous.groupFolder); !fault.empty()) {
        return "its previous integration's group is no valid path (" + fault + ")";
    }
    for (const auto& [leaf, content] : previous.groupFiles) {
        if (leaf.empty() || leaf.find('\\') != std::string::npos || !ValidParts(leaf, 0)) {
            return "its previous integration names a file that is no valid name";
        }
    }
    // The working files and saved copies lie inside Temp, a saved original
    // is a file of the target: their parts are checked there.
    for (const std::string& name : r.existingEntries) {
        if (HasControl(name)) return "an existing entry holds a control character";
    }
    for (const std::string& name : r.listedEntries) {
        if (HasControl(name)) return "a listed entry holds a control character";
    }
    if (HasControl(r.runId) || HasControl(r.recovery)) return "its run id or recovery holds a control character";
    if (!r.takenAway.empty() && !WrittenMarkValid(r.takenAway)) return "its taken_away is no digest";
    if (!r.takingAway.empty() && (r.takingAway.size() != 40 || !WrittenMarkValid(r.takingAway))) {
        return "its taking_away is no digest";
    }
    for (const std::string& name : r.packagesBefore) {
        if (HasControl(name)) return "a package name holds a control character";
    }
    for (const auto* versions : {&r.versionsBefore, &r.versionsCommitted}) {
        for (const auto& [name, version] : *versions) {
            if (HasControl(name) || HasControl(version)) return "a package version holds a control character";
        }
    }
    return std::string();
}

// Why the record may not be acted on, or "" when it may.
std::string Distrust(const RunRecord& r) {
    if (const std::string malformed = MalformedField(r); !malformed.empty()) return malformed;
    const KindRule* rule = RuleOf(r.kind);
    if (rule == nullptr) return "its kind \"" + r.kind + "\" is unknown";
    bool knownStep = false;
    for (const char* step : rule->steps) knownStep = knownStep || r.step == step;
    if (!knownStep) return "the step \"" + r.step + "\" is no step of a run of kind " + r.kind;
    if (!r.recovery.empty() &&
        (!rule->savesFiles || (r.recovery != "rollback" && r.recovery != "complete"))) {
        return "its recovery \"" + r.recovery + "\" is none a run of kind " + r.kind + " decides";
    }
    if (r.previousCopyWhole != 0 && r.previousCopyWhole != 1) return "its previous_copy_whole is neither 0 nor 1";
    if (r.previousRestored != 0 && r.previousRestored != 1) return "its previous_restored is neither 0 nor 1";
    if (!rule->savesFiles && (!r.previousCopy.empty() || !r.savedFiles.empty())) {
        return "a run of kind " + r.kind + " saves no files";
    }
    for (const std::string& file : r.workingFiles) {
        if (!InTemp(file)) return "the working file " + file + " lies outside the temporary directory";
    }
    // The copy's temporary name, which the run removes with it, is the
    // copy's name without ".prev": it is checked as the copy is.
    if (!r.previousCopy.empty() &&
        (!InTemp(r.previousCopy) || r.previousCopy.size() < 6 ||
         r.previousCopy.compare(r.previousCopy.size() - 5, 5, ".prev") != 0 ||
         !InTemp(r.previousCopy.substr(0, r.previousCopy.size() - 5)))) {
        return "the copy of the previous product " + r.previousCopy + " is not one of the run's own";
    }
    // The moved files' directory is always upgrade\ below the target, and
    // their record upgrade.ini in it.
    if (!r.upgradeDir.empty() && (r.target.empty() || r.upgradeDir != r.target + "\\upgrade")) {
        return "the upgrade directory " + r.upgradeDir + " is not that of the target";
    }
    if (!r.upgradeIni.empty() && (r.upgradeDir.empty() || r.upgradeIni != r.upgradeDir + "\\upgrade.ini")) {
        return "the upgrade record " + r.upgradeIni + " is not that of the upgrade directory";
    }
    for (const auto& [original, copy] : r.savedFiles) {
        if (!InTemp(copy)) return "the saved copy " + copy + " lies outside the temporary directory";
        bool userFile = false;
        for (const char* name : kUserFiles) userFile = userFile || original == r.target + "\\" + name;
        if (r.target.empty() || !userFile) return "the saved file " + original + " is none the run saves";
    }
    for (const auto& [node, mark] : r.madeNodes) {
        // Only a node inside the target is ever removed as one the run made
        // (MadeNodesNow): a line naming any other is of no use, not a harm.
        if (HasControl(node) || HasControl(mark)) return "the mark of the made node " + node + " holds a control character";
    }
    for (const auto& [original, written] : r.writtenFiles) {
        if (!WrittenMarkValid(written)) return "what the run wrote into " + original + " is no digest";
        if (!IsUserFileOf(r, original)) return "the written file " + original + " is none the run writes";
    }
    if (!r.log.empty() && !OwnLogPath(r.log, r.target)) return "the log " + r.log + " is none of the run's own";
    if (r.kind == "uninstall") {
        if (r.target.empty() || r.installIni != r.target + "\\install.ini") {
            return "the install.ini " + r.installIni + " is not that of the target";
        }
    } else if (!r.installIni.empty() && !InTemp(r.installIni)) {
        // The completion names the target's install.ini once it is there.
        const bool placed = rule->savesFiles && (r.step == "completion" || r.step == "done") &&
                            !r.target.empty() &&
                            r.installIni == r.target + "\\install.ini";
        if (!placed) return "the working install.ini " + r.installIni + " lies outside the temporary directory";
    }
    return std::string();
}

}  // namespace

std::string RecordFault(const RunRecord& record) { return Distrust(record); }

namespace {

bool StepAtLeastCommitted(const std::string& step) {
    return step == "committed" || step == "completion" || step == "done";
}

// The places this machine's own records give the product: ODXROOT in the
// package manager's registry, the directory of the product key and the
// program of the uninstall entry. False when the package manager could not
// answer (busy, unreadable): the places are then unknown.
bool ProductPlaces(const Installation& run, std::vector<std::string>& places) {
    CCString root;
    const int code = KIV::GetRegistryValue("ODXROOT", root);
    if (code != KIV_ERR_OK && code != KIV_ERR_NOTFOUND) return false;
    if (code == KIV_ERR_OK) {
        const CCString stored = run.StoredRootPath(root.GetString());
        if (stored.Length() > 0) places.push_back(WithoutClosingSeparator(stored.GetString()));
    }
    RegisteredProductPlaces(places);
    return true;
}

// Why the places the record acts on are not this machine's own, or "": a
// record copied in from another machine, or left by an older state, names
// a product this machine does not have there. An uninstall acts on the
// product's directory; an upgrade rolls back into, and runs the service
// program of, the previous directory, which is the product's or the one
// the machine's records name. *unknown is set when the package manager
// could not tell; *gone when the machine names the product nowhere.
std::string NotTheMachines(const Installation& run, const RunRecord& r, bool* unknown, bool* gone) {
    std::string place;
    if (r.kind == "uninstall") place = r.target;
    if (r.kind == "upgrade") place = r.oldTarget;
    if (place.empty()) return std::string();
    place = WithoutClosingSeparator(place);
    std::vector<std::string> places;
    if (!ProductPlaces(run, places)) {
        *unknown = true;
        return "the package manager could not say where the product lies";
    }
    *gone = places.empty();
    // Never the copy's word: a copy in Temp names whatever its maker wrote.
    const auto named = [&places](const std::string& path) {
        return std::find(places.begin(), places.end(), WithoutClosingSeparator(path)) != places.end();
    };
    if (named(place)) return std::string();
    // Past its commit, an upgrade into a new directory has made that the
    // product's place (and its copy may be gone): it is completed there,
    // and of the previous directory only the old VERSION goes.
    if (r.kind == "upgrade" && StepAtLeastCommitted(r.step) && !r.target.empty() && named(r.target)) {
        return std::string();
    }
    return "the directory " + place + " it names is not where this machine has the product";
}


// Why the record is not that of the run this machine has under way, or "":
// only the run whose id the registry carries may be finished. A record
// copied back from an earlier moment, or left by an earlier run, names
// another id or none. *unknown when the registry could not be read.
std::string NotBoundToTheMachine(const RunRecord& r, bool* unknown) {
    bool failed = false;
    const std::string id = MachineRunId(&failed);
    if (failed) {
        *unknown = true;
        return "the registry could not say which run this machine has under way";
    }
    if (r.runId.empty()) return "it carries no run id";
    if (id != r.runId) return "its run id " + r.runId + " is not that of the run this machine has under way";
    return std::string();
}

// Where the copies of a previous installation lie in Temp, for a run that
// sets its record aside: the copy may hold the only files left of the
// previous product (its packages may be gone), so the user is told where.
std::string PreviousCopiesInTemp() {
    zqplat::DirectoryListing listing;
    const std::string temp = zqplat::TempDirectory();
    if (listing.Open(temp) != 0) return std::string();
    std::vector<std::string> copies;
    zqplat::DirectoryEntry entry;
    while (listing.Next(entry)) {
        const std::string& name = entry.name;
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".prev") == 0) {
            copies.push_back(zqplat::ToHostPath(temp + "\\" + name));
        }
    }
    if (copies.empty()) return std::string();
    std::sort(copies.begin(), copies.end());
    std::string text = "; the files of the previous installation may be in its copy ";
    for (size_t i = 0; i < copies.size(); ++i) text += (i == 0 ? "" : ", ") + copies[i];
    return text;
}

}  // namespace

bool Installation::RecordFromStart(std::string& problem) {
    const std::string id = NewRunId();
    if (id.empty()) {
        problem = "no id could be drawn for this run from the random source";
        return false;
    }
    // The machine carries the id before the record names it, so a record
    // always finds its id there while its run lasts. A user who may not
    // write the registry is refused before any change anyway; the record
    // of such a run binds nothing and is never acted on.
    SetMachineRunId(id);
    const int written = StartRecord().Update([&id](RunRecord& r) {
        r.active = true;
        r.pid = zqplat::CurrentProcessId();
        r.runId = id;
        r.kind = "prepare";
        r.step = "started";
    });
    if (written != 0) {
        // Unrecorded, a kill could not be undone: the run stops before it
        // makes anything.
        StartRecord().Update([](RunRecord& r) { r.active = false; });
        // No language is chosen yet: the words of the English file beside
        // the program.
        RunTexts english;
        english.ccpLocFile = ProgramDirectory();
        english.ccpLocFile.Append("setup_en.loc");
        problem = "the record of this run, " + zqplat::ToHostPath(RunRecord::Path()) + ", could not be written (" +
                  (written == RunRecord::kRefused ? StartRecord().WriteFault(written)
                                                  : std::string(english.ErrnoReason(written).GetString())) +
                  ")";
        return false;
    }
    RecordRun(&StartRecord());
    return true;
}

namespace {

// The record goes before the machine's id: a record that could not be
// removed stays bound to the machine, whole as last written, and the next
// run finishes it (an id without a record binds nothing). true once it is
// gone.
bool DropRecord() {
    if (RunRecord::Remove() != 0) return false;
    // A journal without its record names nothing: the next run's start
    // deletes one a kill left here.
    RunJournal::Remove();
    ClearMachineRunId();
    return true;
}

}  // namespace

void Installation::NoteWorkingKeys(const std::vector<std::string>& keys) {
    RunRecord* const record = g_recordingRun.load();
    if (record == nullptr || keys.empty()) return;
    bool known = true;
    record->Read([&](const RunRecord& r) {
        for (const std::string& key : keys) {
            known = known && std::find(r.workingKeys.begin(), r.workingKeys.end(), key) != r.workingKeys.end();
        }
    });
    if (known) return;
    record->Update([&](RunRecord& r) {
        for (const std::string& key : keys) {
            if (std::find(r.workingKeys.begin(), r.workingKeys.end(), key) == r.workingKeys.end()) {
                r.workingKeys.push_back(key);
            }
        }
    });
}

void Installation::EndStartRecord() {
    if (g_recordingRun == &StartRecord()) RecordRun(nullptr);
    bool wasActive = false;
    bool fileLeft = false;
    StartRecord().Read([&](const RunRecord& r) {
        wasActive = r.active;
        for (const std::string& file : r.workingFiles) fileLeft = fileLeft || CCPath(file.c_str()).Exists();
        for (const std::string& key : r.workingKeys) fileLeft = fileLeft || KeyStands(key);
    });
    // A working file or key that stays (one whose deletion failed, as the
    // log's placeholder or the permission probe's key) keeps the record,
    // which the next run's start sweeps: dropped, it would name it to
    // nobody.
    if (!wasActive || fileLeft) return;
    StartRecord().Update([](RunRecord& r) { r.active = false; });
    // One that stays is swept by the next run: it had changed nothing.
    DropRecord();
}

bool Installation::BeginRunRecord(const char* kind) {
    // The room the record needs is held before the run's first change: on
    // a disk too full for it the run changes nothing.
    if (const int room = RunRecord::ReserveRoom()) {
        const std::string fault = facts.texts.ErrnoReason(room).GetString();
        Log("No room for the record of this run could be reserved (%s).\n", fault.c_str());
        RunRecord::ReleaseRoom();
        recordRefused = facts.bUninstallMode ? UNINSTALL_FAIL_PERMISSIONS : INSTALL_FAIL_PERMISSIONS;
        facts.texts.SetResultCause(static_cast<InstallResult>(recordRefused),
                                   (std::string(facts.texts.Text("SID_CAUSE_NO_ROOM_FOR_RECORD",
                                                                 zqplat::ToHostPath(RunRecord::RoomPath()).c_str())
                                                    .GetString()) +
                                    " (" + fault + "); " + facts.texts.Text("SID_CAUSE_NOTHING_CHANGED").GetString())
                                       .c_str());
        return false;
    }
    std::string id;
    StartRecord().Update([&](RunRecord& r) { id = r.runId; });
    if (id.empty()) id = runRecord.runId.empty() ? NewRunId() : runRecord.runId;
    // Without the machine's word for its id, the record of this run would
    // be set aside after a kill: the run stops before its first change (the
    // start record, still whole, keeps what it noted).
    const int bound = id.empty() ? ERROR_CANTWRITE : SetMachineRunId(id);
    if (bound != ERROR_SUCCESS) {
        Log("The id of this run could not be written in the registry (%d).\n", bound);
        recordRefused = RegistryFailure(bound, facts.bUninstallMode ? UNINSTALL_FAIL_PERMISSIONS : INSTALL_FAIL_PERMISSIONS,
                                        (std::string(facts.texts.Text("SID_CAUSE_RUN_NOT_RECORDED").GetString()) + "; " +
                                         facts.texts.Text("SID_CAUSE_NOTHING_CHANGED").GetString())
                                            .c_str());
        RunRecord::ReleaseRoom();
        return false;
    }
    // A key the permission probe could not take back is taken back before
    // the run's own record begins, which never carries one: on a registry
    // that still refuses it, the run stops and the start record, kept,
    // leads the next run to it.
    std::vector<std::string> keys;
    StartRecord().Read([&](const RunRecord& r) { keys = r.workingKeys; });
    if (!RemoveWorkingKeys(keys)) {
        Log("The permission probe's key %s could not be deleted.\n", keys.front().c_str());
        recordRefused = RegistryFailure(ERROR_CANTWRITE,
                                        facts.bUninstallMode ? UNINSTALL_FAIL_PERMISSIONS : INSTALL_FAIL_PERMISSIONS,
                                        facts.texts.Text("SID_CAUSE_NOTHING_CHANGED").GetString());
        RunRecord::ReleaseRoom();
        return false;
    }
    // The files made in the temporary directory before the record began:
    // those the start record noted, and the run's own.
    std::vector<std::string> early;
    StartRecord().Update([&](RunRecord& r) {
        if (!r.active) return;
        r.active = false;
        early.swap(r.workingFiles);
        r.workingKeys.clear();
    });
    if (facts.ccpInstallIni.Length() > 0 && !facts.bUninstallMode) early.push_back(facts.ccpInstallIni.FullPath());
    if (accounts.HasWorkingFiles()) {
        for (const CCPath* file : {&accounts.LocalUsersPath(), &accounts.FrameworkIniPath()}) {
            if (file->Length() > 0) early.push_back(file->FullPath());
        }
    }
    runRecord.Update([&](RunRecord& r) {
        r.pid = zqplat::CurrentProcessId();
        r.runId = id;
        r.kind = kind;
        r.step = "started";
        r.madeNoted = 1;
        for (const std::string& file : early) {
            if (std::find(r.workingFiles.begin(), r.workingFiles.end(), file) == r.workingFiles.end()) {
                r.workingFiles.push_back(file);
            }
        }
    });
    if (!SyncRunRecord(true)) {
        RunRecord::ReleaseRoom();
        return false;
    }
    // The journal is there before the run's first change; without it the
    // run stops, its record (which names no change) going with it.
    if (const int journal = runRecord.BeginJournal()) {
        const std::string fault = facts.texts.ErrnoReason(journal).GetString();
        Log("The undo journal of this run could not be written (%s).\n", fault.c_str());
        runRecord.Update([](RunRecord& r) { r.active = false; });
        DropRecord();
        RunRecord::ReleaseRoom();
        NothingRecorded(RunJournal::Path(), fault);
        return false;
    }
    RecordRun(&runRecord);
    return true;
}

bool Installation::SyncRunRecord(bool activate, const char* step) {
    if (!runRecord.active && !activate) return true;
    std::vector<std::string> existing;
    for (int i = 0; i < uninstallFiles.ExistingEntries().Length(); ++i) {
        existing.push_back(uninstallFiles.ExistingEntries().GetAt(i));
    }
    std::vector<std::string> listed;
    for (int i = 0; i < uninstallFiles.ListedEntries().Length(); ++i) {
        listed.push_back(uninstallFiles.ListedEntries().GetAt(i));
    }
    std::vector<std::string> before;
    for (int i = 0; i < uninstallFiles.PackagesBefore().Length(); ++i) {
        before.push_back(uninstallFiles.PackagesBefore().GetAt(i));
    }
    const int written = runRecord.Update([&](RunRecord& r) {
        if (activate) r.active = true;
        if (step != nullptr) r.step = step;
        r.source = facts.ccpSourceDirectory.FullPath();
        r.target = facts.TargetDirectory().FullPath();
        r.oldTarget = facts.ccpOldTargetDir.FullPath();
        r.previousVersion = facts.ccsPreviousVersion.GetString();
        r.installIni = facts.ccpInstallIni.FullPath();
        // An uninstall that reads the medium's list for a missing install.ini
        // still records the target's: the next run finds it missing too and
        // reads the medium by the same rule, and never takes the medium's
        // file for one of the product's.
        if (r.kind == "uninstall") r.installIni = r.target + "\\install.ini";
        r.log = facts.log.ccpLogFile.FullPath();
        r.locFile = facts.texts.ccpLocFile.FullPath();
        r.programGroup = integration.ProgramGroup().GetString();
        r.previousIntegration = integration.Saved();
        r.hostname = settings.Hostname().GetString();
        r.upgradeDir = lists.UpgradeDir().FullPath();
        r.upgradeIni = lists.UpgradeIni().FullPath();
        r.previousCopy = ccpPreviousProductCopy.FullPath();
        r.port = settings.Port();
        r.sslPort = settings.SslPort();
        r.keepSettings = facts.bKeepSettings;
        r.kivUpgrade = facts.bKIVUpgrade;
        r.kivRootForced = facts.bKivRootForced;
        r.targetCreated = settings.TargetDirCreated();
        r.targetFlagged = facts.bTargetDirFlagged;
        r.serviceStopped = bServiceStopped;
        r.standardUninstall = facts.bStdUninstall;
        r.existingNoted = uninstallFiles.ExistingNoted();
        r.existingEntries = std::move(existing);
        r.listedEntries = std::move(listed);
        r.packagesBefore = std::move(before);
    });
    if (written == 0) return true;
    const std::string fault = written == RunRecord::kRefused ? runRecord.WriteFault(written) : facts.texts.ErrnoReason(written).GetString();
    Log("The record of this run could not be written (%s).\n", fault.c_str());
    if (activate) {
        // Unrecorded, a kill could not be undone: the run stops before its
        // first change.
        runRecord.Update([](RunRecord& r) { r.active = false; });
        NothingRecorded(RunRecord::Path(), fault);
    }
    return false;
}

void Installation::NothingRecorded(const std::string& file, const std::string& fault) {
    // The run's result line names this cause, not a lack of rights.
    facts.texts.SetResultCause(facts.bUninstallMode ? UNINSTALL_FAIL_PERMISSIONS : INSTALL_FAIL_PERMISSIONS,
                               (std::string(facts.texts.Text("SID_CAUSE_RECORD_NOT_WRITTEN",
                                                             zqplat::ToHostPath(file).c_str())
                                                .GetString()) +
                                " (" + fault + "); " + facts.texts.Text("SID_CAUSE_NOTHING_CHANGED").GetString())
                                   .c_str());
}

bool Installation::ReachStep(const char* step) {
    if (!runRecord.active) return true;
    // Written with the old step: nothing reads them before "packages".
    if (std::strcmp(step, "packages") == 0) SnapshotPackageVersions();
    NoteWrittenFiles(step);
    const std::string before = runRecord.step;
    // The step goes into the record in the one write with the facts it
    // stands on.
    if (!SyncRunRecord(false, step)) {
        runRecord.Update([&](RunRecord& r) { r.step = before; });
        Log("The step %s could not be recorded; it is not taken.\n", step);
        return false;
    }
    RunCrashPoint(runRecord.kind, step);
    return true;
}

bool Installation::RecordStaysForNextRun() {
    return runRecord.active &&
           ((bRollBackUnfinished && bRollBackRecorded) || bGoesForward || bCopyLeft || runRecord.WriteFailed());
}

void Installation::KeepRecordForCopy() {
    if (!runRecord.active) return;
    bCopyLeft = runRecord.Update([](RunRecord& r) { r.step = "done"; }) == 0;
    Log(bCopyLeft ? "The rest of the copy of the previous installation in %s stays; the record of this run stays, and "
                    "the next run of setup.exe deletes it.\n"
                  : "The rest of the copy of the previous installation in %s stays.\n",
        runRecord.previousCopy.c_str());
}

bool Installation::WorkingFilesLeft() {
    bool left = false;
    runRecord.Read([&left](const RunRecord& r) {
        for (const std::string& file : r.workingFiles) {
            bool saved = false;
            for (const auto& [original, copy] : r.savedFiles) saved = saved || copy == file;
            left = left || (!saved && CCPath(file.c_str()).Exists());
        }
    });
    return left;
}

bool Installation::EndRunRecord() {
    // A recovery keeps its waits to its own end (the object's).
    if (!bFinishingKilledRun) keptWaits.reset();
    if (!runRecord.active) return false;
    if (g_recordingRun == &runRecord) RecordRun(nullptr);
    if (RecordStaysForNextRun()) {
        // The next run finds the record bound to the machine, with the
        // copies of the files still to put back, and its journal.
        runRecord.Update([](RunRecord& r) { r.active = false; });
        runRecord.CloseJournal();
        RunRecord::ReleaseRoom();
        return true;
    }
    std::vector<std::pair<std::string, std::string>> saved;
    // Inactive first: a late note of a temporary file writes nothing more.
    runRecord.Update([&](RunRecord& r) {
        r.active = false;
        saved.swap(r.savedFiles);
    });
    std::vector<std::string> left;
    for (const auto& [original, copy] : saved) {
        if (!RemoveNode(CCPath(copy.c_str()))) left.push_back(copy);
    }
    if (!left.empty()) {
        // The record stays, at step "done", naming what is left among its
        // working files: the next run deletes them.
        const bool kept = runRecord.Update([&](RunRecord& r) {
            r.active = true;
            r.step = "done";
            r.workingFiles.insert(r.workingFiles.end(), left.begin(), left.end());
        }) == 0;
        runRecord.Update([](RunRecord& r) { r.active = false; });
        for (const std::string& copy : left) {
            Log(kept ? "The saved copy %s could not be deleted; the record of this run stays, and the next run of "
                       "setup.exe deletes it.\n"
                     : "The saved copy %s could not be deleted; it stays.\n",
                copy.c_str());
        }
        if (kept) {
            runRecord.CloseJournal();
            RunRecord::ReleaseRoom();
            return true;
        }
    }
    runRecord.CloseJournal();
    if (!DropRecord()) {
        Log("The record of this run could not be removed; it stays whole, and the next run of setup.exe finishes "
            "it.\n");
    }
    RunRecord::ReleaseRoom();
    // Nothing is left to finish: a record that could not be removed names
    // only what is done.
    return false;
}

bool Installation::SaveUserFiles() {
    if (facts.TargetDirectory().Length() == 0) return true;
    // The record names the target before any saved file of it: the next run
    // trusts a saved file only as one of the recorded target's.
    if (!SyncRunRecord()) return false;
    for (const char* name : kUserFiles) {
        CCPath original(facts.TargetDirectory());
        original.Append(name);
        bool known = false;
        for (const auto& saved : runRecord.savedFiles) known = known || saved.first == original.FullPath();
        zqplat::FileStatus status;
        // Only a regular file of the user's is the run's to keep; a link is
        // not followed.
        if (known || zqplat::StatPath(original.FullPath(), status, false) != 0 ||
            (status.mode & zqplat::kFileTypeMask) != zqplat::kFileTypeRegular) {
            continue;
        }
        char copy[2048];
        const bool named = CCMakeTempName(copy, nullptr, nullptr, sizeof copy) != nullptr;
        // On the disk, its name too, before the record names it: a power cut
        // must not leave the record naming an empty or torn copy.
        if (!named || CopyFileAsItIs(original.FullPath(), copy, nullptr, true) != FileCopy::Copied ||
            zqplat::SyncParentDirectory(copy) != 0) {
            // Without its copy a roll-back could not put the file back, and
            // would take it for one the run made: the run stops before it
            // writes it. The part copied goes first, then its name.
            if (named) {
                RemoveNode(CCPath(copy));
                if (!CCPath(copy).Exists()) {
                    runRecord.Update([&](RunRecord& r) { std::erase(r.workingFiles, std::string(copy)); });
                }
            }
            const CCString reason = facts.texts.CauseReason(zqsetup::NotedFailure());
            facts.texts.SetResultCause(INSTALL_FAIL_PERMISSIONS,
                                       ("The file " + zqplat::ToHostPath(original.FullPath()) +
                                        " could not be copied aside before the run changed it" +
                                        (reason.Length() > 0 ? std::string(" (") + reason.GetString() + ")" : "") +
                                        "; it was not changed")
                                           .c_str());
            return false;
        }
        if (runRecord.Update([&](RunRecord& r) { r.savedFiles.emplace_back(original.FullPath(), copy); }) != 0) {
            // Kept in the run's list all the same: its end removes the copy.
            Log("The saved copy of %s could not be recorded.\n", original.FullPath());
            return false;
        }
        RunCrashPoint(runRecord.kind, "savedfile");
    }
    return SyncRunRecord();
}

bool Installation::RestoreUserFiles(const RecoveryPlan& plan) {
    bool restored = true;
    for (const auto& [original, why] : plan.filesToLeave) {
        Log("The file %s was not restored: %s; it stays as it is.\n", original.c_str(), why.c_str());
    }
    for (const auto& [path, why] : plan.unreadable) {
        Log("The file %s was left as it stands: %s; its copy stays, and the roll-back stops there.\n", path.c_str(),
            why.c_str());
        restored = false;
    }
    // A copy kept for the user (what the file held before the run) moves
    // beside the file, where no sweep of the temporary directory takes it;
    // from then on it is no longer the run's.
    for (const std::string& original : plan.copiesToKeep) {
        std::string copy;
        for (const auto& saved : runRecord.savedFiles) {
            if (saved.first == original) copy = saved.second;
        }
        if (copy.empty()) continue;
        // Gone, it was moved by a recovery killed since, whose log named it.
        if (CCPath(copy.c_str()).Exists()) {
            bool moved = false;
            for (int n = 1; n <= 9; ++n) {
                const std::string beside = original + ".saved" + (n == 1 ? std::string() : std::to_string(n));
                if (FileMark(beside) != "-") continue;
                // Said before the move: a kill right after it leaves the
                // name in this log.
                Log("The saved copy of %s (as it was before the run) is kept as %s.\n", original.c_str(),
                    beside.c_str());
                if (facts.log.ptrLog != nullptr) std::fflush(facts.log.ptrLog);
                moved = zqsetup::ChangePoint("rename", beside) == 0 && zqplat::MoveNode(copy, beside, false) == 0;
                if (moved) zqplat::SyncParentDirectory(beside);
                break;
            }
            if (!moved) Log("The saved copy of %s stays in %s.\n", original.c_str(), copy.c_str());
        }
        // A copy that could not move stays where the log names it, out of
        // the run's lists.
        runRecord.Update([&](RunRecord& r) {
            std::erase_if(r.savedFiles, [&](const auto& saved) { return saved.first == original; });
            std::erase(r.workingFiles, copy);
        });
    }
    for (const auto& [original, copy] : runRecord.savedFiles) {
        if (std::find(plan.filesToPutBack.begin(), plan.filesToPutBack.end(), original) == plan.filesToPutBack.end()) {
            continue;
        }
        const CCPath saved(copy.c_str());
        if (!saved.Exists()) continue;
        CCPath parent(CCPath(original.c_str()).GetParent());
        parent.CreateDirectories();
        uint32_t mode = 0;
        const bool modeKnown = SavedFileMode(runRecord, original, mode);
        const int placed = PutBackThroughSibling(copy, original, true, modeKnown ? &mode : nullptr);
        if (placed == 0) {
            Log("The file %s was restored as it was before the run.\n", original.c_str());
        } else {
            LogNotPutBack(original, placed);
            Log("The file %s could not be restored; its copy stays in %s.\n", original.c_str(), copy.c_str());
            restored = false;
        }
    }
    CCFlushProfile(nullptr);
    return restored;
}

bool Installation::RestorePackageRoot() {
    if (facts.bUpgrade || facts.bKivRootForced || !runRecord.rootNoted) return true;
    CCString now;
    // A package manager that cannot answer leaves the root as it is: the
    // change below fails and says so.
    // Already gone (a roll-back that stopped after taking it): the file it
    // made may still stand.
    if (KIV::GetRegistryValue("ODXROOT", now) == KIV_ERR_NOTFOUND && !runRecord.rootExisted) {
        return !runRecord.rootFileAbsent || RemoveMadeRegistryFile();
    }
    if (zqsetup::ChangePoint(runRecord.rootExisted ? "registry-set" : "registry-delete", "ODXROOT") != 0) {
        Log("The KIV root could not be put back (%d).\n", KIV_ERR_IO);
        return false;
    }
    const int code = runRecord.rootExisted ? KIV::SetRegistryValue("ODXROOT", CCString(runRecord.rootBefore.c_str()))
                                           : KIV::DeleteRegistryValue("ODXROOT");
    if (code != KIV_ERR_OK) {
        Log("The KIV root could not be put back (%d).\n", code);
        return false;
    }
    return runRecord.rootExisted || !runRecord.rootFileAbsent || RemoveMadeRegistryFile();
}

std::vector<std::pair<std::string, std::string>> Installation::MadeRegistryValues() {
    std::vector<std::pair<std::string, std::string>> values;
    CCString file;
    if (!runRecord.rootFileAbsent || KIV::GetFilePath(KIV_REGISTRY_FILE, file) != KIV_ERR_OK) return values;
    // Read as the package manager left it, not as an earlier read kept it.
    CCFlushProfile(file.GetString());
    CCDelimitedStringList sections;
    CCGetProfileStringList(nullptr, nullptr, "__no_value__", &sections, file.GetString());
    for (int i = 0; i < sections.Length(); ++i) {
        if (CCString(sections.GetAt(i)).CompareNoCase("__no_value__") == 0) continue;
        CCDelimitedStringList keys;
        CCGetProfileStringList(sections.GetAt(i), nullptr, "__no_value__", &keys, file.GetString());
        for (int k = 0; k < keys.Length(); ++k) {
            if (CCString(keys.GetAt(k)).CompareNoCase("__no_value__") == 0) continue;
            CCString value;
            CCGetProfileString(sections.GetAt(i), keys.GetAt(k), "", &value, file.GetString());
            // The section is part of the name: a value of another section
            // is never taken for a package's.
            values.emplace_back(std::string(sections.GetAt(i)) + "\\" + keys.GetAt(k), value.GetString());
        }
    }
    CCFlushProfile(file.GetString());
    return values;
}

void Installation::NotePackageValues(const std::vector<std::pair<std::string, std::string>>& before) {
    if (!runRecord.active || !runRecord.rootFileAbsent || facts.bUpgrade) return;
    std::vector<std::pair<std::string, std::string>> added;
    for (const auto& value : MadeRegistryValues()) {
        // A text the record cannot hold on one line is left unnoted: the
        // file then stays.
        const bool writable = value.first.find_first_of("|\r\n") == std::string::npos &&
                              value.second.find_first_of("\r\n") == std::string::npos;
        if (writable && std::find(before.begin(), before.end(), value) == before.end() &&
            std::find(runRecord.packageValues.begin(), runRecord.packageValues.end(), value) ==
                runRecord.packageValues.end()) {
            added.push_back(value);
        }
    }
    if (added.empty()) return;
    runRecord.Update([&](RunRecord& r) { r.packageValues.insert(r.packageValues.end(), added.begin(), added.end()); });
}

bool Installation::RemoveMadePackageDatabase() {
    if (facts.bUpgrade || facts.bKivRootForced || !runRecord.databaseAbsent) return true;
    if (uninstallFiles.RemoveEmptyPackageDatabase()) return true;
    Log("The package database, which this run made, could not be removed.\n");
    return false;
}

bool Installation::RemoveMadeRegistryFile() {
    // The run's value made the file; once it is gone the file goes too,
    // unless something else has been written there since: the defaults
    // the run's own packages wrote (which the package manager leaves after
    // them) are the run's.
    CCString file;
    if (KIV::GetFilePath(KIV_REGISTRY_FILE, file) != KIV_ERR_OK) return true;
    for (const auto& value : MadeRegistryValues()) {
        if (std::find(runRecord.packageValues.begin(), runRecord.packageValues.end(), value) ==
            runRecord.packageValues.end()) {
            return true;
        }
    }
    if (!RemoveNode(CCPath(file.GetString()))) {
        Log("The package manager's registry file %s, which this run made, could not be removed.\n", file.GetString());
        return false;
    }
    return true;
}

void Installation::NoteWrittenFiles(const char* step) {
    // Each file of the user's is marked by itself just before the run
    // writes it (BeforeOwnChange). The package step may write any saved
    // file too (a package's own): what stands there before and after it is
    // what the run left.
    const bool beforePackages = std::strcmp(step, "packages") == 0;
    if (!beforePackages && std::strcmp(step, "committed") != 0) return;
    runRecord.ReloadJournal();
    std::vector<RunJournal::Line> written;
    for (const auto& [original, copy] : runRecord.savedFiles) {
        const std::string mark = FileMark(original);
        // Unread, or no file: nothing is noted, and the plan looks again.
        if (!WrittenMarkValid(mark)) continue;
        bool same = false;
        for (const auto& [path, noted] : runRecord.writtenFiles) same = same || (path == original && noted == mark);
        if (same) continue;
        if (beforePackages) {
            // Neither what the run last wrote there nor what it saved: the
            // user changed the file while the run was alive, and it is
            // theirs until the package step changes it.
            if (mark != FileMark(copy)) {
                usersMarksBeforePackages[original] = mark;
                continue;
            }
        } else {
            const auto users = usersMarksBeforePackages.find(original);
            if (users != usersMarksBeforePackages.end() && users->second == mark) continue;
            // The package step changes only what its packages carry: a
            // saved file no installed package owns (or one the package
            // manager cannot say of) was changed by someone else while the
            // packages went in, and stays theirs.
            KIVResultList owners;
            if (KIV::FileID(original.c_str(), owners, nullptr) != KIV_ERR_OK || owners.Length() == 0) {
                usersMarksBeforePackages[original] = mark;
                continue;
            }
        }
        written.push_back({"wrote", original, mark});
    }
    runRecord.Note(written, true);
    // What the commit put in: a roll-back after it takes those off.
    MachineNow now;
    const bool committed = std::strcmp(step, "committed") == 0 && ReadVersionsNow(runRecord, now);
    if (committed) runRecord.Update([&](RunRecord& r) { r.versionsCommitted = CommittedVersions(r, now); });
}

RecoveryPlan Installation::PlanRunRollBack(bool& known) {
    if (!bFinishingKilledRun) {
        // No change of this run is under way: what its last change left is
        // noted, as the next change would.
        if (runRecord.active) NotePending(runRecord);
    }
    // The roll-back goes by the journal on the disk, as the recovery of a
    // killed run does.
    if (const std::string unread = runRecord.ReloadJournal(); !unread.empty()) {
        Log("The undo journal of this run cannot be read (%s); nothing it names is undone.\n", unread.c_str());
        known = false;
    }
    MachineNow now;
    known = ReadMachineNow(runRecord, now) && known;
    // Only a roll-back that takes the run's packages off is continued as one
    // by the next run; the recovery of a killed run recorded its decision
    // before it began.
    if (bFinishingKilledRun) {
        bRollBackRecorded = runRecord.recovery == "rollback";
        // A roll-back the package manager did not answer (busy) noted no
        // packages of the run's; now that it answers, those whose version
        // moved since the run's snapshot are the run's, and are noted
        // before any is taken off.
        if (known && bRollBackRecorded && runRecord.versionsCommitted.empty() && RollBackTakesOffPackages(runRecord)) {
            const int written = runRecord.Update([&](RunRecord& r) { r.versionsCommitted = CommittedVersions(r, now); });
            if (written != 0) {
                Log("The record of this run could not name the packages it takes off (%s).\n",
                    runRecord.WriteFault(written).c_str());
            }
        }
    } else if (runRecord.active && RollBackTakesOffPackages(runRecord)) {
        const int written = runRecord.Update([&](RunRecord& r) {
            if (known && r.versionsCommitted.empty()) r.versionsCommitted = CommittedVersions(r, now);
            r.recovery = "rollback";
        });
        bRollBackRecorded = written == 0;
        if (written != 0) {
            Log("The record of this run could not say that it rolls back (%s).\n", runRecord.WriteFault(written).c_str());
        }
    }
    RecoveryPlan plan = PlanRollBack(runRecord, now);
    vKeptMadeFiles.clear();
    for (const auto& [path, why] : plan.madeFilesToKeep) {
        Log("The file %s was not removed: %s; it stays as it is.\n", path.c_str(), why.c_str());
        vKeptMadeFiles.push_back(path);
    }
    // Named once the run's entries are gone (NameKeptNodes): until then
    // the package manager's own files stand there too, which it takes off.
    vKeptMadeNodes = plan.madeNodesToKeep;
    for (const auto& [path, why] : plan.madeNodesToKeep) vKeptMadeFiles.push_back(path);
    return plan;
}

void Installation::SnapshotPackageVersions() {
    std::vector<std::pair<std::string, std::string>> versions;
    CCDelimitedStringList names;
    CCGetProfileStringList("odx", "uninstall_packages", "__no_packages__", &names, facts.ccpInstallIni.FullPath());
    for (int i = 0; i < names.Length(); ++i) {
        if (CCString(names.GetAt(i)).CompareNoCase("__no_packages__") == 0) continue;
        KIVResultList found;
        std::string version;
        if (KIV::Query(names.GetAt(i), found, nullptr) == KIV_ERR_OK && found.GetAt(0) != nullptr) {
            version = found.GetAt(0)->version.GetString();
        }
        versions.emplace_back(names.GetAt(i), version);
    }
    runRecord.Update([&](RunRecord& r) { r.versionsBefore = std::move(versions); });
}

bool Installation::ProductPackagesFromMedium(CCString& names) {
    CCPath medium(facts.ccpSourceDirectory);
    medium.Append("install.ini");
    if (facts.ccpSourceDirectory.Length() == 0 || zqplat::SameNode(medium.FullPath(), facts.ccpInstallIni.FullPath())) {
        return false;
    }
    CCDelimitedStringList listed;
    CCGetProfileStringList("odx", "uninstall_packages", "__no_packages__", &listed, medium.FullPath());
    if (listed.Length() == 0 || CCString(listed.GetAt(0)).CompareNoCase("__no_packages__") == 0) return false;
    // Only what stands on the product's root: a name the medium lists may
    // belong to another application installed elsewhere.
    CCStringList rooted;
    if (KIV::PackagesRootedAt("ODXROOT", rooted) != KIV_ERR_OK) return false;
    names = "";
    for (int i = 0; i < listed.Length(); ++i) {
        if (rooted.Find(listed.GetAt(i)) < 0) continue;
        if (names.Length() > 0) names.Append(";");
        names.Append(listed.GetAt(i));
    }
    Log("The installation lists no packages; the medium's list gives: %s\n", names.GetString());
    return true;
}

bool Installation::ListedPackagesGone(const char* names) {
    CCDelimitedStringList list;
    list.Split(names, ";");
    bool gone = true;
    for (int i = 0; i < list.Length(); ++i) {
        if (list.GetAt(i)[0] == '\0') continue;
        KIVResultList found;
        const int code = KIV::Query(list.GetAt(i), found, nullptr);
        if (code == KIV_ERR_NOTFOUND) continue;
        // Without an answer nothing is known of the package: the line
        // names the package manager, not the package.
        if (PackageManagerUnavailable(code) != 0) return false;
        Log("The package %s of the product remains installed.\n", list.GetAt(i));
        gone = false;
    }
    return gone;
}

std::string& Installation::RecoveryReport() {
    static std::string report;
    return report;
}

bool Installation::RecoverInterruptedRun(std::string& problem, bool* acted) {
    // Half-written replacements whose writers died, of every file this
    // program saves: no run of it writes them while this run holds the lock.
    SweepDeadWriters();
    const std::string path = RunRecord::Path();
    const std::string host = zqplat::ToHostPath(path);
    zqplat::FileStatus status;
    if (zqplat::StatPath(path, status, false) != 0) {
        // The room a run held for its record, and its journal, are given up
        // after the record: a run killed in between leaves them, and no
        // later run would.
        RunJournal::Remove();
        RunRecord::ReleaseRoom();
        return true;
    }
    if ((status.mode & zqplat::kFileTypeMask) != zqplat::kFileTypeRegular) {
        // Neither a record to act on nor a place this run could write its
        // own: it is left for an administrator to look at.
        problem = "the record of runs " + host + " is not a regular file, so this run could not record itself";
        return false;
    }
    RunRecord record;
    std::string why;
    const RunRecord::Loaded loaded = record.Load(&why);
    if (loaded == RunRecord::Loaded::Whole) why = Distrust(record);
    if (loaded == RunRecord::Loaded::None) return true;
    Installation run;
    bool unknown = false;
    bool gone = false;
    if (why.empty()) why = NotBoundToTheMachine(record, &unknown);
    if (why.empty()) why = NotTheMachines(run, record, &unknown, &gone);
    // An uninstall killed once it had removed the product and the last of
    // its records has nothing left to do on any directory: only its working
    // files in Temp are swept.
    const bool onlySweep = gone && record.kind == "uninstall" && record.step == "removed";
    if (why.empty() || unknown || onlySweep) {
        // The run lock proves the recorded run dead, whatever process now
        // has its id.
        std::string unfinished = why;
        if (!unknown && run.ResumeRecordedRun(record, unfinished, onlySweep)) return true;
        if (acted != nullptr) *acted = run.bRollBackUnfinished;
        // This run would write its own record over the killed run's and
        // lose what it left: it stops, and the record stays.
        problem = "the interrupted run recorded in " + host + " could not be finished (" + unfinished +
                  "); its record stays for the next run";
        return false;
    }
    // Nothing the killed run left is destroyed on the word of a record that
    // cannot be trusted: it is kept aside for inspection, and this run
    // changes nothing.
    // An earlier record kept aside under the same process id is never
    // replaced: the next free name is taken.
    const std::string base = path + ".untrusted." + std::to_string(zqplat::CurrentProcessId());
    std::string aside = base;
    int moved = zqsetup::ChangePoint("rename", path);
    if (moved == 0) moved = zqplat::MoveNode(path, aside, false);
    for (int n = 1; moved == EEXIST && n < 1000; ++n) {
        aside = base + "." + std::to_string(n);
        moved = zqplat::MoveNode(path, aside, false);
    }
    const bool kept = moved == 0;
    // The journal stays where it is: a planted record may stand in for the
    // record of the run the journal is of, which a later run may be given
    // back.
    zqplat::SyncParentDirectory(path);
    problem = "the record of an interrupted run, " + host + ", cannot be trusted: " + why + "; " +
              (kept ? "it was kept as " + zqplat::ToHostPath(aside) : std::string("it stays where it is")) +
              PreviousCopiesInTemp();
    RecoveryReport() += problem + ".\n";
    return false;
}

bool Installation::ResumeRecordedRun(RunRecord& record, std::string& why, bool onlySweep) {
    // The killed run's own log: the recovery continues its story.
    facts.log.ccpLogFile = record.log.c_str();
    // Appended to only as a file of our own: never through a link or a
    // second name.
    if (record.log.size() > 0) facts.log.AppendTo(CCPath(record.log.c_str()));
    facts.log.ptrCopy = &RecoveryReport();
    Log("\nThe run of process %ld (%s) was interrupted at the step %s; the next run finishes it.\n", record.pid,
        record.kind.c_str(), record.step.c_str());

    bFinishingKilledRun = 1;
    // Whatever the killed run left is finished, whatever signal comes.
    if (!keptWaits) keptWaits.emplace();
    // The query completes or undoes a package transaction the kill cut.
    KIVResultList all;
    const int readable = KIV::Query(nullptr, all, nullptr);
    if (readable != KIV_ERR_OK && readable != KIV_ERR_NOTFOUND) {
        why = readable == KIV_ERR_BUSY ? "the package manager is busy: another process holds its lock"
                                       : "the package database cannot be read (" + std::to_string(readable) + ")";
        Log("%s; the interrupted run stays recorded.\n", why.c_str());
        CloseRecoveryLog();
        return false;
    }
    // A kill right after the package commit leaves the packages' start
    // scripts owed; they run before the completion starts the service.
    KIVResultList owed;
    const int started = KIV::RunOwedScripts(owed);
    if (started != KIV_ERR_OK) Log("The package scripts the interrupted run owed could not be run (%d).\n", started);

    facts.ccpSourceDirectory = record.source.c_str();
    facts.ccpOldTargetDir = record.oldTarget.c_str();
    facts.ccsPreviousVersion = record.previousVersion.c_str();
    ParsePreviousVersion();
    facts.ccpInstallIni = record.installIni.c_str();
    facts.texts.ResumeLanguageFile(record.locFile.c_str());
    facts.ccsVersion = kProductVersion;
    facts.bUpgrade = record.kind == "upgrade";
    facts.bKeepSettings = record.keepSettings;
    facts.bKIVUpgrade = record.kivUpgrade;
    facts.bKivRootForced = record.kivRootForced;
    facts.bTargetDirFlagged = record.targetFlagged;
    facts.bStdUninstall = record.standardUninstall;
    integration.SetProgramGroup(record.programGroup.c_str());
    integration.ResumeSaved(record.previousIntegration);
    settings.Resume(record.target.c_str(), record.hostname.c_str(), record.port, record.sslPort,
                    record.targetCreated);
    lists.OldVersions().Split(kOldVersions, ";");
    lists.ResumeUpgradeFiles(record.upgradeDir.c_str(), record.upgradeIni.c_str(), facts.bUpgrade != 0);
    ccpPreviousProductCopy = record.previousCopy.c_str();
    bServiceStopped = record.serviceStopped;
    uninstallFiles.ResumeExisting(record.existingNoted, record.existingEntries, record.listedEntries,
                                  record.packagesBefore);
    // The record carries on as this run's own, as any run owns its record:
    // killed while finishing the killed run, the next run finds it whole
    // (working files and saved copies included) and finishes it again.
    runRecord.Update([&](RunRecord& r) {
        r.pid = zqplat::CurrentProcessId();
        r.runId = record.runId;
        r.kind = record.kind;
        r.step = record.step;
        r.previousCopyWhole = record.previousCopyWhole;
        r.previousRestored = record.previousRestored;
        r.previousIntegration = record.previousIntegration;
        r.takenAway = record.takenAway;
        r.takingAway = record.takingAway;
        r.recovery = record.recovery;
        r.rootNoted = record.rootNoted;
        r.rootExisted = record.rootExisted;
        r.rootBefore = record.rootBefore;
        r.rootFileAbsent = record.rootFileAbsent;
        r.databaseAbsent = record.databaseAbsent;
        r.packageValues = record.packageValues;
        r.savedFiles = record.savedFiles;
        r.workingFiles = record.workingFiles;
        r.workingKeys = record.workingKeys;
        r.versionsBefore = record.versionsBefore;
        r.versionsCommitted = record.versionsCommitted;
        r.writtenFiles = record.writtenFiles;
        r.madeNoted = record.madeNoted;
        r.madeNodes = record.madeNodes;
        // Carried on by the rules it was written under.
        r.version = record.version;
    });
    // Its journal is carried on whole (what a kill cut of its last line
    // goes) before this run adds to it.
    if (!SyncRunRecord(true) || runRecord.BeginJournal() != 0) {
        // The killed run's record is as it was: the next run finishes it.
        why = "this run could not record itself";
        CloseRecoveryLog();
        return false;
    }
    RecordRun(&runRecord);
    // The half-written files the killed run left in the directories it
    // wrote go first: a roll-back finds the directories as the run found
    // them. Its own process id is dead under the run lock, whoever has it
    // now.
    CCString programs;
    integration.CommonProgramsFolder(programs);
    CCPath group(programs);
    group.Append(integration.ProgramGroup().GetString());
    const bool grouped = integration.ProgramGroup().Length() > 0 && programs.Length() > 0;
    SweepDeadWriters({record.target, record.oldTarget}, record.pid,
                     grouped ? std::vector<std::string>{group.FullPath()} : std::vector<std::string>{});

    MachineNow now;
    // A package manager that does not answer says nothing of what is
    // installed: a busy one is never "not installed". Nothing is decided
    // on it; the record stays for the next run.
    if (!ReadMachineNow(record, now) && !onlySweep && record.kind != "prepare" && record.kind != "bundle") {
        why = "the package manager could not say which packages are installed (it may be busy)";
        Log("%s; the interrupted run stays recorded, and the next run of setup.exe finishes it.\n", why.c_str());
        CloseRecoveryLog();
        return false;
    }
    const RecoveryPlan plan = PlanRecovery(record, now, onlySweep);
    if (plan.action == RecoveryPlan::Action::Sweep && record.kind == "prepare") {
        Log("The interrupted run had changed nothing yet: sweeping its working files.\n");
    } else if (plan.action == RecoveryPlan::Action::Sweep && record.kind == "bundle") {
        // The package manager's journal finished its transaction; only the
        // working files are left.
        Log("Sweeping the files of the interrupted bundle run.\n");
    } else if (plan.action == RecoveryPlan::Action::Sweep && record.step == "done") {
        Log("The last run had ended; what is left of its working files and its copy of the previous installation "
            "is deleted.\n");
    } else if (plan.action == RecoveryPlan::Action::Sweep) {
        Log("The interrupted uninstall had removed the product and its records: sweeping its working files.\n");
        // Its setup files handed to the restart, VERSION and the language
        // files come after the records: whatever of them the kill cut off
        // is done now.
        if (RemoveProductRecords() != ERROR_SUCCESS) {
            why = "the setup files of its product could not be handed to the restart";
            Log("%s; the interrupted run stays recorded, and the next run of setup.exe finishes it.\n", why.c_str());
            CloseRecoveryLog();
            return false;
        }
    } else if (plan.action == RecoveryPlan::Action::FinishUninstall) {
        // The service and some packages may already be gone: only going on
        // leaves a whole state.
        Log("Completing the interrupted uninstall.\n");
        facts.bUninstallMode = 1;
        const InstallResult result = Uninstall();
        Log("The interrupted uninstall ended with %d.\n", result);
        FinishedUninstall() = result;
        if (UninstallKeepsRecord(result)) {
            // What it could not remove is still the product's: the record
            // leads the next run back to it.
            why = kivUnavailable != 0      ? "the package manager could not be had for its uninstall"
                  : runRecord.WriteFailed() ? "its record could not be written; its log says why"
                                            : "its uninstall did not finish; its log names what is left";
            Log("%s; the interrupted run stays recorded, and the next run of setup.exe finishes it.\n", why.c_str());
            CloseRecoveryLog();
            return false;
        }
    } else {
        // Decided once, and recorded before anything is done: what the
        // recovery itself puts back (the package database) would make the
        // same question answer otherwise after a kill inside it.
        const bool complete = plan.action == RecoveryPlan::Action::Complete;
        if (record.recovery.empty()) {
            const char* decision = complete ? "complete" : "rollback";
            if (runRecord.Update([decision](RunRecord& r) { r.recovery = decision; }) != 0) {
                why = "this run could not record what it decided";
                Log("%s; the interrupted run stays recorded.\n", why.c_str());
                CloseRecoveryLog();
                return false;
            }
            RunCrashPoint("recovery", "decided");
        } else {
            Log("The recovery of the interrupted run had decided to %s; it goes on.\n",
                complete ? "complete it" : "roll it back");
        }
        if (complete) {
            Log("The packages were committed: completing the interrupted %s.\n", record.kind.c_str());
            const InstallResult result = PostInstall();
            if (result != INSTALL_SUCCESS) {
                // Half complete, the product needs its record: it stays,
                // saying complete, for the next run.
                Log("The completion ended with %d; the interrupted run stays recorded, and the next run of setup.exe "
                    "completes it.\n",
                    result);
                why = "its completion did not finish; its log names what is left";
                bGoesForward = true;
                EndRunRecord();
                CloseRecoveryLog();
                return false;
            }
        } else {
            // A roll-back the failed run itself began may be past its commit.
            Log(record.recovery.empty() ? "The packages were not committed: rolling back the interrupted %s.\n"
                                        : "Rolling back the interrupted %s.\n",
                record.kind.c_str());
            Rollback(INSTALL_USER_CANCEL);
            if (bRollBackUnfinished) {
                // Its record stays as the roll-back left it (EndRunRecord).
                why = keptPreviousCopy.empty() ? "its roll-back did not finish; its log names what is left"
                      : bTakeOffFailed
                          ? "its roll-back stopped: its packages could not be taken off, and the copy of the previous "
                            "installation in " + zqplat::ToHostPath(keptPreviousCopy) + " stays; its log says why"
                          : "its roll-back stopped: the copy of the previous installation in " +
                                zqplat::ToHostPath(keptPreviousCopy) + " cannot be restored and stays; its log says why";
                EndRunRecord();
                CloseRecoveryLog();
                return false;
            }
            Log("The roll-back of the interrupted %s finished.\n", record.kind.c_str());
        }
    }
    if (!DeletePreviousProductCopy()) {
        // Its record stays, naming the copy, and only the deletion is left
        // for the next run.
        KeepRecordForCopy();
        why = "its copy of the previous installation could not be wholly deleted";
        EndRunRecord();
        CloseRecoveryLog();
        return false;
    }

    // The killed run's working files, and the half-written replacements of
    // writers that are gone.
    // A copy of the previous product that could not be restored stays, and
    // so does the temporary name that keeps its name from being taken again.
    const bool copyKept = !record.previousCopy.empty() && CCPath(record.previousCopy.c_str()).Exists();
    const std::string copyName =
        copyKept ? record.previousCopy.substr(0, record.previousCopy.size() - 5) : std::string();
    bool swept = true;
    for (const std::string& file : record.workingFiles) {
        bool isCopy = file == copyName;
        // A copy this recovery kept for the user left its lists.
        bool dropped = false;
        runRecord.Read([&](const RunRecord& r) {
            for (const auto& saved : r.savedFiles) isCopy = isCopy || saved.second == file;
            dropped = std::find(r.workingFiles.begin(), r.workingFiles.end(), file) == r.workingFiles.end();
        });
        if (isCopy || dropped) continue;
        if (!RemoveNode(CCPath(file.c_str()))) {
            Log("The working file %s could not be deleted.\n", file.c_str());
            swept = false;
            continue;
        }
        // A working file rewritten in place leaves the half-written
        // replacement of a killed writer (a recovering run killed in turn).
        zqplat::FileReplacement::RemoveLeftovers(file, record.pid);
    }
    if (!RemoveWorkingKeys(record.workingKeys)) {
        Log("A registry key the interrupted run made for a moment (%s) could not be deleted.\n",
            record.workingKeys.front().c_str());
        swept = false;
    }
    if (!swept) {
        // The record, at step "done", still names what stays: the next run
        // sweeps it. (A run killed before it began has no step but its
        // first, and its next run only sweeps anyway.)
        bCopyLeft = runRecord.Update([](RunRecord& r) {
            if (r.kind != "prepare") r.step = "done";
        }) == 0;
        why = "its working files could not all be deleted";
        Log("The working files of the interrupted run could not all be deleted; the record of the run stays, and the "
            "next run of setup.exe deletes them.\n");
        EndRunRecord();
        CloseRecoveryLog();
        return false;
    }
    if (EndRunRecord()) {
        // A saved copy that could not be deleted keeps the record: this
        // process's own run would write its record over it and leave the
        // copy to nobody.
        why = "its working files could not all be deleted";
        CloseRecoveryLog();
        return false;
    }
    Log("The interrupted run was finished.\n\n");
    CloseRecoveryLog();
    // Tests hold the run here to compare the whole machine with what the
    // interrupted run found or meant to leave, before this run's own work.
    zqplat::HoldForTests("recovered");
    return true;
}

void Installation::CloseRecoveryLog() {
    facts.log.ptrCopy = nullptr;
    if (facts.log.ptrLog != nullptr) std::fclose(facts.log.ptrLog);
    facts.log.ptrLog = nullptr;
}
