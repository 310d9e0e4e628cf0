// Placeholder answers until the uninstall runs arrive in their own file; that change
// deletes this file.
#include "setup/installation.h"

InstallResult Installation::Uninstall() {
    return UNINSTALL_FAILURE;
}
