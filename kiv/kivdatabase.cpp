// The database's document, its indexes and its file. The operations on
// records are in kivqueries.cpp.
#include "kiv/kivdatabase.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "kiv/headertext.h"
#include "kiv/kivconfig.h"
#include "kiv/kivdbindex.h"
#include "kiv/kivdbpaths.h"
#include "kiv/kivdbsummary.h"
#include "kiv/kivheader.h"
#include "kiv/kivrecord.h"
#include "kiv/kivresult.h"
#include "kiv/kivversion.h"
#include "platform/filereplacement.h"
#include "platform/filesystem.h"
#include "support/xmlnode.h"
#include "support/xmlparser.h"
#include "support/xmlsink.h"

using kivrecord::ChildElement;
using kivrecord::ChildText;
using kivrecord::ElementText;
using kivrecord::FirstRecord;
using kivrecord::NextRecord;

namespace {

// What every index of the database starts with.
constexpr int kIndexBuckets = 97;
constexpr float kIndexLoad = 0.75f;

// The root of a new, empty document, and the line that ends a document.
constexpr const char* kRootName = "KIVHeaderSet";
constexpr const char* kEndLine = "</KIVHeaderSet>";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the header text just read from fd (which stands right after it)
// ended with the document's end: its end line ("</KIVHeaderSet>" at the
// start of the last line), or else, where the reader ran to the end of the
// file, that end tag as the last thing in it, however many blanks follow.
// The reader parses what it has in either case, and the parser keeps what
// it built before the text broke off, so a database cut short by a crash
// reads as a smaller database; a save would then make the loss permanent.
// The position is unchanged.
bool EndedWithEndLine(int fd) {
    constexpr size_t kWindow = 1024;
    const size_t tagLength = std::strlen(kEndLine);
    int error = 0;
    const int64_t end = zqplat::DescriptorPosition(fd, &error);
    if (end <= 0) return false;
    char tail[kWindow];
    // The last window read, backwards from the end: false when it cannot
    // be read whole.
    const auto readWindow = [&](int64_t windowEnd, size_t& size) {
        size = windowEnd < static_cast<int64_t>(kWindow) ? static_cast<size_t>(windowEnd) : kWindow;
        size_t got = 0;
        while (got < size) {
            const int64_t n = zqplat::ReadDescriptorAt(fd, tail + got, size - got,
                                                      windowEnd - static_cast<int64_t>(size - got), &error);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    };
    size_t size = 0;
    if (!readWindow(end, size)) return false;
    std::string_view text(tail, size);
    // The last line starts after the line feed before the final byte.
    const size_t feed = size >= 2 ? text.rfind('\n', size - 2) : std::string_view::npos;
    const std::string_view last = text.substr(feed == std::string_view::npos ? 0 : feed + 1);
    if (last.substr(0, tagLength) == kEndLine) return true;
    // The end of the text's last non-blank byte, however far back the
    // blanks reach; then the tag must end there.
    int64_t textEnd = end;
    for (;;) {
        while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
        if (!text.empty()) break;
        textEnd -= static_cast<int64_t>(size);
        if (textEnd <= 0 || !readWindow(textEnd, size)) return false;
        text = std::string_view(tail, size);
    }
    textEnd -= static_cast<int64_t>(size - text.size());
    if (textEnd < static_cast<int64_t>(tagLength)) return false;
    if (text.size() < tagLength && !readWindow(textEnd, size)) return false;
    if (text.size() < tagLength) text = std::string_view(tail, size);
    return text.substr(text.size() - tagLength) == kEndLine;
}

// The tree of the installed database that went last. Freeing a database of
// many packages node by node costs about a third of what loading it did, and
// at the end of a process buys nothing: the last tree stays here, reachable
// (so no leak checker counts it), and is freed when the next one takes its
// place. A process therefore holds at most one retired tree besides the
// live ones.
std::mutex g_retiredLock;
XmlNode* g_retired = nullptr;

void Retire(XmlNode* tree) {
    XmlNode* previous = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_retiredLock);
        previous = g_retired;
        g_retired = tree;
    }
    delete previous;
}

int TraceInternal(const char* file, int line) {
    KIVLog(file, line, "KIV_ERR_INTERNAL\n");
    return KIV_ERR_INTERNAL;
}
#define KIV_INTERNAL() TraceInternal(__FILE__, __LINE__)

