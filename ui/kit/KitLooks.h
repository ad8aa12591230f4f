#pragma once

#include "ui/kit/KitBox.h"
#include "ui/kit/Theme.h"

#include <QStyle>

#include <optional>

class QWidget;

namespace vn {

// What each kind of widget looks like in each state, as KitStyle draws it:
// the box, the text colour and weight, the least height of the content. A
// widget's object name and its style keys (dynamic properties such as
// "variant", "searchOption", "keyboardFocus") choose among the looks.

struct ButtonLook {
    KitBox box;
    QColor text;
    int weight = 400;
    int minHeight = 24;
    bool menuIndicator = true;
};

struct FieldLook {
    KitBox box;
    QColor text;
    int minHeight = 24;
};

struct TextLook {
    int pixelSize = 0;       // 0: the interface font's
    int weight = 0;          // 0: normal
    QString family;          // empty: the interface font's
    QColor colour;           // invalid: the palette's
};

ButtonLook pushButtonLook(const Theme& theme, const QWidget* widget, QStyle::State state);
ButtonLook toolButtonLook(const Theme& theme, const QWidget* widget, QStyle::State state);

FieldLook lineEditLook(const Theme& theme, const QWidget* widget, QStyle::State state);
FieldLook comboLook(const Theme& theme, const QWidget* widget, QStyle::State state);
FieldLook spinBoxLook(const Theme& theme, const QWidget* widget, QStyle::State state);
FieldLook textEditLook(const Theme& theme, const QWidget* widget);

// The painted background of a panel, card or strip named for its place, of a
// window or dialog, and of a rounded pop-up; nothing for other widgets.
std::optional<KitBox> panelLook(const Theme& theme, const QWidget* widget);

// The frame a scroll area or framed label is drawn with: its border and the
// padding its content keeps from it; nothing where Qt draws the frame.
std::optional<KitBox> frameLook(const Theme& theme, const QWidget* widget);

// Whether the look paints the whole box of a scroll area itself, its
// background and border: text editors, value trees and the lists of the font
// and file dialogs.
bool paintsScrollBox(const QWidget* widget);

// A tool tip's box.
KitBox tipLook(const Theme& theme);

// The font and colour of a label (and a few other texts) named for its place.
TextLook textLook(const Theme& theme, const QWidget* widget);

// The rows of the lists that have a look of their own: a tree of values and a
// combo box's list. `inset` is what the text keeps from the row's edges,
// `outer` what the row adds to the content's size.
struct ItemLook {
    QMargins margin;      // around the painted row
    QMargins inset;       // margin and padding: where the content starts
    QSize outer;
    int minHeight = 0;
    int radius = 0;
};
std::optional<ItemLook> itemLook(const QWidget* view);

// The side of a menu entry's check mark: its box, and the border a checked one adds.
int menuMarkSize(const QStyleOption* item);

// Whether a push button is drawn filled with the accent colour.
bool accentButton(const QWidget* widget);

// A tab's margin around its painted shape and padding around its content.
QMargins tabMargin(const QWidget* bar);
QMargins tabPadding(const QWidget* bar);

// Width of the list button at the right of a combo box.
constexpr int ComboDropDownWidth = 28;
// Width of the up and down buttons of a spin box.
constexpr int SpinButtonWidth = 24;

} // namespace vn
