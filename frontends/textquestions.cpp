// The text front-end's questions and runs: the answers it gives to the run's
// questions in place of the command line's, and the package operations with
// a console meter.
#include <QString>

#include "foundation/progress.h"
#include "frontends/textinstallation.h"

namespace {

// Display name that stands for no name: RunPackageOperation() compares it without regard to case
// and then writes no title.
constexpr const char* kNoName = "__no__name__";

}  // namespace

InstallResult TextInstallation::Install() {
    ShowStatus("SID_WELCOME", 7);
    ShowStatus("SID_COPYRIGHT", 8);
    // Only the answer 1 goes on to the base class's run; every other answer ends the install here.
    if (ShowLicense() == 1) return Installation::Install();
    // A signal while the licence is shown or asked ends the input as the
    // end of input would; it is a cancel all the same, never a refusal.
    const InstallResult result = CancelRequested("licence") ? INSTALL_USER_CANCEL : INSTALL_FAIL_AGREEMENT;
    // A cancel gets no such line; only a refused licence is told that the install cannot go on.
    if (result == INSTALL_FAIL_AGREEMENT) ShowStatus("SID_NOT_CONTINUE", 8);
    // Installation::Install() is not entered on this path, so the temporary ini is deleted here,
    // for a refusal and a cancel alike.
    DeleteTempInstallIni();
    // The run's outcome text, logged and shown as every other outcome's.
    SetResultMessage(result);
    return result;
}

InstallResult TextInstallation::Uninstall() {
    ShowStatus("SID_UNINSTALL_WELCOME", 7);
    ShowStatus("SID_COPYRIGHT", 8);
    // Asked before the base class's run is entered, so a no returns with none of
    // Installation::Uninstall() done.
    if (AskYesNo([&] { ShowStatus("SID_VERIFY_UNINSTALL", 0); }) == 0) {
        // The run's outcome text, logged and shown as every other outcome's.
        SetResultMessage(UNINSTALL_USER_CANCEL);
        return UNINSTALL_USER_CANCEL;
    }
    ShowStatus("SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL", 6);
    return Installation::Uninstall();
}

// The code selects both the question and the pair of results: INSTALL_SUCCESS answers with install
// codes, everything else with uninstall codes. The option's name plays no part.
InstallResult TextInstallation::AskOption(InstallResult code, const char* /*option*/) {
    // Only the install's own code asks about the install; every other code
    // is an uninstall's.
    if (code == INSTALL_SUCCESS) {
        return AskYesNo([&] { ShowStatus("SID_CONTINUE_OR_CANCEL_INSTALL", 2); }) ? INSTALL_SUCCESS
                                                                                   : INSTALL_USER_CANCEL;
    }
    // For a code other than the two successes the callback writes nothing, but a yes or no is
    // still read and gives the same two uninstall results.
    const bool prompted = code == UNINSTALL_SUCCESS;
    int yes = AskYesNo([&] {
        if (prompted) ShowStatus("SID_CONTINUE_OR_CANCEL_UNINSTALL", 2);
    });
    return yes ? UNINSTALL_SUCCESS : UNINSTALL_USER_CANCEL;
}

// Shows the values as they stand after the settings step and returns the answer to the install
// question, so a no here comes back as INSTALL_USER_CANCEL.
InstallResult TextInstallation::Summary() {
    ShowStatus("SID_INSTALL_SUMMARY", 3);
    auto line = [&](const char* labelKey, const QString& value) {
        Write(QStringLiteral("\n\t") + Label(labelKey) + value + QStringLiteral("\n"));
    };
    line("SID_COMPUTER_NAME", DecodeLocal(GetHostname()));
    line("SID_PORT_NUMBER", QString::number(GetPort()));
    line("SID_SSL_PORT_NUMBER", QString::number(GetSslPort()));
    line("SID_INSTALL_DIR", DecodeLocal(GetTargetDirectory()));
    return AskOption(INSTALL_SUCCESS, nullptr);
}

// An empty list counts as consent and shows nothing. Otherwise the result is that of AskOption():
// UNINSTALL_SUCCESS for yes, UNINSTALL_USER_CANCEL for no.
InstallResult TextInstallation::ListPluginsAndConfirm(CCDelimitedStringList& others) {
    if (others.Length() == 0) return UNINSTALL_SUCCESS;
    ShowStatus("SID_COMPLETE_UNINSTALL_WARNING1", 3);
    ShowStatus("SID_COMPLETE_UNINSTALL_WARNING2", 7);
    ShowStatus("SID_COMPLETE_UNINSTALL_WARNING3", 8);
    WriteItems(others, true);
    return AskOption(UNINSTALL_SUCCESS, nullptr);
}

