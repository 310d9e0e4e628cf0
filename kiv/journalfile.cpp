#include "kiv/journalfile.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kiv/kivconfig.h"
#include "kiv/kivdbindex.h"
#include "kiv/kivresult.h"
#include "kiv/transfsfiles.h"
#include "support/digest.h"
#include "platform/cryptorandom.h"
#include "platform/environment.h"
#include "platform/filereplacement.h"
#include "platform/filesync.h"
#include "platform/filesystem.h"
#include "platform/reboot.h"
#include "platform/testhold.h"

namespace {

constexpr const char* kMagic = "ZQOKIV-JOURNAL";
constexpr const char* kVersion = "1";
// The V line's value: R steps name the file they made (I lines), which
// has its name only once named (3).
constexpr int kNamesMade = 3;
// The V value from which an R step's file has no name before its I line.
constexpr int kMadeUnnamed = 3;
// The field of an R line whose create makes the file at its name.
constexpr const char* kMadeAtName = "named";
// An I line's node for a create that made nothing.
constexpr const char* kMadeNothing = "-";
// Steps between two syncs of the journal: few enough that a power cut loses
// little, many enough that the syncs cost nothing beside the files.
constexpr int kSyncBatch = 1024;

using zqplat::IsDirectoryMode;

// ------------------------------------------------------------------ lines

void AppendField(std::string& line, std::string_view field) {
    static const char kHex[] = "0123456789ABCDEF";
    line += '\t';
    for (const char c : field) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '%') {
            line += '%';
            line += kHex[byte >> 4];
            line += kHex[byte & 0x0f];
        } else {
            line += c;
        }
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::string> DecodeField(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        if (i + 2 >= field.size()) return std::nullopt;
        const int high = HexDigit(field[i + 1]);
        const int low = HexDigit(field[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

uint32_t Checksum(std::string_view text) {
    return static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// The fields of one whole line whose check holds; empty when it does not.
std::vector<std::string> CheckedFields(std::string_view line) {
    const size_t tab = line.rfind('\t');
    if (tab == std::string_view::npos || line.size() - tab - 1 != 8) return {};
    char expected[9];
    std::snprintf(expected, sizeof expected, "%08x", Checksum(line.substr(0, tab)));
    if (line.substr(tab + 1) != expected) return {};
    std::vector<std::string> fields;
    std::string_view rest = line.substr(0, tab);
    for (;;) {
        const size_t next = rest.find('\t');
        const auto decoded = DecodeField(rest.substr(0, next));
        if (!decoded) return {};
        fields.push_back(*decoded);
        if (next == std::string_view::npos) break;
        rest.remove_prefix(next + 1);
    }
    return fields;
}

// ------------------------------------------------------------------ crash hooks

// The journal line (counted from 1 over the process) at which the crash
// tests kill the process; 0 for none.
long CrashPoint(const char* name) {
    const auto value = zqplat::GetEnv(name);
    if (!value) return 0;
    return std::strtol(value->c_str(), nullptr, 10);
}

long g_linesWritten = 0;

int Internal() {
    KIV_LOG("KIV_ERR_INTERNAL\n");
    return KIV_ERR_INTERNAL;
}

// ------------------------------------------------------------------ the journal as read back

using Step = JournalUndo;

struct ReadJournal {
    bool hasHeader = false;
    std::string database;  // the fingerprint of zqokiv.db at the start
    std::string aside;
    std::vector<Step> steps;
    std::vector<JournalRoot> roots;  // B lines
    std::vector<std::string> asides;  // A lines
    std::vector<std::string> asideMakings;  // per A line: where it was made first ("" before they were)
    bool saved = false;
    int namesMade = 0;  // V line: how R steps name what they made (0: not)
    bool foreignPath = false;  // a step names a path that is no full drive path
    std::vector<OwedScript> owed;   // P lines, in order
    std::vector<bool> scriptRun;    // per owed script: its T line was seen
    int lastUndone = -1;  // the step roll-back was undoing last; -1: none yet
    bool endsWithNewline = true;
    int64_t size = 0;  // bytes
};

bool ParseNumber(const std::string& text, int base, uint64_t* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, base);
    if (errno != 0 || *end != '\0') return false;
    *out = value;
    return true;
}

// "X:\..." (or "X:/..."): the only form the writer gives a step's paths.
// Any other text would be taken relative to whatever directory the process
// was started from, which no transaction of this machine ever touched.
bool IsFullDrivePath(const std::string& path) {
    const char drive = path.size() >= 3 ? path[0] : '\0';
    return ((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z')) && path[1] == ':' &&
           (path[2] == '\\' || path[2] == '/');
}

// The lines of the start phase (P and T); false for any other line.
// An aside directory is made under a name of its own run's (its A line
// names the token) and renamed to its name only with its mark in it: a kill
// in between never leaves an unmarked directory of that name, which no
// later change could use.
constexpr size_t kMakingTokenLength = 16;

bool IsMakingToken(const std::string& token) {
    return token.size() == kMakingTokenLength &&
           std::all_of(token.begin(), token.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string MakingNameOf(const std::string& directory, const std::string& token) {
    return directory + ".making-" + token;
}

int NewMakingToken(std::string& token) {
    unsigned char bytes[kMakingTokenLength / 2];
    if (const int error = zqplat::FillCryptoRandom(bytes, sizeof bytes); error != 0) return error;
    static const char digits[] = "0123456789abcdef";
    token.clear();
    for (unsigned char byte : bytes) {
        token += digits[byte >> 4];
        token += digits[byte & 15];
    }
    return 0;
}

bool ParseStartLine(const std::vector<std::string>& f, uint64_t& number, ReadJournal& out) {
    if (f[0] == "P") {
        if (f.size() == 4 && !f[1].empty() && !f[2].empty()) {
            out.owed.push_back(OwedScript{static_cast<int>(out.owed.size()), f[1], f[2], f[3]});
            out.scriptRun.push_back(false);
        }
        return true;
    }
    if (f[0] == "T") {
        if (f.size() == 2 && ParseNumber(f[1], 10, &number) && number < out.owed.size()) {
            out.scriptRun[static_cast<size_t>(number)] = true;
        }
        return true;
    }
    return false;
}

// The owed scripts of a read journal that have not run yet.
std::vector<OwedScript> PendingScripts(const ReadJournal& read) {
    std::vector<OwedScript> pending;
    for (size_t i = 0; i < read.owed.size(); ++i) {
        if (!read.scriptRun[i]) pending.push_back(read.owed[i]);
    }
    return pending;
}

void ParseLine(const std::vector<std::string>& f, ReadJournal& out) {
    if (!out.hasHeader) {
        // Nothing is trusted before the first line: it is written before
        // any change.
        if (f.size() != 4 || f[0] != kMagic || f[1] != kVersion || f[2].empty() || f[3].empty()) return;
        out.database = f[2];
        out.aside = f[3];
        out.hasHeader = true;
        return;
    }
    if (f[0] == "S" && f.size() == 1) {
        out.saved = true;
        return;
    }
    uint64_t number = 0;
    if (f[0] == "U" && f.size() == 2 && ParseNumber(f[1], 10, &number) && number < out.steps.size()) {
        out.lastUndone = static_cast<int>(number);
        return;
    }
    if (ParseStartLine(f, number, out)) return;
    if (f[0] == "V") {
        if (f.size() == 2 && ParseNumber(f[1], 10, &number) && number >= 2) {
            out.namesMade = number >= kMadeUnnamed ? kMadeUnnamed : 2;
        }
        return;
    }
    if (f[0] == "I") {
        if (f.size() == 3 && !f[2].empty() && ParseNumber(f[1], 10, &number) && number < out.steps.size() &&
            out.steps[number].kind == static_cast<char>(JournalStep::RemoveFile)) {
            out.steps[number].made = f[2];
        }
        return;
    }
    if (f[0] == "B") {
        JournalRoot root;
        if (f.size() >= 2) root.path = f[1];
        if (f.size() == 3) root.where = f[2];
        if ((f.size() == 2 || (f.size() == 3 && !root.where.empty())) && !root.path.empty()) {
            if (!IsFullDrivePath(f[1])) out.foreignPath = true;
            out.roots.push_back(std::move(root));
        }
        return;
    }
    if (f[0] == "A") {
        // Recovery empties it: only ever a directory of the journal's own
        // name.
        if (f.size() == 2 || f.size() == 3) {
            const size_t last = f[1].rfind('\\');
            if (!IsFullDrivePath(f[1]) || last == std::string::npos ||
                f[1].compare(last + 1, std::string::npos, KIV_ASIDE_DIRECTORY) != 0 ||
                (f.size() == 3 && !IsMakingToken(f[2]))) {
                out.foreignPath = true;
            }
            out.asides.push_back(f[1]);
            out.asideMakings.push_back(f.size() == 3 ? MakingNameOf(f[1], f[2]) : std::string());
        }
        return;
    }
    if (f[0].size() != 1 || f.size() < 2) return;
    Step step{f[0][0], f[1], "", 0, ""};
    switch (static_cast<JournalStep>(step.kind)) {
        case JournalStep::RemoveFile:
            if (f.size() == 3 && f[2] == kMadeAtName) {
                step.madeAtName = true;
                break;
            }
            if (f.size() != 2) return;
            break;
        case JournalStep::RemoveDirectory:
            if (f.size() != 2) return;
            break;
        case JournalStep::ChangeMode:
        case JournalStep::MakeDirectory:
            if (f.size() != 3 || !ParseNumber(f[2], 8, &number)) return;
            step.mode = static_cast<uint32_t>(number);
            break;
        case JournalStep::RestoreCopy:
        case JournalStep::MoveBack:
        case JournalStep::RestoreDirectory:
            if (f.size() != 3) return;
            step.second = f[2];
            break;
        default:
            return;
    }
    const bool twoPaths = step.kind == static_cast<char>(JournalStep::RestoreCopy) ||
                          step.kind == static_cast<char>(JournalStep::MoveBack) ||
                          step.kind == static_cast<char>(JournalStep::RestoreDirectory);
    if (!IsFullDrivePath(step.first) || (twoPaths && !IsFullDrivePath(step.second))) out.foreignPath = true;
    out.steps.push_back(std::move(step));
}

// Hands the file's bytes to take block by block: 0 or an errno value
// (ENOENT when missing).
template <typename Take>
int ReadBlocks(const char* path, Take take) {
    int error = 0;
    const int fd = zqplat::OpenNodeForReading(path, &error);
    if (fd < 0) return error;
    char block[64 * 1024];
    for (;;) {
        const int64_t got = zqplat::ReadDescriptor(fd, block, sizeof block, &error);
        if (got < 0) {
            zqplat::CloseDescriptor(fd);
            return error;
        }
        if (got == 0) break;
        take(block, static_cast<size_t>(got));
    }
    zqplat::CloseDescriptor(fd);
    return 0;
}

// The whole file into out: 0 or an errno value (ENOENT when missing).
int ReadWholeFile(const char* path, std::string& out) {
    return ReadBlocks(path, [&out](const char* bytes, size_t count) { out.append(bytes, count); });
}

// The SHA-1 of zqokiv.db's bytes in hex, "-" when there is no such file:
// what tells a recovery whether the transaction's save took place. The save
// replaces the file whole, so it holds the old bytes or the new ones; the
// bytes rather than the node, so that a machine copied or restored between
// the crash and the recovery still answers right. Hashed as read: the
// database is never held a second time in memory. 0 or an errno value.
int DatabaseFingerprint(const char* path, std::string& out) {
    SHA1Digest digest;
    const int error = ReadBlocks(path, [&digest](const char* bytes, size_t count) {
        digest.Update(bytes, static_cast<int>(count));
    });
    if (error == ENOENT) {
        out = "-";
        return 0;
    }
    if (error != 0) return error;
    if (!digest.IsValid()) return ENOMEM;
    out = digest.HexDigest().GetString();
    return 0;
}

// 0 with out filled (hasHeader false when the file holds no whole first
// line), ENOENT when there is no journal, or the errno value of the read.
int ReadJournalFile(const char* path, ReadJournal& out) {
    std::string text;
    if (const int error = ReadWholeFile(path, text); error != 0) return error;
    out.endsWithNewline = text.empty() || text.back() == '\n';
    out.size = static_cast<int64_t>(text.size());
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::vector<std::string> fields = CheckedFields(std::string_view(text).substr(start, end - start));
        if (!fields.empty()) ParseLine(fields, out);
    }
    return 0;
}

// ------------------------------------------------------------------ undo steps as recovery runs them

bool Exists(const char* path, zqplat::FileStatus* status = nullptr) {
    zqplat::FileStatus own;
    return zqplat::StatPath(path, status != nullptr ? *status : own, false) == 0;
}

// Runs one undo step whose change may or may not have happened, or may have
// been undone already by a roll-back that was cut off: each tests what is
// there, so running it again does no harm. 0 or the Transfs code of the
// failure.
int UndoStep(const Step& step) {
    TransfsFiles fs;  // its primitives only
    const char* first = step.first.c_str();
    const char* second = step.second.c_str();
    zqplat::FileStatus status;
    switch (static_cast<JournalStep>(step.kind)) {
        case JournalStep::RemoveFile:
            return Exists(first) ? fs.FS_removeFile(first) : TFS_OK;
        case JournalStep::ChangeMode:
            // A mode change that failed (an immutable node) or was undone
            // already left the recorded mode: there is nothing to undo, and
            // trying would fail as the change did.
            if (!Exists(first, &status) || (status.mode & 07777) == (step.mode & 07777)) return TFS_OK;
            return fs.FS_chmod(first, step.mode);
        case JournalStep::RemoveDirectory: {
            if (!Exists(first, &status) || !IsDirectoryMode(status.mode)) return TFS_OK;
            const int code = fs.FS_rmdir(first);
            // What someone else put into it stays, and so does the directory.
            if (code == TFS_NOTEMPTY) KIV_LOG("Journal: directory %s not empty, left in place\n", first);
            return code == TFS_NOTEMPTY ? TFS_OK : code;
        }
        case JournalStep::MakeDirectory: {
            if (Exists(first)) return TFS_OK;
            const int code = fs.FS_mkdir(first, step.mode);
            // The recorded mode, as the directory had it.
            return code == TFS_OK && (step.mode & 07777) != 0 ? fs.ErrorFromErrno(zqplat::SetNodeMode(first, step.mode & 07777))
                                                                : code;
        }
        case JournalStep::RestoreCopy:
            // A copy goes aside under its name only once whole, so one that
            // is there is the file to put back.
            return Exists(first) ? fs.FS_forcemoveFile(first, second) : TFS_OK;
        case JournalStep::MoveBack:
            if (!Exists(first)) return TFS_OK;
            // A move removes its source last: while the source is there the
            // move never finished, and the target is only a copy.
            return Exists(second) ? fs.FS_removeFile(first) : fs.FS_moveFile(first, second);
        case JournalStep::RestoreDirectory:
            // One rename moved it whole, and one brings it back; whatever
            // now stands at its place is not replaced.
            if (!Exists(first)) return TFS_OK;
            return fs.ErrorFromErrno(zqplat::MoveNode(first, second, false));
    }
    return TFS_OTHER;
}

// The directory part of a path (before its last '\\').
std::string ParentOfPath(const std::string& path) {
    const size_t last = path.rfind('\\');
    return last == std::string::npos ? std::string() : path.substr(0, last);
}

// The last part of a path text (after its last '\\').
std::string LeafOfPath(const std::string& path) {
    const size_t last = path.rfind('\\');
    return last == std::string::npos ? path : path.substr(last + 1);
}

// How a path below one of the journal's roots is reached.
enum class Reach {
    NotBelow,  // below no root: by its path text
    Held,      // the directory of its last part is held
    Gone,      // a directory of the path is missing
    Link,      // a directory of the path is a link now, or no directory
};

// Holds the directory of the path's last part, walked from the root it
// lies below: the root opened as the install allowed (through a link too),
// but only while it resolves to where the transaction found it (a link put
// at it or above it since leads elsewhere), every directory below it
// by descriptor without following a link, so a directory replaced by a
// link after the step is never followed. made (may be null): a missing
// directory below the root is made (mode 0755) on the way, and listed
// there, so that RemoveMade can take it away again should what was to go
// into it not get there.
struct MadeDirectory {
    zqplat::DirectoryHandle parent;
    std::string name;
};
Reach HoldParentBelow(const std::vector<JournalRoot>& roots, const std::string& path, zqplat::DirectoryHandle& parent,
                      std::string& leaf, std::vector<MadeDirectory>* made = nullptr) {
    for (const JournalRoot& walked : roots) {
        const std::string& root = walked.path;
        if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '\\') {
            continue;
        }
        if (const int error = parent.Open(root, true); error != 0) return error == ENOENT ? Reach::Gone : Reach::Link;
        if (!walked.where.empty()) {
            std::string now;
            if (parent.WhereNow(now) != 0 || now != walked.where) return Reach::Link;
        }
        std::string_view rest = std::string_view(path).substr(root.size() + 1);
        for (size_t cut; (cut = rest.find('\\')) != std::string_view::npos; rest.remove_prefix(cut + 1)) {
            zqplat::DirectoryHandle below;
            const std::string part(rest.substr(0, cut));
            int error = below.OpenBelow(parent, part);
            bool madeHere = false;
            if (error == ENOENT && made != nullptr) {
                error = parent.MakeDirectory(part, 0755);
                madeHere = error == 0;
                if (error == 0 || error == EEXIST) error = below.OpenBelow(parent, part);
            }
            if (madeHere) made->push_back(MadeDirectory{std::move(parent), part});
            if (error != 0) return error == ENOENT ? Reach::Gone : Reach::Link;
            parent = std::move(below);
        }
        leaf.assign(rest);
        return leaf.empty() ? Reach::Link : Reach::Held;
    }
    return Reach::NotBelow;
}

std::string EntryText(const std::string& named, const std::string& name);

// Takes the directories HoldParentBelow made away again, the deepest
// first, each only while it is empty.
void RemoveMade(std::vector<MadeDirectory>& made) {
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        if (it->parent.RemoveDirectory(it->name) != 0) break;
    }
    made.clear();
}

// Whether the regular file there is the original of the regular file copy
// (alike in size and time): a move across volumes copies first and deletes
// its source last, so a crash in between leaves both.
bool SameFileAsCopy(const zqplat::NodeIdentity& there, const zqplat::NodeIdentity& copy) {
    return there.kind == zqplat::kFileTypeRegular && copy.kind == zqplat::kFileTypeRegular &&
           there.size == copy.size && there.modifyTimeNs == copy.modifyTimeNs;
}

// A node at the entry name of the held directory that the transaction did
// not move aside (a file saved there since, a directory exchanged in) is
// never removed nor overwritten by a put-back: it moves beside, as
// "<name>.kept" (or "<name>.kept.<n>", the first free one), and the log
// names it. text: the entry's path text. 0 or an errno value.
int KeepInTheWay(const zqplat::DirectoryHandle& parent, const std::string& name, const std::string& text) {
    for (int n = 0; n < 1000; ++n) {
        const std::string kept = name + ".kept" + (n == 0 ? std::string() : "." + std::to_string(n));
        const int error = parent.MoveTo(name, parent, kept);
        if (error == 0) {
            KIV_LOG("Journal: %s is not what the transaction moved aside; kept beside as %s\n", text.c_str(),
                    kept.c_str());
            return 0;
        }
        if (error != EEXIST && error != ENOTEMPTY) return error;
    }
    return EEXIST;
}

// Puts the directory from (the entry fromName of fromParent, moved aside
// whole) back into the directory that stands at its place now (toName of
// toParent: one made since, a process's files in it), entry by entry, as
// the commit's put-back does: an entry missing there goes back whole, a
// directory on both sides is merged, anything else in the way is kept
// beside. text: the place's path text. 0 or an errno value.
int MergeBack(const zqplat::DirectoryHandle& fromParent, const std::string& fromName,
              const zqplat::DirectoryHandle& toParent, const std::string& toName, const std::string& text) {
    zqplat::DirectoryHandle from;
    zqplat::DirectoryHandle to;
    if (const int error = from.OpenBelow(fromParent, fromName); error != 0) return error;
    if (const int error = to.OpenBelow(toParent, toName); error != 0) return error;
    std::vector<std::string> names;
    if (const int error = from.Names(names); error != 0) return error;
    int result = 0;
    for (const std::string& name : names) {
        const std::string named = EntryText(text, name);
        zqplat::NodeIdentity there;
        zqplat::NodeIdentity back;
        int error = 0;
        if (to.Identity(name, there) == 0) {
            if (IsDirectoryMode(there.kind) && from.Identity(name, back) == 0 && IsDirectoryMode(back.kind)) {
                error = MergeBack(from, name, to, name, named);
                if (error != 0) result = error;
                continue;
            }
            error = KeepInTheWay(to, name, named);
        }
        if (error == 0) error = from.MoveTo(name, to, name);
        if (error != 0) {
            KIV_LOG("Journal: %s cannot go back: %d; kept\n", named.c_str(), error);
            result = error;
        }
    }
    if (result == 0) result = fromParent.RemoveDirectory(fromName);
    if (result == 0) KIV_LOG("Journal: %s stands there again; what it held is put back into it\n", text.c_str());
    return result;
}

// How many working names a checked removal tries for one entry: its
// "<name>.removing", then "<name>.removing.<n>" for n from 1.
constexpr int kWorkingNames = 100;

// How the undo of an R step knows the file its create made (journalfile.h).
enum class Made {
    Any,      // a journal of an older release: the file at the path
    Named,    // the node of its I line
    Unnamed,  // the last step, made at its name and killed before its I
              // line: an empty file
    Nothing,  // its create made nothing
};

Made MadeBy(const Step& step, bool last, int namesMade) {
    if (namesMade == 0) return Made::Any;
    if (step.made == kMadeNothing) return Made::Nothing;
    if (!step.made.empty()) return Made::Named;
    // A file made without a name had none before its I line: whatever
    // stands at the path then is someone else's.
    return last && (namesMade < kMadeUnnamed || step.madeAtName) ? Made::Unnamed : Made::Nothing;
}

// Whether the node at the entry leaf of the held directory (status: its
// own, just taken) is the file the R step made.
bool IsMadeFile(const zqplat::DirectoryHandle& parent, const std::string& leaf, const Step& step, Made made,
                const zqplat::FileStatus& status) {
    switch (made) {
        case Made::Any:
            return true;
        case Made::Named: {
            zqplat::NodeBirth node;
            return parent.Birth(leaf, node) == 0 && zqplat::IsNodeOfText(step.made, node);
        }
        case Made::Unnamed:
            return (status.mode & zqplat::kFileTypeMask) == zqplat::kFileTypeRegular && status.size == 0;
        case Made::Nothing:
            break;
    }
    return false;
}

// Removes the entry leaf of the held directory (its path text: the step's)
// when it is the file the R step made; anything else there stays, named.
// 0 or an errno value.
int RemoveMadeFile(const Step& step, const zqplat::DirectoryHandle& parent, const std::string& leaf, Made made) {
    std::string keptAs;
    int error = 0;
    const zqplat::CheckedRemoval removal = parent.RemoveChecked(
        leaf,
        [&](int, const std::string& name) {
            zqplat::FileStatus status;
            return parent.Status(name, status) == 0 && IsMadeFile(parent, name, step, made, status);
        },
        &error, &keptAs);
    switch (removal) {
        case zqplat::CheckedRemoval::Removed:
        case zqplat::CheckedRemoval::Gone:
            return 0;
        case zqplat::CheckedRemoval::NotIt:
            if (keptAs == leaf) {
                KIV_LOG("Journal: %s is not the file the transaction made; left as it is\n", step.first.c_str());
            } else {
                KIV_LOG("Journal: %s is not the file the transaction made; kept beside as %s\n", step.first.c_str(),
                        keptAs.c_str());
            }
            return 0;
        case zqplat::CheckedRemoval::Failed:
            break;
    }
    return error;
}

// A removal of the R step's file killed between its rename and its unlink
// left the node under RemovingName(leaf), or, where that name was taken,
// under the first free "<that>.<n>": the file made goes. Anything else of
// those names is someone's own and stays.
void SettleRemoving(const Step& step, const zqplat::DirectoryHandle& parent, const std::string& leaf, Made made) {
    const std::string removing = zqplat::RemovingName(leaf);
    for (int n = 0; n < kWorkingNames; ++n) {
        const std::string name = n == 0 ? removing : removing + "." + std::to_string(n);
        zqplat::FileStatus status;
        if (parent.Status(name, status) != 0) return;
        if (IsMadeFile(parent, name, step, made, status)) {
            RemoveMadeFile(step, parent, name, made);
            return;
        }
    }
}

// UndoStep for a step whose path is reached through the held directory
// parent, as leaf: the same tests and acts, each by descriptor. A copy goes
// back only by a rename (the aside directories keep it on the file's own
// volume); across volumes it stays (kept with the aside directory), unless
// byPath: a step below no root, whose copy the move by path made across
// volumes, goes back the same way. made: for an R step, how it knows its
// file; anything else at the path is someone else's and stays. 0 or the
// Transfs code of the failure.
int UndoStepHeld(const Step& step, const zqplat::DirectoryHandle& parent, const std::string& leaf, bool byPath,
                 Made made) {
    TransfsFiles codes;  // for its errno mapping only
    zqplat::NodeIdentity there;
    zqplat::FileStatus status;
    const bool present = parent.Status(leaf, status, &there) == 0;
    const bool directory = present && IsDirectoryMode(there.kind);
    switch (static_cast<JournalStep>(step.kind)) {
        case JournalStep::RemoveFile:
            if (made == Made::Nothing) return TFS_OK;
            // An older journal's step names no node to tell its file by.
            if (made != Made::Any) SettleRemoving(step, parent, leaf, made);
            if (!present) return TFS_OK;
            return codes.ErrorFromErrno(RemoveMadeFile(step, parent, leaf, made));
        case JournalStep::ChangeMode: {
            // As by path: a node still at the recorded mode needs no undo.
            if (!present || (status.mode & 07777) == (step.mode & 07777)) return TFS_OK;
            // A link or a socket has no mode of its own to set this way.
            const int error = parent.SetEntryMode(leaf, step.mode);
            return error == ELOOP || error == ENXIO ? TFS_OK : codes.ErrorFromErrno(error);
        }
        case JournalStep::RemoveDirectory: {
            if (!directory) return TFS_OK;
            const int error = parent.RemoveDirectory(leaf);
            if (error == ENOTEMPTY || error == EEXIST) {
                KIV_LOG("Journal: directory %s not empty, left in place\n", step.first.c_str());
                return TFS_OK;
            }
            return codes.ErrorFromErrno(error);
        }
        case JournalStep::MakeDirectory: {
            // Only the directory made again gets the recorded mode: one
            // standing there (made by someone since) keeps its own.
            if (present) return TFS_OK;
            int error = parent.MakeDirectory(leaf, 0700);
            if (error == 0 && (step.mode & 07777) != 0) error = parent.SetEntryMode(leaf, step.mode);
            return codes.ErrorFromErrno(error);
        }
        case JournalStep::RestoreCopy:
        case JournalStep::RestoreDirectory: {
            if (!Exists(step.first.c_str())) return TFS_OK;
            zqplat::DirectoryHandle aside;
            if (const int error = aside.Open(ParentOfPath(step.first)); error != 0) return codes.ErrorFromErrno(error);
            const std::string copy = LeafOfPath(step.first);
            const bool whole = static_cast<JournalStep>(step.kind) == JournalStep::RestoreDirectory;
            if (present) {
                zqplat::NodeIdentity moved;
                if (whole && directory) return codes.ErrorFromErrno(MergeBack(aside, copy, parent, leaf, step.second));
                if (!whole && aside.Identity(copy, moved) == 0 && SameFileAsCopy(there, moved)) {
                    int error = 0;
                    const zqplat::CheckedRemoval removal = parent.RemoveChecked(
                        leaf,
                        [&](int, const std::string& name) {
                            zqplat::NodeIdentity again;
                            return parent.Identity(name, again) == 0 && again == there;
                        },
                        &error);
                    if (removal == zqplat::CheckedRemoval::NotIt) {
                        error = KeepInTheWay(parent, leaf, step.second);
                        if (error == ENOENT) error = 0;
                    }
                    if (error != 0) return codes.ErrorFromErrno(error);
                } else if (const int error = KeepInTheWay(parent, leaf, step.second); error != 0) {
                    return codes.ErrorFromErrno(error);
                }
            }
            const int error = aside.MoveTo(copy, parent, leaf);
            if (error == EXDEV && byPath && !whole) {
                TransfsFiles fs;
                return fs.FS_moveFile(step.first.c_str(), step.second.c_str());
            }
            if (error == EXDEV) KIV_LOG("Journal: %s lies on another volume than its copy; kept\n", step.second.c_str());
            return codes.ErrorFromErrno(error);
        }
        case JournalStep::MoveBack:
            break;
    }
    return TFS_OTHER;
}

// The directories a journal made, removed or moved whole, which a roll-back
// must find as directories again before it acts below them: one replaced
// by a link since (to elsewhere on the machine or outside it) is never
// followed, so that undoing a step cannot delete or write what the link
// leads to. Directories the transaction found in place are taken as they
// are (an install root may lie behind a link).
class UndoDirectories {
public:
    explicit UndoDirectories(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            switch (static_cast<JournalStep>(step.kind)) {
                case JournalStep::RemoveDirectory:
                case JournalStep::MakeDirectory:
                    own_.insert(step.first);
                    break;
                case JournalStep::RestoreDirectory:
                    own_.insert(step.second);
                    break;
                default:
                    break;
            }
        }
    }

    // Whether the paths the step acts on lie below no such directory that
    // is now anything but a directory.
    bool Safe(const Step& step) {
        switch (static_cast<JournalStep>(step.kind)) {
            case JournalStep::RestoreCopy:
            case JournalStep::RestoreDirectory:
                return PartsSafe(step.second);
            case JournalStep::MoveBack:
                return PartsSafe(step.first) && PartsSafe(step.second);
            default:
                return PartsSafe(step.first);
        }
    }

private:
    bool PartsSafe(const std::string& path) {
        if (own_.empty()) return true;
        for (std::string directory = ParentOfPath(path); !directory.empty(); directory = ParentOfPath(directory)) {
            if (own_.count(directory) == 0) continue;
            zqplat::FileStatus status;
            if (zqplat::StatPath(directory, status, false) == 0 && !IsDirectoryMode(status.mode)) return false;
        }
        return true;
    }

    std::unordered_set<std::string> own_;
};

// Deletes what the held directory holds: files, links (never followed)
// and directories with their contents, but for the entries named in kept
// (may be null). What cannot go stays.
void EmptyDirectory(const zqplat::DirectoryHandle& directory, const std::unordered_set<std::string>* kept = nullptr) {
    std::vector<std::string> names;
    directory.Names(names);
    for (const std::string& name : names) {
        if (kept != nullptr && kept->count(name) != 0) continue;
        zqplat::NodeIdentity identity;
        if (directory.Identity(name, identity) != 0) continue;
        if (IsDirectoryMode(identity.kind)) {
            zqplat::DirectoryHandle below;
            if (below.OpenBelow(directory, name) == 0) EmptyDirectory(below);
            directory.RemoveDirectory(name);
        } else {
            directory.RemoveFile(name);
        }
    }
}

// The list of the entries a directory moved aside whole held, beside it.
std::string OwnedListName(const std::string& copy) { return copy + ".owned"; }


// What RemoveCheckedAt appends to the name it removes under.
const std::string& RemovingSuffix() {
    static const std::string suffix = zqplat::RemovingName("");
    return suffix;
}

// The entry whose working name name may be ("<own>.removing" or
// "<own>.removing.<n>"), or "" when it cannot be one.
std::string OwnerOfWorkingName(const std::string& name) {
    const std::string& suffix = RemovingSuffix();
    size_t end = name.size();
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot + 1 < end &&
        name.find_first_not_of("0123456789", dot + 1) == std::string::npos) {
        end = dot;
    }
    if (end <= suffix.size() || name.compare(end - suffix.size(), suffix.size(), suffix) != 0) return {};
    return name.substr(0, end - suffix.size());
}

// Listings of one directory that a writer still inside may keep filling
// while it is emptied; past them what is left stays.
constexpr int kSettleRounds = 64;

// What a walk of a copy knows of where its entries stood.
struct SettlePlace {
    const zqplat::DirectoryHandle& parent;  // holds the directory under name
    const std::string& name;
    const std::string& named;     // the directory's original path text
    const std::string& relative;  // its name in the list ("" at the top)
    const std::vector<JournalRoot>& roots;  // the journal's roots (B lines)
};

// The log's name for an entry of the directory named: its path text, or,
// for a host name that is no Windows name, no path at all.
std::string EntryText(const std::string& named, const std::string& name) {
    return zqplat::IsWindowsName(name) ? named + "\\" + name : "an entry of " + named + " with no Windows name";
}

// Moves the entry name of from (written after its directory went aside, or
// changed since) to toName in to: it goes back, never replacing anything.
bool PutBack(const zqplat::DirectoryHandle& from, const std::string& name, const zqplat::DirectoryHandle& to,
             const std::string& toName, const std::string& text) {
    const int code = from.MoveTo(name, to, toName);
    if (code != 0) {
        KIV_LOG("Journal: %s, written after its directory was removed, cannot go back: %d; kept\n", text.c_str(),
                code);
        return false;
    }
    KIV_LOG("Journal: %s was written after its directory was removed; put back\n", text.c_str());
    return true;
}

// Deletes from the copy's directory at place the entries the list names
// that are still the nodes it recorded, and puts every other entry back
// below its original path. True when the directory is gone. A package file
// that cannot be deleted goes into undeletable, and its path (and that of
// a directory left holding nothing else) into stuck: it is the package's,
// never a file written since, and stays in the copy unless its whole
// directory can go back.
bool SettleDirectory(const SettlePlace& place, const std::unordered_map<std::string, zqplat::NodeIdentity>& owned,
                     std::vector<OwnedEntry>& undeletable, std::unordered_set<std::string>& stuck) {
    zqplat::DirectoryHandle listed;
    if (listed.OpenBelow(place.parent, place.name) != 0) return false;
    std::vector<std::string> names;
    if (listed.Names(names) != 0) return false;
    for (const std::string& name : names) {
        // A host name that is no Windows name is never the package's.
        if (!zqplat::IsWindowsName(name)) continue;
        const auto keyOf = [&](const std::string& leaf) {
            return place.relative.empty() ? leaf : place.relative + "\\" + leaf;
        };
        std::string own = name;
        std::string key = keyOf(own);
        auto recorded = owned.find(key);
        // A package file whose removal was cut off between its rename and
        // its unlink stands under its working name, but is known as the
        // node the list recorded under its own name: a name alone never
        // makes a package's file (one may end so itself) a working name.
        const std::string owner = OwnerOfWorkingName(name);
        const auto renamed = owner.empty() ? owned.end() : owned.find(keyOf(owner));
        if (recorded == owned.end() && renamed == owned.end()) continue;  // below, once the package's own are gone
        zqplat::NodeIdentity now;
        if (listed.Identity(name, now) != 0) continue;
        bool removing = false;
        if (renamed != owned.end() && now == renamed->second &&
            (recorded == owned.end() || !(now == recorded->second))) {
            removing = true;
            own = owner;
            key = renamed->first;
            recorded = renamed;
        }
        if (recorded == owned.end()) continue;
        if (!(now == recorded->second)) {
            if (!removing) {
                KIV_LOG("Journal: %s\\%s is not what its directory held when it was removed; kept\n",
                        place.named.c_str(), name.c_str());
            }
            continue;
        }
        const std::string named = place.named + "\\" + own;
        if (IsDirectoryMode(now.kind)) {
            if (!removing) {
                SettleDirectory(SettlePlace{listed, name, named, key, place.roots}, owned, undeletable, stuck);
            }
            continue;
        }
        // Checked again once renamed aside: a file saved at the name by a
        // process still inside since the look above stays.
        std::string keptAs;
        const zqplat::CheckedRemoval removal = listed.RemoveChecked(
            name,
            [&](int, const std::string& entry) {
                zqplat::NodeIdentity again;
                return listed.Identity(entry, again) == 0 && again == recorded->second;
            },
            nullptr, &keptAs);
        if (removal == zqplat::CheckedRemoval::NotIt) {
            KIV_LOG("Journal: %s was saved anew while it was removed; kept%s%s\n", named.c_str(),
                    keptAs == name ? "" : " as ", keptAs == name ? "" : keptAs.c_str());
        } else if (removal == zqplat::CheckedRemoval::Failed) {
            // It goes back with what is left, never stays hidden here.
            undeletable.push_back(OwnedEntry{named, now});
            stuck.insert(place.named + "\\" + (keptAs.empty() ? name : keptAs));
        }
    }
    if (place.parent.RemoveDirectory(place.name) == 0) return true;
    const auto onlyStuck = [&]() {
        if (listed.Names(names) != 0) return false;
        for (const std::string& name : names) {
            if (stuck.count(place.named + "\\" + name) == 0) return false;
        }
        return true;
    };
    const bool packageOnly = onlyStuck();
    // What is left was written after the move, or changed since. Where
    // nothing stands at the directory's path yet, it goes back whole, in
    // one rename: a process still working inside then writes at the right
    // place from here on.
    const std::string parentPath = ParentOfPath(place.named);
    const std::string leaf = LeafOfPath(place.named);
    zqplat::DirectoryHandle targetParent;
    std::string heldLeaf;
    // Below a root of the transaction the way back goes from the root down,
    // never through a link put at a directory of the path since.
    std::vector<MadeDirectory> made;
    const Reach reach = HoldParentBelow(place.roots, place.named, targetParent, heldLeaf, &made);
    if (reach == Reach::Link || reach == Reach::Gone) {
        KIV_LOG("Journal: a directory of %s is missing or a link now; what was written into it is kept\n",
                place.named.c_str());
        return false;
    }
    const bool held = reach == Reach::Held;
    zqplat::NodeIdentity there;
    if (held ? targetParent.Identity(leaf, there) != 0 : !Exists(place.named.c_str())) {
        // Below no root the directories are made by path: those missing
        // go again the same way should nothing get into them.
        std::vector<std::string> madeByPath;
        for (std::string up = parentPath; !held && !up.empty() && !Exists(up.c_str()); up = ParentOfPath(up)) {
            madeByPath.push_back(up);
        }
        const auto removeMade = [&]() {
            RemoveMade(made);
            for (const std::string& directory : madeByPath) {
                if (zqplat::RemoveDirectory(directory) != 0) break;
            }
        };
        if (!held && (zqplat::MakeDirectories(parentPath) != 0 || targetParent.Open(parentPath) != 0)) {
            removeMade();
            KIV_LOG("Journal: %s, written after its directory was removed, cannot go back; kept\n",
                    place.named.c_str());
            return false;
        }
        if (packageOnly) {
            // Back whole, so that the restart deletes what is stuck.
            const int code = place.parent.MoveTo(place.name, targetParent, leaf);
            if (code == 0) return true;
            // It stays in the copy (a directory that cannot move, made
            // immutable): the directories made for it go again, never left
            // empty at the package's path.
            removeMade();
            stuck.insert(place.named);
            return false;
        }
        if (PutBack(place.parent, place.name, targetParent, leaf, place.named)) return true;
        removeMade();
        return false;
    }
    if (packageOnly) {
        // The new version stands there: the package's stuck files stay in
        // the copy, and so does this directory.
        stuck.insert(place.named);
        return false;
    }
    // Otherwise entry by entry, listing again while a writer inside adds
    // more.
    zqplat::DirectoryHandle target;
    if ((!held && targetParent.Open(parentPath) != 0) || target.OpenBelow(targetParent, leaf) != 0) {
        KIV_LOG("Journal: %s is no directory to put back into; its entries are kept\n", place.named.c_str());
        return false;
    }
    for (int round = 0; round < kSettleRounds; ++round) {
        if (listed.Names(names) != 0) return false;
        // The package's own went above: a name of theirs here now is a new
        // file.
        bool strangers = false;
        for (const std::string& name : names) {
            if (stuck.count(place.named + "\\" + name) != 0) continue;
            strangers = true;
            if (!PutBack(listed, name, target, name, EntryText(place.named, name))) return false;
        }
        const int removed = place.parent.RemoveDirectory(place.name);
        if (removed == 0) return true;
        if (removed != ENOTEMPTY && removed != EEXIST) return false;
        if (!strangers) break;
    }
    if (onlyStuck()) stuck.insert(place.named);
    return false;
}

// The list of a copy as RecordOwned wrote it; a line that fails its check
// names nothing.
std::unordered_map<std::string, zqplat::NodeIdentity> ReadOwnedList(const std::string& text) {
    std::unordered_map<std::string, zqplat::NodeIdentity> owned;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::vector<std::string> f = CheckedFields(std::string_view(text).substr(start, end - start));
        if (f.size() != 6) continue;
        zqplat::NodeIdentity identity;
        identity.kind = static_cast<uint32_t>(std::strtoul(f[1].c_str(), nullptr, 8));
        identity.device = std::strtoull(f[2].c_str(), nullptr, 10);
        identity.inode = std::strtoull(f[3].c_str(), nullptr, 10);
        identity.size = std::strtoll(f[4].c_str(), nullptr, 10);
        identity.modifyTimeNs = std::strtoll(f[5].c_str(), nullptr, 10);
        owned.emplace(f[0], identity);
    }
    return owned;
}

// Each package file the commit could not delete went back with what was
// left of its directory: it is deleted at the next restart, as the system
// does for files in use. Only the very node that went back is scheduled: a
// path that now holds another file (the new version's, put there by the
// same transaction) is never deleted at the restart; the stuck file then
// stays in the kept copy, which the log names. True when any was so
// scheduled.
bool ScheduleUndeletable(const std::vector<OwnedEntry>& undeletable, const std::vector<JournalRoot>& roots) {
    bool scheduled = false;
    for (const OwnedEntry& stuck : undeletable) {
        const char* path = stuck.name.c_str();
        zqplat::DirectoryHandle parent;
        std::string leaf;
        Reach reach = HoldParentBelow(roots, stuck.name, parent, leaf);
        if (reach == Reach::NotBelow) {
            reach = parent.Open(ParentOfPath(stuck.name)) == 0 ? Reach::Held : Reach::Gone;
            leaf = LeafOfPath(stuck.name);
        }
        zqplat::NodeIdentity now;
        if (reach != Reach::Held || parent.Identity(leaf, now) != 0 || !(now == stuck.identity)) {
            KIV_LOG("Journal: %s cannot be deleted, nor go back to its path; its copy is kept\n", path);
        } else if (zqplat::DeleteNodeAtRestart(stuck.name, stuck.identity) == ERROR_SUCCESS) {
            KIV_LOG("Journal: %s cannot be deleted; it is back at its path and is deleted at the next restart\n",
                    path);
            scheduled = true;
        } else {
            KIV_LOG("Journal: %s cannot be deleted, nor be scheduled for deletion; it stays at its path\n", path);
        }
    }
    return scheduled;
}

// The end of a committed directory moved aside whole: true when the copy
// and its list are gone and nothing but the listed entries was deleted.
// restart is set when a file that could not be deleted waits for the next
// restart.
bool SettleWholeDirectory(const std::string& copy, const std::string& path, const std::vector<JournalRoot>& roots,
                          bool& restart) {
    if (!Exists(copy.c_str())) return true;
    std::string text;
    if (ReadWholeFile(OwnedListName(copy).c_str(), text) != 0) {
        KIV_LOG("Journal: the entries of %s are not known; its copy is kept\n", path.c_str());
        return false;
    }
    zqplat::DirectoryHandle aside;
    if (aside.Open(ParentOfPath(copy)) != 0) return false;
    const std::string name = LeafOfPath(copy);
    std::vector<OwnedEntry> undeletable;
    std::unordered_set<std::string> stuck;
    const bool settled =
        SettleDirectory(SettlePlace{aside, name, path, "", roots}, ReadOwnedList(text), undeletable, stuck);
    if (ScheduleUndeletable(undeletable, roots)) restart = true;
    if (!settled) return false;
    zqplat::RemoveFile(OwnedListName(copy));
    return true;
}

// The mark inside an aside directory that a journal made at the top of a
// mount: a directory of that name without it is someone else's.
constexpr const char* kAsideMark = "zqokiv.mark";

std::string AsideMarkOf(const std::string& directory) { return directory + "\\" + kAsideMark; }

// Whether the aside directory of an A line is the journal's own to empty or
// keep: nothing there, or a directory holding the mark (a regular file).
bool OwnAside(const std::string& directory) {
    zqplat::FileStatus status;
    if (zqplat::StatPath(directory, status, false) != 0) return true;
    if (!IsDirectoryMode(status.mode) || zqplat::StatPath(AsideMarkOf(directory), status, false) != 0) return false;
    return (status.mode & zqplat::kFileTypeMask) == zqplat::kFileTypeRegular;
}

// Removes the directory with the files in it; when keep is set, or it cannot
// be emptied, it is renamed "<dir>.<n>" (the first free n) instead, so that
// what it holds survives and the name is free for the next journal. only
// (may be null): the entries (host names) that stay even without keep,
// all else going. 0 or an errno value.
int RetireDirectory(const char* directory, bool keep, const std::unordered_set<std::string>* only = nullptr) {
    zqplat::FileStatus status;
    if (zqplat::StatPath(directory, status, false) != 0) return 0;
    zqplat::RemoveFile(AsideMarkOf(directory));
    // An empty one holds nothing worth keeping.
    if (zqplat::RemoveDirectory(directory) == 0) return 0;
    if (!keep) {
        zqplat::DirectoryHandle held;
        if (held.Open(directory) == 0) EmptyDirectory(held, only);
        if (zqplat::RemoveDirectory(directory) == 0) return 0;
    }
    for (int n = 1; n < 1000; ++n) {
        const std::string kept = std::string(directory) + "." + std::to_string(n);
        const int moved = zqplat::MoveNode(directory, kept, false);
        if (moved == 0) {
            KIV_LOG("Journal: copies that could not be put back are kept in %s\n", kept.c_str());
            return 0;
        }
        if (moved != EEXIST && moved != ENOTEMPTY) return moved;
    }
    return EEXIST;
}

// Removes an aside directory left under its making name: only ever empty
// but for its mark. Anything else in it stays, and so does it.
void DropMaking(const std::string& making) {
    zqplat::FileStatus status;
    if (zqplat::StatPath(making, status, false) != 0 || !IsDirectoryMode(status.mode)) return;
    zqplat::RemoveFile(AsideMarkOf(making));
    if (const int error = zqplat::RemoveDirectory(making); error != 0) {
        KIV_LOG("Journal: %s could not be removed (%s); left as it is\n", making.c_str(), std::strerror(error));
    }
}

}  // namespace

// ------------------------------------------------------------------ writing

JournalFile::~JournalFile() {
    if (fd_ >= 0) zqplat::CloseDescriptor(fd_);
}

int JournalFile::Sync() {
    if (!dirty_) return 0;
    const int code = zqplat::SyncDescriptor(fd_);
    if (code == 0) dirty_ = false;
    return code;
}

int JournalFile::WriteLine(const std::string& line) {
    static const long crashAt = CrashPoint("ZQ_KIV_CRASH_AT");
    static const long crashBefore = CrashPoint("ZQ_KIV_CRASH_BEFORE");
    char check[16];
    std::snprintf(check, sizeof check, "\t%08x\n", Checksum(line));
    // After a line that went out only in part (a full disk), the next one
    // must start on a line of its own, or both would fail their check.
    const std::string whole = (torn_ ? "\n" : "") + line + check;
    ++g_linesWritten;
    if (g_linesWritten == crashBefore) zqplat::KillProcessForTests();
    dirty_ = true;
    const int written = zqplat::WriteAll(fd_, whole.data(), whole.size());
    if (g_linesWritten == crashAt) zqplat::KillProcessForTests();
    torn_ = written != 0;
    return written;
}

CCString JournalFile::CopyName(int step) const {
    CCString name(aside_);
    name.Append("\\");
    name.Append(std::to_string(step).c_str());
    return name;
}

int JournalFile::Begin() {
    if (fd_ >= 0) return 0;
    const KIVCallPaths paths;
    if (paths->error != KIV_ERR_OK) return ENOENT;
    path_ = paths->journal;
    aside_ = paths->aside;
    const CCString& database = paths->database;
    // A journal left by a run that did not take the lock first: it must be
    // completed before a new one can take its name.
    if (Exists(path_.GetString()) && Recover() != KIV_ERR_OK && Exists(path_.GetString())) return EBUSY;
    if (const int kept = RetireDirectory(aside_.GetString(), true); kept != 0) return kept;

    std::string fingerprint;
    if (const int unread = DatabaseFingerprint(database.GetString(), fingerprint); unread != 0) return unread;
    std::string header = kMagic;
    AppendField(header, kVersion);
    AppendField(header, fingerprint);
    AppendField(header, aside_.GetString());

    int error = 0;
    fd_ = zqplat::CreateNewFileDescriptor(path_.GetString(), 0600, &error);
    if (fd_ < 0) return error;
    steps_ = 0;
    unsynced_ = 0;
    dirty_ = true;
    saved_ = false;
    keepAside_ = false;
    roots_.clear();
    asides_.clear();
    asideMakings_.clear();
    owed_ = 0;
    starting_ = false;
    namesMade_ = kNamesMade;
    unnamedMade_ = -1;
    namedMade_ = -1;
    std::string names = "V";
    AppendField(names, std::to_string(kNamesMade));
    int code = WriteLine(header);
    if (code == 0) code = WriteLine(names);
    if (code == 0) code = Sync();
    if (code == 0) code = zqplat::MakeDirectory(aside_.GetString(), 0700);
    if (code == 0) code = zqplat::SyncParentDirectory(path_.GetString());
    if (code != 0) {
        // Nothing has changed yet: no journal is better than half a one.
        zqplat::RemoveDirectory(aside_.GetString());
        zqplat::CloseDescriptor(fd_);
        fd_ = -1;
        zqplat::RemoveFile(path_.GetString());
    }
    return code;
}

int JournalFile::Announce(JournalStep kind, const char* first, const char* second, uint32_t mode) {
    return AnnounceLine(kind, first, second, mode, false);
}

int JournalFile::AnnounceCreate(const char* path, bool atName) {
    return AnnounceLine(JournalStep::RemoveFile, path, nullptr, 0, atName);
}

int JournalFile::AnnounceLine(JournalStep kind, const char* first, const char* second, uint32_t mode, bool atName) {
    if (fd_ < 0) return EBADF;
    std::string line(1, static_cast<char>(kind));
    AppendField(line, first != nullptr ? first : "");
    if (atName) AppendField(line, kMadeAtName);
    switch (kind) {
        case JournalStep::ChangeMode:
        case JournalStep::MakeDirectory: {
            char octal[16];
            std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(mode));
            AppendField(line, octal);
            break;
        }
        case JournalStep::RestoreCopy:
        case JournalStep::MoveBack:
        case JournalStep::RestoreDirectory:
            AppendField(line, second != nullptr ? second : "");
            break;
        default:
            break;
    }
    const int code = WriteLine(line);
    if (code != 0) return code;
    unnamedMade_ = kind == JournalStep::RemoveFile ? steps_ : -1;
    namedMade_ = -1;
    if (kind == JournalStep::RestoreDirectory && first != nullptr && second != nullptr) {
        wholeDirectories_.emplace_back(first, second);
    }
    ++steps_;
    if (++unsynced_ >= kSyncBatch) {
        unsynced_ = 0;
        return Sync();
    }
    return 0;
}

