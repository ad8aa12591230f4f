#pragma once

#include "ui/kit/PlainText.h"

#include <QDialogButtonBox>
#include <QList>
#include <QSize>
#include <QString>

class QDialog;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QBoxLayout;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace vn {

class Combo;

// Small builders that give every form the same spacing and style keys. None
// gives the new widget a parent: the layout it is placed in owns it.

// A horizontal box layout on `parent` (may be null), margins 0, spacing 8.
QHBoxLayout* horizontal(QWidget* parent);

// A push button with a pointing-hand cursor. Its look is its role
// (`withRole(button(…), Role::PrimaryButton)`), not its object name.
QPushButton* button(const QString& text, const QString& objectName);

QLabel* label(const QString& text, const QString& objectName);

// A Combo with the items; `current`, when not empty, becomes the current text.
Combo* combo(const QList<QString>& items, const QString& current, bool editable);

// A frameless, widget-resizable scroll area around `content` that grows
// sideways and lets its parent decide its height.
QScrollArea* scrollPanel(QWidget* content, const QString& objectName);

// The row of buttons that ends a dialog: `accept` captioned `acceptText`,
// then "取消", and the `more` standard buttons, which the caller captions and
// wires. Accepting and cancelling close `dialog` with accept() and reject().
QDialogButtonBox* dialogButtons(QDialog* dialog, QDialogButtonBox::StandardButton accept,
                                const QString& acceptText, QDialogButtonBox::StandardButtons more = {});

// Moves every item of the dialog's box layout but the last (the button row)
// into a scrolling "dialogContent" so the buttons stay in view on small
// screens; then gives the dialog the minimum size, a size grip and a maximize
// button, and keeps at least its former size.
void makeDialogScrollable(QDialog* dialog, const QSize& minimumSize);

// The same scrolling "dialogContent", added to the dialog's box layout before
// its content is made; returns the content's layout. What is placed in it is
// parented once, where a built form would be moved. Items added to `layout`
// afterwards (the button row) stay in view below it.
QVBoxLayout* scrollingDialogContent(QBoxLayout* layout);

} // namespace vn
