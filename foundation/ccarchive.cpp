/*
 * Turns stream and path operations into small integer results, and moves binary values to or from
 * a file on top of them. Paths go to the platform layer, and an opened stream stays with its file
 * object until it is closed. The archive keeps no position of its own: reads and writes advance
 * the stream it borrows, so values must be loaded in the order they were stored. Failures are
 * reported by return value, with the cause left in errno for translation.
 */
#include "foundation/ccarchive.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/ccfile.h"
#include "foundation/ccstring.h"
#include "platform/filesystem.h"

namespace {

// The system's file results, as CCErrnoToResult gives them.
enum FileResult : int {
    kResultFailed = 1,
    kResultNotFound = 2,
    kResultTooManyOpen = 4,
    kResultAccessDenied = 5,
    kResultBadHandle = 6,
    kResultBadArgument = 10,
    kResultDeadlock = 11,
    kResultNoSpace = 13,
};

bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

int CCErrnoToResult(int errorNumber) {
    switch (errorNumber) {
        case EPERM:
        case EACCES: return kResultAccessDenied;
        case ENOENT:
        case ENFILE: return kResultNotFound;
        case EIO:
        case EINVAL: return kResultBadArgument;
        case EBADF: return kResultBadHandle;
        case EMFILE: return kResultTooManyOpen;
        case ENOSPC: return kResultNoSpace;
        case EDEADLK: return kResultDeadlock;
        default: return kResultFailed;
    }
}

int CCRenameFile(const char* oldPath, const char* newPath) {
    if (IsEmpty(oldPath) || IsEmpty(newPath)) return 0;
    // The platform call gives 0 for success while callers here test for 1, so the result is
    // inverted.
    return zqplat::RenamePath(oldPath, newPath) == 0 ? 1 : 0;
}

int CCRemoveFile(const char* path) {
    if (IsEmpty(path)) return 0;
    return zqplat::RemoveFile(path) == 0 ? 1 : 0;
}

// ------------------------------------------------------------------ CCFile

CCFile::~CCFile() {
    // The result of fclose is lost here, so a writer that must know whether its buffered data
    // arrived has to call Close first.
    if (stream_ != nullptr) std::fclose(stream_);
}

int CCFile::Open(const char* path, const char* mode) {
    if (IsEmpty(path) || IsEmpty(mode)) return 0;
    // The arguments are checked before this point, so a call with an empty path or mode leaves the
    // stream already held open.
    if (stream_ != nullptr) Close();
    int error = 0;
    stream_ = zqplat::OpenStream(path, mode, zqplat::ShareLock::None, &error);
    // The platform reports its error through a variable; copying it to errno lets GetLastResult
    // see it.
    if (stream_ == nullptr) errno = error;
    return stream_ != nullptr ? 1 : 0;
}

int CCFile::OpenShared(const char* path, const char* mode, int shareMode, int32_t timeoutMs) {
    if (IsEmpty(path) || IsEmpty(mode)) return 0;
    if (stream_ != nullptr) Close();
    stream_ = CCOpenFileRetry(path, mode, shareMode, timeoutMs);
    return stream_ != nullptr ? 1 : 0;
}

int CCFile::Rewind() {
    if (stream_ == nullptr) return 0;
    if (std::fseek(stream_, 0, SEEK_SET) != 0) return 0;
    // A successful fseek clears the end flag but not the error flag, and a stale error flag would
    // make a later short Read give -1.
    std::clearerr(stream_);
    return 1;
}

int CCFile::Seek(int64_t offset, int origin) {
    if (stream_ == nullptr) return 0;
    if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) return 0;
    return fseeko(stream_, static_cast<off_t>(offset), origin) == 0 ? 1 : 0;
}

int32_t CCFile::Read(void* buffer, int32_t count) {
    if (stream_ == nullptr || buffer == nullptr || count <= 0) return 0;
    size_t got = std::fread(buffer, 1, static_cast<size_t>(count), stream_);
    // With 40 bytes left, a request for 100 gives 40 and the next one 0; the flag tells this from
    // a failure.
    if (got < static_cast<size_t>(count) && std::ferror(stream_)) return -1;
    return static_cast<int32_t>(got);
}