int JournalFile::IdentifyMade(const zqplat::NodeBirth* node) {
    if (fd_ < 0 || unnamedMade_ < 0 || unnamedMade_ != steps_ - 1) return 0;
    std::string line = "I";
    AppendField(line, std::to_string(unnamedMade_));
    AppendField(line, node != nullptr ? zqplat::NodeBirthText(*node) : std::string(kMadeNothing));
    const int code = WriteLine(line);
    if (code == 0) {
        if (node != nullptr) namedMade_ = unnamedMade_;
        unnamedMade_ = -1;
    }
    return code;
}

int JournalFile::RetractMade() {
    if (fd_ < 0 || namedMade_ < 0 || namedMade_ != steps_ - 1) return 0;
    std::string line = "I";
    AppendField(line, std::to_string(namedMade_));
    AppendField(line, kMadeNothing);
    const int code = WriteLine(line);
    if (code == 0) namedMade_ = -1;
    return code;
}

int JournalFile::AnnounceRoot(const char* root, const std::string& where) {
    if (fd_ < 0 || root == nullptr || *root == '\0') return EBADF;
    for (const JournalRoot& known : roots_) {
        if (known.path == root) return 0;
    }
    JournalRoot walked{root, where};
    std::string line = "B";
    AppendField(line, root);
    if (!where.empty()) AppendField(line, where);
    const int code = WriteLine(line);
    if (code == 0) roots_.push_back(std::move(walked));
    return code;
}

