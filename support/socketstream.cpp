/*
 * Buffers reads and writes on a socket through a pair of one-way streams, and adds printf-style
 * output, growing lists of strings and line helpers that work on the bare socket. Reads take from
 * the buffer and call the fill callback once it is empty; writes collect in the buffer and call
 * the flush callback once it is full. Both callbacks wait for the socket within the stream's
 * deadline before they touch it. Failures do not travel back through the callbacks: they set atEnd
 * and the first errorCode, and the callers test atEnd after each call. The line helpers bypass the
 * streams' buffers, so they do not see bytes a read stream has already taken in.
 */
#include "support/socketstream.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/ccchar.h"
#include "foundation/ccformat.h"
#include "foundation/ccnet.h"
#include "foundation/ccstring.h"
#include "foundation/ccthread.h"
#include "foundation/ccurl.h"
#include "support/lowspeedrule.h"

namespace {

// One entry is kept for the closing null, so 45 entries hold 44 strings before StringVectorAppend
// has to grow the array.
constexpr int kPairHeaderEntries = 45;
constexpr int kResetHeaderEntries = 30;
constexpr int kFlushWaitSeconds = 30;
constexpr int kMinWriteBuffer = 512;
constexpr int kScratchSize = 100;
// The largest number of six digits, so a width or precision taken from an argument has the same
// bound as one ReadDigits reads from the format.
constexpr int kFormatLimit = 999999;

// A read stream is empty with every position at the start; a write stream
// has its whole buffer free.
void ResetPositions(SocketStream* stream) {
    char* start = stream->buffer;
    char* end = start + stream->bufferSize;
    stream->bufferEnd = end;
    if (stream->isRead) {
        // With readPos equal to limit nothing is held, which is what sends the first read to the
        // fill callback.
        stream->readPos = stream->writePos = stream->limit = start;
    } else {
        stream->writePos = start;
        // A writer's room is limit - writePos, so limit must be the buffer's end here, while in a
        // reader it marks the end of the received bytes.
        stream->readPos = stream->limit = end;
    }
}

int SocketOf(const SocketStream* stream) { return stream->pair != nullptr ? stream->pair->socket : -1; }

// CCSelect on one socket in one set, with a time-out in milliseconds
// (negative: no limit). Its result: 1 ready, 0 time-out, -1 failure.
int WaitOn(int socket, bool forWrite, bool forException, int timeoutMs) {
    CCSocketSet set;
    CCFdZero(&set);
    CCFdSet(socket, &set);
    // Seconds and microseconds: 2500 ms gives 2 and 500000. A time-out of 0 polls. For a negative
    // one the values computed here go unused, as the wait pointer is then null.
    CCTimeVal limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const CCTimeVal* wait = timeoutMs < 0 ? nullptr : &limit;
    if (forException) return CCSelect(0, nullptr, nullptr, &set, wait);
    return forWrite ? CCSelect(0, nullptr, &set, nullptr, wait) : CCSelect(0, &set, nullptr, nullptr, wait);
}

void RecordSocketError(SocketStream* stream) { StreamSetError(stream, CCSocketError()); }

}  // namespace

// ------------------------------------------------------------ pairs

SocketStream* StreamNew(SocketStreamPair* pair, int size, int isRead) {
    // The pair is kept as a plain pointer, through which SocketOf finds the socket, so it must
    // outlive the stream's input and output. Null is returned for a size below 1 or when memory
    // runs out.
    if (size < 1) return nullptr;
    std::unique_ptr<SocketStream> stream(new (std::nothrow) SocketStream{});
    if (stream == nullptr) return nullptr;
    stream->storage.reset(new (std::nothrow) char[static_cast<size_t>(size)]());
    if (stream->storage == nullptr) return nullptr;
    stream->pair = pair;
    stream->isRead = isRead ? 1 : 0;
    // A stream has the callback of its own direction and null for the other. The read and write
    // functions therefore test isRead before they call one; new functions must do the same.
    stream->fill = isRead ? StreamFillFromSocket : nullptr;
    stream->flush = isRead ? nullptr : StreamFlushToSocket;
    stream->bufferSize = size;
    stream->buffer = stream->storage.get();
    // Has to come last, because the positions are computed from buffer, bufferSize and isRead.
    ResetPositions(stream.get());
    return stream.release();
}

// Frees without flushing: bytes still waiting in a write stream are lost unless StreamClose or
// StreamFlush ran before.
void StreamFree(SocketStream** stream) {
    if (stream == nullptr || *stream == nullptr) return;
    delete *stream;
    *stream = nullptr;
}

