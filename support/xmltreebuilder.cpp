#include "support/xmltreebuilder.h"

#include <new>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/AttributeList.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include "support/xmlnode.h"

using xercesc::AttributeList;
using xercesc::InputSource;
using xercesc::MemBufInputSource;
using xercesc::SAXException;
using xercesc::SAXParseException;
using xercesc::XMLException;
using xercesc::XMLPlatformUtils;
using xercesc::XMLRecognizer;
using xercesc::XMLTranscoder;
using xercesc::XMLTransService;

namespace {

constexpr XMLSize_t kTranscoderBlockSize = 16 * 1024;

bool IsTrimmed(char c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace

void TranscodeToUtf8(XMLTranscoder* transcoder, const XMLCh* text, CCString& out) {
    if (text == nullptr) {
        out = "";
        return;
    }
    TranscodeToUtf8(transcoder, text, xercesc::XMLString::stringLen(text), out);
}

void TranscodeToUtf8(XMLTranscoder* transcoder, const XMLCh* text, XMLSize_t count, CCString& out) {
    out = "";
    if (transcoder == nullptr || text == nullptr || count == 0) return;
    // Three bytes hold any unit; a surrogate pair needs four for two units.
    const XMLSize_t size = count * 3 + 1;
    XMLByte* buffer = new (std::nothrow) XMLByte[size]();
    if (buffer == nullptr) return;
    XMLSize_t done = 0;
    XMLSize_t produced = 0;
    try {
        while (done < count && produced < size - 1) {
            XMLSize_t eaten = 0;
            produced +=
                transcoder->transcodeTo(text + done, count - done, buffer + produced,
                                        size - 1 - produced, eaten, XMLTranscoder::UnRep_RepChar);
            if (eaten == 0) break;
            done += eaten;
        }
        if (done == count) {
            out.SetN(reinterpret_cast<const char*>(buffer), static_cast<unsigned int>(produced));
        }
    } catch (const XMLException&) {
        out = "";
    }
    delete[] buffer;
}

XmlTreeBuilder::XmlTreeBuilder()
    : document_(new (std::nothrow) XmlNode(XML_DOCUMENT, "")), current_(document_) {
    XMLTransService::Codes result = XMLTransService::Ok;
    try {
        transcoder_ = XMLPlatformUtils::fgTransService->makeNewTranscoderFor(
            XMLRecognizer::UTF_8, result, kTranscoderBlockSize);
    } catch (const XMLException&) {
        transcoder_ = nullptr;
    }
    if (result != XMLTransService::Ok) {
        delete transcoder_;
        transcoder_ = nullptr;
    }
}

XmlTreeBuilder::~XmlTreeBuilder() {
    delete transcoder_;
    delete document_;
}

XmlNode* XmlTreeBuilder::TakeTopElement() {
    current_ = nullptr;
    openText_ = nullptr;
    return XmlNode::Detach(XmlNode::FirstChild(document_));
}

void XmlTreeBuilder::CloseText() {
    if (openText_ == nullptr) return;
    XmlNode::TrimRight(openText_);
    openText_ = nullptr;
}

void XmlTreeBuilder::Charge(uint64_t textBytes, bool newNode) {
    const uint64_t cost = textBytes + (newNode ? kXmlNodeCost : 0);
    if (cost > budget_) {
        budget_ = 0;
        problem_ = 1;
        throw SAXException("document builds a tree beyond its budget");
    }
    budget_ -= cost;
}

void XmlTreeBuilder::startElement(const XMLCh* const name, AttributeList& attributes) {
    CloseText();
    CCString utf8;
    TranscodeToUtf8(transcoder_, name, utf8);
    Charge(static_cast<uint64_t>(utf8.Length()), true);
    XmlNode* element = XmlNode::AddChild(current_, XML_ELEMENT, utf8.GetString());
    current_ = element;
    XmlNode::TrimLeft(element);
    XmlNode::TrimRight(element);
    if (element == nullptr) return;

    CCString attributeName;
    CCString value;
    const XMLSize_t count = attributes.getLength();
    for (XMLSize_t i = 0; i < count; ++i) {
        TranscodeToUtf8(transcoder_, attributes.getName(i), attributeName);
        TranscodeToUtf8(transcoder_, attributes.getValue(i), value);
        // name="value" with the value as delivered: references resolved,
        // nothing escaped (the writer escapes on the way out).
        CCString text(attributeName);
        text.Append("=\"");
        text.Append(value.GetString());
        text.Append("\"");
        Charge(static_cast<uint64_t>(text.Length()), true);
        XmlNode::AddChild(element, XML_ATTRIBUTE, text.GetString());
    }
}

void XmlTreeBuilder::characters(const XMLCh* const chars, const XMLSize_t length) {
    CCString utf8;
    TranscodeToUtf8(transcoder_, chars, length, utf8);
    if (openText_ != nullptr) {
        Charge(static_cast<uint64_t>(utf8.Length()), false);
        XmlNode::AppendText(openText_, utf8.GetString());
        return;
    }
    const char* text = utf8.GetString();
    while (*text != '\0' && IsTrimmed(*text)) ++text;
    if (*text == '\0') return;
    Charge(static_cast<uint64_t>(utf8.Length()), true);
    openText_ = XmlNode::AddChild(current_, XML_TEXT, text);
}

void XmlTreeBuilder::endElement(const XMLCh* const /*name*/) {
    CloseText();
    current_ = XmlNode::Parent(current_);
}

void XmlTreeBuilder::warning(const SAXParseException& /*exception*/) { problem_ = 1; }

void XmlTreeBuilder::error(const SAXParseException& /*exception*/) { problem_ = 1; }

void XmlTreeBuilder::fatalError(const SAXParseException& /*exception*/) { problem_ = 1; }

void XmlTreeBuilder::resetErrors() { problem_ = 0; }

InputSource* XmlTreeBuilder::resolveEntity(const XMLCh* const /*publicId*/,
                                           const XMLCh* const /*systemId*/) {
    // The parser adopts the source. Empty, it expands the entity to nothing
    // instead of letting the library open the file or URL it names: package
    // headers and the update index come from outside.
    static const XMLByte kNothing[1] = {0};
    return new MemBufInputSource(kNothing, 0, "", false);
}