int JournalFile::AddAside(const std::string& directory) {
    if (fd_ < 0) return EBADF;
    // A directory of that name that no journal made is left as it is; the
    // copies have no place on that mount then.
    if (!OwnAside(directory)) {
        KIV_LOG("Journal: %s is not a directory of the package manager's; left as it is\n", directory.c_str());
        return EEXIST;
    }
    if (const int kept = RetireDirectory(directory.c_str(), true); kept != 0) return kept;
    std::string token;
    if (const int error = NewMakingToken(token); error != 0) return error;
    const std::string making = MakingNameOf(directory, token);
    std::string line = "A";
    AppendField(line, directory);
    AppendField(line, token);
    int code = WriteLine(line);
    if (code != 0) return code;
    asides_.push_back(directory);
    asideMakings_.push_back(making);
    // Synced as the first one is: a copy in it must never outlive its name
    // in the journal.
    code = Sync();
    if (code == 0) code = zqplat::MakeDirectory(making, 0700);
    if (code == 0) code = zqplat::CreateExclusiveFile(AsideMarkOf(making), 0600);
    if (code == 0) {
        zqplat::HoldForTests("kivasidemaking");
        code = zqplat::MoveNode(making, directory, false);
    }
    if (code == 0) code = zqplat::SyncParentDirectory(directory);
    return code;
}

