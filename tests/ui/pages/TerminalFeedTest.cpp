// What waits for a terminal that has never been shown is kept deflated; the
// terminal must still be handed exactly what it would have been handed: the
// same bytes, reset and cut at the same places.

#include "ui/pages/TerminalFeed.h"
#include "ui/views/TerminalView.h"

#include <QRandomGenerator>
#include <QTest>

using namespace vn;

namespace {

enum class Cut {
    None,   // everything waits for the terminal
    Lost,   // the oldest bytes go for their size, and are said lost
    Unseen,   // the oldest lines go, ones the terminal would not have kept
};

QByteArray waveLines(qsizetype size)
{
    QByteArray out;
    for (int n = 0; out.size() < size; ++n)
        out += "@wave a=" + QByteArray::number(n) + ",b=4.571,peer3=1\r\n";
    return out;
}

QByteArray jsonLines(qsizetype size)
{
    QRandomGenerator random(3);
    QByteArray out;
    for (int n = 0; out.size() < size; ++n)
        out += "{\"seq\":" + QByteArray::number(n) + ",\"values\":[" + QByteArray::number(random.bounded(100000))
               + "," + QByteArray::number(random.bounded(100000)) + "],\"ok\":true}\r\n";
    return out;
}

// Lines that take three rows of the terminal, so that what it keeps is far
// fewer bytes than what a terminal not yet shown holds.
QByteArray longLines(qsizetype size)
{
    QByteArray out;
    for (int n = 0; out.size() < size; ++n) {
        const QByteArray head = "line " + QByteArray::number(n) + ' ';
        out += head + QByteArray(200 - head.size() - 1, char('a' + n % 26)) + '\n';
    }
    return out;
}

QByteArray binaryWithoutLineFeeds(qsizetype size)
{
    QRandomGenerator random(5);
    QByteArray out(size, Qt::Uninitialized);
    for (char& byte : out) {
        byte = char(random.bounded(256));
        if (byte == '\n')
            byte = '.';
    }
    return out;
}

} // namespace

class TerminalFeedTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void heldBytesReachTheTerminal_data()
    {
        QTest::addColumn<QByteArrayList>("parts");   // a reset between each two
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<Cut>("cut");
        const QString utf8 = QStringLiteral("UTF-8");
        QTest::newRow("held then run") << QByteArrayList{jsonLines(300 * 1024)} << utf8 << Cut::None;
        QTest::newRow("reset in the middle")
            << QByteArrayList{waveLines(150 * 1024), jsonLines(200 * 1024)} << utf8 << Cut::None;
        QTest::newRow("skip for size") << QByteArrayList{longLines(1536 * 1024)} << utf8 << Cut::Lost;
        QTest::newRow("line bound inside a deflated block")
            << QByteArrayList{waveLines(900 * 1024)} << utf8 << Cut::Unseen;
        // Every byte its own character, so that no byte goes unseen.
        QTest::newRow("binary without line feeds")
            << QByteArrayList{binaryWithoutLineFeeds(1536 * 1024)} << QStringLiteral("ISO-8859-1") << Cut::Lost;
    }

    // Received in reads of 2 KiB and held a tick's worth at a time, then
    // worked off once the terminal is shown: the terminal ends as one handed
    // what was held, from a fresh start after a cut.
    void heldBytesReachTheTerminal()
    {
        QFETCH(QByteArrayList, parts);
        QFETCH(QString, encoding);
        QFETCH(Cut, cut);
        constexpr qsizetype kRead = 2048;
        constexpr qsizetype kTick = 64 * 1024;

        TerminalView terminal;
        TerminalFeed feed(terminal);
        feed.resetHere(encoding);
        qsizetype received = 0;
        qsizetype lost = 0;
        for (qsizetype part = 0; part < parts.size(); ++part) {
            if (part > 0)
                feed.resetHere(encoding);
            for (qsizetype at = 0; at < parts[part].size(); at += kRead) {
                feed.add(parts[part].mid(at, kRead));
                received += std::min(kRead, parts[part].size() - at);
                if (received % kTick == 0)
                    lost += feed.hold(encoding);
            }
            lost += feed.hold(encoding);
        }
        QCOMPARE(feed.held(), feed.waiting());
        const qsizetype cutAt = received - feed.waiting();
        QCOMPARE(cutAt > 0, cut != Cut::None);
        QCOMPARE(lost, cut == Cut::Lost ? cutAt : 0);
        const QByteArray stream = parts.join();
        if (cutAt > 0 && stream.contains('\n'))
            QCOMPARE(stream.at(cutAt - 1), '\n');
        // No line the terminal would have kept goes unseen.
        if (cut == Cut::Unseen)
            QVERIFY(stream.mid(cutAt).count('\n') >= TerminalFeed::kKeptLines);

        while (feed.waiting() > 0)
            QCOMPARE(feed.run(0, encoding), qsizetype(0));

        // What was held, from the cut on.
        TerminalView held;
        held.reset(encoding);
        qsizetype at = 0;
        for (qsizetype part = 0; part < parts.size(); ++part) {
            if (part > 0 && at > cutAt)
                held.reset(encoding);
            const qsizetype from = std::max<qsizetype>(0, cutAt - at);
            if (from < parts[part].size())
                held.feed(parts[part].mid(from));
            at += parts[part].size();
        }
        QCOMPARE(terminal.text(), held.text());

        // The whole of it, when what was cut would have left the terminal anyway.
        if (cut != Cut::Lost) {
            TerminalView whole;
            for (qsizetype part = 0; part < parts.size(); ++part) {
                whole.reset(encoding);
                whole.feed(parts[part]);
            }
            QCOMPARE(terminal.text(), whole.text());
        }
    }
};

QTEST_MAIN(TerminalFeedTest)
#include "TerminalFeedTest.moc"
