/*
 * Stores a widget's role as an int dynamic property and reads it back, giving None for a null
 * widget or no property.
 */
#include "ui/kit/Role.h"

#include <QVariant>
#include <QWidget>

namespace vn {

namespace {

constexpr char RoleKey[] = "kitRole";

} // namespace

void setRole(QWidget* widget, Role role)
{
    widget->setProperty(RoleKey, int(role));
}

Role roleOf(const QWidget* widget)
{
    if (!widget)
        return Role::None;
    bool ok = false;
    const int value = widget->property(RoleKey).toInt(&ok);
    return ok ? Role(value) : Role::None;
}

} // namespace vn
