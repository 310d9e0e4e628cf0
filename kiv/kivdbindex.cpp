// The derived index of the package database (kivdbindex.h).
//
// The index is a text file:
//   ZQOKIV-INDEX 2 <device> <inode> <size> <mtime ns> <ctime ns>
//   <offset> <length> <crc-32 hex> <name>      one line per name
//   END <name lines> <crc-32 hex>              of every byte before it
// offset and length give the record's bytes in zqokiv.db, from the '<' of
// its start tag to the '>' of its end tag. A name without a line is absent
// from the database, so an index is believed only whole: one that lost
// lines at its end (a crash of the copy that made it, a full disk) lacks
// the matching end line and is no index. Version 1 had no end line; such
// an index is simply written again.
#include "kiv/kivdbindex.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/headertext.h"
#include "kiv/kivdatabase.h"
#include "kiv/kivdbsummary.h"
#include "kiv/kivrecord.h"
#include "platform/filereplacement.h"
#include "support/xmlnode.h"
#include "support/xmlparser.h"

namespace kivdbindex {

namespace {

constexpr char kMagic[] = "ZQOKIV-INDEX 2";
// An index is a few dozen bytes per package; anything larger is no index.
constexpr int64_t kMostIndexBytes = 64 << 20;
// How long a file must have stood unchanged before it is indexed: far more
// than any file system's time-stamp granularity.
constexpr int64_t kSettleNs = 2'000'000'000;
constexpr size_t kBlock = 1 << 20;

std::string IndexPath(const char* databasePath) { return BesideDatabase(databasePath, kIndexFile); }

std::string IdentityText(const zqplat::FileIdentity& id) {
    char text[160];
    std::snprintf(text, sizeof text, "%s %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %" PRId64, kMagic,
                  id.device, id.inode, id.size, id.modifyTimeNs, id.changeTimeNs);
    return text;
}

}  // namespace

std::string BesideDatabase(const char* databasePath, const char* fileName) {
    std::string path = databasePath;
    const size_t slash = path.find_last_of("\\/");
    path.erase(slash == std::string::npos ? 0 : slash + 1);
    return path + fileName;
}

bool ReadWhole(const std::string& path, int64_t limit, std::string& out) {
    int error = 0;
    const int fd = zqplat::OpenDescriptor(path, zqplat::DescriptorOpen::ReadOnly, 0, &error);
    if (fd < 0) return false;
    zqplat::FileIdentity id;
    bool ok = zqplat::DescriptorIdentity(fd, id) == 0 && id.size <= limit;
    if (ok) {
        out.resize(static_cast<size_t>(id.size));
        size_t done = 0;
        while (ok && done < out.size()) {
            const int64_t got = zqplat::ReadDescriptor(fd, out.data() + done, out.size() - done, &error);
            if (got <= 0) ok = false;
            else done += static_cast<size_t>(got);
        }
    }
    zqplat::CloseDescriptor(fd);
    return ok;
}

uint32_t Crc(const char* bytes, size_t length, uint32_t crc) {
    return static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(length)));
}

namespace {

// Finds the line of name after the first line of the index: its offset,
// length and checksum. False when no line has the name.
bool FindLine(const std::string& index, const char* name, uint64_t* offset, uint64_t* length, uint32_t* crc) {
    const size_t nameLength = std::strlen(name);
    size_t at = index.find('\n');
    while (at != std::string::npos && at + 1 < index.size()) {
        const size_t begin = at + 1;
        const size_t end = index.find('\n', begin);
        if (end == std::string::npos) return false;
        // "<offset> <length> <crc> <name>": the name is what follows the
        // third blank.
        size_t field = begin;
        for (int blanks = 0; blanks < 3 && field != std::string::npos && field < end; ++blanks) {
            field = index.find(' ', field);
            if (field != std::string::npos) ++field;
        }
        if (field != std::string::npos && field <= end && end - field == nameLength &&
            std::memcmp(index.data() + field, name, nameLength) == 0) {
            unsigned long long o = 0, l = 0;
            unsigned c = 0;
            if (std::sscanf(index.c_str() + begin, "%llu %llu %x", &o, &l, &c) != 3) return false;
            *offset = o;
            *length = l;
            *crc = c;
            return true;
        }
        at = end;
    }
    return false;
}

// The depth-2 elements of a database document, found byte by byte without
// building anything: each record's span and checksum. Fed the file in
// blocks; Failed() once the text holds anything the index cannot describe
// exactly (see kivdbindex.h), Done() once the root element has closed.
class RecordScanner {
public:
    struct Span {
        uint64_t offset;
        uint64_t length;
        uint32_t crc;
    };

