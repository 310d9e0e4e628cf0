// The in-memory form of every XML document of the system: a tree of nodes
// linked first-child / next-sibling, with lookups by name and by path, edits
// in place, deep copies, child indexing and the indented text writer.
//
// Every operation is a static function that takes the node it works on as
// its first argument and accepts a null node there (or as the node
// argument), giving null, 0 or the fixed code its comment names. Callers
// chain lookups without testing each step:
//     const char* name = XmlNode::Text(XmlNode::FindPath(root, "Name/*", 0));
//
// Ownership: a node owns its first child and its next sibling, so a tree is
// owned through its root, and deleting a node deletes its descendants AND
// every sibling that follows it. Detach a node that is linked into a tree
// before deleting it.
//
// Nothing here locks: a tree is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/ccobject.h"
#include "foundation/ccstring.h"
#include "support/xmlresult.h"

class XmlNodeIndex;
class XmlSink;

// The kinds of node. Find takes XML_ANY_NODE to mean "not an attribute";
// Type of a null node gives XML_NO_NODE.
enum XmlNodeType : int {
    XML_ANY_NODE = 0,
    XML_ELEMENT = 1,
    XML_ATTRIBUTE = 2,  // text: name="value", the value held unescaped
    XML_TEXT = 3,
    XML_DOCUMENT = 4,  // the root the reader builds the top element under
    XML_NO_NODE = 5,
};

class XmlNode : public CCObject {
public:
    // A detached node with a copy of text (null gives an empty text).
    XmlNode(int type, const char* text);
    // Deletes the descendants and the following siblings, then the node,
    // with constant stack (see DeleteXmlSubtree).
    ~XmlNode() override;
    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;

    // --- reading one node ---
    // Valid until the text changes or the node is deleted; "" for an empty
    // text, null only for a null node.
    static const char* Text(const XmlNode* node);
    static int Type(const XmlNode* node);  // XML_NO_NODE for null
    static int IsElement(const XmlNode* node);
    static int IsAttribute(const XmlNode* node);
    static int IsText(const XmlNode* node);
    static XmlNode* Parent(const XmlNode* node);
    static XmlNode* FirstChild(const XmlNode* node);
    static XmlNode* NextSibling(const XmlNode* node);
    // For an attribute whose text has '=' after at least one character: the
    // text after the first '=' without one leading and one trailing '"'.
    // Else (other nodes too) out is emptied.
    static void AttributeValue(const XmlNode* node, CCString& out);
    // 1 when Write carries the text unchanged, so that a reader gets these
    // very bytes back: only UTF-8 characters that XML allows, and no control
    // character other than tab, LF and CR. 0 otherwise and for null.
    static int CarriesExactly(const char* text);

    // --- lookups (exact, case-sensitive byte comparisons) ---
    // A child by name: an empty or null name gives the node itself; a name
    // holding '/' is a path (FindPath); "*" gives the first child that is
    // not an attribute (type 0) or is of the given type, and when there is
    // none falls back to a plain match. A plain name matches an attribute
    // child by the part of its text before '=', and any child by its whole
    // text, whatever the type argument says.
    static XmlNode* Find(XmlNode* node, const char* name, int type);
    // Find applied to each '/'-separated component in turn; empty components
    // are skipped, so "a//b/" is "a/b", and a path without any gives node.
    static XmlNode* FindPath(XmlNode* node, const char* path, int type);

    // --- building and moving (the linked node must be detached) ---
    // Find of an element by name, else a new last child element of that name.
    static XmlNode* FindOrAddElement(XmlNode* node, const char* name);
    // A new node appended as the last child; null when parent is null or the
    // node cannot be made.
    static XmlNode* AddChild(XmlNode* parent, int type, const char* text);
    // Links node as the last child of parent and returns it.
    static XmlNode* AppendChild(XmlNode* parent, XmlNode* node);
    // A new node inserted right after node under the same parent.
    static XmlNode* AddSibling(XmlNode* node, int type, const char* text);
    // Links next right after node under the same parent and returns it.
    static XmlNode* InsertAfter(XmlNode* node, XmlNode* next);
    // Unlinks node from its parent's chain and returns it with null parent
    // and next-sibling links. A node without a parent comes back unchanged;
    // a node missing from its parent's chain gives null and nothing changes.
    static XmlNode* Detach(XmlNode* node);
    // A detached copy of node and its descendants (not of its siblings);
    // null when a node cannot be made. Iterative: any depth; like Write it
    // follows only the child and sibling links.
    static XmlNode* DeepCopy(const XmlNode* node);

    // --- changing a node's text ---
    static void SetText(XmlNode* node, const char* text);  // null empties
    // Remove leading / trailing tab, LF, VT, FF, CR and space.
    static void TrimLeft(XmlNode* node);
    static void TrimRight(XmlNode* node);
    // 0 done; 4 null node; 3 node not valid or out of memory; 6 null text
    // (the XmlResult codes).
    static int AppendText(XmlNode* node, const char* text);

