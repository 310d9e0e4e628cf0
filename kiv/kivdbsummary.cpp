// The database read without its file lists (kivdbsummary.h).
#include "kiv/kivdbsummary.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "kiv/headertext.h"
#include "kiv/kivdbindex.h"
#include "platform/filesystem.h"

namespace kivdbsummary {

namespace {

// Lines of the header-text reader's pieces (1,023 bytes) with room to spare.
constexpr size_t kLongestLine = 1000;
constexpr const char* kRoot = "KIVHeaderSet";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The stand-in for record number's file list.
void AppendMark(std::string& text, size_t number) {
    text += '<';
    text += kUnreadFiles;
    text += '>';
    text += std::to_string(number);
    text += "</";
    text += kUnreadFiles;
    text += '>';
}

// Walks the document byte by byte in blocks. Depth is the number of open
// elements: 1 inside the root, 2 inside a record, 3 inside a record's file
// list, 4 inside one file entry, 5 inside its path.
class Scanner {
public:
    explicit Scanner(Summary& out) : out_(out) {}

    void Feed(const char* block, size_t size, uint64_t base) {
        block_ = block;
        base_ = base;
        for (size_t i = 0; i < size && !failed_ && !done_;) {
            // Runs of text and of names, the bulk of the bytes, are taken in
            // tight loops; every other byte goes through Step.
            size_t run = 0;
            if (state_ == State::kText) {
                run = TextRun(block + i, size - i);
            } else if (state_ == State::kName || state_ == State::kEndName) {
                run = NameRun(block + i, size - i);
            }
            if (run > 0) {
                i += run;
                continue;
            }
            Step(block[i], base + i);
            ++i;
        }
        if (!failed_ && !inFiles_) Copy(done_ ? end_ : base + size);
    }

    bool Failed() const { return failed_; }
    bool Done() const { return done_; }
    uint64_t End() const { return end_; }

private:
    enum class State { kText, kLt, kName, kInTag, kQuote, kSlash, kEndName, kEndTail, kAfter };

    void Fail() { failed_ = true; }

    // Whether the byte may not stand in a file list (']' for the "]]>" a
    // text may not hold).
    static bool BadInFiles(char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 || c == '&' || c == '\r' || c == ']' || (byte < 0x20 && c != '\t' && c != '\n');
    }

    // Whether the byte may stand in an element's name in a file list (a
    // plainer set than XML's, which the reader of the whole file checks).
    static bool NameByte(char c, bool first) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
               (!first && ((c >= '0' && c <= '9') || c == '-' || c == '.'));
    }

    // The text before the next '<': what Step does for each of its bytes.
    // The number of bytes taken.
    size_t TextRun(const char* bytes, size_t size) {
        const bool beside = open_.size() <= 1;
        size_t i = 0;
        for (; i < size; ++i) {
            const char c = bytes[i];
            if (c == '<') break;
            if (c == '\n') {
                column_ = 0;
            } else if (++column_ >= kLongestLine || (column_ == 1 && c == ';')) {
                break;
            }
            if ((inFiles_ && BadInFiles(c)) || (beside && !IsBlank(c))) {
                Fail();
                return 0;
            }
        }
        // A byte that ended the run other than '<' is Step's to judge (it
        // fails there): the column it counted is taken back.
        if (i < size && bytes[i] != '<') --column_;
        if (capturing_) capture_.append(bytes, i);
        return i;
    }

    // The bytes of a tag's name up to its end.
    size_t NameRun(const char* bytes, size_t size) {
        size_t i = 0;
        for (; i < size; ++i) {
            const char c = bytes[i];
            if (c == '>' || c == '/' || IsBlank(c) || c == '<' || (inFiles_ && BadInFiles(c))) break;
        }
        if (column_ + i >= kLongestLine) return 0;
        if (inFiles_) {
            for (size_t k = 0; k < i; ++k) {
                if (!NameByte(bytes[k], name_.empty() && k == 0)) {
                    Fail();
                    return 0;
                }
            }
        }
        column_ += i;
        name_.append(bytes, i);
        return i;
    }

    // Appends the file's bytes up to (not including) upTo to the text, from
    // where copying stopped; only bytes of the current block are still at
    // hand, and every earlier one was copied when its block ended.
    void Copy(uint64_t upTo) {
        const uint64_t from = std::max(copyFrom_, base_);
        if (upTo > from) out_.text.append(block_ + (from - base_), static_cast<size_t>(upTo - from));
        copyFrom_ = std::max(copyFrom_, upTo);
    }

