/*
 * Turns the state of a setup run into an ini text closed by a CRC line, and turns such a text back
 * into fields. A save goes from a locked entry point to SaveLocked, which lets RecordFault judge
 * the fields, builds the whole text in memory and replaces the file with it. Load checks the
 * closing line before it parses, then the version, and from version 3 on takes the two node lists
 * from the journal. Fields, journal and failure flag share one non-recursive mutex; the static
 * file helpers and the registry functions take no lock. Writer and reader must agree on each key,
 * so a new field needs an entry in both.
 */
#include "setup/runrecord.h"

#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "foundation/ccchar.h"
#include "foundation/ccfile.h"
#include "foundation/ccpath.h"
#include "platform/directoryhandle.h"
#include "platform/environment.h"
#include "platform/filereplacement.h"
#include "platform/filesync.h"
#include "platform/filesystem.h"
#include "platform/cryptorandom.h"
#include "platform/processinfo.h"
#include "platform/registry.h"
#include "platform/systemroot.h"
#include "setup/changepoint.h"
#include "setup/runcause.h"

namespace {

// A value with a line end would end its line early and forge the keys after
// it; such a value is not recorded.
bool Storable(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

// A value that is not storable leaves out its whole line without an error, so Load later keeps the
// member's default for that key.
void Put(std::string& out, const char* key, const std::string& value) {
    if (!Storable(value)) return;
    out += key;
    out += '=';
    out += value;
    out += "\r\n";
}

// Takes the int fields as well as the long pid: an int converts to long, and flags are thus
// written as "0" or "1".
void Put(std::string& out, const char* key, long value) { Put(out, key, std::to_string(value)); }

// Keys count from 1, so {"a", "b"} gives "1=a" and "2=b". The numbers carry no meaning for Load,
// which appends values in file order; an item that Put leaves out makes a gap in the numbers and
// nothing else. An empty list still writes its section header.
void PutList(std::string& out, const char* section, const std::vector<std::string>& items) {
    out += '[';
    out += section;
    out += "]\r\n";
    for (size_t i = 0; i < items.size(); ++i) Put(out, std::to_string(i + 1).c_str(), items[i]);
}

// "a|b": '|' is no character of a Windows path or a package name.
void PutPairs(std::string& out, const char* section, const std::vector<std::pair<std::string, std::string>>& items) {
    // The two halves are joined without any escaping, so the reader has to know which half may
    // hold a '|' itself (SplitPair).
    std::vector<std::string> joined;
    joined.reserve(items.size());
    for (const auto& [first, second] : items) joined.push_back(first + "|" + second);
    PutList(out, section, joined);
}

// Registry values and file contents may hold any byte, a line end
// included: they go as hex digits.
std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Without the cast, a byte from 0x80 up could be a negative char and the shift would index
        // before the table. The high half goes first: 0x4a becomes "4a".
        const unsigned char byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// The inverse of ToHex: false for an odd number of digits or when the decoder refuses the text.
// Empty text is valid and means empty content, answered before the decoder would be given a length
// of zero.
bool FromHex(const std::string& text, std::string& bytes) {
    if (text.size() % 2 != 0) return false;
    bytes.assign(text.size() / 2, '\0');
    if (bytes.empty()) return true;
    return CCHexToBytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), text.data(),
                        static_cast<int>(text.size())) != nullptr;
}

// Written only once taken: a record without it puts nothing back.
void PutIntegration(std::string& out, const PreviousIntegration& saved) {
    if (!saved.taken) return;
    out += "[previous integration]\r\n";
    Put(out, "taken", 1);
    for (const auto& [name, value] : saved.productValues) Put(out, "product", name + "|" + ToHex(value));
    for (const auto& [name, value] : saved.uninstallValues) Put(out, "uninstall", name + "|" + ToHex(value));
    if (!saved.groupFolder.empty()) Put(out, "group", saved.groupFolder);
    for (const auto& [leaf, content] : saved.groupFiles) Put(out, "file", leaf + "|" + ToHex(content));
    // Written even when the content is empty: "url=" reads back as a shortcut that existed with no
    // content, while a missing line reads back as no shortcut at all.
    if (saved.urlExisted) Put(out, "url", ToHex(saved.urlContent));
}