    // Enters every child c into index under the text of
    // Find(c, subPath, 0), mapping it to valueNode (c itself when valueNode
    // is null). 0 all entered; 3 out of memory (the rest stay unindexed);
    // else the code of the last problem in chain order: 4 a child without
    // the sub-path, 5 a duplicate key (the earlier entry stays). 4 for a
    // null node or index.
    static int IndexChildren(XmlNode* node, XmlNodeIndex* index, const char* subPath,
                             XmlNode* valueNode);

    // Writes the subtree as indented text, in pieces through the sink's
    // WriteBytes inside one BeginBuffering/EndBuffering bracket (whatever
    // the sink gathered is delivered before the call returns): tags and
    // texts each on a line of their own, indented by depth tabs (at most
    // 16), attributes on their element's opening line. & < > and CR in
    // texts, and & < " tab LF CR in attribute values go out as references,
    // as does the 'D' of ";DSASIG:" (a header reader drops a line that
    // begins so), so every text reads back as it was; what XML cannot carry at all (control characters
    // other than tab, LF and CR; bytes that are not UTF-8) goes out as
    // U+FFFD. Other trees are written byte for byte. A document node writes
    // nothing. 0 done; the sink's code (2 from a descriptor sink) when a
    // write failed, writing stopping there (or its delivery at the end of
    // the bracket failed); 4 null node; 2 null sink; 3 when
    // memory for the walk ran out. Iterative: any depth. Only the child and
    // sibling links are followed, so a tree whose parent links are unset
    // (a chain appended with its siblings) is written as those links hold it.
    static int Write(const XmlNode* node, XmlSink* sink, int depth);

    // Raw link changes without any other effect; only the deletion uses them.
    static void SetFirstChild(XmlNode* node, XmlNode* child);
    static void SetNextSibling(XmlNode* node, XmlNode* next);

private:
    friend int DeleteXmlSubtree(XmlNode* node);
    // Write without the sink's buffering bracket.
    static int WriteSubtree(const XmlNode* node, XmlSink* sink, int depth);
    static XmlNode* LastChild(XmlNode* parent);

    // A document is millions of nodes, most of them short names and texts,
    // so the text is kept in the node itself up to kShortText - 1 bytes and
    // in a block of its own beyond: a block that fits the text when it is
    // set, and doubles when an append outgrows it. Which of the two holds
    // the text follows from its length alone.
    static constexpr size_t kShortText = 16;
    const char* TextBytes() const { return length_ < kShortText ? text_.inside : text_.block.bytes; }
    // The text becomes its first keep bytes followed by length bytes (which
    // may lie in the text itself). False, with the text unchanged, when the
    // memory cannot be had or the text would reach INT_MAX bytes.
    bool PlaceText(size_t keep, const char* bytes, size_t length);
    // Back to the empty text, releasing a block.
    void FreeText();

    int type_;
    uint32_t length_ = 0;
    XmlNode* parent_ = nullptr;       // not owned
    XmlNode* firstChild_ = nullptr;   // owned
    XmlNode* nextSibling_ = nullptr;  // owned
    // Where the chain probably ends, so that appending (which the reader
    // does for every node) need not walk a long chain each time. Kept by
    // the linking operations; trusted only when it still has this node as
    // parent and no next sibling, else the chain is walked.
    XmlNode* lastChildHint_ = nullptr;  // not owned
    // element: name; attribute: name="value"; text: the character data
    union {
        char inside[kShortText];
        struct {
            char* bytes;
            uint32_t capacity;  // bytes the block holds, the NUL included
        } block;
    } text_;
};

// One entry of the deletion queue. Destroying the item deletes its node
// (through the node's virtual destructor); the next link is not owned.
class XmlDeleteItem : public CCObject {
public:
    XmlDeleteItem() = default;
    explicit XmlDeleteItem(XmlNode* node) : node_(node) {}
    ~XmlDeleteItem() override { delete node_; }
    XmlDeleteItem(const XmlDeleteItem&) = delete;
    XmlDeleteItem& operator=(const XmlDeleteItem&) = delete;

private:
    friend int DeleteXmlSubtree(XmlNode* node);
    // Write without the sink's buffering bracket.
    static int WriteSubtree(const XmlNode* node, XmlSink* sink, int depth);
    XmlNode* node_ = nullptr;
    XmlDeleteItem* next_ = nullptr;
};

// Deletes node, its descendants and its following siblings through a queue
// of work items, never recursing, so chains and trees of any length or
// depth go with constant stack. When memory for further items runs out the
// remaining nodes are taken apart without allocating, so nothing leaks and
// nothing freed is touched. 0 (also for a null node).
int DeleteXmlSubtree(XmlNode* node);
