#include "support/xmlparser.h"

#include <cstring>
#include <new>
#include <string>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/validators/DTD/DTDEntityDecl.hpp>

#include "foundation/ccservice.h"
#include "foundation/ccthread.h"
#include "platform/filesystem.h"
#include "platform/pathmap.h"
#include "support/xmlnode.h"
#include "support/xmlresult.h"
#include "support/xmltreebuilder.h"

using xercesc::BinInputStream;
using xercesc::DTDEntityDecl;
using xercesc::InputSource;
using xercesc::LocalFileInputSource;
using xercesc::MemBufInputSource;
using xercesc::OutOfMemoryException;
using xercesc::SAXException;
using xercesc::SAXParseException;
using xercesc::SAXParser;
using xercesc::SecurityManager;
using xercesc::XMLException;
using xercesc::XMLPlatformUtils;

namespace {

// Entity references the library may expand in one document. Our documents
// define no entities at all (the predefined ones and character references
// are not counted); the limit is what stops nested expansion (the "billion
// laughs") early.
constexpr XMLSize_t kEntityExpansionLimit = 1000;

// Each expansion inserts at most one entity's literal value, so refusing
// values longer than this bounds all text that expansion can add to a
// document (at most 4 Mi characters), however large its references repeat.
constexpr XMLSize_t kLongestEntityValue = 4 * 1024;

// The SAX parser with a check on every internal entity as it is declared
// (called while a DTD handler is installed).
class GuardedSaxParser : public SAXParser {
public:
    void entityDecl(const DTDEntityDecl& entity, const bool isPEDecl,
                    const bool isIgnored) override {
        if (!entity.isExternal() && entity.getValueLen() > kLongestEntityValue) {
            throw SAXException("entity value too long");
        }
        SAXParser::entityDecl(entity, isPEDecl, isIgnored);
    }
};

// The system identifier of documents parsed from memory or a byte source:
// never a name the library could open.
constexpr char kDocumentId[] = "federationDocument";

// A byte source as the library reads input: the stream it reads through,
// and the source that makes the stream (once per parse).
class ByteSourceStream : public BinInputStream {
public:
    explicit ByteSourceStream(XmlByteSource& source) : source_(source) {}
    XMLFilePos curPos() const override { return position_; }
    XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
        const size_t count = source_.Read(reinterpret_cast<char*>(toFill), maxToRead);
        position_ += count;
        return count;
    }
    const XMLCh* getContentType() const override { return nullptr; }

private:
    XmlByteSource& source_;
    XMLFilePos position_ = 0;
};

class ByteSourceInput : public InputSource {
public:
    explicit ByteSourceInput(XmlByteSource& source) : InputSource(kDocumentId), source_(source) {}
    BinInputStream* makeStream() const override { return new ByteSourceStream(source_); }

private:
    XmlByteSource& source_;
};

// The tree a document of size bytes may build: kXmlBudgetPerInputByte per
// byte, plus the text that entity expansion may add within its own limits.
uint64_t BudgetFor(uint64_t size) {
    return size * kXmlBudgetPerInputByte + kEntityExpansionLimit * kLongestEntityValue;
}

struct PlatformState {
    CCMutex lock;
    int useCount = 0;
    int initCount = 0;
};

// Made by the first parser and never destroyed: a parser that some other
// global object destroys at exit must still find its lock.
PlatformState& Platform() { return CCProcessObject<PlatformState>(); }

// Makes the input source and parses it through run; a library failure
// while the source is still being made is a problem of the document.
template <typename Run>
int ParseSource(XmlTreeBuilder* handler, Run run) {
    try {
        return run();
    } catch (const XMLException&) {
        handler->NoteProblem();
    } catch (const OutOfMemoryException&) {
        handler->NoteProblem();
    }
    return XML_PARSE_PROBLEM;
}

}  // namespace

int XmlPlatformAcquire() {
    PlatformState& platform = Platform();
    CCScopedLock<CCMutex> guard(platform.lock);
    if (platform.useCount == 0) {
        try {
            XMLPlatformUtils::Initialize();
        } catch (const XMLException&) {
            return -1;
        } catch (const OutOfMemoryException&) {
            return -1;
        }
        ++platform.initCount;
    }
    ++platform.useCount;
    return 0;
}

void XmlPlatformRelease() {
    PlatformState& platform = Platform();
    CCScopedLock<CCMutex> guard(platform.lock);
    if (platform.useCount > 0) --platform.useCount;
}

int XmlPlatformUseCount() {
    PlatformState& platform = Platform();
    CCScopedLock<CCMutex> guard(platform.lock);
    return platform.useCount;
}

int XmlPlatformInitCount() {
    PlatformState& platform = Platform();
    CCScopedLock<CCMutex> guard(platform.lock);
    return platform.initCount;
}

