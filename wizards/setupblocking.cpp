// The install wizard when installed packages block the install: the
// update-or-remove question, the update from the maker's server and the
// removal of the blocking packages on workers, and the install again.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>

#include "foundation/ccpath.h"
#include "kiv/kivapi.h"
#include "setup/updatecheck.h"
#include "wizards/guiprogressproxy.h"
#include "wizards/multipurposedisplay.h"
#include "wizards/odxmbox.h"
#include "wizards/setupimpl.h"
#include "wizards/setupworkers.h"
#include "wizards/updateremove.h"
#include "wizards/wizardbox.h"



namespace {

// A null text gives an empty string, so a null entry only adds a blank line to a list.
QString Utf8(const char* text) { return QString::fromUtf8(text != nullptr ? text : ""); }

}  // namespace

// False while there is no proxy yet. The proxy's Reset leaves the cancel flag set, so a Cancel
// confirmed during one worker is still seen here after a later worker has reset the bar.
bool Setup_Impl::CancelConfirmed() const { return ptrProgressProxy != nullptr && ptrProgressProxy->IsCancelled(); }

// Asks the question, then starts one of the two workers and returns without waiting; the run goes
// on in EndUpdate or EndRemovePackages. EndUpdate calls this again after a failed download, so the
// user can choose removal instead.
void Setup_Impl::HandleBlockingPackages(const KIVResultList& results) {
    // A Cancel confirmed while the install ran ends the run here: the
    // blocking packages are not the question any more.
    if (CancelConfirmed()) {
        EndInstall(INSTALL_USER_CANCEL, KIV_ERR_ABORTED);
        return;
    }
    CCDelimitedStringList names;
    CCDelimitedStringList descriptions;
    CollectBlockingPackages(results, names, descriptions);
    if (ShowUpdateOrRemoveDialog(descriptions) == 0) {
        EndInstall(INSTALL_USER_CANCEL, iKivExitCode);
        return;
    }
    // The radio buttons' slots set this flag during the dialog and nothing here resets it. With no
    // radio button clicked it keeps its earlier value, which must therefore agree with the button
    // the dialog shows as checked.
    if (bUpdateChosen) {
        StartUpdateThread(names, results);
    } else {
        StartRemovePackagesThread(names);
    }
}

// Reached when an update leaves nothing to remove and when a removal has succeeded.
void Setup_Impl::RestartInstall() {
    // Cancel is one-way: a Cancel confirmed while the blocking packages
    // were updated or removed (whose workers may not look at it) ends the
    // run instead of a new install.
    if (CancelConfirmed()) {
        EndInstall(INSTALL_USER_CANCEL, KIV_ERR_ABORTED);
        return;
    }
    // StartInstallThread replaces the failed install's record.
    bPreparingBoxUp = true;
    // The box is placed before it is shown, and showing it does not wait for an answer, so the
    // install starts right after.
    if (ptrPreparingBox != nullptr) {
        ptrPreparingBox->CenterOver(this);
        ShowOverWizard(ptrPreparingBox);
    }
    iResult = StartInstallThread();
}

// ---- the update ----

void Setup_Impl::StartUpdateThread(CCDelimitedStringList& names, const KIVResultList& installResults) {
    krlUpdateResults.RemoveAll();
    lblInstalling->setText(Text("SID_GUI_INSTALL_UPDATING_PACKAGES"));
    // The record is filled completely before Start, since UpdateThread gets nothing but this
    // record and reads no widget.
    UpdateThreadArgs& args = updateWorker.NewRecord();
    args.ptrProgress = ptrProgressProxy;
    args.krlResults = krlUpdateResults;
    args.krlInstallResults = installResults;
    args.ccdslPackageNames.Split(names.Join(";"), ";");
    PackageFilePaths(args.ccdslPackageFiles);
    args.ccsWorkingDir = GetTargetDirectory();
    // The filled record is still there with an empty cslFetched, so EndUpdate can take its
    // download-error path as if a worker had returned. EndUpdate also frees the record: args must
    // not be used after the call.
    if (!updateWorker.Start(&Setup_Impl::UpdateThread)) {
        // No worker: nothing was fetched.
        EndUpdate(KIV_ERR_DOWNLOAD);
        return;
    }
    update();
}

