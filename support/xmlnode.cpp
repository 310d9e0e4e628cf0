#include "support/xmlnode.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "support/xmlnodeindex.h"
#include "support/xmlresult.h"
#include "support/xmlsink.h"

namespace {

bool IsTrimmed(char c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// The first node from c on along the sibling chain that is not an
// attribute: the writer puts attributes on the opening line, wherever
// they stand in the chain.
const XmlNode* SkipAttributes(const XmlNode* c) {
    while (c != nullptr && XmlNode::IsAttribute(c)) c = XmlNode::NextSibling(c);
    return c;
}

int WriteBytes(XmlSink* sink, const char* bytes, size_t length) {
    return length == 0 ? XML_OK : sink->WriteBytes(bytes, length);
}

int WriteString(XmlSink* sink, const char* text) { return WriteBytes(sink, text, std::strlen(text)); }

// Indentation stops growing at kTabCount tabs: every document the system
// writes is shallower, and a deeper one must not make its layout outgrow
// its content (a line per element, indented by depth, grows with the square
// of a chain's length). Readers drop the white space either way.
int WriteIndent(XmlSink* sink, int depth) {
    static constexpr char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    constexpr int kTabCount = sizeof kTabs - 1;
    const int n = depth < kTabCount ? depth : kTabCount;
    return n > 0 ? sink->WriteBytes(kTabs, static_cast<size_t>(n)) : XML_OK;
}

// The header reader drops every line or 1023-byte piece that begins with
// the signature mark, wherever it stands; the mark never appears in written
// text. Its 'D' goes out as a character reference: a reference for the ';'
// would end with a ';' of its own, right before "DSASIG:".
constexpr char kSignatureMark[] = ";DSASIG:";
constexpr size_t kSignatureMarkLength = sizeof kSignatureMark - 1;
bool StartsSignatureMark(const char* text, size_t left) {
    return left >= kSignatureMarkLength && std::memcmp(text, kSignatureMark, kSignatureMarkLength) == 0;
}

// The length of the well-formed UTF-8 sequence of a character that XML
// allows, starting at p (at most `left` bytes); 0 when there is none:
// a stray or overlong sequence, a surrogate, U+FFFE, U+FFFF, or a code
// point above U+10FFFF.
size_t XmlCharLength(const unsigned char* p, size_t left) {
    unsigned char lead = p[0];
    size_t length;
    uint32_t code;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (p[i] & 0x3Fu);
    }
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF) return 0;
    if ((code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF) return 0;
    return length;
}

// U+FFFD, written for what XML cannot carry.
constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

// What each byte below 0x80 becomes in character data and in an attribute
// value: null when it stands for itself, else its replacement. Bytes from
// 0x80 on stand for themselves when they form a well-formed UTF-8 character
// that XML allows (XmlCharLength), else each becomes U+FFFD.
struct EscapeTable {
    const char* data[0x80] = {};
    const char* value[0x80] = {};
    constexpr EscapeTable() {
        for (int c = 0; c < 0x20; ++c) data[c] = value[c] = kReplacementCharacter;
        data['\t'] = nullptr;
        data['\n'] = nullptr;
        value['\t'] = "&#9;";
        value['\n'] = "&#10;";
        data['\r'] = value['\r'] = "&#13;";
        data['&'] = value['&'] = "&amp;";
        data['<'] = value['<'] = "&lt;";
        data['>'] = "&gt;";  // keeps "]]>" out of content
        value['"'] = "&quot;";
    }
};
constexpr EscapeTable kEscapes;

// Emits a text for character data or (inAttribute) for an attribute value
// between double quotes, escaped so that a reader gives back exactly these
// bytes: the characters markup needs (& < > in data, & < " in values), CR
// (which a reader turns into LF; texts from Windows hold CR LF), and in
// values tab and LF (which a reader turns into blanks), and the 'D' of a
// signature mark (see StartsSignatureMark). What XML 1.0 cannot
// carry at all (other control characters, bytes that are not UTF-8) goes
// out as U+FFFD, so that one such text cannot make the whole document
// unreadable. Anything else is copied byte for byte: runs of such bytes go
// to emit(bytes, length) as they stand, and only a replacement is emitted
// on its own. The first non-zero result of emit ends the text and is the
// result.
template <typename Emit>
int EmitEscaped(const char* text, size_t length, bool inAttribute, Emit emit) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const char* const* table = inAttribute ? kEscapes.value : kEscapes.data;
    size_t run = 0;  // start of the bytes that go out as they are
    size_t i = 0;
    while (i < length) {
        const unsigned char c = bytes[i];
        const char* replacement;
        if (c == 'D' && i > 0 && StartsSignatureMark(text + i - 1, length - i + 1)) {
            replacement = "&#68;";
        } else if (c < 0x80) {
            replacement = table[c];
            if (replacement == nullptr) {
                ++i;
                continue;
            }
        } else {
            const size_t n = XmlCharLength(bytes + i, length - i);
            if (n > 0) {
                i += n;
                continue;
            }
            replacement = kReplacementCharacter;
        }
        if (i > run) {
            if (int rc = emit(text + run, i - run)) return rc;
        }
        if (int rc = emit(replacement, std::strlen(replacement))) return rc;
        run = ++i;
    }
    return i > run ? emit(text + run, i - run) : XML_OK;
}

