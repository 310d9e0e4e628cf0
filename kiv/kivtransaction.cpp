/*
 * Carries out one install or one removal of packages so that files and database records change
 * together or not at all. File changes go through transfs_, record changes through
 * manager_.database, and CommitOrRollBack settles both. The stages hand over through members:
 * PrepareInstall fills actions_, Stop or PrepareRemoval moves the outgoing records into going_,
 * LoadInstallers fills coming_ for InstallPayloads. A failure is kept in status_, which makes
 * later stages return early until the finishing stage rolls back. Start scripts are noted in the
 * journal before the save, so that KIVManager's two methods at the end can run or report those
 * still owed.
 */
#include "kiv/kivtransaction.h"

#include <cstring>
#include <new>
#include <string_view>
#include <unordered_set>

#include "foundation/ccevent.h"
#include "kiv/installer.h"
#include "kiv/journalfile.h"
#include "kiv/kivconfig.h"
#include "kiv/kivheader.h"
#include "kiv/kivmanager.h"
#include "kiv/kivrecord.h"
#include "kiv/kivselect.h"
#include "kiv/packagefile.h"
#include "platform/reboot.h"
#include "platform/textutil.h"

using zqplat::OrEmpty;

// Name, version and description go through OrEmpty because a header may lack them; file is passed
// on as given.
KIVResult PackageResult(int code, const KIVHeader& header, const char* file, const char* sourceFile, int line) {
    return KIVResult(code, OrEmpty(header.GetName()), OrEmpty(header.GetVersion()), file,
                     OrEmpty(header.GetDescription()), header.GetFileSize(), sourceFile, line);
}

namespace {

// A record repeating an action record with another code.
KIVResult ActionResult(int code, const KIVResult& action, const char* sourceFile, int line) {
    return KIVResult(code, action.name.GetString(), action.version.GetString(), action.file.GetString(),
                     action.description.GetString(), action.size, sourceFile, line);
}
#define KIV_ACTION_RESULT(code, action) ActionResult((code), (action), __FILE__, __LINE__)

// Stop detaches the installed package for these actions. An upgrade also satisfies WritesPackage,
// so the old version goes and a new one comes; an obsolete package goes with nothing in its place.
bool ReplacesInstalled(int action) { return action == KIV_ERR_UPGRADE || action == KIV_ERR_OBSOLETE; }
// A patch is written without replacing anything: its installed record stays in the database, where
// InstallPayloads applies the patch to it.
bool WritesPackage(int action) {
    return action == KIV_ERR_OK || action == KIV_ERR_UPGRADE || action == KIV_ERR_PATCH;
}

// The scripts a committed install owes its new packages, in their order.
constexpr const char* kStartScripts[] = {"PreStart", "PostInstall"};

// Looks for the element directly under the root; its presence is enough, whatever it contains.
bool HasScript(KIVHeader& header, const char* script) {
    return kivrecord::ChildElement(header.GetRoot(), script) != nullptr;
}

// The names travel as one text: A and B arrive as "A;B".
void FireNames(const char* event, CCDelimitedStringList& names) {
    CCTaggedValue value(names.Join(";"));
    CCEventFire(CCString(event), &value);
}

}  // namespace

// failureTrace is a format with one %s for the package name, or null for no trace. The script's
// code is returned unchanged, so the caller decides whether a failure counts.
int RunPackageScript(KIVManager& manager, KIVHeader& header, const char* script, const char* failureTrace,
                     KIVResultList& results) {
    const int code = manager.RunScript(header, script, results);
    if (code == KIV_ERR_OK) return code;
    if (failureTrace != nullptr) KIV_LOG(failureTrace, OrEmpty(header.GetName()));
    // A failing script has its own record already.
    if (code != KIV_ERR_SCRIPTFAILED) results.Add(KIV_PACKAGE_RESULT(code, header, ""));
    return code;
}

// firstOwnRecord_ marks where this transaction's records begin in the caller's list, so that
// FinishInstall can take back its own success records without touching earlier ones.
KIVTransaction::KIVTransaction(Kind kind, KIVManager& manager, KIVResultList& results, ProgressSink* progress)
    : kind_(kind), manager_(manager), results_(results), progress_(progress), firstOwnRecord_(results.Length()) {}

KIVTransaction::~KIVTransaction() = default;

