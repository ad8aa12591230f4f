#pragma once

#include "core/Channel.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"
#include "tests/support/ChannelConfigs.h"
#include "tests/support/FileDialogs.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/window/Window.h"
#include "ui/window/Workspace.h"

#include <QApplication>
#include <QFileDialog>
#include <QJsonArray>
#include <QLineEdit>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace vn::test {

// A real root window over its own engine, server and workspace file.
struct PageFixture {
    QTemporaryDir folder;
    Engine engine;
    McpServer server{&engine};
    std::unique_ptr<Window> window;

    PageFixture()
    {
        window = std::make_unique<Window>(&engine, &server, folder.filePath(QStringLiteral("settings.json")), nullptr);
        window->resize(1200, 800);
        window->show();
    }
    ~PageFixture() { window.reset(); }

    // Opens a channel; the window binds a page to it.
    SessionPage* open(const Config& config, Channel** opened = nullptr)
    {
        Channel* channel = engine.open(config);
        if (opened)
            *opened = channel;
        SessionPage* page = window->findPane(channel);
        if (!page) {
            SessionPage* shown = window->current() ? window->current()->asSession() : nullptr;
            page = shown && !shown->channel() ? shown : window->newConnection();
            page->setChannel(channel);
        }
        window->showPane(page);
        return page;
    }

    QString statusMessage() const { return window->statusBar()->currentMessage(); }
};

// The page's own record of its connection, of another kind.
inline void setConnectionKind(Pane& page, const QString& kind)
{
    Config record = page.config();
    record.kind = kind;
    page.setConfig(record);
}

// Runs `action` on the first top-level widget of type T with that object name
// once it shows (modal dialogs and menus run their own loop meanwhile).
template <typename T>
void whenShown(const QString& name, std::function<void(T*)> action)
{
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, name, action]() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* found = qobject_cast<T*>(widget);
            if (found && found->isVisible() && found->objectName() == name) {
                poll->stop();
                poll->deleteLater();
                action(found);
                return;
            }
        }
    });
    poll->start();
}

} // namespace vn::test
