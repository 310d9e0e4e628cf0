/*
 * Builds the install wizard's eleven pages in code, without their texts, then fills in the texts
 * and links the tab order. The constructor runs one Build method per page; each creates the page,
 * a header band with the shared logo and the page's own controls, arranges them in nested layouts
 * and ends by passing the page to addPage. The controls are kept in members, through which
 * languageChange sets texts and SetTabOrder chains the focus, so both need the finished pages.
 * Nothing here reacts to input: Setup_Impl fills the same members, reads them back and checks
 * them.
 */
#include "wizards/setupform.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "wizards/formimages.h"
#include "wizards/formparts.h"

namespace {

using P = QSizePolicy;

// A label of the pages' text rows: strong focus, like an input field.
QLabel* NewFocusLabel(QWidget* parent, const char* name) {
    // A QLabel takes no focus by default. With StrongFocus both Tab and a click can select it, so
    // labels made here have a place in SetTabOrder's chain; lblSSLPort is made without this helper
    // and has none.
    auto* label = NewNamed<QLabel>(parent, name);
    label->setFocusPolicy(Qt::StrongFocus);
    return label;
}

// A label that wraps its text at word boundaries, centred vertically.
void SetWrapping(QLabel* label, Qt::Alignment horizontal) {
    // This replaces the label's whole alignment, not just the horizontal part. A caller that
    // passes {} leaves only AlignVCenter set, and Qt then starts the text at the leading edge, as
    // it does for AlignLeft.
    label->setAlignment(horizontal | Qt::AlignVCenter);
    label->setWordWrap(true);
}

// Makes one field of a password pair. The field itself knows nothing of its partner:
// CheckPasswordsMatch compares the two texts and clears both fields when they differ.
QLineEdit* NewPasswordField(QWidget* parent, const char* name) {
    auto* field = NewNamed<QLineEdit>(parent, name);
    // The field takes spare width but keeps its natural height, so a taller window does not
    // stretch it.
    SetSizePolicy(field, P::Expanding, P::Fixed);
    field->setFocusPolicy(Qt::StrongFocus);
    field->setAlignment(Qt::AlignLeft);
    return field;
}

// Makes a progress bar that takes part in the tab order. No range or value is set, so the bar has
// Qt's default range of 0 to 100 and shows no progress until a value is set.
QProgressBar* NewProgressBar(QWidget* parent, const char* name) {
    auto* bar = NewNamed<QProgressBar>(parent, name);
    bar->setFocusPolicy(Qt::StrongFocus);
    return bar;
}

// A radio button of a button group box; the first of a group is checked.
QRadioButton* NewRadio(QWidget* box, const char* name, Qt::FocusPolicy focus, bool checked) {
    // The caller decides which button starts checked; on the licence page it is the second one,
    // No. Radio buttons with the same parent exclude each other by default, so both answers to a
    // question must be created on the same box, or checking one would not clear the other.
    auto* button = NewNamed<QRadioButton>(box, name);
    button->setFocusPolicy(focus);
    button->setChecked(checked);
    return button;
}

// A page: a plain widget with its object name, child of the wizard until
// addPage takes it into the page stack.
QWidget* NewPage(QWidget* wizard, const char* name) {
    return NewNamed<QWidget>(wizard, name);
}

}  // namespace

// Creates the complete wizard: the pages first, then the texts, the size and the tab order. The
// two pixmaps are loaded in the initializer list because every Build method hands logoPixmap_ to
// its header band.
Setup::Setup(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : WizardShell(parent, flags), iconPixmap_(WizardIconPixmap()), logoPixmap_(WizardLogoPixmap()) {
    // Modality must be settled before the window is shown; Qt does not apply a change to a window
    // that is already visible.
    setModal(modal);
    // A null name is allowed and gives the object name "Setup".
    setObjectName(name != nullptr ? QString::fromLatin1(name) : QStringLiteral("Setup"));
    setCursor(Qt::ArrowCursor);
    setWindowIcon(iconPixmap_);
    setFocusPolicy(Qt::StrongFocus);

    // The pages reach addPage in the order of these calls, so moving a call changes the order in
    // which the pages are added. The steps below use controls from all of the pages, so a new
    // page's Build call belongs in this block.
    BuildWelcome();
    BuildLicense();
    BuildPrevious();
    BuildAdminPasswd();
    BuildInstallSettings();
    BuildInstallSummary();
    BuildBackup();
    BuildBackupProgress();
    BuildRemoveSettings();
    BuildInstallProgress();
    BuildInstallComplete();

    // Must follow the Build methods, since it writes through the members they set, and precede the
    // resize, since the minimum size depends on the lengths of the texts.
    languageChange();
    // Width and height are compared separately and the larger of each wins. With a minimum size
    // hint of 560 by 400, for example, the window opens at 560 by 421, so long translations widen
    // it instead of being cut off.
    resize(QSize(504, 421).expandedTo(minimumSizeHint()));
    SetTabOrder();
}

// Nothing needs deleting by hand: the pages and their controls belong to Qt's parent and child
// tree and go with the wizard, and the layouts delete their spacers.
Setup::~Setup() = default;

// Builds the first page: the header band and one line of text below it. The other Build methods
// follow the same pattern of page, outer layout, band, content and addPage.
void Setup::BuildWelcome() {
    Welcome = NewPage(this, "Welcome");
    WelcomeLayout = new QVBoxLayout(Welcome);
    WelcomeLayout->setObjectName(QStringLiteral("WelcomeLayout"));
    // Zero margins let the header band reach the edges of the page. The content below the band
    // gets its indent from spacers instead, so a margin set here would shift the band as well.
    WelcomeLayout->setContentsMargins(0, 0, 0, 0);
    WelcomeLayout->setSpacing(0);

    // The inner layout has no parent yet. The addLayout call at the end of the method gives it to
    // the page's layout, which then owns and places it; without that call the controls would exist
    // on the page but would not be arranged.
    Layout31 = NewLayout<QVBoxLayout>("Layout31", 6);
    const HeaderBand band =
        NewHeaderBand(Welcome, {"frameWelcome", "frameWelcomeLayout", "pmlWelcomeLogo", "lblWelcome"}, logoPixmap_, 6);
    // The band variable is only a local holder of pointers and ends with the method. The parts are
    // kept in members because languageChange needs the title label and some pages adjust the frame
    // or the logo afterwards.
    frameWelcome = band.frame;
    frameWelcomeLayout = band.layout;
    pmlWelcomeLogo = band.logo;
    lblWelcome = band.title;
    Layout31->addWidget(frameWelcome);
    // This gap has a Maximum height policy and the spacer at the end of the page an Expanding one,
    // so in a taller window the extra height goes below the text and the line stays near the band.
    Layout31->addItem(NewSpacer(20, 70, P::Minimum, P::Maximum));

    Layout41 = NewLayout<QHBoxLayout>("Layout41", 6);
    Layout41->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum));
    lblAction = NewFocusLabel(Welcome, "lblAction");
    Layout41->addWidget(lblAction);
    Layout41->addItem(NewSpacer(20, 20, P::Expanding, P::Minimum));
    Layout31->addLayout(Layout41);
    Layout31->addItem(NewSpacer(20, 20, P::Minimum, P::Expanding));

    WelcomeLayout->addLayout(Layout31);
    // The page is added with an empty title; languageChange gives each page its title through
    // setTitle, so the texts stay in one place.
    addPage(Welcome, QString());
}