// A value or content after the last '|' (hex digits hold none).
void ReadIntegrationLine(PreviousIntegration& saved, const std::string& key, const std::string& value) {
    // Any line of the section marks the integration as taken, not just the "taken" line. Splitting
    // at the last '|' keeps one inside a name: "a|b|4142" gives the name "a|b" and the bytes "AB".
    saved.taken = true;
    std::string bytes;
    const size_t bar = value.rfind('|');
    const std::string hex = key == "url" || bar == std::string::npos ? value : value.substr(bar + 1);
    const std::string name = bar == std::string::npos ? std::string() : value.substr(0, bar);
    if (key == "taken") return;
    if (key == "group") {
        saved.groupFolder = value;
        return;
    }
    // A bad line is dropped and noted, and reading goes on; Load itself does not fail for it. The
    // first fault is kept, so later ones do not hide where the trouble began. "url" is exempt from
    // needing a '|' because it has no name.
    if ((key != "url" && bar == std::string::npos) || !FromHex(hex, bytes)) {
        if (saved.fault.empty()) saved.fault = "its previous integration's " + key + " line is not readable";
        return;
    }
    if (key == "product") {
        saved.productValues.emplace_back(name, bytes);
    } else if (key == "uninstall") {
        saved.uninstallValues.emplace_back(name, bytes);
    } else if (key == "file") {
        saved.groupFiles.emplace_back(name, bytes);
    } else if (key == "url") {
        saved.urlExisted = true;
        saved.urlContent = bytes;
    } else if (saved.fault.empty()) {
        saved.fault = "its previous integration holds an unknown line " + key;
    }
}

// The side that can hold a '|' decides where the pair splits: a saved
// file's original is any path of the target (a host directory may hold a
// '|'), its copy a name of the run's own in Temp; a package's name never
// holds one, its version may.
enum class BarIn { First, Second };

// With BarIn::First, "X:\a|b|copy" splits at the last bar into "X:\a|b" and "copy"; with
// BarIn::Second, "name|1|2" splits at the first into "name" and "1|2". Text without a bar becomes
// the first half with an empty second one.
std::pair<std::string, std::string> SplitPair(const std::string& text, BarIn bar) {
    const size_t at = bar == BarIn::First ? text.rfind('|') : text.find('|');
    if (at == std::string::npos) return {text, std::string()};
    return {text.substr(0, at), text.substr(at + 1)};
}

// The end line: "end=" and the CRC-32 of every byte before it, as eight
// lower-case hex digits.
constexpr const char* kEndKey = "end=";
// "end=" is 4 bytes, the digits are 8 and the CR LF is 2, 14 in all. Load finds the line by
// counting back this many bytes from the end, so the size must change together with EndLine.
constexpr size_t kEndLineSize = 4 + 8 + 2;
// The record names a few dozen paths; anything near this is no record of ours.
constexpr size_t kLargestRecord = 4 * 1024 * 1024;

// Used by both the writer and the reader, so the two cannot differ in how the sum is made. The
// padding to eight digits keeps the line's length fixed even for a small sum, for example
// "0000002a" for 42.
std::string EndLine(const std::string& before) {
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(before.data()),
                            static_cast<uInt>(before.size()));
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(crc));
    return std::string(kEndKey) + hex + "\r\n";
}

// Text that does not start with a number gives 0, and anything after the digits is ignored; no
// error is reported.
int ToInt(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

}  // namespace

