#include "core/ForgottenPeersNote.h"

#include <QTest>

using namespace vn;

// A channel that forgets a peer with nearly every datagram says so once a
// second at most: the first at once, the rest of that second together when
// it is over, counted and the last of them named.
class ForgottenPeersNoteTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lines_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QStringList>("last");
        QTest::addColumn<QString>("line");
        const QString head = QStringLiteral("对端超过 32 个：已忘记最久没有收到数据的 ");
        const QString what = QStringLiteral("（及其波形、解析记录和脚本结果）");
        QTest::newRow("one") << qint64(1) << QStringList{"127.0.0.1:5001"} << head + "127.0.0.1:5001" + what;
        QTest::newRow("two, both named")
            << qint64(2) << QStringList{"127.0.0.1:5001", "[::1]:5002"}
            << head + "2 个对端 127.0.0.1:5001、[::1]:5002" + what;
        QTest::newRow("three, all named")
            << qint64(3) << QStringList{"a:1", "b:2", "c:3"} << head + "3 个对端 a:1、b:2、c:3" + what;
        QTest::newRow("many, the last three named")
            << qint64(412) << QStringList{"x:7", "y:8", "z:9"}
            << head + "412 个对端" + what + "，最后忘记的 3 个是 x:7、y:8、z:9";
    }
    void lines()
    {
        QFETCH(qint64, count);
        QFETCH(QStringList, last);
        QFETCH(QString, line);
        QCOMPARE(ForgottenPeersNote::line(32, count, last), line);
    }

    // With a second far longer than the test, what follows the first line
    // waits, whatever the machine's speed, until it is flushed.
    void theFirstAtOnceTheRestTogether()
    {
        QStringList said;
        ForgottenPeersNote note(32, [&said](const QString& line) { said << line; }, 3600 * 1000);
        QVERIFY(!note.scheduled());
        note.forgot(QStringLiteral("p:1"));
        QCOMPARE(said, QStringList{ForgottenPeersNote::line(32, 1, {"p:1"})});
        QVERIFY(!note.scheduled());
        for (int port = 2; port <= 6; ++port)
            note.forgot(QStringLiteral("p:%1").arg(port));
        QCOMPARE(said.size(), 1);
        QCOMPARE(note.waiting(), qint64(5));
        QVERIFY(note.scheduled());
        note.flush();
        QCOMPARE(said.size(), 2);
        QCOMPARE(said.last(), ForgottenPeersNote::line(32, 5, {"p:4", "p:5", "p:6"}));
        QCOMPARE(note.waiting(), qint64(0));
        QVERIFY(!note.scheduled());
        // Nothing waits: a flush says nothing.
        note.flush();
        QCOMPARE(said.size(), 2);
    }

    // What waits is said by the note's own single-shot when its second is
    // over, with nothing more coming; then nothing runs.
    void theRestIsSaidWithoutMoreTraffic()
    {
        QStringList said;
        ForgottenPeersNote note(32, [&said](const QString& line) { said << line; }, 50);
        note.forgot(QStringLiteral("p:1"));
        note.forgot(QStringLiteral("p:2"));
        note.forgot(QStringLiteral("p:3"));
        // Both are said, in one line or two, however long the machine took
        // between the calls.
        QTRY_COMPARE(note.waiting(), qint64(0));
        QVERIFY(!note.scheduled());
        const QStringList whole{ForgottenPeersNote::line(32, 1, {"p:1"}),
                                ForgottenPeersNote::line(32, 2, {"p:2", "p:3"})};
        const QStringList apart{ForgottenPeersNote::line(32, 1, {"p:1"}), ForgottenPeersNote::line(32, 1, {"p:2"}),
                                ForgottenPeersNote::line(32, 1, {"p:3"})};
        QVERIFY2(said == whole || said == apart, qPrintable(said.join('\n')));
    }
};

QTEST_GUILESS_MAIN(ForgottenPeersNoteTest)
#include "ForgottenPeersNoteTest.moc"
