#pragma once

// What the bridge benchmarks stand on: the root window over an engine and its
// MCP server on a free loopback port, as start-up builds them, and a session
// page on a loopback channel the benchmark feeds as a device would. It holds
// the application too, made first and gone last.

#include "core/Channel.h"
#include "core/Config.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/window/Window.h"

#include <QApplication>
#include <QByteArray>
#include <QSize>
#include <QTemporaryDir>

#include <memory>

namespace vn::bench {

// Offscreen unless the caller chose a platform; made before the application.
struct OffscreenUnlessChosen {
    OffscreenUnlessChosen()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
};

class BridgeWindow {
public:
    BridgeWindow(int& argc, char** argv)
        : app(argc, argv)
    {
    }

    // Starts the server, builds the window (shown at `shown` when a size is
    // given) and opens the page; false when no port was free.
    bool start(QSize shown = QSize())
    {
        if (!server.start(0))
            return false;
        port = server.serverPort();
        window = std::make_unique<Window>(&engine, &server, folder.filePath(QStringLiteral("settings.json")), nullptr);
        if (shown.isValid()) {
            window->resize(shown);
            window->show();
        }
        openLoopPage();
        return true;
    }

    // Gives the channel `count` lines, `line(i)` with its end mark for the
    // i-th, the page pulling them every 500 lines as its ticks would, and
    // then ten ticks more.
    template <typename Line>
    void feed(int count, Line line)
    {
        for (int i = 0; i < count; ++i) {
            channel->receive(line(i), QString());
            if (i % 500 == 499)
                settle(1);
        }
        settle(10);
    }

    OffscreenUnlessChosen platform;
    QApplication app;
    QTemporaryDir folder;
    Engine engine;
    McpServer server{&engine};
    quint16 port = 0;
    // Made last and gone first: it holds the engine and the server.
    std::unique_ptr<Window> window;
    // A serial channel on the loopback port, and its page.
    Channel* channel = nullptr;
    SessionPage* page = nullptr;

private:
    // The channel's page, or the window's first page given the channel when
    // none was made for it.
    void openLoopPage()
    {
        Config config;
        config.port = QStringLiteral("loop://");
        channel = engine.open(config);
        page = window->findPane(channel);
        if (!page) {
            page = window->pages().first()->asSession();
            page->setChannel(channel);
        }
    }

    void settle(int ticks)
    {
        for (int i = 0; i < ticks; ++i) {
            page->tick({.whole = true});
            QCoreApplication::processEvents();
        }
    }
};

} // namespace vn::bench
