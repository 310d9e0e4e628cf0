// The outcomes of an installation run and the message keys that name them.
//
// Every step of a run, every front-end's run and the package manager's
// codes end up as a text looked up by key in the run's language file
// (Installation::SetResultMessage / SetKivErrorMessage). The values are part
// of what users and scripts see (logs, the wizard's result page), so they
// never change.
#pragma once

enum InstallResult {
    INSTALL_SUCCESS = 100,
    INSTALL_FAIL_CMDLINE = 101,
    INSTALL_NO_FILES_ERR = 102,
    INSTALL_KIV_SETREG = 103,
    INSTALL_ERR_KIV = 104,
    INSTALL_FAIL_AGREEMENT = 105,
    INSTALL_FAIL_SYSREQS = 106,
    INSTALL_FAIL_PERMISSIONS = 107,
    INSTALL_FAIL_TARGETDIR = 108,
    INSTALL_FAIL_RETRIEVE_PREVIOUS_INSTALL_DIR = 109,
    INSTALL_ERR_SAME_VERSION = 110,
    INSTALL_MAKE_DIR = 111,
    INSTALL_FAIL_READ_LICENSE_FILE = 112,
    INSTALL_USER_CANCEL = 113,
    INSTALL_FAIL_PORT_NUMBER = 114,
    INSTALL_FAIL_ALL_PORTS_IN_USE_ERR = 115,
    INSTALL_ABORT_NO_UPGRADEVERSION = 116,
    UNINSTALL_SUCCESS = 117,
    UNINSTALL_FAILURE = 118,
    UNINSTALL_FAIL_PERMISSIONS = 119,
    UNINSTALL_USER_CANCEL = 120,
    UNINSTALL_NOT_FOUND = 121,
    COMPLETE_UNINSTALL_FAILED = 122,
    PORT_OUT_OF_RANGE = 123,
    PORT_IN_USE = 124,
    INVALID_TARGET_DRIVE = 125,
    INSTALL_ERR_KIV_CONFLICT = 126,
    INSTALL_ERR_KIV_CONFLICT_USER_CANCEL = 127,
    INSTALL_NO_PACKAGES_ERR = 128,
    UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR = 129,
    UPGRADE_INSTALL_NOT_POSSIBLE = 130,
    INCOMPLETE_UNINSTALL = 131,
    INSTALL_ERR_DOWNGRADE = 132,
    INSTALL_FAIL_PASSWORD_SET = 133,
    INSTALL_FAIL_BLANK_PASSWORD = 134,
    // Another setup.exe run held the machine for the whole wait.
    SETUP_ALREADY_RUNNING = 135,
};

// The message key of a result code: "SID_" and the code's name, spelled as
// the language files have it (109's key keeps its "RETIEVE"). Any value
// outside 100-135 gives "SID_UNKNOWN_INSTALL_ERROR". Never null.
const char* InstallResultKey(int code);

// The message key of a package-manager code: "SID_KIV_ERR_" and the name of
// the codes 0-34; every other code, 35-37 included, gives
// "SID_KIV_ERR_UNKNOWN". Never null.
const char* KivErrorKey(int code);