    // The bytes at offset are one whole record, copied as they stood in a
    // file that was described exactly: the scan takes its span and
    // checksum without stepping through it. Announced before they are fed.
    void ExpectRecord(uint64_t offset, uint64_t length) {
        try {
            known_.push_back({offset, length, 0});
        } catch (const std::bad_alloc&) {
            failed_ = true;
        }
    }

    void Feed(const char* block, size_t size, uint64_t base) {
        CheckSignature(block, size);
        size_t pending = 0;  // the first byte of the block not yet in crc_
        for (size_t i = 0; i < size && !failed_ && !done_; ++i) {
            if (knownEnd_ == 0 && state_ == State::kText && depth_ == 1 && nextKnown_ < known_.size() &&
                known_[nextKnown_].offset == base + i) {
                BeginRecord(base + i, i, &pending);
                knownEnd_ = base + i + known_[nextKnown_].length;
                ++nextKnown_;
            }
            if (knownEnd_ != 0) {
                // Inside a copied record: straight to its last byte, or to
                // the end of the block.
                if (knownEnd_ - base > size) break;
                i = static_cast<size_t>(knownEnd_ - base - 1);
                knownEnd_ = 0;
                EndRecord(base + i, block, i, &pending);
                previous2_ = previous_ = '>';
                continue;
            }
            // Inside a record only markup matters: the text up to the next
            // '<' is stepped over whole.
            if (state_ == State::kText && depth_ >= 2) {
                const void* next = std::memchr(block + i, '<', size - i);
                if (next == nullptr) break;
                i = static_cast<size_t>(static_cast<const char*>(next) - block);
            }
            Step(block[i], base + i, block, i, &pending);
        }
        if (inRecord_ && !done_ && !failed_) crc_ = Crc(block + pending, size - pending, crc_);
    }

    bool Failed() const { return failed_; }
    bool Done() const { return done_; }
    std::vector<Span>& Spans() { return spans_; }

private:
    enum class State { kText, kLt, kStartTag, kQuote, kEndTag, kPi, kBang, kBangDash, kComment, kCdata };

    static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    void BeginRecord(uint64_t at, size_t index, size_t* pending) {
        inRecord_ = true;
        recordStart_ = at;
        crc_ = Crc(nullptr, 0, 0);
        *pending = index;
    }

    void EndRecord(uint64_t at, const char* block, size_t index, size_t* pending) {
        crc_ = Crc(block + *pending, index + 1 - *pending, crc_);
        *pending = index + 1;
        inRecord_ = false;
        try {
            spans_.push_back({recordStart_, at + 1 - recordStart_, crc_});
        } catch (const std::bad_alloc&) {
            failed_ = true;
        }
    }

    // A piece beginning ";DSASIG:" is dropped by the reader wherever it
    // stands: a file holding the text anywhere is not indexed. The last
    // bytes of the previous block are kept to find it across the seam.
    void CheckSignature(const char* block, size_t size) {
        static constexpr std::string_view kSignature = ";DSASIG:";
        const size_t head = size < kSignature.size() ? size : kSignature.size();
        const std::string seam = seam_ + std::string(block, head);
        if (std::string_view(block, size).find(kSignature) != std::string_view::npos ||
            seam.find(kSignature) != std::string::npos) {
            failed_ = true;
        }
        const size_t keep = kSignature.size() - 1;
        seam_ = size >= keep ? std::string(block + size - keep, keep) : (seam_ + std::string(block, size));
        if (seam_.size() > keep) seam_.erase(0, seam_.size() - keep);
    }