// An install can be cancelled at a stage change: the cancel lands in status_, replacing what was
// there, and the caller has to test status_ afterwards. A removal moves on without asking.
void KIVTransaction::EnterStage(int steps) {
    if (kind_ == Kind::Install) {
        if (!manager_.NextStageOrAbort(progress_, results_)) status_ = KIV_ERR_ABORTED;
    } else {
        ProgressNextStage(progress_);
    }
    ProgressSetSteps(progress_, steps);
}

bool KIVTransaction::Step() {
    if (kind_ == Kind::Removal) return ProgressStep(progress_);
    if (manager_.StepOrAbort(progress_, results_)) return true;
    status_ = KIV_ERR_ABORTED;
    return false;
}

// The pointers are borrowed: going_ keeps the headers, so the list is good only while going_ keeps
// its elements.
std::vector<KIVHeader*> KIVTransaction::Going() const {
    std::vector<KIVHeader*> out;
    for (const auto& header : going_) out.push_back(header.get());
    return out;
}

std::vector<KIVHeader*> KIVTransaction::Coming() const {
    std::vector<KIVHeader*> out;
    for (const auto& installer : coming_) out.push_back(installer.get());
    return out;
}

// owed runs parallel to packages: owed[i] is the journal index of package i's script, or negative
// when there is none to mark. One failing script does not keep the others from running. With
// failStatus the last code other than KIV_ERR_SCRIPTFAILED ends up in status_; a script that
// merely failed does not stop the transaction.
void KIVTransaction::RunScripts(const std::vector<KIVHeader*>& packages, const char* script,
                                const char* failureTrace, bool failStatus, const std::vector<int>* owed) {
    for (size_t i = 0; i < packages.size(); ++i) {
        ProgressStep(progress_);
        const int code = RunPackageScript(manager_, *packages[i], script, failureTrace, results_);
        // Marked after the run and whatever its code: a failed script is not owed again, while a
        // crash between run and mark leaves it owed, so it may run twice but is not lost.
        if (owed != nullptr && i < owed->size() && (*owed)[i] >= 0) transfs_.MarkScriptRun((*owed)[i]);
        if (failStatus && code != KIV_ERR_OK && code != KIV_ERR_SCRIPTFAILED) status_ = code;
    }
}

// ------------------------------------------------------------------ prepare

int KIVTransaction::PrepareInstall(const CCStringList& files, const CCStringList* reinstall,
                                   const CCStringList* replace) {
    // Failures in this method are returned, not put in status_. No installed file or record has
    // been changed yet, so there is nothing to roll back.
    ProgressSetSteps(progress_, 1);
    // Bundles become the package files they carry, as temporary files that
    // live as long as the expander.
    packageFiles_ = files;
    // The list assignment gives no code; a copy cut short shows in its length.
    if (packageFiles_.Length() != files.Length()) return KIV_ERR_MEMORY;
    int status = expander_.ExpandAll(packageFiles_);
    if (status != KIV_ERR_OK) return status;
    if (!manager_.StepOrAbort(progress_, results_) || !manager_.NextStageOrAbort(progress_, results_)) {
        return KIV_ERR_ABORTED;
    }
    ProgressSetSteps(progress_, packageFiles_.Length());
    {
        // The selection borrows the manager's database instead of copying it, and the block ends
        // its life before Stop starts detaching records from that same database.
        KIVSelect select(manager_.database);
        if (replace != nullptr) {
            // Kept as a member too, because Stop consults the list after the selection is gone.
            replace_ = *replace;
            select.State().replace = *replace;
            if (replace_.Length() != replace->Length() || select.State().replace.Length() != replace->Length()) {
                return KIV_ERR_MEMORY;
            }
        }
        // loaded_ goes along so that headers read for the check are at hand for LoadInstallers,
        // which takes them by file name.
        status = select.CheckInstall(packageFiles_, reinstall, results_, &manager_, progress_, &loaded_);
        if (status != KIV_ERR_OK) return status;
        // Bundle mode stays off: a bundle action standing for its members would fail
        // WritesPackage, and the members would not be installed.
        status = select.BuildActionList(actions_, false, nullptr);
        if (status != KIV_ERR_OK) return status;
    }
    if (!manager_.StepOrAbort(progress_, results_)) return KIV_ERR_ABORTED;
    return KIV_ERR_OK;
}

