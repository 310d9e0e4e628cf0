#include "wizards/directorydialog.h"

#include <QCompleter>

#include <QAbstractItemView>
#include <QAbstractButton>
#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include "platform/pathmap.h"
#include "wizards/wizardbox.h"

namespace {

// The file dialog's own names for its views and actions.
const char* const kViewNames[] = {"listView", "treeView"};
const char* const kActionNames[] = {"qt_delete_action", "qt_rename_action"};
// The file system model's columns in the detail view.
constexpr int kSizeColumn = 1;
constexpr int kTypeColumn = 2;

bool IsDeleteKey(const QEvent* event) {
    return static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Delete;
}

// The drive form of a host path; empty for one outside the machine's
// drives (the host's own, drive Z:).
QString MachinePath(const QString& hostPath) {
    if (hostPath.isEmpty()) return {};
    const QString drive = QString::fromStdString(zqplat::FromHostPath(QDir::cleanPath(hostPath).toStdString()));
    if (drive.size() < 2 || drive.at(1) != u':' || drive.at(0).toUpper() == u'Z') return {};
    return drive;
}

// A typed text that names a directory in drive form: "X:..." or rooted.
bool IsDrivePathText(const QString& text) {
    return (text.size() >= 2 && text.at(0).isLetter() && text.at(1) == u':') || text.startsWith(u'\\');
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
    if (auto* tree = findChild<QTreeView*>(QStringLiteral("treeView"))) {
        // Every entry is a directory: its size is blank and its kind always
        // the same word, which the toolkit leaves untranslated in some
        // languages. What is shown is never cut, whatever the language's
        // words for the headers and dates.
        QHeaderView* header = tree->header();
        header->setSectionHidden(kSizeColumn, true);
        header->setSectionHidden(kTypeColumn, true);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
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

void DirectoryDialog::KeepToMachine() {
    if (machine_) return;
    machine_ = true;
    // The host's places and its "Look in" list of host paths give way to
    // the drive path of where the chooser is.
    for (const char* name : {"sidebar", "lookInCombo"}) {
        if (auto* widget = findChild<QWidget*>(QString::fromLatin1(name))) widget->hide();
    }
    lookInPath_ = new QLabel(this);
    lookInPath_->setObjectName(QStringLiteral("lblLookInPath"));
    lookInPath_->setTextFormat(Qt::PlainText);
    lookInPath_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (auto* combo = findChild<QComboBox*>(QStringLiteral("lookInCombo"))) {
        for (QBoxLayout* row : findChildren<QBoxLayout*>()) {
            const int at = row->indexOf(combo);
            if (at >= 0) {
                row->insertWidget(at, lookInPath_, 1);
                break;
            }
        }
    }
    if (auto* model = findChild<QFileSystemModel*>()) {
        // Queued: the file dialog finishes its own step into the directory
        // first, and a step back out of it starts from there.
        connect(model, &QFileSystemModel::rootPathChanged, this,
                [this](const QString& path) { EnteredMachineDirectory(path); }, Qt::QueuedConnection);
    }
    if (auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        // After the file dialog's own handler, which knows host paths only:
        // a typed drive path of a directory can be opened, and the name
        // field's completion would list host paths for a rooted text.
        connect(field, &QLineEdit::textChanged, this, [this](const QString& text) {
            if (!text.startsWith(u'/') && !IsDrivePathText(text)) return;
            for (QCompleter* completer : findChildren<QCompleter*>()) {
                if (completer->popup() != nullptr) completer->popup()->hide();
            }
            auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            if (buttons == nullptr || !IsDrivePathText(text.trimmed())) return;
            const QString host =
                QDir::cleanPath(QString::fromStdString(zqplat::ToHostPath(text.trimmed().toStdString())));
            const bool opens = !MachinePath(host).isEmpty() && QFileInfo(host).isDir();
            for (QAbstractButton* button : buttons->buttons()) {
                if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) button->setEnabled(opens);
            }
        });
    }
    EnteredMachineDirectory(directory().absolutePath());
}

void DirectoryDialog::EnteredMachineDirectory(const QString& hostPath) {
    const QString drivePath = MachinePath(hostPath);
    if (drivePath.isEmpty()) {
        // Outside the machine: back to where the chooser was, or drive C:.
        QString back = lastInside_;
        if (back.isEmpty()) back = QString::fromStdString(zqplat::ToHostPath("C:\\"));
        if (QDir::cleanPath(back) != QDir::cleanPath(hostPath)) setDirectory(back);
        return;
    }
    lastInside_ = hostPath;
    lookInPath_->setText(drivePath);
    // A drive's root has nothing above it on the machine.
    if (auto* up = findChild<QToolButton*>(QStringLiteral("toParentButton"))) up->setEnabled(drivePath.size() > 3);
}

void DirectoryDialog::accept() {
    auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const QString typed = field != nullptr ? field->text().trimmed() : QString();
    if (!machine_ || !IsDrivePathText(typed)) {
        QFileDialog::accept();
        return;
    }
    const QString host = QDir::cleanPath(QString::fromStdString(zqplat::ToHostPath(typed.toStdString())));
    if (MachinePath(host).isEmpty() || !QFileInfo(host).isDir()) {
        // As the file dialog refuses a missing directory, in the form typed.
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        QFileDialog::tr("%1\nDirectory not found.\nPlease verify the correct directory name was given.")
                            .arg(typed),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        ExecOverWizard(&box);
        return;
    }
    setDirectory(host);
    selectFile(host);
    if (field != nullptr) field->setText(host);
    QFileDialog::accept();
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
