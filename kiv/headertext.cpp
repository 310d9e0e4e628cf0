#include "kiv/headertext.h"

#include <cstdio>
#include <cstring>

#include "foundation/ccstring.h"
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

bool IsEndLine(const char* piece) {
    return BeginsWith(piece, "</KIVHeader>") || BeginsWith(piece, "</KIVHeaderSet>") ||
           BeginsWith(piece, "</KIVBundle>");
}

// Collects the pieces of one header by the rules in the header comment.
class HeaderCollector {
public:
    // Takes one piece; true when reading must stop, because the header has
    // ended or the text can no longer grow.
    bool Take(const char* piece) {
        if (BeginsWith(piece, kSignaturePrefix)) return false;
        if (text_.Append(piece) != 0) {
            failed_ = true;
            return true;
        }
        return IsEndLine(piece);
    }

    // The parsed top element, or null (also when a piece was lost for lack
    // of memory: a header missing a piece must not pass for the header).
    XmlNode* Parse() const {
        if (failed_ || text_.Length() == 0) return nullptr;
        XmlParser parser;
        parser.Parse(text_.GetString(), text_.Length());
        return parser.TakeDocument();
    }

private:
    CCString text_;
    bool failed_ = false;
};

}  // namespace

XmlNode* ReadHeaderText(int fd) {
    const int copy = zqplat::DuplicateDescriptor(fd, nullptr);
    if (copy < 0) return nullptr;
    FILE* stream = zqplat::StreamOnDescriptor(copy, "rb", nullptr);
    if (stream == nullptr) {
        zqplat::CloseDescriptor(copy);
        return nullptr;
    }
    HeaderCollector collector;
    char piece[kPieceBuffer];
    while (std::fgets(piece, kPieceBuffer, stream) != nullptr) {
        if (collector.Take(piece)) break;
    }
    // The stream reads ahead in blocks; its logical position is where the
    // payload begins, whatever the shared file offset says now.
    const off_t position = ftello(stream);
    std::fclose(stream);
    if (position < 0) return nullptr;
    XmlNode* root = collector.Parse();
    if (zqplat::SeekDescriptor(fd, position) != 0) {
        delete root;
        return nullptr;
    }
    return root;
}

XmlNode* ReadHeaderTextFromStream(gzFile stream) {
    if (stream == nullptr) return nullptr;
    HeaderCollector collector;
    char piece[kPieceBuffer];
    while (gzgets(stream, piece, kPieceBuffer) != nullptr) {
        if (collector.Take(piece)) break;
    }
    return collector.Parse();
}