void AppendEscaped(std::string& piece, const char* text, size_t length, bool inAttribute) {
    EmitEscaped(text, length, inAttribute, [&piece](const char* bytes, size_t n) {
        piece.append(bytes, n);
        return XML_OK;
    });
}

// The value of an attribute text name="value": what follows the first '=',
// without one enclosing quote at each end. False, with nothing set, for a
// text without a name and '='.
bool CutAttributeValue(const char* text, const char** nameEnd, const char** value,
                       size_t* length) {
    const char* equals = std::strchr(text, '=');
    if (equals == nullptr || equals == text) return false;
    const char* start = equals + 1;
    size_t size = std::strlen(start);
    if (size > 0 && start[0] == '"') {
        ++start;
        --size;
    }
    if (size > 0 && start[size - 1] == '"') --size;
    *nameEnd = equals;
    *value = start;
    *length = size;
    return true;
}

// " name=\"value\" " for an attribute text name="value". The stored value is
// unescaped (the reader keeps it as the library delivers it), so it is cut
// out by the AttributeValue rule and escaped; a text without a name and
// '=' cannot form an attribute and goes out as it stands.
std::string AttributePiece(const char* text) {
    std::string piece = " ";
    const char* equals = nullptr;
    const char* value = nullptr;
    size_t length = 0;
    if (!CutAttributeValue(text, &equals, &value, &length)) {
        piece += text;
    } else {
        piece.append(text, static_cast<size_t>(equals - text));
        piece += "=\"";
        AppendEscaped(piece, value, length, true);
        piece += '"';
    }
    piece += ' ';
    return piece;
}

int WritePiece(XmlSink* sink, const std::string& piece) {
    return WriteBytes(sink, piece.data(), piece.size());
}

// The pieces go to the sink as they stand in the tree, without being
// gathered into a string first: a large document is millions of them.
int WriteTextLine(const XmlNode* node, XmlSink* sink, int depth) {
    if (int rc = WriteIndent(sink, depth)) return rc;
    const char* text = XmlNode::Text(node);
    int rc = EmitEscaped(text, std::strlen(text), false, [sink](const char* bytes, size_t n) {
        return sink->WriteBytes(bytes, n);
    });
    return rc != XML_OK ? rc : WriteBytes(sink, "\n", 1);
}

// "<name", one piece per attribute child, ">\n".
int OpenElement(const XmlNode* node, XmlSink* sink, int depth) {
    if (int rc = WriteIndent(sink, depth)) return rc;
    if (int rc = WriteBytes(sink, "<", 1)) return rc;
    if (int rc = WriteString(sink, XmlNode::Text(node))) return rc;
    for (const XmlNode* c = XmlNode::FirstChild(node); c != nullptr; c = XmlNode::NextSibling(c)) {
        if (!XmlNode::IsAttribute(c)) continue;
        if (int rc = WritePiece(sink, AttributePiece(XmlNode::Text(c)))) return rc;
    }
    return WriteBytes(sink, ">\n", 2);
}

int CloseElement(const XmlNode* node, XmlSink* sink, int depth) {
    if (int rc = WriteIndent(sink, depth)) return rc;
    if (int rc = WriteBytes(sink, "</", 2)) return rc;
    if (int rc = WriteString(sink, XmlNode::Text(node))) return rc;
    return WriteBytes(sink, ">\n", 2);
}