// Runs on the worker. It works on the record and the progress proxy only; the code returned
// through WorkDone is what slotUpdateTimeout gets from Join.
uint32_t Setup_Impl::UpdateThread(void* argument) {
    auto* args = static_cast<UpdateThreadArgs*>(argument);
    args->ptrProgress->Reset();
    UpdateCheckArgs request;
    request.ccslPackageNames = args->ccdslPackageNames;
    request.ccslPackageFiles = args->ccdslPackageFiles;
    // This points into the record's own string, and the results below are written straight into
    // the record, so the record must stay until the worker has been joined.
    request.ccpWorkingDir = args->ccsWorkingDir.GetString();
    request.ptrResults = &args->krlResults;
    request.ptrProgress = args->ptrProgress;
    const int code = CheckForUpdates(request, &args->cslFetched);
    args->ptrProgress->Finish();
    return WorkDone(args->ptrDone, code);
}

// A poll: it handles pending events for up to 100 ms, the bar's queued changes among them, then
// checks the worker. Join is reached only once the worker is done, so the GUI does not block on a
// running one. The cast turns the thread's unsigned result back into the signed code.
void Setup_Impl::slotUpdateTimeout() {
    QApplication::processEvents(QEventLoop::AllEvents, 100);
    if (!updateWorker.IsDone()) return;
    EndUpdate(static_cast<int>(updateWorker.Join()));
}

// A download error leads back to the question. With other codes the plan made from krlResults
// decides: without removals the install restarts, otherwise the user must first agree to them.
void Setup_Impl::EndUpdate(int code) {
    // The joined worker's record, until FreeRecord below.
    const UpdateThreadArgs* ptrUpdateArgs = updateWorker.GetRecord();
    // Done before the code is looked at, so that files fetched ahead of a failed download are
    // noted too.
    for (int i = 0; i < ptrUpdateArgs->cslFetched.Length(); ++i) {
        tflDownloadedUpdates.Add(ptrUpdateArgs->cslFetched.GetAt(i));
    }
    if (code == KIV_ERR_DOWNLOAD) {
        RestoreCursor();
        Ask(QMessageBox::Information, Text("SID_GUI_UPDATE_DOWNLOAD_ERROR_TITLE"), Text("SID_GUI_UPDATE_DOWNLOAD_ERROR"),
            {Text("SID_GUI_OK")});
        // The question again, over the failed install's records: they leave
        // with this record, which the next update replaces.
        KIVResultList installResults;
        // A separate list is needed: the record is freed next, and a new update started from the
        // question would fill another one while these results are still in use.
        installResults = ptrUpdateArgs->krlInstallResults;
        updateWorker.FreeRecord();
        // The dialog in HandleBlockingPackages restores the cursor itself, so the wait cursor has
        // to be in place again first.
        SetWaitCursor();
        HandleBlockingPackages(installResults);
        return;
    }
    BlockingUpdatePlan plan;
    const bool removals = PlanBlockingUpdate(ptrUpdateArgs->krlResults, plan);
    // The plan had to be made before this, as it reads the record's results; from here on only the
    // plan is used.
    updateWorker.FreeRecord();
    if (!removals) {
        RestartInstall();
        return;
    }
    if (ShowUpdateAndRemoveDialog(plan.fileDescriptions, plan.removeDescriptions) == 0) {
        EndInstall(INSTALL_USER_CANCEL, iKivExitCode);
        return;
    }
    AcceptBlockingUpdate(plan);
    pbReadMe->hide();
    StartRemovePackagesThread(plan.toRemove);
}

// ---- the removal of blocking packages ----

