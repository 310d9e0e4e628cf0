// A run object for the engine's tests: an Installation made without the
// constructor's side effects, whose state a test sets and reads directly,
// with its log in a file of the test's system root and every status
// message it shows recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/cclibrary.h"
#include "platform/registry.h"
#include "platform/systemroot.h"
#include "setup/commandline.h"
#include "setup/installation.h"
#include "tests/setup/installationaccess.h"
#include "tests/testsupport/hostfiles.h"
#include "tests/testsupport/systemroot.h"

namespace setuptest {

// Gives engine tests a run whose inner state they can set and read by plain names, and a fixture
// that builds it. Each reference member is bound, once the Installation base is constructed, to
// the field inside that same object, so writing iPort changes what the engine itself reads.
// RunTest owns the command line and the log stream and lends both to the run through ptrC and
// ptrLog. They therefore have to outlive it, and both Run() and TearDown() destroy the run first.
// The free functions read string lists and set up or check registry values.
class OpenRun : public Installation {
public:
    using Installation::Installation;

    int32_t& bAdminExists = InstallationTestAccess::AccountsOf(*this).bAdminExists;
    int32_t& bAdminPasswordBlank = InstallationTestAccess::AccountsOf(*this).bAdminPasswordBlank;
    int32_t& bDowngrade = InstallationTestAccess::Facts(*this).bDowngrade;
    int32_t& bKeepSettings = InstallationTestAccess::Facts(*this).bKeepSettings;
    int32_t& bKIVUpgrade = InstallationTestAccess::Facts(*this).bKIVUpgrade;
    int32_t& bKivRootForced = InstallationTestAccess::Facts(*this).bKivRootForced;
    int32_t& bPreviousIs20 = InstallationTestAccess::Facts(*this).bPreviousIs20;
    int32_t& bSilent = InstallationTestAccess::Facts(*this).bSilent;
    int32_t& bTargetDirCreated = InstallationTestAccess::Settings(*this).bTargetDirCreated;
    int32_t& bTargetDirFlagged = InstallationTestAccess::Facts(*this).bTargetDirFlagged;
    int32_t& bUpgrade = InstallationTestAccess::Facts(*this).bUpgrade;
    int32_t& bUserExists = InstallationTestAccess::AccountsOf(*this).bUserExists;
    int32_t& bUserPasswordBlank = InstallationTestAccess::AccountsOf(*this).bUserPasswordBlank;
    CCDelimitedStringList& ccdslFilesList = InstallationTestAccess::Lists(*this).ccdslFilesList;
    CCDelimitedStringList& ccdslOptionalFiles = InstallationTestAccess::Lists(*this).ccdslOptionalFiles;
    CCDelimitedStringList& ccdslPackageNames = InstallationTestAccess::Lists(*this).ccdslPackageNames;
    CCDelimitedStringList& ccdslPackages = InstallationTestAccess::Lists(*this).ccdslPackages;
    CCDelimitedStringList& ccdslRequiredFiles = InstallationTestAccess::Lists(*this).ccdslRequiredFiles;
    CCPath& ccpFrameworkIni = InstallationTestAccess::AccountsOf(*this).ccpFrameworkIni;
    CCPath& ccpHttpdIni = InstallationTestAccess::Settings(*this).ccpHttpdIni;
    CCPath& ccpInstallIni = InstallationTestAccess::Facts(*this).ccpInstallIni;
    CCPath& ccpLocalUsers = InstallationTestAccess::AccountsOf(*this).ccpLocalUsers;
    CCPath& ccpOldTargetDir = InstallationTestAccess::Facts(*this).ccpOldTargetDir;
    CCPath& ccpSourceDirectory = InstallationTestAccess::Facts(*this).ccpSourceDirectory;
    CCPath& ccpStartDirectory = InstallationTestAccess::Facts(*this).ccpStartDirectory;
    CCPath& ccpTargetDirectory = InstallationTestAccess::TargetDirectory(*this);
    CCPath& ccpUpgradeDir = InstallationTestAccess::Lists(*this).ccpUpgradeDir;
    CCPath& ccpUpgradeIni = InstallationTestAccess::Lists(*this).ccpUpgradeIni;
    CCString& ccsAdminPassword = InstallationTestAccess::AccountsOf(*this).ccsAdminPassword;
    CCString& ccsHostname = InstallationTestAccess::Settings(*this).ccsHostname;
    CCString& ccsPreviousVersion = InstallationTestAccess::Facts(*this).ccsPreviousVersion;
    CCString& ccsUserPassword = InstallationTestAccess::AccountsOf(*this).ccsUserPassword;
    int32_t& iPort = InstallationTestAccess::Settings(*this).iPort;
    int32_t& iPreviousBuild = InstallationTestAccess::Facts(*this).iPreviousBuild;
    int32_t& iPreviousMajor = InstallationTestAccess::Facts(*this).iPreviousMajor;
    int32_t& iPreviousMinor = InstallationTestAccess::Facts(*this).iPreviousMinor;
    int32_t& iPreviousPort = InstallationTestAccess::Settings(*this).iPreviousPort;
    int32_t& iPreviousSslPort = InstallationTestAccess::Settings(*this).iPreviousSslPort;
    int32_t& iSslPort = InstallationTestAccess::Settings(*this).iSslPort;
    // A reference to the pointer itself: assigning it repoints the run at another command line,
    // without passing ownership.
    CommandLine*& ptrC = InstallationTestAccess::Facts(*this).ptrC;
    FILE*& ptrLog = InstallationTestAccess::Facts(*this).log.ptrLog;

