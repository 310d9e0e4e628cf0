/*
 * Builds a dialog whose content is one grid of four rows: an explanation, a read-only text, the
 * choice with the proxy fields, and the buttons. The constructor drives it: BuildChoice makes the
 * frame and its radio buttons, BuildProxyRows hangs the proxy fields below them, and
 * languageChange fills in the texts once every widget exists. The user's choice and proxy data
 * stay in the widgets themselves; nothing here copies them out.
 */
#include "wizards/updateremove.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "wizards/formimages.h"
#include "wizards/formparts.h"

namespace {

using P = QSizePolicy;

// A proxy widget: usable only once the proxy box is checked.
template <class W>
W* NewProxyWidget(QWidget* parent, const char* name) {
    W* widget = NewNamed<W>(parent, name);
    // Qt keeps an explicitly disabled widget disabled even when its parent is enabled, so each
    // proxy widget has to be enabled by its own call.
    widget->setEnabled(false);
    return widget;
}

}  // namespace

UpdateRemove::UpdateRemove(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags), iconPixmap_(WizardIconPixmap()) {
    setModal(modal);
    setObjectName(name != nullptr ? QString::fromLatin1(name) : QStringLiteral("UpdateRemove"));
    SetSizePolicy(this, P::Preferred, P::Minimum);
    setSizeGripEnabled(false);
    setWindowIcon(iconPixmap_);

    // The dialog has no layout of its own: the content keeps this area.
    auto* container = NewNamed<QWidget>(this, "Layout36");
    // Ends at x = 490, which leaves 10 pixels on either side of a 500 pixel wide dialog. Resizing
    // the dialog does not move or stretch this area.
    container->setGeometry(10, 2, 480, 360);
    Layout36 = new QGridLayout(container);
    Layout36->setObjectName(QStringLiteral("Layout36"));
    Layout36->setContentsMargins(0, 0, 0, 0);
    Layout36->setSpacing(6);

    pbOk = NewNamed<QPushButton>(container, "pbOk");
    pbOk->setAutoDefault(true);
    pbOk->setDefault(true);
    pbCancel = NewNamed<QPushButton>(container, "pbCancel");
    mleUpdateRemove = NewNamed<QPlainTextEdit>(container, "mleUpdateRemove");
    mleUpdateRemove->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mleUpdateRemove->setReadOnly(true);
    // Tab moves on to the next widget, so the keyboard is not caught in the text.
    mleUpdateRemove->setTabChangesFocus(true);
    ShowFocusFrame(mleUpdateRemove);
    lblPreBox = NewNamed<QLabel>(container, "lblPreBox");
    SetSizePolicy(lblPreBox, P::Expanding, P::Minimum);
    lblPreBox->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblPreBox->setWordWrap(true);
    BuildChoice(container);

    Layout36_3 = NewLayout<QHBoxLayout>("Layout36_3", 6);
    Layout36_3->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum));
    Layout36_3->addWidget(lblPreBox);
    Layout36->addLayout(Layout36_3, 0, 0);
    // The text's expanding size policy gives it the height the other rows leave over.
    Layout36->addWidget(mleUpdateRemove, 1, 0);
    Layout13 = NewLayout<QVBoxLayout>("Layout13", 6);
    Layout13->addWidget(bgUpdateRemove);
    // Needs both bgUpdateRemove and Layout13, so it cannot move above their creation.
    BuildProxyRows();
    Layout36->addLayout(Layout13, 2, 0);
    Layout36_2 = NewLayout<QHBoxLayout>("Layout36_2", 6);
    Layout36_2->addItem(NewSpacer(20, 20, P::Expanding, P::Minimum));
    Layout36_2->addWidget(pbOk);
    Layout36_2->addWidget(pbCancel);
    Layout36->addLayout(Layout36_2, 3, 0);

    // A virtual call from a constructor runs this class's version, not an override in a derived
    // class. It dereferences the widgets, so it follows all the building.
    languageChange();
    // With no layout on the dialog itself the hint is normally invalid (-1, -1), and the design
    // size stands.
    resize(QSize(500, 373).expandedTo(minimumSizeHint()));
    connect(pbOk, &QPushButton::clicked, this, &QDialog::accept);
}

UpdateRemove::~UpdateRemove() = default;

