// Placeholder answers until the install and upgrade runs arrive in their own file; that change
// deletes this file.
#include "setup/installation.h"

InstallResult Installation::Install() {
    return INSTALL_ERR_KIV;
}

InstallResult Installation::Summary() {
    return INSTALL_ERR_KIV;
}
