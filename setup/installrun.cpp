// The silent install run and the package installation with its retries.
#include "setup/installation.h"

#include <cstdio>

#include "foundation/progress.h"
#include "kiv/kivapi.h"
#include "kiv/kivresult.h"
#include "platform/processinfo.h"
#include "platform/registry.h"
#include "platform/terminal.h"

InstallResult Installation::Install() {
    InstallResult result = CheckInstallPrerequisites();
    if (result == INSTALL_SUCCESS && CancelRequested("start")) result = INSTALL_USER_CANCEL;
    if (result == INSTALL_SUCCESS) {
        ShowStatus("SID_GUI_INSTALL_PREPARING_FOR_INSTALL_DETAIL", 3);
        const int previous = DeterminePreviousInstall();
        bool recorded = true;
        if (previous < 0) {
            // The package manager could not tell whether the product is
            // installed (busy, unreadable): nothing was changed yet. A
            // cancel signal that ended the wait for its lock is a cancel.
            result = kivUnavailable != 0            ? static_cast<InstallResult>(kivUnavailable)
                     : zqplat::InterruptArrived() ? INSTALL_USER_CANCEL
                                                  : INSTALL_ERR_KIV;
        } else if (previous != 0) {
            if (facts.bDowngrade) {
                result = INSTALL_ERR_DOWNGRADE;
            } else if (facts.bPreviousIs20) {
                result = UPGRADE_INSTALL_NOT_POSSIBLE;
            } else {
                Assert(facts.ccsPreviousVersion.Length() > 0 && facts.ccpOldTargetDir.Length() > 0,
                       "ccsPreviousVersion.Length() > 0 && ccpOldTargetDir.Length() > 0", __LINE__);
                // Recorded before the first change: a kill from here on is
                // finished by the next run. Unrecorded, it changes nothing.
                recorded = BeginInstallRecord();
                if (!recorded) {
                    result = RecordRefusal();
                } else {
                    StopPreviousService();
                    facts.bKeepSettings = KeepSettings();
                    result = ReachStep("started") ? Upgrade(lists.FilesList()) : INSTALL_FAIL_PERMISSIONS;
                }
            }
        } else {
            // Also with a forced package-manager root: the settings step then
            // takes that root as the target. Skipped, the run would have no
            // target directory and write the installation into the medium.
            recorded = BeginInstallRecord();
            result = recorded ? GetSettings() : RecordRefusal();
            if (result == INSTALL_SUCCESS) result = Summary();
            if (result == INSTALL_SUCCESS && CancelRequested("settings")) result = INSTALL_USER_CANCEL;
            if (result == INSTALL_SUCCESS) result = NewInstall(lists.FilesList());
        }
        if (result == INSTALL_SUCCESS) result = ReachStep("committed") ? PostInstall() : INSTALL_FAIL_PERMISSIONS;
        if (result != INSTALL_SUCCESS && !facts.bDowngrade && previous >= 0 && recorded) {
            // A refused downgrade has touched nothing of the newer product,
            // a look-up that failed nothing at all, nor a run that could not
            // record itself.
            Rollback(result);
        }
    }
    if (result == INSTALL_SUCCESS && zqplat::InterruptArrived()) {
        LogText("A cancel came after the packages were committed;the run was completed\n");
    }
    // A record kept for the next run keeps what it names: the completion
    // or roll-back it finishes needs them.
    if (!RecordStaysForNextRun()) {
        const bool iniGone = DeleteTempInstallIni() || !facts.ccpInstallIni.Exists();
        DeleteWorkingAccountFiles();
        // What the run did stands; a copy that is not wholly gone keeps the
        // record, which the next run finishes by deleting the rest.
        if (!DeletePreviousProductCopy()) KeepRecordForCopy();
        // So does a working file that stays, the working install.ini among
        // them: the record names it, and the next run deletes it.
        if ((!iniGone || WorkingFilesLeft()) && runRecord.active && !bCopyLeft) {
            bCopyLeft = runRecord.Update([](RunRecord& r) { r.step = "done"; }) == 0;
            Log("A working file of this run could not be deleted%s%s; the record of this run stays, and the next run "
                "of setup.exe deletes it.\n",
                iniGone ? "" : ": ", iniGone ? "" : facts.ccpInstallIni.FullPath());
        }
    }
    EndRunRecord();
    SetResultMessage(result);
    return result;
}

