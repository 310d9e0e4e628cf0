// The web-access accounts of one run: whether the Admin and User accounts
// exist and have blank passwords, the passwords this run sets (secrets:
// never logged, traced or written anywhere but hashed), and the account and
// framework files the run reads and writes.
#pragma once

#include <cstdint>

#include "foundation/ccpath.h"
#include "foundation/ccstring.h"

class Accounts {
public:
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
