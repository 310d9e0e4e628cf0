#include "foundation/ccinifile.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/ccfile.h"
#include "foundation/ccutf.h"
#include "platform/filereplacement.h"
#include "platform/filesystem.h"
#include "platform/pathmap.h"

namespace {

// Another process may hold the file for a while (it writes the whole file
// at once); readers and writers wait this long before giving up.
constexpr int32_t kOpenTimeoutMs = 10000;

constexpr int kTableBuckets = 7;
constexpr float kTableLoad = 0.75f;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsEmptyText(const char* text) { return text == nullptr || *text == '\0'; }

// A CR or LF would end the line early and start lines of its own.
bool HasLineBreak(const char* text) {
    return text != nullptr && std::strpbrk(text, "\r\n") != nullptr;
}

// The text after the first '=' of a stored line.
const char* ValueOfLine(const char* line) {
    if (line == nullptr) return nullptr;
    const char* equals = std::strchr(line, '=');
    return equals == nullptr ? nullptr : equals + 1;
}

// Table keys of section names are the lower-cased name with its NUL.
int NameKeyLength(const CCString& name) { return name.Length() + 1; }

// A stand-in value for CCHashTable::Add, whose CreateItem makes the real one.
char placeholder;

// Byte-order marks at the start of a file. A big-endian file is decoded
// big-endian (read the other way round, every character would become
// another), and the UTF-8 mark that editors put before the language files
// is passed over, else the first header would not be seen as one.
enum class Encoding { Bytes, Utf16Little, Utf16Big };

Encoding DetectEncoding(const char* bytes, size_t length, size_t& start) {
    start = 0;
    auto byte = [bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (length >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
        start = 2;
        return Encoding::Utf16Little;
    }
    if (length >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
        start = 2;
        return Encoding::Utf16Big;
    }
    if (length >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) start = 3;
    return Encoding::Bytes;
}

// UTF-16 units to UTF-8, one unit at a time (surrogate halves are not
// joined), as CCUtf16ToUtf8 converts them; the conversion stops at a 0 unit.
// The units are used up.
bool UnitsToUtf8(std::vector<char16_t>& units, std::string& out) {
    out.assign(units.size() * 3 + 1, '\0');
    units.push_back(u'\0');
    bool converted = CCUtf16ToUtf8(out.data(), units.data(), static_cast<int>(out.size()), -1) == 0;
    units.clear();
    out.resize(std::strlen(out.c_str()));
    return converted;
}

// Reads a whole stream; false on a read error.
bool ReadAll(FILE* stream, std::string& content) {
    char chunk[8192];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) content.append(chunk, got);
    return std::ferror(stream) == 0;
}

}  // namespace

// ------------------------------------------------------------- CCIniSection

CCIniSection::CCIniSection() : lines_(kTableBuckets, kTableLoad) {}

int CCIniSection::SetValue(const char* key, const char* value) {
    if (IsEmptyText(key) || value == nullptr) return CBR_INVALID_ARGUMENT;
    if (HasLineBreak(key) || HasLineBreak(value)) return CBR_INVALID_ARGUMENT;
    if (line_.Assign(key) != 0 || line_.Append("=") != 0 || line_.Append(value) != 0) {
        return CBR_NO_MEMORY;
    }
    return lines_.Set(key, line_.GetString());
}

const char* CCIniSection::GetValue(const char* key) {
    if (IsEmptyText(key)) return nullptr;
    return ValueOfLine(lines_.Lookup(key));
}

int CCIniSection::RemoveKey(const char* key) {
    if (key == nullptr) return CBR_INVALID_ARGUMENT;
    return lines_.Remove(key);
}

int CCIniSection::GetKeys(CCStringList& list) {
    CCSortedHashIterator lines(&lines_, CCHI_VALUES | CCHI_BORROW, nullptr);
    while (const auto* line = static_cast<const char*>(lines.Next())) {
        const char* equals = std::strchr(line, '=');
        std::string key(line,
                        equals == nullptr ? std::strlen(line) : static_cast<size_t>(equals - line));
        int rc = list.Add(key.c_str());
        if (rc != CBR_OK) return rc;
    }
    return lines.GetLastError();
}

