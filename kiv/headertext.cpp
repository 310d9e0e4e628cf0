#include "kiv/headertext.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <new>
#include <string_view>
#include <vector>

#include "platform/filesystem.h"
#include "support/xmlnode.h"
#include "support/xmlparser.h"

namespace {

// 1023 bytes of text and the terminating NUL.
constexpr int kPieceBuffer = 1024;

constexpr char kSignaturePrefix[] = ";DSASIG:";

bool BeginsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool IsEndLine(const char* piece, bool documentEndOnly) {
    if (documentEndOnly) return BeginsWith(piece, "</KIVHeaderSet>");
    return BeginsWith(piece, "</KIVHeader>") || BeginsWith(piece, "</KIVHeaderSet>") ||
           BeginsWith(piece, "</KIVBundle>");
}

// The pieces of one header, read from a stdio or a zlib stream by the rules
// in the header comment.
class HeaderPieces {
public:
    explicit HeaderPieces(FILE* file, bool documentEndOnly = false)
        : file_(file), documentEndOnly_(documentEndOnly) {}
    explicit HeaderPieces(gzFile stream, bool documentEndOnly = false)
        : stream_(stream), documentEndOnly_(documentEndOnly) {}

    // The next piece of the header text (valid until the next call) and its
    // length; null once the header has ended or the input is exhausted.
    const char* Next(size_t& length) {
        while (!ended_ && Gets()) {
            if (BeginsWith(piece_, kSignaturePrefix)) continue;
            ended_ = IsEndLine(piece_, documentEndOnly_);
            endLine_ = ended_;
            length = std::strlen(piece_);
            return piece_;
        }
        ended_ = true;
        length = 0;
        return nullptr;
    }

    // Whether the header ended with an end line (rather than with the input).
    bool EndedWithEndLine() const { return endLine_; }

private:
    bool Gets() {
        return file_ != nullptr ? std::fgets(piece_, kPieceBuffer, file_) != nullptr
                                : gzgets(stream_, piece_, kPieceBuffer) != nullptr;
    }

    FILE* file_ = nullptr;
    gzFile stream_ = nullptr;
    bool documentEndOnly_ = false;
    bool ended_ = false;
    bool endLine_ = false;
    char piece_[kPieceBuffer];
};

// Hands the parser the pieces as it asks for bytes, as many as fit.
class PieceFeed : public XmlByteSource {
public:
    explicit PieceFeed(HeaderPieces& pieces) : pieces_(pieces) {}

    size_t Read(char* buffer, size_t max) override {
        size_t done = 0;
        while (done < max) {
            if (left_ == 0) {
                rest_ = pieces_.Next(left_);
                if (rest_ == nullptr) break;
                continue;
            }
            const size_t n = left_ < max - done ? left_ : max - done;
            std::memcpy(buffer + done, rest_, n);
            done += n;
            rest_ += n;
            left_ -= n;
        }
        return done;
    }

private:
    HeaderPieces& pieces_;
    const char* rest_ = nullptr;
    size_t left_ = 0;
};

// A header's text kept in fixed blocks: it grows without moving what it
// holds and takes little more than its length.
class BlockText : public XmlByteSource {
public:
    // False when a block cannot be had; the text is then incomplete.
    bool Append(const char* bytes, size_t length) {
        while (length > 0) {
            if (blocks_.empty() || fill_ == kBlock) {
                std::unique_ptr<char[]> block(new (std::nothrow) char[kBlock]);
                if (block == nullptr) return false;
                try {
                    blocks_.push_back(std::move(block));
                } catch (const std::bad_alloc&) {
                    return false;
                }
                fill_ = 0;
            }
            const size_t n = length < kBlock - fill_ ? length : kBlock - fill_;
            std::memcpy(blocks_.back().get() + fill_, bytes, n);
            fill_ += n;
            size_ += n;
            bytes += n;
            length -= n;
        }
        return true;
    }

    uint64_t Size() const { return size_; }

