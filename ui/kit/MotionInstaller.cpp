#include "ui/kit/ButtonMotion.h"
#include "ui/kit/Combo.h"
#include "ui/kit/IconButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

namespace vn {

namespace {

// The theme last handed to the style; the motion overlays paint from it.
Theme motionTheme;

const char fadeName[] = "popupFade";

bool isComboPopup(QWidget* widget)
{
    return qobject_cast<QFrame*>(widget) && qobject_cast<QComboBox*>(widget->parent())
           && widget->windowType() == Qt::Popup;
}

void startPopupFade(QWidget* popup)
{
    auto* fade = popup->findChild<QVariantAnimation*>(QLatin1String(fadeName),
                                                      Qt::FindDirectChildrenOnly);
    if (!fade) {
        fade = new QVariantAnimation(popup);
        fade->setObjectName(QLatin1String(fadeName));
        fade->setDuration(120);
        fade->setEasingCurve(QEasingCurve::OutCubic);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        QObject::connect(fade, &QVariantAnimation::valueChanged, popup,
                         [popup](const QVariant& value) { popup->setWindowOpacity(value.toDouble()); });
        QObject::connect(fade, &QVariantAnimation::finished, popup,
                         [popup] { popup->setWindowOpacity(1.0); });
    }
    fade->stop();
    popup->setWindowOpacity(0.0);
    fade->start();
}

// The size of a pop-up is final only after Qt has laid it out; round it again then.
void roundAgainLater(QWidget* popup)
{
    QTimer::singleShot(0, popup, [guard = QPointer<QWidget>(popup)] {
        if (guard && guard->isVisible()) {
            roundPopupWindow(guard);
        }
    });
}

bool decorated(const QAbstractButton* button)
{
    return qobject_cast<const QPushButton*>(button) || qobject_cast<const QToolButton*>(button)
           || qobject_cast<const IconButton*>(button);
}

ButtonMotion* motionOf(const QAbstractButton* button)
{
    return button->findChild<ButtonMotion*>(QString(), Qt::FindDirectChildrenOnly);
}

class MotionInstaller : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Every event of the program passes here: the type decides first.
        const QEvent::Type type = event->type();
        switch (type) {
        case QEvent::Polish:
        case QEvent::Show:
        case QEvent::Paint:
        case QEvent::Resize:
        case QEvent::Hide:
            break;
        case QEvent::Enter:
        case QEvent::FocusIn:
            // A button at rest has no overlay yet; the one made now sees this
            // very event and starts its hover or focus ring. A disabled button
            // shows neither.
            if (auto* button = qobject_cast<QAbstractButton*>(watched);
                button && button->isEnabled() && decorated(button)) {
                motionFor(button);
            }
            return false;
        default:
            return false;
        }
        if (!watched->isWidgetType()) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(watched);
        // Every widget of the program paints through here: only pop-ups are
        // looked at further, and a widget is given its motion when polished.
        if (widget->windowType() == Qt::Popup) {
            const bool menu = qobject_cast<QMenu*>(widget) != nullptr;
            if (menu || isComboPopup(widget)) {
                // Our own combo boxes finish rounding their list as it opens:
                // its window's set-up and second polish cost every page built
                // a few milliseconds for lists most never open. Its window
                // flags are set now, while it is surely hidden.
                if (type == QEvent::Polish && dynamic_cast<Combo*>(widget->parent())) {
                    preparePopupWindow(widget);
                    return false;
                }
                return popupEvent(widget, menu, type);
            }
        }
        if (type == QEvent::Polish || type == QEvent::Show) {
            attach(widget);
        }
        return false;
    }

private:
    static bool popupEvent(QWidget* popup, bool menu, QEvent::Type type)
    {
        if (type == QEvent::Hide) {
            if (auto* fade = popup->findChild<QVariantAnimation*>(QLatin1String(fadeName),
                                                                  Qt::FindDirectChildrenOnly)) {
                fade->stop();
                popup->setWindowOpacity(1.0);
            }
            return false;
        }
        roundPopupWindow(popup);
        switch (type) {
        case QEvent::Show:
            startPopupFade(popup);
            roundAgainLater(popup);
            return false;
        case QEvent::Resize:
            roundAgainLater(popup);
            return false;
        case QEvent::Paint:
            if (menu) {
                return false;
            }
            paintComboFrame(popup);
            return true;
        default:
            return false;
        }
    }

