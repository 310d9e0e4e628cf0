#include "support/xmlsink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

int XmlFdSink::Write(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t written = ::write(fd_, p, left);
        if (written < 0) {
            if (errno == EINTR) continue;  // a signal, not a failed write
            return 2;
        }
        if (written == 0) return 2;  // no progress: would loop for ever
        p += written;
        left -= static_cast<size_t>(written);
    }
    return 0;
}

int XmlStringSink::Write(const char* text) {
    if (text == nullptr) return 0;
    return text_.Append(text) == 0 ? 0 : 2;
}