// Takes the named packages out of the database into going_. Nothing is saved here; a failure stays
// in status_ and FinishRemoval's roll-back restores the records. All headers are made before the
// first detach, so running out of memory leaves the database untouched.
void KIVTransaction::PrepareRemoval(const CCStringList& names, bool checkDependencies) {
    const int count = names.Length();
    ProgressSetSteps(progress_, 3);
    try {
        going_.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            going_.emplace_back(new KIVHeader());
            if (going_.back()->Get() != 0) status_ = KIV_ERR_MEMORY;
        }
    } catch (const std::bad_alloc&) {
        status_ = KIV_ERR_MEMORY;
        // Drops a half-built list; the code in status_ keeps the loop below from indexing into it.
        going_.clear();
    }
    ProgressStep(progress_);
    if (status_ == KIV_ERR_OK) {
        for (int i = 0; i < count; ++i) {
            // Goes on after a failure so that each name that cannot be detached gets its record.
            // With A installed and B unknown, A is detached, B is reported, and B's code in
            // status_ skips the dependency check.
            const int code = manager_.database.DetachPackage(names.GetAt(i), *going_[static_cast<size_t>(i)]);
            if (code != KIV_ERR_OK) {
                status_ = code;
                results_.Add(KIV_RESULT(code, names.GetAt(i), "", "", "", 0));
            }
        }
    }
    ProgressStep(progress_);
    // Has to follow the detaching: the check then sees only what stays installed, so two packages
    // that need each other can be removed together.
    if (checkDependencies && status_ == KIV_ERR_OK) {
        const int code = manager_.database.CheckAllDependencies(results_);
        if (code != KIV_ERR_OK) status_ = code;
    }
    ProgressStep(progress_);
}

// ------------------------------------------------------------------ stop and apply

void KIVTransaction::Stop() {
    if (kind_ == Kind::Removal) {
        EnterStage(static_cast<int>(going_.size()));
        if (status_ == KIV_ERR_OK) RunScripts(Going(), "PreRemove", nullptr, true, nullptr);
        return;
    }
    EnterStage(actions_.Length());
    if (status_ != KIV_ERR_OK) return;
    for (int i = 0; i < actions_.Length(); ++i) {
        const KIVResult& action = *actions_.GetAt(i);
        if (!ReplacesInstalled(action.code)) continue;
        if (!Step()) break;
        auto installed = std::unique_ptr<KIVHeader>(new (std::nothrow) KIVHeader());
        if (!installed || installed->Get() != 0) {
            status_ = KIV_ERR_MEMORY;
            break;
        }
        // Out of the database from here on; a roll-back reloads it.
        if (const int found = manager_.database.DetachPackage(action.name.GetString(), *installed);
            found != KIV_ERR_OK) {
            status_ = found;
            // The loop goes on to the remaining actions, but status_ already bars the later
            // stages, and packages stopped from here on are started again by FinishInstall.
            results_.Add(KIV_ACTION_RESULT(found, action));
            continue;
        }
        // A package named for reinstallation goes as a removal would take
        // it, UnRestartable or not.
        if (!installed->IsRestartable() && replace_.Find(action.name.GetString()) < 0) {
            // Left out of going_ because its PreRemove has not run, so FinishInstall must not
            // start it again.
            status_ = KIV_ERR_REINSTALL;
            results_.Add(KIV_PACKAGE_RESULT(KIV_ERR_REINSTALL, *installed, ""));
            break;
        }
        // Stopped from here on: a roll-back starts it again.
        going_.push_back(std::move(installed));
        // installed is empty after the move; the header lives on the heap, so the reference holds.
        KIVHeader& stopped = *going_.back();
        const int code = manager_.RunScript(stopped, "PreRemove", results_);
        // A script that ran and failed does not hold up the replacement; any other code leads to a
        // roll-back.
        if (code != KIV_ERR_OK) {
            KIV_LOG("preremove step failed for %s\n", OrEmpty(stopped.GetName()));
            if (code != KIV_ERR_SCRIPTFAILED) {
                status_ = code;
                results_.Add(KIV_PACKAGE_RESULT(code, stopped, ""));
            }
        }
    }
}

