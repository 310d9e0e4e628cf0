// The buffer that CCString (bytes) and CCWString (UTF-16 units) are built
// on, with the operations both spell alike. Not for use on its own: the two
// string classes inherit it privately and publish its operations.
//
// A buffer is never null: one that never received text shares a static,
// read-only empty text and owns no memory (capacity 0, GetPointer() null).
// An owned buffer grows to powers of two, at least 16 units, and never
// shrinks; only Free and destruction release it. Capacities and lengths
// count units, the terminator included in the capacity. Used by one thread
// at a time; any number of buffers on the shared text may live anywhere.
#pragma once

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

// The capacity, in units, that a string's owned buffer grows to so that it
// holds need units (terminator included): the smallest power of two strictly
// above need, at least 16. 0 when that does not fit an unsigned int.
unsigned int CCStringCapacityFor(unsigned int need);

template <class Unit>
class CCTextBuffer {
public:
    // The text, never null.
    const Unit* GetString() const { return buffer_; }
    // Null while the buffer is the shared empty text.
    const Unit* GetPointer() const { return capacity_ == 0 ? nullptr : buffer_; }
    int Length() const { return length_; }
    unsigned int Capacity() const { return capacity_; }

    // Room for n units of text plus the terminator. 0, or -1 (nothing
    // changed) when n is the largest unsigned value or the buffer cannot grow.
    int Reserve(unsigned int n) {
        if (n == UINT_MAX) return -1;
        const unsigned int need = n + 1;
        if (need <= capacity_) return 0;
        const unsigned int next = CCStringCapacityFor(need);
        if (next == 0) return -1;
        auto* block = static_cast<Unit*>(std::calloc(static_cast<size_t>(next), sizeof(Unit)));
        if (block == nullptr) return -1;
        std::memcpy(block, buffer_, (static_cast<size_t>(length_) + 1) * sizeof(Unit));
        const int keep = length_;
        Free();
        buffer_ = block;
        capacity_ = next;
        length_ = keep;
        return 0;
    }

    // Releases an owned buffer; back on the shared text with length 0.
    void Free() {
        if (capacity_ != 0) std::free(buffer_);
        buffer_ = SharedEmpty();
        capacity_ = 0;
        length_ = 0;
    }

    // Null: Free, 0. Else the text is copied in (it may lie inside this
    // buffer); 0, or -1 with the text kept.
    int Assign(const Unit* text) {
        if (text == nullptr) {
            Free();
            return 0;
        }
        const size_t size = std::char_traits<Unit>::length(text);
        if (size >= INT_MAX) return -1;
        // A text inside this buffer is shorter than the capacity, so Reserve
        // cannot move it away; a foreign one is unaffected by Reserve.
        if (Reserve(static_cast<unsigned int>(size)) != 0) return -1;
        if (text == buffer_) return 0;
        if (PointsInto(text)) {
            // Starts later than the buffer: a forward copy never overwrites
            // what it has yet to read.
            for (size_t i = 0; i <= size; ++i) buffer_[i] = text[i];
        } else {
            std::memcpy(buffer_, text, (size + 1) * sizeof(Unit));
        }
        length_ = static_cast<int>(size);
        return 0;
    }

    // At the length a non-NUL unit appends, a NUL unit inside cuts, beyond
    // the length the unit is stored behind the terminator and the text does
    // not change. -1 for the largest unsigned position or when the buffer
    // cannot grow.
    int SetAt(Unit unit, unsigned int position) {
        if (position == UINT_MAX) return -1;
        if (Reserve(position + 1) != 0) return -1;
        buffer_[position] = unit;
        if (position == static_cast<unsigned int>(length_) && unit != Unit{}) {
            ++length_;
            buffer_[length_] = Unit{};
        } else if (position < static_cast<unsigned int>(length_) && unit == Unit{}) {
            length_ = static_cast<int>(position);
        }
        return 0;
    }

    // Removes trailing white space: tab, LF, VT, FF, CR and blank (the C
    // locale's 8-bit spaces). 0, also on the shared text.
    int TrimRight() {
        while (length_ > 0 && IsTrimSpace(buffer_[length_ - 1])) --length_;
        if (capacity_ != 0) buffer_[length_] = Unit{};
        return 0;
    }

    // Removes leading white space; -1 on the shared text.
    int TrimLeft() {
        if (capacity_ == 0) return -1;
        int skip = 0;
        while (skip < length_ && IsTrimSpace(buffer_[skip])) ++skip;
        if (skip > 0) {
            std::memmove(buffer_, buffer_ + skip, (static_cast<size_t>(length_ - skip) + 1) * sizeof(Unit));
            length_ -= skip;
        }
        return 0;
    }

    // The index of the unit's first occurrence; -1 when absent (the NUL unit
    // is never found).
    int Find(Unit unit) const {
        if (unit == Unit{}) return -1;
        const Unit* hit = std::char_traits<Unit>::find(buffer_, static_cast<size_t>(length_), unit);
        return hit == nullptr ? -1 : static_cast<int>(hit - buffer_);
    }

    // The text with its terminator into buffer of size units; -1 for a null
    // buffer or when Length() is not below the size.
    int CopyTo(Unit* buffer, int size) const {
        if (buffer == nullptr || length_ >= size) return -1;
        std::memcpy(buffer, buffer_, (static_cast<size_t>(length_) + 1) * sizeof(Unit));
        return 0;
    }

protected:
    CCTextBuffer() : buffer_(SharedEmpty()) {}
    ~CCTextBuffer() { Free(); }
    CCTextBuffer(const CCTextBuffer&) = delete;
    CCTextBuffer& operator=(const CCTextBuffer&) = delete;

    // Whether p points into this buffer; std::less gives a total order over
    // unrelated pointers where the built-in comparison would not.
    bool PointsInto(const Unit* p) const {
        std::less<const Unit*> less;
        return !less(p, buffer_) && less(p, buffer_ + capacity_);
    }

    unsigned int capacity_ = 0;
    int length_ = 0;
    Unit* buffer_;

private:
    // The one text shared by every buffer that owns none. It lives in
    // read-only storage: a write through it is a bug and should fault.
    static Unit* SharedEmpty() {
        static const Unit kSharedEmpty[1] = {};
        return const_cast<Unit*>(kSharedEmpty);
    }

    static bool IsTrimSpace(Unit unit) {
        return unit == Unit{' '} || (unit >= Unit{'\t'} && unit <= Unit{'\r'});
    }
};
