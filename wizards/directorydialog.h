// The install wizard's directory chooser: the toolkit's own (non-native)
// file dialog, directories only, that keeps the user from deleting or
// renaming files through it. Right-button presses and the Delete key never
// reach its two file views (list and detail), the views have no context menu
// and cannot edit names, and the dialog's delete and rename actions and
// Delete shortcuts are disabled. Creating a new folder stays possible.
//
// The chooser also filters its parent's events: right-button presses on the
// parent itself are swallowed too.
//
// KeepToMachine makes it the emulated machine's chooser: it shows where it
// is in drive form, takes typed drive paths, and never shows the host's
// directories outside the machine's drives.
//
// GUI thread only.
#pragma once

#include <QFileDialog>
#include <array>

class QAbstractItemView;
class QEvent;
class QLabel;
class QObject;

class DirectoryDialog : public QFileDialog {
public:
    DirectoryDialog(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false);
    // The same on a chooser that starts in dirName with a name filter.
    DirectoryDialog(const QString& dirName, const QString& filter, QWidget* parent = nullptr,
                    const char* name = nullptr, bool modal = false);

    // Swallows (answers true) a null object or event, a right-button press
    // and a Delete key press in a file view; everything else goes to the
    // file dialog.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Closes the chooser and the completion list of its name field with
    // it: the list is a window of its own, which would otherwise float on
    // over the wizard holding the keyboard.
    void done(int result) override;

    // From now on the chooser shows its directory as a drive path
    // ("C:\Program Files") in place of the host's "Look in" list and
    // places, keeps to the machine's drives (a step above a drive's root,
    // or any other way out, brings it back to the last directory on a
    // drive), and takes a typed drive path ("C:\Program Files",
    // "d:/data") as the directory it names.
    void KeepToMachine();

    // A typed drive path is taken as the directory it names; a missing one
    // is refused with its drive path. Everything else as the file dialog.
    void accept() override;

    // The file view on show, set by the chooser's user ("treeView" in the
    // detail mode, else "listView"); null until then. Not owned.
    QWidget* ptrFileListBox = nullptr;

private:
    void Init(QWidget* parent, const char* name, bool modal);
    // The machine's rules for a directory the chooser has entered.
    void EnteredMachineDirectory(const QString& hostPath);
    // True when object is one of the file views or a view's viewport.
    bool IsFileView(const QObject* object) const;

    // The list and the detail view, children of the dialog; null when the
    // file dialog has no such view.
    std::array<QAbstractItemView*, 2> views_{};
    bool machine_ = false;
    QLabel* lookInPath_ = nullptr;  // the drive path shown; made by KeepToMachine
    QString lastInside_;  // the host path of the last directory on a drive
};
