/*
 * Sends the XML writer's pieces to a file descriptor or into a string. Inside a bracket the
 * descriptor sink gathers pieces in one block, which goes out when the next piece does not fit or
 * the outermost bracket closes. The first failure sticks until that bracket ends, so the writer
 * learns of it there at the latest.
 */
#include "support/xmlsink.h"

#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "platform/filesystem.h"
#include "support/xmlresult.h"

int XmlSink::WriteBytes(const char* bytes, size_t length) {
    try {
        const std::string text(bytes, length);
        return Write(text.c_str());
    } catch (const std::bad_alloc&) {
        return XML_NO_MEMORY;
    }
}

// ------------------------------------------------------------ descriptor

XmlFdSink::~XmlFdSink() {
    Deliver();
    fd_ = -1;
}

void XmlFdSink::SetFd(int fd) {
    Deliver();
    fd_ = fd;
}

int XmlFdSink::Deliver() {
    if (held_ == 0) return XML_OK;
    const size_t size = held_;
    // Cleared before the write, so a block that failed is not sent again by a later call or the
    // destructor.
    held_ = 0;
    return zqplat::WriteAll(fd_, block_.get(), size) == 0 ? XML_OK : XML_WRITE_FAILED;
}

int XmlFdSink::Write(const char* text) {
    if (text == nullptr) return XML_OK;
    return WriteBytes(text, std::strlen(text));
}

int XmlFdSink::WriteBytes(const char* bytes, size_t length) {
    if (brackets_ == 0 || block_ == nullptr) {
        return zqplat::WriteAll(fd_, bytes, length) == 0 ? XML_OK : XML_WRITE_FAILED;
    }
    if (failed_ != 0) return failed_;
    // With 65,000 bytes held, a piece of 1,000 would pass 65,536: the 65,000 go out first and the
    // piece starts the block anew.
    if (held_ + length > kBlockSize) {
        if ((failed_ = Deliver()) != 0) return failed_;
        // A piece as large as a block gains nothing from a copy.
        if (length >= kBlockSize) {
            failed_ = zqplat::WriteAll(fd_, bytes, length) == 0 ? XML_OK : XML_WRITE_FAILED;
            return failed_;
        }
    }
    std::memcpy(block_.get() + held_, bytes, length);
    held_ += length;
    return XML_OK;
}

void XmlFdSink::BeginBuffering() {
    if (brackets_++ > 0) return;
    failed_ = XML_OK;
    // Without a block the sink simply writes every piece at once.
    if (block_ == nullptr) block_.reset(new (std::nothrow) char[kBlockSize]);
}

int XmlFdSink::EndBuffering() {
    if (brackets_ == 0) return XML_OK;
    // An inner end delivers nothing and only passes on a failure already seen.
    if (--brackets_ > 0) return failed_;
    int rc = failed_ != 0 ? failed_ : Deliver();
    held_ = 0;
    failed_ = XML_OK;
    return rc;
}

// ------------------------------------------------------------ string

int XmlStringSink::Write(const char* text) {
    if (text == nullptr) return XML_OK;
    return text_.Append(text) == 0 ? XML_OK : XML_WRITE_FAILED;
}

int XmlStringSink::WriteBytes(const char* bytes, size_t length) {
    // The cast below would cut a longer length, and a partial append would pass for a complete
    // one.
    if (length > UINT_MAX) return XML_WRITE_FAILED;
    return text_.AppendN(bytes, static_cast<unsigned int>(length)) == 0 ? XML_OK : XML_WRITE_FAILED;
}
