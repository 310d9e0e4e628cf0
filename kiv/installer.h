// The installer of one package file: writes the payload through the
// transaction's file journal into the targets the install map gives, so
// that every directory and file it makes is undone on roll-back, checks each
// file's SHA-1 against the header while writing it, and records the actual
// mode of every installed file in the header, which the transaction then
// stores in the database.
//
// Every failure of a directory or file appends one record to the caller's
// list (a symbolic link excepted) and ends the package's install; the
// caller then rolls the journal back. One thread at a time.
#pragma once

#include <memory>

#include "kiv/installmap.h"

class KIVResultList;
class ProgressSink;
class TarEntry;
class Transfs;
class XmlNode;

class Installer : public InstallMap {
public:
    explicit Installer(const char* path);
    // Over a package read before (KIVPackageFile's taking constructor).
    Installer(const char* path, std::unique_ptr<KIVPackageFile> loaded);
    ~Installer() override;
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    // Creates the install root, writes every payload entry in archive order
    // and records the modes. 0, or the code of the first failure (already
    // recorded): the map's error; KIV_ERR_CORRUPT for a file whose bytes do
    // not give the header's SHASum (the bytes are written and stay in the
    // journal for the roll-back); KIV_ERR_NOSPACE, KIV_ERR_IO,
    // KIV_ERR_PERMISSIONS ... from the journal; KIV_ERR_UNSUPPORTED for an
    // entry that is neither file nor directory (a symbolic link without a
    // record).
    int InstallFiles(Transfs& transfs, KIVResultList& results);
    // The sink whose IsCancelled is asked between the blocks of a file's
    // data (may be null): a cancel then acts inside a large file, and the
    // file ends with KIV_ERR_ABORTED. Not owned.
    void SetCancelCheck(ProgressSink* progress) { cancel_ = progress; }
    // A bare drive ("D:") or an existing directory is accepted as it is;
    // else the root is made through the journal.
    int CreateInstallRoot(Transfs& transfs, KIVResultList& results);
    // Transfs::MakeDirectory with 0755, as a KIV_ERR_ code.
    int MakeDirectory(const char* path, Transfs& transfs);
    // One entry whose name is already its target path.
    int InstallEntry(TarEntry& entry, Transfs& transfs, KIVResultList& results);
    // Writes each listed file's status mode ("%o", type bits included) into
    // its File's Mode. KIV_ERR_CORRUPT without Files or for a File without
    // Name; KIV_ERR_IO (recorded) for a listed file that is not there.
    int RecordFileModes(KIVResultList& results);

private:
    // Copies the entry's data into fd, hashing it; 0 or a KIV_ERR_ code.
    int CopyData(TarEntry& entry, int fd, const char* expectedSum, bool* sumMatches);

    std::unique_ptr<char[]> buffer_;
    ProgressSink* cancel_ = nullptr;
};

// Finds or appends the child element of that name and makes text the text
// of its first child (appending a text child when it has none). 0; 2 for a
// null argument; 1 when a node cannot be made.
int SetChildText(XmlNode* element, const char* name, const char* text);