    size_t Read(char* buffer, size_t max) override {
        size_t done = 0;
        while (done < max && read_ < size_) {
            const size_t at = static_cast<size_t>(read_ % kBlock);
            const uint64_t inBlock = kBlock - at;
            const uint64_t left = size_ - read_;
            size_t n = max - done;
            if (n > inBlock) n = static_cast<size_t>(inBlock);
            if (n > left) n = static_cast<size_t>(left);
            std::memcpy(buffer + done, blocks_[static_cast<size_t>(read_ / kBlock)].get() + at, n);
            done += n;
            read_ += n;
        }
        return done;
    }

private:
    static constexpr size_t kBlock = 256 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t fill_ = 0;
    uint64_t size_ = 0;
    uint64_t read_ = 0;
};

// The top element that size bytes from source build, or null; the parser's
// result goes to read (see the header comment).
XmlNode* ParseHeader(XmlByteSource& source, uint64_t size, HeaderTextRead& read) {
    if (size == 0) return nullptr;
    XmlParser parser;
    if (read.maxDepth > 0) parser.SetMaxDepth(read.maxDepth);
    read.parseResult = parser.Parse(source, size);
    // A document stopped at a bound is no header, however much of it was
    // built.
    if (parser.HitBound()) return nullptr;
    return parser.TakeDocument();
}

bool OverSize(const HeaderTextRead& read, uint64_t size) { return read.maxSize > 0 && size > read.maxSize; }

// A stdio stream of its own on a copy of fd, which the stream owns; null
// when either cannot be had.
FILE* StreamOnCopy(int fd) {
    const int copy = zqplat::DuplicateDescriptor(fd, nullptr);
    if (copy < 0) return nullptr;
    FILE* stream = zqplat::StreamOnDescriptor(copy, "rb", nullptr);
    if (stream == nullptr) zqplat::CloseDescriptor(copy);
    return stream;
}

}  // namespace

XmlNode* ReadHeaderText(int fd, HeaderTextRead* read) {
    HeaderTextRead unbounded;
    if (read == nullptr) read = &unbounded;
    read->parseResult = 0;
    read->endLine = false;
    FILE* stream = StreamOnCopy(fd);
    if (stream == nullptr) return nullptr;
    // The first reading finds the header's length, which bounds the tree
    // its parse may build, and where it ends; the second feeds the parser,
    // so the text never has to stand whole in memory.
    const off_t start = ftello(stream);
    uint64_t size = 0;
    HeaderPieces measure(stream, read->documentEndOnly);
    size_t length = 0;
    while (measure.Next(length) != nullptr) {
        size += length;
        if (OverSize(*read, size)) {
            std::fclose(stream);
            return nullptr;
        }
    }
    read->endLine = measure.EndedWithEndLine();
    // The stream reads ahead in blocks; its logical position is where the
    // payload begins, whatever the shared file offset says now.
    const off_t position = ftello(stream);
    XmlNode* root = nullptr;
    if (start >= 0 && position >= 0 && fseeko(stream, start, SEEK_SET) == 0) {
        HeaderPieces pieces(stream, read->documentEndOnly);
        PieceFeed feed(pieces);
        root = ParseHeader(feed, size, *read);
    }
    std::fclose(stream);
    if (position < 0) return nullptr;
    if (zqplat::SeekDescriptor(fd, position) != 0) {
        delete root;
        return nullptr;
    }
    return root;
}

namespace {

// The pieces of a header read from a descriptor in large blocks, handed to
// the parser as it asks for bytes: one reading, no stdio, and no call per
// piece beyond a look at its first bytes. The pieces are exactly those of
// HeaderPieces (a piece ends after a line feed or at 1023 bytes, and, as a
// C string, at a NUL byte).
class BlockPieceFeed : public XmlByteSource {
public:
    BlockPieceFeed(int fd, uint64_t start, bool documentEndOnly)
        : fd_(fd), consumed_(start), documentEndOnly_(documentEndOnly) {}

    bool Valid() const { return block_ != nullptr; }
    bool EndedWithEndLine() const { return endLine_; }
    bool ReadFailed() const { return readFailed_; }
    // The descriptor offset right after the last piece taken.
    uint64_t Consumed() const { return consumed_; }