InstallResult Installation::Summary() {
    SetReadmePath();
    LogText("Installation Summary:\n");
    Log("Machine name: %s  Port number: %d\nSSL Port number: %d\nInstall directory: %s\n",
        settings.Hostname().GetString(), settings.Port(), settings.SslPort(), facts.TargetDirectory().FullPath());
    return INSTALL_SUCCESS;
}

InstallResult Installation::NewInstall(CCDelimitedStringList& files) {
    const InstallResult result = PrepareNewInstall(INSTALL_FAIL_PASSWORD_SET);
    if (result != INSTALL_SUCCESS) return result;
    if (!ReachStep("packages")) return INSTALL_FAIL_PERMISSIONS;
    return RunInstallPasses(files, PassStyle::kPerSectionNamed);
}

InstallResult Installation::InstallAll(CCDelimitedStringList& files) {
    return RunInstallPasses(files, PassStyle::kPerSection);
}

InstallResult Installation::RunInstallPasses(CCDelimitedStringList& files, PassStyle style, KIVResultList* collected,
                                             int* lastCodeOut) {
    int lastCode = KIV_ERR_INTERNAL;  // not yet run
    InstallResult result = INSTALL_SUCCESS;
    int passes = 0;
    // The whole list goes as one call; otherwise once per package section.
    const int calls = style == PassStyle::kWholeList ? 1 : lists.Packages().Length();
    const auto finish = [&](InstallResult answer) {
        if (lastCodeOut != nullptr) *lastCodeOut = lastCode;
        return answer;
    };
    // An analysis may answer 100 after every pass (a conflict it believes
    // resolved that comes back); the bound ends such a run.
    while (lastCode != 0 && result != INSTALL_ERR_KIV_CONFLICT &&
           result != INSTALL_ERR_KIV_CONFLICT_USER_CANCEL && passes < kInstallPassLimit) {
        ++passes;
        Assert(files.Length() != 0, "ccdslList->Length() != 0", __LINE__);
        for (int i = 0; i < calls; ++i) {
            const char* section = style == PassStyle::kWholeList ? nullptr : lists.Packages().GetAt(i);
            const char* displayName = style == PassStyle::kWholeList ? nullptr
                                      : i < lists.PackageNames().Length() ? lists.PackageNames().GetAt(i)
                                                                          : section;
            // Each call's records of its own: a conflict that an earlier
            // analysis already resolved must not be analysed again.
            KIVResultList results;
            lastCode = InstallPackages(files, nullptr, results, ptrProgressSink.get(), displayName);
            if (collected != nullptr) {
                for (int r = 0; r < results.Length(); ++r) collected->Add(*results.GetAt(r));
            }
            if (lastCode == 0) {
                switch (style) {
                case PassStyle::kPerSection: Log("Install of %s was successful\n", section); break;
                // One line per package section: each names its own.
                case PassStyle::kPerSectionNamed: Log("Installing %s;Install Successful\n", displayName); break;
                case PassStyle::kWholeList: LogText("Install Successful\n"); break;
                }
                result = INSTALL_SUCCESS;
            } else {
                // A front-end may set a new meter while it asks (blocking packages).
                SetProgress(nullptr);
                switch (style) {
                case PassStyle::kPerSection: Log("Errors encoutered during install of %s;Analyzing...\n", section); break;
                case PassStyle::kPerSectionNamed:
                    Log("Installing %s;Errors encoutered during install;Analyzing...\n", displayName);
                    break;
                case PassStyle::kWholeList: LogText("Errors encoutered during install;Analyzing...\n"); break;
                }
                if (lastCode != KIV_ERR_DEPENDENCY) {
                    // Nothing to update or remove: the install is over.
                    SetKivErrorMessage(lastCode);
                    if (lastCode == KIV_ERR_BUSY) {
                        return finish(static_cast<InstallResult>(PackageManagerUnavailable(lastCode)));
                    }
                    return finish(lastCode == KIV_ERR_ABORTED ? INSTALL_USER_CANCEL : INSTALL_ERR_KIV);
                }
                result = AnalyzeInstallErrors(results);
            }
            if (result != INSTALL_SUCCESS) break;
        }
    }
    if (lastCode != 0 && result == INSTALL_SUCCESS) {
        // The bound ended the passes while the package manager still failed.
        SetKivErrorMessage(lastCode);
        return finish(INSTALL_ERR_KIV);
    }
    if (style == PassStyle::kPerSection &&
        (result == INSTALL_ERR_KIV_CONFLICT || result == INSTALL_ERR_KIV_CONFLICT_USER_CANCEL)) {
        SetKivErrorMessage(lastCode);
    }
    return finish(result);
}

