// File objects over a runtime stream: CCFile, and CCArchive, which moves
// values through a CCFile in one direction. Also the plain rename and delete
// of a file and the mapping of errno values to the system's file results.
//
// Paths are Windows path texts; the platform layer translates them. An
// object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The system's file result of an errno value, chosen by the errno's name:
//   EPERM, EACCES   5      ENOENT, ENFILE  2      EIO, EINVAL  10
//   EBADF           6      EMFILE          4      ENOSPC       13
//   EDEADLK         11     any other       1
int CCErrnoToResult(int errorNumber);

// 1 when the file was renamed (an existing target is replaced); 0 for a null
// or empty name or when the rename failed.
int CCRenameFile(const char* oldPath, const char* newPath);
// 1 when the file was deleted; 0 for a null or empty name or on failure.
int CCRemoveFile(const char* path);

// ReadLine's result at the end of the file.
constexpr int CC_FILE_END = 14;

// One stream, or none. Every operation gives 0 while the object holds no
// stream, unless said otherwise. The stream is closed on destruction.
class CCFile {
public:
    CCFile() = default;
    ~CCFile();
    CCFile(const CCFile&) = delete;
    CCFile& operator=(const CCFile&) = delete;

    // fopen of the path; a stream already held is closed first. 1, or 0 on
    // failure or for a null or empty argument.
    int Open(const char* path, const char* mode);
    // CCOpenFileRetry (ccfile.h) with a share mode and a time-out in ms.
    int OpenShared(const char* path, const char* mode, int shareMode, int32_t timeoutMs);
    bool IsOpen() const { return stream_ != nullptr; }

    // To the start, clearing the error and end flags. 1 on success.
    int Rewind();
    // fseek with SEEK_SET, SEEK_CUR or SEEK_END (0, 1, 2). 1 on success.
    int Seek(int64_t offset, int origin);
    // The count transferred; -1 when it is short and the stream's error flag
    // is set (a short read at the end of the file gives the short count).
    int32_t Read(void* buffer, int32_t count);
    int32_t Write(const void* buffer, int32_t count);
    // Writes a C string without its NUL: the count written, 0 for null.
    int32_t WriteString(const char* text);
    // Zeroes buffer and reads one line into it with fgets. 0, CC_FILE_END at
    // the end of the file, or 1 on a read error, a null buffer, a size below
    // 1 or no stream.
    int ReadLine(char* buffer, int size);
    // 1 when the buffered data reached the file.
    int Flush();
    // 1 when the stream closed cleanly. 0 when the close reported a failure
    // (data may be lost); the stream is forgotten either way, since it no
    // longer exists after fclose.
    int Close();
    // CCErrnoToResult of the current errno.
    int GetLastResult() const;

private:
    FILE* stream_ = nullptr;
};

// Moves values through a CCFile: direction 1 loads (reads), any other value
// stores (writes). Values move in the machine's byte order (little-endian)
// with no header. Each operation gives 1 when the whole count moved, else 0.
// The archive borrows the file, which must outlive it.
class CCArchive {
public:
    CCArchive(CCFile& file, int direction) : file_(file), loading_(direction == 1) {}
    CCArchive(const CCArchive&) = delete;
    CCArchive& operator=(const CCArchive&) = delete;

    bool IsLoading() const { return loading_; }

    int Read(void* buffer, int32_t count);
    int Write(const void* buffer, int32_t count);
    // Reads count bytes into data in pieces, so a corrupt count read from
    // the file costs no more memory than the bytes really there. False when
    // fewer arrived (data then holds what did).
    bool ReadCounted(int32_t count, std::string& data);

    // Read the value when loading, write it when storing.
    int TransferChar(char& value);        // 1 byte
    int TransferShort(int16_t& value);    // 2 bytes
    int TransferLong(int32_t& value);     // 4 bytes
    int TransferULong(uint32_t& value);   // 4 bytes
    int TransferFloat(float& value);      // 4 bytes
    int TransferInt(int32_t& value);      // 4 bytes
    int TransferDouble(double& value);    // 8 bytes

private:
    int Transfer(void* value, int32_t count);

    CCFile& file_;
    bool loading_;
};
