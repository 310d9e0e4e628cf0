// The install transaction of the manager (kivmanager.h, kivtransaction.h)
// and its collision check.
#include "foundation/cchashtable.h"
#include "foundation/ccstringlist.h"
#include "kiv/installer.h"
#include "kiv/kivconfig.h"
#include "kiv/kivheader.h"
#include "kiv/kivmanager.h"
#include "kiv/kivresult.h"
#include "kiv/kivtransaction.h"
#include "kiv/transfs.h"
#include "platform/filesystem.h"

namespace {

bool IsExistingDirectory(const char* path) {
    zqplat::FileStatus status;
    return zqplat::StatPath(path, status) == 0 && (status.mode & zqplat::kFileTypeMask) == zqplat::kFileTypeDirectory;
}

// The hash table stores no values of its own: a path maps to one of these,
// telling whether it is a directory that a package of the call lists.
char kPresent = 1;
char kListedDirectory = 2;

}  // namespace

int KIVManager::Install(const char* file, const CCStringList* reinstall, KIVResultList& results) {
    CCStringList files;
    if (file != nullptr) files.Add(file);
    return Install(files, reinstall, results, nullptr, nullptr);
}

int KIVManager::Install(const CCStringList& files, const CCStringList* reinstall, KIVResultList& results,
                        ProgressSink* progress, const char* bundleTag) {
    if (files.Length() == 0) return KIV_ERR_ARGUMENT;
    static const int kWeights[] = {2, 50, 5, 10, 10, 50, 5, 5};
    ProgressSetStages(progress, kWeights, 8);
    KIVTransaction transaction(KIVTransaction::Kind::Install, *this, results, progress);
    // Expansion and selection errors end the install before anything changed.
    if (const int code = transaction.PrepareInstall(files, reinstall); code != KIV_ERR_OK) return code;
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
    CCHashTable table(97, 0.75f);
    if (table.GetLastError() != 0) return KIV_ERR_MEMORY;
    int status = KIV_ERR_OK;
    {
        KIVDatabaseIterator records(installed);
        KIVHeader header;
        while (records.Next(header)) {
            const int code = AddFilesToTable(table, header, nullptr, results);
            if (code != KIV_ERR_OK) status = code;
        }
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

int KIVManager::AddFilesToTable(CCHashTable& table, KIVHeader& header, const Installer* installer,
                                KIVResultList& results) {
    int status = KIV_ERR_OK;
    KIVFileEntryList files;
    const int listed = header.GetFiles(files, false);
    if (listed != KIV_ERR_OK) {
        status = listed;
        results.Add(KIV_PACKAGE_RESULT(listed, header, ""));
    }
    for (int i = 0; i < files.Length(); ++i) {
        const char* path = files.GetAt(i)->path.GetString();
        if (path[0] == '\0') continue;
        // A directory that a package of this call lists is marked as such:
        // it may not exist yet, and two packages that both bring it share
        // it, as they would when installed one after the other.
        const bool listsDirectory = installer != nullptr && installer->ListsDirectory(path);
        const int code = table.Add(listsDirectory ? &kListedDirectory : &kPresent, path);
        if (code == CBR_OK) continue;
        if (code == CBR_NO_MEMORY) {
            status = KIV_ERR_MEMORY;
        } else if (code == CBR_ALREADY_EXISTS) {
            if (IsExistingDirectory(path)) continue;
            if (listsDirectory && table.Lookup(path) == &kListedDirectory) continue;
            status = KIV_ERR_FILECOLLISION;
            results.Add(KIV_PACKAGE_RESULT(KIV_ERR_FILECOLLISION, header, path));
        } else {
            KIV_LOG("KIV_ERR_INTERNAL\n");
            status = KIV_ERR_INTERNAL;
        }
    }
    return status;
}