// Compares a plain (slash-free) name of the given length with a child.
bool ChildMatches(const XmlNode* child, const char* name, size_t length) {
    const char* text = XmlNode::Text(child);
    if (XmlNode::IsAttribute(child)) {
        const char* equals = std::strchr(text, '=');
        if (equals != nullptr && static_cast<size_t>(equals - text) == length &&
            std::memcmp(text, name, length) == 0) {
            return true;
        }
    }
    return std::strlen(text) == length && std::memcmp(text, name, length) == 0;
}

XmlNode* FindPlain(XmlNode* node, const char* name, size_t length, int type) {
    if (length == 0) return node;
    if (length == 1 && name[0] == '*') {
        for (XmlNode* c = XmlNode::FirstChild(node); c != nullptr; c = XmlNode::NextSibling(c)) {
            int childType = XmlNode::Type(c);
            if ((type == XML_ANY_NODE && childType != XML_ATTRIBUTE) || childType == type) return c;
        }
    }
    for (XmlNode* c = XmlNode::FirstChild(node); c != nullptr; c = XmlNode::NextSibling(c)) {
        if (ChildMatches(c, name, length)) return c;
    }
    return nullptr;
}

}  // namespace

// ------------------------------------------------------------ construction

// A text that cannot be stored leaves the node with an empty one.
XmlNode::XmlNode(int type, const char* text) : type_(type) {
    text_.inside[0] = '\0';
    if (text != nullptr) PlaceText(0, text, std::strlen(text));
}

XmlNode::~XmlNode() {
    XmlNode* child = firstChild_;
    XmlNode* next = nextSibling_;
    firstChild_ = nullptr;
    nextSibling_ = nullptr;
    lastChildHint_ = nullptr;
    DeleteXmlSubtree(child);
    DeleteXmlSubtree(next);
    FreeText();
}

void XmlNode::FreeText() {
    if (length_ >= kShortText) std::free(text_.block.bytes);
    length_ = 0;
    text_.inside[0] = '\0';
}

bool XmlNode::PlaceText(size_t keep, const char* bytes, size_t length) {
    const size_t total = keep + length;
    if (keep > length_ || total >= INT_MAX) return false;
    char* const block = length_ >= kShortText ? text_.block.bytes : nullptr;
    if (total < kShortText) {
        // Writing into the node overwrites the block's pointer, never the
        // block: it goes only once everything is copied.
        if (block != nullptr) std::memmove(text_.inside, block, keep);
        std::memmove(text_.inside + keep, bytes, length);
        text_.inside[total] = '\0';
        length_ = static_cast<uint32_t>(total);
        std::free(block);
        return true;
    }
    if (block != nullptr && total < text_.block.capacity) {
        std::memmove(block + keep, bytes, length);
        block[total] = '\0';
        length_ = static_cast<uint32_t>(total);
        return true;
    }
    // A new text fits exactly; an append doubles the block, so that a text
    // delivered in many small runs is built in linear time.
    size_t capacity = total + 1;
    if (block != nullptr && keep > 0 && capacity < 2 * size_t{text_.block.capacity}) {
        capacity = 2 * size_t{text_.block.capacity};
        if (capacity > INT_MAX) capacity = INT_MAX;
    }
    auto* grown = static_cast<char*>(std::malloc(capacity));
    if (grown == nullptr) return false;
    // bytes may lie in the old text, which stays until both are copied.
    std::memcpy(grown, TextBytes(), keep);
    std::memcpy(grown + keep, bytes, length);
    grown[total] = '\0';
    std::free(block);
    text_.block.bytes = grown;
    text_.block.capacity = static_cast<uint32_t>(capacity);
    length_ = static_cast<uint32_t>(total);
    return true;
}

// ------------------------------------------------------------ reading

const char* XmlNode::Text(const XmlNode* node) {
    return node != nullptr ? node->TextBytes() : nullptr;
}

int XmlNode::Type(const XmlNode* node) { return node != nullptr ? node->type_ : XML_NO_NODE; }

int XmlNode::IsElement(const XmlNode* node) {
    return node != nullptr && node->type_ == XML_ELEMENT ? 1 : 0;
}

int XmlNode::IsAttribute(const XmlNode* node) {
    return node != nullptr && node->type_ == XML_ATTRIBUTE ? 1 : 0;
}

int XmlNode::IsText(const XmlNode* node) {
    return node != nullptr && node->type_ == XML_TEXT ? 1 : 0;
}

