#pragma once

#include "ui/kit/Theme.h"

#include <QProxyStyle>

namespace vn {

// The program's widget style: Fusion underneath, and the program's whole look
// on top, drawn from the Theme: windows, panels and cards by object name,
// fields, buttons, tabs, menus, lists, scroll bars and sliders. No widget
// needs a style sheet for it, so building a page matches no rules and keeps
// no per-widget rule caches.
//
// It also makes every push, tool and icon button answer Enter and Return as
// Space does (Qt does that only for the buttons of a dialog): each such
// button gets one small key filter when the style polishes it.
class KitStyle : public QProxyStyle {
    Q_OBJECT
public:
    KitStyle();

    const Theme& theme() const { return m_theme; }
    // Takes a new palette; applyKitTheme repaints the widgets that show it.
    void setTheme(const Theme& theme);

    using QProxyStyle::polish;
    using QProxyStyle::unpolish;
    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

    // The application's palette for a theme: what every widget draws its
    // text, fields and selections from unless the style says otherwise.
    static QPalette palette(const Theme& theme);

private:
    // What polish sets on a widget; polish remembers what it changed, for unpolish.
    void polishLook(QWidget* widget);
    bool drawButton(ControlElement element, const QStyleOption* option, QPainter* painter,
                    const QWidget* widget) const;
    bool drawTab(ControlElement element, const QStyleOption* option, QPainter* painter,
                 const QWidget* widget) const;
    bool drawMenu(ControlElement element, const QStyleOption* option, QPainter* painter,
                  const QWidget* widget) const;
    bool drawItem(ControlElement element, const QStyleOption* option, QPainter* painter,
                  const QWidget* widget) const;
    bool drawProgress(ControlElement element, const QStyleOption* option, QPainter* painter,
                      const QWidget* widget) const;
    void drawCombo(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const;
    void drawSpinBox(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const;
    void drawScrollBar(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const;
    void drawSlider(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const;
    void drawToolButton(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const;

    Theme m_theme;
    QObject* enterClicks;
    // True while a tab's label is drawn in its content already.
    mutable bool m_tabLabel = false;
};

// Makes KitStyle the application style; start-up calls it once.
void installKitStyle();

// Makes KitStyle the application style if it is not yet, gives it and the
// application palette this theme, makes the interface font the
// application's, hands the theme to the button motion,
// installs the keyboard-focus marking (once per process), and brings every
// widget already made up to date.
void applyKitTheme(const Theme& theme);

// The theme the application style draws with (the light one without KitStyle).
const Theme& kitTheme();

} // namespace vn
