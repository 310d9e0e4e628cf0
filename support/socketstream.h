// A small stdio-like layer over one connected TCP socket, and line routines
// that read and write one text line directly on a socket.
//
// A SocketStreamPair holds a buffered read stream and a buffered write
// stream on one socket. The streams fill and empty their buffers through
// callbacks that wait on the socket with CCSelect (foundation/ccnet.h), so
// the socket may be non-blocking. The layer is plain records and functions
// with int results; -1 means failure unless a comment says otherwise.
//
// Failure is sticky per stream: the first failure (a wait that times out, a
// failed receive or send, the peer's close on the read side) sets atEnd, and
// every later operation on the stream does nothing and reports -1, a short
// count or none. errorCode keeps the first error only: the socket layer's
// code, or 9999 when a failure came without one (a read wait that timed
// out).
//
// A socket is valid unless it is -1: descriptor 0 is a socket like any other.
//
// Threads: a stream, a pair or a socket's line is used by one thread at a
// time; nothing here locks.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>

class CCString;
class LowSpeedRule;

// The error code recorded when a failure came without a code of its own.
constexpr int kStreamErrorNoCode = 9999;
// Longest line (terminator excluded) that SocketReadLine accepts.
constexpr int kSocketLineMax = 10240;

struct SocketStream;
struct SocketStreamPair;
struct StringVector;

// Refills an empty read stream from its socket; records failures in the
// stream.
using StreamFillCallback = void (*)(SocketStream* stream);
// Empties a write stream into its socket; atClose is 1 when the stream is
// being closed (the socket callback ignores it). Failures are recorded in
// the stream.
using StreamFlushCallback = void (*)(SocketStream* stream, int atClose);

// One direction of a pair; it owns its buffer (storage). Positions are
// pointers into the buffer.
struct SocketStream {
    SocketStreamPair* pair;  // owner; the socket is taken from it
    int isRead;              // 1 read stream, 0 write stream
    int atEnd;               // end of data, closed or failed: tested first by every operation
    int closed;              // set by StreamClose
    int errorCode;           // first error recorded, 0 none
    int timeoutMs;           // read wait; 0 receives without waiting for readability
    int hasDeadline;         // set by StreamSetDeadline
    uint32_t deadline;       // CCGetTickCount value after which no wait, receive or send is made
    LowSpeedRule* lowSpeed;  // borrowed; read streams: set by StreamSetLowSpeed, else null
    StreamFillCallback fill;    // read streams only
    StreamFlushCallback flush;  // write streams only
    int bufferSize;
    char* readPos;    // next byte to hand out
    char* writePos;   // next free byte (write) or end of the received bytes (read)
    char* limit;      // end of what can be read (read) or written (write)
    char* bufferEnd;  // end of the buffer
    char* buffer;     // start of the buffer: storage's bytes
    std::unique_ptr<char[]> storage;
};

// An array of owned texts ended by a NULL entry.
struct StringVector {
    char** array;  // capacity entries; array[end] is NULL
    int capacity;
    int end;       // the slot after the last text
};

struct SocketStreamPair {
    int socket;
    SocketStream* readStream;
    SocketStream* writeStream;
    StringVector* headers;  // handed to the creator; the streams never use it
};

// ------------------------------------------------------------ pairs

// Makes the pair on socket, a header vector with room for 45 entries and
// both streams (read buffer readSize, write buffer writeSize bytes; each at
// least 1). 0 with every out parameter that is not null filled; -1 with
// nothing left allocated (a socket of -1, a null pair out, sizes below 1,
// no memory). The pair does not own the socket: destroying it leaves the
// socket open.
int StreamPairCreate(int socket, int readSize, int writeSize, SocketStreamPair** pair,
                     SocketStream** readStream, SocketStream** writeStream, char*** headers);
// Nothing for a null pointer, no pair or a pair without a read stream.
// Otherwise closes the write stream (which flushes it), frees both streams
// and the header vector and the pair, and sets *pair to null.
void StreamPairDestroy(SocketStreamPair** pair);
// Replaces the pair's header vector by an empty one with room for 30
// entries and hands out its array (when headers is not null). 0, or -1 (the
// old vector kept) for a null pair or no memory.
int StreamPairResetHeaders(SocketStreamPair* pair, char*** headers);