XmlParser::LibraryUse::LibraryUse() : acquired(XmlPlatformAcquire() == 0) {}

XmlParser::LibraryUse::~LibraryUse() {
    if (acquired) XmlPlatformRelease();
}

XmlParser::XmlParser() {
    if (!use_.acquired) return;
    try {
        security_ = std::make_unique<SecurityManager>();
        security_->setEntityExpansionLimit(kEntityExpansionLimit);
        parser_ = std::make_unique<GuardedSaxParser>();
        parser_->setValidationScheme(SAXParser::Val_Never);
        parser_->setDoNamespaces(false);
        parser_->setDoSchema(false);
        parser_->setLoadExternalDTD(false);
        parser_->setDisableDefaultEntityResolution(true);
        parser_->setSecurityManager(security_.get());
    } catch (const XMLException&) {
        parser_.reset();
    } catch (const OutOfMemoryException&) {
        parser_.reset();
    } catch (const std::bad_alloc&) {
        parser_.reset();
    }
    try {
        handler_ = std::make_unique<XmlTreeBuilder>();
    } catch (const XMLException&) {
    } catch (const OutOfMemoryException&) {
    } catch (const std::bad_alloc&) {
    }
    // Without its transcoder the builder would turn every name and text
    // into an empty string; better no builder than a tree of blanks.
    if (handler_ != nullptr && handler_->NoTranscoder()) handler_.reset();
    if (parser_ != nullptr && handler_ != nullptr) {
        parser_->setDocumentHandler(handler_.get());
        parser_->setErrorHandler(handler_.get());
        parser_->setEntityResolver(handler_.get());
        // Its callbacks do nothing, but only with a DTD handler installed
        // does the library report entity declarations to entityDecl.
        parser_->setDTDHandler(handler_.get());
    }
}

XmlParser::~XmlParser() = default;

int XmlParser::Run(void* source) {
    try {
        parser_->parse(*static_cast<InputSource*>(source));
    } catch (const SAXParseException&) {
        handler_->NoteProblem();
    } catch (const SAXException&) {
        handler_->NoteProblem();
    } catch (const XMLException&) {
        handler_->NoteProblem();
    } catch (const OutOfMemoryException&) {
        handler_->NoteProblem();
    } catch (const std::bad_alloc&) {
        handler_->NoteProblem();
    }
    return handler_->HadErrors();
}

int XmlParser::Parse(const char* text, int length) {
    if (text == nullptr || text[0] == '\0') return XML_NO_INPUT;
    size_t size = length == -1 ? std::strlen(text) : static_cast<size_t>(length < 0 ? 0 : length);
    if (size == 0) return XML_NO_INPUT;
    if (parser_ == nullptr || handler_ == nullptr) return XML_NO_PARSER;
    handler_->SetBudget(BudgetFor(size));
    return ParseSource(handler_.get(), [&] {
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(text), size, kDocumentId, false);
        // The caller's text outlives the parse: read in place, not copied
        // (a whole database is tens of megabytes).
        source.setCopyBufToStream(false);
        return Run(&source);
    });
}

int XmlParser::Parse(XmlByteSource& source, uint64_t size) {
    if (size == 0) return XML_NO_INPUT;
    if (parser_ == nullptr || handler_ == nullptr) return XML_NO_PARSER;
    handler_->SetBudget(BudgetFor(size));
    return ParseSource(handler_.get(), [&] {
        ByteSourceInput input(source);
        return Run(&input);
    });
}

int XmlParser::ParseFile(const char* name) {
    if (name == nullptr || name[0] == '\0') return XML_NO_INPUT;
    if (parser_ == nullptr || handler_ == nullptr) return XML_NO_PARSER;
    // Only a local file, through the one path translation: a system
    // identifier such as a URL would let the library fetch from the network.
    const std::string hostPath = zqplat::ToHostPath(name);
    // A file that cannot be examined fails in the parse that follows.
    zqplat::FileStatus status;
    const bool known = zqplat::StatPath(name, status) == 0 && status.size > 0;
    handler_->SetBudget(BudgetFor(known ? static_cast<uint64_t>(status.size) : 0));
    return ParseSource(handler_.get(), [&] {
        // Host paths are UTF-8 whatever the locale says.
        xercesc::TranscodeFromStr wide(reinterpret_cast<const XMLByte*>(hostPath.c_str()),
                                       hostPath.size(), "UTF-8");
        LocalFileInputSource source(wide.str());
        return Run(&source);
    });
}

void XmlParser::SetMaxDepth(int depth) {
    if (handler_ != nullptr) handler_->SetMaxDepth(depth);
}

bool XmlParser::HitBound() const { return handler_ != nullptr && handler_->HitBound(); }

XmlNode* XmlParser::TakeDocument() {
    if (handler_ == nullptr || !IsValid()) return nullptr;
    return handler_->TakeTopElement();
}