// On success the pair owns both streams and the header vector, and the optional outputs only point
// into it. On failure the result is -1 and no output is written.
int StreamPairCreate(int socket, int readSize, int writeSize, SocketStreamPair** pair,
                     SocketStream** readStream, SocketStream** writeStream, char*** headers) {
    if (socket == -1 || pair == nullptr) return -1;
    auto* made = new (std::nothrow) SocketStreamPair{};
    if (made == nullptr) return -1;
    made->socket = socket;
    made->headers = StringVectorNew(kPairHeaderEntries);
    made->readStream = StreamNew(made, readSize, 1);
    made->writeStream = StreamNew(made, writeSize, 0);
    // The three parts are made first and checked together; this works because the free functions
    // accept a null part, whichever of them failed.
    if (made->headers == nullptr || made->readStream == nullptr || made->writeStream == nullptr) {
        StringVectorFree(&made->headers);
        StreamFree(&made->readStream);
        StreamFree(&made->writeStream);
        delete made;
        return -1;
    }
    *pair = made;
    if (readStream != nullptr) *readStream = made->readStream;
    if (writeStream != nullptr) *writeStream = made->writeStream;
    // This is the vector's own array, not a copy. The pointer goes stale when StringVectorAppend
    // grows the array or StreamPairResetHeaders replaces the vector.
    if (headers != nullptr) *headers = made->headers->array;
    return 0;
}

// A pair whose readStream is null is left untouched, and so is the caller's pointer.
void StreamPairDestroy(SocketStreamPair** pair) {
    if (pair == nullptr || *pair == nullptr || (*pair)->readStream == nullptr) return;
    SocketStreamPair* p = *pair;
    // Closing flushes what is still buffered, and the flush reaches the socket through the pair,
    // so this must happen before the streams and the pair are freed. The result of that last flush
    // is not reported.
    if (p->writeStream != nullptr) StreamClose(p->writeStream);
    StreamFree(&p->readStream);
    StreamFree(&p->writeStream);
    StringVectorFree(&p->headers);
    delete p;
    *pair = nullptr;
}

int StreamPairResetHeaders(SocketStreamPair* pair, char*** headers) {
    if (pair == nullptr) return -1;
    // The new vector is made before the old one is freed, so a failed allocation leaves the pair
    // with its present headers.
    StringVector* fresh = StringVectorNew(kResetHeaderEntries);
    if (fresh == nullptr) return -1;
    StringVectorFree(&pair->headers);
    pair->headers = fresh;
    if (headers != nullptr) *headers = fresh->array;
    return 0;
}

// ------------------------------------------------------------ callbacks

namespace {

// The wait a stream may make now: timeoutMs (0: none, negative: no limit)
// cut to what is left before its deadline. False once the deadline has
// passed: no further wait and no further receive or send.
bool WaitBudget(const SocketStream* stream, int timeoutMs, int* budget) {
    *budget = timeoutMs;
    if (!stream->hasDeadline) return true;
    // The signed difference stays right when the tick counter wraps: deadline 5 at tick 0xFFFFFFFB
    // gives 10 ms left. It needs deadlines less than 2^31 ms away.
    const int32_t left = static_cast<int32_t>(stream->deadline - CCGetTickCount());
    if (left <= 0) return false;
    // With a deadline set, a time-out of 0 or below turns into a wait for all the time left. With
    // 1200 ms left, a time-out of 5000 becomes 1200, and so does 0.
    if (timeoutMs <= 0 || timeoutMs > left) *budget = left;
    return true;
}

// The wait budget cut further to what the stream's low-speed rule allows.
// False once the rule has failed.
bool LowSpeedBudget(const SocketStream* stream, int* budget) {
    if (stream->lowSpeed == nullptr) return true;
    const int32_t left = stream->lowSpeed->MsLeft(CCGetTickCount());
    if (left <= 0) return false;
    // A rule that is attached but not watching reports INT32_MAX: a positive budget then stays as
    // it is, and one of 0 or below becomes that long wait.
    if (*budget <= 0 || *budget > left) *budget = left;
    return true;
}

// One receive for a read stream into destination (size bytes), waited for
// as the stream's time-out, deadline and low-speed rule say. The count
// received; 0 when the peer closed (atEnd set) or on failure (recorded).
int ReceiveInto(SocketStream* stream, char* destination, int size) {
    const int socket = SocketOf(stream);
    int budget = 0;
    // Both checks come before any receive, so a stream past its deadline or below its speed fails
    // even if bytes are waiting. No socket call has failed here, so the code recorded is the one
    // that stands for no code.
    if (!WaitBudget(stream, stream->timeoutMs, &budget) || !LowSpeedBudget(stream, &budget)) {
        StreamSetError(stream, kStreamErrorNoCode);
        return 0;
    }
    // The budget is still 0 only with a time-out of 0 and neither deadline nor rule; the receive
    // is then made without a wait before it.
    if (budget != 0) {
        // A time-out is a success of the wait, so the layer has no code for
        // it: 9999 is recorded.
        if (WaitOn(socket, false, false, budget) != 1) {
            RecordSocketError(stream);
            return 0;
        }
    }
    const int received = CCRecvChecked(socket, destination, size, 0);
    if (received == 0) {
        // Only atEnd is set, not errorCode: that is how a caller tells an orderly close from a
        // failure, since StreamError gives -1 for both.
        stream->atEnd = 1;
        return 0;
    }
    if (received < 0) {
        RecordSocketError(stream);
        return 0;
    }
    // The tick is taken anew because the wait above may have used much of the time since the last
    // reading. Bytes received straight into a caller's memory pass here too, so the rule counts
    // them as well.
    if (stream->lowSpeed != nullptr) stream->lowSpeed->Add(received, CCGetTickCount());
    return received;
}

}  // namespace

