// A text run in the test process: a TextInstallation over a small language
// file whose texts are their keys in angle brackets ("<WELCOME>"), and the
// answers "yes", "no", "update", "remove", "cancel", "standard" and
// "complete"; standard input fed from a text and standard output captured.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/cclibrary.h"
#include "frontends/textinstallation.h"
#include "platform/pathmap.h"
#include "platform/systemroot.h"
#include "setup/commandline.h"
#include "tests/setup/runfixture.h"
#include "tests/testsupport/systemroot.h"

namespace zqtest {

// Standard input reads the given text, then ends; standard output goes to
// a file that Output() reads back. Output() (or the destructor) puts both
// back: the test's own failure messages go to standard output too, so check
// results only after it.
class CapturedConsole {
public:
    explicit CapturedConsole(const std::string& input) {
        fflush(stdout);
        savedIn_ = dup(0);
        savedOut_ = dup(1);
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_LT(input.size(), 60000u);  // fits the pipe: written at once
        EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(fds[1]);
        dup2(fds[0], 0);
        close(fds[0]);
        char name[] = "/tmp/zqconsoleXXXXXX";
        outFd_ = mkstemp(name);
        unlink(name);
        dup2(outFd_, 1);
    }
    ~CapturedConsole() { Output(); }
    CapturedConsole(const CapturedConsole&) = delete;
    CapturedConsole& operator=(const CapturedConsole&) = delete;