    // The key is copied into a std::string, so the caller's buffer may go afterwards, but it must
    // not be null. The base version is not called.
    void ShowStatus(const char* key, int layout) override { shown.emplace_back(key, layout); }

    // In call order, repeats kept. A new run starts with an empty list.
    std::vector<std::pair<std::string, int>> shown;
};

// The texts of a string list, in order.
inline std::vector<std::string> Items(const CCStringList& list) {
    std::vector<std::string> items;
    for (int i = 0; i < list.Length(); ++i) items.emplace_back(list.GetAt(i));
    return items;
}

// Registry helpers on HKEY_LOCAL_MACHINE.
inline HKEY CreateKey(const char* path) {
    // The caller owns the returned handle and closes it.
    HKEY key = nullptr;
    uint32_t disposition = 0;
    // Opens the key if it is already there, so several values can be set under one path by
    // repeated calls; the disposition is not looked at.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, &disposition),
              ERROR_SUCCESS);
    return key;
}
inline void SetString(const char* path, const char* name, const std::string& value, uint32_t type = REG_SZ) {
    HKEY key = CreateKey(path);
    // The size counts the ending NUL, as registry strings require: "80" is stored as 3 bytes.
    EXPECT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const unsigned char*>(value.c_str()),
                             static_cast<uint32_t>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}