// Builds the licence page: the text between the band and the yes or no question. There is no
// spacer around the text field, whose Expanding policy makes it take the height the other two
// leave.
void Setup::BuildLicense() {
    License = NewPage(this, "License");
    LicenseLayout = new QVBoxLayout(License);
    LicenseLayout->setObjectName(QStringLiteral("LicenseLayout"));
    LicenseLayout->setContentsMargins(0, 0, 0, 0);
    LicenseLayout->setSpacing(0);

    Layout32 = NewLayout<QVBoxLayout>("Layout32", 6);
    const HeaderBand band =
        NewHeaderBand(License, {"frameLicense", "frameLicenseLayout", "pmlLicenseLogo", "lblLicense"}, logoPixmap_, 0);
    frameLicense = band.frame;
    frameLicenseLayout = band.layout;
    pmlLicenseLogo = band.logo;
    lblLicense = band.title;
    Layout32->addWidget(frameLicense);

    // Empty and still editable at this point. LoadLicenseAgreement inserts the text, moves the
    // cursor back to the start so that reading begins at the top, and only then makes the field
    // read-only.
    mleLicense = NewNamed<QPlainTextEdit>(License, "mleLicense");
    SetSizePolicy(mleLicense, P::Expanding, P::Expanding);
    mleLicense->setFocusPolicy(Qt::StrongFocus);
    // Lines wrap at the width of the field, so long paragraphs need no horizontal scrolling and
    // wrap anew when the window is resized.
    mleLicense->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Layout32->addWidget(mleLicense);

    bgLicenseYesNo = NewButtonGroupBox(License, "bgLicenseYesNo", 11, 6);
    bgLicenseYesNoLayout = new QHBoxLayout;
    // The question and both buttons are children of the box, not of the page, so they move, hide
    // and disable together with it.
    lblAccept = NewFocusLabel(bgLicenseYesNo, "lblAccept");
    SetSizePolicy(lblAccept, P::Expanding, P::Minimum);
    lblAccept->setScaledContents(true);
    SetWrapping(lblAccept, Qt::AlignLeft);
    bgLicenseYesNoLayout->addWidget(lblAccept);
    bgLicenseYesNoLayout->addItem(NewSpacer(20, 20, P::Minimum, P::Minimum));
    // Yes starts unchecked and has ClickFocus, so Tab passes over it and stops at No. Accepting
    // the licence therefore takes a deliberate choice.
    rbLicenseYes = NewRadio(bgLicenseYesNo, "rbLicenseYes", Qt::ClickFocus, false);
    bgLicenseYesNoLayout->addWidget(rbLicenseYes);
    bgLicenseYesNoLayout->addItem(NewSpacer(20, 20, P::Minimum, P::Minimum));
    rbLicenseNo = NewRadio(bgLicenseYesNo, "rbLicenseNo", Qt::StrongFocus, true);
    bgLicenseYesNoLayout->addWidget(rbLicenseNo);
    bgLicenseYesNoLayout->addItem(NewSpacer(20, 20, P::Minimum, P::Minimum));
    // The row was filled without a parent; this call puts it into the box. Until then its controls
    // are children of the box but have no layout to place them.
    AddToGroupBox(bgLicenseYesNo, bgLicenseYesNoLayout);
    Layout32->addWidget(bgLicenseYesNo);

    LicenseLayout->addLayout(Layout32);
    addPage(License, QString());
}