std::string JournalFile::CopyNameIn(const std::string& directory, int step) {
    return directory + "\\" + std::to_string(step);
}

int JournalFile::MarkSaved() {
    if (fd_ < 0) return EBADF;
    const int code = WriteLine("S");
    if (code == 0) saved_ = true;
    return code != 0 ? code : Sync();
}

int JournalFile::OweScript(const char* script, const char* name, const char* version, int* error) {
    *error = fd_ < 0 || starting_ ? EBADF : 0;
    if (*error != 0) return -1;
    std::string line = "P";
    AppendField(line, script != nullptr ? script : "");
    AppendField(line, name != nullptr ? name : "");
    AppendField(line, version != nullptr ? version : "");
    *error = WriteLine(line);
    return *error == 0 ? owed_++ : -1;
}

int JournalFile::MarkScriptRun(int index) {
    if (fd_ < 0 || !starting_) return EBADF;
    std::string line = "T";
    AppendField(line, std::to_string(index));
    return WriteLine(line);
}

int JournalFile::EndStart() {
    if (fd_ < 0 || !starting_) return EBADF;
    starting_ = false;
    owed_ = 0;
    return Finish(false);
}

int JournalFile::RecordOwned(const char* copy, const std::vector<OwnedEntry>& entries) {
    if (fd_ < 0 || copy == nullptr) return EBADF;
    // One entry a line, in the journal's line form: a line cut by a crash
    // names nothing.
    std::string text;
    std::string line;
    char number[32];
    for (const OwnedEntry& entry : entries) {
        line.clear();
        AppendField(line, entry.name);
        std::snprintf(number, sizeof number, "%o", static_cast<unsigned>(entry.identity.kind));
        AppendField(line, number);
        AppendField(line, std::to_string(entry.identity.device));
        AppendField(line, std::to_string(entry.identity.inode));
        AppendField(line, std::to_string(entry.identity.size));
        AppendField(line, std::to_string(entry.identity.modifyTimeNs));
        line.erase(0, 1);
        std::snprintf(number, sizeof number, "\t%08x\n", Checksum(line));
        text += line;
        text += number;
    }
    const std::string list = OwnedListName(copy);
    int error = 0;
    const int fd = zqplat::CreateNewFileDescriptor(list, 0600, &error);
    if (fd < 0) return error;
    error = zqplat::WriteAll(fd, text.data(), text.size());
    zqplat::CloseDescriptor(fd);
    if (error != 0) zqplat::RemoveFile(list);
    return error;
}

