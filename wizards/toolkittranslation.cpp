#include "wizards/toolkittranslation.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QString>
#include <QTranslator>

namespace {

// The language files' codes that Qt names otherwise. Norwegian Bokmål has
// no file of its own in Debian's set: Nynorsk is the nearest.
QStringList QtNames(const QString& code) {
    if (code == QLatin1String("zh-cn")) return {QStringLiteral("zh_CN")};
    if (code == QLatin1String("zh-tw")) return {QStringLiteral("zh_TW")};
    if (code == QLatin1String("no")) return {QStringLiteral("nb"), QStringLiteral("nn")};
    if (code == QLatin1String("pt")) return {QStringLiteral("pt"), QStringLiteral("pt_BR")};
    return {code};
}

QPointer<QTranslator>& Installed() {
    static QPointer<QTranslator> translator;
    return translator;
}

}  // namespace

bool UseToolkitTranslation(const char* code) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || code == nullptr) return false;
    if (Installed() != nullptr) {
        QCoreApplication::removeTranslator(Installed());
        delete Installed();
    }
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(application);
    for (const QString& name : QtNames(QString::fromLatin1(code).toLower())) {
        if (translator->load(QStringLiteral("qtbase_") + name, directory)) {
            QCoreApplication::installTranslator(translator);
            Installed() = translator;
            // The change is announced to every widget by posted events; a
            // file dialog made before they arrive would take its
            // announcement as a reason to replace its "Directories" type
            // with the all-files filter.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
            return true;
        }
    }
    delete translator;
    return false;
}