// Builds the page that offers to keep or replace an earlier installation. The spacers with
// Expanding height above and below the content share the free height, so the question and its
// answers stay in the middle.
void Setup::BuildPrevious() {
    Previous = NewPage(this, "Previous");
    PreviousLayout = new QVBoxLayout(Previous);
    PreviousLayout->setObjectName(QStringLiteral("PreviousLayout"));
    PreviousLayout->setContentsMargins(0, 0, 0, 0);
    PreviousLayout->setSpacing(0);

    Layout30 = NewLayout<QVBoxLayout>("Layout30", 6);
    const HeaderBand band = NewHeaderBand(
        Previous, {"framePrevious", "framePreviousLayout", "pmlPreviousLogo", "lblPrevious"}, logoPixmap_, 0);
    framePrevious = band.frame;
    framePreviousLayout = band.layout;
    pmlPreviousLogo = band.logo;
    lblPrevious = band.title;
    Layout30->addWidget(framePrevious);
    Layout30->addItem(NewSpacer(20, 20, P::Minimum, P::Expanding));

    Layout21 = NewLayout<QHBoxLayout>("Layout21", 6);
    Layout21->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum));
    lblUpgradeChoice = NewFocusLabel(Previous, "lblUpgradeChoice");
    SetSizePolicy(lblUpgradeChoice, P::Expanding, P::Preferred);
    SetWrapping(lblUpgradeChoice, Qt::AlignLeft);
    Layout21->addWidget(lblUpgradeChoice);
    Layout21->addItem(NewSpacer(20, 20, P::Minimum, P::Minimum));
    Layout30->addLayout(Layout21);

    bgUpgradeType = NewButtonGroupBox(Previous, "bgUpgradeType", 0, 0);
    bgUpgradeTypeLayout = new QGridLayout;
    // Both rows use the same three columns: a fixed indent, the button and an expanding gap. The
    // buttons therefore start at one edge and the spare width goes to their right.
    bgUpgradeTypeLayout->addItem(NewSpacer(30, 20, P::Fixed, P::Minimum), 0, 0);
    // Keeping the previous settings is the default. As with the licence, the answer that starts
    // checked is the one Tab reaches, while the other has ClickFocus.
    rbKeep = NewRadio(bgUpgradeType, "rbKeep", Qt::StrongFocus, true);
    bgUpgradeTypeLayout->addWidget(rbKeep, 0, 1);
    bgUpgradeTypeLayout->addItem(NewSpacer(20, 20, P::Expanding, P::Minimum), 0, 2);
    bgUpgradeTypeLayout->addItem(NewSpacer(30, 20, P::Fixed, P::Minimum), 1, 0);
    rbNew = NewRadio(bgUpgradeType, "rbNew", Qt::ClickFocus, false);
    bgUpgradeTypeLayout->addWidget(rbNew, 1, 1);
    bgUpgradeTypeLayout->addItem(NewSpacer(20, 20, P::Expanding, P::Minimum), 1, 2);
    AddToGroupBox(bgUpgradeType, bgUpgradeTypeLayout);
    Layout30->addWidget(bgUpgradeType);
    Layout30->addItem(NewSpacer(20, 20, P::Minimum, P::Expanding));

    PreviousLayout->addLayout(Layout30);
    addPage(Previous, QString());
}

// Builds the password page. From the outside in, layout42 holds the band and layout41, which holds
// the two requirement texts and layout40; that row indents layout39, where the admin block
// (layout36) stands above the user block (layout38). Each block is an account name above a grid
// with two rows, password and confirmation.
void Setup::BuildAdminPasswd() {
    AdminPasswd = NewPage(this, "AdminPasswd");
    AdminPasswdLayout = new QGridLayout(AdminPasswd);
    AdminPasswdLayout->setObjectName(QStringLiteral("AdminPasswdLayout"));
    AdminPasswdLayout->setContentsMargins(0, 0, 0, 0);
    AdminPasswdLayout->setSpacing(0);

    layout42 = NewLayout<QVBoxLayout>("layout42", 6);
    // The band keeps the settings page's frame name on this page.
    const HeaderBand band = NewHeaderBand(AdminPasswd,
                                          {"frameInstallSettings", "frameInstallSettingsLayout", "pmlAdminPasswd",
                                           "lblAdminPasswdTitle"},
                                          logoPixmap_, 0);
    frameInstallSettings = band.frame;
    frameInstallSettingsLayout = band.layout;
    pmlAdminPasswd = band.logo;
    lblAdminPasswdTitle = band.title;
    SetSizePolicy(frameInstallSettings, P::Minimum, P::Preferred);
    pmlAdminPasswd->setPalette(HeaderPalette());
    lblAdminPasswdTitle->setCursor(Qt::ArrowCursor);
    layout42->addWidget(frameInstallSettings);

    layout41 = NewLayout<QVBoxLayout>("layout41", 6);
    // At least 16 pixels high and allowed to grow, while the gap below the requirement texts is
    // fixed: spare height collects above the texts, and they stay close to the fields they speak
    // of.
    layout41->addItem(NewSpacer(20, 16, P::Minimum, P::MinimumExpanding));
    lblAdminRequire = NewFocusLabel(AdminPasswd, "lblAdminRequire");
    SetSizePolicy(lblAdminRequire, P::Expanding, P::Preferred);
    SetWrapping(lblAdminRequire, {});
    layout41->addWidget(lblAdminRequire);
    lblUserRequire = NewFocusLabel(AdminPasswd, "lblUserRequire");
    SetSizePolicy(lblUserRequire, P::Expanding, P::Preferred);
    SetWrapping(lblUserRequire, {});
    layout41->addWidget(lblUserRequire);
    layout41->addItem(NewSpacer(16, 16, P::Minimum, P::Fixed));

    layout40 = NewLayout<QHBoxLayout>("layout40", 0);
    layout40->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum));
    layout39 = NewLayout<QVBoxLayout>("layout39", 6);

    layout36 = NewLayout<QVBoxLayout>("layout36", 6);
    lblAdminName = NewFocusLabel(AdminPasswd, "lblAdminName");
    layout36->addWidget(lblAdminName);
    layout35 = NewLayout<QGridLayout>("layout35", 6);
    lblAdminConfirm = NewFocusLabel(AdminPasswd, "lblAdminConfirm");
    lblAdminPasswd = NewFocusLabel(AdminPasswd, "lblAdminPasswd");
    // CheckPasswordsMatch and ConfirmBlankPassword ask whether this field itself is hidden. To
    // drop the admin pair, hide the field explicitly along with its confirmation and labels; a
    // field that is merely on a page not being shown does not count as hidden and is still
    // checked.
    leAdminPasswd = NewPasswordField(AdminPasswd, "leAdminPasswd");
    leAdminConfirm = NewPasswordField(AdminPasswd, "leAdminConfirm");
    // Each pair's fields share one column, so they start at one edge.
    layout35->addWidget(lblAdminPasswd, 0, 0);
    layout35->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum), 0, 1);
    layout35->addWidget(leAdminPasswd, 0, 2);
    layout35->addWidget(lblAdminConfirm, 1, 0);
    layout35->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum), 1, 1);
    layout35->addWidget(leAdminConfirm, 1, 2);
    layout36->addLayout(layout35);
    layout39->addLayout(layout36);

    // The user block repeats the admin block with controls of its own. Its pair is checked
    // separately, so a mismatch here clears only these two fields and leaves a matching admin pair
    // as typed.
    layout38 = NewLayout<QVBoxLayout>("layout38", 6);
    lblUserName = NewFocusLabel(AdminPasswd, "lblUserName");
    layout38->addWidget(lblUserName);
    layout37 = NewLayout<QGridLayout>("layout37", 6);
    lblUserPasswd = NewFocusLabel(AdminPasswd, "lblUserPasswd");
    leUserPasswd = NewPasswordField(AdminPasswd, "leUserPasswd");
    leUserConfirm = NewPasswordField(AdminPasswd, "leUserConfirm");
    lblUserConfirm = NewFocusLabel(AdminPasswd, "lblUserConfirm");
    layout37->addWidget(lblUserPasswd, 0, 0);
    layout37->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum), 0, 1);
    layout37->addWidget(leUserPasswd, 0, 2);
    layout37->addWidget(lblUserConfirm, 1, 0);
    layout37->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum), 1, 1);
    layout37->addWidget(leUserConfirm, 1, 2);
    layout38->addLayout(layout37);
    layout39->addLayout(layout38);

    layout40->addLayout(layout39);
    layout40->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum));
    layout41->addLayout(layout40);
    layout42->addLayout(layout41);

    AdminPasswdLayout->addLayout(layout42, 0, 0);
    addPage(AdminPasswd, QString());
}

