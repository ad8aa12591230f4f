#include "ui/kit/KitStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QRadioButton>
#include <QStyleFactory>

namespace vn {

namespace {

// Check boxes and radio buttons keep Qt's keys: Enter there belongs to the
// form or dialog around them.
bool clickedByEnter(const QWidget* widget)
{
    return qobject_cast<const QAbstractButton*>(widget) && !qobject_cast<const QCheckBox*>(widget)
           && !qobject_cast<const QRadioButton*>(widget);
}

class EnterClicks : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button)
            return false;
        // A held key clicks once: a repeating Enter on "发送" would send a
        // packet per repeat.
        if (!key->isAutoRepeat())
            button->click();
        return true;
    }
};

} // namespace

KitStyle::KitStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    , enterClicks(new EnterClicks(this))
{
}

void KitStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    if (clickedByEnter(widget))
        widget->installEventFilter(enterClicks);
}

void KitStyle::unpolish(QWidget* widget)
{
    if (clickedByEnter(widget))
        widget->removeEventFilter(enterClicks);
    QProxyStyle::unpolish(widget);
}

void installKitStyle()
{
    if (!qobject_cast<KitStyle*>(QApplication::style()))
        QApplication::setStyle(new KitStyle);
}

} // namespace vn