int CCIniSection::Write(FILE* stream) {
    if (stream == nullptr) return CBR_INVALID_ARGUMENT;
    CCSortedHashIterator lines(&lines_, CCHI_VALUES | CCHI_BORROW, nullptr);
    while (const auto* line = static_cast<const char*>(lines.Next())) {
        if (std::fputs(line, stream) == EOF || std::fputs("\r\n", stream) == EOF) {
            return CBR_INVALID_ARGUMENT;
        }
    }
    return lines.GetLastError() == CBR_OK ? CBR_OK : CBR_INVALID_ARGUMENT;
}

// ---------------------------------------------------------------- CCIniFile

CCIniFile::CCIniFile() : CCHashTable(kTableBuckets, kTableLoad) {}

CCIniFile::~CCIniFile() {
    // Deferral only postpones writing: changes still pending when the object
    // goes are written now rather than lost.
    Save(dirty_ != 0);
    RemoveAll();
}

void* CCIniFile::CreateItem(void* /*value*/) {
    auto* section = new (std::nothrow) CCIniSection();
    if (section != nullptr && section->GetLastError() != CBR_OK) {
        delete section;
        return nullptr;
    }
    return section;
}

void CCIniFile::DestroyItem(void* value) { delete static_cast<CCIniSection*>(value); }

bool CCIniFile::FoldName(const char* name) {
    if (name_.Assign(name) != 0) return false;
    name_.MakeLower();
    return true;
}

CCIniSection* CCIniFile::FindSection(const char* name) {
    if (IsEmptyText(name) || !FoldName(name)) return nullptr;
    return static_cast<CCIniSection*>(CCHashTable::Lookup(name_.GetString(), NameKeyLength(name_)));
}

CCIniSection* CCIniFile::AddSection(const char* name) {
    if (IsEmptyText(name) || HasLineBreak(name)) return nullptr;
    if (CCIniSection* section = FindSection(name)) return section;
    if (!FoldName(name)) return nullptr;
    if (CCHashTable::Add(&placeholder, name_.GetString(), NameKeyLength(name_)) != CBR_OK) {
        return nullptr;
    }
    return static_cast<CCIniSection*>(CCHashTable::Lookup(name_.GetString(), NameKeyLength(name_)));
}

int CCIniFile::RemoveSection(const char* name) {
    if (IsEmptyText(name)) return CBR_INVALID_ARGUMENT;
    if (!FoldName(name)) return CBR_NO_MEMORY;
    return CCHashTable::Remove(name_.GetString(), NameKeyLength(name_));
}

void CCIniFile::SetDeferred(int deferred) {
    if (deferred) {
        flags_ |= CCINI_DEFERRED;
    } else {
        flags_ &= ~CCINI_DEFERRED;
    }
}

int CCIniFile::Open(const char* path) {
    if (IsEmptyText(path)) return CBR_INVALID_ARGUMENT;
    if (path_.Assign(path) != 0) return CBR_NO_MEMORY;
    loaded_ = zqplat::FileStamp{};
    dirty_ = 0;
    return Load();
}

int CCIniFile::Load() {
    RemoveAll();
    dirty_ = 0;
    loaded_ = zqplat::FileStamp{};
    if (path_.Length() == 0) return CBR_INVALID_ARGUMENT;

    // The stamp is taken before the read: a change made during the read
    // then shows as a change at the next check.
    zqplat::FileStamp stamp;
    int error = zqplat::GetFileStamp(path_.GetString(), stamp);
    if (error == ENOENT || error == ENOTDIR) return CBR_OK;  // a missing file is an empty one
    if (error != 0 || stamp.isDirectory) return CBR_INVALID_ARGUMENT;

    zqplat::StreamHolder stream(CCOpenFileRetry(path_.GetString(), "rb", CC_SHARE_DENY_WRITE, kOpenTimeoutMs));
    if (!stream) return CBR_INVALID_ARGUMENT;
    std::string content;
    bool read;
    try {
        read = ReadAll(stream.get(), content);
    } catch (const std::bad_alloc&) {
        return CBR_NO_MEMORY;
    }
    stream.Close();
    // Half a file would be taken for the whole and written back over it.
    if (!read) return CBR_INVALID_ARGUMENT;

    loaded_ = stamp;
    return Parse(content.data(), content.size());
}

