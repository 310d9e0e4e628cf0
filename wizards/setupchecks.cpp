// The install wizard's page checks: the licence text, the settings page's
// defaults and its five checks, the passwords and the summary.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QTextCursor>
#include <cstring>

#include "foundation/ccfile.h"
#include "foundation/ccpath.h"
#include "foundation/ccstringlist.h"
#include "platform/registry.h"
#include "wizards/messageboxindex.h"
#include "wizards/formparts.h"
#include "wizards/setupimpl.h"
#include "wizards/setuptextfile.h"

namespace {

const char* const kShellFolders = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

QByteArray Bytes(const QString& text) { return text.toUtf8(); }

// The port a field's text asks for: 0 for text that is no number.
int PortFromText(const QString& text) { return text.toInt(); }

bool InPortRange(int port) { return port >= 1 && port <= 65535; }

}  // namespace

int Setup_Impl::Ask(QMessageBox::Icon icon, const QString& caption, const QString& text, const QStringList& buttons,
                    int defaultButton) {
    return MessageBoxIndex(this, icon, caption, text, buttons, defaultButton);
}

int Setup_Impl::LoadLicenseAgreement() {
    FILE* file = CCOpenFile(GetLicensePath(), "r");
    if (file == nullptr) {
        CCPath english(GetSourceDirectory());
        english.Append("license_en.txt");
        file = CCOpenFile(english.FullPath(), "r");
    }
    if (file == nullptr) {
        if (ptrLogFile != nullptr) Log("Unable to open license agreement: %s;Install failure\n", GetLicensePath());
        return INSTALL_FAIL_READ_LICENSE_FILE;
    }
    InsertTextFile(file, mleLicense);
    fclose(file);
    mleLicense->moveCursor(QTextCursor::Start);
    mleLicense->setReadOnly(true);
    return INSTALL_SUCCESS;
}

void Setup_Impl::InitInstallSettings() {
    SetHostnameFromOptions();
    SetPortFromOptions();
    SetSslPortFromOptions();
    SetTargetDirectoryFromOptions();
    leMachineName->setText(QString::fromUtf8(GetHostname()));
    lePortNumber->setText(QString::number(GetPort()));
    leSSLPort->setText(QString::number(GetSslPort()));
    leTargetDir->setText(QString::fromUtf8(GetTargetDirectory()));
    FillProgramGroups();
    bHostNameValid = bPortValid = bTargetValid = bGroupValid = true;
}

void Setup_Impl::FillProgramGroups() {
    cbProgramGroups->setEditable(true);
    // The combo box would keep the first Return for its own list.
    ReturnGoesToWindow(cbProgramGroups);
    cbProgramGroups->addItem(QString::fromUtf8(GetProgramGroup()));
    CCStringList groups;
    ListProgramGroups(groups);
    for (int i = 0; i < groups.Length(); ++i) cbProgramGroups->addItem(QString::fromUtf8(groups.GetAt(i)));
}

bool Setup_Impl::CheckPasswordsMatch() {
    // Only a pair the page shows is compared.
    auto matches = [](QLineEdit* first, QLineEdit* second) {
        if (first->isHidden() || first->text() == second->text()) return true;
        first->clear();
        second->clear();
        return false;
    };
    const bool adminMatched = matches(leAdminPasswd, leAdminConfirm);
    const bool userMatched = matches(leUserPasswd, leUserConfirm);
    if (adminMatched && userMatched) return true;
    ShowPasswordMismatch(adminMatched, userMatched);
    return false;
}

void Setup_Impl::ShowPasswordMismatch(bool adminMatched, bool userMatched) {
    const QString mismatch = Text("SID_PASSWORD_NOT_MATCH");
    QString text;
    if (!adminMatched) text += "Admin: " + mismatch + "\n";
    if (!userMatched) text += "User: " + mismatch;
    Ask(QMessageBox::Warning, mismatch, text, {Text("SID_GUI_OK")});
}

bool Setup_Impl::ConfirmBlankPassword() {
    const bool blank = (!leAdminPasswd->isHidden() && leAdminPasswd->text().isEmpty()) ||
                       (!leUserPasswd->isHidden() && leUserPasswd->text().isEmpty());
    if (!blank) return true;
    // Only Yes goes on: Escape or the close button must never leave the
    // accounts with an empty password, as they mean No on every question.
    return Ask(QMessageBox::Information, Text("SID_ARE_YOU_SURE"), Text("SID_USE_BLANK_PASSWD"),
               {Text("SID_GUI_YES"), Text("SID_GUI_NO")}) == 0;
}

bool Setup_Impl::CheckMachineName() {
    const QByteArray name = Bytes(leMachineName->text());
    if (name.isEmpty()) {
        leMachineName->setText(QString::fromUtf8(GetHostname()));
        return false;
    }
    if (SetHostname(name.constData()) == 1) return true;
    // The text names the problem as well: a title bar is easily missed, and
    // "instead" alone says nothing.
    Ask(QMessageBox::Information, Text("SID_INVALID_COMP_NAME"),
        Text("SID_INVALID_COMP_NAME") + "  " + Text("SID_USING_DEFAULT_COMP_NAME"), {Text("SID_GUI_OK")});
    leMachineName->setText(QString::fromUtf8(GetHostname()));
    return false;
}