int32_t CCFile::Write(const void* buffer, int32_t count) {
    if (stream_ == nullptr || buffer == nullptr || count <= 0) return 0;
    size_t put = std::fwrite(buffer, 1, static_cast<size_t>(count), stream_);
    if (put < static_cast<size_t>(count) && std::ferror(stream_)) return -1;
    return static_cast<int32_t>(put);
}

int32_t CCFile::WriteString(const char* text) {
    if (text == nullptr) return 0;
    size_t length = std::strlen(text);
    // A longer text would not fit the 32-bit count that Write takes.
    if (length > INT32_MAX) return -1;
    return Write(text, static_cast<int32_t>(length));
}

int CCFile::ReadLine(char* buffer, int size) {
    if (stream_ == nullptr || buffer == nullptr || size < 1) return 1;
    std::memset(buffer, 0, static_cast<size_t>(size));
    if (std::fgets(buffer, size, stream_) != nullptr) return 0;
    // A last line without a newline still gives 0; the end is reported by the following call,
    // which reads nothing.
    return std::feof(stream_) ? CC_FILE_END : 1;
}

int CCFile::Flush() {
    if (stream_ == nullptr) return 0;
    return std::fflush(stream_) == 0 ? 1 : 0;
}

int CCFile::Close() {
    if (stream_ == nullptr) return 0;
    FILE* stream = stream_;
    // Cleared before fclose so that neither the destructor nor a second Close touches the dead
    // stream.
    stream_ = nullptr;
    return std::fclose(stream) == 0 ? 1 : 0;
}

// Call this right after the failure, since later library calls may change errno.
int CCFile::GetLastResult() const { return CCErrnoToResult(errno); }

// --------------------------------------------------------------- CCArchive

int CCArchive::Read(void* buffer, int32_t count) {
    if (count <= 0) return 0;
    // A short count and -1 both become 0, and bytes already consumed are not put back.
    return file_.Read(buffer, count) == count ? 1 : 0;
}

int CCArchive::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    return file_.Write(buffer, count) == count ? 1 : 0;
}

int CCArchive::Transfer(void* value, int32_t count) { return loading_ ? Read(value, count) : Write(value, count); }

int CCArchive::TransferChar(char& value) { return Transfer(&value, sizeof value); }
int CCArchive::TransferShort(int16_t& value) { return Transfer(&value, sizeof value); }
int CCArchive::TransferLong(int32_t& value) { return Transfer(&value, sizeof value); }
// A count of 150000 is read as 65536, 65536 and 18928 bytes. If the file ends after 100000, the
// second piece fails and data keeps the first 65536. A count of 0 or less gives true with empty
// data.
bool CCArchive::ReadCounted(int32_t count, std::string& data) {
    constexpr int32_t kPiece = 65536;
    data.clear();
    for (int32_t left = count; left > 0;) {
        int32_t piece = left < kPiece ? left : kPiece;
        size_t at = data.size();
        data.resize(at + static_cast<size_t>(piece));
        if (!Read(data.data() + at, piece)) {
            data.resize(at);
            return false;
        }
        left -= piece;
    }
    return true;
}

int CCArchive::TransferULong(uint32_t& value) { return Transfer(&value, sizeof value); }
int CCArchive::TransferFloat(float& value) { return Transfer(&value, sizeof value); }
int CCArchive::TransferInt(int32_t& value) { return Transfer(&value, sizeof value); }
int CCArchive::TransferDouble(double& value) { return Transfer(&value, sizeof value); }

// ------------------------------------------------- the string's serializer

// Stored as a 4-byte count (the NUL counted) and that many bytes: the text
// and its NUL.
bool CCString::Serialize(CCArchive& archive) {
    // Storing "abc" writes the count 4, then the three letters and the NUL; an empty string writes
    // the count 1 and a NUL.
    if (!archive.IsLoading()) {
        int32_t count = Length() + 1;
        if (!archive.TransferInt(count)) return false;
        return archive.Write(GetString(), count) != 0;
    }
    int32_t count = 0;
    if (!archive.TransferInt(count)) return false;
    // Nothing follows such a count, so the load succeeds and the string keeps its present text.
    if (count <= 0) return true;
    // The string changes only when all of the data arrived.
    std::string data;
    if (!archive.ReadCounted(count, data)) return false;
    return SetN(data.c_str(), static_cast<unsigned int>(data.size())) == 0;
}