XmlNode* XmlNode::Parent(const XmlNode* node) { return node != nullptr ? node->parent_ : nullptr; }

XmlNode* XmlNode::FirstChild(const XmlNode* node) {
    return node != nullptr ? node->firstChild_ : nullptr;
}

XmlNode* XmlNode::NextSibling(const XmlNode* node) {
    return node != nullptr ? node->nextSibling_ : nullptr;
}

void XmlNode::AttributeValue(const XmlNode* node, CCString& out) {
    out = "";
    if (node == nullptr || node->type_ != XML_ATTRIBUTE) return;
    const char* equals = nullptr;
    const char* value = nullptr;
    size_t length = 0;
    if (!CutAttributeValue(node->TextBytes(), &equals, &value, &length)) return;
    out.SetN(value, static_cast<unsigned int>(length));
}

// ------------------------------------------------------------ lookups

XmlNode* XmlNode::Find(XmlNode* node, const char* name, int type) {
    if (node == nullptr) return nullptr;
    if (name == nullptr || name[0] == '\0') return node;
    if (std::strchr(name, '/') != nullptr) return FindPath(node, name, type);
    return FindPlain(node, name, std::strlen(name), type);
}

XmlNode* XmlNode::FindPath(XmlNode* node, const char* path, int type) {
    if (node == nullptr || path == nullptr) return node;
    const char* p = path;
    while (node != nullptr && *p != '\0') {
        const char* end = std::strchr(p, '/');
        size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        if (length > 0) node = FindPlain(node, p, length, type);
        p += length;
        if (*p == '/') ++p;
    }
    return node;
}

// ------------------------------------------------------------ building

XmlNode* XmlNode::FindOrAddElement(XmlNode* node, const char* name) {
    if (node == nullptr) return nullptr;
    XmlNode* found = Find(node, name, XML_ELEMENT);
    return found != nullptr ? found : AddChild(node, XML_ELEMENT, name);
}

XmlNode* XmlNode::AddChild(XmlNode* parent, int type, const char* text) {
    if (parent == nullptr) return nullptr;
    XmlNode* node = new (std::nothrow) XmlNode(type, text);
    if (node == nullptr) return nullptr;
    return AppendChild(parent, node);
}

XmlNode* XmlNode::LastChild(XmlNode* parent) {
    XmlNode* last = parent->lastChildHint_;
    if (last == nullptr || last->parent_ != parent || last->nextSibling_ != nullptr) {
        last = parent->firstChild_;
        while (last != nullptr && last->nextSibling_ != nullptr) last = last->nextSibling_;
    }
    return last;
}

XmlNode* XmlNode::AppendChild(XmlNode* parent, XmlNode* node) {
    if (parent == nullptr || node == nullptr) return nullptr;
    if (parent->firstChild_ == nullptr) {
        node->parent_ = parent;
        parent->firstChild_ = node;
        parent->lastChildHint_ = node->nextSibling_ == nullptr ? node : nullptr;
        return node;
    }
    return InsertAfter(LastChild(parent), node);
}

XmlNode* XmlNode::AddSibling(XmlNode* node, int type, const char* text) {
    if (node == nullptr) return nullptr;
    XmlNode* next = new (std::nothrow) XmlNode(type, text);
    if (next == nullptr) return nullptr;
    return InsertAfter(node, next);
}

XmlNode* XmlNode::InsertAfter(XmlNode* node, XmlNode* next) {
    if (node == nullptr || next == nullptr) return nullptr;
    next->parent_ = node->parent_;
    next->nextSibling_ = node->nextSibling_;
    node->nextSibling_ = next;
    if (next->nextSibling_ == nullptr && next->parent_ != nullptr) {
        next->parent_->lastChildHint_ = next;
    }
    return next;
}

XmlNode* XmlNode::Detach(XmlNode* node) {
    if (node == nullptr) return nullptr;
    XmlNode* parent = node->parent_;
    if (parent == nullptr) return node;
    XmlNode* before = nullptr;
    if (parent->firstChild_ == node) {
        parent->firstChild_ = node->nextSibling_;
    } else {
        before = parent->firstChild_;
        while (before != nullptr && before->nextSibling_ != node) before = before->nextSibling_;
        if (before == nullptr) return nullptr;
        before->nextSibling_ = node->nextSibling_;
    }
    if (parent->lastChildHint_ == node) parent->lastChildHint_ = before;
    node->nextSibling_ = nullptr;
    node->parent_ = nullptr;
    return node;
}

