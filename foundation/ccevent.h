// Tagged values and named callbacks.
//
// CCTaggedValue is a code with a text, or with bytes kept as hexadecimal
// text: the payload that the system hands to named callbacks.
//
// The event registry keeps a list of callbacks under each event name and
// calls every callback of a name when the event is fired. One process-wide
// registry exists between CCEventRegistryStart and CCEventRegistryStop (the
// library start and stop call them); the C entries below work on it.
//
// Locking: the registry's lock first, then an entry's list lock. A fire
// holds both while its callbacks run, so another thread that subscribes,
// unsubscribes or fires waits until every callback of the fire has
// returned; a callback must therefore never wait for another thread that
// uses the registry. Both locks are re-entrant, so a callback may use the
// registry on its own thread:
//   - a callback that subscribes to the event being fired is called later in
//     the same fire (it is appended to the list being walked);
//   - a callback that unsubscribes shifts the cells after the removed ones
//     down, and the fire, which walks by index, skips the cell that moved
//     into the current place.
//
// Every function may be called from any thread.
#pragma once

#include <cstdint>

#include "foundation/ccobject.h"
#include "foundation/ccstring.h"
#include "foundation/ccsync.h"

// ---------------------------------------------------------------- tagged values

class CCTaggedValue : public CCObject {
public:
    // Code 0 and an empty text.
    CCTaggedValue();
    // Code 0 and the text (null is the empty text).
    explicit CCTaggedValue(const char* text);
    // Code 0 and the bytes as hexadecimal text.
    CCTaggedValue(const unsigned char* bytes, int length);
    CCTaggedValue(int32_t code, const unsigned char* bytes, int length);
    CCTaggedValue(int32_t code, const char* text);
    ~CCTaggedValue() override = default;

    // Code and text (null is the empty text). 0, or -1 when out of memory.
    int SetString(int32_t code, const char* text);
    // Code and the bytes as two upper-case hexadecimal digits each. 0, or -1
    // for a negative length, null bytes with a length, or out of memory
    // (the value then keeps its code and holds an empty text).
    int SetBytes(int32_t code, const unsigned char* bytes, int length);
    // The code and a copy of the text. 0, or -1 when the copy cannot be made.
    int GetString(int32_t& code, CCString& text) const;
    // The code and the byte count (half the text's length). 1 and nothing
    // copied when size is below the count; else the text decoded into
    // buffer and 0, or -1 when the text is not hexadecimal (a value set by
    // SetString), in which case buffer holds garbage.
    int GetBytes(int32_t& code, int& count, unsigned char* buffer, int size) const;

    int32_t GetCode() const { return code_; }
    const CCString& GetText() const { return text_; }

private:
    int32_t code_ = 0;
    CCString text_;
};

// ---------------------------------------------------------------- callbacks

// A named callback: the name of the event fired and the data pointer given
// to the fire.
using CCEventCallback = void (*)(const CCString& name, void* data);

// One cell of a callback list.
struct CCCallbackCell {
    CCEventCallback callback;
};

// The callbacks of one event in the order of subscription. Its item
// operations copy a CCCallbackCell into a new cell and free the cell, so the
// list owns its cells.
class CCCallbackList : public CCSyncList {
public:
    CCCallbackList();
    ~CCCallbackList() override;
    CCCallbackList(const CCCallbackList&) = delete;
    using CCSyncList::operator=;

    void* CreateItem(void* item) override;
    void DestroyItem(void* item) override;
};

// An event: its name and its callbacks.
class CCEventEntry : public CCObject {
public:
    explicit CCEventEntry(const CCString& name);
    // A copy of the name and of every cell. IsComplete tells whether it
    // could be made.
    CCEventEntry(const CCEventEntry& other);
    ~CCEventEntry() override = default;
    CCEventEntry& operator=(const CCEventEntry&) = delete;

    bool IsComplete() const { return complete_; }
    const CCString& GetName() const { return name_; }
    CCCallbackList& GetCallbacks() { return callbacks_; }

private:
    CCString name_;
    CCCallbackList callbacks_;
    bool complete_ = true;
};

// The events under their names. The key is the name's bytes with the NUL,
// compared exactly (so names are case-sensitive). The table owns its
// entries: its item operations copy an entry in and destroy it. Entries are
// never removed while the registry lives; unsubscribing empties a list and
// keeps its entry.
//
// Results are 0 or a CBaseResult code (1 when an entry or a cell cannot be
// made).
class CCEventRegistry : public CCSyncHashTable {
public:
    CCEventRegistry();
    ~CCEventRegistry() override;
    CCEventRegistry(const CCEventRegistry&) = delete;
    CCEventRegistry& operator=(const CCEventRegistry&) = delete;

    // Adds an entry with an empty list; an entry that exists counts as
    // success. 0, or 1.
    int Create(const CCString& name);
    // Create, then appends the callback to the entry's list. The same
    // callback may be subscribed more than once and is then called as
    // often. 0, or 1; 2 for a null callback.
    int Subscribe(const CCString& name, CCEventCallback callback);
    // Create (so an unknown name gets an empty entry), then removes every
    // cell that holds the callback. 0, or 1 when the entry cannot be made.
    int Unsubscribe(const CCString& name, CCEventCallback callback);
    // Calls each callback of the name's list, in the order of subscription,
    // with the name and data; nothing for a name without an entry. 0.
    int Fire(const CCString& name, void* data);

    // The entry of a name, or null. Stays valid while the registry lives.
    CCEventEntry* Find(const CCString& name) const;

    void* CreateItem(void* value) override;
    void DestroyItem(void* value) override;
};

// ------------------------------------------------ the process-wide registry

// Makes the registry. 1 when it exists (also when it existed already), 0
// when it cannot be made.
int CCEventRegistryStart();
// Destroys the registry with all its entries; 1. A fire running on another
// thread finishes on the registry it found, which goes when the fire ends.
int CCEventRegistryStop();

// The registry's operations. Each gives 1 on success, and 0 when the
// registry does not exist or the operation failed.
int CCEventCreate(const CCString& name);
int CCEventSubscribe(const CCString& name, CCEventCallback callback);
int CCEventUnsubscribe(const CCString& name, CCEventCallback callback);
// 1 whenever the registry exists, whether or not the name has callbacks.
int CCEventFire(const CCString& name, void* data);