namespace {

// Why path is no full drive path ("X:\a\b", a directory's with or without
// its closing '\'), or the first fault check finds in one of its parts.
template <typename Check>
std::string DrivePathFault(const std::string& path, Check check) {
    // One closing '\' is left out of the range: "X:\a\" has 5 characters and end becomes 4. A bare
    // root, "X:\", gives end 3 and is refused below, so a path needs at least one part after the
    // drive.
    const size_t end = path.size() > 4 && path.back() == '\\' ? path.size() - 1 : path.size();
    if (end <= 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' || path[2] != '\\') {
        return "it is no full drive path";
    }
    // For "X:\a\b" end is 6: the part "a" is taken from 3 to 4, then "b" from 5 to 6, and at
    // becomes 7 and ends the loop. Because at may equal end, the empty part left by a doubled
    // closing '\' still reaches check instead of being passed over.
    for (size_t at = 3; at <= end;) {
        size_t next = path.find('\\', at);
        if (next == std::string::npos || next > end) next = end;
        if (std::string fault = check(std::string_view(path.data() + at, next - at)); !fault.empty()) return fault;
        at = next + 1;
    }
    return std::string();
}

}  // namespace

std::string WindowsPathFault(const std::string& path) {
    return DrivePathFault(path, [](std::string_view part) {
        const zqplat::NameFault fault = zqplat::WindowsNameFault(part);
        if (fault == zqplat::NameFault::kNone) return std::string();
        // A control character is never echoed: a NUL would cut the message.
        const std::string named = fault == zqplat::NameFault::kControl ? std::string("a part")
                                                                      : "its part \"" + std::string(part) + "\"";
        return named + " " + zqplat::NameFaultText(fault);
    });
}

std::string HostPathFault(const std::string& path) {
    return DrivePathFault(path, [](std::string_view part) {
        if (part.empty() || part == "." || part == "..") return std::string("it has an empty, \".\" or \"..\" part");
        for (const char c : part) {
            // The comparison needs the unsigned value: where char is signed, the bytes of a
            // non-ASCII name are negative and would be taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20) return std::string("it holds a control character");
        }
        return std::string();
    });
}

std::string RunRecord::Path() { return zqplat::WindowsDirectory() + "\\odxsetup.run"; }

// A record that is already gone counts as removed. The directory is synced afterwards so that a
// power loss does not bring the deleted record back; the outcome of that sync is not part of the
// answer.
int RunRecord::Remove() {
    const std::string path = Path();
    int rc = zqsetup::ChangePoint("delete", path);
    if (rc == 0) rc = zqplat::RemoveFile(path.c_str());
    if (rc == ENOENT) rc = 0;
    if (rc == 0) zqplat::SyncParentDirectory(path);
    return rc;
}

std::string RunRecord::RoomPath() { return zqplat::WindowsDirectory() + "\\odxsetup.room"; }

// Takes no lock and touches no member, so it can run before a record is active. A nonzero answer
// from the change point ends it before anything is written.
int RunRecord::ReserveRoom() {
    const std::string path = RoomPath();
    if (const int fault = zqsetup::ChangePoint("reserve", path)) return fault;
    const std::string zeros(kRoomBytes, '\0');
    // Written, not only sized: a sparse file would hold no room at all.
    const int rc = zqplat::FileReplacement::WriteWhole(path, zeros.data(), zeros.size(), 0600);
    zqsetup::NoteFailedChange("reserve", path, rc);
    return rc;
}

// Extends the existing room file from its present size; it does not create one, so a missing room
// comes back as the error of the status call.
int RunRecord::GrowRoom(size_t bytes) {
    const std::string path = RoomPath();
    if (const int fault = zqsetup::ChangePoint("reserve", path)) return fault;
    zqplat::FileStatus status;
    int error = zqplat::StatPath(path, status, false);
    if (error != 0) return error;
    const int fd = zqplat::OpenExistingForWriting(path, false, &error);
    if (fd < 0) return error;
    const std::string zeros(bytes, '\0');
    error = zqplat::SeekDescriptor(fd, status.size);
    if (error == 0) error = zqplat::WriteAll(fd, zeros.data(), zeros.size());
    // Space may be assigned as late as the flush, so a full disk can show up here and not at the
    // write. The sync is therefore part of the result.
    if (error == 0) error = zqplat::SyncDescriptor(fd);
    zqplat::CloseDescriptor(fd);
    zqsetup::NoteFailedChange("reserve", path, error);
    return error;
}