// Walks the original with a stack of its own in place of recursion, so that
// a hostile document nested a million deep copies like any other. The
// original's parent links are not trusted: a chain appended with siblings
// leaves those without one, and the copy follows the links it owns.
XmlNode* XmlNode::DeepCopy(const XmlNode* node) {
    if (node == nullptr) return nullptr;
    XmlNode* root = new (std::nothrow) XmlNode(node->type_, node->TextBytes());
    if (root == nullptr) return nullptr;
    std::vector<const XmlNode*> above;  // the originals whose children are being copied
    const XmlNode* from = node;
    XmlNode* to = root;
    try {
        for (;;) {
            if (from->firstChild_ != nullptr) {
                above.push_back(from);
                from = from->firstChild_;
                to = AddChild(to, from->type_, from->TextBytes());
                if (to == nullptr) break;
                continue;
            }
            for (;;) {
                if (above.empty()) return root;
                if (from->nextSibling_ != nullptr) {
                    from = from->nextSibling_;
                    to = AddSibling(to, from->type_, from->TextBytes());
                    break;
                }
                from = above.back();
                above.pop_back();
                to = to->parent_;  // the copy's links are its own, all set
            }
            if (to == nullptr) break;
        }
    } catch (const std::bad_alloc&) {
    }
    delete root;
    return nullptr;
}

// ------------------------------------------------------------ text

void XmlNode::SetText(XmlNode* node, const char* text) {
    if (node == nullptr) return;
    if (text == nullptr) {
        node->FreeText();
    } else {
        node->PlaceText(0, text, std::strlen(text));
    }
}

void XmlNode::TrimLeft(XmlNode* node) {
    if (node == nullptr) return;
    const char* text = node->TextBytes();
    size_t skip = 0;
    while (skip < node->length_ && IsTrimmed(text[skip])) ++skip;
    // Storing a shorter text never needs memory.
    if (skip > 0) node->PlaceText(0, text + skip, node->length_ - skip);
}

void XmlNode::TrimRight(XmlNode* node) {
    if (node == nullptr) return;
    const char* text = node->TextBytes();
    size_t keep = node->length_;
    while (keep > 0 && IsTrimmed(text[keep - 1])) --keep;
    if (keep < node->length_) node->PlaceText(0, text, keep);
}

int XmlNode::AppendText(XmlNode* node, const char* text) {
    if (node == nullptr) return XML_NULL_NODE;
    if (!node->IsValid()) return XML_NO_MEMORY;
    if (text == nullptr) return XML_NULL_TEXT;
    return node->PlaceText(node->length_, text, std::strlen(text)) ? XML_OK : XML_NO_MEMORY;
}

// ------------------------------------------------------------ index

int XmlNode::IndexChildren(XmlNode* node, XmlNodeIndex* index, const char* subPath,
                           XmlNode* valueNode) {
    if (node == nullptr || index == nullptr) return XML_NULL_NODE;
    int result = XML_OK;
    for (XmlNode* c = node->firstChild_; c != nullptr; c = c->nextSibling_) {
        const char* key = Text(Find(c, subPath, XML_ANY_NODE));
        if (key == nullptr) {
            result = XML_KEY_MISSING;
            continue;
        }
        int rc = index->Insert(key, valueNode != nullptr ? valueNode : c);
        if (rc == CBR_NO_MEMORY) return XML_NO_MEMORY;
        if (rc == CBR_ALREADY_EXISTS) result = XML_DUPLICATE_KEY;
    }
    return result;
}

// ------------------------------------------------------------ writer

// Walks the subtree with a stack of its own in place of recursion, so that
// depth costs no call stack. Parent links are not followed: a chain
// appended with siblings leaves those without one, and the writer writes
// what the child and sibling links hold.
int XmlNode::Write(const XmlNode* node, XmlSink* sink, int depth) {
    if (node == nullptr) return XML_NULL_NODE;
    if (sink == nullptr) return XML_WRITE_FAILED;
    // The sink may gather the pieces; whatever it still holds is delivered
    // here, so that a failure to write it is this call's result too.
    sink->BeginBuffering();
    int rc = WriteSubtree(node, sink, depth);
    int delivered = sink->EndBuffering();
    return rc != XML_OK ? rc : delivered;
}

