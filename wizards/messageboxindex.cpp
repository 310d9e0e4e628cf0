#include "wizards/messageboxindex.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPushButton>
#include <vector>

#include "wizards/wizardbox.h"

namespace {

// Qt's box presses a lone button on Escape and refuses the window's close
// button when it finds no escape button; the callers expect both to answer
// "no button" instead.
class IndexBox : public QMessageBox {
public:
    explicit IndexBox(QWidget* parent) : QMessageBox(parent) {}

    bool Dismissed() const { return dismissed_; }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Cancel)) {
            dismissed_ = true;
            reject();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }

    void closeEvent(QCloseEvent* event) override {
        dismissed_ = true;
        QDialog::closeEvent(event);
    }

private:
    bool dismissed_ = false;
};

}  // namespace

int MessageBoxIndex(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
                    const QStringList& buttons, int defaultButton) {
    IndexBox box(parent);
    box.setObjectName(QStringLiteral("MessageBoxIndex"));
    box.setIcon(icon);
    box.setWindowTitle(caption);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);

    // The classic box shows OK when no button is named.
    const QStringList texts = buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : buttons;
    std::vector<QPushButton*> pushButtons;
    for (int i = 0; i < texts.size(); ++i) {
        // One role for all keeps the buttons in the order given.
        QPushButton* button = box.addButton(texts.at(i), QMessageBox::ActionRole);
        button->setObjectName(QStringLiteral("button%1").arg(i));
        pushButtons.push_back(button);
    }
    if (defaultButton >= 0 && defaultButton < static_cast<int>(pushButtons.size())) {
        box.setDefaultButton(pushButtons[static_cast<size_t>(defaultButton)]);
    }

    ExecOverWizard(&box);
    if (box.Dismissed()) return -1;
    for (size_t i = 0; i < pushButtons.size(); ++i) {
        if (box.clickedButton() == pushButtons[i]) return static_cast<int>(i);
    }
    return -1;
}