void Setup_Impl::StartRemovePackagesThread(const CCStringList& names) {
    lblInstalling->setText(Text("SID_GUI_INSTALL_REMOVING_PACKAGES"));
    RemovePackagesThreadArgs& args = removePackagesWorker.NewRecord();
    args.ptrRun = this;
    args.ptrProgress = ptrProgressProxy;
    // An entry may hold several names: "a;b" is split into a and b. RemovePackagesThread joins the
    // list with ";" again.
    for (int i = 0; i < names.Length(); ++i) args.ccdslPackageNames.Split(names.GetAt(i), ";");
    // Without a worker there is no Join and no EndRemovePackages, so the record is freed here and
    // the run ends as an error.
    if (!removePackagesWorker.Start(&Setup_Impl::RemovePackagesThread)) {
        removePackagesWorker.FreeRecord();
        EndInstall(INSTALL_ERR_KIV, 0);
        return;
    }
    update();
}

// Runs on the worker, and so does the RemovePackages call on the wizard object, which must outlive
// it. The result list is local and dropped at the end; only the code reaches EndRemovePackages.
uint32_t Setup_Impl::RemovePackagesThread(void* argument) {
    auto* args = static_cast<RemovePackagesThreadArgs*>(argument);
    args->ptrProgress->Reset();
    KIVResultList results;
    const int code = args->ptrRun->RemovePackages(args->ccdslPackageNames.Join(";"), results, args->ptrProgress, nullptr);
    args->ptrProgress->Finish();
    return WorkDone(args->ptrDone, code);
}

void Setup_Impl::slotRemovePackagesTimeout() {
    QApplication::processEvents(QEventLoop::AllEvents, 100);
    if (!removePackagesWorker.IsDone()) return;
    EndRemovePackages(static_cast<int>(removePackagesWorker.Join()));
}

// The code alone decides: aborted ends the run as a user cancel, OK installs again, anything else
// ends it as an error. The record holds nothing needed here and is freed first.
void Setup_Impl::EndRemovePackages(int code) {
    removePackagesWorker.FreeRecord();
    if (code == KIV_ERR_ABORTED) {
        EndInstall(INSTALL_USER_CANCEL, code);
        return;
    }
    if (code == KIV_ERR_OK) {
        RestartInstall();
        return;
    }
    Installation::Assert(false, "0", __LINE__);
    EndInstall(INSTALL_ERR_KIV, code);
}

// ---- the dialogs ----

void Setup_Impl::ExecWithNormalCursor(QDialog* dialog) {
    RestoreCursor();
    ExecOverWizard(dialog);
    SetWaitCursor();
}