void UpdateRemove::BuildChoice(QWidget* container) {
    bgUpdateRemove = NewNamed<QFrame>(container, "bgUpdateRemove");
    bgUpdateRemove->setFrameShape(QFrame::NoFrame);
    bgUpdateRemove->setFrameShadow(QFrame::Plain);
    bgUpdateRemove->setLineWidth(0);
    rbUpdate = NewNamed<QRadioButton>(bgUpdateRemove, "rbUpdate");
    // Created first but placed below rbRemove: y = 30 against y = 10.
    rbUpdate->setGeometry(10, 30, 260, 17);
    rbUpdate->setChecked(true);
    rbRemove = NewNamed<QRadioButton>(bgUpdateRemove, "rbRemove");
    rbRemove->setGeometry(10, 10, 240, 17);
    // Without a layout the box has no size hint of its own; it asks for the
    // height of both buttons with the same margin around them.
    const QRect used = rbUpdate->geometry().united(rbRemove->geometry());
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. The buttons span rows
    // 10 to 46, so the height is 46 + 1 + 10 = 57.
    bgUpdateRemove->setMinimumHeight(used.bottom() + 1 + used.top());
}

void UpdateRemove::BuildProxyRows() {
    QWidget* container = bgUpdateRemove->parentWidget();
    cbProxy = NewNamed<QCheckBox>(container, "cbProxy");
    lblHost = NewProxyWidget<QLabel>(container, "lblHost");
    lblPort = NewProxyWidget<QLabel>(container, "lblPort");
    leHost = NewProxyWidget<QLineEdit>(container, "leHost");
    SetSizePolicy(leHost, P::Expanding, P::Fixed);
    lePort = NewProxyWidget<QLineEdit>(container, "lePort");
    SetSizePolicy(lePort, P::Minimum, P::Fixed);

    Layout30 = NewLayout<QHBoxLayout>("Layout30", 6);
    Layout30->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum));
    Layout29 = NewLayout<QVBoxLayout>("Layout29", 6);
    Layout28 = NewLayout<QHBoxLayout>("Layout28", 6);
    Layout28->addWidget(cbProxy);
    Layout28->addItem(NewSpacer(20, 20, P::Expanding, P::Minimum));
    Layout29->addLayout(Layout28);
    Layout25 = NewLayout<QHBoxLayout>("Layout25", 6);
    // A second 20 pixel spacer, inside the one of Layout30, sets host and port one step deeper
    // than the check box.
    Layout25->addItem(NewSpacer(20, 20, P::Fixed, P::Minimum));
    Layout18 = NewLayout<QHBoxLayout>("Layout18", 6);
    // Labels and fields are two separate columns, matched only by position: a row added to one
    // needs its partner at the same place in the other.
    Layout16 = NewLayout<QVBoxLayout>("Layout16", 6);
    Layout16->addWidget(lblHost);
    Layout16->addWidget(lblPort);
    Layout18->addLayout(Layout16);
    Layout17 = NewLayout<QVBoxLayout>("Layout17", 6);
    Layout17->addWidget(leHost);
    Layout17->addWidget(lePort);
    Layout18->addLayout(Layout17);
    Layout25->addLayout(Layout18);
    Layout29->addLayout(Layout25);
    Layout30->addLayout(Layout29);
    Layout13->addLayout(Layout30);
}

void UpdateRemove::languageChange() {
    setWindowTitle(tr("Update or Remove"));
    pbOk->setText(tr("&OK"));
    pbCancel->setText(tr("&Cancel"));
    lblPreBox->setText(tr("The following items must either be updated or removed before the install can continue."));
    rbUpdate->setText(tr("Update to resolve conflicts then continue install."));
    rbRemove->setText(tr("Remove conflicts then continue install."));
    // The buttons keep their places; a text wider than the place given
    // (fonts differ from the design's) widens its button instead of being
    // cut off.
    for (QRadioButton* button : {rbUpdate, rbRemove}) {
        // Only ever widens: with a hint of 300 rbUpdate grows from 260 to 300, with 200 it stays
        // at 260. A repeated call never shrinks a button.
        button->resize(qMax(button->width(), button->sizeHint().width()), button->height());
    }
    cbProxy->setText(tr("Use a proxy to connect to the Internet"));
    lblHost->setText(tr("Hostname:"));
    lblPort->setText(tr("Port:"));
}

// The base constructor has already built and labelled everything.
UpdateRemove_Impl::UpdateRemove_Impl(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : UpdateRemove(parent, name, modal, flags) {}
