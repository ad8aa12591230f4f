// Pages of 100 buttons at rest (push, tool and icon buttons, a few checkable
// and checked, a few accent-filled) built, polished and shown under the
// program's style sheet. Prints, for one page, the widgets it holds, how many
// of them are motion overlays and focus rings, the heap it takes (mallinfo2)
// and how long building and showing it takes.
#include "ui/kit/IconButton.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/Role.h"
#include "ui/kit/Theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QPushButton>
#include <QToolButton>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace vn;

namespace {

constexpr int Buttons = 100;
constexpr int Pages = 30;

std::size_t heapInUse()
{
    return mallinfo2().uordblks;
}

std::unique_ptr<QWidget> makePage()
{
    auto page = std::make_unique<QWidget>();
    auto* grid = new QGridLayout(page.get());
    for (int i = 0; i < Buttons; ++i) {
        QAbstractButton* button = nullptr;
        switch (i % 4) {
        case 0:
            button = new QPushButton(QStringLiteral("Send %1").arg(i));
            break;
        case 1:
            button = new QToolButton;
            button->setText(QStringLiteral("T%1").arg(i));
            break;
        case 2:
            button = new IconButton(QStringLiteral("gear"), QStringLiteral("Settings"));
            break;
        default:
            button = new QPushButton(QStringLiteral("Loop %1").arg(i));
            button->setCheckable(true);
            break;
        }
        if (i % 20 == 0) {
            button->setObjectName(QStringLiteral("primary"));
            setRole(button, Role::PrimaryButton);
        }
        if (i % 12 == 3) {
            button->setChecked(true);
        }
        grid->addWidget(button, i / 10, i % 10);
    }
    page->resize(1200, 600);
    return page;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    installKitStyle();
    applyKitTheme(Theme());
    // A first page warms the style's caches, fonts and icons.
    makePage()->show();
    QApplication::processEvents();

    std::vector<std::unique_ptr<QWidget>> pages;
    std::vector<double> openMs;
    const std::size_t before = heapInUse();
    for (int i = 0; i < Pages; ++i) {
        QElapsedTimer timer;
        timer.start();
        pages.push_back(makePage());
        pages.back()->show();
        QApplication::processEvents();
        openMs.push_back(timer.nsecsElapsed() / 1e6);
        pages.back()->hide();
    }
    const std::size_t after = heapInUse();

    QWidget* page = pages.front().get();
    const qsizetype widgets = page->findChildren<QWidget*>().size();
    const qsizetype overlays = page->findChildren<QWidget*>(QStringLiteral("buttonMotion")).size();
    const qsizetype halos = page->findChildren<QWidget*>(QStringLiteral("buttonHalo")).size();
    std::sort(openMs.begin(), openMs.end());
    std::printf("button motion: %d pages of %d buttons at rest\n", Pages, Buttons);
    std::printf("  widgets a page:            %lld (the %d buttons included)\n",
                static_cast<long long>(widgets), Buttons);
    std::printf("  motion overlays, halos:    %lld, %lld\n", static_cast<long long>(overlays),
                static_cast<long long>(halos));
    std::printf("  heap a page:               %.1f KiB\n", (after - before) / 1024.0 / Pages);
    std::printf("  build and show a page:     median %.2f ms, worst %.2f ms\n", openMs.at(openMs.size() / 2),
                openMs.back());
    return 0;
}