void RunRecord::ReleaseRoom() {
    const std::string path = RoomPath();
    if (!CCPath(path.c_str()).Exists()) return;
    // Named as any change, and made whatever the point answers: giving the
    // room up is what lets the record be written on a full disk.
    zqsetup::ChangePoint("reserve", path);
    zqplat::RemoveFile(path.c_str());
}

// A path already listed costs no write. While the record is inactive the path is still kept in the
// list, and SaveLocked answers 0 without writing; the first save after activation then carries it.
int RunRecord::AddWorkingFile(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const std::string& known : workingFiles) {
        if (known == path) return 0;
    }
    workingFiles.push_back(path);
    return SaveLocked();
}

// The new journal opens with what is already known, made nodes first and then written files, so a
// run that is carried on does not lose the earlier marks. Older versions keep those lists in the
// record itself and have nothing to start.
int RunRecord::BeginJournal() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!Journaled()) return 0;
    std::vector<RunJournal::Line> keep;
    keep.reserve(madeNodes.size() + writtenFiles.size());
    for (const auto& [path, mark] : madeNodes) keep.push_back({"made", path, mark});
    for (const auto& [path, mark] : writtenFiles) keep.push_back({"wrote", path, mark});
    const int rc = journal_.Begin(runId, keep);
    if (rc != 0) writeFailed_ = true;
    return rc;
}

// An inactive record or an empty batch succeeds without a trace. Below version 3 the lines are
// applied to the lists and the whole record is rewritten, so sync makes no difference there.
int RunRecord::Note(const std::vector<RunJournal::Line>& lines, bool sync) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!active || lines.empty()) return 0;
    if (!Journaled()) {
        ReplayJournal(lines, madeNodes, writtenFiles);
        return SaveLocked();
    }
    // A run whose journal is not open has nowhere to say what it changes.
    int rc = journal_.IsOpen() ? 0 : EBADF;
    // One sync serves the batch: of three lines, the first two are appended without it and the
    // third with it, after the others are in. The loop stops at the first failure, so no line
    // follows one that was not appended.
    for (size_t i = 0; rc == 0 && i < lines.size(); ++i) rc = journal_.Append(lines[i], sync && i + 1 == lines.size());
    if (rc != 0) writeFailed_ = true;
    return rc;
}

// The lists are cleared after the journal was accepted, so an untrusted journal leaves them as
// they were. Any other answer replaces them entirely, and with no lines to replay they end up
// empty.
std::string RunRecord::ReloadJournal() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!Journaled()) return std::string();
    std::vector<RunJournal::Line> lines;
    std::string why;
    if (RunJournal::Load(runId, lines, &why) == RunJournal::Loaded::Untrusted) return why;
    madeNodes.clear();
    writtenFiles.clear();
    ReplayJournal(lines, madeNodes, writtenFiles);
    return std::string();
}

void RunRecord::CloseJournal() {
    std::lock_guard<std::mutex> hold(lock_);
    journal_.Close();
}

// For callers that do not hold the lock. Methods that hold it already must call SaveLocked, as the
// mutex is not recursive and a second locking by the same thread would hang.
int RunRecord::Save() {
    std::lock_guard<std::mutex> hold(lock_);
    return SaveLocked();
}

// kRefused is negative and so cannot be mistaken for an errno value. The refusal text is shared
// state, so this takes the lock and must not be called from inside a Read or Update callback.
std::string RunRecord::WriteFault(int code) {
    if (code != kRefused) return std::strerror(code);
    std::lock_guard<std::mutex> hold(lock_);
    return "the next run would not trust it: " + refusal_;
}

