#include "wizards/odxmbox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "wizards/formparts.h"

namespace {
using P = QSizePolicy;
}  // namespace

ODXMBox::ODXMBox(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags) : QDialog(parent, flags) {
    setModal(modal);
    setObjectName(name != nullptr ? QString::fromLatin1(name) : QStringLiteral("ODXMBox"));
    setWindowTitle(QStringLiteral("ODXMBox"));

    lblIcon = NewNamed<QLabel>(this, "lblIcon");
    lblIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this).pixmap(32, 32));
    lblIcon->setScaledContents(true);
    // The icon may shrink with the box's margins, so the box keeps its
    // 300x50 unless its text needs more.
    lblIcon->setMinimumSize(1, 1);
    lblBody = NewNamed<QLabel>(this, "lblBody");
    lblBody->setText(QStringLiteral("Insert message here."));
    lblBody->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    outerLayout = new QVBoxLayout(this);
    outerLayout->setContentsMargins(11, 11, 11, 11);
    outerLayout->setSpacing(6);
    outerLayout->addItem(NewSpacer(20, 20, P::Minimum, P::Expanding));
    innerLayout = NewLayout<QVBoxLayout>("innerLayout", 0);
    rowLayout = NewLayout<QHBoxLayout>("rowLayout", 6);
    rowLayout->addWidget(lblIcon);
    rowLayout->addItem(NewSpacer(20, 20, P::Expanding, P::Minimum));
    rowLayout->addWidget(lblBody);
    rowLayout->addItem(NewSpacer(20, 20, P::Expanding, P::Minimum));
    innerLayout->addLayout(rowLayout);
    innerLayout->addItem(NewSpacer(20, 20, P::Minimum, P::Expanding));
    outerLayout->addLayout(innerLayout);

    resize(QSize(300, 50).expandedTo(minimumSizeHint()));
}

void ODXMBox::CenterOver(const QWidget* widget) {
    if (widget == nullptr) return;
    // C++ division truncates toward zero, as the placement asks.
    move(widget->x() + (widget->width() - width()) / 2, widget->y() + (widget->height() - height()) / 2);
}

void ODXMBox::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() != QEvent::WindowTitleChange) return;
    // Title bars draw their text in a bold face of about the application's
    // size; the icon and the close button beside it take about as much as
    // this room.
    constexpr int kTitleBarRoom = 120;
    QFont font = QApplication::font(this);
    font.setBold(true);
    const int needed = QFontMetrics(font).horizontalAdvance(windowTitle()) + kTitleBarRoom;
    if (width() < needed) resize(needed, height());
}

void ODXMBox::keyPressEvent(QKeyEvent* event) {
    // The box answers no key; whatever the user types while it is up is
    // meant for the wizard under it, and an Escape here would only hide the
    // box while the work goes on.
    QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    if (owner == nullptr) {
        event->ignore();
        return;
    }
    QWidget* target = owner->focusWidget() != nullptr ? owner->focusWidget() : owner;
    QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat(),
                   static_cast<ushort>(event->count()));
    QCoreApplication::sendEvent(target, &copy);
}
