#pragma once

#include "ui/kit/Theme.h"

#include <QList>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QCheckBox;

namespace vn {

class ButtonHalo;

// Hands the palette to the motion painters and, on the first call, installs the
// application filter that gives every push button, tool button and IconButton
// eased hover, press and checked states, every check box an animated mark and
// every menu and combo list a rounded, fading pop-up. Existing overlays repaint
// in the new colours.
void installButtonMotion(const Theme& theme);

// The palette the motion currently paints with.
const Theme& buttonMotionTheme();

// Makes a pop-up frameless and rounded (radius 10) with a matching mask. Safe to
// call repeatedly: flags and style are set once, the mask only when it changed.
void roundPopupWindow(QWidget* popup);
// The part of it that must come before the pop-up is first shown: frameless,
// translucent window flags. Costs no polish.
void preparePopupWindow(QWidget* popup);

// The transparent overlay that draws a button's eased hover, press and checked
// levels, and keeps the button's keyboard-focus ring in place. A page holds
// dozens of buttons that mostly stay at rest, so the ring and the animations
// are made when first needed; the application filter gives a button at rest
// that paints nothing its overlay only when it first would (see
// needsMotionAtRest).
class ButtonMotion : public QWidget {
    Q_OBJECT
public:
    explicit ButtonMotion(QAbstractButton* button);
    ~ButtonMotion() override;

    // Whether the overlay of this button paints anything while it is at rest,
    // and so must be there from the start.
    static bool needsMotionAtRest(const QAbstractButton* button);

    // Keeps the halo, once made, a child of the button's window.
    void trackParents();
    // Places and shows the halo while the button has keyboard focus. Only then
    // does the motion watch the button's ancestors, whose moves and resizes
    // move the button without telling it; at rest it watches the button alone.
    void syncHalo();
    bool running() const;
    void reset();

    // What the button's signals start. Public for an overlay made by the very
    // signal it must show, which its own connection does not see yet.
    void showPress();
    void showRelease();
    void showToggle(bool on);

    QAbstractButton* button;
    QPointer<ButtonHalo> halo; // made on the first keyboard focus
    QList<QPointer<QObject>> parents; // the ancestors watched while the halo shows
    // Made when first started.
    std::unique_ptr<QVariantAnimation> hoverAnimation;
    std::unique_ptr<QVariantAnimation> pressAnimation;
    std::unique_ptr<QVariantAnimation> checkedAnimation;
    double hover = 0.0;
    double press = 0.0;
    double checked = 0.0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Eases `level` from where it is to `to`.
    void animate(std::unique_ptr<QVariantAnimation>& animation, double& level, double to, int milliseconds);
    void watchAncestors(bool on);
};

// The keyboard-focus ring of one button, a child of the button's window so that
// it may overhang the button's own clipping.
class ButtonHalo : public QWidget {
public:
    ButtonHalo(QAbstractButton* button, ButtonMotion* motion, QWidget* window);

    QPointer<QAbstractButton> button;
    ButtonMotion* motion;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Makes `layer` one that only paints over what is under it: named
// `objectName`, clicks passing through, no background of its own, never the
// focus. The motion overlays and the halo are such layers.
void makePaintOnly(QWidget* layer, const QString& objectName);

// The overlay that paints a check box's indicator with an eased fill and a tick
// drawn progressively (a centred bar when partially checked).
class CheckBoxMotion : public QWidget {
    Q_OBJECT
public:
    explicit CheckBoxMotion(QCheckBox* box);

    void settle();

    QCheckBox* box;
    QVariantAnimation animation;
    double progress = 0.0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vn