// The caller holds lock_. RecordFault receives the record with that lock taken, so it must read
// the fields directly and not through the locking methods. A refusal does not set writeFailed_,
// which stands for writes that were tried and failed.
int RunRecord::SaveLocked() {
    if (!active) return 0;
    // A record the next run would set aside is no record: a kill would
    // leave the run's changes with nothing that finishes them. The step it
    // would record is not taken.
    if (std::string fault = RecordFault(*this); !fault.empty()) {
        refusal_ = std::move(fault);
        return kRefused;
    }
    std::string out = "[run]\r\n";
    Put(out, "version", version);
    Put(out, "pid", pid);
    Put(out, "run_id", runId);
    Put(out, "kind", kind);
    Put(out, "step", step);
    Put(out, "source", source);
    Put(out, "target", target);
    Put(out, "old_target", oldTarget);
    Put(out, "previous_version", previousVersion);
    Put(out, "install_ini", installIni);
    Put(out, "log", log);
    Put(out, "loc_file", locFile);
    Put(out, "program_group", programGroup);
    Put(out, "hostname", hostname);
    Put(out, "upgrade_dir", upgradeDir);
    Put(out, "upgrade_ini", upgradeIni);
    Put(out, "previous_copy", previousCopy);
    Put(out, "previous_copy_whole", previousCopyWhole);
    Put(out, "previous_restored", previousRestored);
    Put(out, "taken_away", takenAway);
    Put(out, "taking_away", takingAway);
    Put(out, "recovery", recovery);
    Put(out, "port", port);
    Put(out, "ssl_port", sslPort);
    Put(out, "keep_settings", keepSettings);
    Put(out, "kiv_upgrade", kivUpgrade);
    Put(out, "kiv_root_forced", kivRootForced);
    Put(out, "target_created", targetCreated);
    Put(out, "target_flagged", targetFlagged);
    Put(out, "service_stopped", serviceStopped);
    Put(out, "standard_uninstall", standardUninstall);
    Put(out, "root_noted", rootNoted);
    Put(out, "root_existed", rootExisted);
    Put(out, "root_before", rootBefore);
    Put(out, "root_file_absent", rootFileAbsent);
    Put(out, "database_absent", databaseAbsent);
    Put(out, "existing_noted", existingNoted);
    Put(out, "made_noted", madeNoted);
    PutList(out, "working files", workingFiles);
    PutList(out, "working keys", workingKeys);
    PutPairs(out, "saved files", savedFiles);
    PutList(out, "existing entries", existingEntries);
    PutList(out, "listed entries", listedEntries);
    PutList(out, "packages before", packagesBefore);
    PutPairs(out, "versions before", versionsBefore);
    PutPairs(out, "versions committed", versionsCommitted);
    PutPairs(out, "package values", packageValues);
    PutIntegration(out, previousIntegration);
    // The journal carries them from version 3 on.
    if (!Journaled()) {
        PutPairs(out, "written files", writtenFiles);
        PutPairs(out, "made nodes", madeNodes);
    }
    out += "[end]\r\n";
    // The sum is computed before the line is appended, so it covers everything up to and including
    // "[end]" and its line end, but not itself.
    out += EndLine(out);
    const auto write = [&out]() {
        // Each try has a replacement of its own, so the second starts from nothing. Until Commit
        // succeeds, the record last written stays under its name.
        zqplat::FileReplacement replacement;
        int rc = zqsetup::ChangePoint("record", Path());
        if (rc == 0) rc = replacement.Begin(Path(), 0600);
        if (rc == 0) rc = zqplat::WriteAll(replacement.Descriptor(), out.data(), out.size());
        if (rc == 0) rc = replacement.Commit();
        return rc;
    };
    int rc = write();
    // The disk filled since the run began: the room held for the record is
    // given up to it.
    if (rc == ENOSPC && CCPath(RoomPath().c_str()).Exists()) {
        // There is one more try, not a loop: a second ENOSPC is a failed write. The room is then
        // spent, and a later full disk fails at once unless it was reserved again.
        ReleaseRoom();
        rc = write();
    }
    if (rc != 0) {
        // Nothing here sets the flag back, so a later save that succeeds does not lift the ban on
        // further changes.
        writeFailed_ = true;
        zqsetup::NoteFailedChange("record", Path(), rc);
    }
    return rc;
}

