// The package manager's registry values: named texts kept in the section
// "hkey_local_machine" of zqokivreg.ini in the Windows directory (not in
// the Windows registry), and the expansion of names between percent signs
// that InstallRoot texts and script command lines use.
//
// Names compare ignoring case, as every ini key does. Reads and writes go
// through the process-wide profile cache (foundation/ccprofile.h), which
// rereads the file when it changed on disk. An object is used on one thread
// at a time; between processes the package-manager lock is held around
// every use.
#pragma once

#include "foundation/ccobject.h"
#include "foundation/ccstring.h"

// The text a read yields for a value that does not exist; a value stored
// with this very text therefore reads as absent.
inline constexpr const char* KIV_REGISTRY_ABSENT = "__THUH_DEFAWLT__";

class KIVRegistry : public virtual CCObject, public CCLastError {
public:
    // Starts the class library (for the profile cache) and takes the
    // file's path from the call running on this thread (KIVCallPaths).
    // Neither failure is reported: without a path no value is found and
    // none can be written; without the library nothing is found.
    KIVRegistry();
    // Stops the class library once.
    ~KIVRegistry() override;
    KIVRegistry(const KIVRegistry&) = delete;
    KIVRegistry& operator=(const KIVRegistry&) = delete;

    // 0 with the value in out, or KIV_ERR_NOTFOUND with out holding
    // KIV_REGISTRY_ABSENT when the value, the section or the file is
    // missing. KIV_ERR_ARGUMENT for a null name (out unchanged).
    int GetValue(const char* name, CCString& out) const;

    // Writes the value, creating the file when it is missing: 0, or
    // KIV_ERR_INTERNAL after the trace line "KIV_ERR_INTERNAL" when the
    // write fails (a name or value holding CR or LF is refused so).
    // KIV_ERR_ARGUMENT for a null name, which would otherwise drop the
    // whole section.
    int SetValue(const char* name, const CCString& value);
    // Deletes the value: 0 (also when it was absent), KIV_ERR_INTERNAL when
    // the file cannot be written, KIV_ERR_ARGUMENT for a null name.
    int DeleteValue(const char* name);

    // Replaces, in text, every name between a pair of percent signs by its
    // registry value or, when there is none, by the environment variable of
    // that name (Windows names: exact case first, then ignoring case). Names
    // are the pieces between the first and second, third and fourth ...
    // '%'; "%%" asks for the empty name; a last unpaired '%' is dropped and
    // the text after it stays. Values are inserted as they are, never
    // expanded again. A registry value with an empty text expands to
    // nothing, while an empty environment variable counts as missing.
    // 0; or, for a name that is neither, KIV_ERR_NOTFOUND with the text
    // unchanged.
    int ExpandVariables(CCString& text) const;

private:
    // Sets (value) or deletes (null) the value: a full disk or a refused
    // write says so (KIVWriteFailureCode); any other failure is internal.
    int Write(const char* name, const char* value);
    CCString path_;
};
