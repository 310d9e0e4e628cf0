// Bundle expansion. A bundle file (".kvb") has the layout of a package file
// with a "KIVBundle" root element in its header and complete package files
// as the regular-file entries of its payload. Every package operation that
// takes file names first passes them through a BundleExpander, which
// replaces each bundle by the package files inside it, written out as
// temporary files, and lets every other name through unchanged.
//
// The temporary files are created through the expander's own Transfs, which
// is never committed: destroying the expander rolls them back, so they
// disappear on every path of the operation that uses them (success,
// failure, cancel). An expander therefore lives exactly as long as that
// operation. One level is expanded: a bundle inside a bundle becomes one
// temporary file.
//
// One thread at a time.
#pragma once

#include "foundation/ccobject.h"
#include "foundation/ccstring.h"
#include "foundation/ccstringlist.h"
#include "kiv/transfs.h"

class KIVHeader;
class TarEntry;

class BundleExpander : public virtual CCObject {
public:
    BundleExpander() = default;
    // Deletes every temporary file this expander made.
    ~BundleExpander() override;
    BundleExpander(const BundleExpander&) = delete;
    BundleExpander& operator=(const BundleExpander&) = delete;

    // Expands every name in order into a new list, which then replaces the
    // given one (also after a failure, holding what was expanded). Every
    // name is processed; the result is the last non-zero one, or 0.
    int ExpandAll(CCStringList& names);

    // Appends to out the name itself when it is no bundle (a package file,
    // a file without a readable header, a missing file: whatever reads it
    // later reports its problems), else one temporary file per payload
    // entry, in archive order, whatever the entry's type (a directory gives
    // an empty file). 0; KIV_ERR_NOSPACE or KIV_ERR_INTERNAL when a
    // temporary file cannot be made (the expansion ends there); the last
    // write failure (KIV_ERR_NOSPACE, KIV_ERR_IO; the expansion goes on and
    // the incomplete file stays in the list); or the payload reader's code
    // when the bundle cannot be read to its end (the names so far stay in
    // out).
    int Expand(const char* name, CCStringList& out);

    // 1 when the header is valid and its root element is named exactly
    // "KIVBundle" (a KIVBundle child of a KIVHeader root does not count).
    static int IsBundle(const KIVHeader& header);

    // A new, empty temporary file (mode 0600, in the private temporary
    // directory, name beginning with "T"), journaled so that destruction
    // removes it: 0 and its name in out; KIV_ERR_NOSPACE on a full disk;
    // KIV_ERR_INTERNAL otherwise, after trace lines.
    int CreateTempFile(CCString& out);

    // Copies the entry's data into the existing file at path: 0 (also when
    // the data ends early or a read fails: the damaged stream then fails
    // the reader's next entry); KIV_ERR_NOSPACE when the disk is full,
    // KIV_ERR_IO for any other open or write failure.
    static int WriteEntry(TarEntry& entry, const char* path);

private:
    Transfs transfs_;
};
