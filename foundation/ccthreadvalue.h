// Per-thread values: a pointer stored under a name for the calling thread.
//
// One process-wide table holds every thread's values under keys made of the
// name and the thread's id, so threads never see each other's values. The
// table exists between CCThreadValuesStart and the matching
// CCThreadValuesStop (the library start and stop call them); every access,
// and the start count, are guarded by CCThreadValuesMutex. The table never
// owns or frees the stored pointers, and a thread's values outlive the
// thread: the caller removes them.
//
// Every function may be called from any thread.
#pragma once

#include <cstdint>

class CCString;

// Raises the start count; the first raise makes the table. 0, or -1 when
// the table cannot be made (the count then stays as it was).
int CCThreadValuesStart();
// Lowers a count above zero; reaching zero lets the table go (the stored
// pointers are left alone), destroyed once no access holds it. 0.
int CCThreadValuesStop();

// The table's key of a name for a thread: "%s:%d" of the name and the id,
// lower-cased ("Ctx" and 1234 give "ctx:1234"). The key in the table also
// holds the text's NUL. 0, or -1 for a null name or when out of memory.
int CCThreadValueKey(CCString& key, const char* name, uint32_t threadId);

// Stores value under name for the calling thread. 0 stored; 4 when the
// thread already has a value under the name, compared ignoring case (the
// old one stays); 1 out of memory; 2 for a null name or value; -1 when the
// table does not exist.
int CCSetThreadValue(const char* name, void* value);
// The calling thread's value under name; null when it has none, for a null
// name, or when the table does not exist.
void* CCGetThreadValue(const char* name);
// Forgets the calling thread's value under name. 0 removed; 3 when it has
// none; 2 for a null name; -1 when the table does not exist.
int CCRemoveThreadValue(const char* name);