// Builds the settings page. The controls are not created in the order in which they appear: the
// grid cells decide the position, and SetTabOrder decides the keyboard order.
void Setup::BuildInstallSettings() {
    InstallSettings = NewPage(this, "InstallSettings");
    InstallSettingsLayout = new QGridLayout(InstallSettings);
    InstallSettingsLayout->setObjectName(QStringLiteral("InstallSettingsLayout"));
    InstallSettingsLayout->setContentsMargins(0, 0, 0, 0);
    InstallSettingsLayout->setSpacing(0);

    Layout34 = NewLayout<QVBoxLayout>("Layout34", 0);
    const HeaderBand band = NewHeaderBand(InstallSettings,
                                          {"frameInstallSettings_2", "frameInstallSettingsLayout_2",
                                           "pmlInstallSettings", "lblSettings"},
                                          logoPixmap_, 0);
    // The members end in _2 because the password page already uses the plain names for its own
    // band. Code that means this page's band must use the suffixed ones.
    frameInstallSettings_2 = band.frame;
    frameInstallSettingsLayout_2 = band.layout;
    pmlInstallSettings = band.logo;
    lblSettings = band.title;
    pmlInstallSettings->setPalette(HeaderPalette());
    lblSettings->setCursor(Qt::ArrowCursor);
    Layout34->addWidget(frameInstallSettings_2);
    Layout34->addItem(NewSpacer(20, 20, P::Minimum, P::Expanding));

    Layout33 = NewLayout<QHBoxLayout>("Layout33", 0);
    Layout33->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum));
    Layout32_2 = NewLayout<QGridLayout>("Layout32_2", 0);
    // The labels keep a gap from their fields.
    Layout32_2->setHorizontalSpacing(6);

    lblProgramGroup = NewFocusLabel(InstallSettings, "lblProgramGroup");
    lblMachineName = NewFocusLabel(InstallSettings, "lblMachineName");
    // No validator limits what can be typed; the check comes later. CheckPortNumber turns the text
    // into a number, and text such as "80a" gives 0, which lies outside 1 to 65535 and is refused.
    lePortNumber = NewNamed<QLineEdit>(InstallSettings, "lePortNumber");
    lePortNumber->setFocusPolicy(Qt::StrongFocus);
    lblPortNumber = NewFocusLabel(InstallSettings, "lblPortNumber");
    leTargetDir = NewNamed<QLineEdit>(InstallSettings, "leTargetDir");
    leTargetDir->setFocusPolicy(Qt::StrongFocus);
    pbBrowse = NewNamed<QPushButton>(InstallSettings, "pbBrowse");
    pbBrowse->setFocusPolicy(Qt::StrongFocus);
    cbProgramGroups = NewNamed<QComboBox>(InstallSettings, "cbProgramGroups");
    // The box starts as a plain list, and FillProgramGroups makes it editable when it adds the
    // entries. The insert policy and the ban on duplicates below concern text the user enters, so
    // they matter only from then on; entries added by code are not filtered.
    cbProgramGroups->setEditable(false);
    // A combo box accepts focus from the mouse wheel by default. StrongFocus limits that to Tab
    // and clicks, so turning the wheel over the box does not pull the focus out of another field.
    cbProgramGroups->setFocusPolicy(Qt::StrongFocus);
    cbProgramGroups->setInsertPolicy(QComboBox::InsertAtTop);
    cbProgramGroups->setDuplicatesEnabled(false);
    // The SSL port pair keeps its classes' focus defaults: the label stays
    // out of the tab chain, the field in it.
    leSSLPort = NewNamed<QLineEdit>(InstallSettings, "leSSLPort");
    lblTargetDir = NewFocusLabel(InstallSettings, "lblTargetDir");
    lblSSLPort = NewNamed<QLabel>(InstallSettings, "lblSSLPort");
    leMachineName = NewNamed<QLineEdit>(InstallSettings, "leMachineName");
    leMachineName->setFocusPolicy(Qt::StrongFocus);

    // Column 0 holds the labels and column 1 the fields, one setting per row, so the fields line
    // up whatever the length of a translated label.
    Layout32_2->addWidget(lblMachineName, 0, 0);
    Layout32_2->addWidget(leMachineName, 0, 1);
    Layout32_2->addWidget(lblPortNumber, 1, 0);
    Layout32_2->addWidget(lePortNumber, 1, 1);
    Layout32_2->addWidget(lblSSLPort, 2, 0);
    Layout32_2->addWidget(leSSLPort, 2, 1);
    Layout32_2->addWidget(lblTargetDir, 3, 0);
    Layout32_2->addWidget(leTargetDir, 3, 1);
    // Only the directory row uses column 2. The column still takes its width in each row, so the
    // other fields end at the same edge as the directory field and not under the button.
    Layout32_2->addWidget(pbBrowse, 3, 2);
    Layout32_2->addWidget(lblProgramGroup, 4, 0);
    Layout32_2->addWidget(cbProgramGroups, 4, 1);
    Layout33->addLayout(Layout32_2);
    Layout33->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum));
    Layout34->addLayout(Layout33);
    Layout34->addItem(NewSpacer(20, 20, P::Minimum, P::Expanding));

    InstallSettingsLayout->addLayout(Layout34, 0, 0);
    addPage(InstallSettings, QString());
}