// Returns 1 for OK and 0 for any other way out. The dialog is kept between showings: texts and
// list are set each time, the connections made once.
int Setup_Impl::ShowUpdateOrRemoveDialog(const CCStringList& descriptions) {
    UpdateRemove_Impl* dialog = ptrUpdateRemoveDialog;
    dialog->setWindowTitle(Text("SID_GUI_UPDATE_OR_REMOVE"));
    dialog->lblPreBox->setText(Text("SID_GUI_UPDATE_REMOVE_LABEL"));
    dialog->rbRemove->setText(Text("SID_GUI_RB_REMOVE_LABEL"));
    dialog->rbUpdate->setText(Text("SID_GUI_RB_UPDATE_LABEL"));
    dialog->cbProxy->setText(Text("SID_GUI_CB_PROXY_LABEL"));
    dialog->lblHost->setText(Text("SID_GUI_HOSTNAME_LABEL"));
    dialog->lblPort->setText(Text("SID_GUI_PORT_LABEL"));
    dialog->pbOk->setText(Text("SID_GUI_OK"));
    dialog->pbCancel->setText(Text("SID_GUI_CANCEL"));

    // The previous installation's proxy, when it named one whole.
    CCString url;
    CCString port;
    // Without stored settings the proxy fields are left alone, so entries from an earlier showing
    // remain.
    if (ReadProxySettings(url, port)) {
        dialog->cbProxy->setChecked(true);
        // The element type is spelled out because QLineEdit and QLabel pointers in a bare brace
        // list would not deduce to one type.
        for (QWidget* widget : std::initializer_list<QWidget*>{dialog->leHost, dialog->lePort, dialog->lblHost,
                                                               dialog->lblPort}) {
            widget->setEnabled(true);
        }
        dialog->leHost->setText(Utf8(url.GetString()));
        dialog->lePort->setText(Utf8(port.GetString()));
    }

    // Two descriptions A and B give "\nA\nB\n": a blank line first, then one line each.
    QString text = "\n";
    for (int i = 0; i < descriptions.Length(); ++i) text += Utf8(descriptions.GetAt(i)) + "\n";
    dialog->mleUpdateRemove->setPlainText(text);
    dialog->mleUpdateRemove->moveCursor(QTextCursor::Start);

    // Connecting again at a second showing would run each slot twice per click.
    if (!bUpdateRemoveConnected) {
        bUpdateRemoveConnected = true;
        connect(dialog->pbOk, &QPushButton::clicked, this, &Setup_Impl::slotSetUpdateRemoveTrue);
        connect(dialog->pbOk, &QPushButton::clicked, dialog, &QDialog::accept, Qt::UniqueConnection);
        connect(dialog->pbCancel, &QPushButton::clicked, dialog, &QDialog::reject);
        connect(dialog->pbCancel, &QPushButton::clicked, this, &Setup_Impl::slotSetUpdateRemoveFalse);
        connect(dialog->rbUpdate, &QRadioButton::clicked, this, &Setup_Impl::slotActivateProxy);
        connect(dialog->rbUpdate, &QRadioButton::clicked, this, &Setup_Impl::slotSetUpdateTrue);
        connect(dialog->rbRemove, &QRadioButton::clicked, this, &Setup_Impl::slotSetUpdateFalse);
        connect(dialog->rbRemove, &QRadioButton::clicked, this, &Setup_Impl::slotDeactivateProxy);
        connect(dialog->cbProxy, &QCheckBox::clicked, this, &Setup_Impl::slotHostAndPort);
    }
    // Cleared before each showing, so a dialog closed without OK counts as cancelled.
    bUpdateRemoveAccepted = false;
    ExecWithNormalCursor(dialog);
    return bUpdateRemoveAccepted ? 1 : 0;
}

void Setup_Impl::ConnectListDialog() {
    if (bListDialogConnected) return;
    bListDialogConnected = true;
    MultiPurposeDisplay_Impl* dialog = ptrListDisplay;
    connect(dialog->pbOk, &QPushButton::clicked, this, &Setup_Impl::slotSetDependencyCancelTrue);
    // The dialog's constructor already connects OK to accept; UniqueConnection keeps this from
    // adding a second call.
    connect(dialog->pbOk, &QPushButton::clicked, dialog, &QDialog::accept, Qt::UniqueConnection);
    connect(dialog->pbCancel, &QPushButton::clicked, this, &Setup_Impl::slotSetDependencyCancelFalse);
    // The dialog class leaves Cancel unconnected, so without this line the button would not close
    // it.
    connect(dialog->pbCancel, &QPushButton::clicked, dialog, &QDialog::reject);
}

// Both lists have the same type, so swapped arguments would compile and put the packages under the
// wrong headings. Removals come first in the text; the update heading appears only when there are
// updates.
int Setup_Impl::ShowUpdateAndRemoveDialog(const CCStringList& updates, const CCStringList& removals) {
    QString text = "\n" + Text("SID_REMOVE_ITEMS") + "\n";
    for (int i = 0; i < removals.Length(); ++i) text += Utf8(removals.GetAt(i)) + "\n";
    if (updates.Length() > 0) {
        text += "\n" + Text("SID_UPDATE_ITEMS") + "\n";
        for (int i = 0; i < updates.Length(); ++i) text += Utf8(updates.GetAt(i)) + "\n";
    }
    return ExecListDialog(Text("SID_GUI_UPDATE_AND_REMOVE_TITLE"), Text("SID_UPDATE_AND_REMOVE_DETAIL"),
                          Text("SID_CONTINUE_OR_CANCEL_INSTALL"), text);
}

