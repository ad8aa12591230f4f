// What each connection state means, as its row in the state table says and as
// a channel in it answers.

#include "core/Channel.h"
#include "core/ConnectionState.h"
#include "core/Engine.h"
#include "tests/support/ChannelConfigs.h"
#include "tests/support/ConnectionStates.h"
#include "tests/support/LinkSide.h"

#include <QJsonArray>
#include <QSet>
#include <QTest>

#include <optional>

using namespace vn;

namespace {

// What a holder of the type may report of a transport, as a page would call it.
template <class Holder>
concept ReportsForALink = requires(Holder& holder) {
    holder.status(ConnectionState::Error, QString());
    holder.notice(QString());
    holder.setLocalAddress(QString());
    holder.waitForDevice(QString());
    holder.serialReady(false);
};

// Only the side a channel gives its link reports how the transport stands:
// a page, which holds the channel, cannot.
static_assert(ReportsForALink<ChannelLinkSide>);
static_assert(!ReportsForALink<Channel>);

} // namespace

class ConnectionStateTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eachState_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("keepsError");
        QTest::addColumn<QString>("text");

        QTest::newRow("closed") << "closed" << false << false << false << "未连接";
        QTest::newRow("connecting") << "connecting" << false << true << false << "连接中";
        QTest::newRow("connected") << "connected" << true << true << false << "已连接";
        QTest::newRow("listening") << "listening" << true << true << false << "监听中";
        QTest::newRow("reconnecting") << "reconnecting" << false << true << true << "等待设备恢复";
        QTest::newRow("error") << "error" << false << false << true << "连接失败";
    }

    void eachState()
    {
        QFETCH(QString, key);
        QFETCH(bool, open);
        QFETCH(bool, active);
        QFETCH(bool, keepsError);
        QFETCH(QString, text);

        const std::optional<ConnectionState> state = test::stateOfKey(key);
        QVERIFY(state);
        QCOMPARE(stateKey(*state), key);
        QCOMPARE(stateText(*state), text);

        Engine engine;
        Channel* channel = engine.open(test::loopback());
        test::linkSide(*channel).status(*state, QStringLiteral("线路中断"));
        QCOMPARE(channel->state(), *state);
        QCOMPARE(channel->isOpen(), open);
        QCOMPARE(channel->isActive(), active);
        QCOMPARE(channel->error(), keepsError ? QStringLiteral("线路中断") : QString());
        QCOMPARE(channel->describe().value("state").toString(), key);

        // Without a reason, the status event says the state by its key.
        test::linkSide(*channel).status(*state);
        const QJsonArray events = engine.journal().read(0, 100, channel->id()).value("events").toArray();
        QCOMPARE(events.last().toObject().value("message").toString(), key);
    }

    // The button stops what an active state is doing; a state that is not
    // active has none of its own.
    void stopTextOnlyWhileActive()
    {
        QSet<QString> keys;
        for (const StateTraits& row : kConnectionStates) {
            keys.insert(QLatin1String(row.key));
            QCOMPARE(row.stopText != nullptr, row.active);
            QVERIFY(!row.open || row.active);
        }
        QCOMPARE(keys.size(), qsizetype(kConnectionStates.size()));
    }
};

QTEST_GUILESS_MAIN(ConnectionStateTest)
#include "ConnectionStateTest.moc"
