#include "wizards/formparts.h"

#include <QAbstractItemView>
#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// A heading that wraps only where the band is too narrow for it. A plain
// word-wrapped label asks for a fraction of its one-line width and so
// breaks even a short heading; this one asks for one line, while its
// minimum stays that of a wrapped label, so a long heading never widens the
// window.
class HeadingLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override {
        const QSize wrapped = QLabel::sizeHint();
        const QMargins margins = contentsMargins();
        // Measured as the label lays its text out, and one pixel more: the
        // advance alone can fall short of it by a glyph's bearing.
        const QRect line = fontMetrics().boundingRect(QRect(0, 0, 1 << 20, 1 << 12),
                                                      static_cast<int>(alignment()) | Qt::TextWordWrap, text());
        const int oneLine = line.width() + 1 + margins.left() + margins.right() + 2 * margin();
        if (oneLine <= wrapped.width()) return wrapped;
        return {oneLine, heightForWidth(oneLine)};
    }
};

// Gives the label the field's enabled state whenever the field's changes.
class EnabledFollower : public QObject {
public:
    EnabledFollower(QLabel* label, QWidget* field) : QObject(label), label_(label) {
        field->installEventFilter(this);
        label_->setEnabled(field->isEnabled());
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) label_->setEnabled(static_cast<QWidget*>(watched)->isEnabled());
        return false;
    }

private:
    QLabel* label_;
};

// Hands Return and Enter to the field's window unless a list of the field
// is open, where they choose an entry.
class ReturnForwarder : public QObject {
public:
    explicit ReturnForwarder(QWidget* field) : QObject(field), field_(field) {}

    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        auto* combo = qobject_cast<QComboBox*>(field_);
        if (combo != nullptr && combo->view() != nullptr && combo->view()->isVisible()) return false;
        QWidget* window = field_->window();
        if (window == nullptr || window == field_) return false;
        QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                       static_cast<ushort>(key->count()));
        QCoreApplication::sendEvent(window, &copy);
        return true;
    }

private:
    QWidget* field_;
};

}  // namespace

void ShowFocusFrame(QWidget* textBox) {
    textBox->setStyleSheet(QStringLiteral("%1:focus { border: 2px solid palette(highlight); }")
                               .arg(QString::fromLatin1(textBox->metaObject()->className())));
}

void LabelFollowsField(QLabel* label, QWidget* field) { new EnabledFollower(label, field); }

void ReturnGoesToWindow(QWidget* field) {
    auto* forwarder = new ReturnForwarder(field);
    field->installEventFilter(forwarder);
    // An editable combo box types into a line edit of its own, which sees
    // the key first.
    if (auto* combo = qobject_cast<QComboBox*>(field); combo != nullptr && combo->lineEdit() != nullptr) {
        combo->lineEdit()->installEventFilter(forwarder);
    }
}

QPalette HeaderPalette() {
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    const QColor grey(128, 128, 128);
    QPalette palette;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Button, QColor(212, 208, 200));
        palette.setColor(group, QPalette::Light, white);
        palette.setColor(group, QPalette::Dark, QColor(106, 104, 100));
        palette.setColor(group, QPalette::Mid, QColor(141, 138, 133));
        palette.setColor(group, QPalette::Text, black);
        palette.setColor(group, QPalette::BrightText, white);
        palette.setColor(group, QPalette::Base, white);
        palette.setColor(group, QPalette::Window, white);
        palette.setColor(group, QPalette::Shadow, black);
        palette.setColor(group, QPalette::Highlight, QColor(10, 36, 106));
        palette.setColor(group, QPalette::HighlightedText, white);
        palette.setColor(group, QPalette::Link, black);
        palette.setColor(group, QPalette::LinkVisited, black);
    }
    palette.setColor(QPalette::Active, QPalette::WindowText, black);
    palette.setColor(QPalette::Active, QPalette::Midlight, QColor(233, 231, 227));
    palette.setColor(QPalette::Active, QPalette::ButtonText, black);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, black);
    palette.setColor(QPalette::Inactive, QPalette::Midlight, QColor(243, 239, 230));
    palette.setColor(QPalette::Inactive, QPalette::ButtonText, black);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, grey);
    palette.setColor(QPalette::Disabled, QPalette::Midlight, QColor(243, 239, 230));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, grey);
    return palette;
}

QSpacerItem* NewSpacer(int width, int height, QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical) {
    return new QSpacerItem(width, height, horizontal, vertical);
}

void SetSizePolicy(QWidget* widget, QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical) {
    QSizePolicy policy(horizontal, vertical);
    policy.setHeightForWidth(widget->sizePolicy().hasHeightForWidth());
    widget->setSizePolicy(policy);
}

HeaderBand NewHeaderBand(QWidget* parent, const HeaderBandNames& names, const QPixmap& logo, int layoutSpacing) {
    HeaderBand band;
    band.frame = new QFrame(parent);
    band.frame->setObjectName(QString::fromLatin1(names.frame));
    SetSizePolicy(band.frame, QSizePolicy::Expanding, QSizePolicy::Preferred);
    band.frame->setPalette(HeaderPalette());
    // Without it the frame would leave the white window colour unpainted.
    band.frame->setAutoFillBackground(true);
    band.frame->setFrameShape(QFrame::Box);
    band.frame->setFrameShadow(QFrame::Sunken);

    band.layout = new QHBoxLayout(band.frame);
    band.layout->setObjectName(QString::fromLatin1(names.layout));
    band.layout->setContentsMargins(11, 11, 11, 11);
    band.layout->setSpacing(layoutSpacing);

    band.logo = new QLabel(band.frame);
    band.logo->setObjectName(QString::fromLatin1(names.logo));
    band.logo->setFrameShape(QFrame::NoFrame);
    band.logo->setFrameShadow(QFrame::Plain);
    band.logo->setPixmap(logo);
    band.logo->setScaledContents(true);
    band.layout->addWidget(band.logo);
    // The stretches keep their 20 pixels: a wrapped heading never touches the
    // logo.
    band.layout->addItem(NewSpacer(20, 20, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));

    band.title = new HeadingLabel(band.frame);
    band.title->setObjectName(QString::fromLatin1(names.title));
    band.title->setPalette(HeaderPalette());
    band.title->setAutoFillBackground(true);
    band.title->setFocusPolicy(Qt::StrongFocus);
    // A long heading takes a second line rather than widening the window.
    band.title->setWordWrap(true);
    band.layout->addWidget(band.title);
    band.layout->addItem(NewSpacer(20, 20, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    return band;
}

QFrame* NewButtonGroupBox(QWidget* parent, const char* name, int margin, int spacing) {
    auto* box = new QFrame(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setFrameShape(QFrame::NoFrame);
    box->setFrameShadow(QFrame::Plain);
    auto* group = new QVBoxLayout(box);
    group->setContentsMargins(margin, margin, margin, margin);
    group->setSpacing(spacing);
    return box;
}

void AddToGroupBox(QFrame* box, QLayout* inner) {
    auto* group = static_cast<QVBoxLayout*>(box->layout());
    inner->setSpacing(group->spacing());
    // Top alignment through a stretch below rather than the layout's own
    // alignment: an aligned layout gets only its one-line size hint, which
    // cuts word-wrapped labels in two-line languages.
    group->addLayout(inner);
    group->addStretch();
}
