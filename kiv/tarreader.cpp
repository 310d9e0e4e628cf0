#include "kiv/tarreader.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/inflatestream.h"
#include "kiv/kivconfig.h"
#include "kiv/kivresult.h"
#include "platform/filesystem.h"
#include "support/xmlnode.h"

namespace {

constexpr int kBlock = 512;
// Header fields: offset and length.
constexpr int kNameOffset = 0, kNameLength = 100;
constexpr int kModeOffset = 100, kModeLength = 8;
constexpr int kSizeOffset = 124, kSizeLength = 12;
constexpr int kChecksumOffset = 148, kChecksumLength = 8;
constexpr int kTypeOffset = 156;
constexpr int kLinkNameOffset = 157, kLinkNameLength = 100;

// Long names: a path longer than this is no name of an installable file,
// and a chain longer than this is no archive a tar program writes (GNU tar
// writes one long name per entry). Both bounds keep a hostile archive from
// growing a name or looping without end.
constexpr int64_t kLongestLongName = 4096;
constexpr int kLongestLongNameChain = 16;
// The long name's data is appended piece by piece, each up to its own NUL.
constexpr int kLongNamePiece = 32;

// A text field up to its first NUL, all of it when there is none.
int TakeText(CCString& out, const unsigned char* field, int length) {
    const void* nul = std::memchr(field, '\0', static_cast<size_t>(length));
    const size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - field)
                                    : static_cast<size_t>(length);
    return out.SetN(reinterpret_cast<const char*>(field), static_cast<unsigned>(n));
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

// A text the records do not carry unchanged would be stored as another
// name, and the file's removal would then miss it.
bool IsSafeEntryName(const char* name) {
    if (name == nullptr || name[0] == '\0' || IsSeparator(name[0])) return false;
    if (name[0] != '\0' && name[1] == ':') return false;
    int depth = 0;
    const char* p = name;
    while (*p != '\0') {
        const char* start = p;
        while (*p != '\0' && !IsSeparator(*p)) ++p;
        const size_t length = static_cast<size_t>(p - start);
        if (length == 2 && start[0] == '.' && start[1] == '.') {
            if (--depth < 0) return false;
        } else if (length > 0 && !(length == 1 && start[0] == '.')) {
            ++depth;
        }
        while (IsSeparator(*p)) ++p;
    }
    return XmlNode::CarriesExactly(name) != 0;
}

bool CanonicalEntryName(const char* name, CCString& out) {
    if (!IsSafeEntryName(name)) return false;
    std::vector<std::string_view> parts;
    const char* p = name;
    while (*p != '\0') {
        const char* start = p;
        while (*p != '\0' && !IsSeparator(*p)) ++p;
        const std::string_view part(start, static_cast<size_t>(p - start));
        if (part == "..") {
            parts.pop_back();  // IsSafeEntryName saw to it that there is one
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        while (IsSeparator(*p)) ++p;
    }
    if (parts.empty()) return out.Assign(".") == 0;
    std::string joined(parts.front());
    for (size_t i = 1; i < parts.size(); ++i) {
        joined.push_back('/');
        joined.append(parts[i].data(), parts[i].size());
    }
    return out.Assign(joined.c_str()) == 0;
}

bool NamesDirectory(const char* name) {
    const size_t length = name != nullptr ? std::strlen(name) : 0;
    return length > 0 && IsSeparator(name[length - 1]);
}

// ------------------------------------------------------------------ fields

int64_t ParseOctal(const char* field, int length) {
    if (field == nullptr) return -1;
    int64_t value = 0;
    for (int i = 0; i < length; ++i) {
        const char c = field[i];
        if (c == ' ') continue;
        if (c == '\0') break;
        if (c < '0' || c > '7') return -1;
        if (value > (INT64_MAX >> 3)) return -1;
        value = value * 8 + (c - '0');
    }
    return value;
}

int64_t TarHeaderChecksum(const unsigned char* block) {
    int64_t sum = 0;
    for (int i = 0; i < kBlock; ++i) {
        const bool inField = i >= kChecksumOffset && i < kChecksumOffset + kChecksumLength;
        sum += inField ? ' ' : block[i];
    }
    return sum;
}

// ------------------------------------------------------------------ entry

void TarEntry::Clear() {
    stream_ = nullptr;
    remaining_ = 0;
    name_ = "";
    linkName_ = "";
    mode_ = 0;
    size_ = 0;
    type_ = 0;
}

int TarEntry::ParseHeader(const unsigned char* block, InflateStream* stream) {
    Clear();
    const char* text = reinterpret_cast<const char*>(block);
    const int64_t checksum = ParseOctal(text + kChecksumOffset, kChecksumLength);
    const int64_t mode = ParseOctal(text + kModeOffset, kModeLength);
    const int64_t size = ParseOctal(text + kSizeOffset, kSizeLength);
    if (checksum < 0 || checksum != TarHeaderChecksum(block) || mode < 0 || size < 0 || block[0] == '\0') {
        return KIV_ERR_CORRUPT;
    }
    if (TakeText(name_, block + kNameOffset, kNameLength) != 0 ||
        TakeText(linkName_, block + kLinkNameOffset, kLinkNameLength) != 0) {
        Clear();
        return KIV_ERR_MEMORY;
    }
    stream_ = stream;
    mode_ = static_cast<uint32_t>(mode & 07777777);
    size_ = size;
    remaining_ = size;
    type_ = static_cast<char>(block[kTypeOffset]);
    return KIV_ERR_OK;
}

int TarEntry::Read(void* buffer, int length) {
    if (stream_ == nullptr || buffer == nullptr || length <= 0 || remaining_ <= 0) return 0;
    const int64_t want = remaining_ < length ? remaining_ : length;
    const int got = stream_->Read(buffer, want);
    if (got < 0) return -1;
    remaining_ -= got;
    return got;
}

// ------------------------------------------------------------------ reader

TarReader::TarReader() = default;

TarReader::TarReader(const char* path) {
    const int fd = zqplat::OpenDescriptor(path != nullptr ? path : "", zqplat::DescriptorOpen::ReadOnly, 0, nullptr);
    if (fd < 0) {
        SetLastError(KIV_ERR_IO);
        return;
    }
    AttachDescriptor(fd);
}

TarReader::TarReader(int fd) {
    if (fd < 0) {
        SetLastError(KIV_ERR_IO);
        return;
    }
    AttachDescriptor(fd);
}

int TarReader::AttachDescriptor(int fd) {
    Close();
    stream_.reset(new (std::nothrow) InflateStream(fd));
    if (!stream_) {
        zqplat::CloseDescriptor(fd);
        return SetLastError(KIV_ERR_MEMORY);
    }
    position_ = 0;
    ended_ = false;
    return KIV_ERR_OK;
}

TarReader::~TarReader() { Close(); }

void TarReader::Close() { stream_.reset(); }

int TarReader::Rewind() {
    if (GetLastError() != 0) return GetLastError();
    if (stream_ == nullptr || !stream_->Rewind()) return SetLastError(KIV_ERR_IO);
    position_ = 0;
    ended_ = false;
    return KIV_ERR_OK;
}

int TarReader::ReadHeader(TarEntry& entry) {
    if (stream_ != nullptr && ended_) return KIV_ERR_EOF;
    // Whatever data of the last entry the caller left unread is passed over.
    if (stream_ == nullptr || position_ < stream_->Position() || !stream_->Skip(position_ - stream_->Position())) {
        return KIV_ERR_IO;
    }
    unsigned char block[kBlock];
    if (stream_->Read(block, kBlock) != kBlock) return KIV_ERR_IO;
    if (block[0] == '\0') {
        // A gzip member's CRC and length are checked only at its end,
        // which lies behind the archive's last block: a stream cut or
        // damaged there, or followed by anything, would otherwise pass for
        // whole.
        if (!stream_->Skip(INT64_MAX)) return KIV_ERR_CORRUPT;
        ended_ = true;
        return KIV_ERR_EOF;
    }
    const int code = entry.ParseHeader(block, stream_.get());
    if (code != KIV_ERR_OK) return code;
    const int64_t padded = (entry.GetSize() + kBlock - 1) / kBlock * kBlock;
    position_ += kBlock + padded;
    return KIV_ERR_OK;
}

int TarReader::ReadLongName(TarEntry& entry, CCString& name) {
    name = "";
    char piece[kLongNamePiece + 1];
    for (;;) {
        const int got = entry.Read(piece, kLongNamePiece);
        if (got < 0) return KIV_ERR_IO;
        if (got == 0) return KIV_ERR_OK;
        piece[got] = '\0';
        if (name.Append(piece) != 0) return KIV_ERR_MEMORY;
    }
}

int TarReader::NextEntry(TarEntry& entry) {
    if (GetLastError() != 0) return GetLastError();
    CCString longName;
    int longNames = 0;
    for (;;) {
        const int code = ReadHeader(entry);
        if (code == KIV_ERR_EOF) {
            entry.Clear();
            // The end after a long name is an archive cut short.
            return longNames > 0 ? SetLastError(code) : code;
        }
        if (code != KIV_ERR_OK) {
            entry.Clear();
            return SetLastError(code);
        }
        if (!entry.IsLongName()) break;
        if (++longNames > kLongestLongNameChain || entry.GetSize() > kLongestLongName) {
            entry.Clear();
            return SetLastError(KIV_ERR_CORRUPT);
        }
        CCString name;
        const int read = ReadLongName(entry, name);
        if (read != KIV_ERR_OK) {
            entry.Clear();
            return SetLastError(read);
        }
        // Of several long names in a row, the first names the entry.
        if (longNames == 1) longName = name;
    }
    if (longNames > 0 && entry.SetName(longName) != 0) {
        entry.Clear();
        return SetLastError(KIV_ERR_MEMORY);
    }
    if (!IsSafeEntryName(entry.GetName())) {
        KIV_LOG("Payload entry refused: %s\n", entry.GetName());
        // The caller's record names what was refused.
        CCString refused(entry.GetName());
        entry.Clear();
        entry.SetName(refused.GetString());
        return SetLastError(KIV_ERR_CORRUPT);
    }
    return KIV_ERR_OK;
}
