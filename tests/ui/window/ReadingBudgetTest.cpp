// Pages that are not in front read their channels fairly: one of them
// flooding never keeps another from reading what its own channel brought, so
// the shared history, which a flood turns over in a few ticks, takes no quiet
// line from any page. Real TCP peers on 127.0.0.1; the counts are checked,
// not the time.

#include "core/Channel.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"
#include "tests/support/LoopbackSockets.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/pages/ReceiveArea.h"
#include "ui/views/LogView.h"
#include "ui/window/Window.h"

#include <QLabel>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vn;

namespace {

// Listens on 127.0.0.1 for the channel's connection; once `go` is set, the
// writer runs on a thread of its own, so nothing of the window paces it.
class Peer {
public:
    using Writer = std::function<void(Peer& peer, int fd)>;

    explicit Peer(Writer writer)
    {
        m_thread = std::thread([this, writer = std::move(writer)] {
            m_fd = ::accept(m_listen.fd(), nullptr, nullptr);
            if (m_fd < 0)
                return;
            while (!go)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            writer(*this, m_fd);
            done = true;
            while (!stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    }
    ~Peer()
    {
        stop = true;
        go = true;
        // A writer waiting for room in a full link, or the accept, gives up.
        if (const int fd = m_fd; fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        m_listen.shutdown();
        m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    Config config() const
    {
        Config config;
        config.kind = QStringLiteral("tcp-client");
        config.host = QStringLiteral("127.0.0.1");
        config.network_port = m_listen.port();
        return config;
    }

    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};

private:
    test::LoopbackListener m_listen;
    std::atomic<int> m_fd{-1};
    std::thread m_thread;
};

// Writes as fast as the link takes it until stopped.
std::unique_ptr<Peer> floodPeer()
{
    return std::make_unique<Peer>([](Peer& peer, int fd) {
        QByteArray block;
        for (int line = 0; block.size() < 256 * 1024; ++line)
            block += "flood " + QByteArray::number(line).rightJustified(8, '0') + ' ' + QByteArray(84, 'f') + "\r\n";
        while (!peer.stop && test::sendWhole(fd, block)) {
        }
    });
}

// Writes `lines` numbered lines, one every 20 ms (50 a second).
std::unique_ptr<Peer> quietPeer(int lines)
{
    return std::make_unique<Peer>([lines](Peer& peer, int fd) {
        for (int line = 0; line < lines && !peer.stop; ++line) {
            if (!test::sendWhole(fd, "q=" + QByteArray::number(line).rightJustified(4, '0') + " quiet\r\n"))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

// The numbered quiet lines the page's log holds, each once.
int quietLinesShown(SessionPage* page)
{
    static const QRegularExpression number(QStringLiteral("q=(\\d{4}) quiet"));
    QSet<int> seen;
    auto matches = number.globalMatch(page->logView()->plainText());
    while (matches.hasNext())
        seen.insert(matches.next().captured(1).toInt());
    return int(seen.size());
}

} // namespace

class ReadingBudgetTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void quietPagesBehindAFloodLoseNothing_data()
    {
        QTest::addColumn<bool>("floodFirst");
        QTest::addColumn<int>("quietBehind");
        QTest::newRow("flood opened first, 6 quiet pages behind") << true << 6;
        QTest::newRow("flood opened last, 6 quiet pages behind") << false << 6;
        QTest::newRow("flood opened first, 30 quiet pages behind") << true << 30;
        QTest::newRow("flood opened last, 30 quiet pages behind") << false << 30;
    }

    void quietPagesBehindAFloodLoseNothing()
    {
        QFETCH(bool, floodFirst);
        QFETCH(int, quietBehind);
        constexpr int Lines = 150;

        QTemporaryDir folder;
        Engine engine;
        McpServer server(&engine);
        auto window =
            std::make_unique<Window>(&engine, &server, folder.filePath(QStringLiteral("settings.json")), nullptr);
        window->resize(1200, 800);
        window->show();

        const std::unique_ptr<Peer> flood = floodPeer();
        std::vector<std::unique_ptr<Peer>> quiet;
        Channel* floodChannel = nullptr;
        std::vector<Channel*> quietChannels;
        if (floodFirst)
            floodChannel = engine.open(flood->config());
        // The last quiet one is the page in front.
        for (int index = 0; index <= quietBehind; ++index) {
            quiet.push_back(quietPeer(Lines));
            quietChannels.push_back(engine.open(quiet.back()->config()));
        }
        if (!floodFirst)
            floodChannel = engine.open(flood->config());
        QTRY_COMPARE_WITH_TIMEOUT(floodChannel->state(), ConnectionState::Connected, 20000);
        for (Channel* channel : quietChannels)
            QTRY_COMPARE_WITH_TIMEOUT(channel->state(), ConnectionState::Connected, 20000);

        std::vector<SessionPage*> quietPages;
        for (Channel* channel : quietChannels) {
            quietPages.push_back(window->findPane(channel));
            QVERIFY(quietPages.back());
        }
        SessionPage* floodPage = window->findPane(floodChannel);
        QVERIFY(floodPage);
        window->showPane(quietPages.back());
        QVERIFY(!floodPage->isVisible());
        for (int index = 0; index < quietBehind; ++index)
            QVERIFY(!quietPages[std::size_t(index)]->isVisible());

        flood->go = true;
        for (auto& peer : quiet)
            peer->go = true;
        // The flood runs until every quiet line has come.
        const auto allShown = [&] {
            for (SessionPage* page : quietPages) {
                if (quietLinesShown(page) < Lines)
                    return false;
            }
            return true;
        };
        const auto allSent = [&] {
            for (auto& peer : quiet) {
                if (!peer->done)
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(allSent(), 120000);
        // The flood has been read over the whole time, turning the history over.
        QVERIFY(engine.journal().oldestSeq() > 1);
        QTRY_VERIFY_WITH_TIMEOUT(allShown(), 60000);
        flood->stop = true;

        for (std::size_t index = 0; index < quietPages.size(); ++index) {
            SessionPage* page = quietPages[index];
            const QString text = page->logView()->plainText();
            QVERIFY2(!text.contains(QStringLiteral("部分旧数据已被历史缓冲区覆盖")), qPrintable(QString::number(index)));
            QVERIFY2(!text.contains(QStringLiteral("已跳到最新数据")), qPrintable(QString::number(index)));
            QCOMPARE(page->receiveArea()->logMissing(), qint64(0));
            QCOMPARE(page->receiveArea()->terminalMissing(), qint64(0));
            QVERIFY(page->findChild<QLabel*>(QStringLiteral("receiveMissing"))->isHidden());
            QCOMPARE(quietLinesShown(page), Lines);
        }
        window.reset();
    }
};

QTEST_MAIN(ReadingBudgetTest)
#include "ReadingBudgetTest.moc"
