// setup.exe's graphical front-ends: the install or the uninstall wizard as
// the program's main window. Their signature is SetupMain's GraphicalInstall
// (frontends/entry.h).
#pragma once

#include <functional>

class CommandLine;
class Installation;

// Whether the toolkit can show windows: a display platform named
// (QT_QPA_PLATFORM), an X display or a Wayland socket. Without one, making
// the application object ends the process instead of failing.
bool HasDisplay();

// Makes the application object and the wizard (the command line is not
// owned and must outlive the call), shows the wizard and runs the event loop
// until the wizard closes; then calls finished with the wizard and its
// result code, and frees both. False at once, with nothing made, when there
// is no display: the toolkit would end the process instead of failing.
// The main thread only, once per process.
bool RunInstallWizard(CommandLine* commandLine, int argc, char** argv,
                      const std::function<void(Installation& run, int result)>& finished);
// The same for the uninstall wizard.
bool RunUninstallWizard(CommandLine* commandLine, int argc, char** argv,
                        const std::function<void(Installation& run, int result)>& finished);
