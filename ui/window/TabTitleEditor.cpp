/*
 * A frameless line edit for renaming a tab, up to 80 characters, that ends itself once. Enter or
 * losing focus commits, Escape cancels, and finish() passes the outcome to commit before deleting
 * the editor later.
 */
#include "ui/window/TabTitleEditor.h"

#include "ui/kit/Role.h"

#include <QKeyEvent>

namespace vn {

TabTitleEditor::TabTitleEditor(QWidget* parent)
    : QLineEdit(parent)
{
    setObjectName(QStringLiteral("tabTitleEditor"));
    setRole(this, Role::TabTitleField);
    setFrame(false);
    setMaxLength(80);
}

TabTitleEditor::~TabTitleEditor() = default;

void TabTitleEditor::finish(bool accepted)
{
    // The flag keeps a second ending from calling commit again, such as a focus loss arriving
    // after Enter or Escape.
    if (finished)
        return;
    finished = true;
    if (commit)
        commit(accepted);
    deleteLater();
}

void TabTitleEditor::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        finish(false);
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        finish(true);
        event->accept();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void TabTitleEditor::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    finish(true);
}

} // namespace vn