int JournalFile::MarkUndoing(int step) {
    if (fd_ < 0) return EBADF;
    std::string line = "U";
    AppendField(line, std::to_string(step));
    return WriteLine(line);
}

int JournalFile::Finish(bool keepCopies) {
    if (fd_ < 0) return EBADF;
    // Once the journal is gone nothing can redo a step, so what the steps
    // recorded must not come back from before a power cut and be run again.
    // A commit's saved mark was synced just before: nothing to do then.
    int code = Sync();
    // Per aside directory, the copies that could not be settled: only these
    // are kept (with their lists), never the rest of the old version.
    std::unordered_map<std::string, std::unordered_set<std::string>> unsettled;
    if (saved_ && !starting_) {
        for (const auto& [copy, path] : wholeDirectories_) {
            if (SettleWholeDirectory(copy, path, roots_, restartNeeded_)) continue;
            auto& kept = unsettled[ParentOfPath(copy)];
            kept.insert(LeafOfPath(copy));
            kept.insert(LeafOfPath(OwnedListName(copy)));
        }
    }
    wholeDirectories_.clear();
    const auto retire = [&](const std::string& directory) {
        const auto kept = unsettled.find(directory);
        return RetireDirectory(directory.c_str(), keepCopies || keepAside_,
                               kept != unsettled.end() ? &kept->second : nullptr);
    };
    int retired = retire(aside_.GetString());
    for (size_t i = 0; i < asides_.size(); ++i) {
        const std::string& aside = asides_[i];
        // Killed before it had its name: it holds the mark at most, and is
        // the journal's by the name no one else knows.
        if (i < asideMakings_.size() && !asideMakings_[i].empty()) DropMaking(asideMakings_[i]);
        // Killed before it made the directory: what stands there is not
        // the journal's.
        if (!OwnAside(aside)) {
            KIV_LOG("Journal: %s is not a directory of the package manager's; left as it is\n", aside.c_str());
            continue;
        }
        if (const int also = retire(aside); retired == 0) retired = also;
    }
    if (saved_ && owed_ > 0 && !starting_) {
        // Committed, but its scripts are still to run: the journal stays
        // as their record until EndStart.
        starting_ = true;
        return code != 0 ? code : retired;
    }
    zqplat::CloseDescriptor(fd_);
    fd_ = -1;
    if (code == 0) code = retired;
    const int removed = zqplat::RemoveFile(path_.GetString());
    if (code == 0 && removed != 0 && removed != ENOENT) code = removed;
    zqplat::SyncParentDirectory(path_.GetString());
    return code;
}