void Installation::Assert(bool condition, const char* expression, int line) {
    if (condition) return;
    std::fprintf(stderr, "ASSERT: \"%s\" in %s (%d)\n", expression, "installation", line);
}

// ---- the silent settings step ----

InstallResult Installation::GetSettings() {
    ReadAccounts();
    InstallResult result = GetPasswords();
    if (result != INSTALL_SUCCESS) {
        return result;
    }
    SetHostnameFromOptions();
    if ((result = SetPortFromOptions()) != INSTALL_SUCCESS) {
        return result;
    }
    if ((result = SetSslPortFromOptions()) != INSTALL_SUCCESS) {
        return result;
    }
    // One server cannot listen for HTTP and HTTPS on one port.
    if (settings.SslPort() == settings.Port()) {
        Log("SSL port number %d is the HTTP port number.  Installation cannot proceed.\n", settings.SslPort());
        facts.texts.SetResultCause(PORT_IN_USE, facts.texts.Text("SID_PORT_SAME_AS_HTTP"));
        return PORT_IN_USE;
    }
    if ((result = SetTargetDirectoryFromOptions()) != INSTALL_SUCCESS) {
        return result;
    }
    return MakeTargetDirectory();
}

int Installation::GetPreviousPort() { return ReadPreviousPort(); }

int Installation::GetPreviousSslPort() { return ReadPreviousSslPort(); }

InstallResult Installation::SetTargetDirectoryFromOptions() {
    if ((facts.bUpgrade && facts.bKIVUpgrade && facts.bKeepSettings) || facts.bKivRootForced) {
        Log("Must use previous KIV directory as target install directory.\n");
        CCString root;
        const int code = KIV::GetRegistryValue("ODXROOT", root);
        if (code != 0) {
            SetKivErrorMessage(code);
            if (const int unavailable = PackageManagerUnavailable(code)) return static_cast<InstallResult>(unavailable);
            return INSTALL_FAIL_TARGETDIR;
        }
        const CCPath full(StoredRootPath(root.GetString()));
        if (!IsUsableTarget(full)) {
            Log("The KIV directory %s is no installation directory.\n", root.GetString());
            return INSTALL_FAIL_TARGETDIR;
        }
        return settings.SetTargetDirectory(full.FullPath(), HostSettings::TargetCheck::kFound);
    }
    if (FindOption("directory") >= 0 || FindOption("d") >= 0) {
        const char* given = FindOptionValue("directory", "d");
        const CCPath full(FullPathFromStart(given));
        if (!IsUsableTarget(full)) {
            Log("%s cannot be the Target Directory.\n", given != nullptr ? given : "");
            return settings.RefuseNamedTarget(full);
        }
        settings.SetTargetDirectory(full.FullPath(), HostSettings::TargetCheck::kFound);
        Log("Setting the Target Directory to %s.\n", facts.TargetDirectory().FullPath());
        return INSTALL_SUCCESS;
    }
    if (facts.bUpgrade) {
        return settings.SetTargetDirectory(facts.ccpOldTargetDir.FullPath(), HostSettings::TargetCheck::kFound);
    }
    char programFiles[2048];
    if (!ReadRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                            "ProgramFilesDir", programFiles, sizeof programFiles)) {
        programFiles[0] = '\0';
    }
    CCString target(programFiles);
    target.Append("\\ZQ Ondara");
    settings.SetTargetDirectory(FullPathFromStart(target.GetString()), HostSettings::TargetCheck::kFound);
    Log("Setting the Target Directory to %s.\n", facts.TargetDirectory().FullPath());
    return INSTALL_SUCCESS;
}
