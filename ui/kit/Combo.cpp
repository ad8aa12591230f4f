/*
 * Provides a themed QComboBox subclass and a protocol selector built on it. Combo draws a divider
 * and a chevron over the stock rendering, and hands wheel events on to the page unless its list is
 * open. It opens its list either as the stock pop-up, rounding that window before and after it is
 * shown, or, when menuPopup is set, as a QMenu of checkable actions. ProtocolCombo fills itself
 * from kConnectionKinds and sets menuPopup before each opening, so it always takes the menu path.
 */
#include "ui/kit/Combo.h"

#include "core/ConnectionKinds.h"
#include "ui/kit/ButtonMotion.h"
#include "ui/kit/Factories.h"
#include "ui/kit/Role.h"

#include <QAbstractItemView>
#include <QFrame>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

namespace vn {

Combo::Combo(QWidget* parent)
    : QComboBox(parent)
{
    // The width follows a minimum contents length of 4 characters plus the icon, not the longest
    // item, so long entries do not widen the form; any explicit minimum width is dropped as well.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(4);
    setMinimumWidth(0);
    setMaxVisibleItems(12);
}

void Combo::wheelEvent(QWheelEvent* event)
{
    // A closed combo inside a scrolling form must not swallow the page's scroll.
    if (view() && view()->isVisible()) {
        QComboBox::wheelEvent(event);
    } else {
        // An ignored wheel event is passed by Qt to the parent widget, such as an enclosing scroll
        // area.
        event->ignore();
    }
}

void Combo::paintEvent(QPaintEvent* event)
{
    // This draws on top of the style's rendering: a 10 px divider 28 px from the right edge, then
    // a chevron 8 px wide and 4 px tall centred 14 px from the right edge.
    QComboBox::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawLine(QPointF(w - 28, h / 2 - 5), QPointF(w - 28, h / 2 + 5));

    // The chevron uses the disabled text colour when the combo is disabled, the highlight colour
    // while it is hovered or its list is open, and the text colour otherwise.
    QColor chevron = palette().color(QPalette::Text);
    if (!isEnabled()) {
        chevron = palette().color(QPalette::Disabled, QPalette::Text);
    } else if (underMouse() || (view() && view()->isVisible())) {
        chevron = palette().color(QPalette::Highlight);
    }
    painter.setPen(QPen(chevron, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path(QPointF(w - 18, h / 2 - 2));
    path.lineTo(w - 14, h / 2 + 2);
    path.lineTo(w - 10, h / 2 - 2);
    painter.drawPath(path);
}

void Combo::showPopup()
{
    if (menuPopup) {
        showMenuPopup();
        return;
    }
    // The stock list sits in a container window, and roundPopupWindow applies only when that is a
    // separate QFrame window. It runs before showing only if that window is already a Qt::Popup,
    // and again after showing once it is visible, because QComboBox sizes and places the container
    // while showing it.
    QWidget* popup = view() ? view()->window() : nullptr;
    const bool frame = popup && popup != window() && qobject_cast<QFrame*>(popup);
    if (frame && popup->windowType() == Qt::Popup) {
        roundPopupWindow(popup);
    }
    QComboBox::showPopup();
    if (frame && popup->isVisible()) {
        roundPopupWindow(popup);
    }
}

void Combo::showMenuPopup()
{
    // The menu deletes itself when closed, is at least as wide as the combo and opens 1 px below
    // it. An item's tooltip, when it has one, replaces its text as the entry caption.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setMinimumWidth(width());
    for (int index = 0; index < count(); ++index) {
        const QString tip = itemData(index, Qt::ToolTipRole).toString();
        // Item texts are user data (group names, ports).
        QAction* action = menu->addAction(menuText(tip.isEmpty() ? itemText(index) : tip));
        action->setCheckable(true);
        action->setChecked(index == currentIndex());
        // Each action captures its own index. Triggering it sets that index and emits activated,
        // as a pick in the stock list would, so listeners react the same way.
        connect(action, &QAction::triggered, this, [this, index] {
            setCurrentIndex(index);
            Q_EMIT activated(index);
        });
    }
    menu->popup(mapToGlobal(QPoint(0, height() + 1)));
}

ProtocolCombo::ProtocolCombo(QWidget* parent)
    : Combo(parent)
{
    setObjectName(QStringLiteral("protocolSelector"));
    setRole(this, Role::ProtocolSelector);
    // Kinds without a label are skipped, and each item's data is its kind's key.
    for (const ConnectionKind& kind : kConnectionKinds) {
        if (kind.label)
            addItem(QString::fromUtf8(kind.label), QString::fromLatin1(kind.key));
    }
}

void ProtocolCombo::showPopup()
{
    // This forces the menu path on every opening, whatever menuPopup held before.
    menuPopup = true;
    Combo::showPopup();
}

} // namespace vn
