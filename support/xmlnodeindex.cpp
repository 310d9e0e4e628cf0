/*
 * Wraps the byte-keyed hash table so that nodes are stored and found by C string, each call
 * rejecting null before the name is measured.
 */
#include "support/xmlnodeindex.h"

#include <cstring>

#include "support/xmlnode.h"

namespace {

// Keys carry their NUL, so "ab" and a 3-byte key "ab\0" are the same key.
int KeyLength(const char* name) { return static_cast<int>(std::strlen(name)) + 1; }

}  // namespace

XmlNodeIndex::XmlNodeIndex(int bucketCount, float maxLoad) : CCHashTable(bucketCount, maxLoad) {}

// Emptying happens here because virtual calls made from the base destructor would no longer reach
// this class's DestroyItem, which leaves nodes alone.
XmlNodeIndex::~XmlNodeIndex() { RemoveAll(); }

int XmlNodeIndex::Insert(const char* name, XmlNode* node) {
    if (name == nullptr || node == nullptr) return CBR_INVALID_ARGUMENT;
    return Add(node, name, KeyLength(name));
}

int XmlNodeIndex::Put(const char* name, XmlNode* node) {
    if (name == nullptr || node == nullptr) return CBR_INVALID_ARGUMENT;
    return Set(node, name, KeyLength(name));
}

int XmlNodeIndex::Remove(const char* name) {
    if (name == nullptr) return CBR_INVALID_ARGUMENT;
    // Qualified because the one-argument Remove here hides the table's own.
    return CCHashTable::Remove(name, KeyLength(name));
}

XmlNode* XmlNodeIndex::Find(const char* name) const {
    if (name == nullptr) return nullptr;
    // The cast holds because CreateItem stores the very pointer Insert or Put passed.
    return static_cast<XmlNode*>(Lookup(name, KeyLength(name)));
}