// Overwrites the buffer from its start, so it may be called only when everything held has been
// read. When nothing arrives the positions stay as they were, still empty, and the caller finds
// atEnd set.
void StreamFillFromSocket(SocketStream* stream) {
    const int received = ReceiveInto(stream, stream->buffer, stream->bufferSize);
    if (received == 0) return;
    stream->readPos = stream->buffer;
    stream->limit = stream->writePos = stream->bufferEnd = stream->buffer + received;
}

void StreamFlushToSocket(SocketStream* stream, int /*atClose*/) {
    const int pending = static_cast<int>(stream->writePos - stream->buffer);
    // With nothing to send, an expired deadline or a blocked socket does not turn the flush into a
    // failure.
    if (pending == 0) return;
    const int socket = SocketOf(stream);
    int budget = 0;
    // The stream's own time-out plays no part in writing: the wait is 30 seconds, cut to what is
    // left before the deadline.
    if (!WaitBudget(stream, kFlushWaitSeconds * 1000, &budget) || WaitOn(socket, true, false, budget) != 1) {
        RecordSocketError(stream);
        return;
    }
    // Only a complete send empties the buffer: bytes that did not go out
    // must not be counted as written.
    if (CCSendAll(socket, stream->buffer, pending, 0) != pending) {
        RecordSocketError(stream);
        return;
    }
    stream->writePos = stream->buffer;
}

// ------------------------------------------------------------ state

int StreamError(SocketStream* stream) { return stream->atEnd ? -1 : 0; }
int StreamErrorCode(SocketStream* stream) { return stream->errorCode; }

void StreamSetError(SocketStream* stream, int code) {
    // The first failure is kept, as later ones are often just its consequences. A code of 0 is
    // replaced below, so errorCode is non-zero after any failure, which StreamClose relies on.
    if (stream->errorCode != 0) return;
    stream->errorCode = code != 0 ? code : kStreamErrorNoCode;
    stream->atEnd = 1;
}

// Takes effect at the next receive. It bounds each wait for data, not a whole StreamReadBytes
// call, which may wait several times; StreamSetDeadline bounds the total.
int StreamSetTimeout(SocketStream* stream, int milliseconds) {
    stream->timeoutMs = milliseconds;
    return 0;
}

int StreamSetDeadline(SocketStream* stream, uint32_t tick) {
    // A flag of its own is needed because the ticks wrap: every value, 0 included, can be a real
    // deadline, so none is free to mean "no deadline".
    stream->hasDeadline = 1;
    stream->deadline = tick;
    return 0;
}

int StreamSetLowSpeed(SocketStream* stream, LowSpeedRule* rule) {
    if (!stream->isRead) return -1;
    // The stream borrows the rule and calls it at each receive, so the rule must stay alive until
    // the stream is done or null is set here. Null takes the rule off.
    stream->lowSpeed = rule;
    return 0;
}

int StreamGetTimeout(SocketStream* stream, int* milliseconds) {
    if (milliseconds != nullptr) *milliseconds = stream->timeoutMs;
    return 0;
}

int StreamCheckSocket(SocketStream* stream) {
    if (stream->atEnd) return 0;
    // Polls the exception set without waiting. A result of 0 means nothing exceptional is pending,
    // which is the good case here; both a signalled exception and a failed wait end the stream,
    // without recording a code.
    if (WaitOn(SocketOf(stream), false, true, 0) == 0) return 1;
    stream->atEnd = 1;
    return 0;
}

int StreamSetBufferSize(SocketStream* stream, int size) {
    if (stream->isRead || stream->atEnd || size < kMinWriteBuffer) return -1;
    if (size == stream->bufferSize) return 0;
    // Pending bytes live in the storage replaced below, so they must go out first. A failed flush
    // or allocation leaves the old buffer in use.
    if (StreamFlush(stream) != 0) return -1;
    std::unique_ptr<char[]> fresh(new (std::nothrow) char[static_cast<size_t>(size)]);
    if (fresh == nullptr) return -1;
    stream->storage = std::move(fresh);
    stream->buffer = stream->storage.get();
    stream->bufferSize = size;
    // All positions still point into the storage just released, so they must be set again before
    // the next write.
    ResetPositions(stream);
    return 0;
}

// ------------------------------------------------------------ reading