// Fill a fresh object with this: list items are appended to what is there, and a key missing from
// the file leaves its member alone, such as port at 8000. The fields are filled before the version
// and the journal are judged, so after Untrusted they may be partly set and must not be used. It
// does not set active, so a loaded record is not written until the caller does.
RunRecord::Loaded RunRecord::Load(std::string* why) {
    std::lock_guard<std::mutex> hold(lock_);
    std::string text;
    {
        FILE* file = CCOpenFile(Path().c_str(), "rb");
        if (file == nullptr) {
            // Existence is asked after the open has failed, which tells "no record" from a record
            // that is there but cannot be opened.
            if (!CCPath(Path().c_str()).Exists()) return Loaded::None;
            if (why != nullptr) *why = "it cannot be read";
            return Loaded::Untrusted;
        }
        char block[16384];
        size_t got = 0;
        // Reading stops once the text has passed the limit, by at most one 16384-byte block, so a
        // huge file is not taken into memory whole and its excess is still noticed.
        while ((got = std::fread(block, 1, sizeof block, file)) > 0 && text.size() <= kLargestRecord) {
            text.append(block, got);
        }
        const bool failed = std::ferror(file) != 0;
        std::fclose(file);
        if (failed || text.size() > kLargestRecord) {
            if (why != nullptr) *why = failed ? "it cannot be read" : "it is too large";
            return Loaded::Untrusted;
        }
    }
    // Only a record that ends with its own check line is whole: a cut one
    // may have lost any list, and an absent entry would read as "made by
    // the run".
    // A record that still ends with a check line was changed, not cut: its
    // reader is told which, as the two have different culprits.
    const size_t endAt = text.size() >= kEndLineSize ? text.size() - kEndLineSize : 0;
    // In a text of 100 bytes, endAt is 86 and "end=" must stand there. The next test compares all
    // 14 bytes with a freshly made line, so upper-case digits or a missing CR are refused too.
    const bool checked = text.size() >= kEndLineSize && text.compare(endAt, 4, kEndKey) == 0 && text.back() == '\n';
    if (!checked || EndLine(text.substr(0, endAt)) != text.substr(endAt)) {
        if (why != nullptr) *why = checked ? "it does not match its check line" : "it does not end with its check line";
        return Loaded::Untrusted;
    }
    std::string section;
    // A local that hides the member of the same name: the table below fills this text, and the
    // member keeps its default until the version was accepted.
    std::string version;
    size_t at = 0;
    while (at < endAt) {
        size_t next = text.find('\n', at);
        // The bound keeps the check line out of the parsing; it would otherwise pass for a key
        // named "end".
        if (next == std::string::npos || next > endAt) next = endAt;
        std::string line = text.substr(at, next - at);
        at = next + 1;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // Values cannot be taken for headers, as each is written behind its key: "1=[x]" starts
        // with a digit.
        if (!line.empty() && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        // The first '=' ends the key, so a value may hold more of them: "log=X:\a=b" gives
        // "X:\a=b". Lines without one are passed over.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (section == "working files") {
            workingFiles.push_back(value);
        } else if (section == "working keys") {
            workingKeys.push_back(value);
        } else if (section == "saved files") {
            savedFiles.push_back(SplitPair(value, BarIn::First));
        } else if (section == "existing entries") {
            existingEntries.push_back(value);
        } else if (section == "listed entries") {
            listedEntries.push_back(value);
        } else if (section == "packages before") {
            packagesBefore.push_back(value);
        } else if (section == "versions before") {
            versionsBefore.push_back(SplitPair(value, BarIn::Second));
        } else if (section == "versions committed") {
            versionsCommitted.push_back(SplitPair(value, BarIn::Second));
        } else if (section == "package values") {
            packageValues.push_back(SplitPair(value, BarIn::Second));
        } else if (section == "previous integration") {
            ReadIntegrationLine(previousIntegration, key, value);
        } else if (section == "written files") {
            writtenFiles.push_back(SplitPair(value, BarIn::First));
        } else if (section == "made nodes") {
            madeNodes.push_back(SplitPair(value, BarIn::First));
        } else if (section == "run") {
            struct Text {
                const char* key;
                std::string* field;
            };
            // These two tables mirror the Put calls of SaveLocked. A key found in neither is
            // ignored without a fault, so a field written but not listed here would silently
            // return to its default after a load.
            const Text texts[] = {{"kind", &kind}, {"step", &step}, {"source", &source}, {"target", &target},
                                  {"old_target", &oldTarget}, {"previous_version", &previousVersion},
                                  {"install_ini", &installIni}, {"log", &log}, {"loc_file", &locFile},
                                  {"program_group", &programGroup}, {"hostname", &hostname},
                                  {"upgrade_dir", &upgradeDir}, {"upgrade_ini", &upgradeIni},
                                  {"previous_copy", &previousCopy}, {"root_before", &rootBefore},
                                  {"run_id", &runId}, {"recovery", &recovery}, {"taken_away", &takenAway},
                                  {"taking_away", &takingAway}, {"version", &version}};
            struct Number {
                const char* key;
                int* field;
            };
            const Number numbers[] = {{"port", &port}, {"ssl_port", &sslPort}, {"keep_settings", &keepSettings},
                                      {"kiv_upgrade", &kivUpgrade}, {"kiv_root_forced", &kivRootForced},
                                      {"target_created", &targetCreated}, {"target_flagged", &targetFlagged},
                                      {"service_stopped", &serviceStopped},
                                      {"standard_uninstall", &standardUninstall}, {"root_noted", &rootNoted},
                                      {"root_existed", &rootExisted}, {"root_file_absent", &rootFileAbsent},
                                      {"database_absent", &databaseAbsent},
                                      {"previous_copy_whole", &previousCopyWhole},
                                      {"previous_restored", &previousRestored},
                                      {"existing_noted", &existingNoted}, {"made_noted", &madeNoted}};
            // pid is a long, so it does not fit the table of int fields.
            if (key == "pid") pid = std::strtol(value.c_str(), nullptr, 10);
            for (const Text& entry : texts) {
                if (key == entry.key) *entry.field = value;
            }
            for (const Number& entry : numbers) {
                if (key == entry.key) *entry.field = ToInt(value);
            }
        }
    }
    // Only a version whose rules this release knows is read: any other
    // may mean something else by the same fields.
    if (version != "1" && version != "2" && version != std::to_string(kCurrentVersion)) {
        if (why != nullptr) *why = "its version, " + version + ", is none this release knows";
        return Loaded::Untrusted;
    }
    // Must come before Journaled(), which looks at the member and not at the local text.
    this->version = ToInt(version);
    if (Journaled()) {
        // The nodes are the journal's: a record whose journal was changed
        // names none it could be trusted on. Without a journal the run was
        // killed before its first change.
        madeNodes.clear();
        writtenFiles.clear();
        std::vector<RunJournal::Line> lines;
        std::string fault;
        if (RunJournal::Load(runId, lines, &fault) == RunJournal::Loaded::Untrusted) {
            if (why != nullptr) *why = fault;
            return Loaded::Untrusted;
        }
        ReplayJournal(lines, madeNodes, writtenFiles);
    }
    return Loaded::Whole;
}

