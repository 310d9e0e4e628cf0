// The reboot that ends an uninstall started from the product's own
// directory, whose setup program, language files and logs are still in use
// while it runs (uninstallfiles.cpp schedules their deletion).
#include "foundation/ccfile.h"
#include "foundation/ccpath.h"
#include "platform/reboot.h"
#include "setup/installation.h"

void Installation::RebootIfRequested() {
    if (FindOption("reboot") >= 0) {
        LogText("Rebooting system to complete uninstall.\n");
        if (Reboot() == 0) {
            LogText("Uninstall failed to reboot system.\n");
        }
    } else {
        LogText("To remove remaining files a reboot is required.\n");
    }
}

int Installation::Reboot() {
    // Shutdown rights are always granted here, so there is no privilege to
    // enable first.
    return ExitWindowsEx(EWX_REBOOT, 0);
}