int TextInstallation::ConfirmRemoveApplications(CCDelimitedStringList& descriptions) {
    return ConfirmRemovePackages(descriptions);
}

// Asks nothing: it tells the user that the directory stays and hands back the matching result
// code.
InstallResult TextInstallation::OnDirectoryNotEmpty() {
    ShowStatus("SID_FLAGGED_TARGET_DIR1", 3);
    ShowStatus("SID_UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR", 3);
    return UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR;
}

// Returns 0 for a complete uninstall and 1 for a standard one. The two choices are described once;
// only the short prompt is repeated until an answer matches.
int TextInstallation::IsStandardUninstall() {
    // The console always asks; the option's value is not consulted, but the
    // option is what made this an uninstall.
    if (FindOption("uninstall") < 0 && FindOption("r") < 0) ReportAssertion("index >= 0", __LINE__);
    ShowStatus("SID_UNINSTALL_CHOICES", 5);
    Write(QStringLiteral("\t"));
    ShowStatus("SID_STANDARD_LABEL", 0);
    Write(QStringLiteral(" "));
    ShowStatus("SID_STANDARD_UNINSTALL_DESC", 8);
    Write(QStringLiteral("\t"));
    ShowStatus("SID_COMPLETE_LABEL", 0);
    Write(QStringLiteral(" "));
    ShowStatus("SID_COMPLETE_UNINSTALL_DESC", 8);
    const QString standard = Text("SID_STANDARD");
    const QString complete = Text("SID_COMPLETE");
    for (;;) {
        ShowStatus("SID_QMARK", 0);
        QString answer;
        AskChoices({"SID_COMPLETE", "SID_STANDARD"}, answer);
        if (SameAnswer(answer, complete)) return 0;
        // The end of input counts as the standard choice. It gives the loop a way out when nobody
        // can answer, and a complete uninstall is then chosen only by an answer that names it.
        if (SameAnswer(answer, standard) || inputEnded_) {
            ShowStatus("SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL", 6);
            return 1;
        }
    }
}

int TextInstallation::KeepSettings() {
    return AskYesNo([&] {
        Write(QStringLiteral("\n") + Text("SID_UPGRADE_CHOICE") + QStringLiteral("\n") + Text("SID_VERIFY_USE_PREVIOUS"));
    });
}

// The backup message and the new run meter come only after a yes; a no returns 0 with the current
// meter untouched.
int TextInstallation::WantBackup() {
    if (AskYesNo([&] { ShowStatus("SID_BACKUP_CHOICE", 1); }) == 0) return 0;
    ShowStatus("SID_BACKUP_UP", 5);
    NewRunMeter();
    return 1;
}

// Shows what will be removed and then what will be updated, and puts one question for both lists:
// the answer accepts or refuses them together.
int TextInstallation::ConfirmRemoveConflicts(CCDelimitedStringList& updatable, CCDelimitedStringList& toRemove) {
    ShowStatus("SID_UPDATE_AND_REMOVE_DETAIL", 3);
    ShowStatus("SID_REMOVE_ITEMS", 7);
    WriteItems(toRemove, false);
    ShowStatus("SID_UPDATE_ITEMS", 7);
    WriteItems(updatable, false);
    return AskYesNo([&] { ShowStatus("SID_CONTINUE_OR_CANCEL_UNINSTALL", 1); });
}

int TextInstallation::ConfirmRemovePackages(CCDelimitedStringList& packages) {
    // Read once, so that the heading above the list and the question below it speak of the same
    // kind of run.
    const bool uninstalling = IsUninstallMode() != 0;
    if (uninstalling) {
        ShowStatus("SID_KIV_ERR_DEPENDENCY", 4);
        ShowStatus("SID_UNINSTALL_HANDLING_DEPENDENCY", 7);
        ShowStatus("SID_COMPLETE_UNINSTALL_WARNING2", 8);
    } else {
        ShowStatus("SID_THE_FOLLOWING_MUST_BE_REMOVED", 5);
    }
    WriteItems(packages, true);
    ShowStatus("SID_WARNING_REMOVAL", 3);
    ShowStatus("SID_WARNING_REMOVAL_NOTE", 7);
    const char* promptKey = uninstalling ? "SID_CONTINUE_OR_CANCEL_UNINSTALL" : "SID_VERIFY_REMOVE";
    if (AskYesNo([&] { ShowStatus(promptKey, 1); }) == 0) return 0;
    // Reached only after a yes, so the removal message never follows a refusal.
    ShowStatus("SID_GUI_INSTALL_REMOVING_PACKAGES", 4);
    return 1;
}

