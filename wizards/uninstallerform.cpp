/*
 * Builds the uninstall wizard's pages from plain Qt widgets and layouts and gives them their first
 * texts. The constructor runs one builder per page; each makes the page widget, a header band and
 * the rows below it, stores the pointers in members, and ends by handing the page to the shell
 * with addPage(). Texts are set apart from construction, in languageChange(), which dereferences
 * widgets of all three pages and so must run after the builders. A derived class can then replace
 * texts and connect the controls through the same members.
 */
#include "wizards/uninstallerform.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QVBoxLayout>

#include "wizards/formimages.h"
#include "wizards/formparts.h"

namespace {

using P = QSizePolicy;

// A description beside a radio button: wraps, left and vertically centred.
QLabel* NewDescription(QWidget* parent, const char* name) {
    auto* label = NewNamed<QLabel>(parent, name);
    // With a Minimum height the size hint is the floor, so the layout may stretch the wrapped text
    // but should not squeeze it.
    SetSizePolicy(label, P::Expanding, P::Minimum);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(true);
    return label;
}

// Passing the page to the constructor installs this as the page's top-level layout, and a widget
// takes only one, so call it once per page. Zero margins let the header band reach the page's
// edges.
QVBoxLayout* NewPageLayout(QWidget* page, const char* name) {
    auto* layout = new QVBoxLayout(page);
    layout->setObjectName(QString::fromLatin1(name));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

}  // namespace

// The pixmaps are initialised before the body runs, because the builders pass logoPixmap_ to each
// header band.
Uninstaller::Uninstaller(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : WizardShell(parent, flags), iconPixmap_(WizardIconPixmap()), logoPixmap_(WizardLogoPixmap()) {
    setModal(modal);
    setObjectName(name != nullptr ? QString::fromLatin1(name) : QStringLiteral("Uninstaller"));
    setCursor(Qt::ArrowCursor);
    setWindowIcon(iconPixmap_);
    setFocusPolicy(Qt::StrongFocus);

    BuildWelcome();
    BuildProgress();
    BuildComplete();

    // A virtual call inside a constructor reaches this class's version, even when a derived class
    // overrides it. It comes before resize() because the minimum size hint depends on the texts.
    languageChange();
    // expandedTo() takes the larger value of each dimension separately: a hint of 520x300 gives
    // 520x373.
    resize(QSize(497, 373).expandedTo(minimumSizeHint()));
}

// Nothing is deleted by hand: the widgets go with their Qt parents, and the pixmaps are held by
// value.
Uninstaller::~Uninstaller() = default;

void Uninstaller::BuildWelcome() {
    UninstallWelcome = NewNamed<QWidget>(this, "UninstallWelcome");
    UninstallWelcomeLayout = NewPageLayout(UninstallWelcome, "UninstallWelcomeLayout");
    // Made without a parent; the page layout takes it over in the addLayout() call at the end of
    // the builder.
    Layout10 = NewLayout<QVBoxLayout>("Layout10", 6);

    // The four names are given in the order frame, layout, logo, title, matching the parts copied
    // into members below.
    const HeaderBand band = NewHeaderBand(
        UninstallWelcome, {"frameUninstall", "frameUninstallLayout", "pmlUninstallLogo", "lblUninstall"}, logoPixmap_,
        0);
    frameUninstall = band.frame;
    frameUninstallLayout = band.layout;
    pmlUninstallLogo = band.logo;
    lblUninstall = band.title;
    Layout10->addWidget(frameUninstall);
    // This spacer and the one below the choices both expand vertically, so spare height is shared
    // around the content instead of gathering at the bottom.
    Layout10->addItem(NewSpacer(20, 20, P::Minimum, P::Expanding));

    Layout21 = NewLayout<QHBoxLayout>("Layout21", 6);
    Layout21->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum));
    lblUninstallChoice = NewNamed<QLabel>(UninstallWelcome, "lblUninstallChoice");
    SetSizePolicy(lblUninstallChoice, P::Expanding, P::Preferred);
    // A label takes no focus by default; StrongFocus makes it reachable by Tab and by click.
    lblUninstallChoice->setFocusPolicy(Qt::StrongFocus);
    lblUninstallChoice->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblUninstallChoice->setWordWrap(true);
    Layout21->addWidget(lblUninstallChoice);
    Layout21->addItem(NewSpacer(20, 20, P::Minimum, P::Minimum));
    Layout10->addLayout(Layout21);