    size_t Read(char* buffer, size_t max) override {
        size_t done = 0;
        while (done < max) {
            if (pieceLeft_ == 0 && !NextPiece()) break;
            const size_t n = pieceLeft_ < max - done ? pieceLeft_ : max - done;
            std::memcpy(buffer + done, block_.get() + at_, n);
            done += n;
            at_ += n;
            pieceLeft_ -= n;
        }
        return done;
    }

    // Takes the pieces the parser left (a document followed by nothing the
    // parser wanted), so that Consumed() and EndedWithEndLine() describe
    // the whole header.
    void Drain() {
        at_ += pieceLeft_;
        pieceLeft_ = 0;
        while (NextPiece()) {
            at_ += pieceLeft_;
            pieceLeft_ = 0;
        }
    }

private:
    static constexpr size_t kBlock = 1 << 20;
    static constexpr size_t kPiece = kPieceBuffer - 1;

    // Keeps at least one whole piece's bytes ahead of at_ unless the file
    // ends first.
    void Fill() {
        if (have_ - at_ > kPiece || eof_) return;
        std::memmove(block_.get(), block_.get() + at_, have_ - at_);
        have_ -= at_;
        at_ = 0;
        while (have_ < kBlock && !eof_) {
            int error = 0;
            const int64_t got = zqplat::ReadDescriptor(fd_, block_.get() + have_, kBlock - have_, &error);
            if (got < 0) readFailed_ = true;
            if (got <= 0) eof_ = true;
            else have_ += static_cast<size_t>(got);
        }
    }

    // Moves to the next piece of the header (skipping signature pieces);
    // false once the header has ended or the input is exhausted.
    bool NextPiece() {
        at_ += pendingSkip_;
        pendingSkip_ = 0;
        while (!ended_) {
            Fill();
            if (at_ == have_) {
                ended_ = true;
                break;
            }
            const char* piece = block_.get() + at_;
            size_t span = have_ - at_ < kPiece ? have_ - at_ : kPiece;
            if (const void* feed = std::memchr(piece, '\n', span)) {
                span = static_cast<size_t>(static_cast<const char*>(feed) - piece) + 1;
            }
            consumed_ += span;
            // As a C string the piece ends at a NUL; the rest of it is lost.
            size_t length = span;
            if (const void* nul = std::memchr(piece, '\0', span)) {
                length = static_cast<size_t>(static_cast<const char*>(nul) - piece);
            }
            const std::string_view text(piece, length);
            if (text.substr(0, sizeof kSignaturePrefix - 1) == kSignaturePrefix) {
                at_ += span;
                continue;
            }
            if (length > 0 && piece[0] == '<') {
                for (const char* end : {"</KIVHeaderSet>", "</KIVHeader>", "</KIVBundle>"}) {
                    if (text.substr(0, std::strlen(end)) == end) ended_ = endLine_ = true;
                    if (documentEndOnly_) break;
                }
            }
            if (length == 0) {
                at_ += span;
                continue;
            }
            // The NUL and what follows it are stepped over once the piece's
            // bytes have been delivered.
            pieceLeft_ = length;
            pendingSkip_ = span - length;
            return true;
        }
        return false;
    }

    int fd_;
    std::unique_ptr<char[]> block_{new (std::nothrow) char[kBlock]};
    size_t have_ = 0;
    size_t at_ = 0;
    size_t pieceLeft_ = 0;
    size_t pendingSkip_ = 0;
    uint64_t consumed_;
    bool documentEndOnly_;
    bool eof_ = false;
    bool ended_ = false;
    bool endLine_ = false;
    bool readFailed_ = false;
};

}  // namespace

