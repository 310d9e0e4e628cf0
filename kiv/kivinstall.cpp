// The install transaction of the manager (kivmanager.h).
#include <memory>
#include <new>
#include <vector>

#include "foundation/ccevent.h"
#include "foundation/ccstringlist.h"
#include "kiv/bundles.h"
#include "kiv/installer.h"
#include "kiv/kivconfig.h"
#include "kiv/kivfiletable.h"
#include "kiv/kivheader.h"
#include "kiv/kivmanager.h"
#include "kiv/kivrecord.h"
#include "kiv/kivresult.h"
#include "kiv/kivselect.h"
#include "kiv/transfs.h"
#include "platform/filesystem.h"
#include "platform/textutil.h"

namespace {

using zqplat::OrEmpty;

KIVResult PackageResult(int code, const KIVHeader& header, const char* file, const char* sourceFile, int line) {
    return KIVResult(code, OrEmpty(header.GetName()), OrEmpty(header.GetVersion()), file,
                     OrEmpty(header.GetDescription()), header.GetFileSize(), sourceFile, line);
}
#define KIV_PACKAGE_RESULT(code, header, file) PackageResult((code), (header), (file), __FILE__, __LINE__)

// A record repeating an action record with another code.
KIVResult ActionResult(int code, const KIVResult& action, const char* sourceFile, int line) {
    return KIVResult(code, action.name.GetString(), action.version.GetString(), action.file.GetString(),
                     action.description.GetString(), action.size, sourceFile, line);
}
#define KIV_ACTION_RESULT(code, action) ActionResult((code), (action), __FILE__, __LINE__)

bool ReplacesInstalled(int action) { return action == KIV_ERR_UPGRADE || action == KIV_ERR_OBSOLETE; }

// The installed package an action replaces; a failed look-up is recorded
// against the action and returned.
int FindReplaced(KIVDatabase& database, const KIVResult& action, KIVHeader& installed, KIVResultList& results) {
    const int found = database.FindPackage(action.name.GetString(), installed);
    if (found != KIV_ERR_OK) results.Add(KIV_ACTION_RESULT(found, action));
    return found;
}
bool WritesPackage(int action) {
    return action == KIV_ERR_OK || action == KIV_ERR_UPGRADE || action == KIV_ERR_PATCH;
}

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
    ProgressSetSteps(progress, 1);
    // Records before this index are the caller's: a roll-back never touches them.
    const int firstOwnRecord = results.Length();

    // Stage 1: bundles become the package files they carry, as temporary
    // files that live as long as the expander.
    BundleExpander expander;
    CCStringList expanded;
    expanded = files;
    if (expanded.Length() != files.Length()) return KIV_ERR_MEMORY;
    int status = expander.ExpandAll(expanded);
    if (status != KIV_ERR_OK) return status;
    if (!StepOrAbort(progress, results) || !NextStageOrAbort(progress, results)) return KIV_ERR_ABORTED;
    const int fileCount = expanded.Length();
    ProgressSetSteps(progress, fileCount);

    // Stage 2: what to do with each package.
    KIVResultList actions;
    {
        KIVSelect select(database);
        status = select.CheckInstall(expanded, reinstall, results, this, progress);
        if (status != KIV_ERR_OK) return status;
        status = select.BuildActionList(actions, false, nullptr);
        if (status != KIV_ERR_OK) return status;
    }
    if (!StepOrAbort(progress, results)) return KIV_ERR_ABORTED;
    const int actionCount = actions.Length();

    // From here on every change goes through the journal and a failure or a
    // cancel runs on to the roll-back. The journal is kept on disk, so that
    // a crash too is finished or undone, by the next operation.
    Transfs transfs(TransfsStorage::Disk);

    // Stage 3: replaced packages are stopped.
    if (!NextStageOrAbort(progress, results)) status = KIV_ERR_ABORTED;
    ProgressSetSteps(progress, actionCount);
    if (status == KIV_ERR_OK) {
        for (int i = 0; i < actionCount; ++i) {
            const KIVResult& action = *actions.GetAt(i);
            if (!ReplacesInstalled(action.code)) continue;
            if (!StepOrAbort(progress, results)) {
                status = KIV_ERR_ABORTED;
                break;
            }
            KIVHeader installed;
            if (const int found = FindReplaced(database, action, installed, results); found != KIV_ERR_OK) {
                status = found;
                continue;
            }
            if (!installed.IsRestartable()) {
                status = KIV_ERR_REINSTALL;
                results.Add(KIV_PACKAGE_RESULT(KIV_ERR_REINSTALL, installed, ""));
                break;
            }
            const int code = RunScript(installed, "PreRemove", results);
            if (code != KIV_ERR_OK) {
                KIV_LOG("preremove step failed for %s\n", OrEmpty(installed.GetName()));
                if (code != KIV_ERR_SCRIPTFAILED) {
                    status = code;
                    results.Add(KIV_PACKAGE_RESULT(code, installed, ""));
                }
            }
        }
    }

