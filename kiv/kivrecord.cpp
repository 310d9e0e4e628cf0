/*
 * Reads and edits XML trees in which attributes stand in the same child chain as elements and
 * text, so lookups must step over them. Reading and setting a text take the same route: find the
 * named element, then its first child that is not an attribute. Nodes handed out stay linked in
 * their tree.
 */
#include "kiv/kivrecord.h"

#include <cstring>

namespace kivrecord {

namespace {

XmlNode* SkipAttributes(XmlNode* node) {
    while (node != nullptr && XmlNode::IsAttribute(node)) node = XmlNode::NextSibling(node);
    return node;
}

}  // namespace

XmlNode* FirstRecord(const XmlNode* root) { return SkipAttributes(XmlNode::FirstChild(root)); }

XmlNode* NextRecord(const XmlNode* record) { return SkipAttributes(XmlNode::NextSibling(record)); }

XmlNode* ChildElement(XmlNode* parent, const char* name) {
    for (XmlNode* c = XmlNode::FirstChild(parent); c != nullptr; c = XmlNode::NextSibling(c)) {
        // The type is tested before the name, so an attribute of the same name is not taken for
        // the element.
        if (XmlNode::IsElement(c) && std::strcmp(XmlNode::Text(c), name) == 0) return c;
    }
    return nullptr;
}

const char* ElementText(XmlNode* element) {
    if (element == nullptr) return nullptr;
    XmlNode* first = SkipAttributes(XmlNode::FirstChild(element));
    return first != nullptr ? XmlNode::Text(first) : "";
}

const char* ChildText(XmlNode* parent, const char* name) {
    return ElementText(ChildElement(parent, name));
}

bool SetChildText(XmlNode* parent, const char* name, const char* text) {
    XmlNode* element = ChildElement(parent, name);
    if (element == nullptr) element = XmlNode::AddChild(parent, XML_ELEMENT, name);
    if (element == nullptr) return false;
    // An element just made has no children, so first is null and the text node is added below.
    XmlNode* first = SkipAttributes(XmlNode::FirstChild(element));
    if (first != nullptr) {
        XmlNode::SetText(first, text);
        return true;
    }
    return XmlNode::AddChild(element, XML_TEXT, text) != nullptr;
}

void RemoveNode(XmlNode* node) {
    if (node == nullptr) return;
    // A node that cannot be unlinked still belongs to a tree: deleting it
    // would free what the tree still links.
    if (XmlNode::Detach(node) == nullptr) return;
    delete node;
}

}  // namespace kivrecord

bool kivrecord::SameSHA1(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return false;
    const auto value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    constexpr int kDigits = 40;
    for (int i = 0; i < kDigits; ++i) {
        const int x = value(a[i]);
        // Here x is at least 0, so a non-digit in b, valued -1, cannot equal it: 'A' and 'a' both
        // give 10 and match, '7' and 'g' give 7 and -1.
        if (x < 0 || x != value(b[i])) return false;  // a NUL ends a text short
    }
    // Index 40 is read only after 40 digits matched in both; a 41st character in either means no
    // match.
    return a[kDigits] == '\0' && b[kDigits] == '\0';
}
