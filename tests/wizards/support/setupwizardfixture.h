// The install wizard's test fixture: a copy of the sample medium in the
// case's own system root, a language whose texts are their own keys
// (setup_fi.loc made from the English file), machines with earlier
// installations, and the wizard made over a command line as main makes it.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/pathmap.h"
#include "platform/registry.h"
#include "setup/commandline.h"
#include "setup/installation.h"
#include "tests/testsupport/commandlinebuild.h"
#include "tests/wizards/support/wizardharness.h"
#include "wizards/setupimpl.h"

namespace wizardtest {


inline constexpr const char* kProductKey = "SOFTWARE\\Zaquent\\ZQ Ondara";

inline QString MediumDir() { return SystemRoot() + "/medium"; }
inline QString TargetHost() { return SystemRoot() + "/drive_c/ZQ"; }

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The language file whose texts are their keys, made from the medium's
// English one; keys listed in missing are left out of both files.
inline bool WriteKeyEchoLanguage(const QStringList& missing = {}) {
    // For pictures of every page and box in a real language (the wizard
    // screenshot script): that language's texts stand in for the echo, and
    // the cases that read texts fail after their pictures are taken.
    const QString pictured = qEnvironmentVariable("ZQ_SHOT_LANGUAGE");
    if (pictured == "fi") return true;
    if (!pictured.isEmpty()) {
        QFile::remove(MediumDir() + "/setup_fi.loc");
        QFile::remove(MediumDir() + "/license_fi.txt");
        return QFile::copy(MediumDir() + "/setup_" + pictured + ".loc", MediumDir() + "/setup_fi.loc") &&
               QFile::copy(MediumDir() + "/license_" + pictured + ".txt", MediumDir() + "/license_fi.txt");
    }
    const QByteArray english = ReadFile(MediumDir() + "/setup_en.loc");
    QByteArray echo;
    QByteArray keptEnglish;
    for (const QByteArray& line : english.split('\n')) {
        const int equals = line.indexOf('=');
        const QByteArray key = line.left(equals);
        if (equals > 0 && missing.contains(QString::fromLatin1(key))) continue;
        keptEnglish += line + "\n";
        echo += (line.startsWith("SID_") && equals > 0 ? key + "=" + key : line) + "\n";
    }
    if (!missing.isEmpty() && !WriteFile(MediumDir() + "/setup_en.loc", keptEnglish)) return false;
    // A medium may carry a Finnish licence of its own: the English one
    // stands in, so that every case reads the same text.
    QFile::remove(MediumDir() + "/license_fi.txt");
    return WriteFile(MediumDir() + "/setup_fi.loc", echo) &&
           QFile::copy(MediumDir() + "/license_en.txt", MediumDir() + "/license_fi.txt");
}

inline void SetRegistryString(const std::string& key, const char* name, const std::string& value, uint32_t type = REG_SZ) {
    HKEY handle = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr);
    if (name != nullptr) {
        RegSetValueExA(handle, name, 0, type, reinterpret_cast<const uint8_t*>(value.data()),
                       static_cast<uint32_t>(value.size() + (type == REG_SZ ? 1 : 0)));
    }
    RegCloseKey(handle);
}

// An installation of a release older than the package manager in C:\ZQ,
// registered under its version.
inline void OlderRelease(const char* version) {
    SetRegistryString(std::string(kProductKey) + "\\" + version, nullptr, "");
    SetRegistryString(kProductKey, "ProgramFiles", "C:\\ZQ");
    WriteFile(TargetHost() + "/zqondarad.exe", "#!/bin/sh\n");
    QFile::setPermissions(TargetHost() + "/zqondarad.exe", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A finished installation in C:\ZQ made by the medium's own setup.exe -s.
inline bool SilentInstall(const QStringList& options) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZQ_SYSTEM_ROOT", SystemRoot());
    env.insert("ZQ_TEST_SERVICE_LOG", SystemRoot() + "/service.log");
    process.setProcessEnvironment(env);
    process.start(MediumDir() + "/setup.exe", QStringList{"-s", "-d", "C:\\ZQ"} + options);
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        qWarning() << "setup.exe -s failed:" << process.readAllStandardError();
        return false;
    }
    return true;
}

// Whether C:\ZQ's account file holds the user with that password.
inline bool PasswordMatches(const QString& user, const QString& password) {
    return QProcess::execute("htpasswd", {"-vb", TargetHost() + "/auth/local.users", user, password}) == 0;
}

// A TCP port bound on every address while the object lives.
class BoundPort {
public:
    BoundPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t size = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_, 1) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~BoundPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    BoundPort(const BoundPort&) = delete;
    BoundPort& operator=(const BoundPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The text of a box or field with the wizard's key-echo language.
inline QString Title(Setup_Impl& wizard, QWidget* page) { return wizard.title(page); }



class SetupWizardFixture {
protected:
    std::unique_ptr<CommandLine> line_;
    std::unique_ptr<Setup_Impl> wizard_;
    // The -l code the wizard starts with.
    std::string language_ = "fi";

    bool PrepareMedium(const QStringList& missingKeys = {}) {
        if (CopyMedium().isEmpty()) return false;
        Installation::SetSourceDirectoryForTests(zqplat::FromHostPath(MediumDir().toStdString() + "/").c_str());
        return WriteKeyEchoLanguage(missingKeys);
    }

    Setup_Impl& Start(const QStringList& options = {}) {
        std::vector<std::string> arguments = {zqplat::FromHostPath((MediumDir() + "/setup.exe").toStdString()), "-l",
                                              language_};
        for (const QString& option : options) arguments.push_back(option.toStdString());
        line_ = BuildCommandLine(std::move(arguments));
        wizard_ = std::make_unique<Setup_Impl>(line_.get(), nullptr, "setup", false,
                                               Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        wizard_->show();
        return *wizard_;
    }

    // Welcome and License passed with the licence accepted.
    bool PassLicense(Setup_Impl& wizard) {
        return ClickButton(&wizard, ShellRole::Next) && WaitForPage(&wizard, "License") &&
               Check(&wizard, "rbLicenseYes") && ClickButton(&wizard, ShellRole::Next);
    }

    // A new installation up to the settings page with that password.
    bool ToSettings(Setup_Impl& wizard, const QString& password = "pw") {
        return PassLicense(wizard) && WaitForPage(&wizard, "AdminPasswd") &&
               Type(&wizard, "leAdminPasswd", password) && Type(&wizard, "leAdminConfirm", password) &&
               ClickButton(&wizard, ShellRole::Next) && WaitForPage(&wizard, "InstallSettings");
    }

    bool NextOnSettings(Setup_Impl& wizard) { return ClickButton(&wizard, ShellRole::Next); }

    // A new installation walked to the summary into C:\ZQ.
    bool ToSummary(Setup_Impl& wizard, const QString& password = "pw") {
        return ToSettings(wizard, password) && Type(&wizard, "leTargetDir", "C:\\ZQ") && NextOnSettings(wizard) &&
               WaitForPage(&wizard, "InstallSummary");
    }

    void ResetWizard() {
        wizard_.reset();
        line_.reset();
    }
};

}  // namespace wizardtest
