/*
 * Tests that fillConnectionsOverview and fillCallLog turn the engine's channels and the
 * McpServer's call records into QTreeWidget rows, and that plainToolTip keeps agent text from
 * being rendered as markup. Before each test, init builds a fresh Engine, an McpServer over it and
 * a shown six-column tree; cleanup destroys them in the reverse order. The helper call() makes
 * records whose time and seq are tied together, so a row's clock text can be checked against the
 * record it should hold. The call log tests check that a refresh with no new calls keeps the rows,
 * that new calls rebuild them while keeping the selection and scroll position, and that the rows
 * always mirror the server's history.
 */
#include "core/Channel.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"
#include "ui/kit/PlainText.h"
#include "ui/window/ActivityTables.h"

#include <QApplication>
#include <QHeaderView>
#include <QJsonObject>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>

using namespace vn;

namespace {

// Builds one call record for seq. The millisecond field is seq % 1000 padded to three digits, so
// seq 1 gives ".001" and seq 1234 gives ".234". The client holds markup so tests can see it shown
// as typed. The error is empty only when status is exactly "ok".
QJsonObject call(qint64 seq, const QString& summary = QString(), const QString& status = QStringLiteral("ok"))
{
    return {{"seq", seq},
            {"time", QStringLiteral("2026-03-04T05:06:07.%1Z").arg(seq % 1000, 3, 10, QLatin1Char('0'))},
            {"client", "<b>codex</b>"},
            {"tool", "read_events"},
            {"summary", summary},
            {"status", status},
            {"duration_ms", 12},
            {"error", status == QLatin1String("ok") ? "" : "<i>boom</i>"}};
}

} // namespace

class ActivityTablesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void overviewListsEveryChannel();
    void callLogColumns();
    void callLogIsRebuiltOnlyForNewCalls();
    void readerAtTheEndFollowsNewRows();
    void readerScrolledUpKeepsTheTopRow();
    void rowsFollowTheHistoryAsItTurnsOver_data();
    void rowsFollowTheHistoryAsItTurnsOver();
    void agentTextsStayPlain_data();
    void agentTextsStayPlain();

private:
    // Appends count records whose seq continues from server->callCount(). Each seq is read just
    // before its recordCall, so after 3 calls on an empty server the seqs are 1, 2, 3 and the next
    // record gets 4.
    void record(int count)
    {
        for (int index = 0; index < count; ++index)
            server->recordCall(call(server->callCount() + 1));
    }

    std::unique_ptr<Engine> engine;
    std::unique_ptr<McpServer> server;
    std::unique_ptr<QTreeWidget> tree;
};

void ActivityTablesTest::init()
{
    // The server is built over engine.get(), so cleanup resets it before the engine, and resets
    // the tree before both.
    engine = std::make_unique<Engine>();
    server = std::make_unique<McpServer>(engine.get());
    tree = std::make_unique<QTreeWidget>();
    // One column each for time, client, summary, status, duration and error, the order
    // callLogColumns checks.
    tree->setColumnCount(6);
    // A fixed size, shown and exposed, gives the viewport real geometry, so the scroll bar and
    // itemAt in the scroll tests work on real layout.
    tree->resize(700, 200);
    tree->show();
    QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
}

void ActivityTablesTest::cleanup()
{
    tree.reset();
    server.reset();
    engine.reset();
}

void ActivityTablesTest::overviewListsEveryChannel()
{
    Config config;
    config.port = QStringLiteral("loop://");
    Channel* channel = engine->open(config);
    channel->send("hello");
    QTRY_COMPARE(channel->rxBytes(), qint64(5));
    fillConnectionsOverview(tree.get(), engine.get());
    QCOMPARE(tree->topLevelItemCount(), 1);
    const QTreeWidgetItem* row = tree->topLevelItem(0);
    QCOMPARE(row->text(0), channel->name());
    QCOMPARE(row->text(1), QStringLiteral("serial"));
    QCOMPARE(row->text(2), QStringLiteral("已连接"));
    QCOMPARE(row->text(3), channel->id());
    QCOMPARE(row->text(4), QStringLiteral("5 / 5"));

    channel->close();
    // After close the channel is still listed once; only its state column changes.
    fillConnectionsOverview(tree.get(), engine.get());
    QCOMPARE(tree->topLevelItemCount(), 1);
    QCOMPARE(tree->topLevelItem(0)->text(2), QStringLiteral("未连接"));
}

void ActivityTablesTest::callLogColumns()
{
    server->recordCall(call(1, "读取 3 条事件"));
    // This call has an empty summary, so its row falls back to the tool name in column 2.
    server->recordCall(call(2, "", "error"));
    fillCallLog(tree.get(), server.get());
    QCOMPARE(tree->topLevelItemCount(), 2);
    const QTreeWidgetItem* first = tree->topLevelItem(0);
    // The clock part of the ISO time, hh:mm:ss.zzz.
    QCOMPARE(first->text(0), QStringLiteral("05:06:07.001"));
    QCOMPARE(first->text(1), QStringLiteral("<b>codex</b>"));
    QCOMPARE(first->text(2), QStringLiteral("读取 3 条事件"));
    QCOMPARE(first->text(3), QStringLiteral("成功"));
    QCOMPARE(first->text(4), QStringLiteral("12"));
    // Column 0 carries the whole record under Qt::UserRole, and the tool name as its tooltip.
    QCOMPARE(first->data(0, Qt::UserRole).toJsonObject(), call(1, "读取 3 条事件"));
    QCOMPARE(first->toolTip(0), QStringLiteral("read_events"));
    const QTreeWidgetItem* second = tree->topLevelItem(1);
    QCOMPARE(second->text(2), QStringLiteral("read_events"));
    QCOMPARE(second->text(3), QStringLiteral("失败"));
    QCOMPARE(second->text(5), QStringLiteral("<i>boom</i>"));
    // fillCallLog stores the highest seq it has shown in the tree's "lastSequence" property.
    QCOMPARE(tree->property("lastSequence").toLongLong(), 2);
}

