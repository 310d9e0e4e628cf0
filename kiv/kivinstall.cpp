// The install transaction of the manager (kivmanager.h, kivtransaction.h)
// and its collision check.
#include <new>
#include <vector>

#include "foundation/ccstringlist.h"
#include "kiv/installer.h"
#include "kiv/kivconfig.h"
#include "kiv/kivfiletable.h"
#include "kiv/kivheader.h"
#include "kiv/kivmanager.h"
#include "kiv/kivrecord.h"
#include "kiv/kivresult.h"
#include "kiv/kivtransaction.h"
#include "kiv/transfs.h"
#include "platform/filesystem.h"
#include "platform/textutil.h"

namespace {

bool IsExistingDirectory(const char* path) {
    zqplat::FileStatus status;
    return zqplat::StatPath(path, status) == 0 && zqplat::IsDirectoryMode(status.mode);
}

// Whether a path met a second time is a collision: not when it is an
// existing directory, nor when every package of the call that lists it
// lists it as a directory.
bool IsCollision(const char* path, bool listsDirectory, KIVFileTable::Kind earlier) {
    if (IsExistingDirectory(path)) return false;
    return !(listsDirectory && earlier == KIVFileTable::kListedDirectory);
}

const char* const kNoText = "";

// Enters the files of every installed record (backups left out) straight
// from the records' nodes: no file list is built and no path copied, since
// the tree outlives the check. Problems as AddFilesToTable reports them for
// a header: a File without a Name gives one KIV_ERR_CORRUPT record for its
// package; a path entered before is a collision unless it is an existing
// directory. Throws std::bad_alloc when the table cannot grow.
int AddInstalledFiles(KIVFileTable& table, KIVDatabase& installed, KIVResultList& results) {
    int status = KIV_ERR_OK;
    for (XmlNode* record = kivrecord::FirstRecord(installed.GetRoot()); record != nullptr;
         record = kivrecord::NextRecord(record)) {
        XmlNode* files = kivrecord::ChildElement(record, "Files");
        bool damaged = false;
        for (XmlNode* file = XmlNode::FirstChild(files); file != nullptr; file = XmlNode::NextSibling(file)) {
            if (!XmlNode::IsElement(file)) continue;
            const char* path = kivrecord::ChildText(file, "Name");
            if (path == nullptr || path[0] == '\0') {
                damaged = true;
                continue;
            }
            KIVFileTable::Kind earlier = KIVFileTable::kPresent;
            if (table.Add(path, KIVFileTable::kPresent, true, &earlier)) continue;
            if (!IsCollision(path, false, earlier)) continue;
            status = KIV_ERR_FILECOLLISION;
            results.Add(KIV_PACKAGE_RESULT(KIV_ERR_FILECOLLISION, KIVHeader(record), path));
        }
        if (damaged) {
            status = KIV_ERR_CORRUPT;
            results.Add(KIV_PACKAGE_RESULT(KIV_ERR_CORRUPT, KIVHeader(record), kNoText));
        }
    }
    return status;
}

// Where the installed database holds records without their file lists,
// reads in every record that may list a path the installers bring, so that
// the walk over the installed records sees each one that does. The
// installers' roots are resolved here, so that their lists hold target
// paths. 0 or the code of what could not be read.
int ReadInstalledListings(KIVDatabase& installed, Installer* const* installers, int count) {
    for (int i = 0; i < count; ++i) {
        installers[i]->GetInstallRoot();
        if (const int code = installed.ReadRecordsListing(*installers[i]); code != KIV_ERR_OK) return code;
    }
    return KIV_ERR_OK;
}

}  // namespace

int KIVManager::Install(const char* file, const CCStringList* reinstall, KIVResultList& results) {
    CCStringList files;
    if (file != nullptr) files.Add(file);
    return Install(files, reinstall, results, nullptr, nullptr);
}

int KIVManager::Install(const CCStringList& files, const CCStringList* reinstall, KIVResultList& results,
                        ProgressSink* progress, const char* bundleTag) {
    return RunInstall(files, reinstall, nullptr, results, progress, bundleTag);
}

int KIVManager::Reinstall(const CCStringList& files, const CCStringList& names, KIVResultList& results,
                          ProgressSink* progress, const char* bundleTag) {
    return RunInstall(files, nullptr, &names, results, progress, bundleTag);
}

