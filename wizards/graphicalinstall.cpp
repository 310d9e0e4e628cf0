/*
 * Both wizards run through one template: it checks for a display, builds the application and then
 * the wizard, blocks in the event loop until the dialog finishes, and hands the still living
 * wizard to the callback.
 */
#include "wizards/graphicalinstall.h"

#include <QApplication>
#include <memory>

#include "wizards/setupimpl.h"
#include "wizards/uninstallerimpl.h"

// A variable set to an empty string counts as unset, and no connection is tried.
bool HasDisplay() {
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

namespace {

// Wizard: Setup_Impl or Uninstaller_Impl, made as main makes it.
template <class Wizard>
bool RunWizard(CommandLine* commandLine, int argc, char** argv, const char* name,
               const std::function<void(Installation& run, int result)>& finished) {
    // argv[0] is read below, so an empty argument list is refused too.
    if (!HasDisplay() || argc < 1) return false;
    // The toolkit reads options of its own from its arguments; setup.exe's
    // options are not for it.
    int toolkitArgc = 1;
    // QApplication keeps references to the count and this array, so both must outlive it.
    char* toolkitArgv[] = {argv[0], nullptr};
    QApplication application(toolkitArgc, toolkitArgv);
    // Declared after the application so that it is destroyed first, as widgets must be.
    auto wizard = std::make_unique<Wizard>(commandLine, nullptr, name, false,
                                           Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QObject::connect(wizard.get(), &QDialog::finished, &application, &QCoreApplication::quit);
    wizard->show();
    QApplication::exec();
    finished(*wizard, wizard->Result());
    return true;
}

}  // namespace

bool RunInstallWizard(CommandLine* commandLine, int argc, char** argv,
                      const std::function<void(Installation& run, int result)>& finished) {
    return RunWizard<Setup_Impl>(commandLine, argc, argv, "setup", finished);
}

bool RunUninstallWizard(CommandLine* commandLine, int argc, char** argv,
                        const std::function<void(Installation& run, int result)>& finished) {
    return RunWizard<Uninstaller_Impl>(commandLine, argc, argv, "uninstall", finished);
}