void Setup_Impl::ShowBadPort(const char* rangeKey) {
    Ask(QMessageBox::Warning, Text("SID_GUI_INSTALL_BAD_PORT_NUM"),
        Text("SID_PORT_OUT_OF_RANGE") + "  " + Text(rangeKey), {Text("SID_GUI_OK")});
}

bool Setup_Impl::ConfirmWellKnownPort() {
    return Ask(QMessageBox::Information, Text("SID_PORT_WELL_KNOWN_TITLE"), Text("SID_PORT_WELL_KNOWN"),
               {Text("SID_GUI_YES"), Text("SID_GUI_NO")}) == 0;
}

int Setup_Impl::ShowAllPortsInUse() {
    Ask(QMessageBox::Information, Text("SID_NO_PORT_TITLE"), Text("SID_ALL_PORTS_IN_USE"), {Text("SID_GUI_OK")});
    return INSTALL_FAIL_ALL_PORTS_IN_USE_ERR;
}

bool Setup_Impl::CheckPortNumber() {
    const QString text = lePortNumber->text();
    const int port = PortFromText(text);
    if (text.isEmpty() || !InPortRange(port)) {
        ShowBadPort("SID_PORT_RANGE");
        return false;
    }
    int changed = 0;
    int wellKnown = 0;
    if (bPreviousInstall && port == GetPreviousPortValue()) {
        SetPort(port);
    } else {
        // The probe moves the web port to the first free one: the port the
        // page held is the one before it.
        const int current = GetPort();
        if (ValidatePort(port, &changed, &wellKnown) == 0) iResult = ShowAllPortsInUse();
        if (!bPreviousInstall && port == current && changed) {
            // Most likely the service of the directory the package manager's
            // root still names holds it; a new target has no service yet.
            ServiceControl("-stop", CCPath(GetPreviousTargetDirectory()));
            changed = 0;
            wellKnown = 0;
            if (ValidatePort(port, &changed, &wellKnown) == 0) iResult = ShowAllPortsInUse();
        }
    }
    if (iResult != INSTALL_SUCCESS) return false;
    if (changed) {
        Ask(QMessageBox::Warning, Text("SID_PORT_IN_USE_TITLE"),
            Text(IsKivRootForced() ? "SID_PORT_IN_USE_PREVIOUS_INSTALL" : "SID_PORT_IN_USE"), {Text("SID_GUI_OK")});
        return false;
    }
    if (wellKnown && !ConfirmWellKnownPort()) {
        SetPort(8000);
        return false;
    }
    return true;
}

bool Setup_Impl::CheckSslPortNumber() {
    const QString text = leSSLPort->text();
    const int port = PortFromText(text);
    if (text.isEmpty()) {
        ShowBadPort("SID_PORT_RANGE");
        return false;
    }
    const auto showInUse = [this] {
        Ask(QMessageBox::Warning, Text("SID_PORT_IN_USE_TITLE"), Text("SID_PORT_IN_USE"), {Text("SID_GUI_OK")});
    };
    // One server cannot listen for HTTP and HTTPS on one port.
    if (port == GetPort()) {
        Ask(QMessageBox::Warning, Text("SID_PORT_IN_USE_TITLE"), Text("SID_PORT_SAME_AS_HTTP"), {Text("SID_GUI_OK")});
        return false;
    }
    if (!InPortRange(port)) {
        ShowBadPort("SID_SSL_RANGE");
        return false;
    }
    int changed = 0;
    int wellKnown = 0;
    if (bPreviousInstall && port == GetPreviousSslPortValue()) {
        SetSslPort(port);
    } else if (!bPreviousInstall && port == GetSslPort()) {
        // The current SSL port was taken when it was chosen.
    } else if (ValidateSslPort(port, &changed, &wellKnown) == 0) {
        iResult = ShowAllPortsInUse();
        return false;
    }
    if (changed) {
        showInUse();
        return false;
    }
    if (wellKnown && !ConfirmWellKnownPort()) {
        SetSslPort(8443);
        return false;
    }
    return true;
}

bool Setup_Impl::DirectoryExists(const char* path) {
    if (std::strlen(path) <= 3 && Installation::IsFullPath(path)) return true;  // a drive root
    return CCPath(path).IsDirectory();
}

