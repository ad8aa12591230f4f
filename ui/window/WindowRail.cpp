/*
 * Builds the narrow vertical strip at a window's side. It holds a checkable button for the
 * connection sidebar at the top and a settings button at the bottom.
 */
#include "ui/window/WindowRail.h"

#include "ui/kit/IconButton.h"
#include "ui/kit/Role.h"

#include <QVBoxLayout>

namespace vn {

WindowRail::WindowRail(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("rail"));
    setRole(this, Role::Rail);
    // The fixed width of 54 minus the 9 pixel margins on each side leaves 36 pixels for the
    // buttons.
    setFixedWidth(54);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(9, 16, 9, 12);

    sidebarToggle = new IconButton(QStringLiteral("lightning"), QStringLiteral("显示 / 隐藏连接参数"), this);
    sidebarToggle->setObjectName(QStringLiteral("sidebarToggle"));
    sidebarToggle->setCheckable(true);
    // The button starts checked.
    sidebarToggle->setChecked(true);
    layout->addWidget(sidebarToggle);
    // The stretch takes the free height, which pushes the settings button to the bottom.
    layout->addStretch();

    settingsButton = new IconButton(QStringLiteral("gear"), QStringLiteral("设置"), this);
    settingsButton->setObjectName(QStringLiteral("settingsButton"));
    layout->addWidget(settingsButton);
}

} // namespace vn