    // The list container's own frame is square; draw the rounded one instead.
    static void paintComboFrame(QWidget* popup)
    {
        QPainter painter(popup);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(motionTheme.line, 1.0, Qt::SolidLine));
        painter.setBrush(motionTheme.panel);
        painter.drawRoundedRect(QRectF(0.5, 0.5, popup->width() - 1, popup->height() - 1), 9.5, 9.5);
    }

    void attach(QWidget* widget)
    {
        if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            if (!box->findChild<CheckBoxMotion*>(QString(), Qt::FindDirectChildrenOnly)) {
                new CheckBoxMotion(box);
            }
            return;
        }
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (!button || !decorated(button) || motionOf(button)) {
            return;
        }
        if (ButtonMotion::needsMotionAtRest(button)) {
            motionFor(button);
            return;
        }
        // A press or toggle may come from code, with no event to see: the
        // signals make the overlay then.
        connect(button, &QAbstractButton::pressed, this, &MotionInstaller::pressedAtRest, Qt::UniqueConnection);
        connect(button, &QAbstractButton::toggled, this, &MotionInstaller::toggledAtRest, Qt::UniqueConnection);
    }

    // The overlay of a button that had none, or null when it had one already.
    ButtonMotion* motionFor(QAbstractButton* button)
    {
        if (motionOf(button)) {
            return nullptr;
        }
        disconnect(button, &QAbstractButton::pressed, this, &MotionInstaller::pressedAtRest);
        disconnect(button, &QAbstractButton::toggled, this, &MotionInstaller::toggledAtRest);
        return new ButtonMotion(button);
    }

    // The overlay made here missed the signal that made it: it shows it itself.
    void pressedAtRest()
    {
        if (ButtonMotion* motion = motionFor(static_cast<QAbstractButton*>(sender()))) {
            motion->showPress();
        }
    }

    void toggledAtRest(bool on)
    {
        if (ButtonMotion* motion = motionFor(static_cast<QAbstractButton*>(sender()))) {
            motion->checked = on ? 0.0 : 1.0; // from the state it rested in
            motion->showToggle(on);
        }
    }
};

} // namespace

const Theme& buttonMotionTheme()
{
    return motionTheme;
}

void installButtonMotion(const Theme& theme)
{
    motionTheme = theme;
    static bool installed = false;
    if (!installed && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        installed = true;
        // Qt's own roll and fade would fight the rounded fade of the pop-ups.
        QApplication::setEffectEnabled(Qt::UI_AnimateCombo, false);
        QApplication::setEffectEnabled(Qt::UI_AnimateMenu, false);
        QApplication::setEffectEnabled(Qt::UI_FadeMenu, false);
        qApp->installEventFilter(new MotionInstaller(qApp));
    }
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget* widget : widgets) {
        if (qobject_cast<ButtonMotion*>(widget) || qobject_cast<CheckBoxMotion*>(widget)) {
            widget->update();
        }
    }
}

void preparePopupWindow(QWidget* popup)
{
    if (popup->property("roundedPopup").toBool())
        return;
    popup->setProperty("roundedPopup", true);
    popup->setWindowFlags(popup->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    popup->setAttribute(Qt::WA_TranslucentBackground);
    popup->setAttribute(Qt::WA_StyledBackground);
    popup->setAutoFillBackground(false);
    // The style gives a rounded pop-up a frame of its own: a frame keeps the
    // widths it was made with until told the style changed.
    QEvent changed(QEvent::StyleChange);
    QCoreApplication::sendEvent(popup, &changed);
}

void roundPopupWindow(QWidget* popup)
{
    preparePopupWindow(popup);
    if (!popup->property("roundedPopupStyled").toBool()) {
        popup->setProperty("roundedPopupStyled", true);
        popup->style()->unpolish(popup);
        popup->style()->polish(popup);
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, popup->width(), popup->height()), 10, 10, Qt::AbsoluteSize);
    const QRegion region(path.toFillPolygon(QTransform()).toPolygon(), Qt::OddEvenFill);
    if (popup->mask() != region) {
        popup->setMask(region);
    }
}

} // namespace vn
