// Placeholder answers until the settings step (host name, ports, target directory) arrive in their own file; that change
// deletes this file.
#include "setup/installation.h"

InstallResult Installation::GetSettings() {
    return INSTALL_FAIL_TARGETDIR;
}