// The code of a save for the writer's result.
int WrittenCode(int written) {
    switch (written) {
        case 0: return 0;
        case 2: return KIV_ERR_IO;
        case 3: return KIV_ERR_MEMORY;
        default: return KIV_INTERNAL();
    }
}

}  // namespace

// ------------------------------------------------------------ construction

KIVDatabase::KIVDatabase(bool checkPlatform)
    : nameIndex_(kIndexBuckets, kIndexLoad),
      fileIndex_(kIndexBuckets, kIndexLoad),
      deviceIndex_(kIndexBuckets, kIndexLoad),
      checkPlatform_(checkPlatform) {
    if (Reset() != 0) Set(KIV_ERR_MEMORY);
}

KIVDatabase::~KIVDatabase() { DeleteTree(); }

int KIVDatabase::Reset() {
    root_ = new (std::nothrow) XmlNode(XML_ELEMENT, kRootName);
    MarkAllStale();
    if (root_ == nullptr) return KIV_ERR_MEMORY;
    return BuildFileAndDeviceIndex();
}

void KIVDatabase::MarkAllStale() {
    nameIndexStale_ = true;
    fileIndexStale_ = true;
}

void KIVDatabase::DeleteTree() {
    delete root_;
    root_ = nullptr;
}

void KIVDatabase::RetireTree() {
    Retire(root_);
    root_ = nullptr;
    MarkAllStale();
}

void KIVDatabase::ReplaceTree(XmlNode* newRoot) {
    DeleteTree();
    root_ = newRoot;
    MarkAllStale();
}

int KIVDatabase::Clear() {
    DeleteTree();
    return Reset();
}

// ------------------------------------------------------------ file

int KIVDatabase::LoadFromFile(int fd) {
    HeaderTextRead read;
    read.maxDepth = kDatabaseMaxDepth;
    read.documentEndOnly = true;
    XmlNode* document = ReadHeaderTextOnce(fd, &read);
    if (document == nullptr) return KIV_ERR_CORRUPT;
    // A document the parser found malformed (a misspelt tag in one record)
    // still yields the records before the fault; taking them for the
    // database would lose the others for good at the next save.
    if (read.parseResult != 0 || !EndedWithEndLine(fd)) {
        delete document;
        return KIV_ERR_CORRUPT;
    }
    ReplaceTree(document);
    return 0;
}

int KIVDatabase::LoadFromStream(gzFile stream) {
    HeaderTextRead read;
    read.maxDepth = kDatabaseMaxDepth;
    read.documentEndOnly = true;
    XmlNode* document = ReadHeaderTextFromStream(stream, &read);
    if (document == nullptr) return KIV_ERR_CORRUPT;
    // The same end check as a file's: a document cut short parses as
    // malformed, and is refused rather than read as fewer records. Every
    // layout the file reader takes passes: the end line, or the end tag as
    // the text's last thing (one line, an indented end tag).
    if (read.parseResult != 0 || !(read.endLine || read.endTagLast)) {
        delete document;
        return KIV_ERR_CORRUPT;
    }
    // zlib sets its end-of-file indicator only once a read has tried to go
    // past the end, which the last line of a document never does: whether
    // anything but blanks follows is known by trying to read it.
    int next;
    while ((next = gzgetc(stream)) != -1 && IsBlank(static_cast<char>(next))) {
    }
    if (next != -1 || gzeof(stream) == 0) {
        delete document;
        return KIV_ERR_IO;
    }
    ReplaceTree(document);
    return 0;
}

int KIVDatabase::SaveToFile(int fd) {
    XmlFdSink sink(fd);
    return SaveToSink(sink);
}

int KIVDatabase::SaveToSink(XmlSink& sink) { return WrittenCode(XmlNode::Write(root_, &sink, 0)); }

int KIVDatabase::GetLatestVersion(CCString& out) {
    const char* text = ChildText(root_, "ODXLatestVersion");
    out = text != nullptr ? text : "";
    return 0;
}

// ------------------------------------------------------------ indexes

int KIVDatabase::BuildNameIndex() {
    if (!nameIndexStale_) return 0;
    nameIndex_.RemoveAll();
    recordsByName_.clear();
    int result = 0;
    for (XmlNode* record = FirstRecord(root_); record != nullptr; record = NextRecord(record)) {
        if (int rc = IndexByName(record)) result = rc;
    }
    nameIndexStale_ = false;
    return result;
}