    bgUpgradeType = NewButtonGroupBox(UninstallWelcome, "bgUpgradeType", 11, 6);
    SetSizePolicy(bgUpgradeType, P::Expanding, P::Expanding);
    bgUpgradeTypeLayout = new QGridLayout;
    rbComplete = NewNamed<QRadioButton>(bgUpgradeType, "rbComplete");
    // ClickFocus leaves this button out of the Tab chain; the standard button below accepts both
    // Tab and click.
    rbComplete->setFocusPolicy(Qt::ClickFocus);
    rbStandard = NewNamed<QRadioButton>(bgUpgradeType, "rbStandard");
    rbStandard->setFocusPolicy(Qt::StrongFocus);
    // One button is checked from the start, so logic that reads the mode from the buttons finds
    // the standard uninstall unless the user picks the other.
    rbStandard->setChecked(true);
    lblStandardDesc = NewDescription(bgUpgradeType, "lblStandardDesc");
    lblCompleteDesc = NewDescription(bgUpgradeType, "lblCompleteDesc");
    // The grid has five columns: indent, button, then three shared by description and spacer. In
    // row 0 the description has column 2 and the spacer spans 3 and 4; in row 1 the description
    // spans 2 and 3, which gives its text more width before it wraps.
    bgUpgradeTypeLayout->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum), 0, 0);
    bgUpgradeTypeLayout->addWidget(rbStandard, 0, 1);
    bgUpgradeTypeLayout->addWidget(lblStandardDesc, 0, 2);
    bgUpgradeTypeLayout->addItem(NewSpacer(20, 20, P::MinimumExpanding, P::Minimum), 0, 3, 1, 2);
    bgUpgradeTypeLayout->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum), 1, 0);
    bgUpgradeTypeLayout->addWidget(rbComplete, 1, 1);
    bgUpgradeTypeLayout->addWidget(lblCompleteDesc, 1, 2, 1, 2);
    bgUpgradeTypeLayout->addItem(NewSpacer(20, 20, P::Minimum, P::Minimum), 1, 4);
    AddToGroupBox(bgUpgradeType, bgUpgradeTypeLayout);
    Layout10->addWidget(bgUpgradeType);
    Layout10->addItem(NewSpacer(20, 20, P::Minimum, P::Expanding));

    UninstallWelcomeLayout->addLayout(Layout10);
    addPage(UninstallWelcome, QString());
}

void Uninstaller::BuildProgress() {
    UninstallProgress = NewNamed<QWidget>(this, "UninstallProgress");
    UninstallProgressLayout = NewPageLayout(UninstallProgress, "UninstallProgressLayout");
    Layout52 = NewLayout<QVBoxLayout>("Layout52", 6);

    const HeaderBand band = NewHeaderBand(UninstallProgress,
                                          {"frameUninstallProgress", "frameUninstallProgressLayout",
                                           "pmlUnistallProLogo", "lblUninstallProgress"},
                                          logoPixmap_, 0);
    frameUninstallProgress = band.frame;
    frameUninstallProgressLayout = band.layout;
    pmlUnistallProLogo = band.logo;
    lblUninstallProgress = band.title;
    // Cursors are set per widget here; a widget without its own takes its parent's, in the end the
    // arrow set in the constructor.
    frameUninstallProgress->setCursor(Qt::WaitCursor);
    pmlUnistallProLogo->setCursor(Qt::WaitCursor);
    lblUninstallProgress->setCursor(Qt::WaitCursor);
    Layout52->addWidget(frameUninstallProgress);
    // Paired with the expanding spacer after the bar, this keeps the status line and bar midway in
    // the space below the band.
    Layout52->addItem(NewSpacer(20, 20, P::Minimum, P::Expanding));

    Layout37_2 = NewLayout<QHBoxLayout>("Layout37_2", 6);
    Layout37_2->addItem(NewSpacer(20, 20, P::Minimum, P::Minimum));
    lblUninstalling = NewNamed<QLabel>(UninstallProgress, "lblUninstalling");
    SetSizePolicy(lblUninstalling, P::Expanding, P::Minimum);
    lblUninstalling->setFocusPolicy(Qt::StrongFocus);
    Layout37_2->addWidget(lblUninstalling);
    Layout37_2->addItem(NewSpacer(20, 20, P::MinimumExpanding, P::Minimum));
    Layout52->addLayout(Layout37_2);

    Layout41_2 = NewLayout<QHBoxLayout>("Layout41_2", 6);
    Layout41_2->addItem(NewSpacer(20, 20, P::Minimum, P::Minimum));
    // No range or value is set, so the bar starts with Qt's defaults: 0 to 100, with no progress
    // yet.
    pbarUninstall = NewNamed<QProgressBar>(UninstallProgress, "pbarUninstall");
    pbarUninstall->setCursor(Qt::WaitCursor);
    pbarUninstall->setFocusPolicy(Qt::StrongFocus);
    Layout41_2->addWidget(pbarUninstall);
    Layout41_2->addItem(NewSpacer(20, 20, P::Minimum, P::Minimum));
    Layout52->addLayout(Layout41_2);
    Layout52->addItem(NewSpacer(20, 20, P::Minimum, P::Expanding));

    UninstallProgressLayout->addLayout(Layout52);
    addPage(UninstallProgress, QString());
}

