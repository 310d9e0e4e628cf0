// Reading and writing the elements of package records directly on their
// XML tree, for the database's own work (its indexes, the patch merge and
// its removal), where a KIVHeader per element would only add cost.
// Internal to the package manager.
#pragma once

class XmlNode;

namespace kivrecord {

// The records of a database document: every child of the root except
// attributes, in document order.
XmlNode* FirstRecord(const XmlNode* root);
XmlNode* NextRecord(const XmlNode* record);

// The child element of parent with this name (the first one), or null.
XmlNode* ChildElement(XmlNode* parent, const char* name);

// The text of parent's child element of this name: the text of its first
// child that is not an attribute; "" when it has none; null when there is
// no such element.
const char* ChildText(XmlNode* parent, const char* name);

// The text of an element itself, by the same rule ("" without a text child;
// null for a null element).
const char* ElementText(XmlNode* element);

// Sets the text of parent's child element of this name, making the element
// (as the last child) and its text node when they are missing. False when a
// node cannot be made.
bool SetChildText(XmlNode* parent, const char* name, const char* text);

// Whether two SHA-1 sums written as hexadecimal digits name the same value:
// the digits' case does not matter, and a text that is not 40 hexadecimal
// digits matches nothing. Installation and verification judge a recorded
// SHASum by this one rule.
bool SameSHA1(const char* a, const char* b);

// Unlinks node from its parent and deletes it with its subtree. Nothing for
// a null node.
void RemoveNode(XmlNode* node);

// Unlinks and deletes the children of parent that doomed accepts, keeping
// the order of the others, in one walk over the chain whatever the number
// removed (unlinking them one by one would walk the chain once each).
template <typename Predicate>
void RemoveChildrenIf(XmlNode* parent, Predicate doomed);

}  // namespace kivrecord

#include "support/xmlnode.h"

template <typename Predicate>
void kivrecord::RemoveChildrenIf(XmlNode* parent, Predicate doomed) {
    // Taking the first child off and appending the kept ones again costs
    // constant time per child: the first child needs no walk to unlink, and
    // appending uses the parent's remembered last child. After one pass the
    // kept children stand in their old order.
    XmlNode* stop = nullptr;  // the first child that was appended again
    for (XmlNode* c = XmlNode::FirstChild(parent); c != nullptr && c != stop;
         c = XmlNode::FirstChild(parent)) {
        XmlNode::Detach(c);
        if (doomed(c)) {
            delete c;
        } else {
            XmlNode::AppendChild(parent, c);
            if (stop == nullptr) stop = c;
        }
    }
}