int KIVDatabase::IndexByName(XmlNode* record) {
    const char* name = ChildText(record, "Name");
    if (name == nullptr || name[0] == '\0') return KIV_ERR_CORRUPT;
    try {
        recordsByName_[name].push_back(record);
    } catch (const std::bad_alloc&) {
        return KIV_ERR_MEMORY;
    }
    XmlNode* indexed = nameIndex_.Find(name);
    if (indexed == nullptr) {
        switch (nameIndex_.Insert(name, record)) {
            case 0: return 0;
            case 1: return KIV_ERR_MEMORY;
            default: return KIV_INTERNAL();
        }
    }
    // The highest version wins; the earlier record keeps a tie, and one more
    // component (a patched 7.6.2778.1 against 7.6.2778) counts as higher.
    if (CompareVersion(ChildText(record, "Version"), ChildText(indexed, "Version"), false, true) > 0) {
        if (nameIndex_.Put(name, record) != 0) return KIV_ERR_MEMORY;
    }
    return 0;
}

bool KIVDatabase::IsIndexedRecord(const XmlNode* record) const {
    const char* name = ChildText(const_cast<XmlNode*>(record), "Name");
    return name != nullptr && record != nullptr && nameIndex_.Find(name) == record;
}

// Enters the key of every child of list into index with record as value:
// a child's Name text (fromName) or its own text. A missing or repeated key
// stays out and gives KIV_ERR_INTERNAL; a full index ends the walk.
int KIVDatabase::EnterRecordKeys(XmlNode* record, XmlNode* list, XmlNodeIndex& index, bool fromName,
                                 bool* memoryFailed) {
    int result = 0;
    for (XmlNode* c = FirstRecord(list); c != nullptr; c = NextRecord(c)) {
        const char* key = fromName ? ChildText(c, "Name") : ElementText(c);
        int rc = key != nullptr && key[0] != '\0' ? index.Insert(key, record) : 4;
        if (rc == 1) {
            *memoryFailed = true;
            return KIV_ERR_MEMORY;
        }
        if (rc != 0) result = KIV_INTERNAL();
    }
    return result;
}

int KIVDatabase::BuildFileAndDeviceIndex() {
    if (!fileIndexStale_ && !nameIndexStale_) return 0;
    int result = BuildNameIndex();
    fileIndex_.RemoveAll();
    deviceIndex_.RemoveAll();
    bool memoryFailed = false;
    for (XmlNode* record = FirstRecord(root_); record != nullptr; record = NextRecord(record)) {
        if (!IsIndexedRecord(record)) continue;
        if (int rc = CompleteRecord(record)) {
            result = rc;
            continue;
        }
        XmlNode* files = ChildElement(record, "Files");
        if (files == nullptr) {
            result = KIV_ERR_CORRUPT;
        } else if (int rc = EnterRecordKeys(record, files, fileIndex_, true, &memoryFailed)) {
            result = rc;
        }
        if (XmlNode* devices = ChildElement(record, "Devices")) {
            if (int rc = EnterRecordKeys(record, devices, deviceIndex_, false, &memoryFailed)) {
                result = rc;
            }
        }
    }
    if (memoryFailed) result = KIV_ERR_MEMORY;
    fileIndexStale_ = false;
    return result;
}

// ------------------------------------------------------------ iterator

KIVDatabaseIterator::KIVDatabaseIterator(KIVDatabase& database)
    : next_(FirstRecord(database.GetRoot())) {}

int KIVDatabaseIterator::Remaining() const {
    int count = 0;
    for (XmlNode* r = next_; r != nullptr; r = NextRecord(r)) ++count;
    return count;
}

// ------------------------------------------------------------ installed database

// The file the unread records of a database read for a change come from.
struct KIVInstalledDatabase::Unread {
    // The version of zqokiv.db the spans are of.
    zqplat::FileIdentity identity;
    std::vector<kivdbsummary::Span> records;
    // Per record, its file list's span in that version (length 0: none).
    std::vector<kivdbsummary::Span> files;
    std::vector<kivdbsummary::PathEntry> paths;
};

KIVInstalledDatabase::KIVInstalledDatabase() : KIVDatabase(false), path_(KIVCallPaths()->database) { Rollback(); }

