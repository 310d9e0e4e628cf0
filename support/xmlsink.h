// The outputs of the XML writer: a file descriptor or a string.
#pragma once

#include "foundation/ccobject.h"
#include "foundation/ccstring.h"

// Where XmlNode::Write sends its pieces.
class XmlSink {
public:
    virtual ~XmlSink() = default;
    // Takes a NUL-terminated text: 0 when all of it was taken, non-zero on
    // failure.
    virtual int Write(const char* text) = 0;
};

// Writes to a descriptor that the caller opened and will close; the bytes go
// out untranslated (LF line ends).
class XmlFdSink : public XmlSink, public CCObject {
public:
    explicit XmlFdSink(int fd) : fd_(fd) {}
    ~XmlFdSink() override { fd_ = -1; }
    XmlFdSink(const XmlFdSink&) = delete;
    XmlFdSink& operator=(const XmlFdSink&) = delete;

    void SetFd(int fd) { fd_ = fd; }
    // Writes every byte, taking partial writes and interrupted calls in its
    // stride. 0 (also for a null text); 2 when a write failed.
    int Write(const char* text) override;

private:
    int fd_;
};

// Collects the text in memory.
class XmlStringSink : public XmlSink, public CCObject {
public:
    XmlStringSink() = default;
    ~XmlStringSink() override = default;

    // Appends the text: 0; 2 when the collected text cannot grow (a short
    // copy must not pass for a complete one). A null text changes nothing.
    int Write(const char* text) override;
    CCString Text() const { return text_; }

private:
    CCString text_;
};
