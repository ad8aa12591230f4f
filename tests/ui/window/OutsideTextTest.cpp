// Names, ports, device words, agent texts and peer errors reach the main
// window's tabs, sidebar, status line, toasts and message boxes: each place
// shows them as the characters they are and loads nothing they name.

#include "core/Channel.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"
#include "tests/support/LinkSide.h"
#include "tests/ui/kit/OutsideText.h"
#include "tests/ui/window/WorkspaceFixture.h"
#include "ui/kit/ConnectionBar.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/window/PortText.h"
#include "ui/window/StartupNotice.h"
#include "ui/window/PortPoll.h"
#include "ui/window/Window.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <memory>

using namespace vn;

namespace {

// The part of a long text every place keeps in sight; it holds the markup.
QString head(const QString& text)
{
    return text.left(200);
}

} // namespace

class OutsideTextTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::WorkspaceFixture> desk;
    Window* window = nullptr;
    QJsonArray ports;

    template <typename T>
    T* child(const char* name) const
    {
        return window->findChild<T*>(QLatin1String(name));
    }

    // Hovers the middle of a widget and returns what its tip shows.
    static QString hoverOver(QWidget* widget) { return test::hover(widget, widget->rect().center()); }

private Q_SLOTS:
    void init()
    {
        desk = std::make_unique<test::WorkspaceFixture>();
        window = desk->open();
        window->portPoll()->setProvider([this] { return ports; });
        window->resize(1280, 800);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }

    void cleanup()
    {
        desk.reset();
        ports = {};
    }

    // An agent names a connection; the system or the peer reports an error.
    void connectionNameAndError_data() { test::outsideTextRows(); }
    void connectionNameAndError()
    {
        QFETCH(QString, text);
        test::ResourceLoads loads;
        Config config;
        config.port = QStringLiteral("loop://");
        config.name = text;
        Channel* channel = desk->engine.open(config);
        QTRY_COMPARE(channel->state(), ConnectionState::Connected);
        test::linkSide(*channel).status(ConnectionState::Error, text);
        window->syncConnections();
        SessionPage* page = window->findPane(channel);
        QVERIFY(page);
        window->showPane(page);
        window->updateStatus();
        test::paint(window);

        ConnectionBar* tabs = window->tabs();
        const int index = paneIndex(tabs, page);
        QCOMPARE(tabs->tabText(index), text);
        const QString tabTip = test::hover(tabs, tabs->tabRect(index).center());
        QCOMPARE(tabTip, test::tipOf(text + QStringLiteral(" · ") + stateText(channel->state()) + u'\n' + text));
        for (const char* name : {"connectionState", "connectionLed"}) {
            const QString tip = hoverOver(child<QWidget>(name));
            QVERIFY2(tip.contains(head(text)), name);
        }
        QCOMPARE(hoverOver(child<QLabel>("statusText")), test::tipOf(text));
        QCOMPARE(loads.count(), 0);
    }

    // What a device says of itself: in the port list, the port's details and
    // its tool tips.
    void deviceDescription_data() { test::outsideTextRows(); }
    void deviceDescription()
    {
        QFETCH(QString, text);
        test::ResourceLoads loads;
        const QJsonObject port{{"port", "ttyUSB9"},
                               {"description", text},
                               {"hwid", ""},
                               {"manufacturer", text},
                               {"serial_number", ""},
                               {"system_location", "/dev/ttyUSB9"},
                               {"vendor_id", QJsonValue()},
                               {"product_id", QJsonValue()},
                               {"usb_serial_jtag", false}};
        ports = {port};
        window->refreshPorts();
        auto* box = child<QComboBox>("serialPort");
        const int index = box->findText(QStringLiteral("ttyUSB9"));
        QVERIFY(index > 0);
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
        window->updateStatus();
        test::paint(window);

        const QString full = QStringLiteral("ttyUSB9\n") + portDescription(port, true);
        QCOMPARE(test::shownText(box->itemData(index, Qt::ToolTipRole).toString()), test::tipOf(full));
        QCOMPARE(hoverOver(box), test::tipOf(full));
        auto* details = child<QLabel>("portDetails");
        QCOMPARE(details->textFormat(), Qt::PlainText);
        QVERIFY(details->text().contains(text));
        QCOMPARE(hoverOver(details), test::tipOf(full));
        QCOMPARE(loads.count(), 0);
    }

    // An agent's name, its call's summary and the error it got: toast, status
    // line and their tips.
    void agentActivity_data() { test::outsideTextRows(); }
    void agentActivity()
    {
        QFETCH(QString, text);
        test::ResourceLoads loads;
        window->showAiActivity(QJsonObject{{"tool", "send_data"},
                                           {"client", text},
                                           {"summary", text},
                                           {"status", "error"},
                                           {"error", text},
                                           {"time", "2026-01-02T03:04:05.678Z"},
                                           {"duration_ms", 5}});
        test::paint(window);
        auto* toast = child<QWidget>("aiToast");
        QTRY_VERIFY(toast->isVisible());
        auto* toastText = child<QLabel>("aiToastText");
        auto* status = child<QLabel>("aiStatus");
        for (QLabel* label : {toastText, status}) {
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QVERIFY(label->text().startsWith(QStringLiteral("AI · 失败 · ")));
            // The tip starts with the summary; a long one is cut in the tip.
            QVERIFY(hoverOver(label).startsWith(text.size() > kMaxToolTipLength ? test::tipOf(text) : text));
        }
        QCOMPARE(loads.count(), 0);
    }

    // The agent tools whose configuration does not match are named in the
    // MCP status tip, with what their check said.
    void agentChecks_data() { test::outsideTextRows(); }
    void agentChecks()
    {
        QFETCH(QString, text);
        test::ResourceLoads loads;
        desk->server.setAgentChecks(QJsonArray{
            QJsonObject{{"agent", "codex"}, {"name", text}, {"status", text}, {"matches", false}}});
        window->updateStatus();
        test::paint(window);
        auto* mcp = child<QLabel>("mcpStatus");
        QCOMPARE(mcp->textFormat(), Qt::PlainText);
        QVERIFY(hoverOver(mcp).contains(head(text)));
        QCOMPARE(loads.count(), 0);
    }

    // A start-up notice names files and quotes the system.
    void startupNotice_data() { test::outsideTextRows(); }
    void startupNotice()
    {
        QFETCH(QString, text);
        test::ResourceLoads loads;
        QWidget owner;
        new StartupNotice(&owner, QStringLiteral("工作区"), text);
        owner.show();
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = owner.findChild<QMessageBox*>(QStringLiteral("startupNoticeBox"))) && box->isVisible());
        test::paint(box);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->text(), text);
        QCOMPARE(loads.count(), 0);
        box->close();
    }
};

QTEST_MAIN(OutsideTextTest)
#include "OutsideTextTest.moc"