KIVInstalledDatabase::KIVInstalledDatabase(const char* onlyPackage, KIVDatabaseLoad load)
    : KIVDatabase(false), path_(KIVCallPaths()->database) {
    if (onlyPackage != nullptr && onlyPackage[0] != '\0') {
        LoadOne(onlyPackage, load == KIVDatabaseLoad::Header);
    } else if (load != KIVDatabaseLoad::ForChange) {
        Rollback();
    } else if (LoadForChange() == 0) {
        clean_ = true;
    }
}

KIVInstalledDatabase::KIVInstalledDatabase(const char* onlyPackage)
    : KIVInstalledDatabase(onlyPackage, KIVDatabaseLoad::Whole) {}

KIVInstalledDatabase::~KIVInstalledDatabase() {
    Commit();
    RetireTree();
}

int KIVInstalledDatabase::RefuseAfterFailedLoad() const { return loadFailed_ ? loadCode_ : KIV_INTERNAL(); }

int KIVInstalledDatabase::Load() { return LoadWhole(false); }

int KIVInstalledDatabase::LoadWhole(bool refreshIndex) {
    const CCString& path = path_;
    if (path.Length() == 0) return KIV_ERR_INTERNAL;  // traced where the call's paths were built
    int error = 0;
    int fd = zqplat::OpenDescriptor(path.GetString(), zqplat::DescriptorOpen::ReadOnly, 0, &error);
    if (fd < 0) {
        // No file: no records, and nothing that a save could destroy. A file
        // that is there but cannot be opened is as unreadable as a broken
        // one and must be kept as it is.
        if (error == ENOENT || error == ENOTDIR) {
            loadFailed_ = false;
            return 0;
        }
    }
    zqplat::FileIdentity identity;
    const bool identified = fd >= 0 && zqplat::DescriptorIdentity(fd, identity) == 0;
    int rc = fd >= 0 ? LoadFromFile(fd) : KIV_ERR_IO;
    if (fd >= 0) zqplat::CloseDescriptor(fd);
    if (rc != 0) {
        // The cause goes with the code: a file that is no database is
        // damaged, one that cannot be opened is unreadable, and neither is
        // the package manager's own fault.
        loadFailed_ = true;
        loadCode_ = rc == KIV_ERR_MEMORY ? KIV_ERR_MEMORY : fd >= 0 ? KIV_ERR_CORRUPT : KIV_ERR_IO;
        loadProblem_ = loadCode_ == KIV_ERR_CORRUPT ? "is damaged: it holds no whole package database"
                       : loadCode_ == KIV_ERR_IO    ? std::string("cannot be read: ") + std::strerror(error)
                                                    : "could not be read: memory ran out";
        KIV_LOG("%s: %s %s\n", KIVResultName(loadCode_), path.GetString(), loadProblem_.c_str());
        return Set(loadCode_);
    }
    loadFailed_ = false;
    loadProblem_.clear();
    partial_ = false;
    unread_.reset();
    if (refreshIndex && identified) {
        kivdbindex::Refresh(path.GetString(), identity, *this);
        // The refresh built the name index for its own use. The caller's
        // first look-up must still be the one that builds it and hears its
        // code (a root child without a name), as after a whole load: the
        // one-package road never answers where the whole load refuses.
        MarkAllStale();
    }
    return 0;
}

int KIVInstalledDatabase::LoadForChange() {
    const CCString& path = path_;
    if (path.Length() == 0) return KIV_ERR_INTERNAL;  // traced where the call's paths were built
    int error = 0;
    const int fd = zqplat::OpenDescriptor(path.GetString(), zqplat::DescriptorOpen::ReadOnly, 0, &error);
    if (fd < 0) return LoadWhole(false);
    auto unread = std::unique_ptr<Unread>(new (std::nothrow) Unread);
    kivdbsummary::Summary summary;
    XmlNode* document = nullptr;
    // The path index the last save left spares the scan of every file
    // list; without a current one, the whole file is scanned.
    if (unread != nullptr && zqplat::DescriptorIdentity(fd, unread->identity) == 0 &&
        ((kivdbpaths::Load(path.GetString(), unread->identity, summary) && kivdbsummary::ReadText(fd, summary)) ||
         kivdbsummary::Read(fd, summary)) &&
        summary.text.size() < static_cast<size_t>(INT32_MAX)) {
        XmlParser parser;
        parser.SetMaxDepth(kDatabaseMaxDepth);
        if (parser.Parse(summary.text.data(), static_cast<int>(summary.text.size())) == 0 && !parser.HitBound()) {
            document = parser.TakeDocument();
        }
    }
    // The records parsed must be the records scanned, one for one, from the
    // version of the file that was scanned.
    zqplat::FileIdentity after;
    size_t records = 0;
    for (XmlNode* r = FirstRecord(document); r != nullptr; r = NextRecord(r)) ++records;
    const bool exact = document != nullptr && records == summary.records.size() &&
                       zqplat::DescriptorIdentity(fd, after) == 0 && after == unread->identity;
    zqplat::CloseDescriptor(fd);
    if (!exact) {
        delete document;
        return LoadWhole(false);
    }
    summary.text = std::string();
    unread->records.swap(summary.records);
    unread->files.swap(summary.files);
    unread->paths.swap(summary.paths);
    ReplaceTree(document);
    unread_ = std::move(unread);
    loadFailed_ = false;
    partial_ = false;
    return 0;
}

