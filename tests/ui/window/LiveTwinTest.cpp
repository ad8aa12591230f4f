// TCP channels are never reused, so an agent's second try after a failed
// open leaves two channels of one key: one in "error", one connected. Pages
// bound by the key (a record page restored from the workspace, the sidebar
// beside it) show the live one, whichever the registry lists first, and stay
// on it when the failed one goes. Real sockets on 127.0.0.1.

#include "WorkspaceFixture.h"

#include "core/Channel.h"
#include "tests/support/TestSupport.h"
#include "ui/kit/Combo.h"
#include "ui/pages/Instrument.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"

#include <QJsonArray>
#include <QLabel>
#include <QTcpServer>
#include <QTreeWidget>
#include <QTcpSocket>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using namespace vn;
using namespace vn::test;

namespace {

Config client(quint16 port)
{
    Config config;
    config.kind = QStringLiteral("tcp-client");
    config.host = QStringLiteral("127.0.0.1");
    config.network_port = port;
    return config;
}

// A channel of `config` whose open failed: nothing listens on its port yet.
Channel* failed(Engine& engine, const Config& config)
{
    Channel* channel = engine.open(config);
    if (!QTest::qWaitFor([&] { return channel->hasFailed(); }, 20000))
        return nullptr;
    return channel;
}

void writeJsonPage(WorkspaceFixture& fixture, const QString& key)
{
    fixture.writeFile(QJsonObject{
        {"widget_pages", QJsonArray{QJsonObject{{"kind", "json"}, {"source_key", key}}}},
    });
}

ControlPage* recordPage(Window* window)
{
    for (Pane* page : std::as_const(window->pages())) {
        if (ControlPage* control = page->asControl(); control && control->kind() == QLatin1String("json"))
            return control;
    }
    return nullptr;
}

} // namespace

class LiveTwinTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Both twins are there when the workspace is restored, the failed one
    // first in the registry's order: the restored page shows the live one,
    // its records and its session page in the sidebar.
    void restoredPageShowsTheLiveTwin()
    {
        WorkspaceFixture fixture;
        Engine& engine = fixture.engine;
        const quint16 port = freeTcpPort();
        const Config config = client(port);
        // Ids are random and the registry lists them in order: both twins
        // are made afresh until the failed one comes first (an even chance a
        // try).
        Channel* dead = nullptr;
        Channel* live = nullptr;
        QTcpServer listener;
        std::unique_ptr<QTcpSocket> peer;
        for (int tries = 0; tries < 64; ++tries) {
            if (dead)
                engine.remove(dead->id());
            if (live)
                engine.remove(live->id());
            peer.reset();
            listener.close();
            dead = failed(engine, config);
            QVERIFY(dead);
            QVERIFY(listener.listen(QHostAddress::LocalHost, port));
            live = engine.open(config);
            QTRY_COMPARE_WITH_TIMEOUT(live->state(), ConnectionState::Connected, 20000);
            QTRY_VERIFY_WITH_TIMEOUT(listener.hasPendingConnections(), 20000);
            peer.reset(listener.nextPendingConnection());
            QVERIFY(peer);
            peer->setParent(nullptr);
            if (dead->id() < live->id())
                break;
        }
        QVERIFY(dead->id() < live->id());
        QCOMPARE(engine.liveChannel(config.key()), live);

        writeJsonPage(fixture, config.key());
        Window* window = fixture.open();
        window->show();
        ControlPage* page = recordPage(window);
        QVERIFY(page);
        QCOMPARE(page->channel(), live);
        window->showPane(page);
        QCOMPARE(window->sidebarPage(), window->findPane(live));

        peer->write("{\"reading\": 1}\n");
        peer->flush();
        QTRY_COMPARE_WITH_TIMEOUT(page->instrument()->findChild<QTreeWidget*>()->topLevelItemCount(), 1, 20000);
        QCOMPARE(page->instrument()->statusText(), QStringLiteral("1 条解析记录 · 原始报文仍保留在收发页"));
        QCOMPARE(page->channel(), live);
    }

    // The page was restored while only the failed channel had its key; the
    // agent's retry connects a twin and the page moves to it, and stays there
    // when the failed one is closed and removed.
    void pageMovesToTheLiveTwin()
    {
        WorkspaceFixture fixture;
        Engine& engine = fixture.engine;
        const quint16 port = freeTcpPort();
        const Config config = client(port);
        writeJsonPage(fixture, config.key());
        Window* window = fixture.open();
        window->show();
        ControlPage* page = recordPage(window);
        QVERIFY(page);
        window->showPane(page);

        Channel* dead = failed(engine, config);
        QVERIFY(dead);
        QTRY_COMPARE(page->channel(), dead);

        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, port));
        Channel* live = engine.open(config);
        QTRY_COMPARE_WITH_TIMEOUT(live->state(), ConnectionState::Connected, 20000);
        QTRY_COMPARE(page->channel(), live);
        QCOMPARE(window->sidebarPage(), window->findPane(live));
        // The source list names the key once, for the live one.
        const Combo* sources = page->instrument()->sourceCombo();
        int items = 0;
        for (int index = 0; index < sources->count(); ++index) {
            if (sources->itemData(index).toString() == config.key())
                ++items;
        }
        QCOMPARE(items, 1);

        dead->close();
        QCOMPARE(page->channel(), live);
        engine.remove(dead->id());
        QTRY_COMPARE(page->channel(), live);
        QTRY_VERIFY_WITH_TIMEOUT(listener.hasPendingConnections(), 20000);
        QTcpSocket* peer = listener.nextPendingConnection();
        peer->write("{\"reading\": 2}\n");
        peer->flush();
        QTRY_COMPARE_WITH_TIMEOUT(page->instrument()->findChild<QTreeWidget*>()->topLevelItemCount(), 1, 20000);

        // With the live one gone, the failed one left is what the key has.
        listener.close();
        Channel* again = failed(engine, config);
        QVERIFY(again);
        QCOMPARE(page->channel(), live);
        engine.remove(live->id());
        QTRY_COMPARE(page->channel(), again);
    }
};

QTEST_MAIN(LiveTwinTest)
#include "LiveTwinTest.moc"