    void Step(char c, uint64_t at, const char* block, size_t index, size_t* pending) {
        switch (state_) {
            case State::kText:
                if (c == '<') {
                    state_ = State::kLt;
                    // At depth 1 a '<' may open a record; it is taken back
                    // when it turns out to be a comment, a processing
                    // instruction or the root's end tag.
                    if (depth_ == 1) BeginRecord(at, index, pending);
                } else if (depth_ <= 1 && !IsBlank(c)) {
                    // Text beside the records (or before the root) would be
                    // a record of the tree that the index has no span for.
                    failed_ = true;
                }
                break;
            case State::kLt:
                if (c == '/' || c == '?' || c == '!') {
                    if (depth_ == 1) inRecord_ = false;
                    state_ = c == '/' ? State::kEndTag : c == '?' ? State::kPi : State::kBang;
                    piText_.clear();
                } else {
                    state_ = State::kStartTag;
                    lastSlash_ = false;
                }
                break;
            case State::kStartTag:
                if (c == '"' || c == '\'') {
                    quote_ = c;
                    state_ = State::kQuote;
                } else if (c == '>') {
                    state_ = State::kText;
                    if (!lastSlash_) {
                        ++depth_;
                    } else if (depth_ == 1) {
                        EndRecord(at, block, index, pending);
                    } else if (depth_ == 0) {
                        done_ = true;  // an empty root
                    }
                } else {
                    lastSlash_ = c == '/';
                }
                break;
            case State::kQuote:
                if (c == quote_) state_ = State::kStartTag;
                lastSlash_ = false;
                break;
            case State::kEndTag:
                if (c == '>') {
                    state_ = State::kText;
                    --depth_;
                    if (depth_ == 1) EndRecord(at, block, index, pending);
                    if (depth_ <= 0) done_ = true;
                }
                break;
            case State::kPi:
                // Only the declaration before the root is read: a document
                // declared in another encoding would parse differently
                // piece by piece.
                if (depth_ == 0 && piText_.size() < 256) piText_ += c;
                if (c == '>' && previous_ == '?') {
                    state_ = State::kText;
                    if (depth_ == 0 && !DeclaresUtf8OrNothing()) failed_ = true;
                }
                break;
            case State::kBang:
                if (c == '-') {
                    state_ = State::kBangDash;
                } else if (c == '[' && depth_ >= 1) {
                    state_ = State::kCdata;
                    previous2_ = previous_ = '\0';
                    return;
                } else {
                    failed_ = true;  // a document type declaration
                }
                break;
            case State::kBangDash:
                if (c != '-') failed_ = true;
                state_ = State::kComment;
                previous2_ = previous_ = '\0';
                return;
            case State::kComment:
                if (c == '>' && previous_ == '-' && previous2_ == '-') state_ = State::kText;
                break;
            case State::kCdata:
                if (c == '>' && previous_ == ']' && previous2_ == ']') state_ = State::kText;
                break;
        }
        previous2_ = previous_;
        previous_ = c;
    }

