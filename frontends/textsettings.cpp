// The text front-end's settings step: passwords, host name, ports and the
// target directory, each asked until the answer is valid.
#include <QByteArray>
#include <QString>

#include "foundation/ccpath.h"
#include "frontends/textinstallation.h"

namespace {


// A port typed as a line: its decimal value when the line is wholly decimal
// digits, else 0 (out of range). Long digit runs stay above the range.
int PortValue(const QString& line) {
    // An empty line would otherwise pass the loop unseen; 0 is returned openly as the out-of-range
    // answer. Leading zeros are harmless: "0080" gives 80.
    if (line.isEmpty()) return 0;
    int value = 0;
    for (QChar c : line) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return 0;
        // The value stops growing once it is above 65535, so it is at most 65535 * 10 + 9 = 655359
        // and cannot overflow. Later characters are still checked: "999999x" gives 0.
        if (value <= 65535) value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

}  // namespace

// Runs the questions in a fixed order, each step only while the result is still INSTALL_SUCCESS:
// accounts and host name, HTTP port, HTTPS port, target directory.
InstallResult TextInstallation::GetSettings() {
    ShowStatus("SID_ENTER_SETTINGS", 7);
    InstallResult result = INSTALL_SUCCESS;
    // A new install comes here, and so does a KIV upgrade that does not keep its settings. Every
    // other upgrade skips to the HTTPS port.
    if (!IsUpgrade() || (IsKivUpgrade() && !GetKeepSettings())) {
        ReadAccounts();
        result = GetPasswords();
        if (result != INSTALL_SUCCESS) return result;
        // Comes before the question because AskHostName() offers whatever GetHostname() returns at
        // that moment.
        SetHostnameFromOptions();
        AskHostName();
        // Only these two results ask again. INSTALL_FAIL_ALL_PORTS_IN_USE_ERR leaves the loop and
        // makes the steps below fall through to the return.
        do {
            result = AskPort();
        } while (result == PORT_OUT_OF_RANGE || result == PORT_IN_USE);
    }
    if (result == INSTALL_SUCCESS) {
        // Must follow the HTTP port, since AskPortOf() compares the HTTPS answer with GetPort().
        do {
            result = AskSslPort();
        } while (result == PORT_OUT_OF_RANGE || result == PORT_IN_USE);
    }
    if (result == INSTALL_SUCCESS) {
        const InstallResult given = SetTargetDirectoryFromOptions();
        // The package manager's root is where the packages go: the settings,
        // accounts, VERSION and the service must go there too, so the
        // directory is not asked, as in the silent run and the wizard.
        if (IsKivRootForced() || (IsUpgrade() && IsKivUpgrade() && GetKeepSettings())) {
            // The option's result counts only when the directory is not asked. Otherwise the
            // prompt below decides, and a bad option merely leads to the question.
            if (given != INSTALL_SUCCESS) return given;
            return CCPath(GetTargetDirectory()).IsDirectory() ? INSTALL_SUCCESS : MakeTargetDirectory();
        }
        result = PromptTargetDirectory();
    }
    return result;
}

// Asks until two equal entries are given and, if they are blank, confirmed. The accepted password
// is written only together with INSTALL_SUCCESS; a cancel leaves it as it was.
InstallResult TextInstallation::AskAccountPassword(CCString& accepted, const char* prePromptKey, const char* labelKey) {
    for (;;) {
        CCString first;
        CCString second;
        PromptPassword(first, prePromptKey, labelKey);
        if (!inputEnded_) PromptPassword(second, nullptr, "SID_FRAMEWORK_PASSWORD_REPEAT");
        // Tested before the comparison: a password whose repeat could not be read must not be
        // accepted, nor reported as a mismatch.
        if (inputEnded_) return INSTALL_USER_CANCEL;
        if (first.Compare(second.GetString()) != 0) {
            ShowStatus("SID_PASSWORD_NOT_MATCH", 5);
            continue;
        }
        // Two blank entries match each other, so this is where a blank password needs its own yes;
        // a no starts over with both prompts.
        if (first.Length() > 0 || ConfirmBlankPassword()) {
            accepted = first;
            return INSTALL_SUCCESS;
        }
        if (inputEnded_) return INSTALL_USER_CANCEL;
    }
}

// Asks for the administrator's password first, then the user's. Each one is set as soon as it is
// accepted, so a cancel at the second question comes after the first has been set.
InstallResult TextInstallation::GetPasswords() {
    const char* adminPrePrompt = nullptr;
    // The blank test below is reached only when the account exists and no upgrade is dropping its
    // settings, so a required password takes precedence over the blank warning.
    if (!AdminExists() || (IsUpgrade() && !GetKeepSettings())) {
        adminPrePrompt = "SID_GUI_ADMIN_PASSWD_REQUIRE";
    } else if (AdminPasswordBlank()) {
        adminPrePrompt = "SID_ADMIN_EXIST_PASSWD_BLANK";
    }
    if (adminPrePrompt != nullptr) {
        CCString password;
        InstallResult result = AskAccountPassword(password, adminPrePrompt, "SID_GUI_ADMIN_PASSWD_LABEL");
        if (result != INSTALL_SUCCESS) return result;
        SetAdminPassword(password.GetString());
    }
    // An account that does not exist, or that already has a password, is passed over without a
    // question.
    if (UserAccountExists() && UserPasswordBlank()) {
        CCString password;
        InstallResult result = AskAccountPassword(password, "SID_USER_EXIST_PASSWD_BLANK", "SID_GUI_USER_PASSWD_LABEL");
        if (result != INSTALL_SUCCESS) return result;
        SetUserPassword(password.GetString());
    }
    return INSTALL_SUCCESS;
}

int TextInstallation::ConfirmBlankPassword() {
    return AskYesNo([&] { Write(QStringLiteral("\n") + Text("SID_USE_BLANK_PASSWD")); });
}

void TextInstallation::AskHostName() {
    Write(QStringLiteral("\n") + Label("SID_COMPUTER_NAME") + QStringLiteral("(") + DecodeLocal(GetHostname()) +
          QStringLiteral(") "));
    QString answer;
    ReadLine(answer);
    // Zero means the name was refused. It is not asked again: the message says that the default is
    // used and the run goes on.
    if (SetHostname(answer.toLocal8Bit().constData()) == 0) {
        Write(Label("SID_INVALID_COMP_NAME") + Text("SID_USING_DEFAULT_COMP_NAME") + QStringLiteral("\n"));
    }
}

InstallResult TextInstallation::AskPort() { return AskPortOf(false); }

InstallResult TextInstallation::AskSslPort() { return AskPortOf(true); }

// One round of the question for either port. PORT_OUT_OF_RANGE and PORT_IN_USE tell the caller to
// ask again; on those paths past the range check, reset() has first put a default back.
InstallResult TextInstallation::AskPortOf(bool ssl) {
    const bool previousKnown = GetPreviousVersion() != nullptr;
    const int defaultPort = ssl ? kDefaultSslPort : kDefaultPort;
    const int previous = ssl ? GetPreviousSslPortValue() : GetPreviousPortValue();
    const int current = ssl ? GetSslPort() : GetPort();
    // Validating also stores the port: a newly typed value is accepted below without a setter
    // call, and reset() puts the default back by validating it.
    auto validate = [&](int request, int& changed, int& wellKnown) {
        return ssl ? ValidateSslPort(request, &changed, &wellKnown) : ValidatePort(request, &changed, &wellKnown);
    };
    auto reset = [&] {
        int changed = 0;
        int wellKnown = 0;
        validate(defaultPort, changed, wellKnown);
        // The HTTPS default must not be the HTTP port either, or keeping
        // the default would be refused again and again.
        if (ssl && GetSslPort() == GetPort()) validate(GetPort() + 1, changed, wellKnown);
    };

    int shown = previousKnown ? previous : current;
    // -1 stands for no known port, so the prompt offers the default instead.
    if (shown == -1) shown = defaultPort;
    Write(QStringLiteral("\n") + Label(ssl ? "SID_SSL_PORT_NUMBER" : "SID_PORT_NUMBER") + QStringLiteral("(") +
          QString::number(shown) + QStringLiteral(") "));
    QString answer;
    ReadLine(answer);
    if (answer.isEmpty()) {
        // The port kept is refused like a typed one when both would be one.
        if (ssl && GetSslPort() == GetPort()) {
            Write(QStringLiteral("\n") + Text("SID_PORT_SAME_AS_HTTP") + QStringLiteral("\n"));
            reset();
            return PORT_IN_USE;
        }
        return INSTALL_SUCCESS;
    }

    const int value = PortValue(answer);
    // Catches both kinds of bad input: "80a" comes from PortValue() as 0, "70000" as itself. The
    // port held so far is left alone.
    if (value < 1 || value > 65535) {
        ShowStatus("SID_PORT_OUT_OF_RANGE", 0);
        Write(QStringLiteral("  "));
        ShowStatus("SID_PORT_RANGE", 7);
        return PORT_OUT_OF_RANGE;
    }
    // Must precede the shortcut for an unchanged port, or a previous HTTPS port equal to the HTTP
    // port just chosen would be accepted.
    if (ssl && value == GetPort()) {
        Write(QStringLiteral("\n") + Text("SID_PORT_SAME_AS_HTTP") + QStringLiteral("\n"));
        reset();
        return PORT_IN_USE;
    }
    // Typing the port already shown skips validation and with it the in-use and well-known checks.
    // The previous version's port must then be set by hand, while a current one is already in
    // place.
    if (previousKnown ? value == previous : value == current) {
        if (previousKnown) {
            if (ssl) {
                SetSslPort(value);
            } else {
                SetPort(value);
            }
        }
        ShowStatus("SID_VALID_PORT_NUMBER", 8);
        return INSTALL_SUCCESS;
    }

    int changed = 0;
    int wellKnown = 0;
    // Zero is final: the result is not one the caller repeats, so the settings step ends with it.
    if (validate(value, changed, wellKnown) == 0) {
        ShowStatus("SID_ALL_PORTS_IN_USE", 7);
        ShowStatus("SID_NOT_CONTINUE", 8);
        return INSTALL_FAIL_ALL_PORTS_IN_USE_ERR;
    }
    if (changed) {
        Write(QStringLiteral("\n") + Text("SID_PORT_IN_USE") + QStringLiteral("\n"));
        reset();
        return PORT_IN_USE;
    }
    if (wellKnown) {
        Write(QStringLiteral("\n") + Text("SID_PORT_WELL_KNOWN_TITLE"));
        if (AskYesNo([&] { Write(QStringLiteral("\n") + Text("SID_PORT_WELL_KNOWN")); })) return INSTALL_SUCCESS;
        // A refused well-known port has already been stored by the validation, so it is replaced
        // by the default. The out-of-range result serves here only to have the question asked
        // again.
        reset();
        return PORT_OUT_OF_RANGE;
    }
    return INSTALL_SUCCESS;
}

InstallResult TextInstallation::ApplyPortOption() { return SetPortFromOptions(); }

InstallResult TextInstallation::ApplySslPortOption() { return SetSslPortFromOptions(); }

void TextInstallation::AskTargetDirectory() {
    // Any value but INSTALL_SUCCESS will do here; it only lets the loop start.
    InstallResult result = INVALID_TARGET_DRIVE;
    while (result != INSTALL_SUCCESS) {
        const char* shown = GetPreviousVersion() != nullptr ? GetPreviousTargetDirectory() : GetTargetDirectory();
        Write(QStringLiteral("\n") + Label("SID_INSTALL_DIR") + QStringLiteral("(") + DecodeLocal(shown) +
              QStringLiteral(") "));
        QString answer;
        ReadLine(answer);
        // An empty line keeps the directory as it is, without a check here;
        // PromptTargetDirectory() tests the path afterwards.
        if (answer.isEmpty()) return;
        result = SetTargetDirectory(answer.toLocal8Bit().constData());
        // The engine says why: a drive that is not there, or a drive root.
        if (result != INSTALL_SUCCESS) ShowText(ResultText(result), 7);
    }
}

void TextInstallation::CallAskTargetDirectory() { AskTargetDirectory(); }

int TextInstallation::AskCreateDirectory() {
    return AskYesNo([&] { ShowStatus("SID_NEW_DIRECTORY", 1); });
}

int TextInstallation::ConfirmNonEmptyDirectory() {
    if (AskYesNo([&] { ShowStatus("SID_DIR_NOT_EMPTY", 1); }) == 0) return 0;
    // Set only after a yes, so the flag records that the user accepted a directory with content.
    SetTargetDirFlagged(1);
    return 1;
}

// Repeats the question until the directory is usable, then makes it if needed. The end of input
// turns each repeat into a cancel, so the loop cannot run on unanswered.
InstallResult TextInstallation::PromptTargetDirectory() {
    for (;;) {
        AskTargetDirectory();
        CCString target = GetTargetDirectory();
        if (!IsFullPath(target.GetString())) {
            // Nothing valid was ever given (a drive root or an empty path).
            if (inputEnded_) return INSTALL_USER_CANCEL;
            continue;
        }
        CCString tested = target;
        // The full-path test above has turned an empty path away, so there is a last character to
        // read.
        char last = target.GetAt(static_cast<unsigned>(target.Length() - 1));
        // Only the tested copy gets the separator: "C:\app" is tested as "C:\app\", while a path
        // that already ends in either slash stays as it is.
        if (last != '\\' && last != '/') tested.Append("\\");
        CCPath directory(tested);
        if (directory.IsDirectory()) {
            // The order decides who is asked: the previous version's directory passes whatever it
            // holds, compared without regard to case, then an empty one passes, and only the rest
            // need a yes.
            if (target.CompareNoCase(GetPreviousTargetDirectory()) != 0 && !IsDirEmpty(directory) &&
                !ConfirmNonEmptyDirectory()) {
                // Refused: ask for another directory, unless nobody can answer.
                if (inputEnded_) return INSTALL_USER_CANCEL;
                continue;
            }
            return INSTALL_SUCCESS;
        }
        // A target that is a file, or that cannot be made, ends the run
        // before anything was changed.
        if (MakeTargetDirectory() != INSTALL_SUCCESS) {
            ShowStatus("SID_NOT_CONTINUE", 3);
            return INSTALL_FAIL_TARGETDIR;
        }
        return INSTALL_SUCCESS;
    }
}
