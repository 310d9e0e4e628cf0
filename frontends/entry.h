// The program entry of setup.exe, kept in the library so that its choice of
// run object can be reused and tested.
#pragma once

#include <functional>
#include <memory>

#include "setup/commandline.h"

class Installation;

// A graphical front-end, which lives beside this library (the program that
// links the wizards hands the install and the uninstall wizard to
// SetupMain). It runs its wizard over commandLine until the wizard closes,
// and calls finished with the wizard's run object and its result code while
// both still live. False when no wizard could start (no display to show it
// on), with nothing shown and finished not called.
using GraphicalInstall = bool (*)(CommandLine* commandLine, int argc, char** argv,
                                  const std::function<void(Installation& run, int result)>& finished);

// The whole program: starts the foundation and its network layer, parses
// the command line, creates and runs one run object, tears everything down.
// The help and an invalid command line take no run lock and make no system
// root; every other run makes the root's skeleton first, and a root that is
// missing and cannot be made stops it (107, 119 uninstall).
// argv[0] is pointed at the program's full path while it runs and put back
// before it returns, on every path. The exit status: 0 after a successful
// run (100, 117) and after the help screen that was asked for; the run's
// result code (101-135) after any other run, an invalid command line (101)
// and a bundle uninstall (118) included, with one line on standard error
// that gives the result text and the run's log; 102, with one English line
// naming the file and nothing started, when the English language file
// beside the program is missing or lacks any of the program's texts; 1
// when a start fails or the graphical front-end cannot start (none given
// for the mode, or no display).
int SetupMain(int argc, char** argv, GraphicalInstall graphicalInstall = nullptr,
              GraphicalInstall graphicalUninstall = nullptr);

// The exit status of a run's result: 0 for 100 and 117, else the result.
int ExitStatus(int result);

// What main does for one combination of mode and front-end.
enum RunChoice {
    CHOICE_HELP,               // TextInstallation: help screen and wait
    CHOICE_SILENT_INSTALL,     // Installation::Install
    CHOICE_BUNDLE_INSTALL,     // BundleInstallation::Install
    CHOICE_TEXT_INSTALL,       // TextInstallation::Install
    CHOICE_GRAPHICAL_INSTALL,  // the install wizard
    CHOICE_SILENT_UNINSTALL,   // Installation::Uninstall
    CHOICE_BUNDLE_UNINSTALL,   // nothing: result 118
    CHOICE_TEXT_UNINSTALL,     // TextInstallation::Uninstall
    CHOICE_GRAPHICAL_UNINSTALL,  // the uninstall wizard
};

// The choice for a command line: help for an invalid one or -h, else by
// GetRunMode and GetFrontEnd.
RunChoice ChooseRun(const CommandLine& commandLine);

// The run object of the bundle front-end (defined with that front-end).
std::unique_ptr<Installation> MakeBundleInstallation(CommandLine* commandLine);

// The line written to the run's log after the run object is made, or null.
const char* RunLogLine(RunChoice choice);