    bool DeclaresUtf8OrNothing() const {
        std::string lower = piText_;
        for (char& ch : lower) {
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        const size_t at = lower.find("encoding");
        return at == std::string::npos || lower.find("utf-8", at) != std::string::npos;
    }

    State state_ = State::kText;
    int depth_ = 0;
    char quote_ = '"';
    char previous_ = '\0';
    char previous2_ = '\0';
    bool lastSlash_ = false;
    bool inRecord_ = false;
    bool failed_ = false;
    bool done_ = false;
    std::vector<Span> known_;  // announced copied records, in order
    size_t nextKnown_ = 0;
    uint64_t knownEnd_ = 0;  // while inside one: the offset after its last byte
    std::string seam_;
    uint64_t recordStart_ = 0;
    uint32_t crc_ = 0;
    std::string piText_;
    std::vector<Span> spans_;
};

// The spans of the records of the open file, read from its start; false
// when the file cannot be read or described exactly.
bool ScanRecords(int fd, std::vector<RecordScanner::Span>& spans) {
    RecordScanner scanner;
    if (!FeedFromStart(fd, scanner)) return false;
    spans.swap(scanner.Spans());
    return true;
}

// The end line of an index whose lines before it are body.
std::string EndLine(std::string_view body) {
    const size_t lines = static_cast<size_t>(std::count(body.begin(), body.end(), '\n'));
    char text[64];
    std::snprintf(text, sizeof text, "END %zu %08x\n", lines > 0 ? lines - 1 : 0,
                  Crc(body.data(), body.size(), Crc(nullptr, 0, 0)));
    return text;
}

// Takes the end line off a whole index; false when it has none that
// matches what stands before it.
bool TakeEndLine(std::string& text) {
    if (text.size() < 2 || text.back() != '\n') return false;
    const size_t feed = text.rfind('\n', text.size() - 2);
    if (feed == std::string::npos) return false;
    const std::string_view body(text.data(), feed + 1);
    if (std::string_view(text).substr(feed + 1) != EndLine(body)) return false;
    text.resize(feed + 1);
    return true;
}

bool IsCurrent(const std::string& indexPath, const zqplat::FileIdentity& id, std::string* index) {
    std::string text;
    if (!ReadWhole(indexPath, kMostIndexBytes, text)) return false;
    const std::string first = IdentityText(id) + "\n";
    if (text.compare(0, first.size(), first) != 0 || !TakeEndLine(text)) return false;
    if (index != nullptr) index->swap(text);
    return true;
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whether the first text of the element (the one a look-up reads) comes
// back from the written file as it stands in memory: the reader trims the
// blanks around a text, joins the lines of neighbouring texts and drops an
// empty one. A missing element stays missing.
bool ReadsBackAsIs(XmlNode* element) {
    if (element == nullptr) return true;
    XmlNode* first = XmlNode::FirstChild(element);
    while (first != nullptr && XmlNode::IsAttribute(first)) first = XmlNode::NextSibling(first);
    if (first == nullptr || !XmlNode::IsText(first)) return true;
    const std::string_view text = XmlNode::Text(first);
    const auto trimmed = [](char c) {
        return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
    };
    if (text.empty() || trimmed(text.front()) || trimmed(text.back()) || !XmlNode::CarriesExactly(text.data())) {
        return false;
    }
    XmlNode* next = XmlNode::NextSibling(first);
    while (next != nullptr && XmlNode::IsAttribute(next)) next = XmlNode::NextSibling(next);
    return next == nullptr || !XmlNode::IsText(next);
}

// The index text of the file of identity id, whose records are the
// database's (its name index current) at the spans, in order. False when
// they cannot be described: a record that is no element, a name that
// would break its line, spans that do not pair with the records, or (with
// fromMemory, where the file was written from the tree rather than the tree
// read from the file) a name or version the file would read back otherwise.
bool IndexText(const zqplat::FileIdentity& id, KIVDatabase& database,
               const std::vector<RecordScanner::Span>& spans, bool fromMemory, std::string& text) {
    text = IdentityText(id) + "\n";
    size_t i = 0;
    for (XmlNode* record = kivrecord::FirstRecord(database.GetRoot()); record != nullptr;
         record = kivrecord::NextRecord(record), ++i) {
        if (!XmlNode::IsElement(record) || i >= spans.size()) return false;
        if (fromMemory && (!ReadsBackAsIs(kivrecord::ChildElement(record, "Name")) ||
                           !ReadsBackAsIs(kivrecord::ChildElement(record, "Version")))) {
            return false;
        }
        if (!database.IsIndexedRecord(record)) continue;
        const char* name = kivrecord::ChildText(record, "Name");
        if (name == nullptr || std::strpbrk(name, "\r\n") != nullptr) return false;
        char numbers[80];
        std::snprintf(numbers, sizeof numbers, "%" PRIu64 " %" PRIu64 " %08x ", spans[i].offset, spans[i].length,
                      spans[i].crc);
        text += numbers;
        text += name;
        text += '\n';
    }
    if (i != spans.size()) return false;
    text += EndLine(text);
    return true;
}

void WriteIndex(const std::string& indexPath, const std::string& text) {
    zqplat::FileReplacement::WriteWhole(indexPath, text.data(), text.size(), 0600);
}

void (*g_betweenRenamesHook)() = nullptr;

}  // namespace

Lookup FindRecord(const char* databasePath, const char* name, XmlNode** record, bool withoutFiles) {
    *record = nullptr;
    if (databasePath == nullptr || name == nullptr || name[0] == '\0') return Lookup::kNoIndex;
    int error = 0;
    const int fd = zqplat::OpenDescriptor(databasePath, zqplat::DescriptorOpen::ReadOnly, 0, &error);
    if (fd < 0) return Lookup::kNoIndex;
    Lookup result = Lookup::kNoIndex;
    zqplat::FileIdentity before;
    std::string index;
    uint64_t offset = 0, length = 0;
    uint32_t crc = 0;
    std::string bytes;
    if (zqplat::DescriptorIdentity(fd, before) != 0 || !IsCurrent(IndexPath(databasePath), before, &index)) {
        // no index for this version of the file
    } else if (!FindLine(index, name, &offset, &length, &crc)) {
        result = Lookup::kAbsent;
    } else if (length > 0 && offset + length <= static_cast<uint64_t>(before.size) &&
               ReadSpan(fd, offset, length, bytes) && Crc(bytes.data(), bytes.size(), Crc(nullptr, 0, 0)) == crc) {
        // The file list is by far the bulk of a big package's record, and
        // a look-up of its own fields never reads it.
        kivdbsummary::Span files;
        std::vector<uint64_t> hashes;
        if (withoutFiles && kivdbsummary::ScanRecord(bytes, files, hashes) && files.length > 0) {
            bytes.erase(files.offset, files.length);
        }
        XmlParser parser;
        parser.SetMaxDepth(kDatabaseMaxDepth - 1);
        if (parser.Parse(bytes.data(), static_cast<int>(bytes.size())) == 0 && !parser.HitBound()) {
            XmlNode* element = parser.TakeDocument();
            const char* found = kivrecord::ChildText(element, "Name");
            if (found != nullptr && std::strcmp(found, name) == 0) {
                *record = element;
                result = Lookup::kFound;
            } else {
                delete element;
            }
        }
    }
    // The file must still be the version the index describes.
    zqplat::FileIdentity after;
    if (result != Lookup::kNoIndex && (zqplat::DescriptorIdentity(fd, after) != 0 || !(after == before))) {
        delete *record;
        *record = nullptr;
        result = Lookup::kNoIndex;
    }
    zqplat::CloseDescriptor(fd);
    return result;
}

void Refresh(const char* databasePath, const zqplat::FileIdentity& loaded, KIVDatabase& database) {
    if (databasePath == nullptr) return;
    const std::string indexPath = IndexPath(databasePath);
    if (IsCurrent(indexPath, loaded, nullptr)) return;
    // A write sets the modification time to the clock's current tick: only
    // a file whose time is already that tick could take another write
    // without any field of its identity changing.
    if (NowNs() - loaded.modifyTimeNs < kSettleNs) return;
    if (database.BuildNameIndex() != 0) return;
    int error = 0;
    const int fd = zqplat::OpenDescriptor(databasePath, zqplat::DescriptorOpen::ReadOnly, 0, &error);
    if (fd < 0) return;
    zqplat::FileIdentity id;
    std::vector<RecordScanner::Span> spans;
    const bool scanned = zqplat::DescriptorIdentity(fd, id) == 0 && id == loaded && ScanRecords(fd, spans) &&
                         zqplat::DescriptorIdentity(fd, id) == 0 && id == loaded;
    zqplat::CloseDescriptor(fd);
    if (!scanned) return;
    std::string text;
    if (IndexText(loaded, database, spans, false, text)) WriteIndex(indexPath, text);
}

// ------------------------------------------------------------ the save's index

struct SavedIndex::Scan {
    RecordScanner scanner;
    std::unique_ptr<char[]> block{new (std::nothrow) char[kBlock]};
    size_t held = 0;
    uint64_t written = 0;
};

SavedIndex::SavedIndex(int fd) : fd_(fd), scan_(new (std::nothrow) Scan) {
    if (scan_ == nullptr || scan_->block == nullptr) failed_ = 3;
}

SavedIndex::~SavedIndex() = default;

int SavedIndex::Write(const char* text) { return text == nullptr ? 0 : WriteBytes(text, std::strlen(text)); }

int SavedIndex::WriteBytes(const char* bytes, size_t length) {
    if (failed_ != 0) return failed_;
    if (scan_->held + length > kBlock) Deliver();
    if (length > kBlock) {
        Pass(bytes, length);
    } else if (failed_ == 0) {
        std::memcpy(scan_->block.get() + scan_->held, bytes, length);
        scan_->held += length;
    }
    return failed_;
}

int SavedIndex::WriteRecord(const char* bytes, size_t length) {
    if (failed_ == 0 && length > 0) scan_->scanner.ExpectRecord(scan_->written + scan_->held, length);
    return WriteBytes(bytes, length);
}

int SavedIndex::EndBuffering() {
    if (failed_ == 0) Deliver();
    return failed_;
}

bool SavedIndex::RecordSpans(std::vector<std::pair<uint64_t, uint64_t>>& out) const {
    if (failed_ != 0 || scan_->scanner.Failed() || !scan_->scanner.Done()) return false;
    out.clear();
    for (const RecordScanner::Span& span : scan_->scanner.Spans()) out.emplace_back(span.offset, span.length);
    return true;
}

void SavedIndex::Deliver() {
    if (scan_->held > 0) Pass(scan_->block.get(), scan_->held);
    scan_->held = 0;
}

void SavedIndex::Pass(const char* bytes, size_t length) {
    if (const int error = zqplat::WriteAll(fd_, bytes, length); error != 0) {
        failed_ = 2;
        writeError_ = error;
        return;
    }
    if (!scan_->scanner.Failed()) scan_->scanner.Feed(bytes, length, scan_->written);
    scan_->written += length;
}

void RemoveIndex(const char* databasePath) {
    if (databasePath == nullptr) return;
    zqplat::RemoveFile(IndexPath(databasePath));
    zqplat::RemoveFile(BesideDatabase(databasePath, kPathsFile));
}

void RemoveIndexLeftovers(const char* databasePath) {
    if (databasePath == nullptr) return;
    zqplat::FileReplacement::RemoveLeftovers(IndexPath(databasePath));
    zqplat::FileReplacement::RemoveLeftovers(BesideDatabase(databasePath, kPathsFile));
}

void WriteSaved(const char* databasePath, SavedIndex& saved, KIVDatabase& database) {
    if (databasePath == nullptr || saved.failed_ != 0 || saved.scan_->scanner.Failed() ||
        !saved.scan_->scanner.Done()) {
        return;
    }
    // The identity the new file has now that it stands under its name: a
    // rename changes the change time.
    int error = 0;
    const int fd = zqplat::OpenDescriptor(databasePath, zqplat::DescriptorOpen::ReadOnly, 0, &error);
    if (fd < 0) return;
    zqplat::FileIdentity id;
    const bool identified = zqplat::DescriptorIdentity(fd, id) == 0;
    zqplat::CloseDescriptor(fd);
    if (!identified || static_cast<uint64_t>(id.size) != saved.scan_->written) return;
    std::string text;
    if (IndexText(id, database, saved.scan_->scanner.Spans(), true, text)) {
        if (g_betweenRenamesHook != nullptr) g_betweenRenamesHook();
        WriteIndex(IndexPath(databasePath), text);
    }
}

bool ReadAvailable(int fd, uint64_t offset, uint64_t length, std::string& out) {
    if (zqplat::SeekDescriptor(fd, static_cast<int64_t>(offset)) != 0) return false;
    try {
        out.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return false;
    }
    size_t done = 0;
    int error = 0;
    while (done < out.size()) {
        const int64_t got = zqplat::ReadDescriptor(fd, out.data() + done, out.size() - done, &error);
        if (got < 0) return false;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    out.resize(done);
    return true;
}

bool ReadSpan(int fd, uint64_t offset, uint64_t length, std::string& out) {
    return ReadAvailable(fd, offset, length, out) && out.size() == length;
}

void SetBetweenRenamesHookForTests(void (*hook)()) { g_betweenRenamesHook = hook; }

}  // namespace kivdbindex