// One round of the question: 1 for update, 0 for remove, -1 for cancel. The caller passes a
// non-zero repeat and asks again for as long as it stays so; each recognised answer clears it.
int TextInstallation::ChooseUpdateRemoveCancel(int& repeat) {
    QString answer;
    AskChoices({"SID_UPDATE", "SID_REMOVE", "SID_CANCEL"}, answer);
    if (SameAnswer(answer, Text("SID_UPDATE"))) {
        repeat = 0;
        return 1;
    }
    if (SameAnswer(answer, Text("SID_REMOVE"))) {
        repeat = 0;
        ShowStatus("SID_GUI_INSTALL_REMOVING_PACKAGES", 4);
        // Only a removal starts its meter here; the update path gets one from PrepareDownload().
        NewRunMeter();
        return 0;
    }
    // The end of input is taken as a cancel. Without that, repeat would stay set and both callers
    // would loop for ever.
    if (SameAnswer(answer, Text("SID_CANCEL")) || inputEnded_) {
        repeat = 0;
        return -1;
    }
    // An unrecognised answer leaves repeat set. The callers then ask again and overwrite this
    // value, so the 1 is not acted on as an update.
    return 1;
}

int TextInstallation::AskRetryDownload() {
    // Starting at 1 makes the loop ask at least once, so the initial -1 is replaced before it is
    // returned.
    int repeat = 1;
    int answer = -1;
    while (repeat) {
        ShowStatus("SID_GUI_UPDATE_DOWNLOAD_ERROR", 1);
        answer = ChooseUpdateRemoveCancel(repeat);
    }
    return answer;
}

int TextInstallation::AskUpdateOrRemove(CCDelimitedStringList& blocking) {
    // An uninstall offers no update, so it gets the cancel value at once, without the list or the
    // question.
    if (IsUninstallMode()) return -1;
    ShowStatus("SID_GUI_UPDATE_REMOVE_LABEL", 6);
    WriteItems(blocking, false);
    int repeat = 1;
    int answer = -1;
    while (repeat) {
        ShowStatus("SID_UPDATE_OR_REMOVE_OR_CANCEL", 1);
        answer = ChooseUpdateRemoveCancel(repeat);
    }
    return answer;
}

void TextInstallation::PrepareDownload() {
    ShowStatus("SID_ATTEMPTING_TO_UPDATE_PACKAGES", 5);
    NewRunMeter();
}

// Common frame of the package operations below: it writes the title, lends the operation a meter
// that lives only for that call, and passes the operation's code back unchanged.
int TextInstallation::RunPackageOperation(const char* titleKey, const char* displayName,
                                          const std::function<int(ProgressSink*)>& operation) {
    // The null test must come first, as the name is turned into a string right after it. With no
    // name the operation still runs, under its meter but without a title.
    if (displayName != nullptr && CCString(displayName).CompareNoCase(kNoName) != 0) {
        Write(QStringLiteral("\n\n") + Label(titleKey) + Printable(displayName) + QStringLiteral("\n\n"));
    }
    std::unique_ptr<TextProgressSink> meter = NewMeter();
    int code = operation(meter.get());
    meter.reset();
    // The meter is gone by now; clearing the pointer keeps later code from reaching a destroyed
    // object.
    ptrMeter = nullptr;
    return code;
}

// The caller's progress sink and second list are not used: the base class gets the console meter
// and a null list instead.
int TextInstallation::InstallPackages(CCDelimitedStringList& files, CCDelimitedStringList* /*second*/,
                                      KIVResultList& results, ProgressSink* /*progress*/, const char* displayName) {
    return RunPackageOperation("SID_INSTALLING", displayName, [&](ProgressSink* meter) {
        // The class name in the call is needed: without it the call would come back to this method
        // and recurse without end. The same holds for the two removals below.
        return Installation::InstallPackages(files, nullptr, results, meter, displayName);
    });
}

int TextInstallation::RemovePackages(const char* names, KIVResultList& results, ProgressSink* /*progress*/,
                                     const char* displayName) {
    return RunPackageOperation("SID_UNINSTALLING", displayName, [&](ProgressSink* meter) {
        return Installation::RemovePackages(names, results, meter, displayName);
    });
}

int TextInstallation::ForcedSmartRemove(const char* name, KIVResultList& results, ProgressSink* /*progress*/,
                                        const char* displayName) {
    const int code = RunPackageOperation("SID_UNINSTALLING", displayName, [&](ProgressSink* meter) {
        return Installation::ForcedSmartRemove(name, results, meter, displayName);
    });
    // A finished removal closes its meter's line.
    if (code == 0) Write(QStringLiteral("\n"));
    // The code is that of the base class's removal; a failed one is returned without the closing
    // line feed.
    return code;
}
