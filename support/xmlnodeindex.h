// A map from a name to a node of an XML tree, for keyed access to the
// children of a large element (records by package name, files by path).
#pragma once

#include "foundation/cchashtable.h"

class XmlNode;

// The key is the name's bytes with its terminating NUL. The index holds
// plain pointers and never owns or deletes a node: remove the entries, or
// destroy the index, before the nodes they point to are deleted.
class XmlNodeIndex : public CCHashTable {
public:
    // The package manager passes 97 buckets and 0.75.
    XmlNodeIndex(int bucketCount, float maxLoad);
    // Removes every entry; no node is touched.
    ~XmlNodeIndex() override;

    // 0 added; 4 the name is present (the existing entry stays); 2 null name
    // or node; 1 out of memory.
    int Insert(const char* name, XmlNode* node);
    // Adds or replaces: 2 null name or node, else the table's result.
    int Put(const char* name, XmlNode* node);
    // 2 null name, else the table's result (3 when absent).
    int Remove(const char* name);
    // The node stored under the name; null when absent or for a null name.
    XmlNode* Find(const char* name) const;

    // The node pointer itself is the stored item, and nothing is destroyed.
    void* CreateItem(void* item) override { return item; }
    void DestroyItem(void* /*item*/) override {}
};