int KIVManager::RunInstall(const CCStringList& files, const CCStringList* reinstall, const CCStringList* replace,
                           KIVResultList& results, ProgressSink* progress, const char* bundleTag) {
    if (files.Length() == 0) return KIV_ERR_ARGUMENT;
    static const int kWeights[] = {2, 50, 5, 10, 10, 50, 5, 5};
    ProgressSetStages(progress, kWeights, 8);
    KIVTransaction transaction(KIVTransaction::Kind::Install, *this, results, progress);
    // Expansion and selection errors end the install before anything changed.
    if (const int code = transaction.PrepareInstall(files, reinstall, replace); code != KIV_ERR_OK) return code;
    transaction.Stop();
    transaction.RemoveGoingFiles();
    transaction.LoadInstallers();
    transaction.InstallPayloads(bundleTag);
    if (!transaction.FinishInstall()) {
        ProgressDone(progress);
        return transaction.Status();
    }
    transaction.StartInstalled(files);
    return transaction.Status();
}

int KIVManager::CheckFileCollisions(KIVDatabase& installed, Installer* const* installers, int count,
                                    Transfs& transfs, KIVResultList& results) {
    if (installers == nullptr || count < 0) return KIV_ERR_ARGUMENT;
    if (const int code = ReadInstalledListings(installed, installers, count); code != KIV_ERR_OK) return code;
    KIVFileTable table;
    int status = KIV_ERR_OK;
    try {
        status = AddInstalledFiles(table, installed, results);
    } catch (const std::bad_alloc&) {
        return KIV_ERR_MEMORY;
    }
    for (int i = 0; i < count; ++i) {
        Installer& installer = *installers[i];
        installer.GetInstallRoot();
        const int ownRecords = results.Length();
        const int code = AddFilesToTable(table, installer, &installer, results);
        if (code == KIV_ERR_OK) continue;
        if (!installer.IsPatch()) {
            status = code;
            continue;
        }
        // A patch replaces files of its base package: the old file is kept
        // as "<path>.bak" for the unpatch, and the collision is no failure.
        // A file of any other package stays a collision: the patch would
        // overwrite it, and its unpatch delete it.
        KIVHeader base;
        if (installed.FindPackage(installer.KIVHeader::GetName(), base) != KIV_ERR_OK) {
            status = code;
            continue;
        }
        // Only this patch's own collision records: earlier records in the
        // caller's list are not this check's to act on.
        for (int r = results.Length() - 1; r >= ownRecords; --r) {
            const KIVResult& record = *results.GetAt(r);
            if (record.code != KIV_ERR_FILECOLLISION) {
                status = record.code;
                continue;
            }
            if (!base.HasFile(record.file.GetString())) {
                status = KIV_ERR_FILECOLLISION;
                continue;
            }
            CCString backup(record.file);
            backup.Append(".bak");
            if (transfs.Move(record.file.GetString(), backup.GetString(), 1) != 0) {
                status = KIV_ERR_IO;
                continue;
            }
            results.RemoveAt(r);
        }
        if (code != KIV_ERR_FILECOLLISION) status = code;
    }
    return status;
}

int KIVManager::AddFilesToTable(KIVFileTable& table, KIVHeader& header, const Installer* installer,
                                KIVResultList& results) {
    int status = KIV_ERR_OK;
    // Views into the header's tree, which outlives the table: the paths are
    // borrowed, not copied (a copy per file is tens of megabytes for a
    // package of 100,000 files).
    std::vector<KIVFileView> files;
    const int listed = header.GetFileViews(files, false);
    if (listed != KIV_ERR_OK) {
        status = listed;
        results.Add(KIV_PACKAGE_RESULT(listed, header, ""));
    }
    for (const KIVFileView& file : files) {
        const char* path = file.path;
        if (path == nullptr || path[0] == '\0') continue;
        // A directory that a package of this call lists is marked as such:
        // it may not exist yet, and two packages that both bring it share
        // it, as they would when installed one after the other.
        const bool listsDirectory = installer != nullptr && installer->ListsDirectory(path);
        KIVFileTable::Kind earlier = KIVFileTable::kPresent;
        try {
            if (table.Add(path, listsDirectory ? KIVFileTable::kListedDirectory : KIVFileTable::kPresent, true,
                          &earlier)) {
                continue;
            }
        } catch (const std::bad_alloc&) {
            status = KIV_ERR_MEMORY;
            continue;
        }
        if (IsCollision(path, listsDirectory, earlier)) {
            status = KIV_ERR_FILECOLLISION;
            results.Add(KIV_PACKAGE_RESULT(KIV_ERR_FILECOLLISION, header, path));
        }
    }
    return status;
}