// ------------------------------------------------------------------ the start phase

int JournalFile::ReadOwedStart(std::vector<OwedScript>& owed) {
    owed.clear();
    const KIVCallPaths paths;
    if (paths->error != KIV_ERR_OK) return ENOENT;
    const CCString& path = paths->journal;
    ReadJournal read;
    const int error = ReadJournalFile(path.GetString(), read);
    if (error == ENOENT) return 0;
    if (error != 0) return error;
    // Only a saved transaction owes its start; recovery marks every journal
    // it finishes forward so.
    if (read.hasHeader && read.saved) owed = PendingScripts(read);
    return 0;
}

int JournalFile::LeftUnfinished(bool* unfinished) {
    *unfinished = false;
    const KIVCallPaths paths;
    if (paths->error != KIV_ERR_OK) return ENOENT;
    ReadJournal read;
    const int error = ReadJournalFile(paths->journal.GetString(), read);
    if (error == ENOENT) return 0;
    if (error != 0) return error;
    // As Recover judges it: no whole first line, no change; saved, or a
    // database no longer the one it started from, finished forward, which
    // only deletes moved-aside copies.
    if (!read.hasHeader || read.saved) return 0;
    std::string fingerprint;
    if (const int unread = DatabaseFingerprint(paths->database.GetString(), fingerprint); unread != 0) return unread;
    *unfinished = fingerprint == read.database;
    return 0;
}

