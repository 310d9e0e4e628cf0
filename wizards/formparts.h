// Building blocks the wizard forms share: the white header band across the
// top of every wizard page, the frame that stands for a classic button group,
// spacers and size policies in the forms' own terms.
//
// The forms create their widgets and layouts with these and keep pointers to
// them as members; every widget made here is owned by its parent widget and
// every layout by the widget or layout it was placed on. GUI thread only.
#pragma once

#include <QPalette>
#include <QSizePolicy>
#include <QString>

class QLayout;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPixmap;
class QSpacerItem;
class QWidget;

// The header band's palette: the grey 3D colours of a classic dialog with a
// white window and base, black text (grey when disabled).
QPalette HeaderPalette();

// A spacer of the given size hint and policies (horizontal, vertical).
QSpacerItem* NewSpacer(int width, int height, QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical);

// Sets both policies and keeps the widget's own height-for-width flag.
void SetSizePolicy(QWidget* widget, QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical);

// One page's header band: a sunken box frame painted with the header palette
// holding, left to right, the logo, a stretch, the title and a stretch.
struct HeaderBand {
    QFrame* frame = nullptr;
    QHBoxLayout* layout = nullptr;  // on the frame, margin 11
    QLabel* logo = nullptr;
    QLabel* title = nullptr;
};

// Object names of a header band's parts, in the order the band makes them.
struct HeaderBandNames {
    const char* frame;
    const char* layout;
    const char* logo;
    const char* title;
};

// Makes the band as a child of parent. The frame is Expanding/Preferred,
// the title takes strong focus and both carry the header palette and paint
// their background; layoutSpacing is the spacing of the frame's row.
HeaderBand NewHeaderBand(QWidget* parent, const HeaderBandNames& names, const QPixmap& logo, int layoutSpacing);

// A classic button group box: a frame without a border, child of parent,
// holding a vertical group layout with the given margin and spacing. The
// radio buttons made as the box's children are exclusive among themselves,
// as siblings of one parent are. The caller adds its inner layout with
// AddToGroupBox.
QFrame* NewButtonGroupBox(QWidget* parent, const char* name, int margin, int spacing);
// Places inner in the box's group layout, aligned to the top; inner takes
// the group layout's spacing.
void AddToGroupBox(QFrame* box, QLayout* inner);

// From now on the label is enabled exactly while its field is: a grey label
// beside a field that takes input, or a black one beside a field that
// takes none, tells the user something untrue.
void LabelFollowsField(QLabel* label, QWidget* field);

// Return and Enter in field, while it shows no list of its own, go to its
// window as on every other field (the window's default button), rather
// than being kept by the field.
void ReturnGoesToWindow(QWidget* field);

// A read-only text box that Tab reaches draws a frame in the highlight
// colour while it has the keyboard: the style draws none for it, so the
// focus would seem to be nowhere.
void ShowFocusFrame(QWidget* textBox);

// A new widget of class W, child of parent, with the given object name.
template <class W>
W* NewNamed(QWidget* parent, const char* name) {
    W* widget = new W(parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A new layout of class L (no parent) with the given object name, margin 0
// and spacing; the caller places it.
template <class L>
L* NewLayout(const char* name, int spacing) {
    L* layout = new L;
    layout->setObjectName(QString::fromLatin1(name));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}
