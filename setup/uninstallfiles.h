// The uninstall files of install.ini ([odx] uninstall_files and
// uninstall_packages): what the packages do not own but the product leaves
// behind (the accounts, the logs, the service's own files), what existed of
// them before this run, so that a roll-back removes only what the run itself
// created, and the files an uninstall hands to the machine for deletion at
// the next restart.
//
// Entries map below the Windows directory (system/...), the temporary
// directory (tmp/...) or the target directory (anything else, after its
// first four characters); refusals are as the run object's
// RemoveUninstallFiles (installation.h) describes them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/ccpath.h"
#include "foundation/ccstringlist.h"
#include "setup/installresult.h"

struct RunFacts;

class UninstallFiles {
public:
    // facts must outlive the object: install.ini, the target directory,
    // the log and the language file come from it.
    explicit UninstallFiles(const RunFacts& facts) : facts(facts) {}
    UninstallFiles(const UninstallFiles&) = delete;
    UninstallFiles& operator=(const UninstallFiles&) = delete;

    // 117 whatever happened; FilesLeft tells whether an entry it was to
    // delete stays (each named in the log, the first cause noted).
    InstallResult RemoveUninstallFiles();
    bool FilesLeft() const { return bFilesLeft; }
    void NoteExistingEntries();
    // Removes the listed entries the run made; the nodes of keep (full
    // paths: nodes the run did not make, or changed since it made them)
    // stay, and so does every directory that holds one.
    // With marks (the run's journal: each node it made, with its mark,
    // recoveryplan.h NodeMark), an entry the run made loses only those
    // nodes, each while it still is the node noted, holding what was
    // noted, and the directories left empty; without it, each goes whole.
    // False when a node the journal names could not be removed or looked
    // at (it stays, named in the log).
    bool RemoveCreatedEntries(const std::vector<std::string>& keep = {},
                              const std::vector<std::pair<std::string, std::string>>* marks = nullptr);
    // Removes each of files (full paths of files no list names) that marks
    // name as made by the run, as RemoveCreatedEntries removes a node the
    // run made; the rest, and the nodes of keep, stay. False as there.
    bool RemoveMadeFiles(const std::vector<std::string>& files, const std::vector<std::string>& keep,
                         const std::vector<std::pair<std::string, std::string>>& marks);
    bool ScheduleDeleteAtReboot();

    bool ExistingNoted() const { return bExistingNoted != 0; }
    const CCStringList& PackagesBefore() const { return ccslPackagesBefore; }
    const CCStringList& ExistingEntries() const { return ccslExistingEntries; }
    const CCStringList& ListedEntries() const { return ccslListedEntries; }
    // What a killed run's record kept of NoteExistingEntries.
    void ResumeExisting(int noted, const std::vector<std::string>& entries, const std::vector<std::string>& listed,
                        const std::vector<std::string>& packages);

    // The package database, with its indexes and journal, once it holds no
    // package: a new install's roll-back leaves no database it made. False
    // when it stays for another reason (its lock, its removal).
    bool RemoveEmptyPackageDatabase();

private:
    const RunFacts& facts;
    // The listed packages installed, and the listed entries present, when
    // NoteExistingEntries ran (bExistingNoted).
    CCStringList ccslPackagesBefore;
    CCStringList ccslExistingEntries;
    // Every entry the list named then: the only ones RemoveCreatedEntries
    // may remove.
    CCStringList ccslListedEntries;
    int32_t bExistingNoted = 0;
    // The files RemoveCreatedEntries keeps while it runs, and the journal
    // it goes by (or nullptr), with each node's mark by its path: a
    // roll-back looks up every node it walks.
    std::unordered_set<std::string> keepMade;
    const std::vector<std::pair<std::string, std::string>>* madeMarks = nullptr;
    std::unordered_map<std::string, std::string> madeMarkOf;
    bool removalFailed = false;
    bool bFilesLeft = false;

    void ForEachUninstallPath(const std::function<void(const CCPath& path)>& visit, bool logRefusals);
    // False when something it was to remove stays (its cause noted); the
    // target directory, the package manager's lock and what keepMade names
    // stay on purpose.
    bool RemoveUninstallPath(CCPath& path);
    void RemoveMadeNode(const std::string& path);
    void RemoveMadeTree(const CCPath& entry);
    // False when it could not be taken (its lock, or the file); with
    // onlyEmpty a database that holds a package, or whose change the
    // package manager's journal says is unfinished, stays (true).
    bool RemovePackageDatabase(CCPath& path, bool onlyEmpty = false);
    void ListTreeBelow(const CCPath& directory, CCStringList& out);
};