// Deletes through transfs_, so that a roll-back can bring the files back. An install stops at the
// first failure, since it will be undone anyway; a removal goes through all packages and so
// collects the records of each.
void KIVTransaction::RemoveGoingFiles() {
    EnterStage(kind_ == Kind::Install ? actions_.Length() : static_cast<int>(going_.size()));
    if (status_ != KIV_ERR_OK) return;
    for (auto& header : going_) {
        if (kind_ == Kind::Install && !Step()) break;
        const int code = manager_.RemovePackageFiles(*header, transfs_, results_);
        if (code != KIV_ERR_OK) {
            status_ = code;
            if (kind_ == Kind::Install) break;
        }
        if (kind_ == Kind::Removal) ProgressStep(progress_);
    }
}

// Makes one Installer per action that writes a package, then checks the whole set for file
// collisions before any payload is written. A package that cannot be opened does not end the loop,
// so that the others are reported as well.
void KIVTransaction::LoadInstallers() {
    const int fileCount = packageFiles_.Length();
    EnterStage(fileCount);
    if (status_ != KIV_ERR_OK) return;
    for (int i = 0; i < actions_.Length(); ++i) {
        const KIVResult& action = *actions_.GetAt(i);
        // Nothing is installed for this action; its record is passed on so that the caller learns
        // of the missing framework.
        if (action.code == KIV_DOT_NET_FRAMEWORK) {
            results_.Add(action);
            continue;
        }
        if (!WritesPackage(action.code)) continue;
        if (!Step()) break;
        // Each written package needs a file of its own: with two files, a third writing action
        // ends here.
        if (static_cast<int>(coming_.size()) >= fileCount) {
            // The selection made more packages than files were given.
            KIV_LOG("KIV_ERR_INTERNAL\n");
            status_ = KIV_ERR_INTERNAL;
            break;
        }
        std::unique_ptr<Installer> installer(
            new (std::nothrow) Installer(action.file.GetString(), loaded_.Take(action.file.GetString())));
        if (!installer) {
            status_ = KIV_ERR_MEMORY;
            continue;
        }
        // The qualified call picks KIVHeader's Get whatever Installer declares under that name.
        if (const int code = installer->KIVHeader::Get(); code != KIV_ERR_OK) {
            status_ = code;
            results_.Add(KIV_RESULT(code, "", "", action.file.GetString(), "", action.size));
            continue;
        }
        try {
            coming_.push_back(std::move(installer));
        } catch (const std::bad_alloc&) {
            status_ = KIV_ERR_MEMORY;
        }
    }
    // The packages no action writes are done with: their trees and the
    // descriptors they still hold go now rather than at the end.
    loaded_.Clear();
    if (status_ != KIV_ERR_OK) return;
    // Never a null list, also when nothing is to be written: the installed
    // records are still checked.
    std::vector<Installer*> installers;
    // One more than needed: with nothing coming the capacity is 1, so data() points at real
    // storage while the count passed on is 0.
    installers.reserve(coming_.size() + 1);
    for (auto& installer : coming_) installers.push_back(installer.get());
    // Runs after Stop has detached the replaced packages, so a new version is not held to collide
    // with the record of its own predecessor.
    status_ = manager_.CheckFileCollisions(manager_.database, installers.data(), static_cast<int>(installers.size()),
                                           transfs_, results_);
}

// Writes all payloads first and touches the records only afterwards, so a failure or cancel while
// copying leaves no new record behind. bundleTag may be null; patches do not get it.
void KIVTransaction::InstallPayloads(const char* bundleTag) {
    EnterStage(static_cast<int>(coming_.size()));
    if (status_ != KIV_ERR_OK) return;
    for (auto& installer : coming_) {
        if (!Step()) return;
        // Lets a cancel take effect inside a long payload too, not just between packages.
        installer->SetCancelCheck(progress_);
        const int code = installer->InstallFiles(transfs_, results_);
        if (code != KIV_ERR_OK) {
            status_ = code;
            return;
        }
        installer->Close();
        // Added before anything is committed; FinishInstall removes these records again when the
        // transaction is rolled back.
        results_.Add(KIV_PACKAGE_RESULT(KIV_ERR_OK, *installer, installer->GetPath()));
    }
    for (auto& installer : coming_) {
        int code;
        if (installer->IsPatch()) {
            code = manager_.database.ApplyPatch(*installer);
        } else {
            code = bundleTag != nullptr ? installer->SetBundleTag(bundleTag) : KIV_ERR_OK;
            // The installer's tree becomes the record rather than a copy of
            // it (a package of many files has a large one); the installer
            // borrows it from the database from here on. A roll-back
            // reloads the database, after which the installers are only
            // destroyed, never read: their scripts run after a commit only.
            if (code == KIV_ERR_OK) code = manager_.database.MovePackage(*installer);
        }
        if (code != KIV_ERR_OK) {
            status_ = code;
            results_.Add(KIV_PACKAGE_RESULT(code, *installer, installer->GetPath()));
            return;
        }
    }
}