int XmlNode::WriteSubtree(const XmlNode* node, XmlSink* sink, int depth) {
    switch (node->type_) {
        case XML_ELEMENT: break;
        case XML_ATTRIBUTE: return WritePiece(sink, AttributePiece(node->TextBytes()));
        case XML_TEXT: return WriteTextLine(node, sink, depth);
        default: return XML_OK;  // a document writes nothing; callers write its top element
    }
    std::vector<const XmlNode*> open;  // the elements opened and not yet closed, below node
    const XmlNode* n = node;
    try {
        for (;;) {
            const int level = depth + static_cast<int>(open.size());
            if (n->type_ == XML_ELEMENT) {
                if (int rc = OpenElement(n, sink, level)) return rc;
                if (const XmlNode* child = SkipAttributes(n->firstChild_)) {
                    open.push_back(n);
                    n = child;
                    continue;
                }
                if (int rc = CloseElement(n, sink, level)) return rc;
            } else if (n->type_ == XML_TEXT) {
                if (int rc = WriteTextLine(n, sink, level)) return rc;
            }
            // Done with n: on to its next writable sibling, closing every
            // element whose children are finished on the way up.
            for (;;) {
                if (open.empty()) return XML_OK;
                if (const XmlNode* next = SkipAttributes(n->nextSibling_)) {
                    n = next;
                    break;
                }
                n = open.back();
                open.pop_back();
                if (int rc = CloseElement(n, sink, depth + static_cast<int>(open.size()))) return rc;
            }
        }
    } catch (const std::bad_alloc&) {
        return XML_NO_MEMORY;
    }
}

// ------------------------------------------------------------ deletion

void XmlNode::SetFirstChild(XmlNode* node, XmlNode* child) {
    if (node == nullptr) return;
    node->firstChild_ = child;
    node->lastChildHint_ = nullptr;
}

void XmlNode::SetNextSibling(XmlNode* node, XmlNode* next) {
    if (node == nullptr) return;
    node->nextSibling_ = next;
    // The chain's end may have moved; make the parent walk for it again.
    if (node->parent_ != nullptr) node->parent_->lastChildHint_ = nullptr;
}

// Breadth-first over the first-child and next-sibling links: each node's
// links are moved into new work items before the node goes, so no node is
// deleted while it still links to anything. The first item lives on the
// stack, so the deletion itself never fails for lack of memory. When a
// later item cannot be made, the current item is reused instead: a node
// with a first child is rotated below that child (the child then stands
// for both), and a node with only a sibling hands its place to the
// sibling. Either way every remaining node stays reachable from the queue.
int DeleteXmlSubtree(XmlNode* node) {
    if (node == nullptr) return 0;
    XmlDeleteItem first(node);
    XmlDeleteItem* current = &first;
    XmlDeleteItem* tail = &first;
    while (current != nullptr) {
        XmlNode* m = current->node_;
        if (XmlNode* child = m->firstChild_) {
            XmlDeleteItem* item = new (std::nothrow) XmlDeleteItem(child);
            if (item == nullptr) {
                m->firstChild_ = child->nextSibling_;
                child->nextSibling_ = m;
                current->node_ = child;
                continue;
            }
            m->firstChild_ = nullptr;
            tail->next_ = item;
            tail = item;
        }
        if (XmlNode* next = m->nextSibling_) {
            XmlDeleteItem* item = new (std::nothrow) XmlDeleteItem(next);
            m->nextSibling_ = nullptr;
            if (item == nullptr) {
                current->node_ = next;
                delete m;
                continue;
            }
            tail->next_ = item;
            tail = item;
        }
        // m has no links left, so its destructor deletes m alone.
        XmlDeleteItem* following = current->next_;
        if (current == &first) {
            delete first.node_;
            first.node_ = nullptr;
        } else {
            delete current;
        }
        current = following;
    }
    return 0;
}

// ------------------------------------------------------------ carried texts

int XmlNode::CarriesExactly(const char* text) {
    if (text == nullptr) return 0;
    // The writer's own judgement: a text comes back as it was unless some
    // byte of it goes out as U+FFFD (references come back as their bytes).
    int carried = 1;
    EmitEscaped(text, std::strlen(text), false, [&carried](const char* piece, size_t) {
        if (piece == kReplacementCharacter) carried = 0;
        return carried != 0 ? XML_OK : XML_WRITE_FAILED;
    });
    return carried;
}