// Builds the summary page: the list of chosen settings and a closing sentence below it. The text
// field takes the height that the band and the sentence do not need.
void Setup::BuildInstallSummary() {
    InstallSummary = NewPage(this, "InstallSummary");
    InstallSummaryLayout = new QVBoxLayout(InstallSummary);
    InstallSummaryLayout->setObjectName(QStringLiteral("InstallSummaryLayout"));
    InstallSummaryLayout->setContentsMargins(0, 0, 0, 0);
    InstallSummaryLayout->setSpacing(0);

    Layout38 = NewLayout<QVBoxLayout>("Layout38", 6);
    const HeaderBand band = NewHeaderBand(
        InstallSummary, {"frameSummary", "frameSummaryLayout", "pmlSummaryLogo", "lblSummary"}, logoPixmap_, 0);
    frameSummary = band.frame;
    frameSummaryLayout = band.layout;
    pmlSummaryLogo = band.logo;
    lblSummary = band.title;
    Layout38->addWidget(frameSummary);

    // Left empty here. FillInstallSummary clears the field and writes it anew each time, so that a
    // user who goes back and changes a setting does not see old lines, and makes it read-only
    // afterwards.
    mleSummary = NewNamed<QPlainTextEdit>(InstallSummary, "mleSummary");
    mleSummary->setFocusPolicy(Qt::StrongFocus);
    mleSummary->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Layout38->addWidget(mleSummary);

    Layout59 = NewLayout<QHBoxLayout>("Layout59", 6);
    Layout59->addItem(NewSpacer(20, 20, P::Minimum, P::Minimum));
    lblSatisfied = NewFocusLabel(InstallSummary, "lblSatisfied");
    SetSizePolicy(lblSatisfied, P::Expanding, P::Preferred);
    SetWrapping(lblSatisfied, Qt::AlignLeft);
    Layout59->addWidget(lblSatisfied);
    Layout59->addItem(NewSpacer(20, 20, P::Minimum, P::Minimum));
    Layout38->addLayout(Layout59);

    InstallSummaryLayout->addLayout(Layout38);
    addPage(InstallSummary, QString());
}

// Builds the page that asks whether to back up the previous installation. The spacers above and
// below the box keep the question in the middle of the free height.
void Setup::BuildBackup() {
    Backup = NewPage(this, "Backup");
    BackupLayout = new QVBoxLayout(Backup);
    BackupLayout->setObjectName(QStringLiteral("BackupLayout"));
    // Flush as on every other page: a margin here moved the header band
    // off the place it has on the pages before and after.
    BackupLayout->setContentsMargins(0, 0, 0, 0);
    BackupLayout->setSpacing(0);

    Layout33_2 = NewLayout<QVBoxLayout>("Layout33_2", 6);
    const HeaderBand band =
        NewHeaderBand(Backup, {"frameBackup", "frameBackupLayout", "pmlBackupLogo", "lblBackup"}, logoPixmap_, 0);
    frameBackup = band.frame;
    frameBackupLayout = band.layout;
    pmlBackupLogo = band.logo;
    lblBackup = band.title;
    Layout33_2->addWidget(frameBackup);
    Layout33_2->addItem(NewSpacer(20, 20, P::Minimum, P::Expanding));

    bgBackupYesNo = NewButtonGroupBox(Backup, "bgBackupYesNo", 11, 6);
    bgBackupYesNoLayout = new QHBoxLayout;
    lblBackupChoice = NewFocusLabel(bgBackupYesNo, "lblBackupChoice");
    bgBackupYesNoLayout->addWidget(lblBackupChoice);
    // This spacer and the one after the last button both expand, so the pair of buttons sits
    // midway between the question and the right edge of the box.
    bgBackupYesNoLayout->addItem(NewSpacer(20, 20, P::Expanding, P::Minimum));
    // Backing up is the default, so a user who just goes on keeps a copy; declining takes a
    // deliberate choice.
    rbBackupYes = NewRadio(bgBackupYesNo, "rbBackupYes", Qt::StrongFocus, true);
    bgBackupYesNoLayout->addWidget(rbBackupYes);
    bgBackupYesNoLayout->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum));
    rbBackupNo = NewRadio(bgBackupYesNo, "rbBackupNo", Qt::ClickFocus, false);
    bgBackupYesNoLayout->addWidget(rbBackupNo);
    bgBackupYesNoLayout->addItem(NewSpacer(20, 20, P::Expanding, P::Minimum));
    AddToGroupBox(bgBackupYesNo, bgBackupYesNoLayout);
    Layout33_2->addWidget(bgBackupYesNo);
    Layout33_2->addItem(NewSpacer(20, 20, P::Minimum, P::Expanding));

    BackupLayout->addLayout(Layout33_2);
    addPage(Backup, QString());
}

