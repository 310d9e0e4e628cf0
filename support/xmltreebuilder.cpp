/*
 * Turns SAX events into a tree of XmlNode objects, converting each name and text to UTF-8 on the
 * way. startElement moves current_ down to the new element and endElement moves it back up, while
 * openText_ marks the text node that further character runs extend. Each node is charged to the
 * budget before it is added, so an exception from Charge leaves the tree as it stood. Text and
 * names pass through one shared buffer, which the next conversion overwrites.
 */
#include "support/xmltreebuilder.h"

#include <new>
#include <string>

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

// Works on single UTF-8 bytes: those of a multi-byte character are all 0x80 or above, so none is
// mistaken for white space.
bool IsTrimmed(char c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace

bool TranscodeToUtf8(XMLTranscoder* transcoder, const XMLCh* text, XMLSize_t count, std::string& out) {
    out.clear();
    if (transcoder == nullptr || text == nullptr) return false;
    if (count == 0) return true;
    try {
        // Three bytes hold any unit; a surrogate pair needs four for two units.
        out.resize(count * 3);
        auto* buffer = reinterpret_cast<XMLByte*>(out.data());
        const XMLSize_t size = out.size();
        XMLSize_t done = 0;
        XMLSize_t produced = 0;
        // One call may convert only part of the text, so the loop goes on from where the last one
        // stopped. Characters the encoding cannot represent are replaced rather than thrown on.
        while (done < count && produced < size) {
            XMLSize_t eaten = 0;
            produced += transcoder->transcodeTo(text + done, count - done, buffer + produced,
                                                size - produced, eaten, XMLTranscoder::UnRep_RepChar);
            // No progress would otherwise repeat the same call without end.
            if (eaten == 0) break;
            done += eaten;
        }
        // Cuts the buffer to the bytes really written: 5 ASCII units reserve 15 bytes and keep 5.
        // A partial conversion keeps nothing.
        out.resize(done == count ? produced : 0);
        return done == count;
    } catch (const XMLException&) {
    } catch (const std::bad_alloc&) {
    }
    out.clear();
    return false;
}

void TranscodeToUtf8(XMLTranscoder* transcoder, const XMLCh* text, CCString& out) {
    if (text == nullptr) {
        out = "";
        return;
    }
    TranscodeToUtf8(transcoder, text, xercesc::XMLString::stringLen(text), out);
}

void TranscodeToUtf8(XMLTranscoder* transcoder, const XMLCh* text, XMLSize_t count, CCString& out) {
    out = "";
    std::string utf8;
    if (!TranscodeToUtf8(transcoder, text, count, utf8) || utf8.empty()) return;
    out.SetN(utf8.data(), static_cast<unsigned int>(utf8.size()));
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
    // A transcoder that comes with a failure code is dropped as well, so that a null pointer is
    // the one sign of having none.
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
    // Both pointers may lead into the tree that now goes to the caller, so they are cleared before
    // the element is detached.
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
    // Compared before subtracting, since the unsigned budget would wrap. With 100 left, an element
    // named "item" costs 4 + 64 = 68 and leaves 32; a second one no longer fits and stops the
    // parse.
    if (cost > budget_) {
        budget_ = 0;
        problem_ = 1;
        hitBound_ = true;
        throw SAXException("document builds a tree beyond its budget");
    }
    budget_ -= cost;
}

const std::string& XmlTreeBuilder::Utf8(const XMLCh* text, XMLSize_t count) {
    // Names, paths, sums and modes are ASCII: those units are their own
    // UTF-8 bytes, and narrowing them directly spares the transcoder a call
    // per node. Anything else goes through the transcoder.
    if (text != nullptr && transcoder_ != nullptr) {
        XMLSize_t i = 0;
        while (i < count && text[i] < 0x80) ++i;
        if (i == count) {
            try {
                utf8_.resize(count);
            } catch (const std::bad_alloc&) {
                utf8_.clear();
                return utf8_;
            }
            for (i = 0; i < count; ++i) utf8_[i] = static_cast<char>(text[i]);
            return utf8_;
        }
    }
    TranscodeToUtf8(transcoder_, text, count, utf8_);
    return utf8_;
}

const std::string& XmlTreeBuilder::Utf8(const XMLCh* text) {
    return Utf8(text, text != nullptr ? xercesc::XMLString::stringLen(text) : 0);
}

void XmlTreeBuilder::startElement(const XMLCh* const name, AttributeList& attributes) {
    // Text before a child element ends here; text after the child starts a node of its own.
    CloseText();
    // Counted before the check: with a bound of 2, the third nested element makes depth_ 3 and is
    // refused before its node exists.
    if (++depth_ > maxDepth_) {
        problem_ = 1;
        hitBound_ = true;
        throw SAXException("document nests deeper than its bound");
    }
    const std::string& utf8 = Utf8(name);
    Charge(static_cast<uint64_t>(utf8.size()), true);
    XmlNode* element = XmlNode::AddChild(current_, XML_ELEMENT, utf8.c_str());
    current_ = element;
    XmlNode::TrimLeft(element);
    XmlNode::TrimRight(element);
    if (element == nullptr) return;

    const XMLSize_t count = attributes.getLength();
    for (XMLSize_t i = 0; i < count; ++i) {
        // name="value" with the value as delivered: references resolved,
        // nothing escaped (the writer escapes on the way out).
        attribute_ = Utf8(attributes.getName(i));
        attribute_ += "=\"";
        attribute_ += Utf8(attributes.getValue(i));
        attribute_ += '"';
        Charge(static_cast<uint64_t>(attribute_.size()), true);
        XmlNode::AddChild(element, XML_ATTRIBUTE, attribute_.c_str());
    }
}

void XmlTreeBuilder::characters(const XMLCh* const chars, const XMLSize_t length) {
    const std::string& utf8 = Utf8(chars, length);
    // Later runs are appended untrimmed, since their leading white space lies inside the text. The
    // runs "\n  ab" and " cd \n" give "ab cd" once CloseText has trimmed the end.
    if (openText_ != nullptr) {
        Charge(static_cast<uint64_t>(utf8.size()), false);
        XmlNode::AppendText(openText_, utf8.c_str());
        return;
    }
    const char* text = utf8.c_str();
    while (*text != '\0' && IsTrimmed(*text)) ++text;
    // A run of white space alone opens no node and costs nothing.
    if (*text == '\0') return;
    Charge(static_cast<uint64_t>(utf8.size()), true);
    openText_ = XmlNode::AddChild(current_, XML_TEXT, text);
}

void XmlTreeBuilder::endElement(const XMLCh* const /*name*/) {
    CloseText();
    --depth_;
    // Back to the parent, so that what follows becomes a sibling of the closed element.
    current_ = XmlNode::Parent(current_);
}

// A mere warning counts as a problem too, just like the errors below.
void XmlTreeBuilder::warning(const SAXParseException& /*exception*/) { problem_ = 1; }

void XmlTreeBuilder::error(const SAXParseException& /*exception*/) { problem_ = 1; }

void XmlTreeBuilder::fatalError(const SAXParseException& /*exception*/) { problem_ = 1; }

// Clears the problem flag alone; hitBound_, the budget left and the depth keep their values.
void XmlTreeBuilder::resetErrors() { problem_ = 0; }

InputSource* XmlTreeBuilder::resolveEntity(const XMLCh* const /*publicId*/,
                                           const XMLCh* const /*systemId*/) {
    // The parser adopts the source. Empty, it expands the entity to nothing
    // instead of letting the library open the file or URL it names: package
    // headers and the update index come from outside.
    static const XMLByte kNothing[1] = {0};
    // The last argument leaves the buffer with its owner, so deleting the source does not free the
    // static array.
    return new MemBufInputSource(kNothing, 0, "", false);
}