int StreamReadBytes(void* buffer, int n, SocketStream* stream) {
    // Blocks until n bytes are there or the stream ends, so a result below n means the end or a
    // failure; StreamErrorCode tells which.
    if (n <= 0 || stream->atEnd || !stream->isRead) return 0;
    auto* out = static_cast<char*>(buffer);
    int given = 0;
    for (;;) {
        const int held = static_cast<int>(stream->limit - stream->readPos);
        const int take = held < n - given ? held : n - given;
        if (take > 0) {
            std::memcpy(out + given, stream->readPos, static_cast<size_t>(take));
            stream->readPos += take;
            given += take;
        }
        // Tested after the copy, so bytes that came before the end are still handed out. When a
        // fill brings nothing, the loop comes back here and leaves with what it has.
        if (given >= n || stream->atEnd) return given;
        // A request of a buffer or more, with the buffer empty, is received
        // straight into the caller's memory: a large body is not copied
        // twice.
        if (stream->fill == StreamFillFromSocket && n - given >= stream->bufferSize) {
            stream->readPos = stream->limit = stream->writePos = stream->buffer;
            given += ReceiveInto(stream, out + given, n - given);
            continue;
        }
        stream->fill(stream);
    }
}

int StreamRead(void* buffer, int size, int count, SocketStream* stream) {
    // The division keeps size * count within int.
    if (size <= 0 || count <= 0 || count > INT_MAX / size) return 0;
    // Counts whole items: if 30 bytes arrive for ten items of 4, the result is 7, and the 2 bytes
    // of the eighth are in the buffer and gone from the stream.
    return StreamReadBytes(buffer, size * count, stream) / size;
}

int StreamGetc(SocketStream* stream) {
    // Unsigned, so the byte 0xFF comes back as 255 and cannot be taken for the -1 of the end.
    unsigned char byte = 0;
    return StreamReadBytes(&byte, 1, stream) == 1 ? byte : -1;
}

// Keeps the newline in the result, as fgets does. A line longer than n - 1 bytes comes in pieces
// over several calls, and a last line without a newline is still returned.
char* StreamGets(char* buffer, int n, SocketStream* stream) {
    if (buffer == nullptr || n < 1) return nullptr;
    if (n == 1) {
        buffer[0] = '\0';
        return buffer;
    }
    if (stream->atEnd || !stream->isRead) return nullptr;
    int given = 0;
    while (given < n - 1) {
        if (stream->readPos == stream->limit) {
            if (stream->atEnd) break;
            stream->fill(stream);
            continue;
        }
        // Copy the buffered run up to the newline (or the room left) at once.
        const int held = static_cast<int>(stream->limit - stream->readPos);
        const int room = n - 1 - given;
        const int span = held < room ? held : room;
        const void* newline = std::memchr(stream->readPos, '\n', static_cast<size_t>(span));
        // The newline itself is taken along: in "ab\ncd" it is found at index 2, so 3 bytes are
        // copied and "cd" stays for the next call.
        const int take =
            newline != nullptr ? static_cast<int>(static_cast<const char*>(newline) - stream->readPos) + 1 : span;
        std::memcpy(buffer + given, stream->readPos, static_cast<size_t>(take));
        stream->readPos += take;
        given += take;
        if (newline != nullptr) break;
    }
    // The stream ended before a byte arrived; the caller's buffer has not been changed.
    if (given == 0) return nullptr;
    buffer[given] = '\0';
    return buffer;
}

// ------------------------------------------------------------ writing

int StreamWriteBytes(const void* buffer, int n, SocketStream* stream) {
    // The result n means the bytes were accepted, not sent. With a 512-byte buffer, 1200 bytes
    // cause two flushes and leave 176 waiting for the next flush or the close. On -1 a part may
    // already have gone out.
    if (stream->atEnd || stream->isRead) return -1;
    if (n <= 0) return n == 0 ? 0 : -1;
    const auto* in = static_cast<const char*>(buffer);
    int taken = 0;
    for (;;) {
        const int room = static_cast<int>(stream->limit - stream->writePos);
        const int take = room < n - taken ? room : n - taken;
        if (take > 0) {
            std::memcpy(stream->writePos, in + taken, static_cast<size_t>(take));
            stream->writePos += take;
            taken += take;
        }
        if (taken >= n) return n;
        stream->flush(stream, 0);
        // A flush that does not end the stream has emptied the whole buffer, so the next round is
        // sure to make progress.
        if (stream->atEnd) return -1;
    }
}

int StreamWrite(const void* buffer, int size, int count, SocketStream* stream) {
    if (size == 0 || count == 0) return 0;
    if (size < 0 || count < 0 || count > INT_MAX / size) return -1;
    return StreamWriteBytes(buffer, size * count, stream) < 0 ? -1 : count;
}

int StreamPutc(int byte, SocketStream* stream) {
    if (stream->isRead || stream->atEnd) return -1;
    if (stream->writePos == stream->limit) {
        stream->flush(stream, 0);
        if (stream->atEnd) return -1;
    }
    *stream->writePos++ = static_cast<char>(byte);
    // The byte as an unsigned value, so writing -1 gives 255 and differs from the failure result.
    return byte & 0xFF;
}

int StreamPuts(const char* text, SocketStream* stream) {
    if (text == nullptr) return -1;
    return StreamWriteBytes(text, static_cast<int>(std::strlen(text)), stream);
}

int StreamFlush(SocketStream* stream) {
    // A stream that has already ended gives 0 here, even after an earlier failure; StreamClose and
    // StreamErrorCode still report that one.
    if (stream->isRead || stream->atEnd) return 0;
    stream->flush(stream, 0);
    return stream->atEnd ? -1 : 0;
}