// Builds the page shown during a backup: a line of text above a progress bar, centred in the free
// height by the expanding spacers. It offers no control to answer.
void Setup::BuildBackupProgress() {
    BackupProgress = NewPage(this, "BackupProgress");
    BackupProgressLayout = new QVBoxLayout(BackupProgress);
    BackupProgressLayout->setObjectName(QStringLiteral("BackupProgressLayout"));
    BackupProgressLayout->setContentsMargins(0, 0, 0, 0);
    BackupProgressLayout->setSpacing(0);

    Layout34_2 = NewLayout<QVBoxLayout>("Layout34_2", 6);
    const HeaderBand band = NewHeaderBand(
        BackupProgress,
        {"frameBackupProgress", "frameBackupProgressLayout", "pmlBackupProLogo", "lblBackupProgress"}, logoPixmap_,
        0);
    frameBackupProgress = band.frame;
    frameBackupProgressLayout = band.layout;
    pmlBackupProLogo = band.logo;
    lblBackupProgress = band.title;
    Layout34_2->addWidget(frameBackupProgress);
    Layout34_2->addItem(NewSpacer(20, 20, P::Minimum, P::Expanding));

    Layout62 = NewLayout<QHBoxLayout>("Layout62", 6);
    Layout62->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum));
    lblBackingUp = NewFocusLabel(BackupProgress, "lblBackingUp");
    SetSizePolicy(lblBackingUp, P::Expanding, P::Minimum);
    Layout62->addWidget(lblBackingUp);
    Layout62->addItem(NewSpacer(20, 20, P::MinimumExpanding, P::Minimum));
    Layout34_2->addLayout(Layout62);

    Layout41_2 = NewLayout<QHBoxLayout>("Layout41_2", 6);
    Layout41_2->addItem(NewSpacer(20, 20, P::Minimum, P::Minimum));
    pbarBackup = NewProgressBar(BackupProgress, "pbarBackup");
    Layout41_2->addWidget(pbarBackup);
    Layout41_2->addItem(NewSpacer(20, 20, P::Minimum, P::Minimum));
    Layout34_2->addLayout(Layout41_2);
    Layout34_2->addItem(NewSpacer(20, 20, P::Minimum, P::Expanding));

    BackupProgressLayout->addLayout(Layout34_2);
    addPage(BackupProgress, QString());
}

// Builds the counterpart of the backup progress page for removing the previous version. The
// difference is the container: band, text and bar are its children, not the page's, and are
// arranged inside it.
void Setup::BuildRemoveSettings() {
    RemoveSettings = NewPage(this, "RemoveSettings");
    // No page layout: the container keeps its place and size when the
    // wizard grows. It shares its name with a layout of BackupProgress.
    auto* container = NewNamed<QWidget>(RemoveSettings, "Layout34_2");
    // A page without a layout passes no size wish on to the wizard, so these contents do not count
    // towards the minimum size the constructor asks for. They have to fit into 502 by 297 pixels,
    // which matters when a text gets longer or a control is added.
    container->setGeometry(0, 0, 502, 297);
    Layout34_2_2 = new QVBoxLayout(container);
    Layout34_2_2->setObjectName(QStringLiteral("Layout34_2_2"));
    Layout34_2_2->setContentsMargins(0, 0, 0, 0);
    Layout34_2_2->setSpacing(6);

    const HeaderBand band = NewHeaderBand(
        container, {"frameRemoveSettings", "frameRemoveSettingsLayout", "pmlRemoveProLogo", "lblRemoveProgress"},
        logoPixmap_, 0);
    frameRemoveSettings = band.frame;
    frameRemoveSettingsLayout = band.layout;
    pmlRemoveProLogo = band.logo;
    lblRemoveProgress = band.title;
    Layout34_2_2->addWidget(frameRemoveSettings);
    Layout34_2_2->addItem(NewSpacer(20, 20, P::Minimum, P::Expanding));

    Layout62_2 = NewLayout<QHBoxLayout>("Layout62_2", 6);
    Layout62_2->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum));
    lblRemoving = NewFocusLabel(container, "lblRemoving");
    SetSizePolicy(lblRemoving, P::Expanding, P::Minimum);
    Layout62_2->addWidget(lblRemoving);
    Layout62_2->addItem(NewSpacer(20, 20, P::MinimumExpanding, P::Minimum));
    Layout34_2_2->addLayout(Layout62_2);

    Layout41_3 = NewLayout<QHBoxLayout>("Layout41_3", 6);
    Layout41_3->addItem(NewSpacer(20, 20, P::Minimum, P::Minimum));
    pbarRemove = NewProgressBar(container, "pbarRemove");
    Layout41_3->addWidget(pbarRemove);
    Layout41_3->addItem(NewSpacer(20, 20, P::Minimum, P::Minimum));
    Layout34_2_2->addLayout(Layout41_3);
    Layout34_2_2->addItem(NewSpacer(20, 20, P::Minimum, P::Expanding));

    addPage(RemoveSettings, QString());
}

