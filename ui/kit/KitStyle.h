#pragma once

#include <QProxyStyle>

namespace vn {

// The program's widget style: Fusion, and keys that every button answers the
// same way. Enter and Return on a focused push, tool or icon button click it,
// as Space does; Qt does that only for the buttons of a dialog. Each such
// button gets one small key filter when the style polishes it, so no other
// widget's events pass through it.
class KitStyle : public QProxyStyle {
    Q_OBJECT
public:
    KitStyle();

    using QProxyStyle::polish;
    using QProxyStyle::unpolish;
    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;

private:
    QObject* enterClicks;
};

// Makes KitStyle the application style; start-up calls it once.
void installKitStyle();

} // namespace vn
