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
#include "tests/testsupport/systemroot.h"

namespace zqtest {

class OpenInstallation : public Installation {
public:
    using Installation::bKIVUpgrade;
    using Installation::bTargetDirCreated;
    using Installation::bTargetDirFlagged;
    using Installation::bUpgrade;
    using Installation::ccdslOldVersions;
    using Installation::ccpHttpdIni;
    using Installation::ccpInstallIni;
    using Installation::ccpLocFile;
    using Installation::ccpLogFile;
    using Installation::ccpOldTargetDir;
    using Installation::ccpSourceDirectory;
    using Installation::ccpTargetDirectory;
    using Installation::ccpUpgradeDir;
    using Installation::ccpUpgradeIni;
    using Installation::ccsHostname;
    using Installation::ccsPreviousVersion;
    using Installation::ccsProgramGroup;
    using Installation::ccsReadmeName;
    using Installation::ccsVersion;
    using Installation::iPort;
    using Installation::iPreviousMajor;
    using Installation::iPreviousMinor;
    using Installation::ptrLog;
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