// Builds the page shown while the installation runs, with the same arrangement of text and bar as
// the backup progress page, but with a wrapping text line.
void Setup::BuildInstallProgress() {
    InstallProgress = NewPage(this, "InstallProgress");
    InstallProgressLayout = new QVBoxLayout(InstallProgress);
    InstallProgressLayout->setObjectName(QStringLiteral("InstallProgressLayout"));
    InstallProgressLayout->setContentsMargins(0, 0, 0, 0);
    InstallProgressLayout->setSpacing(0);

    Layout24 = NewLayout<QVBoxLayout>("Layout24", 6);
    const HeaderBand band = NewHeaderBand(InstallProgress,
                                          {"frameInstallationProgress", "frameInstallationProgressLayout",
                                           "pmlInstallationProLogo", "lblInstallationProgress"},
                                          logoPixmap_, 0);
    frameInstallationProgress = band.frame;
    frameInstallationProgressLayout = band.layout;
    pmlInstallationProLogo = band.logo;
    lblInstallationProgress = band.title;
    // A widget without a cursor of its own follows its parent's. The band's parts, the text and
    // the bar are given the arrow explicitly, so they would keep it even if the wizard itself
    // switched to a wait cursor.
    frameInstallationProgress->setCursor(Qt::ArrowCursor);
    pmlInstallationProLogo->setCursor(Qt::ArrowCursor);
    lblInstallationProgress->setCursor(Qt::ArrowCursor);
    Layout24->addWidget(frameInstallationProgress);
    Layout24->addItem(NewSpacer(20, 20, P::Minimum, P::Expanding));

    Layout23 = NewLayout<QHBoxLayout>("Layout23", 6);
    Layout23->addItem(NewSpacer(20, 20, P::Minimum, P::Minimum));
    lblInstalling = NewFocusLabel(InstallProgress, "lblInstalling");
    SetSizePolicy(lblInstalling, P::Expanding, P::Preferred);
    lblInstalling->setCursor(Qt::ArrowCursor);
    SetWrapping(lblInstalling, Qt::AlignLeft);
    Layout23->addWidget(lblInstalling);
    Layout23->addItem(NewSpacer(20, 20, P::MinimumExpanding, P::Minimum));
    Layout24->addLayout(Layout23);

    Layout41_2_2 = NewLayout<QHBoxLayout>("Layout41_2_2", 0);
    Layout41_2_2->addItem(NewSpacer(20, 20, P::Minimum, P::Minimum));
    pbarInstall = NewProgressBar(InstallProgress, "pbarInstall");
    pbarInstall->setCursor(Qt::ArrowCursor);
    Layout41_2_2->addWidget(pbarInstall);
    Layout41_2_2->addItem(NewSpacer(20, 20, P::Minimum, P::Minimum));
    Layout24->addLayout(Layout41_2_2);
    Layout24->addItem(NewSpacer(20, 20, P::Minimum, P::Expanding));

    InstallProgressLayout->addLayout(Layout24);
    addPage(InstallProgress, QString());
}

// Builds the last page: a caption, the result text and a button row. The text field is the part
// that grows, and the rows around it keep their height.
void Setup::BuildInstallComplete() {
    InstallComplete = NewPage(this, "InstallComplete");
    InstallCompleteLayout = new QVBoxLayout(InstallComplete);
    InstallCompleteLayout->setObjectName(QStringLiteral("InstallCompleteLayout"));
    InstallCompleteLayout->setContentsMargins(0, 0, 0, 0);
    InstallCompleteLayout->setSpacing(0);

    Layout148 = NewLayout<QVBoxLayout>("Layout148", 6);
    const HeaderBand band = NewHeaderBand(InstallComplete,
                                          {"frameInstallComplete", "frameInstallCompleteLayout",
                                           "pmlInstallCompleteLogo", "lblInstallComplete"},
                                          logoPixmap_, 0);
    frameInstallComplete = band.frame;
    frameInstallCompleteLayout = band.layout;
    pmlInstallCompleteLogo = band.logo;
    lblInstallComplete = band.title;
    Layout148->addWidget(frameInstallComplete);

    Layout58 = NewLayout<QHBoxLayout>("Layout58", 0);
    Layout58->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum));
    lblInstallationStatus = NewFocusLabel(InstallComplete, "lblInstallationStatus");
    Layout58->addWidget(lblInstallationStatus);
    Layout58->addItem(NewSpacer(20, 20, P::Expanding, P::Minimum));
    Layout148->addLayout(Layout58);

    Layout146 = NewLayout<QHBoxLayout>("Layout146", 0);
    Layout146->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum));
    mleInstallComplete = NewNamed<QPlainTextEdit>(InstallComplete, "mleInstallComplete");
    mleInstallComplete->setFocusPolicy(Qt::StrongFocus);
    mleInstallComplete->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // This field can be read-only from the start, because the setting stops only the user's
    // typing; code can still write the results into it. The text can still be selected and copied.
    mleInstallComplete->setReadOnly(true);
    Layout146->addWidget(mleInstallComplete);
    Layout146->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum));
    Layout148->addLayout(Layout146);

    Layout56 = NewLayout<QHBoxLayout>("Layout56", 0);
    Layout56->addItem(NewSpacer(20, 20, P::Minimum, P::Minimum));
    // Only the button is created here, with no action connected to it. The expanding spacer after
    // it keeps it at the left and at its natural width.
    pbReadMe = NewNamed<QPushButton>(InstallComplete, "pbReadMe");
    pbReadMe->setFocusPolicy(Qt::StrongFocus);
    Layout56->addWidget(pbReadMe);
    Layout56->addItem(NewSpacer(20, 20, P::Expanding, P::Minimum));
    Layout148->addLayout(Layout56);

    InstallCompleteLayout->addLayout(Layout148);
    addPage(InstallComplete, QString());
}

// Sets the keyboard order for all pages in one chain. Tab skips widgets that are not visible, so
// on each page only that page's entries count, in their order here: on the password page the four
// fields come first and the labels after them. Entries with ClickFocus hold a place in the chain,
// but Tab does not stop at them.
void Setup::SetTabOrder() {
    // Labels with strong focus take part like input fields.
    QWidget* const chain[] = {
        leAdminPasswd,     leAdminConfirm,   leUserPasswd,    leUserConfirm,
        lblAdminRequire,   lblUserRequire,   lblAdminName,    lblAdminPasswd,
        lblAdminConfirm,   lblUserName,      lblUserPasswd,   lblUserConfirm,
        lblAdminPasswdTitle, mleLicense,     rbLicenseYes,    rbLicenseNo,
        rbKeep,            rbNew,            rbBackupYes,     pbReadMe,
        lblWelcome,        lblAction,        lblLicense,      lblAccept,
        lblPrevious,       lblUpgradeChoice, lblSettings,     lblProgramGroup,
        lblMachineName,    leMachineName,    lePortNumber,    lblPortNumber,
        leSSLPort,         leTargetDir,      pbBrowse,        cbProgramGroups,
        lblTargetDir,      lblSummary,       mleSummary,      lblSatisfied,
        lblBackup,         lblBackupChoice,  rbBackupNo,      lblBackupProgress,
        lblBackingUp,      pbarBackup,       lblRemoveProgress, lblRemoving,
        pbarRemove,        lblInstallationProgress, lblInstalling, pbarInstall,
        lblInstallComplete, lblInstallationStatus, mleInstallComplete,
    };
    // Each call puts the second widget directly after the first, so the pairs have to run from
    // front to back; the first one links leAdminPasswd to leAdminConfirm. Run in another order,
    // later calls would pull apart links made before. A new control needs only an entry in the
    // array.
    for (size_t i = 1; i < std::size(chain); ++i) setTabOrder(chain[i - 1], chain[i]);
}