int CCIniFile::LoadFromBytes(const char* bytes, size_t length) {
    RemoveAll();
    dirty_ = 0;
    loaded_ = zqplat::FileStamp{};
    path_ = "";
    flags_ |= CCINI_DEFERRED;
    return Parse(bytes, length);
}

int CCIniFile::Parse(const char* bytes, size_t length) {
    size_t at = 0;
    Encoding encoding = DetectEncoding(bytes, length, at);
    CCIniSection* current = nullptr;
    try {
        if (encoding == Encoding::Bytes) {
            while (at < length) {
                const char* end =
                    static_cast<const char*>(std::memchr(bytes + at, '\n', length - at));
                size_t next = end == nullptr ? length : static_cast<size_t>(end - bytes) + 1;
                int rc = ParseLine(bytes + at, next - at, current);
                if (rc != CBR_OK) return rc;
                at = next;
            }
            return CBR_OK;
        }
        bool big = encoding == Encoding::Utf16Big;
        std::vector<char16_t> units;
        std::string line;
        // An odd last byte is no unit and is dropped.
        for (; at + 1 < length; at += 2) {
            auto first = static_cast<unsigned char>(bytes[at]);
            auto second = static_cast<unsigned char>(bytes[at + 1]);
            char16_t unit =
                static_cast<char16_t>(big ? (first << 8) | second : (second << 8) | first);
            units.push_back(unit);
            if (unit != u'\n') continue;
            if (!UnitsToUtf8(units, line)) return CBR_NO_MEMORY;
            int rc = ParseLine(line.data(), line.size(), current);
            if (rc != CBR_OK) return rc;
        }
        if (units.empty()) return CBR_OK;
        if (!UnitsToUtf8(units, line)) return CBR_NO_MEMORY;
        return ParseLine(line.data(), line.size(), current);
    } catch (const std::bad_alloc&) {
        return CBR_NO_MEMORY;
    }
}

// One line of the file; current is the section that entries go to, null
// before the first header and inside a repeated section.
int CCIniFile::ParseLine(const char* line, size_t length, CCIniSection*& current) {
    // A NUL ends the line's text, as it ends every C string made of it.
    const char* nul = static_cast<const char*>(std::memchr(line, '\0', length));
    if (nul != nullptr) length = static_cast<size_t>(nul - line);

    size_t begin = 0;
    while (begin < length && IsBlank(line[begin])) ++begin;
    size_t end = begin;
    while (end < length && line[end] != '\r' && line[end] != '\n') ++end;
    while (end > begin && IsBlank(line[end - 1])) --end;
    if (begin == end) return CBR_OK;
    std::string text(line + begin, end - begin);

    char first = text[0];
    if (first == ';' || first == '#' || first == ':') return CBR_OK;

    if (first == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos) return CBR_OK;
        size_t nameBegin = 1;
        while (nameBegin < close && IsBlank(text[nameBegin])) ++nameBegin;
        size_t nameEnd = close;
        while (nameEnd > nameBegin && IsBlank(text[nameEnd - 1])) --nameEnd;
        if (nameBegin == nameEnd) return CBR_OK;
        std::string name = text.substr(nameBegin, nameEnd - nameBegin);
        if (FindSection(name.c_str()) != nullptr) {
            current = nullptr;  // the first occurrence of a section wins
            return CBR_OK;
        }
        current = AddSection(name.c_str());
        return current == nullptr ? CBR_NO_MEMORY : CBR_OK;
    }

    if (current == nullptr) return CBR_OK;
    size_t equals = text.find('=');
    if (equals == std::string::npos) return CBR_OK;
    size_t keyEnd = equals;
    while (keyEnd > 0 && IsBlank(text[keyEnd - 1])) --keyEnd;
    if (keyEnd == 0) return CBR_OK;
    size_t valueBegin = equals + 1;
    while (valueBegin < text.size() && IsBlank(text[valueBegin])) ++valueBegin;
    std::string key = text.substr(0, keyEnd);
    // The last occurrence of a key wins, with the key as it writes it.
    return current->SetValue(key.c_str(), text.c_str() + valueBegin);
}

int CCIniFile::ReloadIfChanged() {
    if (IsDeferred()) return CBR_OK;
    zqplat::FileStamp now;
    if (zqplat::GetFileStamp(path_.GetString(), now) != 0) now = zqplat::FileStamp{};
    // Any difference counts, not only a later time: a file put back with an
    // older time, or one rewritten within the same clock tick with another
    // size, has changed too.
    if (now.IsZero() || now != loaded_) return Load();
    return CBR_OK;
}