int StreamClose(SocketStream* stream) {
    // A second close does nothing but repeat the result. The memory stays until StreamFree.
    if (!stream->closed) {
        // After a failure no further send is tried, so bytes still buffered are dropped; the
        // result below is then -1 from the recorded code.
        if (!stream->isRead && !stream->atEnd) stream->flush(stream, 1);
        stream->closed = 1;
        stream->atEnd = 1;
        // Nothing more can be read or written: the buffer is empty and full.
        stream->readPos = stream->limit = stream->writePos = stream->buffer;
    }
    return stream->errorCode != 0 ? -1 : 0;
}

// ------------------------------------------------------ formatted writing

namespace {

// The size letters each conversion takes; 0 stands for none.
bool TakesSize(char conversion, char size) {
    if (size == 0) return true;
    if (std::strchr("diouxXn", conversion) != nullptr) return size == 'h' || size == 'l';
    if (std::strchr("eEfgG", conversion) != nullptr) return size == 'L';
    return false;
}

// strchr also finds the terminating NUL, hence the test before it. 'f' is missing on purpose of
// size: a large double can print over 300 digits, more than the scratch buffer, so "%f" goes to
// the long form, where LongRoom measures it.
bool IsShortConversion(char c) { return c != '\0' && std::strchr("diouxXcpeEgGsn%", c) != nullptr; }
bool IsLongConversion(char c) { return c != '\0' && std::strchr("diouxXcpeEfgGs", c) != nullptr; }

// One parsed conversion of the long form.
struct LongSpec {
    // Room for five flags and the NUL; ParseLongSpec refuses a sixth.
    char flags[6] = {};
    int width = -1;      // -1: none
    int precision = -1;  // -1: none
    char size = 0;
    char conversion = 0;
    int length = 0;  // characters of the format it spans
};

// Up to 6 digits; -1 for more (or none when required is set).
int ReadDigits(const char*& p) {
    // No digit at all gives 0, so "%.f" has a precision of 0 and not the default of 6.
    int value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        if (++digits > 6) return -1;
        value = value * 10 + (*p++ - '0');
    }
    return value;
}

// The list comes by pointer because a '*' takes its int from it, and the caller must go on with
// the argument after that. A refused spec may already have used up arguments, so formatting cannot
// resume after false.
bool ParseLongSpec(const char* format, va_list* arguments, LongSpec& spec) {
    const char* p = format + 1;
    int flagCount = 0;
    while (*p != '\0' && std::strchr("-0+ #", *p) != nullptr) {
        if (flagCount == 5) return false;
        spec.flags[flagCount++] = *p++;
    }
    if (*p == '*') {
        const int width = va_arg(*arguments, int);
        if (width < -kFormatLimit || width > kFormatLimit) return false;
        // A negative width means left-aligned: -8 becomes the flag '-' and the width 8. That needs
        // a free flag place.
        if (width < 0 && flagCount < 5) spec.flags[flagCount++] = '-';
        else if (width < 0) return false;
        spec.width = std::abs(width);
        ++p;
    } else if (*p >= '0' && *p <= '9') {
        spec.width = ReadDigits(p);
        if (spec.width < 0) return false;
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            const int precision = va_arg(*arguments, int);
            if (precision > kFormatLimit) return false;
            // A negative precision becomes 0 and so still counts as given, while -1 in the field
            // means that none was written.
            spec.precision = precision < 0 ? 0 : precision;
            ++p;
        } else {
            spec.precision = ReadDigits(p);
            if (spec.precision < 0) return false;
        }
    }
    if (*p == 'h' || *p == 'l' || *p == 'L') spec.size = *p++;
    // The conversion is tested first, which also refuses the NUL at the end of the format. 'n' and
    // '%' exist in the short form alone, so "%5n" fails.
    if (!IsLongConversion(*p) || !TakesSize(*p, spec.size)) return false;
    spec.conversion = *p;
    // Counted from the '%': "%-8.3f" has its conversion at index 5 and a length of 6.
    spec.length = static_cast<int>(p - format) + 1;
    return true;
}

// The engine's spec for one conversion: flags, numeric width and precision,
// the size letter only where it narrows (h); 'l' is the engine's plain int
// and 'L' would select a 64-bit integer there, so both are dropped.
void BuildEngineSpec(const LongSpec& spec, char* out, int size) {
    char width[16] = "";
    char precision[16] = "";
    if (spec.width >= 0) CCSprintf(width, sizeof(width), "%d", spec.width);
    if (spec.precision >= 0) CCSprintf(precision, sizeof(precision), ".%d", spec.precision);
    const char sizeLetter[2] = {spec.size == 'h' ? 'h' : '\0', '\0'};
    const char conversion[2] = {spec.conversion, '\0'};
    // Flag '-', width 8, precision 3 and 'f' give "%-8.3f". The longest result has 21 characters:
    // the '%', five flags, six digits, a point with six digits, a size letter and the conversion;
    // the caller's 48 bytes hold it.
    CCSprintf(out, size, "%%%s%s%s%s%s", spec.flags, width, precision, sizeLetter, conversion);
}

