// Placeholder answers until the web-access accounts arrive in their own file; that change
// deletes this file.
#include "setup/installation.h"

InstallResult Installation::GetPasswords() {
    return INSTALL_FAIL_BLANK_PASSWORD;
}