// ------------------------------------------------------------------ finish and start

int KIVTransaction::RollBack(int status) {
    KIV_LOG("Rolling back files and database\n");
    if (const int code = transfs_.Rollback(); code != 0) {
        KIV_LOG("Transfs rollback failed: %d\n", code);
        status = KIV_ERR_ROLLBACKFAIL;
    }
    if (const int code = manager_.database.Rollback(); code != 0) {
        KIV_LOG("Database rollback failed: %d\n", code);
        status = KIV_ERR_ROLLBACKFAIL;
    }
    return status;
}

// *saved tells whether the database was saved, which is not the same as success: when the
// journal's commit fails afterwards, *saved is true and status_ is KIV_ERR_COMMITFAIL. With *saved
// false, a roll-back was attempted and status_ holds an error.
int KIVTransaction::CommitOrRollBack(bool* saved) {
    *saved = false;
    if (status_ != KIV_ERR_OK) return status_ = RollBack(status_);
    KIV_LOG("Committing files and database\n");
    // The database must never list a file whose data a power cut could
    // still take: the files' data reaches the disk first.
    if (transfs_.SyncWritten() != TFS_OK) {
        KIV_LOG("Syncing the installed files failed, rolling back\n");
        return status_ = RollBack(KIV_ERR_COMMITFAIL);
    }
    // The turning point: up to here every failure rolls back, after it the change stands.
    if (const int committed = manager_.database.Commit(); committed != KIV_ERR_OK) {
        KIV_LOG("Database commit failed, rolling back files\n");
        // A full disk or a refused write is the cause the caller tells its
        // user; any other failure stays the commit's.
        const bool telling = committed == KIV_ERR_NOSPACE || committed == KIV_ERR_PERMISSIONS;
        return status_ = RollBack(telling ? committed : KIV_ERR_COMMITFAIL);
    }
    *saved = true;
    // The files are in place and recorded; a failed commit of the journal
    // only leaves its moved-aside copies behind.
    if (transfs_.Commit() != 0) status_ = KIV_ERR_COMMITFAIL;
    if (transfs_.RestartNeeded()) KIV_LOG("Files that could not be deleted are deleted at the next restart\n");
    return status_;
}

// Notes the start scripts of the new packages in the journal. Must run before the database is
// saved. For A and B the order is PreStart of A and B, then PostInstall of A and B, the same as in
// StartInstalled.
void KIVTransaction::OweStart() {
    for (size_t s = 0; s < std::size(kStartScripts); ++s) {
        // Filled with -1 first, so that the list matches coming_ index by index even when the loop
        // ends early.
        owed_[s].assign(coming_.size(), -1);
        for (size_t i = 0; i < coming_.size() && status_ == KIV_ERR_OK; ++i) {
            Installer& installer = *coming_[i];
            if (!HasScript(installer, kStartScripts[s])) continue;
            const KIVHeader& header = installer;
            owed_[s][i] = transfs_.OweScript(kStartScripts[s], OrEmpty(header.GetName()), OrEmpty(header.GetVersion()));
            // A negative index without an error is no failure: the script still runs, and
            // RunScripts has nothing to mark.
            if (owed_[s][i] < 0 && transfs_.GetLastError() != TFS_OK) {
                // Saved without this record, a crash after the save would
                // lose the script for good.
                status_ = TransfsErrorToKIV(transfs_.GetLastError());
                results_.Add(KIV_PACKAGE_RESULT(status_, installer, installer.GetPath()));
            }
        }
    }
}

