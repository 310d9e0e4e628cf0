// The record of a run under way, odxsetup.run in the Windows directory
// beside the package database: what the run is doing (its kind, target and
// previous version), the step it reached, the files it keeps in the
// temporary directory and the copies of the files it is about to change.
// A run writes it before its first change and removes it at its end, so a
// record whose process is gone is that of a killed run, which the next run
// rolls back or completes (Installation::RecoverInterruptedRun).
//
// The file is an ini text ([run] keys; numbered keys in the list sections),
// replaced whole through a synced temporary file and one rename, so it is
// never seen torn.
//
// Threads: Save may be called from any thread (temporary files are noted
// from the package manager's worker too); the record's own lock keeps the
// writes whole and in order.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct RunRecord {
    // The record's place: "odxsetup.run" in the Windows directory.
    static std::string Path();
    // Reads the record: false when there is none (or it names no process).
    bool Load();
    // Writes it whole: 0 or an errno value.
    int Save();
    // Deletes the record file.
    static void Remove();

    // Notes a file the run made in the temporary directory (once).
    void AddWorkingFile(const std::string& path);

    // Only an active record is written (BeginRunRecord makes it so).
    bool active = false;
    long pid = 0;
    // "install", "upgrade" or "uninstall".
    std::string kind;
    // The step reached: "started", "prepared", "packages", "committed",
    // "completion" (install and upgrade); "started", "removing" (uninstall).
    std::string step;
    std::string source;
    std::string target;
    std::string oldTarget;
    std::string previousVersion;
    std::string installIni;
    std::string log;
    std::string locFile;
    std::string programGroup;
    std::string hostname;
    std::string upgradeDir;
    std::string upgradeIni;
    std::string previousCopy;
    int port = 8000;
    int sslPort = 8443;
    int keepSettings = 1;
    int kivUpgrade = 0;
    int kivRootForced = 0;
    int targetCreated = 0;
    int targetFlagged = 0;
    int serviceStopped = 0;
    int standardUninstall = 1;
    // ODXROOT before a new install set it: whether it was noted, whether it
    // existed and its text.
    int rootNoted = 0;
    int rootExisted = 0;
    std::string rootBefore;
    // The listed entries and packages that existed before the run.
    int existingNoted = 0;
    std::vector<std::string> existingEntries;
    std::vector<std::string> packagesBefore;
    // Name and version of each listed package before its package step
    // ("" when it was not installed): tells a commit that a crash inside
    // the package manager completed from one it undid.
    std::vector<std::pair<std::string, std::string>> versionsBefore;
    std::vector<std::string> workingFiles;
    // The files the run changes and existed before it: original, copy.
    std::vector<std::pair<std::string, std::string>> savedFiles;

private:
    std::mutex lock_;
};

// The crash points of tests: ZQ_SETUP_CRASH_AT=<kind>.<step> ends the
// process when the run reaches that step, with SIGKILL, or with SIGTERM
// when ZQ_SETUP_CRASH_SIGNAL is "TERM".
void RunCrashPoint(const std::string& kind, const std::string& step);
