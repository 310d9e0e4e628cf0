#include "foundation/ccdynarray.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/ccobject.h"

namespace {

// Bytes for n elements, or 0 when the product does not fit (callers treat
// that as an allocation failure rather than wrapping around).
size_t ByteSize(int n, int elementSize) {
    if (n < 0 || elementSize <= 0) return 0;
    uint64_t bytes = static_cast<uint64_t>(n) * static_cast<uint64_t>(elementSize);
    if (bytes > SIZE_MAX / 2) return 0;
    return static_cast<size_t>(bytes);
}

}  // namespace

CCDynArray::CCDynArray(int elementSize, int initialCapacity, float growth)
    : elementSize_(elementSize), growth_(growth), capacity_(initialCapacity) {}

CCDynArray::~CCDynArray() { std::free(data_); }

bool CCDynArray::Resize(int n) {
    // A block smaller than the elements in use cannot hold the old contents,
    // and the count would then reach past it: refused like a failed
    // allocation, with the storage unchanged.
    if (n < count_) return false;
    size_t bytes = ByteSize(n, elementSize_);
    if (bytes == 0 && n != 0) return false;
    // malloc(0) may legally give null; one byte keeps "no storage" distinct
    // from "storage of zero elements".
    auto* block = static_cast<unsigned char*>(std::malloc(bytes == 0 ? 1 : bytes));
    if (block == nullptr) return false;
    if (data_ != nullptr) {
        size_t old = ByteSize(capacity_ < n ? capacity_ : n, elementSize_);
        std::memcpy(block, data_, old);
        std::free(data_);
    }
    data_ = block;
    capacity_ = n;
    return true;
}

// The growth rule is computed in single precision on purpose: the resulting
// capacity sequence (1, 2, 3, ... 11, 12, ... 20, 22, 24 ... for growth 1.1)
// is reported by the hash tables and must match.
int CCDynArray::Grow() {
    float x = static_cast<float>(capacity_) * growth_;
    if (!(x < static_cast<float>(INT_MAX))) return CBR_NO_MEMORY;
    if (static_cast<int>(x) == capacity_) x = x + 1.0f;
    int next = static_cast<int>(x);
    if (next <= capacity_) return CBR_NO_MEMORY;  // growth below 1 would never make room
    return Resize(next) ? CBR_OK : CBR_NO_MEMORY;
}

int CCDynArray::InsertAt(int index, const void* element) {
    if (index < 0 || element == nullptr) return CBR_INVALID_ARGUMENT;
    if (data_ == nullptr) {
        int initial = capacity_ < 0 ? 0 : capacity_;
        capacity_ = 0;
        if (!Resize(initial)) {
            capacity_ = initial;
            return CBR_NO_MEMORY;
        }
    }
    if (count_ >= capacity_) {
        int rc = Grow();
        if (rc != CBR_OK) return rc;
    }
    size_t size = static_cast<size_t>(elementSize_);
    if (index < count_) {
        std::memmove(data_ + (index + 1) * size, data_ + index * size, (count_ - index) * size);
    } else {
        index = count_;
    }
    std::memcpy(data_ + index * size, element, size);
    ++count_;
    return CBR_OK;
}

int CCDynArray::RemoveAt(int index) {
    if (data_ == nullptr || index < 0 || index >= count_) return CBR_NOT_FOUND;
    size_t size = static_cast<size_t>(elementSize_);
    std::memmove(data_ + index * size, data_ + (index + 1) * size, (count_ - index - 1) * size);
    --count_;
    return CBR_OK;
}

void* CCDynArray::GetAt(int index) const {
    if (data_ == nullptr || index < 0 || index >= count_) return nullptr;
    return data_ + static_cast<size_t>(index) * static_cast<size_t>(elementSize_);
}

int CCDynArray::Swap(int a, int b) {
    if (a < 0 || b < 0 || a >= count_ || b >= count_) return CBR_INVALID_ARGUMENT;
    if (count_ >= capacity_) {
        int rc = Grow();
        if (rc != CBR_OK) return rc;
    }
    size_t size = static_cast<size_t>(elementSize_);
    unsigned char* spare = data_ + count_ * size;
    std::memcpy(spare, data_ + a * size, size);
    std::memmove(data_ + a * size, data_ + b * size, size);
    std::memcpy(data_ + b * size, spare, size);
    return CBR_OK;
}

void CCDynArray::Assign(const CCDynArray& other) {
    if (&other == this) return;
    std::free(data_);
    data_ = nullptr;
    count_ = 0;
    elementSize_ = other.elementSize_;
    growth_ = other.growth_;
    capacity_ = other.capacity_;
    for (int i = 0; i < other.count_; ++i) {
        if (InsertAt(i, other.GetAt(i)) != CBR_OK) return;
    }
}
