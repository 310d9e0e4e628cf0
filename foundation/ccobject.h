// The root of the foundation's class tree and the result codes of every
// container.
#pragma once

// Result codes of every container operation that can fail. Containers also
// keep the last one in a CCLastError and refuse further work while it is set.
enum CBaseResult : int {
    CBR_OK = 0,                // success
    CBR_NO_MEMORY = 1,         // an allocation or an item copy failed
    CBR_INVALID_ARGUMENT = 2,  // null item or key, zero length, negative index, count mismatch
    CBR_NOT_FOUND = 3,         // index out of range or key absent; thrown by string list copies
    CBR_ALREADY_EXISTS = 4,    // the key is already in the table
    CBR_NO_ITERATOR_SLOT = 5,  // the list has no free iterator slot
};

// The base of the system's own classes. The object remembers its own address
// while alive, so IsValid can tell a live object from a destroyed or bogus one.
class CCObject {
public:
    CCObject() : self_(this) {}
    CCObject(const CCObject&) : self_(this) {}
    virtual ~CCObject() { self_ = nullptr; }

    // Assignment copies nothing of the base: the target keeps its own self
    // pointer, so an object assigned from another stays valid.
    CCObject& operator=(const CCObject&) { return *this; }

    virtual bool IsValid() const { return self_ == this; }

private:
    const CCObject* self_;
};

// IsValid for a pointer that may be null.
inline bool CCIsValid(const CCObject* object) { return object != nullptr && object->IsValid(); }

// The slot in which a container keeps its last failure (a CBaseResult).
class CCLastError {
public:
    int Set(int code) { code_ = code; return code; }
    int Get() const { return code_; }
    bool IsOk() const { return code_ == 0; }

private:
    int code_ = 0;
};
