// A search reads a page as of now, whether it is in front or not, and brings
// up to date only the view it reads: a page behind others keeps its frame
// script's results for its own tick.

#include "tests/ui/pages/PageFixture.h"

#include "ui/pages/ScriptResultsPanel.h"
#include "ui/views/LogView.h"
#include "ui/window/GuiSearch.h"

#include <QLabel>
#include <QTreeWidget>

using namespace vn;
using namespace vn::test;

namespace {

// One frame of the page's example script: 温度 25, 电压 3.3.
const QByteArray Frame = QByteArray::fromHex("AA55C409E40CBC0D");

qint64 recordsHeld(const Channel* channel)
{
    qint64 count = 0;
    for (const auto& [peer, source] : channel->peers())
        count += source ? source->script().seq : 0;
    return count;
}

QList<qint64> rowSeqs(const QTreeWidget* tree)
{
    QList<qint64> seqs;
    for (int row = 0; row < tree->topLevelItemCount(); ++row)
        seqs.append(tree->topLevelItem(row)->data(0, Qt::UserRole).toJsonObject().value("seq").toInteger());
    return seqs;
}

} // namespace

class GuiSearchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hiddenScriptedPageIsSearchedAndCatchesUpOnItsTick()
    {
        PageFixture fixture;
        Window* window = fixture.window.get();
        window->findChild<QTimer*>(QStringLiteral("tickTimer"))->stop();
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        page->applyScript({page->script().code, page->script().testHex, true});
        page->tick({});
        window->showPane(window->newConnection());
        QVERIFY(!page->isVisible());

        constexpr int Frames = 40;
        for (int index = 0; index < Frames; ++index) {
            channel->receive(Frame, QString());
            channel->receive(QStringLiteral("reading %1\r\n").arg(index).toUtf8(), QString());
        }
        QTRY_COMPARE(recordsHeld(channel), Frames);

        // A new filter is tried on the view's rows before the answer comes.
        const QFuture<QJsonObject> later = searchGui(window, channel,
                                                     {{"action", "search_logs"}, {"view_id", page->id()},
                                                      {"filter", QJsonObject{{"text", "reading"}}}});
        QTRY_VERIFY(later.isFinished());
        const QJsonObject answer = later.result();
        QCOMPARE(answer.value("total_matches").toInt(), Frames);
        const QJsonArray rows = answer.value("rows").toArray();
        QCOMPARE(rows.size(), Frames);
        for (int index = 0; index < Frames; ++index)
            QVERIFY2(rows.at(index).toObject().value("text").toString().endsWith(QStringLiteral("reading %1").arg(index)),
                     qPrintable(rows.at(index).toObject().value("text").toString()));
        // The search left the results panel to the page's own tick.
        ScriptResultsPanel* panel = page->scriptResults();
        QCOMPARE(panel->tree->topLevelItemCount(), 0);

        // In front, the page's tick shows every result, in order, at once.
        window->showPane(page);
        page->tick({});
        const QList<qint64> seqs = rowSeqs(panel->tree);
        QCOMPARE(seqs.size(), Frames);
        for (int index = 0; index < Frames; ++index)
            QCOMPARE(seqs.at(index), index + 1);
        QCOMPARE(panel->status->text(), QStringLiteral("%1 条结果").arg(Frames));
        // The newest row is in view, and the fields column shows its text whole.
        QTreeWidgetItem* newest = panel->tree->topLevelItem(Frames - 1);
        const QRect shown = panel->tree->visualItemRect(newest);
        QVERIFY(shown.top() >= 0 && shown.bottom() < panel->tree->viewport()->height());
        QVERIFY(panel->tree->columnWidth(1) > panel->tree->fontMetrics().horizontalAdvance(newest->text(1)));
    }
};

QTEST_MAIN(GuiSearchTest)
#include "GuiSearchTest.moc"
