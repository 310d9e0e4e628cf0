/*
 * Passes the command line on to the Installation base and adds nothing else.
 */
#include "setup/textinstallation.h"

TextInstallation::TextInstallation(CommandLine* commandLine) : Installation(commandLine) {}