void ActivityTablesTest::callLogIsRebuiltOnlyForNewCalls()
{
    record(3);
    fillCallLog(tree.get(), server.get());
    tree->setCurrentItem(tree->topLevelItem(1));
    QTreeWidgetItem* kept = tree->topLevelItem(0);
    // With no call since the last fill, the refresh leaves the items alone, so the same item
    // pointer is still row 0.
    fillCallLog(tree.get(), server.get());
    QCOMPARE(tree->topLevelItem(0), kept);

    // A new call rebuilds the rows; the current row is found again by its seq.
    record(1);
    fillCallLog(tree.get(), server.get());
    QCOMPARE(tree->topLevelItemCount(), 4);
    // Row 1 was current before the rebuild, and that row held seq 2.
    QCOMPARE(tree->currentItem()->data(0, Qt::UserRole).toJsonObject().value("seq").toInteger(), 2);
}

void ActivityTablesTest::readerAtTheEndFollowsNewRows()
{
    // Sixty rows overflow the 200 px tree, so the scroll bar gets a nonzero maximum.
    record(60);
    fillCallLog(tree.get(), server.get());
    tree->scrollToBottom();
    QScrollBar* bar = tree->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    record(20);
    fillCallLog(tree.get(), server.get());
    QCOMPARE(bar->value(), bar->maximum());
    // The point two pixels above the viewport's bottom edge hits the last visible row, which must
    // be row 79, the 80th record.
    QCOMPARE(tree->itemAt(QPoint(1, tree->viewport()->height() - 2))->text(0),
             tree->topLevelItem(79)->text(0));
}

void ActivityTablesTest::readerScrolledUpKeepsTheTopRow()
{
    record(60);
    fillCallLog(tree.get(), server.get());
    QScrollBar* bar = tree->verticalScrollBar();
    // A reader well above the end keeps the row at the top of the view.
    tree->scrollToItem(tree->topLevelItem(30), QAbstractItemView::PositionAtTop);
    // The seq of the row under the view's top left corner, read back after the refresh.
    const qint64 top = tree->itemAt(QPoint(1, 1))->data(0, Qt::UserRole).toJsonObject().value("seq").toInteger();
    record(20);
    fillCallLog(tree.get(), server.get());
    QCOMPARE(tree->itemAt(QPoint(1, 1))->data(0, Qt::UserRole).toJsonObject().value("seq").toInteger(), top);
    QVERIFY(bar->value() < bar->maximum());
}

void ActivityTablesTest::rowsFollowTheHistoryAsItTurnsOver_data()
{
    // Each entry is how many calls are recorded before the next fillCallLog, so the history grows
    // in steps of different sizes.
    QTest::addColumn<QList<int>>("calls"); // calls between refreshes

    QTest::newRow("one at a time") << QList<int>{3, 1, 1, 1};
    QTest::newRow("up to the bound") << QList<int>{400, 600, 1, 999};
    QTest::newRow("past the bound") << QList<int>{990, 20, 1000, 1500, 7};
}

void ActivityTablesTest::rowsFollowTheHistoryAsItTurnsOver()
{
    QFETCH(QList<int>, calls);

    // Rows kept from a refresh to the next must be the records the history
    // holds, whatever part of it has turned over in between.
    for (const int count : calls) {
        record(count);
        fillCallLog(tree.get(), server.get());
        const ActivityHistory& history = server->history();
        // The tree always has exactly as many rows as the history holds.
        QCOMPARE(tree->topLevelItemCount(), int(history.size()));
        for (qsizetype i = 0; i < history.size(); ++i) {
            const QTreeWidgetItem* row = tree->topLevelItem(int(i));
            QCOMPARE(row->data(0, Qt::UserRole).toJsonObject(), history.at(i));
            // Row i must be the record with seq callCount - size + 1 + i, so the history holds the
            // newest records, oldest first. For example, with callCount 10 and size 4, row 0 is
            // seq 7. mid(11, 12) cuts "hh:mm:ss.zzz" out of the ISO time.
            QCOMPARE(row->text(0), call(server->callCount() - history.size() + 1 + i).value("time").toString().mid(11, 12));
        }
    }
}

void ActivityTablesTest::agentTextsStayPlain_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("escaped");
    QTest::newRow("plain") << "read_events" << false;
    QTest::newRow("markup") << "<b>send</b>" << true;
    QTest::newRow("html") << "<html><img src=x></html>" << true;
}

void ActivityTablesTest::agentTextsStayPlain()
{
    QFETCH(QString, text);
    QFETCH(bool, escaped);
    // Text without markup comes back unchanged; anything with markup is escaped.
    const QString tip = plainToolTip(text);
    if (!escaped) {
        QCOMPARE(tip, text);
        return;
    }
    // Shown as rich text, the tip reads exactly the original characters.
    QTextDocument document;
    document.setHtml(tip);
    QCOMPARE(document.toPlainText(), text);
}

QTEST_MAIN(ActivityTablesTest)
#include "ActivityTablesTest.moc"