void Uninstaller::BuildComplete() {
    UninstallComplete = NewNamed<QWidget>(this, "UninstallComplete");
    UninstallCompleteLayout = NewPageLayout(UninstallComplete, "UninstallCompleteLayout");
    Layout32 = NewLayout<QVBoxLayout>("Layout32", 0);

    const HeaderBand band = NewHeaderBand(UninstallComplete,
                                          {"frameUninstallComplete", "frameUninstallCompleteLayout",
                                           "pmlUninstallCompleteLogo", "lblUninstallComplete"},
                                          logoPixmap_, 0);
    frameUninstallComplete = band.frame;
    frameUninstallCompleteLayout = band.layout;
    pmlUninstallCompleteLogo = band.logo;
    lblUninstallComplete = band.title;
    Layout32->addWidget(frameUninstallComplete);

    Layout58 = NewLayout<QHBoxLayout>("Layout58", 0);
    Layout58->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum));
    lblUninstallStatus = NewNamed<QLabel>(UninstallComplete, "lblUninstallStatus");
    lblUninstallStatus->setFocusPolicy(Qt::StrongFocus);
    Layout58->addWidget(lblUninstallStatus);
    // The expanding spacer takes the spare width, which keeps the label at the left.
    Layout58->addItem(NewSpacer(20, 20, P::Expanding, P::Minimum));
    Layout32->addLayout(Layout58);

    Layout29 = NewLayout<QHBoxLayout>("Layout29", 0);
    Layout29->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum));
    mleUninstallComplete = NewNamed<QPlainTextEdit>(UninstallComplete, "mleUninstallComplete");
    mleUninstallComplete->setFocusPolicy(Qt::StrongFocus);
    mleUninstallComplete->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Read-only stops typing only: code can still insert text, and the user can still select and
    // copy it.
    mleUninstallComplete->setReadOnly(true);
    Layout29->addWidget(mleUninstallComplete);
    Layout29->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum));
    Layout32->addLayout(Layout29);
    // Unlike the other pages' spacers, this one does not expand vertically, so the spare height
    // goes to the results text.
    Layout32->addItem(NewSpacer(20, 20, P::Minimum, P::Minimum));

    UninstallCompleteLayout->addLayout(Layout32);
    addPage(UninstallComplete, QString());
}

// Overwrites every text it covers, so calling it again after a derived class has set its own would
// bring these back. The pages must already be added, since setTitle() refers to them by pointer.
void Uninstaller::languageChange() {
    setWindowTitle(tr("ZQ Ondara Uninstall"));

    lblUninstall->setText(tr("ZQ Ondara Uninstall"));
    lblUninstallChoice->setText(tr("ZQ Ondara will be uninstalled from your computer."));
    rbComplete->setText(tr("&Complete"));
    // setText() derives a shortcut from the ampersand, Alt+C here, so clearing must come after it.
    // The C stays marked as a mnemonic, and a later setText() with an ampersand sets a shortcut
    // again.
    rbComplete->setShortcut(QKeySequence());
    rbStandard->setText(tr("&Standard"));
    rbStandard->setShortcut(QKeySequence());
    lblStandardDesc->setText(tr("(Only remove ZQ Ondara)"));
    lblCompleteDesc->setText(tr("(Remove all files associated with ZQ Ondara)"));
    setTitle(UninstallWelcome, tr("Step 1 of 2"));

    lblUninstallProgress->setText(tr("ZQ Ondara Previous Version Backup"));
    lblUninstalling->setText(tr("Uninstalling  ..."));
    setTitle(UninstallProgress, tr("Step 2 of 2"));

    lblUninstallComplete->setText(tr("ZQ Ondara Uninstall Complete"));
    lblUninstallStatus->setText(tr("Uninstall Results:"));
    setTitle(UninstallComplete, QString());
}
