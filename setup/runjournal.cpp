#include "setup/runjournal.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "platform/filereplacement.h"
#include "platform/filesync.h"
#include "platform/filesystem.h"
#include "platform/systemroot.h"
#include "setup/changepoint.h"
#include "setup/runcause.h"
#include "setup/runrecord.h"

namespace {

constexpr const char* kRunTag = "run";

std::string Crc(const std::string& text) {
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()),
                            static_cast<uInt>(text.size()));
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(crc));
    return hex;
}

// A field holding a tab or a line end would forge the fields after it.
bool Storable(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

// "<tag>\t<path>\t<mark>\t<crc>\n": the CRC covers every byte before its tab.
std::string LineText(const std::string& tag, const std::string& path, const std::string& mark) {
    const std::string body = tag + "\t" + path + "\t" + mark;
    return body + "\t" + Crc(body) + "\n";
}

// Splits a line (without its '\n') into its fields when its CRC checks.
bool ParseLine(const std::string& text, RunJournal::Line& line) {
    const size_t crcAt = text.rfind('\t');
    if (crcAt == std::string::npos || Crc(text.substr(0, crcAt)) != text.substr(crcAt + 1)) return false;
    const size_t first = text.find('\t');
    const size_t second = first == std::string::npos ? std::string::npos : text.find('\t', first + 1);
    if (second == std::string::npos || second >= crcAt) return false;
    line.tag = text.substr(0, first);
    line.path = text.substr(first + 1, second - first - 1);
    line.mark = text.substr(second + 1, crcAt - second - 1);
    return true;
}

}  // namespace

std::string RunJournal::Path() { return zqplat::WindowsDirectory() + "\\odxsetup.jnl"; }

RunJournal::~RunJournal() { Close(); }

int RunJournal::Begin(const std::string& runId, const std::vector<Line>& keep) {
    Close();
    std::string text = LineText(kRunTag, runId, "");
    for (const Line& line : keep) text += LineText(line.tag, line.path, line.mark);
    const std::string path = Path();
    int rc = zqsetup::ChangePoint("record", path);
    if (rc == 0) rc = zqplat::FileReplacement::WriteWhole(path, text.data(), text.size(), 0600);
    if (rc == ENOSPC) {
        // The disk filled since the room was taken: the room is given up
        // to the journal, as to the record.
        RunRecord::ReleaseRoom();
        rc = zqplat::FileReplacement::WriteWhole(path, text.data(), text.size(), 0600);
    }
    int error = 0;
    if (rc == 0) {
        fd_ = zqplat::OpenExistingForWriting(path, false, &error);
        rc = fd_ < 0 ? error : zqplat::SeekDescriptor(fd_, static_cast<int64_t>(text.size()));
    }
    if (rc != 0) {
        Close();
        zqsetup::NoteFailedChange("record", path, rc);
        return rc;
    }
    size_ = text.size();
    allowance_ = size_ + kRoomStep / 2;
    unsynced_ = false;
    return 0;
}

int RunJournal::Append(const Line& line, bool sync) {
    if (fd_ < 0) return EBADF;
    if (!Storable(line.tag) || !Storable(line.path) || !Storable(line.mark)) return EINVAL;
    const std::string text = LineText(line.tag, line.path, line.mark);
    // The room grows before the journal outgrows its share: a disk too
    // full for that refuses the change the line is for.
    if (size_ + text.size() > allowance_) {
        if (const int grown = RunRecord::GrowRoom(kRoomStep)) return grown;
        allowance_ += kRoomStep;
    }
    int rc = zqplat::WriteAll(fd_, text.data(), text.size());
    if (rc == ENOSPC) {
        RunRecord::ReleaseRoom();
        // What a failed write left of the line is cut off before the retry.
        rc = zqplat::SeekDescriptor(fd_, static_cast<int64_t>(size_));
        if (rc == 0) rc = zqplat::WriteAll(fd_, text.data(), text.size());
    }
    if (rc == 0 && sync) rc = zqplat::SyncDescriptor(fd_);
    if (rc == 0) unsynced_ = !sync;
    if (rc != 0) {
        zqsetup::NoteFailedChange("record", Path(), rc);
        // A line half written would read as a cut last line; the next
        // append starts where it began.
        zqplat::SeekDescriptor(fd_, static_cast<int64_t>(size_));
        return rc;
    }
    size_ += text.size();
    return 0;
}

void RunJournal::Close() {
    if (fd_ < 0) return;
    if (unsynced_) zqplat::SyncDescriptor(fd_);
    zqplat::CloseDescriptor(fd_);
    fd_ = -1;
    unsynced_ = false;
}

int RunJournal::Remove() {
    const std::string path = Path();
    int rc = zqsetup::ChangePoint("delete", path);
    if (rc == 0) rc = zqplat::RemoveFile(path);
    if (rc == ENOENT) return 0;
    if (rc == 0) zqplat::SyncParentDirectory(path);
    return rc;
}

RunJournal::Loaded RunJournal::Load(const std::string& runId, std::vector<Line>& lines, std::string* why) {
    std::string text;
    const int read = zqplat::ReadWholeFile(Path(), text, true);
    if (read == ENOENT) return Loaded::None;
    if (read != 0) {
        if (why != nullptr) *why = "its journal cannot be read (" + std::string(std::strerror(read)) + ")";
        return Loaded::Untrusted;
    }
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        Line line;
        const bool whole = end != std::string::npos && ParseLine(text.substr(at, end - at), line);
        if (!whole) {
            // Only the last line may be cut (a kill while it was written,
            // before its change); a bad line with more after it was changed.
            if (end == std::string::npos || end + 1 == text.size()) break;
            if (why != nullptr) *why = "a line of its journal does not match its check";
            return Loaded::Untrusted;
        }
        at = end + 1;
        if (first) {
            if (line.tag != kRunTag || line.path != runId) {
                if (why != nullptr) *why = "its journal is not that of its run";
                return Loaded::Untrusted;
            }
            first = false;
            continue;
        }
        if (line.tag != "made" && line.tag != "wrote") {
            if (why != nullptr) *why = "a line of its journal is of no kind the run writes";
            return Loaded::Untrusted;
        }
        lines.push_back(std::move(line));
    }
    if (first) {
        if (why != nullptr) *why = "its journal does not name its run";
        return Loaded::Untrusted;
    }
    return Loaded::Whole;
}

void ReplayJournal(const std::vector<RunJournal::Line>& lines,
                   std::vector<std::pair<std::string, std::string>>& madeNodes,
                   std::vector<std::pair<std::string, std::string>>& writtenFiles) {
    std::unordered_map<std::string, size_t> made;
    std::unordered_map<std::string, size_t> written;
    for (size_t i = 0; i < madeNodes.size(); ++i) made.emplace(madeNodes[i].first, i);
    for (size_t i = 0; i < writtenFiles.size(); ++i) written.emplace(writtenFiles[i].first, i);
    for (const RunJournal::Line& line : lines) {
        auto& list = line.tag == "made" ? madeNodes : writtenFiles;
        auto& index = line.tag == "made" ? made : written;
        const auto [found, added] = index.emplace(line.path, list.size());
        if (added) {
            list.emplace_back(line.path, line.mark);
        } else {
            list[found->second].second = line.mark;
        }
    }
    // Nothing stands where the run made nothing after all.
    std::erase_if(madeNodes, [](const auto& node) { return node.second == "-"; });
}