const char* RunIdKey() { return "SOFTWARE\\OdxSetup"; }

namespace {
constexpr const char* kRunIdValue = "RunId";
}  // namespace

// A missing key or value means that no id is set: "" with *failed false. Any other error, or a
// value that is not REG_SZ, gives "" with *failed true, so a caller that has to tell the two apart
// must pass failed.
std::string MachineRunId(bool* failed) {
    if (failed != nullptr) *failed = false;
    HKEY key = nullptr;
    int32_t code = RegOpenKeyExA(HKEY_LOCAL_MACHINE, RunIdKey(), 0, KEY_QUERY_VALUE, &key);
    char text[128] = {};
    // One byte less than the buffer is offered: a stored string need not end in a NUL, and the
    // last zero byte then ends it. An id of NewRunId has 32 characters and fits; a value over 127
    // bytes is reported as a failure.
    uint32_t size = sizeof text - 1;
    uint32_t type = 0;
    if (code == ERROR_SUCCESS) {
        code = RegQueryValueExA(key, kRunIdValue, nullptr, &type, reinterpret_cast<uint8_t*>(text), &size);
        RegCloseKey(key);
    }
    if (code == ERROR_FILE_NOT_FOUND) return std::string();
    if (code != ERROR_SUCCESS || type != REG_SZ) {
        if (failed != nullptr) *failed = true;
        return std::string();
    }
    return text;
}