int JournalFile::OpenOwedStart(std::vector<OwedScript>& owed) {
    owed.clear();
    if (fd_ >= 0) return EBUSY;
    const KIVCallPaths paths;
    if (paths->error != KIV_ERR_OK) return ENOENT;
    path_ = paths->journal;
    ReadJournal read;
    const int error = ReadJournalFile(path_.GetString(), read);
    if (error == ENOENT) return 0;
    if (error != 0) return error;
    // Anything else is a journal that recovery has still to complete.
    if (!read.hasHeader || !read.saved) return 0;
    int openError = 0;
    fd_ = zqplat::OpenExistingForWriting(path_.GetString(), false, &openError);
    if (fd_ >= 0) openError = zqplat::SeekDescriptor(fd_, read.size);
    if (openError != 0) {
        if (fd_ >= 0) zqplat::CloseDescriptor(fd_);
        fd_ = -1;
        return openError;
    }
    aside_ = read.aside.c_str();
    torn_ = !read.endsWithNewline;
    dirty_ = true;
    saved_ = true;
    owed_ = static_cast<int>(read.owed.size());
    starting_ = true;
    owed = PendingScripts(read);
    // A journal whose last owed script ran before the crash owes nothing.
    return owed.empty() ? EndStart() : 0;
}

// ------------------------------------------------------------------ recovery