bool Setup_Impl::CheckTargetDirectory() {
    const QByteArray text = Bytes(leTargetDir->text());
    if (text.isEmpty()) {
        leTargetDir->setText(QString::fromUtf8(GetTargetDirectory()));
        return false;
    }
    // A target chosen again replaces the one before: the directories made
    // for that one and its "use it anyway" answer were about it alone.
    RemoveCreatedTargets();
    if (bTargetFlaggedHere) {
        SetTargetDirFlagged(0);
        bTargetFlaggedHere = false;
    }
    iResult = SetTargetDirectory(text.constData());
    if (iResult == INVALID_TARGET_DRIVE) {
        // The engine's own words: a drive that is not there, or a drive root.
        Ask(QMessageBox::Warning, Text("SID_INVALID_TARGET_DRIVE_TITLE"),
            QString::fromUtf8(ResultText(INVALID_TARGET_DRIVE).GetString()), {Text("SID_GUI_OK")});
        // A mistyped drive is asked again, as every other refused target:
        // it must not end the install.
        iResult = INSTALL_SUCCESS;
        return false;
    }
    const CCPath target(GetTargetDirectory());
    if (!DirectoryExists(target.FullPath())) {
        // Every level that is missing now is this run's to make, and to
        // remove again, deepest first, should the run end without it.
        CCStringList levels;
        target.GetAncestors(levels);
        CCStringList missing;
        for (int i = 0; i < levels.Length() && !DirectoryExists(levels.GetAt(i)); ++i) missing.Add(levels.GetAt(i));
        // Made now, so that the roll-back knows this run made it.
        if (MakeTargetDirectory() != INSTALL_SUCCESS) {
            // A failed make may have left some of the levels.
            for (int i = 0; i < missing.Length(); ++i) cslCreatedTargets.Add(missing.GetAt(i));
            RemoveCreatedTargets();
            RefuseTargetDirectory();
            return false;
        }
        for (int i = 0; i < missing.Length(); ++i) cslCreatedTargets.Add(missing.GetAt(i));
        return true;
    }
    if (QString::fromUtf8(target.FullPath()).compare(QString::fromUtf8(GetPreviousTargetDirectory()),
                                                     Qt::CaseInsensitive) == 0 ||
        IsDirEmpty(target)) {
        return true;
    }
    if (Ask(QMessageBox::Warning, Text("SID_DIR_NOT_EMPTY_TITLE"), Text("SID_DIR_NOT_EMPTY"),
            {Text("SID_GUI_YES"), Text("SID_GUI_NO")}) != 0) {
        return false;
    }
    SetTargetDirFlagged(1);
    bTargetFlaggedHere = true;
    return true;
}

void Setup_Impl::RefuseTargetDirectory() {
    // A file of that name, or a parent that cannot be written: the user
    // types another directory, as for the page's other refusals.
    // Only the box says it: the run's result line in the log (in the
    // user's language) is written once, when the run ends.
    Ask(QMessageBox::Warning, Text("SID_GUI_WARNING_TITLE"),
        QString::fromUtf8(ResultText(INSTALL_FAIL_TARGETDIR).GetString()),
        {Text("SID_GUI_OK")});
    leTargetDir->setFocus();
    leTargetDir->selectAll();
}

bool Setup_Impl::IsValidGroupName(const QString& name) {
    // '/' separates folders as '\' does. "." and ".." name no folder of
    // their own: the uninstall deletes the group folder by its path, so "."
    // would take every program group and ".." the Start menu's Programs.
    if (name.contains(':') || name.contains('\\') || name.contains('/')) return false;
    return name != "." && name != "..";
}

bool Setup_Impl::CheckProgramGroup() {
    const QString name = cbProgramGroups->currentText();
    if (name.isEmpty()) {
        cbProgramGroups->setCurrentIndex(0);
        cbProgramGroups->setEditText(cbProgramGroups->itemText(0));
        return false;
    }
    char programs[2048];
    ReadRegistryString(HKEY_LOCAL_MACHINE, kShellFolders, "Common Programs", programs, sizeof programs);
    if (!IsValidGroupName(name)) {
        const QString title = Text("SID_GUI_INSTALL_INVALID_GROUP_TITLE");
        Ask(QMessageBox::Warning, title, title, {Text("SID_GUI_OK")});
        return false;
    }
    CCPath folder(programs);
    folder.Append(Bytes(name).constData());
    if (DirectoryExists(folder.FullPath()) && !bGroupConfirmed) {
        if (Ask(QMessageBox::Information, Text("SID_GUI_INSTALL_GROUP_EXISTS"),
                Text("SID_GUI_INSTALL_USE_GROUP_ANYWAY"), {Text("SID_GUI_YES"), Text("SID_GUI_NO")}) != 0) {
            return false;
        }
        bGroupConfirmed = true;
    }
    SetProgramGroup(Bytes(name).constData());
    return true;
}

void Setup_Impl::FillInstallSummary() {
    Summary();
    mleSummary->clear();
    struct Line {
        const char* key;
        QString value;
    };
    const Line lines[] = {
        {"SID_COMPUTER_NAME", QString::fromUtf8(GetHostname())},
        {"SID_PORT_NUMBER", QString::number(GetPort())},
        {"SID_SSL_PORT_NUMBER", QString::number(GetSslPort())},
        {"SID_INSTALL_DIR", QString::fromUtf8(GetTargetDirectory())},
        {"SID_PROGRAM_GROUP", QString::fromUtf8(GetProgramGroup())},
    };
    for (const Line& line : lines) {
        mleSummary->insertPlainText("\t" + Text(line.key) + " " + line.value + "\n\n");
    }
    mleSummary->moveCursor(QTextCursor::Start);
    mleSummary->setReadOnly(true);
}
