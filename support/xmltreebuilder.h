// The SAX handler that turns the parser library's events into an XmlNode
// tree, and the UTF-16 to UTF-8 conversion it uses.
#pragma once

#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/TransService.hpp>

#include "foundation/ccstring.h"

#include <cstdint>
#include <string>

class XmlNode;

// What the budget charges a node beside its text: about what the node and
// its string take in memory.
inline constexpr uint64_t kXmlNodeCost = 64;

// Builds the tree under a document node (XML_DOCUMENT) as the events come:
// element names and texts in UTF-8, attributes as name="value" children
// ahead of the other children, text runs merged into one node and trimmed on
// both sides, white space between elements dropped. Comments, processing
// instructions and the document type leave no trace.
//
// Safe form: external entities (general and parameter) resolve to an empty
// input, so no file or URL a document names is ever opened.
//
// Bounded: every node is charged its text's bytes plus kXmlNodeCost against
// a budget (SetBudget; unbounded until set). The charge that would pass the
// budget marks the parse as failed and stops it with a SAXException, so a
// small document cannot build a huge tree (attribute defaults declared in a
// DTD are copied into every element, for instance); the nodes built so far
// stay. Nesting is bounded the same way (SetMaxDepth; unbounded until set):
// an element deeper than the bound stops the parse as a failure, so that a
// small document of nested elements cannot make every later writer of the
// tree indent without end.
//
// One document per builder: once the top element is taken nothing more is
// added. Used by one thread at a time.
class XmlTreeBuilder : public xercesc::HandlerBase {
public:
    // Needs the parser library started (XmlPlatformAcquire).
    XmlTreeBuilder();
    // Deletes the tree it still holds.
    ~XmlTreeBuilder() override;
    XmlTreeBuilder(const XmlTreeBuilder&) = delete;
    XmlTreeBuilder& operator=(const XmlTreeBuilder&) = delete;

    // 1 once a warning, error or fatal error was reported since the parse
    // began (or the parse was stopped by an exception), else 0.
    int HadErrors() const { return problem_; }
    // True once the budget or the depth bound stopped the parse.
    bool HitBound() const { return hitBound_; }
    // The top element, detached and now the caller's; null when none.
    // Afterwards the builder adds nothing more.
    XmlNode* TakeTopElement();
    // True when the library's UTF-8 transcoder could not be made.
    bool NoTranscoder() const { return transcoder_ == nullptr; }

    // --- document handler ---
    void characters(const XMLCh* const chars, const XMLSize_t length) override;
    void startElement(const XMLCh* const name, xercesc::AttributeList& attributes) override;
    void endElement(const XMLCh* const name) override;

    // --- error handler: note the problem, never throw, never print ---
    void warning(const xercesc::SAXParseException& exception) override;
    void error(const xercesc::SAXParseException& exception) override;
    void fatalError(const xercesc::SAXParseException& exception) override;
    void resetErrors() override;

    // --- entity resolver: every external entity reads as empty ---
    xercesc::InputSource* resolveEntity(const XMLCh* const publicId,
                                        const XMLCh* const systemId) override;

    // Marks the parse as failed; for failures the library reports by
    // exception rather than through the error handler.
    void NoteProblem() { problem_ = 1; }
    // The most the tree may be charged from now on.
    void SetBudget(uint64_t budget) { budget_ = budget; }
    // The deepest element allowed, the top element being at depth 1.
    void SetMaxDepth(int depth) { maxDepth_ = depth; }

private:
    // Charges one piece of text (and a node when newNode); over the budget it
    // notes the problem and throws the library's SAXException.
    void Charge(uint64_t textBytes, bool newNode);

    // Closes the open text node: trims it on the right and forgets it.
    void CloseText();

    // The text (NUL-terminated, or count units) in UTF-8, in a buffer the
    // builder keeps for every event: valid until the next call.
    const std::string& Utf8(const XMLCh* text, XMLSize_t count);
    const std::string& Utf8(const XMLCh* text);

    XmlNode* document_;
    XmlNode* current_;
    XmlNode* openText_ = nullptr;
    int problem_ = 0;
    uint64_t budget_ = UINT64_MAX;
    bool hitBound_ = false;
    int depth_ = 0;
    int maxDepth_ = INT32_MAX;
    xercesc::XMLTranscoder* transcoder_ = nullptr;
    std::string utf8_;
    std::string attribute_;
};

// The text (NUL-terminated, or the first count units) in UTF-8 in out. out
// is emptied first and stays empty for a null transcoder or text, or when
// the buffer cannot be allocated or the text cannot be converted.
void TranscodeToUtf8(xercesc::XMLTranscoder* transcoder, const XMLCh* text, CCString& out);
void TranscodeToUtf8(xercesc::XMLTranscoder* transcoder, const XMLCh* text, XMLSize_t count,
                     CCString& out);
// The same into a std::string, whose capacity is reused: true when the
// whole text was converted; false, with out empty, otherwise.
bool TranscodeToUtf8(xercesc::XMLTranscoder* transcoder, const XMLCh* text, XMLSize_t count,
                     std::string& out);