// Sets the visible texts and page titles that do not depend on the run. It creates nothing, so it
// can run again after a change of language, but not before the pages exist. The English text
// passed to tr is also the key of its translation: changing even a space here loses the
// translation until the translation files are updated.
void Setup::languageChange() {
    setWindowTitle(tr("ZQ Ondara Setup"));

    lblWelcome->setText(tr("Welcome to the ZQ Ondara Setup"));
    lblAction->setText(tr("ZQ Ondara 6.5 will be installed on your computer."));
    // An empty title is set on purpose for the first and last pages; the pages between them carry
    // a step title.
    setTitle(Welcome, QString());

    lblLicense->setText(tr("ZQ Ondara License Agreement"));
    lblAccept->setText(tr("Do you accept the terms of the SOFTWARE LICENSE AGREEMENT?"));
    rbLicenseYes->setText(tr("Yes"));
    // setText derives a button's shortcut from an ampersand in the text, and a translation may
    // contain one. Clearing the shortcut must therefore come after setText; done before, it would
    // be overwritten. The licence then cannot be accepted by a stray key combination.
    rbLicenseYes->setShortcut(QKeySequence());
    rbLicenseNo->setText(tr("No"));
    setTitle(License, tr("Step 1 of x"));

    lblPrevious->setText(tr("ZQ Ondara Upgrade Installation"));
    lblUpgradeChoice->setText(tr("ZQ Ondara Setup has detected a previous version on this system."));
    // The ampersand marks the shortcut letter, here Alt+U, and Alt+E for the other answer.
    // Translations choose their own letter, and the two should differ, since a letter used twice
    // on one page no longer triggers a button directly.
    rbKeep->setText(tr("&Upgrade (Keep previous program settings)"));
    rbNew->setText(tr("N&ew installation (Remove previos version and its data)"));
    setTitle(Previous, tr("Step 2 of x"));

    lblAdminPasswdTitle->setText(tr("ZQ Ondara Administrator Password"));
    // Looked up once and used for both labels, so the admin and the user text cannot drift apart.
    const QString requirement =
        tr("An administrator password is required to better ensure the security of ZQ Ondara.  The install will not "
           "continue until an administrator password is set.");
    lblAdminRequire->setText(requirement);
    lblUserRequire->setText(requirement);
    // QLabel recognises the tags and shows the name in italics. A translation has to keep them
    // paired, and a literal "<" in such a text would have to be escaped.
    lblAdminName->setText(tr("Account Name: <i>Admin</i>"));
    lblAdminConfirm->setText(tr("Confirm Password:"));
    lblAdminPasswd->setText(tr("Administrator Password:"));
    lblUserName->setText(tr(" Account Name: <i>User</i>"));
    lblUserPasswd->setText(tr("User Password:"));
    lblUserConfirm->setText(tr("Confirm Password:"));
    setTitle(AdminPasswd, tr("Step 4 of x"));

    lblSettings->setText(tr("ZQ Ondara Installation Settings"));
    lblProgramGroup->setText(tr("Program Group:"));
    lblMachineName->setText(tr("Hostname:"));
    lblPortNumber->setText(tr("Web Port number:"));
    pbBrowse->setText(tr("&Browse"));
    lblTargetDir->setText(tr("Installation directory:"));
    lblSSLPort->setText(tr("SSL Port:"));
    setTitle(InstallSettings, tr("Step 5 of x"));

    lblSummary->setText(tr("ZQ Ondara Installation Settings Summary"));
    lblSatisfied->setText(tr("If you are satisfied with the installation settings click next, otherwise click back "
                             "to modify the settings."));
    setTitle(InstallSummary, tr("Step 4 of x"));

    lblBackup->setText(tr("ZQ Ondara Previous Version Backup"));
    lblBackupChoice->setText(tr("Do you want to back up your previous installation?"));
    // Unlike the licence answers, these keep the shortcuts that come from their ampersands, so the
    // question can be answered from the keyboard.
    rbBackupYes->setText(tr("&Yes"));
    rbBackupNo->setText(tr("&No"));
    setTitle(Backup, tr("Step 3 of x"));

    lblBackupProgress->setText(tr("ZQ Ondara Backup Progress"));
    lblBackingUp->setText(tr("Your previous installation is being backed up."));
    setTitle(BackupProgress, tr("Step 3 of x"));

    lblRemoveProgress->setText(tr("ZQ Ondara Upgrade"));
    lblRemoving->setText(tr("Removing previous version..."));
    setTitle(RemoveSettings, tr("Step 3 of x"));

    lblInstallationProgress->setText(tr("ZQ Ondara Installation Progress"));
    lblInstalling->setText(tr("Installing..."));
    setTitle(InstallProgress, tr("Step 5 of x"));

    lblInstallComplete->setText(tr("ZQ Ondara Previous Installation Complete"));
    lblInstallationStatus->setText(tr("Install Results:"));
    pbReadMe->setText(tr("View ReadMe"));
    setTitle(InstallComplete, QString());
}
