// The outputs of the XML writer: a file descriptor or a string.
#pragma once

#include <cstddef>
#include <memory>

#include "foundation/ccobject.h"
#include "foundation/ccstring.h"

// Where XmlNode::Write sends its pieces.
//
// The writer hands over many small pieces (a tag, a tab, a text), so a sink
// may gather them: XmlNode::Write calls BeginBuffering before its first
// piece and EndBuffering before it returns, and a sink may hold the pieces
// in between, as long as EndBuffering delivers them and reports any failure
// (which XmlNode::Write then returns). Outside such a bracket every Write
// delivers at once.
class XmlSink {
public:
    virtual ~XmlSink() = default;
    // Takes a NUL-terminated text: 0 when all of it was taken, non-zero on
    // failure.
    virtual int Write(const char* text) = 0;
    // Takes length bytes (no NUL needed): the same results as Write. The
    // default makes a NUL-terminated copy for Write; sinks that can take
    // bytes as they are override it, which spares the writer a copy per
    // piece.
    virtual int WriteBytes(const char* bytes, size_t length);
    // Opens and closes a bracket of writes (see above). EndBuffering gives 0
    // when everything written since BeginBuffering has been delivered, else
    // the code of the failure. The defaults hold nothing.
    virtual void BeginBuffering() {}
    virtual int EndBuffering() { return 0; }
};

// Writes to a descriptor that the caller opened and will close; the bytes go
// out untranslated (LF line ends). Between BeginBuffering and EndBuffering
// the pieces are gathered into blocks of 64 KiB, so that a large document
// costs a system call per block rather than per piece; outside the bracket
// every piece is written at once. A bracket left open is delivered by
// SetFd and by the destructor (whose failure nobody hears: close brackets).
class XmlFdSink : public XmlSink, public CCObject {
public:
    explicit XmlFdSink(int fd) : fd_(fd) {}
    ~XmlFdSink() override;
    XmlFdSink(const XmlFdSink&) = delete;
    XmlFdSink& operator=(const XmlFdSink&) = delete;

    // Delivers what is held to the old descriptor first.
    void SetFd(int fd);
    // Writes every byte, taking partial writes and interrupted calls in its
    // stride. 0 (also for a null text); 2 when a write failed. Within a
    // bracket, a failure may show only at a later call or at EndBuffering;
    // after a failure the bracket takes nothing more and EndBuffering gives 2.
    int Write(const char* text) override;
    int WriteBytes(const char* bytes, size_t length) override;
    void BeginBuffering() override;
    int EndBuffering() override;

private:
    static constexpr size_t kBlockSize = 64 * 1024;
    // Writes out what is held; 0 or 2.
    int Deliver();

    int fd_;
    int brackets_ = 0;  // open BeginBuffering calls
    int failed_ = 0;    // the first failure within the open bracket
    std::unique_ptr<char[]> block_;
    size_t held_ = 0;
};

// Collects the text in memory.
class XmlStringSink : public XmlSink, public CCObject {
public:
    XmlStringSink() = default;
    ~XmlStringSink() override = default;

    // Appends the text: 0; 2 when the collected text cannot grow (a short
    // copy must not pass for a complete one). A null text changes nothing.
    int Write(const char* text) override;
    int WriteBytes(const char* bytes, size_t length) override;
    CCString Text() const { return text_; }

private:
    CCString text_;
};