    // Stage 4: their files and records go.
    if (!NextStageOrAbort(progress, results)) status = KIV_ERR_ABORTED;
    ProgressSetSteps(progress, actionCount);
    if (status == KIV_ERR_OK) {
        for (int i = 0; i < actionCount; ++i) {
            const KIVResult& action = *actions.GetAt(i);
            if (!ReplacesInstalled(action.code)) continue;
            if (!StepOrAbort(progress, results)) {
                status = KIV_ERR_ABORTED;
                break;
            }
            KIVHeader installed;
            if (const int found = FindReplaced(database, action, installed, results); found != KIV_ERR_OK) {
                status = found;
                continue;
            }
            const int removed = RemovePackageFiles(installed, transfs, results);
            if (removed != KIV_ERR_OK) {
                status = removed;
                break;
            }
            const int code = database.RemovePackage(action.name.GetString());
            if (code != KIV_ERR_OK) {
                status = code;
                results.Add(KIV_ACTION_RESULT(code, action));
            }
        }
    }

    // Stage 5: one installer per package to write, in action order.
    std::vector<std::unique_ptr<Installer>> table;
    try {
        table.resize(static_cast<size_t>(fileCount));
    } catch (const std::bad_alloc&) {
        status = KIV_ERR_MEMORY;
    }
    if (!NextStageOrAbort(progress, results) && status != KIV_ERR_MEMORY) status = KIV_ERR_ABORTED;
    ProgressSetSteps(progress, fileCount);
    if (status == KIV_ERR_OK) {
        size_t slot = 0;
        for (int i = 0; i < actionCount; ++i) {
            const KIVResult& action = *actions.GetAt(i);
            if (action.code == KIV_DOT_NET_FRAMEWORK) {
                results.Add(action);
                continue;
            }
            if (!WritesPackage(action.code)) continue;
            if (!StepOrAbort(progress, results)) {
                status = KIV_ERR_ABORTED;
                break;
            }
            if (slot >= table.size()) {
                // The selection made more packages than files were given.
                KIV_LOG("KIV_ERR_INTERNAL\n");
                status = KIV_ERR_INTERNAL;
                break;
            }
            std::unique_ptr<Installer> installer(new (std::nothrow) Installer(action.file.GetString()));
            if (!installer) {
                status = KIV_ERR_MEMORY;
            } else if (const int code = installer->KIVHeader::Get(); code != KIV_ERR_OK) {
                status = code;
                results.Add(KIV_RESULT(code, "", "", action.file.GetString(), "", action.size));
            } else {
                table[slot] = std::move(installer);
            }
            ++slot;
        }
    }
    std::vector<Installer*> installers;
    installers.reserve(table.size());
    for (auto& installer : table) {
        if (installer) installers.push_back(installer.get());
    }
    const int installerCount = static_cast<int>(installers.size());
    if (status == KIV_ERR_OK) {
        status = CheckFileCollisions(database, installers.data(), installerCount, transfs, results);
    }

    // Stage 6: payloads, then the records.
    if (!NextStageOrAbort(progress, results)) status = KIV_ERR_ABORTED;
    ProgressSetSteps(progress, installerCount);
    if (status == KIV_ERR_OK) {
        for (Installer* installer : installers) {
            if (!StepOrAbort(progress, results)) {
                status = KIV_ERR_ABORTED;
                break;
            }
            const int code = installer->InstallFiles(transfs, results);
            if (code != KIV_ERR_OK) {
                status = code;
                break;
            }
            installer->Close();
            results.Add(KIV_PACKAGE_RESULT(KIV_ERR_OK, *installer, installer->GetPath()));
        }
    }
    if (status == KIV_ERR_OK) {
        for (Installer* installer : installers) {
            int code;
            if (installer->IsPatch()) {
                code = database.ApplyPatch(*installer);
            } else {
                code = bundleTag != nullptr ? installer->SetBundleTag(bundleTag) : KIV_ERR_OK;
                if (code == KIV_ERR_OK) code = database.AddPackage(*installer);
            }
            if (code != KIV_ERR_OK) {
                status = code;
                results.Add(KIV_PACKAGE_RESULT(code, *installer, installer->GetPath()));
                break;
            }
        }
    }