int CCIniFile::Save(bool force) {
    if (path_.Length() == 0) return CBR_OK;
    if (!force && (IsDeferred() || dirty_ == 0)) return CBR_OK;

    // The file is replaced by a rename, never written in place: a link or a
    // second name planted at its name (many lie in shared directories) is
    // replaced, never written through, and no reader ever sees it torn. The
    // writer's lock on the file as it was keeps readers waiting until the
    // new one is in place; they then find the name changed and open again.
    zqplat::FileStatus before;
    const bool exists = zqplat::StatPath(path_.GetString(), before, false) == 0;
    const bool regular = exists && (before.mode & zqplat::kFileTypeMask) == zqplat::kFileTypeRegular;
    zqplat::StreamHolder held(
        regular ? CCOpenFileRetry(path_.GetString(), "rb", CC_SHARE_DENY_ALL, kOpenTimeoutMs) : nullptr);
    if (regular && !held) return CBR_INVALID_ARGUMENT;
    const uint32_t mode = held ? (before.mode & 07777) : (0666 & ~zqplat::CreationMask());
    int rc = WriteReplacement(mode);

    // The new stamp keeps the object's own write from causing a reload.
    // After a failed write it also keeps the file from being loaded over
    // the changes, which stay pending for the next save.
    zqplat::FileStamp stamp;
    loaded_ = zqplat::GetFileStamp(path_.GetString(), stamp) == 0 ? stamp : zqplat::FileStamp{};
    if (rc == CBR_OK) dirty_ = 0;
    return rc;
}

int CCIniFile::WriteReplacement(uint32_t mode) {
    zqplat::FileReplacement replacement;
    if (replacement.Begin(path_.GetString(), mode) != 0) return CBR_INVALID_ARGUMENT;
    int error = 0;
    const int fd = zqplat::DuplicateDescriptor(replacement.Descriptor(), &error);
    if (fd < 0) return CBR_INVALID_ARGUMENT;
    zqplat::StreamHolder stream(zqplat::StreamOnDescriptor(fd, "wb", &error));
    if (!stream) {
        zqplat::CloseDescriptor(fd);
        return CBR_INVALID_ARGUMENT;
    }
    int rc = WriteFile(stream.get());
    if (stream.Close() != 0) rc = CBR_INVALID_ARGUMENT;
    if (rc == CBR_OK && replacement.Commit() != 0) rc = CBR_INVALID_ARGUMENT;
    return rc;
}

int CCIniFile::WriteFile(FILE* stream) {
    CCSortedHashIterator names(this, CCHI_KEYS, nullptr);
    while (const char* name = names.NextKey(nullptr)) {
        auto* section = static_cast<CCIniSection*>(
            CCHashTable::Lookup(name, static_cast<int>(std::strlen(name)) + 1));
        if (section == nullptr) continue;
        if (std::fprintf(stream, "[%s]\r\n", name) < 0) return CBR_INVALID_ARGUMENT;
        if (section->Write(stream) != CBR_OK) return CBR_INVALID_ARGUMENT;
        if (std::fputs("\r\n", stream) == EOF) return CBR_INVALID_ARGUMENT;
    }
    if (names.GetLastError() != CBR_OK) return names.GetLastError();
    return std::fflush(stream) == 0 ? CBR_OK : CBR_INVALID_ARGUMENT;
}

const char* CCIniFile::GetValue(const char* section, const char* key) {
    if (section == nullptr || key == nullptr) return nullptr;
    if (ReloadIfChanged() != CBR_OK) return nullptr;
    CCIniSection* found = FindSection(section);
    return found == nullptr ? nullptr : found->GetValue(key);
}

int CCIniFile::GetList(const char* section, const char* key, const char* defaultValue,
                       CCDelimitedStringList& list) {
    list.RemoveAll();
    if (defaultValue == nullptr) return CBR_INVALID_ARGUMENT;

    if (section != nullptr && key != nullptr) {
        const char* value = GetValue(section, key);
        return list.Split(value != nullptr ? value : defaultValue, ";");
    }

    // The listings read the memory as it stands: only a value read checks
    // the disk.
    int rc = CBR_OK;
    if (section == nullptr) {
        CCSortedHashIterator names(this, CCHI_KEYS, nullptr);
        while (const char* name = names.NextKey(nullptr)) {
            rc = list.Add(name);
            if (rc != CBR_OK) break;
        }
    } else if (CCIniSection* found = FindSection(section)) {
        rc = found->GetKeys(list);
    }
    if (list.Length() == 0) list.Add(defaultValue);
    return rc;
}