int JournalFile::Recover(JournalRecovery* how) {
    if (how != nullptr) *how = JournalRecovery::None;
    const KIVCallPaths paths;
    if (paths->error != KIV_ERR_OK) return Internal();
    const CCString& path = paths->journal;
    const CCString& database = paths->database;
    // A save of the database or of its index that was killed before its
    // rename leaves its temporary file; the file itself is whole either way.
    zqplat::FileReplacement::RemoveLeftovers(database.GetString());
    kivdbindex::RemoveIndexLeftovers(database.GetString());
    ReadJournal read;
    const int error = ReadJournalFile(path.GetString(), read);
    if (error == ENOENT) return KIV_ERR_OK;
    if (error != 0) {
        KIV_LOG("Journal %s cannot be read: %d\n", path.GetString(), error);
        return Internal();
    }
    if (!read.hasHeader) {
        // Cut off before its first line was whole: no change was made.
        zqplat::RemoveFile(path.GetString());
        return KIV_ERR_OK;
    }
    // The writer names only full drive paths and the configured aside
    // directory, which recovery empties: a journal naming anything else was
    // not written by a transaction of this machine, and acting on it could
    // delete in the process's current directory. It stays for inspection.
    const CCString& aside = paths->aside;
    if (read.foreignPath || read.aside != aside.GetString()) {
        KIV_LOG("Journal %s names a path outside its transaction; kept unread\n", path.GetString());
        return Internal();
    }

    JournalFile journal;
    journal.path_ = path;
    journal.aside_ = read.aside.c_str();
    journal.steps_ = static_cast<int>(read.steps.size());
    journal.roots_ = read.roots;
    journal.asides_ = read.asides;
    journal.asideMakings_ = read.asideMakings;
    journal.namesMade_ = read.namesMade;
    for (const Step& step : read.steps) {
        if (step.kind == static_cast<char>(JournalStep::RestoreDirectory)) {
            journal.wholeDirectories_.emplace_back(step.first, step.second);
        }
    }
    int openError = 0;
    journal.fd_ = zqplat::OpenExistingForWriting(path.GetString(), false, &openError);
    if (journal.fd_ >= 0) openError = zqplat::SeekDescriptor(journal.fd_, read.size);
    if (openError != 0) {
        KIV_LOG("Journal %s cannot be written: %d\n", path.GetString(), openError);
        return Internal();
    }

    std::string fingerprint;
    if (const int unread = DatabaseFingerprint(database.GetString(), fingerprint); unread != 0) {
        KIV_LOG("Journal: %s cannot be read: %d\n", database.GetString(), unread);
        return Internal();
    }
    if (read.saved || fingerprint != read.database) {
        KIV_LOG("Journal: finishing a committed transaction\n");
        if (how != nullptr) *how = JournalRecovery::Finished;
        journal.torn_ = !read.endsWithNewline;
        journal.owed_ = static_cast<int>(PendingScripts(read).size());
        // The mark spares the next reader the fingerprint: from here on the
        // journal only records the scripts its transaction still owes.
        journal.saved_ = read.saved;
        if (journal.owed_ > 0) {
            KIV_LOG("Journal: %d package scripts are still owed\n", journal.owed_);
            if (!journal.saved_ && journal.MarkSaved() != 0) return KIV_ERR_COMMITFAIL;
        }
        return journal.Finish(false) == 0 ? KIV_ERR_OK : KIV_ERR_COMMITFAIL;
    }

    KIV_LOG("Journal: rolling back an unfinished transaction of %d steps\n", journal.steps_);
    if (how != nullptr) *how = JournalRecovery::RolledBack;
    // A line torn by the crash must not run into the marks that follow.
    journal.torn_ = !read.endsWithNewline;
    const int code = journal.UndoAndFinish(read.steps, read.lastUndone);
    return code == TFS_OK ? KIV_ERR_OK : KIV_ERR_ROLLBACKFAIL;
}

int JournalFile::UndoAndFinish(const std::vector<JournalUndo>& steps, int lastUndone) {
    int result = TFS_OK;
    const int start = lastUndone >= 0 ? lastUndone : static_cast<int>(steps.size()) - 1;
    UndoDirectories directories(steps);
    for (int n = start; n >= 0; --n) {
        MarkUndoing(n);
        const Step& step = steps[static_cast<size_t>(n)];
        const JournalStep kind = static_cast<JournalStep>(step.kind);
        // Below a root of the transaction the step goes by descriptor.
        const bool restores = kind == JournalStep::RestoreCopy || kind == JournalStep::RestoreDirectory;
        const std::string& path = restores ? step.second : step.first;
        const Made made = kind == JournalStep::RemoveFile
                              ? MadeBy(step, n == static_cast<int>(steps.size()) - 1, namesMade_)
                              : Made::Any;
        zqplat::DirectoryHandle parent;
        std::string leaf;
        const Reach reach = kind == JournalStep::MoveBack
                                ? Reach::NotBelow
                                : HoldParentBelow(roots_, path, parent, leaf);
        if (reach == Reach::Link || (reach == Reach::NotBelow && !directories.Safe(step))) {
            KIV_LOG("Journal undo %c(%s,%s): a directory of its path is a link now; left as it is\n", step.kind,
                    step.first.c_str(), step.second.c_str());
            // What was made there is out of reach; a copy that cannot go
            // back is kept. A move announced but never made (killed
            // between its line and its rename) left no copy: nothing
            // failed there.
            if ((restores && Exists(step.first.c_str())) || kind == JournalStep::MoveBack) {
                result = TFS_NOTDIRECTORY;
            }
            continue;
        }
        int code;
        if (reach == Reach::Held) {
            code = UndoStepHeld(step, parent, leaf, false, made);
        } else if (reach == Reach::NotBelow && (restores || kind == JournalStep::RemoveFile) &&
                   parent.Open(ParentOfPath(path), true) == 0) {
            // Below no root the directories of the path are followed, as the
            // move aside and the create did; what stands at the path is
            // checked all the same.
            code = UndoStepHeld(step, parent, LeafOfPath(path), true, made);
        } else if (reach == Reach::Gone) {
            // Nothing is left to undo there, but a copy cannot go back.
            code = (restores && Exists(step.first.c_str())) || kind == JournalStep::MakeDirectory ? TFS_NOTFOUND
                                                                                                 : TFS_OK;
        } else if (made != Made::Any && Exists(path.c_str())) {
            // The file there cannot be told from someone else's.
            code = TFS_NOTFOUND;
        } else {
            code = UndoStep(step);
        }
        if (code != TFS_OK) {
            KIV_LOG("Journal undo %c(%s,%s) failed: %d\n", step.kind, step.first.c_str(), step.second.c_str(), code);
            result = code;
        }
    }
    const int finished = Finish(result != TFS_OK);
    if (result == TFS_OK && finished != 0) {
        TransfsFiles codes;  // for its errno mapping only
        result = codes.ErrorFromErrno(finished);
    }
    if (result != TFS_OK) KIV_LOG("KIV_ERR_ROLLBACKFAIL\n");
    return result;
}

int JournalFile::RollBack() {
    if (fd_ < 0 || starting_) return TFS_INVALID;
    // The journal is the undo list: read back from the file this process
    // wrote (the page cache has it), the way a recovery would.
    ReadJournal read;
    const int error = ReadJournalFile(path_.GetString(), read);
    if (error != 0 || !read.hasHeader || read.steps.size() != static_cast<size_t>(steps_)) {
        KIV_LOG("Journal %s cannot be read back for the roll-back: %d\n", path_.GetString(), error);
        // It stays for the next recovery, which undoes what it names.
        zqplat::CloseDescriptor(fd_);
        fd_ = -1;
        KIV_LOG("KIV_ERR_ROLLBACKFAIL\n");
        return TFS_OTHER;
    }
    roots_ = read.roots;
    asides_ = read.asides;
    asideMakings_ = read.asideMakings;
    namesMade_ = read.namesMade;
    return UndoAndFinish(read.steps, read.lastUndone);
}
