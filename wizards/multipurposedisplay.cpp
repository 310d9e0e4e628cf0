#include "wizards/multipurposedisplay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "wizards/formimages.h"
#include "wizards/formparts.h"

namespace {

using P = QSizePolicy;

QLabel* NewTextLabel(QWidget* parent, const char* name) {
    auto* label = NewNamed<QLabel>(parent, name);
    SetSizePolicy(label, P::Expanding, P::Minimum);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(true);
    return label;
}

}  // namespace

MultiPurposeDisplay::MultiPurposeDisplay(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags), iconPixmap_(WizardIconPixmap()) {
    setModal(modal);
    setObjectName(name != nullptr ? QString::fromLatin1(name) : QStringLiteral("MultiPurposeDisplay"));
    SetSizePolicy(this, P::Preferred, P::Minimum);
    setSizeGripEnabled(false);
    setWindowIcon(iconPixmap_);

    lblPreBox = NewTextLabel(this, "lblPreBox");
    mleMultiPurpose = NewNamed<QPlainTextEdit>(this, "mleMultiPurpose");
    mleMultiPurpose->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mleMultiPurpose->setReadOnly(true);
    // Tab leaves the list: a read-only text box that keeps Tab would hold
    // the keyboard with no way out but the mouse.
    mleMultiPurpose->setTabChangesFocus(true);
    ShowFocusFrame(mleMultiPurpose);
    lblPostBox = NewTextLabel(this, "lblPostBox");
    pbOk = NewNamed<QPushButton>(this, "pbOk");
    pbOk->setAutoDefault(true);
    pbOk->setDefault(true);
    pbCancel = NewNamed<QPushButton>(this, "pbCancel");

    MultiPurposeDisplayLayout = new QVBoxLayout(this);
    MultiPurposeDisplayLayout->setObjectName(QStringLiteral("MultiPurposeDisplayLayout"));
    MultiPurposeDisplayLayout->setContentsMargins(11, 11, 11, 11);
    MultiPurposeDisplayLayout->setSpacing(6);
    Layout6 = NewLayout<QVBoxLayout>("Layout6", 6);

    Layout36 = NewLayout<QHBoxLayout>("Layout36", 6);
    Layout36->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum));
    Layout36->addWidget(lblPreBox);
    Layout6->addLayout(Layout36);
    Layout6->addWidget(mleMultiPurpose);
    Layout6->addItem(NewSpacer(20, 20, P::Minimum, P::Minimum));
    Layout37 = NewLayout<QHBoxLayout>("Layout37", 6);
    Layout37->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum));
    Layout37->addWidget(lblPostBox);
    Layout6->addLayout(Layout37);
    Layout38 = NewLayout<QHBoxLayout>("Layout38", 6);
    Layout38->addItem(NewSpacer(20, 20, P::Expanding, P::Minimum));
    Layout38->addWidget(pbOk);
    Layout38->addWidget(pbCancel);
    Layout6->addLayout(Layout38);
    MultiPurposeDisplayLayout->addLayout(Layout6);

    // The buttons come first: the list can be reached but the keyboard
    // never starts on it, where no key answers and no focus shows.
    setTabOrder(pbOk, pbCancel);
    setTabOrder(pbCancel, mleMultiPurpose);
    pbOk->setFocus(Qt::OtherFocusReason);

    languageChange();
    resize(QSize(485, 311).expandedTo(minimumSizeHint()));

    // Cancel stays unconnected: each user decides what it answers.
    connect(pbOk, &QPushButton::clicked, this, &QDialog::accept);
}

MultiPurposeDisplay::~MultiPurposeDisplay() = default;

void MultiPurposeDisplay::languageChange() {
    setWindowTitle(tr("MultiPurposeDisplay"));
    lblPreBox->setText(tr("Add your text here using localization functions."));
    lblPostBox->setText(tr("Add your text here if you want to."));
    pbOk->setText(tr("&OK"));
    pbCancel->setText(tr("&Cancel"));
}

MultiPurposeDisplay_Impl::MultiPurposeDisplay_Impl(QWidget* parent, const char* name, bool modal,
                                                   Qt::WindowFlags flags)
    : MultiPurposeDisplay(parent, name, modal, flags) {}

void MultiPurposeDisplay_Impl::OpenOnCancel() {
    // Cancel becomes the default as well, so that Return on the list
    // answers what the frame on the buttons shows.
    pbCancel->setDefault(true);
    pbCancel->setFocus(Qt::OtherFocusReason);
}
