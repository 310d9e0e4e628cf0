// setup.exe: installs, upgrades or uninstalls the product, or shows its help.
//
// Exit code 0 after every run whatever its result, after the help screen and
// after an invalid command line; 1 only when the foundation or its network
// layer cannot be started.
#include <cstdio>

#include "setup/entry.h"

int main(int argc, char** argv) {
    return SetupMain(argc, argv);
}
