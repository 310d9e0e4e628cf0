// XML text to an XmlNode tree, over the SAX parser of the Xerces-C library,
// and the process-wide start of that library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <xercesc/util/XercesDefs.hpp>

#include "foundation/ccobject.h"

XERCES_CPP_NAMESPACE_BEGIN
class SAXParser;
class SecurityManager;
XERCES_CPP_NAMESPACE_END

class XmlNode;
class XmlTreeBuilder;

// The bytes of one document, handed to XmlParser in order as the parse
// needs them, so that a large document never has to stand whole in memory.
class XmlByteSource {
public:
    virtual ~XmlByteSource() = default;
    // Copies the next bytes of the document, at most max, into buffer and
    // gives how many; 0 only at the end of the document (and from then on).
    virtual size_t Read(char* buffer, size_t max) = 0;
};

// How much tree (text bytes, plus kXmlNodeCost per node) one byte of input
// may build. A document builds about its own size and a node for every few
// bytes; DTD attribute defaults copied into every element build without
// bound, and meet this limit.
inline constexpr uint64_t kXmlBudgetPerInputByte = 64;

// One parser serves one document: construct, Parse once, TakeDocument once,
// destroy. Parsers may be made on any thread; each parser and its tree
// belong to the thread that made it.
//
// The parser never validates, never processes namespaces, and never loads
// an external DTD or external entity (they read as empty). It stops a
// document after 1,000 entity expansions, and refuses one that declares an
// internal entity longer than 4 KiB, so that expansion can add at most a
// few megabytes of text ("billion laughs" and its quadratic variant).
// Nothing is printed.
class XmlParser : public CCObject {
public:
    // Takes a use of the library, then makes the SAX parser and the tree
    // builder; a part that cannot be made stays null (Parse then gives 3).
    XmlParser();
    // Deletes the builder (and any tree not taken) and the SAX parser, then
    // drops the use of the library.
    ~XmlParser() override;
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    // Parses length bytes of text (-1: up to its NUL) from memory; the
    // bytes are neither copied nor kept. 0 parsed without any report; 1 the
    // library reported a warning or error, or the document was malformed or
    // refused (the nodes built so far stay); 2 null or empty text; 3 no SAX
    // parser or no builder (the XmlResult codes).
    //
    // What a parse may build is bounded by the input: a tree charged more
    // than kXmlBudgetPerInputByte per byte of input, plus what entity
    // expansion may add, is refused as a malformed document is.
    int Parse(const char* text, int length);
    // Parses the document that source delivers, as Parse does a text in
    // memory; size is the document's length in bytes, which bounds the tree
    // as the length of a text does. 2 for a size of 0. The source is read
    // only during the call, and not necessarily to its end (a malformed
    // document stops the parse).
    int Parse(XmlByteSource& source, uint64_t size);
    // Parses the file that a path text names (translated to the host path
    // like every file name). Results as Parse; 2 for a null or empty name.
    int ParseFile(const char* name);
    // Bounds the nesting of the next parse: an element deeper than depth
    // (the top element is at depth 1) stops it, refused as a malformed
    // document is. Unbounded until set.
    void SetMaxDepth(int depth);
    // True when the last parse was stopped by the depth bound or by the
    // budget (a document too big for its size), not by its syntax: what
    // was built is no part of any document worth keeping.
    bool HitBound() const;
    // The top element of the parsed document, detached and now the
    // caller's; null when there is none, no builder, or the parser is not
    // valid.
    XmlNode* TakeDocument();

private:
    // Runs one parse of source (an xercesc::InputSource) and maps every
    // exception the library throws into the problem flag.
    int Run(void* source);

    // A use of the library for the parser's lifetime.
    struct LibraryUse {
        LibraryUse();
        ~LibraryUse();
        LibraryUse(const LibraryUse&) = delete;
        LibraryUse& operator=(const LibraryUse&) = delete;
        bool acquired;
    };

    // Members go in reverse order: the SAX parser first (it points at the
    // builder and the security manager), the library use last.
    LibraryUse use_;
    std::unique_ptr<xercesc::SecurityManager> security_;
    std::unique_ptr<XmlTreeBuilder> handler_;
    std::unique_ptr<xercesc::SAXParser> parser_;
};

// Under the start-up lock: counts a use of the parser library; the use that
// raises the count to 1 initialises the library. 0, or -1 when the
// initialisation failed (the count is not raised then).
int XmlPlatformAcquire();
// Under the start-up lock: drops a use when the count is above 0. The
// library is never terminated, not even at 0: other threads' objects of the
// library may still be alive, and a later acquire initialises it again.
void XmlPlatformRelease();
// For tests and diagnostics: the current use count, and how often the
// library has been initialised in this process.
int XmlPlatformUseCount();
int XmlPlatformInitCount();
