// The uninstall wizard's form: three pages (UninstallWelcome with the choice
// of a standard or a complete uninstall, UninstallProgress with a status
// line and a progress bar, UninstallComplete with the results), each under
// a white header band, with English design texts. No connections, no logic:
// the wizard logic derives from it and reaches the widgets through the
// public members, which bear the widgets' object names.
//
// GUI thread only.
#pragma once

#include <QPixmap>

#include "wizards/wizardshell.h"

class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QRadioButton;
class QVBoxLayout;

class Uninstaller : public WizardShell {
    Q_OBJECT

public:
    // Builds the pages and adds them with their design titles; the wizard is
    // named "Uninstaller" unless name is given, modal as asked, and sized
    // 497x373 or larger where its minimum size hint needs it.
    explicit Uninstaller(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                         Qt::WindowFlags flags = {});
    ~Uninstaller() override;

    QWidget* UninstallWelcome = nullptr;
    QFrame* frameUninstall = nullptr;
    QLabel* pmlUninstallLogo = nullptr;
    QLabel* lblUninstall = nullptr;
    QLabel* lblUninstallChoice = nullptr;
    // A borderless frame standing for the button group; its radio buttons
    // are exclusive as siblings.
    QFrame* bgUpgradeType = nullptr;
    QRadioButton* rbComplete = nullptr;
    QRadioButton* rbStandard = nullptr;
    QLabel* lblStandardDesc = nullptr;
    QLabel* lblCompleteDesc = nullptr;

    QWidget* UninstallProgress = nullptr;
    QFrame* frameUninstallProgress = nullptr;
    QLabel* pmlUnistallProLogo = nullptr;
    QLabel* lblUninstallProgress = nullptr;
    QLabel* lblUninstalling = nullptr;
    QProgressBar* pbarUninstall = nullptr;

    QWidget* UninstallComplete = nullptr;
    QFrame* frameUninstallComplete = nullptr;
    QLabel* pmlUninstallCompleteLogo = nullptr;
    QLabel* lblUninstallComplete = nullptr;
    QLabel* lblUninstallStatus = nullptr;
    QPlainTextEdit* mleUninstallComplete = nullptr;

protected:
    QVBoxLayout* UninstallWelcomeLayout = nullptr;
    QVBoxLayout* Layout10 = nullptr;
    QHBoxLayout* frameUninstallLayout = nullptr;
    QHBoxLayout* Layout21 = nullptr;
    QGridLayout* bgUpgradeTypeLayout = nullptr;
    QVBoxLayout* UninstallProgressLayout = nullptr;
    QVBoxLayout* Layout52 = nullptr;
    QHBoxLayout* frameUninstallProgressLayout = nullptr;
    QHBoxLayout* Layout37_2 = nullptr;
    QHBoxLayout* Layout41_2 = nullptr;
    QVBoxLayout* UninstallCompleteLayout = nullptr;
    QVBoxLayout* Layout32 = nullptr;
    QHBoxLayout* frameUninstallCompleteLayout = nullptr;
    QHBoxLayout* Layout58 = nullptr;
    QHBoxLayout* Layout29 = nullptr;

protected slots:
    // Sets the English design texts: caption, page titles, widget texts.
    // Called once by the constructor.
    virtual void languageChange();

private:
    void BuildWelcome();
    void BuildProgress();
    void BuildComplete();

    QPixmap iconPixmap_;
    QPixmap logoPixmap_;
};