int CCIniFile::Write(const char* section, const char* key, const char* value) {
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) {
        return CBR_INVALID_ARGUMENT;
    }
    int rc = ReloadIfChanged();
    if (rc != CBR_OK) return rc;

    if (section == nullptr) return Save(true);

    if (key != nullptr && value != nullptr) {
        CCIniSection* target = AddSection(section);
        if (target == nullptr) return IsEmptyText(section) ? CBR_INVALID_ARGUMENT : CBR_NO_MEMORY;
        const char* stored = target->GetValue(key);
        // Exactly this value already: nothing to write.
        if (stored != nullptr && std::strcmp(stored, value) == 0) return CBR_OK;
        rc = target->SetValue(key, value);
        if (rc != CBR_OK) return rc;
    } else if (key != nullptr) {
        CCIniSection* target = FindSection(section);
        if (target == nullptr) return CBR_OK;
        target->RemoveKey(key);
    } else if (value != nullptr) {
        return CBR_INVALID_ARGUMENT;
    } else {
        rc = RemoveSection(section);
        if (rc == CBR_NOT_FOUND) return CBR_OK;
        if (rc != CBR_OK) return rc;
    }
    dirty_ = 1;
    return Save(false);
}

// --------------------------------------------------------------- CCIniCache

namespace {

// Cache keys: the host path the text names, with its NUL.
std::string CacheKey(const char* path) { return zqplat::ToHostPath(path); }

int CacheKeyLength(const std::string& key) { return static_cast<int>(key.size()) + 1; }

}  // namespace

CCIniCache::CCIniCache() : CCHashTable(kTableBuckets, kTableLoad) {}

CCIniCache::~CCIniCache() {
    CCScopedLock<CCMutex> hold(lock_);
    RemoveAll();
}

void* CCIniCache::CreateItem(void* /*value*/) {
    auto* file = new (std::nothrow) CCIniFile();
    if (file != nullptr && file->GetLastError() != CBR_OK) {
        delete file;
        return nullptr;
    }
    return file;
}

void CCIniCache::DestroyItem(void* value) { delete static_cast<CCIniFile*>(value); }

CCIniFile* CCIniCache::Lookup(const char* path) {
    if (IsEmptyText(path)) return nullptr;
    CCScopedLock<CCMutex> hold(lock_);
    std::string key = CacheKey(path);
    if (key.empty()) return nullptr;
    return static_cast<CCIniFile*>(CCHashTable::Lookup(key.c_str(), CacheKeyLength(key)));
}

CCIniFile* CCIniCache::FindOrAdd(const char* path) {
    if (IsEmptyText(path)) return nullptr;
    CCScopedLock<CCMutex> hold(lock_);
    std::string key = CacheKey(path);
    if (key.empty()) return nullptr;
    auto* file = static_cast<CCIniFile*>(CCHashTable::Lookup(key.c_str(), CacheKeyLength(key)));
    if (file != nullptr) return file;
    if (CCHashTable::Add(&placeholder, key.c_str(), CacheKeyLength(key)) != CBR_OK) return nullptr;
    return static_cast<CCIniFile*>(CCHashTable::Lookup(key.c_str(), CacheKeyLength(key)));
}

CCIniFile* CCIniCache::Get(const char* path) {
    CCScopedLock<CCMutex> hold(lock_);
    CCIniFile* file = FindOrAdd(path);
    if (file != nullptr && *file->GetPath() == '\0') file->Open(path);
    return file;
}

int CCIniCache::Remove(const char* path) {
    if (IsEmptyText(path)) return CBR_INVALID_ARGUMENT;
    CCScopedLock<CCMutex> hold(lock_);
    std::string key = CacheKey(path);
    if (key.empty()) return CBR_INVALID_ARGUMENT;
    return CCHashTable::Remove(key.c_str(), CacheKeyLength(key));
}