// A file an earlier run queued for deletion at the restart may have just been installed again, and
// the restart would delete the new one. Called after the save; trouble here is only logged, since
// the install already stands.
void KIVTransaction::WithdrawRestartDeletions() {
    std::vector<std::string> pending;
    if (zqplat::PendingDeletions(pending) != ERROR_SUCCESS) {
        KIV_LOG("The deletions pending for the restart cannot be read\n");
        return;
    }
    if (pending.empty()) return;
    // The views point into pending, which must stay unchanged while queued is in use.
    const std::unordered_set<std::string_view> queued(pending.begin(), pending.end());
    std::vector<std::string> written;
    for (auto& installer : coming_) {
        XmlNode* files = kivrecord::ChildElement(installer->GetRoot(), "Files");
        for (XmlNode* file = XmlNode::FirstChild(files); file != nullptr; file = XmlNode::NextSibling(file)) {
            if (!XmlNode::IsElement(file)) continue;
            const char* path = kivrecord::ChildText(file, "Name");
            if (path != nullptr && queued.count(path) != 0) written.emplace_back(path);
        }
    }
    if (written.empty()) return;
    // One call covers all paths, so its outcome is logged for each of them.
    const bool withdrawn = zqplat::WithdrawDeletionsAtRestart(written) == ERROR_SUCCESS;
    for (const std::string& path : written) {
        if (withdrawn) {
            KIV_LOG("%s is installed again; its deletion at the next restart is taken back\n", path.c_str());
        } else {
            KIV_LOG("%s is installed again, but its deletion at the next restart cannot be taken back\n",
                    path.c_str());
        }
    }
}

// Returns false only when the database was saved but the journal's commit failed. A roll-back
// returns true as well, with the error in status_, by which StartInstalled tells it from a
// committed install.
bool KIVTransaction::FinishInstall() {
    // The last point where a cancel undoes the install: it sets status_, and CommitOrRollBack then
    // rolls back.
    EnterStage(2);
    if (status_ == KIV_ERR_OK) OweStart();
    bool saved = false;
    CommitOrRollBack(&saved);
    if (saved) WithdrawRestartDeletions();
    if (saved) {
        ProgressStep(progress_);
        ProgressStep(progress_);
        // Committed, but the journal's own commit failed: nothing starts.
        return status_ == KIV_ERR_OK;
    }
    // Those packages are not installed after all. Backwards, because a removal shifts the records
    // behind it: with firstOwnRecord_ 2 and five records, 4, 3 and 2 are looked at, while 0 and 1
    // stay.
    for (int i = results_.Length() - 1; i >= firstOwnRecord_; --i) {
        if (results_.GetAt(i)->code == KIV_ERR_OK) results_.RemoveAt(i);
    }
    // The replaced packages were stopped by their PreRemove: start them
    // again, from the records as they were.
    for (auto& header : going_) {
        // The headers in going_ hold the detached records themselves, so the database's reload
        // does not affect them.
        const int code = manager_.RunScript(*header, "PostInstall", results_);
        if (code != KIV_ERR_OK && code != KIV_ERR_SCRIPTFAILED) {
            status_ = code;
            results_.Add(KIV_PACKAGE_RESULT(code, *header, ""));
        }
    }
    return true;
}

void KIVTransaction::StartInstalled(const CCStringList& files) {
    // The new packages are installed and recorded now, whatever happens
    // here: a cancel can no longer undo anything, and a script's failure is
    // reported in the records, never as the result.
    const bool committed = status_ == KIV_ERR_OK;
    if (committed) {
        ProgressNextStage(progress_);
    } else if (!manager_.NextStageOrAbort(progress_, results_)) {
        status_ = KIV_ERR_ABORTED;
    }
    // Two steps per package, one for each script pass: three packages make six.
    ProgressSetSteps(progress_, 2 * static_cast<int>(coming_.size()));
    if (committed) {
        // PreStart runs for all packages before the first PostInstall. owed_ holds the journal
        // indexes in the same two groups, as OweStart filled them.
        RunScripts(Coming(), "PreStart", "prestart step failed for %s\n", false, &owed_[0]);
        RunScripts(Coming(), "PostInstall", "postinstall step failed for %s\n", false, &owed_[1]);
        // Closes the start phase even when scripts failed, as each was marked when it ran.
        if (transfs_.EndStart() != TFS_OK) KIV_LOG("Journal: the finished start phase cannot be recorded\n");
    }
    if (status_ == KIV_ERR_OK) {
        CCDelimitedStringList names;
        // This event carries the file names passed in, whereas the removal's event carries package
        // names.
        for (int i = 0; i < files.Length(); ++i) names.Add(files.GetAt(i));
        FireNames(KIV_PACKAGE_INSTALLED_EVENT, names);
    }
    ProgressDone(progress_);
}