// The room a long-form conversion needs, before the 10 bytes of margin.
int64_t LongRoom(const LongSpec& spec, double value, const char* text) {
    switch (spec.conversion) {
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            // The 8 are the sign, the first digit, the point, the 'e', the exponent's sign and its
            // three digits.
            return (spec.precision < 0 ? 6 : spec.precision) + 8;
        case 'f': {
            int exponent = 0;
            std::frexp(value, &exponent);
            // The value is below 2^exponent, and a third of the exponent is no less than its
            // decimal digits beyond the first. For -1000000 the exponent is 20, so 6 + 6 + 3 = 15,
            // just the length of "-1000000.000000".
            return (spec.precision < 0 ? 6 : spec.precision) + (exponent > 0 ? exponent / 3 : 0) + 3;
        }
        case 's':
            // Needs a text that is not null; StreamVPrintf checks that before it calls.
            return spec.precision < 0 ? static_cast<int64_t>(std::strlen(text)) : CCStrNLen(text, spec.precision);
        default:
            return spec.precision > 46 ? spec.precision : 46;
    }
}

// The value of a conversion fetched by its type, so that exactly one
// argument is taken whatever the size letter.
struct Argument {
    int integer = 0;
    double real = 0;
    void* pointer = nullptr;
    const char* text = nullptr;
};

// Fetching must follow the type the caller passed: in a variadic call char and short arrive as int
// and float as double. One wrong type would shift every later argument.
Argument FetchArgument(char conversion, va_list* arguments) {
    Argument a;
    if (std::strchr("diouxXc", conversion) != nullptr) {
        a.integer = va_arg(*arguments, int);  // h and l (32-bit) alike arrive as int
    } else if (std::strchr("eEfgG", conversion) != nullptr) {
        a.real = va_arg(*arguments, double);
    } else if (conversion == 'p') {
        a.pointer = va_arg(*arguments, void*);
    } else if (conversion == 's') {
        a.text = va_arg(*arguments, const char*);
    }
    return a;
}

int Render(char* out, int size, const char* spec, char conversion, const Argument& a) {
    if (std::strchr("diouxXc", conversion) != nullptr) return CCSprintf(out, size, spec, a.integer);
    if (std::strchr("eEfgG", conversion) != nullptr) return CCSprintf(out, size, spec, a.real);
    if (conversion == 'p') return CCSprintf(out, size, spec, a.pointer);
    return CCSprintf(out, size, spec, a.text);
}

void StoreCount(char size, va_list* arguments, int count) {
    if (size == 'h') {
        auto* target = va_arg(*arguments, short*);
        // The pointer is taken from the list even when it is null, so the arguments after it still
        // line up.
        if (target != nullptr) *target = static_cast<short>(count);
    } else if (size == 'l') {
        auto* target = va_arg(*arguments, int32_t*);
        if (target != nullptr) *target = count;
    } else {
        auto* target = va_arg(*arguments, int*);
        if (target != nullptr) *target = count;
    }
}

// A heap buffer for long conversions above the scratch size, kept for the
// rest of one call while large enough.
struct HeapBuffer {
    char* data = nullptr;
    int64_t size = 0;
    ~HeapBuffer() { std::free(data); }
    char* Get(int64_t needed) {
        if (needed <= size) return data;
        // The old contents are not carried over, as each conversion is rendered from scratch and
        // written out before the next one asks for room.
        std::free(data);
        data = static_cast<char*>(std::malloc(static_cast<size_t>(needed)));
        size = data != nullptr ? needed : 0;
        return data;
    }
};

}  // namespace

int StreamPrintf(SocketStream* stream, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = StreamVPrintf(stream, format, arguments);
    va_end(arguments);
    return result;
}