    std::string Output() {
        if (outFd_ < 0) return output_;
        fflush(stdout);
        dup2(savedIn_, 0);
        dup2(savedOut_, 1);
        close(savedIn_);
        close(savedOut_);
        char buffer[4096];
        lseek(outFd_, 0, SEEK_SET);
        ssize_t n;
        while ((n = read(outFd_, buffer, sizeof buffer)) > 0) output_.append(buffer, static_cast<size_t>(n));
        close(outFd_);
        outFd_ = -1;
        return output_;
    }

private:
    int savedIn_ = -1;
    int savedOut_ = -1;
    int outFd_ = -1;
    std::string output_;
};

// Reaches the run object's fields as the engine's steps would set them.
class TextRun : public setuptest::Probe<TextInstallation> {
public:
    using Probe::Probe;
    void UseLanguageFile(const std::string& windowsPath) {
        InstallationTestAccess::Facts(*this).texts.ccpLocFile = windowsPath.c_str();
    }
    void UseLicenseFile(const std::string& windowsPath) {
        InstallationTestAccess::Facts(*this).texts.ccpLicenseFile = windowsPath.c_str();
    }
    void SetPreviousVersion(const char* version) { InstallationTestAccess::Facts(*this).ccsPreviousVersion = version; }
    void SetPreviousPorts(int port, int sslPort) {
        InstallationTestAccess::Settings(*this).iPreviousPort = port;
        InstallationTestAccess::Settings(*this).iPreviousSslPort = sslPort;
    }
    void SetUpgrade(int upgrade, int kivUpgrade, int keepSettings) {
        InstallationTestAccess::Facts(*this).bUpgrade = upgrade;
        InstallationTestAccess::Facts(*this).bKIVUpgrade = kivUpgrade;
        InstallationTestAccess::Facts(*this).bKeepSettings = keepSettings;
    }
    void SetAccounts(int adminExists, int adminBlank, int userExists, int userBlank) {
        InstallationTestAccess::AccountsOf(*this).bAdminExists = adminExists;
        InstallationTestAccess::AccountsOf(*this).bAdminPasswordBlank = adminBlank;
        InstallationTestAccess::AccountsOf(*this).bUserExists = userExists;
        InstallationTestAccess::AccountsOf(*this).bUserPasswordBlank = userBlank;
    }
    const char* AdminPassword() { return InstallationTestAccess::AccountsOf(*this).ccsAdminPassword.GetString(); }
    const char* UserPassword() { return InstallationTestAccess::AccountsOf(*this).ccsUserPassword.GetString(); }
};

// The language file of the text-run tests: each text is its key in angle
// brackets ("<WELCOME>"), the answers and brackets are plain.
inline std::string KeyLanguageFile() {
    static constexpr const char* kKeys[] = {
        "ACCEPT_LICENSE", "ADMIN_EXIST_PASSWD_BLANK", "ALL_PORTS_IN_USE", "ATTEMPTING_TO_UPDATE_PACKAGES",
        "BACKUP_CHOICE", "BACKUP_UP", "COMPLETE_LABEL", "COMPLETE_UNINSTALL_DESC", "COMPLETE_UNINSTALL_WARNING1",
        "COMPLETE_UNINSTALL_WARNING2", "COMPLETE_UNINSTALL_WARNING3", "COMPUTER_NAME",
        "CONTINUE_OR_CANCEL_INSTALL", "CONTINUE_OR_CANCEL_UNINSTALL", "COPYRIGHT", "DIR_NOT_EMPTY",
        "ENTER_PROXY_PORT", "ENTER_PROXY_URL", "ENTER_SETTINGS", "ENTER_TO_CONTINUE", "ENTER_TO_FINISH",
        "FLAGGED_TARGET_DIR1", "FRAMEWORK_PASSWORD_REPEAT", "GUI_ADMIN_PASSWD_LABEL", "GUI_ADMIN_PASSWD_REQUIRE",
        "GUI_INSTALL_REMOVING_PACKAGES", "GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL",
        "GUI_UPDATE_DOWNLOAD_ERROR", "GUI_UPDATE_REMOVE_LABEL", "GUI_USER_PASSWD_LABEL", "INSTALLING",
        "INSTALL_DIR", "INSTALL_SUMMARY", "INVALID_CHARACTER_IN_PASSWORD", "INVALID_COMP_NAME",
        "INVALID_TARGET_DRIVE", "KIV_ERR_DEPENDENCY", "NEW_DIRECTORY", "NOT_CONTINUE", "PASSWORD_NOT_MATCH",
        "PORT_IN_USE", "PORT_NUMBER", "PORT_OUT_OF_RANGE", "PORT_RANGE", "PORT_SAME_AS_HTTP", "PORT_WELL_KNOWN",
        "PORT_WELL_KNOWN_TITLE", "QMARK", "REBOOT_NOW1", "REBOOT_NOW2", "REMOVE_ITEMS", "SHOW_LICENSE1",
        "SHOW_LICENSE2", "SHOW_LICENSE3", "SSL_PORT_NUMBER", "STANDARD_LABEL", "STANDARD_UNINSTALL_DESC",
        "TARGET_IS_DRIVE_ROOT",
        "THE_FOLLOWING_MUST_BE_REMOVED", "UNINSTALLING", "UNINSTALL_CHOICES", "UNINSTALL_HANDLING_DEPENDENCY",
        "UNINSTALL_UNABLE_TO_REBOOT_DETAIL", "UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR", "UNINSTALL_WELCOME",
        "UPDATE_AND_REMOVE_DETAIL", "UPDATE_ITEMS", "UPDATE_OR_REMOVE_OR_CANCEL", "UPGRADE_CHOICE",
        "USER_EXIST_PASSWD_BLANK", "USE_BLANK_PASSWD", "USE_PROXY_SETTINGS", "USING_DEFAULT_COMP_NAME",
        "VALID_PORT_NUMBER", "VERIFY_REMOVE", "VERIFY_UNINSTALL", "VERIFY_USE_PREVIOUS", "WARNING_REMOVAL",
        "WARNING_REMOVAL_NOTE", "WELCOME",
    };
    std::string texts = "[install]\n";
    for (const char* key : kKeys) texts += std::string("SID_") + key + "=<" + key + ">\n";
    texts +=
        "SID_YES=yes\nSID_NO=no\nSID_UPDATE=update\nSID_REMOVE=remove\nSID_CANCEL=cancel\n"
        "SID_STANDARD=standard\nSID_COMPLETE=complete\nSID_OPAREN=(\nSID_CPAREN=)\nSID_DIVIDER=/\n";
    return texts;
}

class TextRunTest : public SystemRootTest {
protected:
    void SetUp() override {
        ASSERT_EQ(zqplat::PrepareSystemRoot(), 0);
        // Trace settings of the test's own machine, never beside the test
        // program, where other suites look for them.
        WriteHostFile("drive_c/zqtrace.ini", "[Trace Settings]\r\ntraceLogfile=C:\\zqtrace.log\r\n");
        ASSERT_EQ(CCLibraryStart(), 1);
        WriteHostFile("setup_en.loc", KeyLanguageFile());
    }
    void TearDown() override {
        runs_.clear();
        commandLines_.clear();
        CCLibraryStop();
    }

    // A run constructed from the options (default "-t").
    TextRun& MakeRun(const std::vector<std::string>& options = {"-t"}) {
        commandLines_.push_back(setuptest::MakeCommandLine(options));
        runs_.push_back(std::make_unique<TextRun>(commandLines_.back().get()));
        runs_.back()->UseLanguageFile(WindowsPath("setup_en.loc"));
        return *runs_.back();
    }

    // The Windows text of a path beneath the root.
    std::string WindowsPath(std::string_view relative) const { return zqplat::FromHostPath(HostPath(relative)); }


private:
    std::vector<std::unique_ptr<CommandLine>> commandLines_;
    std::vector<std::unique_ptr<TextRun>> runs_;
};

// Occurrences of a text in another.
inline int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

}  // namespace zqtest