    void Step(char c, uint64_t at) {
        if (inFiles_ && BadInFiles(c)) return Fail();
        if (c == '\n') {
            column_ = 0;
        } else if (++column_ >= kLongestLine) {
            return Fail();
        }
        switch (state_) {
            case State::kText:
                if (c == '<') {
                    tagStart_ = at;
                    tagAtLineStart_ = column_ == 1;
                    state_ = State::kLt;
                } else if (column_ == 1 && c == ';') {
                    Fail();  // a piece the reader may drop as a signature
                } else if (capturing_) {
                    capture_ += c;
                } else if (open_.size() <= 1 && !IsBlank(c)) {
                    Fail();  // text beside the records
                }
                break;
            case State::kLt:
                if (c == '/') {
                    name_.clear();
                    state_ = State::kEndName;
                } else if (c == '?' || c == '!' || c == '>' || IsBlank(c) || (inFiles_ && !NameByte(c, true))) {
                    Fail();
                } else {
                    name_.assign(1, c);
                    attributes_ = false;
                    state_ = State::kName;
                }
                break;
            case State::kName:
                if (c == '<') {
                    Fail();
                } else if (c == '>') {
                    StartTag(false, at);
                } else if (c == '/') {
                    state_ = State::kSlash;
                } else if (IsBlank(c)) {
                    state_ = State::kInTag;
                } else {
                    name_ += c;
                }
                break;
            case State::kInTag:
                if (c == '>') {
                    StartTag(false, at);
                } else if (c == '/') {
                    state_ = State::kSlash;
                } else if (!IsBlank(c)) {
                    attributes_ = true;
                    if (c == '"' || c == '\'') {
                        quote_ = c;
                        state_ = State::kQuote;
                    }
                }
                break;
            case State::kQuote:
                if (c == '<') Fail();
                if (c == quote_) state_ = State::kInTag;
                break;
            case State::kSlash:
                if (c == '>') {
                    StartTag(true, at);
                } else {
                    Fail();
                }
                break;
            case State::kEndName:
                if (c == '<' || c == '/') {
                    Fail();
                } else if (c == '>') {
                    EndTag(at);
                } else if (IsBlank(c)) {
                    state_ = State::kEndTail;
                } else {
                    name_ += c;
                }
                break;
            case State::kEndTail:
                if (c == '>') {
                    EndTag(at);
                } else if (!IsBlank(c)) {
                    Fail();
                }
                break;
            case State::kAfter:
                // The rest of the end line belongs to the document.
                if (c == '\n') {
                    done_ = true;
                    end_ = at + 1;
                } else if (!IsBlank(c)) {
                    Fail();
                }
                break;
        }
    }

    void StartTag(bool empty, uint64_t at) {
        state_ = State::kText;
        const size_t depth = open_.size();
        if ((attributes_ && (depth == 0 || inFiles_)) || depth >= static_cast<size_t>(kDatabaseMaxDepth)) {
            return Fail();
        }
        if (depth == 0) {
            if (name_ != kRoot || empty) return Fail();
        } else if (depth == 1) {
            recordStart_ = tagStart_;
            filesSeen_ = false;
            files_ = Span();
            if (empty) EndRecord(at);
        } else if (depth == 2 && name_ == "Files") {
            if (filesSeen_) return Fail();
            filesSeen_ = true;
            if (!empty) {
                // The list's bytes leave the text from its '<' on, which an
                // earlier block may already have copied.
                Copy(at + 1);
                out_.text.resize(out_.text.size() - static_cast<size_t>(at + 1 - tagStart_));
                inFiles_ = true;
                filesStart_ = tagStart_;
            }
        } else if (inFiles_) {
            if (depth == 3) {
                if (empty) return Fail();  // an entry without a path
                hasPath_ = false;
            } else if (depth == 4 && name_ == "Name" && !hasPath_) {
                if (empty) return Fail();
                capturing_ = true;
                capture_.clear();
            } else if (capturing_) {
                return Fail();  // a path with markup in it
            }
        }
        if (!empty) open_.push_back(name_);
    }

    void EndTag(uint64_t at) {
        state_ = State::kText;
        if (open_.empty() || open_.back() != name_) return Fail();
        const size_t depth = open_.size();
        open_.pop_back();
        if (depth == 1) {
            // The reader's text ends with the line that begins with this tag.
            if (!tagAtLineStart_) return Fail();
            state_ = State::kAfter;
            end_ = at + 1;
            return;
        }
        // The reader would end its text at such a line.
        if (tagAtLineStart_) return Fail();
        if (depth == 2) return EndRecord(at);
        if (!inFiles_) return;
        if (depth == 3) {
            inFiles_ = false;
            AppendMark(out_.text, out_.records.size());
            files_ = {filesStart_, at + 1 - filesStart_};
            copyFrom_ = at + 1;
        } else if (depth == 4) {
            if (!hasPath_) Fail();
        } else if (depth == 5 && capturing_) {
            capturing_ = false;
            size_t first = 0, last = capture_.size();
            while (first < last && IsBlank(capture_[first])) ++first;
            while (last > first && IsBlank(capture_[last - 1])) --last;
            if (first == last) return Fail();
            hasPath_ = true;
            try {
                out_.paths.push_back({PathHash(capture_.data() + first, last - first),
                                      static_cast<uint32_t>(out_.records.size())});
            } catch (const std::bad_alloc&) {
                Fail();
            }
        }
    }

