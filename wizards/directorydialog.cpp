#include "wizards/directorydialog.h"

#include <QCompleter>

#include <QAbstractItemView>
#include <QAction>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QShortcut>

namespace {

// The file dialog's own names for its views and actions.
const char* const kViewNames[] = {"listView", "treeView"};
const char* const kActionNames[] = {"qt_delete_action", "qt_rename_action"};

bool IsDeleteKey(const QEvent* event) {
    return static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Delete;
}

}  // namespace

DirectoryDialog::DirectoryDialog(QWidget* parent, const char* name, bool modal) : QFileDialog(parent) {
    Init(parent, name, modal);
}

DirectoryDialog::DirectoryDialog(const QString& dirName, const QString& filter, QWidget* parent, const char* name,
                                 bool modal)
    : QFileDialog(parent, QString(), dirName, filter) {
    Init(parent, name, modal);
}

void DirectoryDialog::Init(QWidget* parent, const char* name, bool modal) {
    // The platform's own dialog (GTK's on Debian) would bypass every guard
    // below, so the toolkit's widgets are used.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly, true);
    setModal(modal);
    if (name != nullptr) setObjectName(QString::fromLatin1(name));
    setFocusPolicy(Qt::StrongFocus);

    // The file dialog deletes a directory after one question, from its
    // context menu and from a Delete shortcut that works wherever the focus
    // is in the dialog, and renames through the menu or by editing a name.
    for (size_t i = 0; i < views_.size(); ++i) {
        QAbstractItemView* view = findChild<QAbstractItemView*>(QString::fromLatin1(kViewNames[i]));
        views_[i] = view;
        if (view == nullptr) continue;
        view->setContextMenuPolicy(Qt::PreventContextMenu);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
    }
    for (const char* actionName : kActionNames) {
        if (auto* action = findChild<QAction*>(QString::fromLatin1(actionName))) action->setEnabled(false);
    }
    for (QShortcut* shortcut : findChildren<QShortcut*>()) {
        if (shortcut->key() == QKeySequence(QKeySequence::Delete) || shortcut->key() == QKeySequence(Qt::Key_Delete)) {
            shortcut->setEnabled(false);
        }
    }

    if (parent != nullptr) parent->installEventFilter(this);
}

void DirectoryDialog::done(int result) {
    for (QCompleter* completer : findChildren<QCompleter*>()) {
        if (completer->popup() != nullptr) completer->popup()->hide();
    }
    QFileDialog::done(result);
}

bool DirectoryDialog::IsFileView(const QObject* object) const {
    for (const QAbstractItemView* view : views_) {
        if (view != nullptr && (object == view || object == view->viewport())) return true;
    }
    return false;
}

bool DirectoryDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == nullptr || event == nullptr) return true;
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        return true;
    }
    // Delete in a view (ptrFileListBox is one of them) is swallowed with or
    // without a selection: without one the file dialog does nothing anyway.
    if (event->type() == QEvent::KeyPress && IsDeleteKey(event) && IsFileView(watched)) return true;
    return QFileDialog::eventFilter(watched, event);
}
