// The bytes of one HTTP reply as the request reads them, whichever path
// carries them (the plain socket streams or a TLS session).
#pragma once

#include "support/socketstream.h"

class HttpReplyInput {
public:
    virtual ~HttpReplyInput() = default;
    // As StreamGets: up to size - 1 bytes through a newline (kept),
    // terminated; false when not a single byte could be read.
    virtual bool Gets(char* line, int size) = 0;
    // Up to n bytes (n at least 1): the count; 0 at the end of the reply;
    // -1 when a read failed, timed out or ran past the deadline.
    virtual int Read(char* buffer, int n) = 0;
    // After Read gave 0: whether the peer ended the reply as its protocol
    // has it end (a plain close; close_notify on TLS).
    virtual bool EndedCleanly() const = 0;
    // Whether a read failed, timed out or ran past the deadline or the
    // low-speed rule (not the peer's close).
    virtual bool Failed() const = 0;
};

// The plain path's input: the read stream of the request's pair.
class StreamReplyInput : public HttpReplyInput {
public:
    explicit StreamReplyInput(SocketStream* stream) : stream_(stream) {}
    bool Gets(char* line, int size) override { return StreamGets(line, size, stream_) != nullptr; }
    int Read(char* buffer, int n) override {
        const int got = StreamRead(buffer, 1, n, stream_);
        if (got > 0) return got;
        return StreamErrorCode(stream_) != 0 ? -1 : 0;
    }
    bool EndedCleanly() const override { return true; }
    bool Failed() const override { return StreamErrorCode(stream_) != 0; }

private:
    SocketStream* stream_;  // borrowed from the request's pair
};