namespace {

// The number an unread record's kUnreadFiles element holds; false when it
// holds none that fits count.
bool UnreadNumber(XmlNode* mark, size_t count, size_t* number) {
    const char* text = ElementText(mark);
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*end != '\0' || value >= count) return false;
    *number = static_cast<size_t>(value);
    return true;
}

// Opens zqokiv.db for reading when it is still the version identity names.
int OpenVersion(const char* path, const zqplat::FileIdentity& identity) {
    int error = 0;
    const int fd = zqplat::OpenDescriptor(path, zqplat::DescriptorOpen::ReadOnly, 0, &error);
    if (fd < 0) return -1;
    zqplat::FileIdentity now;
    if (zqplat::DescriptorIdentity(fd, now) != 0 || !(now == identity)) {
        zqplat::CloseDescriptor(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int KIVInstalledDatabase::CompleteRecord(XmlNode* record) {
    XmlNode* mark = unread_ != nullptr ? ChildElement(record, kivdbsummary::kUnreadFiles) : nullptr;
    if (mark == nullptr) return 0;
    size_t number = 0;
    if (!UnreadNumber(mark, unread_->records.size(), &number)) return KIV_INTERNAL();
    const CCString& path = path_;
    if (path.Length() == 0) return KIV_ERR_INTERNAL;  // traced where the call's paths were built
    // The lock keeps every other writer away: a file that changed all the
    // same is no source for a record of the tree read from it.
    const int fd = OpenVersion(path.GetString(), unread_->identity);
    if (fd < 0) return KIV_INTERNAL();
    std::string bytes;
    const kivdbsummary::Span& span = unread_->records[number];
    const bool read = kivdbindex::ReadSpan(fd, span.offset, span.length, bytes) && bytes.size() < static_cast<size_t>(INT32_MAX);
    zqplat::CloseDescriptor(fd);
    if (!read) return KIV_INTERNAL();
    XmlParser parser;
    parser.SetMaxDepth(kDatabaseMaxDepth - 1);
    if (parser.Parse(bytes.data(), static_cast<int>(bytes.size())) != 0 || parser.HitBound()) return KIV_INTERNAL();
    XmlNode* whole = parser.TakeDocument();
    const char* name = ChildText(record, "Name");
    const char* wholeName = ChildText(whole, "Name");
    XmlNode* files = ChildElement(whole, "Files");
    if (files == nullptr || name == nullptr || wholeName == nullptr || std::strcmp(name, wholeName) != 0) {
        delete whole;
        return KIV_INTERNAL();
    }
    // The list takes the place of its stand-in, among the record's
    // children as it stood in the file.
    XmlNode::InsertAfter(mark, XmlNode::Detach(files));
    delete XmlNode::Detach(mark);
    delete whole;
    return 0;
}

int KIVInstalledDatabase::ReadRecordsListing(const KIVHeader& package) {
    // Nothing unread, nothing to look for: no list is made.
    if (unread_ == nullptr || unread_->paths.empty()) return 0;
    KIVFileEntryList files;
    if (const int code = package.GetFiles(files, false); code != 0) return code;
    for (int i = 0; i < files.Length(); ++i) {
        if (const int code = ReadRecordListing(files.GetAt(i)->path.GetString()); code != 0) return code;
    }
    return 0;
}

int KIVInstalledDatabase::ReadRecordListing(const char* path) {
    if (path == nullptr || path[0] == '\0') return 0;
    const uint64_t hash = kivdbsummary::PathHash(path, std::strlen(path));
    const auto& paths = unread_->paths;
    auto at = std::lower_bound(paths.begin(), paths.end(), hash,
                               [](const kivdbsummary::PathEntry& e, uint64_t h) { return e.hash < h; });
    if (at == paths.end() || at->hash != hash) return 0;
    // Rare (the path is installed, or shares a hash with one that is): the
    // record that listed it is read in, if it is still held unread.
    for (XmlNode* record = FirstRecord(GetRoot()); record != nullptr; record = NextRecord(record)) {
        XmlNode* mark = ChildElement(record, kivdbsummary::kUnreadFiles);
        size_t number = 0;
        if (mark == nullptr || !UnreadNumber(mark, unread_->records.size(), &number) || number != at->record) continue;
        return CompleteRecord(record);
    }
    return 0;
}

namespace {

// Reads the spans of a file through a window of at least 1 MiB, so that
// records asked for in file order cost one read per window, not one each.
class SpanReader {
public:
    // The bytes of the span of fd's file, valid until the next call; false
    // when they cannot be read.
    bool Read(int fd, const kivdbsummary::Span& span, std::string_view& out) {
        if (span.offset < start_ || span.offset + span.length > start_ + window_.size()) {
            constexpr uint64_t kWindow = 1 << 20;
            start_ = span.offset;
            if (!kivdbindex::ReadAvailable(fd, span.offset, std::max(span.length, kWindow), window_) ||
                window_.size() < span.length) {
                window_.clear();
                return false;
            }
        }
        out = std::string_view(window_).substr(static_cast<size_t>(span.offset - start_),
                                               static_cast<size_t>(span.length));
        return true;
    }

private:
    uint64_t start_ = 0;
    std::string window_;
};

}  // namespace

int KIVInstalledDatabase::SaveSpliced(kivdbindex::SavedIndex& sink, const char* path) {
    // The file the unread records are copied from, opened at the first.
    int old = -1;
    int rc = 0;
    SpanReader reader;
    std::string_view bytes;
    static constexpr char kStart[] = "<KIVHeaderSet>\n";
    static constexpr char kEnd[] = "</KIVHeaderSet>\n";
    if (sink.WriteBytes(kStart, sizeof kStart - 1) != 0) rc = KIV_ERR_IO;
    for (XmlNode* record = FirstRecord(GetRoot()); record != nullptr && rc == 0; record = NextRecord(record)) {
        XmlNode* mark = ChildElement(record, kivdbsummary::kUnreadFiles);
        if (mark == nullptr) {
            // Written as a save of the whole tree writes it.
            rc = WrittenCode(XmlNode::Write(record, &sink, 1));
            continue;
        }
        size_t number = 0;
        if (!UnreadNumber(mark, unread_->records.size(), &number)) {
            rc = KIV_INTERNAL();
            break;
        }
        // The record's bytes as they stand, on a line of their own at
        // depth 1 as the writer puts a record.
        const kivdbsummary::Span& span = unread_->records[number];
        if (old < 0 && (old = OpenVersion(path, unread_->identity)) < 0) {
            rc = KIV_INTERNAL();
        } else if (!reader.Read(old, span, bytes)) {
            rc = KIV_ERR_IO;
        } else if (sink.WriteBytes("\t", 1) != 0 || sink.WriteRecord(bytes.data(), bytes.size()) != 0 ||
                   sink.WriteBytes("\n", 1) != 0) {
            rc = KIV_ERR_IO;
        }
    }
    if (rc == 0 && sink.WriteBytes(kEnd, sizeof kEnd - 1) != 0) rc = KIV_ERR_IO;
    if (sink.EndBuffering() != 0 && rc == 0) rc = KIV_ERR_IO;
    if (old >= 0) zqplat::CloseDescriptor(old);
    return rc;
}

namespace {

// The file list's span and the paths of a record written whole, read back
// from the new file at its span: into out (record number i), the paths
// appended. False when it cannot be read or described.
bool ScanWrittenRecord(int fd, size_t i, const kivdbsummary::Span& span, kivdbsummary::Summary& out) {
    std::string bytes;
    kivdbsummary::Span files;
    std::vector<uint64_t> hashes;
    if (!kivdbindex::ReadSpan(fd, span.offset, span.length, bytes) || !kivdbsummary::ScanRecord(bytes, files, hashes)) {
        return false;
    }
    if (files.length > 0) files.offset += span.offset;
    out.files[i] = files;
    for (const uint64_t hash : hashes) out.paths.push_back({hash, static_cast<uint32_t>(i)});
    return true;
}

}  // namespace

void KIVInstalledDatabase::FollowSave(const kivdbindex::SavedIndex& sink, const char* path) {
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    int error = 0;
    const int fd = zqplat::OpenDescriptor(path, zqplat::DescriptorOpen::ReadOnly, 0, &error);
    zqplat::FileIdentity identity;
    bool followed = fd >= 0 && zqplat::DescriptorIdentity(fd, identity) == 0 && sink.RecordSpans(spans);
    std::vector<kivdbsummary::Span> moved = unread_->records;
    std::vector<kivdbsummary::Span> movedFiles = unread_->files;
    // What the path index of the new file holds: the unread records keep
    // their lists and paths where the copy put them; the records written
    // whole are read back.
    kivdbsummary::Summary written;
    bool indexed = true;
    std::vector<uint32_t> renumbered;
    try {
        written.files.resize(spans.size());
        renumbered.assign(moved.size(), UINT32_MAX);
    } catch (const std::bad_alloc&) {
        indexed = false;
    }
    size_t i = 0;
    for (XmlNode* record = FirstRecord(GetRoot()); followed && record != nullptr; record = NextRecord(record), ++i) {
        XmlNode* mark = ChildElement(record, kivdbsummary::kUnreadFiles);
        size_t number = 0;
        if (i >= spans.size()) {
            followed = false;
        } else if (mark != nullptr && UnreadNumber(mark, moved.size(), &number)) {
            const kivdbsummary::Span from = moved[number];
            moved[number] = {spans[i].first, spans[i].second};
            kivdbsummary::Span& files = movedFiles[number];
            if (files.length > 0) files.offset = files.offset - from.offset + spans[i].first;
            if (indexed) {
                written.files[i] = files;
                renumbered[number] = static_cast<uint32_t>(i);
            }
        } else if (indexed) {
            indexed = ScanWrittenRecord(fd, i, {spans[i].first, spans[i].second}, written);
        }
    }
    if (fd >= 0) zqplat::CloseDescriptor(fd);
    if (followed && i == spans.size()) {
        unread_->records.swap(moved);
        unread_->files.swap(movedFiles);
        unread_->identity = identity;
    } else {
        // No source for the unread records any more: reading one in fails,
        // and so does a save (OpenVersion finds no such version).
        unread_->identity = zqplat::FileIdentity();
        return;
    }
    if (!indexed) return;
    try {
        const size_t fresh = written.paths.size();
        for (const kivdbsummary::PathEntry& entry : unread_->paths) {
            if (renumbered[entry.record] != UINT32_MAX) written.paths.push_back({entry.hash, renumbered[entry.record]});
        }
        // The copied records' paths are in order already: only the few
        // read back need sorting before the two runs are merged.
        const auto byHash = [](const kivdbsummary::PathEntry& a, const kivdbsummary::PathEntry& b) {
            return a.hash < b.hash;
        };
        std::sort(written.paths.begin(), written.paths.begin() + static_cast<std::ptrdiff_t>(fresh), byHash);
        std::inplace_merge(written.paths.begin(), written.paths.begin() + static_cast<std::ptrdiff_t>(fresh),
                           written.paths.end(), byHash);
    } catch (const std::bad_alloc&) {
        return;
    }
    written.records.reserve(spans.size());
    for (const auto& span : spans) written.records.push_back({span.first, span.second});
    written.end = static_cast<uint64_t>(identity.size);
    // Two paths under one hash: no index (the scan of the whole file then
    // refuses the summary too, and the whole database's check tells why).
    kivdbpaths::Write(path, identity, written);
}

int KIVInstalledDatabase::LoadOne(const char* name, bool withoutFiles) {
    const CCString& path = path_;
    if (path.Length() == 0) return KIV_ERR_INTERNAL;  // traced where the call's paths were built
    XmlNode* record = nullptr;
    switch (kivdbindex::FindRecord(path.GetString(), name, &record, withoutFiles)) {
        case kivdbindex::Lookup::kNoIndex: {
            // The next one-package operation finds the index this load
            // leaves.
            const int rc = LoadWhole(true);
            if (rc == 0) clean_ = true;
            return rc;
        }
        case kivdbindex::Lookup::kFound:
            XmlNode::AppendChild(GetRoot(), record);
            break;
        case kivdbindex::Lookup::kAbsent:
            break;
    }
    MarkAllStale();
    partial_ = true;
    loadFailed_ = false;
    clean_ = true;
    return 0;
}

int KIVInstalledDatabase::Save() {
    if (loadFailed_ || partial_) return Set(RefuseAfterFailedLoad());
    const CCString& path = path_;
    if (path.Length() == 0) return KIV_ERR_INTERNAL;  // traced where the call's paths were built
    // A save that fails part-way (a full disk, a crash) must never leave a
    // shortened database behind: the next load would reject it and every
    // record would be lost. The old file stays until the new one is whole.
    zqplat::FileReplacement replacement;
    if (const int error = replacement.Begin(path.GetString(), 0600); error != 0) return Set(KIVWriteFailureCode(error));
    // The index the save leaves names, for each name, the record a whole
    // load of the new file finds: the name index as the texts stand now,
    // not as the last change that marked it left it. A rebuild that fails
    // is heard again by the next look-up, as after a load.
    MarkAllStale();
    const bool named = BuildNameIndex() == 0;
    if (!named) MarkAllStale();
    kivdbindex::SavedIndex sink(replacement.Descriptor());
    if (int rc = unread_ != nullptr ? SaveSpliced(sink, path.GetString()) : SaveToSink(sink)) {
        return Set(rc == KIV_ERR_IO && sink.WriteError() != 0 ? KIVWriteFailureCode(sink.WriteError()) : rc);
    }
    // The index of the file about to go must not outlive it: the new
    // file's index is written only once the file stands, and a crash in
    // between leaves none.
    kivdbindex::RemoveIndex(path.GetString());
    if (const int error = replacement.Commit(); error != 0) return Set(KIVWriteFailureCode(error));
    // The first one-package look-up after the change reads this index
    // instead of the whole file.
    if (named) kivdbindex::WriteSaved(path.GetString(), sink, *this);
    if (unread_ != nullptr) FollowSave(sink, path.GetString());
    return 0;
}

int KIVInstalledDatabase::Commit() {
    if (!clean_) {
        if (int rc = Save()) return rc;
    }
    clean_ = true;
    return 0;
}

int KIVInstalledDatabase::Rollback() {
    int rc = Load();
    if (rc == 0) clean_ = true;
    return rc;
}

int KIVInstalledDatabase::Exists() {
    const CCString& path = path_;
    if (path.Length() == 0) return KIV_ERR_INTERNAL;  // traced where the call's paths were built
    zqplat::FileStatus status;
    return zqplat::StatPath(path.GetString(), status) == 0 ? 0 : KIV_ERR_NOTFOUND;
}

// Each change: refused untouched while the file is unreadable, else run and
// the object marked changed whatever the outcome.
#define KIV_INSTALLED_CHANGE(call)                         \
    do {                                                   \
        if (loadFailed_ || partial_) return RefuseAfterFailedLoad(); \
        int rc_ = KIVDatabase::call;                       \
        clean_ = false;                                    \
        return rc_;                                        \
    } while (0)

int KIVInstalledDatabase::AddPackage(KIVHeader& header) { KIV_INSTALLED_CHANGE(AddPackage(header)); }
int KIVInstalledDatabase::MovePackage(KIVHeader& header) { KIV_INSTALLED_CHANGE(MovePackage(header)); }
int KIVInstalledDatabase::AddAll(KIVDatabase& other) { KIV_INSTALLED_CHANGE(AddAll(other)); }
int KIVInstalledDatabase::RemovePackage(const char* name) { KIV_INSTALLED_CHANGE(RemovePackage(name)); }
int KIVInstalledDatabase::DetachPackage(const char* name, KIVHeader& header) {
    KIV_INSTALLED_CHANGE(DetachPackage(name, header));
}
int KIVInstalledDatabase::Clear() { KIV_INSTALLED_CHANGE(Clear()); }
int KIVInstalledDatabase::ApplyPatch(KIVHeader& patch) { KIV_INSTALLED_CHANGE(ApplyPatch(patch)); }
int KIVInstalledDatabase::RemovePatch(const char* name) { KIV_INSTALLED_CHANGE(RemovePatch(name)); }
int KIVInstalledDatabase::AddPackageFiles(const char* path) { KIV_INSTALLED_CHANGE(AddPackageFiles(path)); }