// Commits the removal, then runs PostRemove from the detached records in going_, which are gone
// from the database by then.
void KIVTransaction::FinishRemoval() {
    EnterStage(3);
    bool saved = false;
    CommitOrRollBack(&saved);
    ProgressStep(progress_);
    ProgressStep(progress_);
    // The removal stands whatever the scripts do now: their failures are
    // reported in the records, never as the removal's result.
    if (saved) RunScripts(Going(), "PostRemove", nullptr, false, nullptr);
    ProgressStep(progress_);
    // Also taken when the database was saved but the journal's commit failed: PostRemove has run,
    // yet neither success records nor the event follow.
    if (status_ != KIV_ERR_OK) return;
    CCDelimitedStringList removed;
    for (auto& header : going_) {
        results_.Add(KIV_PACKAGE_RESULT(KIV_ERR_OK, *header, ""));
        removed.Add(OrEmpty(header->GetName()));
    }
    FireNames(KIV_PACKAGE_REMOVED_EVENT, removed);
}

// ------------------------------------------------------------------ an owed start

int KIVManager::RunOwedStart(KIVResultList& results) {
    JournalFile journal;
    std::vector<OwedScript> owed;
    if (const int error = journal.OpenOwedStart(owed); error != 0) {
        KIV_LOG("Journal: the owed scripts cannot be taken up: %d\n", error);
        return KIV_ERR_IO;
    }
    for (const OwedScript& script : owed) {
        KIVHeader header;
        const int found = database.FindBestVersion(script.name.c_str(), script.version.c_str(), header, false);
        // A version spec can match without being the same text, so the exact version is demanded
        // too: a package replaced since then must not run the script owed for its earlier version.
        if (found != KIV_ERR_OK || std::strcmp(OrEmpty(header.GetVersion()), script.version.c_str()) != 0) {
            KIV_LOG("Journal: owed %s of %s %s skipped: not installed\n", script.script.c_str(), script.name.c_str(),
                    script.version.c_str());
        } else {
            KIV_LOG("Journal: running the owed %s of %s %s\n", script.script.c_str(), script.name.c_str(),
                    script.version.c_str());
            const char* trace = script.script == "PreStart" ? "prestart step failed for %s\n"
                                                            : "postinstall step failed for %s\n";
            RunPackageScript(*this, header, script.script.c_str(), trace, results);
        }
        // Marked whether it ran, failed or was skipped, so that it does not come up again.
        if (journal.MarkScriptRun(script.index) != 0) KIV_LOG("Journal: owed script %d cannot be marked\n", script.index);
    }
    if (!journal.IsStarting()) return KIV_ERR_OK;
    if (const int error = journal.EndStart(); error != 0) {
        KIV_LOG("Journal: the finished start phase cannot be recorded: %d\n", error);
        return KIV_ERR_IO;
    }
    return KIV_ERR_OK;
}

// Reports the owed scripts without running or marking any. A null or empty name asks for all
// packages. KIV_ERR_OK is returned even when scripts are owed, so the caller has to look at the
// records.
int KIVManager::QueryOwedStart(const char* name, KIVResultList& results) {
    std::vector<OwedScript> owed;
    if (const int error = JournalFile::ReadOwedStart(owed); error != 0) {
        KIV_LOG("Journal: the owed scripts cannot be read: %d\n", error);
        return KIV_ERR_IO;
    }
    for (const OwedScript& script : owed) {
        if (name != nullptr && name[0] != '\0' && script.name != name) continue;
        KIV_LOG("Package %s %s still owes its %s script\n", script.name.c_str(), script.version.c_str(),
                script.script.c_str());
        // The record's file field carries the script's name here, not a path.
        results.Add(KIV_RESULT(KIV_ERR_SCRIPTFAILED, script.name.c_str(), script.version.c_str(),
                               script.script.c_str(), "", 0));
    }
    return KIV_ERR_OK;
}
