// Placeholder until the bundle front-end arrives in its own file; that
// change deletes this file. Until then -bundle runs the plain (silent) run.
#include "setup/entry.h"
#include "setup/installation.h"

Installation* MakeBundleInstallation(CommandLine* commandLine) {
    return new Installation(commandLine);
}