inline void SetMulti(const char* path, const char* name, const std::string& block) {
    HKEY key = CreateKey(path);
    // The block is stored as given, with no NUL added. The caller supplies one after each string
    // and one more at the end: "a" and "b" take 5 bytes, and the std::string must be built with
    // its length, or it stops at the first NUL.
    EXPECT_EQ(RegSetValueExA(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const unsigned char*>(block.data()),
                             static_cast<uint32_t>(block.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}
// A missing key and a missing value give different marker texts, so neither is mistaken for an
// empty string. When the key is missing, *type is left untouched.
inline std::string ReadString(const char* path, const char* name, uint32_t* type = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    // Data larger than this buffer makes the query fail and so reads as "<no value>".
    char buffer[1024] = "";
    uint32_t size = sizeof buffer;
    const int32_t rc = RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<unsigned char*>(buffer), &size);
    RegCloseKey(key);
    // Stops at the first NUL, so of a REG_MULTI_SZ value only the first string comes back.
    return rc == ERROR_SUCCESS ? std::string(buffer) : "<no value>";
}
// Deletes the value; true when it is gone.
inline bool DeleteValue(const char* path, const char* name) {
    HKEY key = nullptr;
    // A missing key gives false, unlike a missing value under an existing key, which counts as
    // gone.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
    const int32_t rc = RegDeleteValueA(key, name);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

// Each test: a fresh system root (C: and the registry), the library
// started, a run with the command line the test gives and its log in
// C:\test.log.
class RunTest : public zqtest::SystemRootTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the run with a new one on the command line of these words
    // ("-s", "-port", "80", ...); the old run's log stays where it was.
    OpenRun& Run(std::vector<std::string> words = {});
    // The reference holds until the next Run() or TearDown(), which destroy the object.
    OpenRun& run() { return *run_; }

    // Everything the run logged so far, as written (CR LF line ends).
    std::string LogText();

    // A host path beneath drive C: ("x/y" -> $root/drive_c/x/y).
    std::string OnC(const std::string& relative) const { return HostPath("drive_c/" + relative); }
    // Makes the directories of a path beneath drive C:.
    void MakeDirsOnC(const std::string& relative) const;
    // Writes a file beneath drive C:, making its directories.
    void PutOnC(const std::string& relative, const std::string& content) const;

private:
    // Owns the characters that argv_ points into; changing these strings leaves argv_ stale.
    std::vector<std::string> words_;
    std::vector<char*> argv_;
    std::unique_ptr<CommandLine> commandLine_;
    std::unique_ptr<OpenRun> run_;
    // One stream for the whole test, shared by each run in turn; null until SetUp() has opened it.
    FILE* log_ = nullptr;
};


inline void RunTest::SetUp() {
    ASSERT_EQ(zqplat::PrepareSystemRoot(), 0);
    // Trace settings of the test's own machine, never beside the test program.
    WriteHostFile("drive_c/zqtrace.ini", "[Trace Settings]\r\ntraceLogfile=C:\\zqtrace.log\r\n");
    ASSERT_EQ(CCLibraryStart(), 1);
    // Binary mode keeps the CR LF line ends exactly as the run wrote them.
    log_ = std::fopen(HostPath("drive_c/test.log").c_str(), "w+b");
    ASSERT_NE(log_, nullptr);
    // A run without options, so run() is valid even in a test that never calls Run() itself.
    Run();
}

inline void RunTest::TearDown() {
    // The run goes before the command line and the log it points to, and the library stops only
    // after both objects are gone.
    run_.reset();
    commandLine_.reset();
    // Null when an assertion ended SetUp() early; GoogleTest still calls TearDown() then.
    if (log_ != nullptr) std::fclose(log_);
    CCLibraryStop();
}

inline OpenRun& RunTest::Run(std::vector<std::string> words) {
    // The old run and its command line go before the words and argv_ they were built on are
    // replaced.
    run_.reset();
    commandLine_.reset();
    words_ = std::move(words);
    // Stands in the program name's place: "-port", "80" becomes three words, with the options
    // starting at index 1.
    words_.insert(words_.begin(), "setup.exe");
    argv_.clear();
    // Pointers are taken only now that words_ has its final size, since an insertion may move the
    // strings.
    for (std::string& word : words_) argv_.push_back(word.data());
    // Ends the array as main's argv does, and is not counted: three words make argc 3 and four
    // entries here.
    argv_.push_back(nullptr);
    CCDelimitedStringList valid;
    CCDelimitedStringList values;
    valid.Split(kValidOptions, ";");
    values.Split(kValueOptions, ";");
    commandLine_ = std::make_unique<CommandLine>(static_cast<int>(words_.size()), argv_.data(), valid, values);
    // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
    // a reference.
    EXPECT_EQ(commandLine_->HasError(), 0) << "command line refused";
    run_ = std::make_unique<OpenRun>();
    run_->ptrC = commandLine_.get();
    // The same stream again, so a second run's lines follow those of the first in LogText().
    run_->ptrLog = log_;
    return *run_;
}

inline std::string RunTest::LogText() {
    // Pushes out what stdio still buffers; the file is read by its path, not through this stream.
    std::fflush(log_);
    return zqtest::ReadHostFile(HostPath("drive_c/test.log"));
}

inline void RunTest::MakeDirsOnC(const std::string& relative) const {
    std::filesystem::create_directories(OnC(relative));
}

inline void RunTest::PutOnC(const std::string& relative, const std::string& content) const {
    // Only the parent directories are made; ones that already exist are no error.
    std::filesystem::create_directories(std::filesystem::path(OnC(relative)).parent_path());
    // Replaces an existing file, and writes the bytes unchanged, so CR LF has to be in the
    // content.
    std::ofstream out(OnC(relative), std::ios::binary);
    out << content;
}

}  // namespace setuptest
