// A run object whose state a test can set directly, on a fresh machine.
//
// OpenInstallation is the members-only Installation (no log, no working
// copy of install.ini, no command line) with its fields reachable, so that a
// test prepares exactly the state in which a step's fault would show.
// RunStateTest adds the fresh system root and the class library.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "foundation/cclibrary.h"
#include "setup/installation.h"
#include "tests/setup/installationaccess.h"
#include "tests/testsupport/systemroot.h"

namespace zqtest {

class OpenInstallation : public Installation {
public:
    int32_t& bKIVUpgrade = InstallationTestAccess::Facts(*this).bKIVUpgrade;
    int32_t& bTargetDirCreated = InstallationTestAccess::Settings(*this).bTargetDirCreated;
    int32_t& bTargetDirFlagged = InstallationTestAccess::Facts(*this).bTargetDirFlagged;
    int32_t& bUpgrade = InstallationTestAccess::Facts(*this).bUpgrade;
    CCDelimitedStringList& ccdslOldVersions = InstallationTestAccess::Lists(*this).ccdslOldVersions;
    CCPath& ccpHttpdIni = InstallationTestAccess::Settings(*this).ccpHttpdIni;
    CCPath& ccpInstallIni = InstallationTestAccess::Facts(*this).ccpInstallIni;
    CCPath& ccpLocFile = InstallationTestAccess::Facts(*this).texts.ccpLocFile;
    CCPath& ccpLogFile = InstallationTestAccess::Facts(*this).log.ccpLogFile;
    CCPath& ccpOldTargetDir = InstallationTestAccess::Facts(*this).ccpOldTargetDir;
    CCPath& ccpSourceDirectory = InstallationTestAccess::Facts(*this).ccpSourceDirectory;
    CCPath& ccpTargetDirectory = InstallationTestAccess::TargetDirectory(*this);
    CCPath& ccpUpgradeDir = InstallationTestAccess::Lists(*this).ccpUpgradeDir;
    CCPath& ccpUpgradeIni = InstallationTestAccess::Lists(*this).ccpUpgradeIni;
    CCString& ccsHostname = InstallationTestAccess::Settings(*this).ccsHostname;
    CCString& ccsPreviousVersion = InstallationTestAccess::Facts(*this).ccsPreviousVersion;
    CCString& ccsProgramGroup = InstallationTestAccess::Integration(*this).ccsProgramGroup;
    CCString& ccsReadmeName = InstallationTestAccess::Facts(*this).texts.ccsReadmeName;
    CCString& ccsVersion = InstallationTestAccess::Facts(*this).ccsVersion;
    int32_t& iPort = InstallationTestAccess::Settings(*this).iPort;
    int32_t& iPreviousMajor = InstallationTestAccess::Facts(*this).iPreviousMajor;
    int32_t& iPreviousMinor = InstallationTestAccess::Facts(*this).iPreviousMinor;
    FILE*& ptrLog = InstallationTestAccess::Facts(*this).log.ptrLog;
};

class RunStateTest : public SystemRootTest {
protected:
    // The trace settings lie on drive C:, so that the library start never
    // writes its defaults beside the test program (other suites look there).
    void SetUp() override {
        PutFile("drive_c/zqtrace.ini", "[Trace Settings]\r\n");
        CCLibraryStart();
    }
    void TearDown() override { CCLibraryStop(); }

    // Makes the directory (and its parents) beneath the root.
    void MakeHostDirectory(const std::string& relative) const {
        std::string path = RootPath();
        std::stringstream parts(relative);
        std::string part;
        while (std::getline(parts, part, '/')) {
            path += "/" + part;
            ::mkdir(path.c_str(), 0777);
        }
    }

    // Writes a file beneath the root, making its directories.
    void PutFile(const std::string& relative, const std::string& content) const {
        const size_t slash = relative.rfind('/');
        if (slash != std::string::npos) MakeHostDirectory(relative.substr(0, slash));
        WriteHostFile(relative, content);
    }

    std::string ReadHostFile(const std::string& relative) const {
        std::ifstream in(HostPath(relative), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool HostExists(const std::string& relative) const {
        struct stat st {};
        return ::lstat(HostPath(relative).c_str(), &st) == 0;
    }
};

}  // namespace zqtest