// Answers Win32 codes, unlike the errno values of the record's methods, so a stop at the change
// point is turned into ERROR_WRITE_FAULT.
int SetMachineRunId(const std::string& id) {
    if (zqsetup::ChangePoint("registry-set", std::string(RunIdKey()) + "\\" + kRunIdValue) != 0) {
        return ERROR_WRITE_FAULT;
    }
    HKEY key = nullptr;
    uint32_t disposition = 0;
    int32_t code = RegCreateKeyExA(HKEY_LOCAL_MACHINE, RunIdKey(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS, nullptr, &key, &disposition);
    if (code != ERROR_SUCCESS) return code;
    // The length counts the closing NUL, as REG_SZ data should hold it: 33 bytes for an id of 32
    // digits.
    code = RegSetValueExA(key, kRunIdValue, 0, REG_SZ, reinterpret_cast<const uint8_t*>(id.c_str()),
                          static_cast<uint32_t>(id.size() + 1));
    RegCloseKey(key);
    return code;
}

// Deletes the key itself, so any other value stored under it goes too. Failure is not reported; a
// caller that must know can ask MachineRunId afterwards.
void ClearMachineRunId() {
    if (zqsetup::ChangePoint("registry-delete", RunIdKey()) != 0) return;
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, RunIdKey());
}

// Sixteen random bytes become 32 lower-case digits, each byte padded to two, so 0x0a gives "0a".
// The caller must check for "", which would otherwise be used as an id.
std::string NewRunId() {
    unsigned char bytes[16];
    if (zqplat::FillCryptoRandom(bytes, sizeof bytes) != 0) return std::string();
    std::string id;
    char hex[3];
    for (const unsigned char byte : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        id += hex;
    }
    return id;
}

// Does nothing unless the variable equals kind and step joined by a dot, for example
// "upgrade.packages".
void RunCrashPoint(const std::string& kind, const std::string& step) {
    const auto at = zqplat::GetEnv("ZQ_SETUP_CRASH_AT");
    if (!at || *at != kind + "." + step) return;
    const auto signal = zqplat::GetEnv("ZQ_SETUP_CRASH_SIGNAL");
    if (signal && *signal == "TERM") {
        zqplat::TerminateProcessForTests();
        // Should the call above come back, this return keeps the SIGKILL from following a SIGTERM
        // that is still being handled.
        return;
    }
    zqplat::KillProcessForTests();
}
