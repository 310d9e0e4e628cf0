// A growable array of fixed-size elements, copied in and out as raw bytes.
#pragma once

class CCDynArray {
public:
    CCDynArray(int elementSize, int initialCapacity, float growth);
    ~CCDynArray();
    CCDynArray(const CCDynArray&) = delete;
    CCDynArray& operator=(const CCDynArray&) = delete;

    // Copies elementSize bytes from element to position index; an index at or
    // beyond the count appends. 0; 2 for a negative index or null element;
    // 1 when the storage cannot grow.
    int InsertAt(int index, const void* element);
    // Closes the gap. 3 when out of range or without storage; else 0.
    int RemoveAt(int index);
    // Address of element index; null when out of range or without storage.
    void* GetAt(int index) const;
    int GetCount() const { return count_; }
    int GetCapacity() const { return capacity_; }
    // Replaces the storage by one of n elements holding the old contents;
    // false when the allocation fails or n is below the count (the old
    // storage stays).
    bool Resize(int n);
    // Exchanges two elements through the slot behind the last one.
    // 2 for an index out of range, 1 when it cannot grow.
    int Swap(int a, int b);
    // Drops the storage and takes over the other's element size, growth and
    // capacity, then inserts copies of all its elements.
    void Assign(const CCDynArray& other);
    // The count becomes 0; the storage stays allocated.
    void Clear() { count_ = 0; }

private:
    int Grow();

    unsigned char* data_ = nullptr;
    int elementSize_;
    float growth_;
    int capacity_;
    int count_ = 0;
};