int StreamVPrintf(SocketStream* stream, const char* format, va_list arguments) {
    if (format == nullptr) return -1;
    va_list args;
    // The helpers take the list by pointer. A va_list parameter may really be a pointer to an
    // array element, whose address has the wrong type; a local copy avoids that and leaves the
    // caller's list alone.
    va_copy(args, arguments);
    char scratch[kScratchSize];
    HeapBuffer heap;
    int64_t written = 0;
    // Stays -1 on every way out of the loop but the one at the end of the format. Text written
    // before a failure stays in the stream.
    int result = -1;
    const char* p = format;
    for (;;) {
        const char* percent = std::strchr(p, '%');
        const int run = percent != nullptr ? static_cast<int>(percent - p) : static_cast<int>(std::strlen(p));
        if (run > 0) {
            if (StreamWriteBytes(p, run, stream) != run) break;
            written += run;
        }
        if (percent == nullptr) {
            result = written > INT_MAX ? -1 : static_cast<int>(written);
            break;
        }
        p = percent;

        // Short form: '%', an optional size letter, the conversion.
        const char size = (p[1] == 'h' || p[1] == 'l' || p[1] == 'L') ? p[1] : 0;
        const char conversion = size != 0 ? p[2] : p[1];
        // A format ending in "%l" is not caught here; it falls through to ParseLongSpec, which
        // refuses it.
        if (conversion == '\0' && size == 0) break;  // a lone '%' at the end
        if (IsShortConversion(conversion) && TakesSize(conversion, size)) {
            p += size != 0 ? 3 : 2;
            if (conversion == '%') {
                if (StreamWriteBytes("%", 1, stream) != 1) break;
                ++written;
                continue;
            }
            if (conversion == 'n') {
                StoreCount(size, &args, static_cast<int>(written));
                continue;
            }
            const Argument a = FetchArgument(conversion, &args);
            if (conversion == 's') {
                if (a.text == nullptr) break;
                // Written straight from the caller's text, so its length is not bound by the
                // scratch buffer.
                const int length = static_cast<int>(std::strlen(a.text));
                if (StreamWriteBytes(a.text, length, stream) != length) break;
                written += length;
                continue;
            }
            // Gives "%hd" with the size h and "%d" without one; l and L are left out for the same
            // reason as in BuildEngineSpec.
            const char spec[4] = {'%', size == 'h' ? 'h' : conversion, size == 'h' ? conversion : '\0', '\0'};
            const int rendered = Render(scratch, kScratchSize, spec, conversion, a);
            if (rendered < 0 || StreamWriteBytes(scratch, rendered, stream) != rendered) break;
            written += rendered;
            continue;
        }

        // Long form.
        LongSpec spec;
        if (!ParseLongSpec(p, &args, spec)) break;
        p += spec.length;
        const Argument a = FetchArgument(spec.conversion, &args);
        // Must come before LongRoom, which measures the text.
        if (spec.conversion == 's' && a.text == nullptr) break;
        const int64_t room = LongRoom(spec, a.real, a.text) + 10;
        // One byte more than the room for the terminator the engine writes:
        // a conversion padded to exactly its width must still fit.
        const int64_t needed = (spec.width > room ? spec.width : room) + 1;
        if (needed > INT_MAX) break;
        char* out = needed <= kScratchSize ? scratch : heap.Get(needed);
        if (out == nullptr) break;
        char engineSpec[48];
        BuildEngineSpec(spec, engineSpec, sizeof(engineSpec));
        const int rendered = Render(out, static_cast<int>(needed), engineSpec, spec.conversion, a);
        if (rendered < 0 || StreamWriteBytes(out, rendered, stream) != rendered) break;
        written += rendered;
    }
    va_end(args);
    return result;
}

// ------------------------------------------------------- string vectors

StringVector* StringVectorNew(int capacity) {
    if (capacity < 1) return nullptr;
    auto* vector = static_cast<StringVector*>(std::calloc(1, sizeof(StringVector)));
    if (vector == nullptr) return nullptr;
    // Zeroed entries make the empty vector a null-terminated array from the start. The malloc
    // family is used because StringVectorAppend resizes the array with realloc.
    vector->array = static_cast<char**>(std::calloc(static_cast<size_t>(capacity), sizeof(char*)));
    if (vector->array == nullptr) {
        std::free(vector);
        return nullptr;
    }
    vector->capacity = capacity;
    return vector;
}

int StringVectorAppend(StringVector* vector, const char* text) {
    if (vector == nullptr || text == nullptr) return -1;
    // Counts the new string and the null after it: at capacity 30 with 29 strings held, the
    // thirtieth makes the array grow to 60.
    const bool fullAfter = vector->end + 1 >= vector->capacity;
    // Grow first, so that a failure leaves the vector as it was.
    if (fullAfter) {
        if (vector->capacity > INT_MAX / 2 ||
            static_cast<size_t>(vector->capacity) * 2 > SIZE_MAX / sizeof(char*)) {
            return -1;
        }
        const int grown = vector->capacity * 2;
        auto* array = static_cast<char**>(std::realloc(vector->array, static_cast<size_t>(grown) * sizeof(char*)));
        if (array == nullptr) return -1;
        // realloc leaves the added part undefined, while StringVectorFree looks for the first null
        // entry.
        for (int i = vector->capacity; i < grown; ++i) array[i] = nullptr;
        vector->array = array;
        vector->capacity = grown;
    }
    // The vector owns this copy; the caller keeps its own text.
    char* copy = strdup(text);
    if (copy == nullptr) return -1;
    vector->array[vector->end++] = copy;
    vector->array[vector->end] = nullptr;
    return 0;
}

void StringVectorFree(StringVector** vector) {
    if (vector == nullptr || *vector == nullptr) return;
    StringVector* v = *vector;
    // Stops at the first null, so an entry set to null in the middle would leave the strings after
    // it unfreed.
    for (int i = 0; i < v->capacity && v->array[i] != nullptr; ++i) std::free(v->array[i]);
    std::free(v->array);
    std::free(v);
    *vector = nullptr;
}

// ------------------------------------------------ lines on a bare socket

