// The web-access accounts of one run: whether the Admin and User accounts
// exist and have blank passwords, the passwords this run sets (secrets:
// never logged, traced or written anywhere but hashed), and the account and
// framework files the run reads and writes.
//
// The account file local.users holds "name:$apr1$..." lines. Files holding
// hashes are created with mode 0600 and rewritten through a synced temporary
// file renamed over them: the accounts are never missing, torn or readable
// by others, whatever fails on the way. Results: the counts of the run
// object's operations of the same names (installation.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "foundation/ccpath.h"
#include "foundation/ccstring.h"
#include "setup/installresult.h"

struct RunFacts;

class Accounts {
public:
    // facts must outlive the object: the target directory, the options
    // (-admin, -user, -blank) and the log come from it.
    explicit Accounts(const RunFacts& facts) : facts(facts) {}
    Accounts(const Accounts&) = delete;
    Accounts& operator=(const Accounts&) = delete;

    int FindUserLine(const char* name, FILE* file, char exact, int* lineNumber, char* buffer, int size);
    bool UserExists(const char* name);
    bool IsPasswordBlank(const char* name);
    void ReadAccounts();
    // The passwords that the accounts need, from -admin and -user (-blank
    // allows none): 100, or 134 when one is missing.
    InstallResult GetPasswords();
    int AddPassword(const char* name, const char* password);
    int SetPassword(const char* name, const char* password);
    int EnableHtaccess();
    int SetProfile(const char* name);
    bool CheckAuthFiles();
    // Makes the folders of the account file and framework.ini; false when
    // either cannot be made.
    bool MakeAccountFolders();
    void UseWorkingAccountFiles();
    void DeleteWorkingAccountFiles();
    void SetLocalUsersPath(const CCPath& folder);
    void SetFrameworkIniPath(const CCPath& folder);
    static bool HasLocalUsers(const CCPath& folder);
    static bool HasFrameworkIni(const CCPath& folder);

    // ---- what ReadAccounts found and the passwords the run sets ----
    bool AdminExists() const { return bAdminExists != 0; }
    bool AdminPasswordBlank() const { return bAdminPasswordBlank != 0; }
    bool UserAccountExists() const { return bUserExists != 0; }
    bool UserPasswordBlank() const { return bUserPasswordBlank != 0; }
    const CCString& AdminPassword() const { return ccsAdminPassword; }
    const CCString& UserPassword() const { return ccsUserPassword; }
    void SetAdminPassword(const char* text) { ccsAdminPassword = text; }
    void SetUserPassword(const char* text) { ccsUserPassword = text; }
    const CCPath& LocalUsersPath() const { return ccpLocalUsers; }
    const CCPath& FrameworkIniPath() const { return ccpFrameworkIni; }
    // The account files are this run's working files (UseWorkingAccountFiles).
    bool HasWorkingFiles() const { return bWorkingAccountFiles != 0; }

private:
    // The name a failure of file (one of the two account files) is told
    // by: a working file stands for its place in the target directory,
    // which the user knows; the temporary name means nothing to them.
    std::string KnownName(const CCPath& file) const;

    // The tests' access class sets a step's state directly.
    friend class InstallationTestAccess;
    const RunFacts& facts;
    int32_t bAdminExists = 0;
    int32_t bAdminPasswordBlank = 0;
    int32_t bUserExists = 0;
    int32_t bUserPasswordBlank = 0;
    CCString ccsAdminPassword;
    CCString ccsUserPassword;
    // local.users and framework.ini: the previous installation's, or this
    // run's working files in the temporary directory.
    CCPath ccpLocalUsers;
    CCPath ccpFrameworkIni;
    int32_t bWorkingAccountFiles = 0;
};