    void EndRecord(uint64_t at) {
        if (out_.records.size() >= UINT32_MAX) return Fail();
        try {
            out_.records.push_back({recordStart_, at + 1 - recordStart_});
            out_.files.push_back(files_);
        } catch (const std::bad_alloc&) {
            Fail();
        }
    }

    Summary& out_;
    const char* block_ = nullptr;
    uint64_t base_ = 0;
    uint64_t copyFrom_ = 0;
    uint64_t end_ = 0;
    State state_ = State::kText;
    size_t column_ = 0;
    std::vector<std::string> open_;
    std::string name_;
    std::string capture_;
    char quote_ = '"';
    uint64_t tagStart_ = 0;
    uint64_t recordStart_ = 0;
    uint64_t filesStart_ = 0;
    Span files_;  // of the current record
    bool tagAtLineStart_ = false;
    bool attributes_ = false;
    bool filesSeen_ = false;
    bool inFiles_ = false;
    bool hasPath_ = false;
    bool capturing_ = false;
    bool failed_ = false;
    bool done_ = false;
};

}  // namespace

uint64_t PathHash(const char* path, size_t length) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(path[i]);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

namespace {

// Sorts the paths by hash; false when two share one: the same path listed
// twice (or, rarely, two paths that share a hash), which the whole
// database's check tells apart.
bool SortPaths(std::vector<PathEntry>& paths) {
    std::sort(paths.begin(), paths.end(), [](const PathEntry& a, const PathEntry& b) { return a.hash < b.hash; });
    return std::adjacent_find(paths.begin(), paths.end(),
                              [](const PathEntry& a, const PathEntry& b) { return a.hash == b.hash; }) == paths.end();
}

}  // namespace

bool Read(int fd, Summary& out) {
    out = Summary();
    zqplat::FileIdentity identity;
    if (zqplat::DescriptorIdentity(fd, identity) != 0) return false;
    try {
        // Room for what a database of the writer's layout needs, so that
        // neither grows by copying: a tenth of the bytes stay, and an
        // installed path costs well over a hundred bytes of the file.
        const auto size = static_cast<size_t>(identity.size > 0 ? identity.size : 0);
        out.text.reserve(size / 8 + 256);
        out.paths.reserve(size / 128 + 16);
        Scanner scanner(out);
        if (!kivdbindex::FeedFromStart(fd, scanner)) return false;
        out.text += '\n';
        out.end = scanner.End();
        return SortPaths(out.paths);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool ReadText(int fd, Summary& known) {
    if (known.files.size() != known.records.size()) return false;
    std::string piece;
    uint64_t at = 0;
    try {
        known.text.clear();
        for (size_t i = 0; i < known.files.size(); ++i) {
            const Span& files = known.files[i];
            if (files.length == 0) continue;
            if (files.offset < at || !kivdbindex::ReadSpan(fd, at, files.offset - at, piece)) return false;
            known.text += piece;
            AppendMark(known.text, i);
            at = files.offset + files.length;
        }
        if (known.end < at || !kivdbindex::ReadSpan(fd, at, known.end - at, piece)) return false;
        known.text += piece;
        known.text += '\n';
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool ScanRecord(const std::string& bytes, Span& files, std::vector<uint64_t>& hashes) {
    static constexpr char kStart[] = "<KIVHeaderSet>\n\t";
    static constexpr char kEnd[] = "\n</KIVHeaderSet>\n";
    constexpr uint64_t kOffset = sizeof kStart - 1;
    try {
        const std::string document = kStart + bytes + kEnd;
        Summary out;
        Scanner scanner(out);
        scanner.Feed(document.data(), document.size(), 0);
        if (scanner.Failed() || !scanner.Done() || out.records.size() != 1 || out.records[0].offset != kOffset ||
            out.records[0].length != bytes.size()) {
            return false;
        }
        files = out.files[0];
        if (files.length > 0) files.offset -= kOffset;
        hashes.clear();
        for (const PathEntry& path : out.paths) hashes.push_back(path.hash);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace kivdbsummary
