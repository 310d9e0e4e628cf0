// zqformview: shows one wizard form or dialog with its design texts, or
// saves pictures of it.
//
//   zqformview FORM            shows the form until it is closed
//   zqformview FORM --png DIR  saves every page of a wizard, or the dialog,
//                              as DIR/FORM-PAGE.png (DIR/FORM.png) and exits
//   zqformview --list          prints the form names
//
// FORM is one of Setup, Uninstaller, UpdateRemove, MultiPurposeDisplay,
// ODXMBox, DirectoryDialog. The directory chooser starts in the root
// directory so that its pictures do not depend on where the tool runs.
// Without a display (DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM), --list
// needs none, --png draws on the offscreen platform, and showing a form
// exits 1 with one line on stderr, as does --png when the toolkit has no
// offscreen platform.
#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QPixmap>
#include <QStringList>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <memory>

#include "wizards/directorydialog.h"
#include "wizards/graphicalinstall.h"
#include "wizards/multipurposedisplay.h"
#include "wizards/odxmbox.h"
#include "wizards/setupform.h"
#include "wizards/uninstallerform.h"
#include "wizards/updateremove.h"

namespace {

const char* const kForms[] = {"Setup",  "Uninstaller", "UpdateRemove", "MultiPurposeDisplay",
                              "ODXMBox", "DirectoryDialog"};

std::unique_ptr<QWidget> MakeForm(const QString& form) {
    if (form == QLatin1String("Setup")) return std::make_unique<Setup>();
    if (form == QLatin1String("Uninstaller")) return std::make_unique<Uninstaller>();
    if (form == QLatin1String("UpdateRemove")) return std::make_unique<UpdateRemove_Impl>();
    if (form == QLatin1String("MultiPurposeDisplay")) return std::make_unique<MultiPurposeDisplay_Impl>();
    if (form == QLatin1String("ODXMBox")) return std::make_unique<ODXMBox>();
    if (form == QLatin1String("DirectoryDialog")) {
        auto chooser = std::make_unique<DirectoryDialog>();
        chooser->setDirectory(QDir::rootPath());
        return chooser;
    }
    return nullptr;
}

int Usage() {
    std::fprintf(stderr, "usage: zqformview FORM [--png DIR] | --list\nforms:");
    for (const char* form : kForms) std::fprintf(stderr, " %s", form);
    std::fprintf(stderr, "\n");
    return 2;
}

bool SavePicture(QWidget* window, const QString& path) {
    QApplication::processEvents();
    if (window->grab().save(path, "PNG")) return true;
    std::fprintf(stderr, "zqformview: cannot write %s\n", qPrintable(path));
    return false;
}

// Shows each page of the wizard in turn and saves the whole window.
bool SaveWizardPages(WizardShell* wizard, const QString& dir, const QString& form) {
    for (int i = 0; i < wizard->pageCount(); ++i) {
        QWidget* page = wizard->page(i);
        wizard->showPage(page);
        if (!SavePicture(wizard, dir + QLatin1Char('/') + form + QLatin1Char('-') + page->objectName() + ".png")) {
            return false;
        }
    }
    return true;
}

// Whether the toolkit's plugins hold the offscreen platform.
bool HasOffscreenPlatform() {
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    return !platforms.entryList({QStringLiteral("*qoffscreen*")}, QDir::Files).isEmpty();
}

}  // namespace

int main(int argc, char** argv) {
    // The toolkit ends the process when it finds no display as the
    // application object is made, so what needs none is done before.
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const char* form : kForms) std::printf("%s\n", form);
        return 0;
    }
    if (argc < 2) return Usage();
    if (!HasDisplay()) {
        bool png = false;
        for (int i = 1; i < argc; ++i) png = png || std::strcmp(argv[i], "--png") == 0;
        if (!png) {
            std::fprintf(stderr, "zqformview: no display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM) to show "
                                 "%s on; --png DIR saves its pictures without one\n", argv[1]);
            return 1;
        }
        if (!HasOffscreenPlatform()) {
            std::fprintf(stderr, "zqformview: no display and no offscreen platform of the toolkit to draw on\n");
            return 1;
        }
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments().mid(1);
    const bool png = args.size() == 3 && args[1] == QLatin1String("--png");
    if (args.size() != 1 && !png) return Usage();

    std::unique_ptr<QWidget> window = MakeForm(args[0]);
    if (window == nullptr) return Usage();
    window->show();
    if (!png) return QApplication::exec();

    const QString dir = args[2];
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "zqformview: cannot create %s\n", qPrintable(dir));
        return 1;
    }
    bool saved = false;
    if (auto* wizard = qobject_cast<WizardShell*>(window.get())) {
        saved = SaveWizardPages(wizard, dir, args[0]);
    } else {
        saved = SavePicture(window.get(), dir + QLatin1Char('/') + args[0] + ".png");
    }
    return saved ? 0 : 1;
}