// One stream of the pair with a buffer of size bytes and its callback
// (fill for a read stream, flush for a write stream); null for size below
// 1 or no memory.
SocketStream* StreamNew(SocketStreamPair* pair, int size, int isRead);
// Frees a buffer taken apart from the stream, then the stream; sets
// *stream to null. Nothing for null.
void StreamFree(SocketStream** stream);

// ------------------------------------------------------------ reading

// Up to size * count bytes; the number of whole items read (0 when size or
// count is 0 or below, or their product does not fit an int).
int StreamRead(void* buffer, int size, int count, SocketStream* stream);
// n bytes, refilling as often as needed; fewer when the stream ends or
// fails; 0 for n of 0 or below or when atEnd is already set.
int StreamReadBytes(void* buffer, int n, SocketStream* stream);
// The next byte (0 to 255); -1 at the end or on failure.
int StreamGetc(SocketStream* stream);
// Up to n - 1 bytes, stopping after a newline (kept), NUL-terminated;
// buffer, or null (buffer untouched) when not a single byte could be read.
// n of 1 gives an empty text; n below 1 or a null buffer gives null.
char* StreamGets(char* buffer, int n, SocketStream* stream);

// ------------------------------------------------------------ writing

// size * count bytes; the number of whole items, 0 when size or count is 0,
// -1 on failure (also when the product does not fit an int).
int StreamWrite(const void* buffer, int size, int count, SocketStream* stream);
// -1 when atEnd is set or on a read stream; 0 for n = 0; copies into the
// buffer, flushing whenever it is full; n, or -1 when a flush fails (the
// bytes before it may have gone out).
int StreamWriteBytes(const void* buffer, int n, SocketStream* stream);
// Stores one byte (flushing first when the buffer is full); the byte, or
// -1 on a read stream, a failed stream or a failed flush.
int StreamPutc(int byte, SocketStream* stream);
// StreamWriteBytes of the text without its NUL; -1 for null.
int StreamPuts(const char* text, SocketStream* stream);

// Formatted write; the number of bytes written, or -1. Conversions:
//   short form: '%', an optional size letter, the conversion:
//     d i (int; h short; l 32-bit)  o u x X (unsigned; h, l likewise)
//     c p (no size letter)  e E g G (double; L is taken as double too)
//     s (no size letter; written as it stands)  %% (one '%')
//     n (the count so far into an int; h a short; l a 32-bit int)
//   long form, for anything with flags, a width, a precision, or f:
//     up to 5 flags of "-0+ #"; a width of at most 6 digits or '*' (an int,
//     |value| <= 999999; negative means left-justified); '.' and a
//     precision of at most 6 digits or '*' (negative counts as 0, above
//     999999 fails; no digits is 0); a size letter h, l or L; one of
//     d i o u x X c p e E f g G s.
// Fails with -1 (what came before stays written): a '%' at the end of the
// format, an unknown conversion, a size letter the conversion does not take
// (d..X take h and l, e E f g G take L, the rest none), the limits above,
// a null %s text, no memory, a rendering that does not fit its room, or a
// failed write.
// (No printf format attribute: 'l' here is the 32-bit integer, which the
// compiler's check would take for a 64-bit long.)
int StreamPrintf(SocketStream* stream, const char* format, ...);
int StreamVPrintf(SocketStream* stream, const char* format, va_list arguments);

// 0 without doing anything on a read stream or one whose atEnd is set;
// else runs flush: -1 when the stream has failed, else 0.
int StreamFlush(SocketStream* stream);
// Once only (a second call gives 0, or -1 when an error is recorded): a
// write stream that has not failed is flushed; closed and atEnd are set
// and the buffer gives and takes nothing more. -1 when an error code is
// recorded, else 0. The socket stays open.
int StreamClose(SocketStream* stream);

// ------------------------------------------------------------ state

