#include "support/xmlsink.h"

#include <cstring>

#include "platform/filesystem.h"
#include "support/xmlresult.h"

int XmlFdSink::Write(const char* text) {
    if (text == nullptr) return XML_OK;
    return zqplat::WriteAll(fd_, text, std::strlen(text)) == 0 ? XML_OK : XML_WRITE_FAILED;
}

int XmlStringSink::Write(const char* text) {
    if (text == nullptr) return XML_OK;
    return text_.Append(text) == 0 ? XML_OK : XML_WRITE_FAILED;
}