int Setup_Impl::ShowMustBeRemovedDialog(const CCStringList& names) {
    QString text = "\n";
    for (int i = 0; i < names.Length(); ++i) text += Utf8(names.GetAt(i)) + "\n";
    return ExecListDialog(Text("SID_GUI_WARNING_TITLE"), Text("SID_THE_FOLLOWING_MUST_BE_REMOVED"),
                          Text("SID_CONTINUE_OR_CANCEL_INSTALL"), text);
}

// Shared by both list questions, so every text is set anew. Returns 1 for Continue, 0 otherwise.
int Setup_Impl::ExecListDialog(const QString& caption, const QString& preBox, const QString& postBox,
                               const QString& list) {
    MultiPurposeDisplay_Impl* dialog = ptrListDisplay;
    dialog->setWindowTitle(caption);
    dialog->lblPreBox->setText(preBox);
    dialog->lblPostBox->setText(postBox);
    dialog->pbOk->setText(Text("SID_GUI_CONTINUE"));
    dialog->pbCancel->setText(Text("SID_GUI_CANCEL"));
    dialog->mleMultiPurpose->setPlainText(list);
    dialog->mleMultiPurpose->moveCursor(QTextCursor::Start);
    ConnectListDialog();
    // Every list here names what Continue removes.
    dialog->OpenOnCancel();
    // Escape and the window's close button reach neither flag slot, so the answer must start as
    // "do not continue".
    bDependencyContinue = false;
    ExecWithNormalCursor(dialog);
    return bDependencyContinue ? 1 : 0;
}

// Runs on OK. The proxy settings are written only when the proxy box is ticked.
void Setup_Impl::slotSetUpdateRemoveTrue() {
    bUpdateRemoveAccepted = true;
    if (!ptrUpdateRemoveDialog->cbProxy->isChecked()) return;
    // As entered: the update check reports a proxy it cannot reach.
    const QByteArray host = ptrUpdateRemoveDialog->leHost->text().toUtf8();
    const QByteArray port = ptrUpdateRemoveDialog->lePort->text().toUtf8();
    // The named arrays keep the two pointers valid during the call.
    WriteProxySettings(host.constData(), port.constData());
}

void Setup_Impl::slotSetUpdateRemoveFalse() { bUpdateRemoveAccepted = false; }

void Setup_Impl::slotSetUpdateTrue() { bUpdateChosen = true; }

void Setup_Impl::slotSetUpdateFalse() { bUpdateChosen = false; }

// Host and port become usable only if the proxy box is ticked; otherwise they stay as they were.
void Setup_Impl::slotActivateProxy() {
    ptrUpdateRemoveDialog->cbProxy->setEnabled(true);
    if (ptrUpdateRemoveDialog->cbProxy->isChecked()) slotHostAndPort();
}

// Only disables: the tick and the entered host and port remain, so slotActivateProxy can bring
// them back.
void Setup_Impl::slotDeactivateProxy() {
    UpdateRemove_Impl* dialog = ptrUpdateRemoveDialog;
    for (QWidget* widget : std::initializer_list<QWidget*>{dialog->cbProxy, dialog->lblHost, dialog->leHost,
                                                           dialog->lblPort, dialog->lePort}) {
        widget->setEnabled(false);
    }
}

void Setup_Impl::slotHostAndPort() {
    UpdateRemove_Impl* dialog = ptrUpdateRemoveDialog;
    const bool enable = dialog->cbProxy->isChecked();
    for (QWidget* widget :
         std::initializer_list<QWidget*>{dialog->lblHost, dialog->leHost, dialog->lblPort, dialog->lePort}) {
        widget->setEnabled(enable);
    }
}

// Connected to the list dialog's OK button: true means Continue, not cancel.
void Setup_Impl::slotSetDependencyCancelTrue() { bDependencyContinue = true; }

void Setup_Impl::slotSetDependencyCancelFalse() { bDependencyContinue = false; }
