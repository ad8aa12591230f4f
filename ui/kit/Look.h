#pragma once

#include "ui/kit/BackgroundImage.h"
#include "ui/kit/Theme.h"

#include <QFont>
#include <QImage>

namespace vn {

// How the program's windows and their pages look: the palette, the font of
// the data views (log, terminal, tables), and the window and receive-area
// backgrounds with the pictures they name. A plain value; the windows share
// one, which only they change.
struct Look {
    Theme theme;
    QFont dataFont;
    BackgroundSpec windowBackground;
    BackgroundSpec receiveBackground;
    QImage windowBackgroundImage;
    QImage receiveBackgroundImage;
};

} // namespace vn