namespace {

// One byte: 1 with it in *byte; else the wait's result (0 time-out, -1
// error) or the receive's (0 close, -1 failure) in *failure and 0.
int ReadOneByte(int socket, int timeoutMs, char* byte, int* failure) {
    // Taking one byte at a time leaves whatever follows the newline in the socket for the next
    // reader, such as a stream made on it later.
    const int ready = WaitOn(socket, false, false, timeoutMs);
    if (ready != 1) {
        *failure = ready < 0 ? -1 : 0;
        return 0;
    }
    const int received = CCRecvChecked(socket, byte, 1, 0);
    if (received != 1) {
        *failure = received < 0 ? -1 : 0;
        return 0;
    }
    return 1;
}

// White space as the C locale's isspace has it.
bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

namespace {

int ReadLineUntil(int socket, CCString& text, int timeoutMs, const uint32_t* deadline) {
    if (socket == -1) return -1;
    text.Assign("");
    // One more than the limit for the NUL. length cannot pass received, which is checked before
    // each store, so the index stays inside.
    char line[kSocketLineMax + 1];
    int length = 0;
    int received = 0;
    char byte = 0;
    int failure = 0;
    for (;;) {
        int wait = timeoutMs;
        if (deadline != nullptr) {
            const int32_t left = static_cast<int32_t>(*deadline - CCGetTickCount());
            if (left <= 0) break;
            // Unlike WaitBudget, a time-out of 0 stays 0 here and keeps polling.
            if (wait < 0 || wait > left) wait = left;
        }
        // A time-out, a close or an error ends the line just as a newline does, and what has come
        // so far is returned. A result of 0 may thus be an empty line or no line at all.
        if (ReadOneByte(socket, wait, &byte, &failure) != 1 || byte == '\n') break;
        // Every byte counts, a NUL too: a peer sending nothing but NULs
        // must not keep the line open for ever.
        if (++received > kSocketLineMax) return -1;
        if (byte != '\0') line[length++] = byte;
    }
    while (length > 0 && IsWhiteSpace(line[length - 1])) --length;
    line[length] = '\0';
    // Comes after the trimming, so white space the peer sent escaped at the end of the line is
    // kept.
    CCUrlUnescape(line);
    text.Assign(line);
    return text.Length();
}

}  // namespace

int SocketReadLine(int socket, CCString& text, int timeoutMs) {
    // Null stands for no deadline, since any tick value could be a real one.
    return ReadLineUntil(socket, text, timeoutMs, nullptr);
}

// timeoutMs bounds the wait for each byte, the deadline the whole line: a peer that sends a byte
// just before each time-out is still cut off.
int SocketReadLineBefore(int socket, CCString& text, int timeoutMs, uint32_t deadline) {
    return ReadLineUntil(socket, text, timeoutMs, &deadline);
}

// Reads at most size - 1 bytes; the rest of a longer line stays in the socket and comes with the
// next call.
int SocketReadLineBuf(int socket, char* buffer, int size, int timeoutMs) {
    if (socket == -1 || buffer == nullptr || size < 1) return -1;
    int length = 0;
    char byte = 0;
    int failure = 0;
    while (length < size - 1) {
        if (ReadOneByte(socket, timeoutMs, &byte, &failure) != 1) {
            // Here the partial line is left in the buffer, neither trimmed nor unescaped, and the
            // result is 0 or -1 instead of its length. An empty line gives 0 too.
            buffer[length] = '\0';
            return failure;
        }
        buffer[length++] = byte;
        if (byte == '\n') break;
    }
    buffer[length] = '\0';
    CCTrimRightBuf(buffer);
    CCUrlUnescape(buffer);
    return static_cast<int>(std::strlen(buffer));
}

int SocketWriteLine(int socket, const char* text, int count) {
    // The upper bound keeps count * 3 + 3 within int.
    if (socket == -1 || text == nullptr || count < 0 || count > (INT_MAX - 3) / 3) return -1;
    // Every byte escaped, the one byte the escaping rule keeps free (it
    // writes an escape only with more than 3 bytes of room left), the
    // newline and the NUL.
    const int size = count * 3 + 3;
    auto* line = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    if (line == nullptr) return -1;
    // Told one byte less than there is, so that the newline still fits before the NUL. It is added
    // after the escaping, or it would be escaped as well.
    if (CCEscapeControls(line, size - 1, text, count) == nullptr) {
        std::free(line);
        return -1;
    }
    const int length = static_cast<int>(std::strlen(line));
    line[length] = '\n';
    line[length + 1] = '\0';
    const int sent = CCSendAll(socket, line, length + 1, 0);
    std::free(line);
    // Success gives the caller's count, not the longer escaped length; anything else is passed on
    // as CCSendAll returned it.
    return sent == length + 1 ? count : sent;
}

int SocketWriteString(int socket, const char* text) {
    if (text == nullptr) return -1;
    return SocketWriteLine(socket, text, static_cast<int>(std::strlen(text)));
}

int SocketSendReply(int socket, int ok, const char* text) {
    CCString line(ok ? "OK " : "ERROR ");
    // The result counts the prefix: ok with "done" sends "OK done" and gives 7. A null text sends
    // the prefix alone.
    if (text != nullptr && line.Append(text) != 0) return -1;
    return SocketWriteString(socket, line.GetString());
}