// -1 when atEnd is set, else 0.
int StreamError(SocketStream* stream);
int StreamErrorCode(SocketStream* stream);
// Unless an error is recorded already: errorCode = code (9999 for 0) and
// atEnd set. A later error never replaces the first.
void StreamSetError(SocketStream* stream, int code);
int StreamSetTimeout(SocketStream* stream, int milliseconds);
// Bounds every later wait of the stream (the read time-out and the flush's
// wait for room) by the monotonic tick (CCGetTickCount): once it has
// passed, a fill or a flush fails (9999, or the socket's code). 0.
int StreamSetDeadline(SocketStream* stream, uint32_t tick);
// Read streams: every later fill counts what it receives in rule and waits
// no longer than the rule allows; once the rule has failed, a fill fails
// (9999). The rule is borrowed and must outlive the stream's reading; null
// for none. 0; -1 on a write stream.
int StreamSetLowSpeed(SocketStream* stream, LowSpeedRule* rule);
int StreamGetTimeout(SocketStream* stream, int* milliseconds);
// Write streams only: -1 for a read stream, a failed stream or a size below
// 512; 0 when unchanged; else flushes (-1 when that fails), takes a new
// buffer apart from the stream (-1 without memory, the old one kept), frees
// the old one when it was apart, and starts empty. 0.
int StreamSetBufferSize(SocketStream* stream, int size);
// 0 when atEnd is set; else asks with zero wait whether the socket has an
// exceptional condition: none gives 1; anything else sets atEnd and gives 0.
int StreamCheckSocket(SocketStream* stream);

// The callbacks the streams are made with.
void StreamFillFromSocket(SocketStream* stream);
void StreamFlushToSocket(SocketStream* stream, int atClose);

// ------------------------------------------------------- string vectors

// A vector with a zeroed array of capacity entries (at least 1); null for a
// capacity below 1 or no memory.
StringVector* StringVectorNew(int capacity);
// Stores a copy of text at the end; when the array is then full its
// capacity doubles before the closing NULL is written. 0; -1 with the
// vector unchanged for a null vector or text, no memory, or a capacity
// that cannot double.
int StringVectorAppend(StringVector* vector, const char* text);
// Frees the texts up to the first NULL, the array and the vector; sets
// *vector to null. Nothing for null.
void StringVectorFree(StringVector** vector);

// ------------------------------------------------ lines on a bare socket
// These read one byte per receive, so that they never take bytes beyond
// the line's end from the socket: whatever follows the line (a TLS
// handshake after a proxy's reply) is left for the next reader. Each byte
// is waited for with CCSelect up to timeoutMs (negative: without limit).

// Empties text, then reads up to a newline (not kept), a time-out, a
// failed receive or the peer's close; NUL bytes add nothing to the text
// but count against the line's length like any byte. Then removes
// trailing white space and decodes %XX escapes. The text's length; -1 for
// the socket -1 or a line longer than kSocketLineMax bytes (text is then
// empty and what follows the first kSocketLineMax + 1 bytes stays unread).
int SocketReadLine(int socket, CCString& text, int timeoutMs);
// SocketReadLine whose waits also end at the monotonic tick deadline
// (CCGetTickCount): a line still unfinished then ends as at a time-out.
int SocketReadLineBefore(int socket, CCString& text, int timeoutMs, uint32_t deadline);
// Reads into buffer up to size - 1 bytes or through a newline. A time-out
// or wait error gives the wait's result (0 or -1), a failed receive or the
// peer's close the receive's result (-1 or 0); in both cases the buffer
// holds the bytes read so far, terminated. Otherwise the text is cut at CR
// or LF and trailing blanks, %XX escapes are decoded, and the result is its
// length. -1 for the socket -1, a null buffer or a size below 1.
int SocketReadLineBuf(int socket, char* buffer, int size, int timeoutMs);
// Escapes the count bytes of text (controls, DEL and '%' as %XX), appends
// "\n" and sends the whole line. count when every byte went out; -1 for the
// socket -1, a null text, a negative count, no memory or a failed escape;
// else the send's result.
int SocketWriteLine(int socket, const char* text, int count);
// SocketWriteLine with the text's length (-1 for null).
int SocketWriteString(int socket, const char* text);
// Sends "OK " + text when ok is not 0, else "ERROR " + text, as one line.
int SocketSendReply(int socket, int ok, const char* text);