    // Stage 7: commit or roll back. The database is saved first: its file is
    // replaced atomically, so a failed save leaves the old file whole and
    // the journal can still take every file change back. The other order
    // would leave new files behind an old database when the save fails.
    if (!NextStageOrAbort(progress, results)) status = KIV_ERR_ABORTED;
    ProgressSetSteps(progress, 2);
    if (status == KIV_ERR_OK) {
        KIV_LOG("Committing files and database\n");
        if (database.Commit() != KIV_ERR_OK) {
            KIV_LOG("Database commit failed, rolling back files\n");
            status = KIV_ERR_COMMITFAIL;
        } else {
            ProgressStep(progress);
            if (transfs.Commit() != 0) status = KIV_ERR_COMMITFAIL;
            ProgressStep(progress);
            if (status != KIV_ERR_OK) {
                // The files are in place and recorded; only the journal's
                // leftovers (moved-aside copies) may remain. Nothing to start.
                ProgressDone(progress);
                return status;
            }
        }
    }
    if (status != KIV_ERR_OK) {
        KIV_LOG("Rolling back files and database\n");
        if (const int code = transfs.Rollback(); code != 0) {
            KIV_LOG("Transfs rollback failed: %d\n", code);
            status = KIV_ERR_ROLLBACKFAIL;
        }
        if (const int code = database.Rollback(); code != 0) {
            KIV_LOG("Database rollback failed: %d\n", code);
            status = KIV_ERR_ROLLBACKFAIL;
        }
        for (int i = results.Length() - 1; i >= firstOwnRecord; --i) {
            if (results.GetAt(i)->code == KIV_ERR_OK) results.RemoveAt(i);
        }
        // The replaced packages were stopped by their PreRemove: start them again.
        for (int i = 0; i < actionCount; ++i) {
            const KIVResult& action = *actions.GetAt(i);
            if (!ReplacesInstalled(action.code)) continue;
            KIVHeader installed;
            if (const int found = FindReplaced(database, action, installed, results); found != KIV_ERR_OK) {
                status = found;
                continue;
            }
            const int code = RunScript(installed, "PostInstall", results);
            if (code != KIV_ERR_OK && code != KIV_ERR_SCRIPTFAILED) {
                status = code;
                results.Add(KIV_PACKAGE_RESULT(code, installed, ""));
            }
        }
    }

    // Stage 8: the new packages start. They are installed and recorded
    // now, whatever happens here: a cancel can no longer undo anything, and
    // a script's failure is reported in the records, never as the result.
    const bool committed = status == KIV_ERR_OK;
    if (committed) {
        ProgressNextStage(progress);
    } else if (!NextStageOrAbort(progress, results)) {
        status = KIV_ERR_ABORTED;
    }
    ProgressSetSteps(progress, 2 * installerCount);
    if (committed) {
        static const char* const kScripts[] = {"PreStart", "PostInstall"};
        static const char* const kFailures[] = {"prestart step failed for %s\n", "postinstall step failed for %s\n"};
        for (int s = 0; s < 2; ++s) {
            for (Installer* installer : installers) {
                ProgressStep(progress);
                const int code = RunScript(*installer, kScripts[s], results);
                if (code == KIV_ERR_OK) continue;
                KIV_LOG(kFailures[s], OrEmpty(installer->KIVHeader::GetName()));
                if (code != KIV_ERR_SCRIPTFAILED) results.Add(KIV_PACKAGE_RESULT(code, *installer, ""));
            }
        }
    }

    if (status == KIV_ERR_OK) {
        CCDelimitedStringList names;
        for (int i = 0; i < files.Length(); ++i) names.Add(files.GetAt(i));
        CCTaggedValue value(names.Join(";"));
        CCEventFire(CCString(KIV_PACKAGE_INSTALLED_EVENT), &value);
    }
    ProgressDone(progress);
    return status;
}

int KIVManager::CheckFileCollisions(KIVDatabase& installed, Installer* const* installers, int count,
                                    Transfs& transfs, KIVResultList& results) {
    if (installers == nullptr || count < 0) return KIV_ERR_ARGUMENT;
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
        KIVFileTable::Kind earlier = KIVFileTable::kPresent;
        try {
            if (table.Add(path, listsDirectory ? KIVFileTable::kListedDirectory : KIVFileTable::kPresent, false,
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
