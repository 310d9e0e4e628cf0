// setup.exe: installs, upgrades or uninstalls the product, or shows its help.
//
// Exit status 0 after a successful run and after the help screen; the run's
// result code (101-135) after a failed one, with one line on standard error
// naming the result and the log; 1 when the program cannot start a run.
#include "frontends/entry.h"
#include "wizards/graphicalinstall.h"

int main(int argc, char** argv) {
    return SetupMain(argc, argv, RunInstallWizard, RunUninstallWizard);
}