XmlNode* ReadHeaderTextOnce(int fd, HeaderTextRead* read) {
    // A bound on the text's size needs its length before the parse: the
    // two-pass reading gives it.
    if (read != nullptr && read->maxSize > 0) return ReadHeaderText(fd, read);
    HeaderTextRead unbounded;
    if (read == nullptr) read = &unbounded;
    read->parseResult = 0;
    read->endLine = false;
    int error = 0;
    const int64_t start = zqplat::DescriptorPosition(fd, &error);
    zqplat::FileIdentity identity;
    if (start < 0 || zqplat::DescriptorIdentity(fd, identity) != 0 || identity.size < start) return nullptr;
    BlockPieceFeed feed(fd, static_cast<uint64_t>(start), read->documentEndOnly);
    if (!feed.Valid()) return nullptr;
    // What is left of the file bounds the text, and with it the tree.
    XmlNode* root = ParseHeader(feed, static_cast<uint64_t>(identity.size - start), *read);
    feed.Drain();
    read->endLine = feed.EndedWithEndLine();
    if (feed.ReadFailed() || zqplat::SeekDescriptor(fd, static_cast<int64_t>(feed.Consumed())) != 0) {
        delete root;
        return nullptr;
    }
    return root;
}

bool HeaderTextOpensWith(int fd, const char* name) {
    if (name == nullptr || *name == '\0') return false;
    FILE* stream = StreamOnCopy(fd);
    if (stream == nullptr) return false;
    // A declaration and the first start tag stand in the first few pieces
    // of any header written here; a longer beginning is left to the parse.
    char text[4 * kPieceBuffer];
    size_t filled = 0;
    HeaderPieces pieces(stream);
    size_t length = 0;
    while (const char* piece = pieces.Next(length)) {
        if (length > sizeof text - filled) length = sizeof text - filled;
        std::memcpy(text + filled, piece, length);
        filled += length;
        if (filled == sizeof text) break;
    }
    std::fclose(stream);

    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t at = 0;
    const auto skipSpace = [&] {
        while (at < filled && isSpace(text[at])) ++at;
    };
    const auto startsHere = [&](const char* what, size_t n) {
        return filled - at >= n && std::memcmp(text + at, what, n) == 0;
    };
    skipSpace();
    if (startsHere("<?xml", 5) && at + 5 < filled && isSpace(text[at + 5])) {
        at += 5;
        while (at + 1 < filled && !(text[at] == '?' && text[at + 1] == '>')) {
            if (text[at] == '<') return false;
            ++at;
        }
        if (at + 1 >= filled) return false;
        at += 2;
        skipSpace();
    }
    const size_t nameLength = std::strlen(name);
    if (!startsHere("<", 1)) return false;
    ++at;
    if (!startsHere(name, nameLength)) return false;
    at += nameLength;
    // The name must end here: "<KIVHeaderX" names another element.
    return at < filled && (isSpace(text[at]) || text[at] == '>' || text[at] == '/');
}

XmlNode* ReadHeaderTextFromStream(gzFile stream, HeaderTextRead* read) {
    HeaderTextRead unbounded;
    if (read == nullptr) read = &unbounded;
    read->parseResult = 0;
    read->endLine = false;
    read->endTagLast = false;
    if (stream == nullptr) return nullptr;
    // A zlib stream cannot be read twice cheaply: the text is kept, in
    // blocks. A header missing a piece for lack of memory must not pass for
    // the header.
    HeaderPieces pieces(stream, read->documentEndOnly);
    BlockText text;
    size_t length = 0;
    // The last bytes of the text but blanks, as many as the end tag has.
    constexpr std::string_view kEndTag = "</KIVHeaderSet>";
    std::string last;
    while (const char* piece = pieces.Next(length)) {
        if (!text.Append(piece, length) || OverSize(*read, text.Size())) return nullptr;
        std::string_view kept(piece, length);
        while (!kept.empty() && std::strchr(" \t\r\n", kept.back()) != nullptr) kept.remove_suffix(1);
        if (kept.empty()) continue;
        if (kept.size() >= kEndTag.size()) {
            last.assign(kept.substr(kept.size() - kEndTag.size()));
        } else {
            last.append(kept);
            if (last.size() > kEndTag.size()) last.erase(0, last.size() - kEndTag.size());
        }
    }
    read->endLine = pieces.EndedWithEndLine();
    read->endTagLast = last == kEndTag;
    return ParseHeader(text, text.Size(), *read);
}
