/*
 * Exercises the bodies that control pages host: waveform, record (json, xml) and control kinds,
 * built through Instrument::make or hosted in a ControlPage of a fixture window. Most tests send
 * text on a loopback channel and then call the instrument's or the page's tick, which pulls what
 * the channel parsed into the plot, the values table or the record table; the checks go through
 * widgets found by object name. Others follow the refresh timer through pause, hide and show,
 * round-trip settings, and check which sources each kind's combo offers. RecordTable, ValuesTable
 * and the format help dialog are also driven on their own.
 */
#include "PageFixture.h"

#include "ui/kit/Combo.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/Splitter.h"
#include "ui/pages/Instrument.h"
#include "ui/pages/PanelInstrument.h"
#include "ui/pages/RecordTable.h"
#include "ui/pages/ValuesTable.h"
#include "ui/pages/WaveFormatHelp.h"
#include "ui/plot/WavePlot.h"
#include "ui/views/FilterBox.h"
#include "ui/window/PortPoll.h"

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTextBlock>
#include <QTimer>
#include <QTreeWidget>

#include <numeric>

using namespace vn;
using namespace vn::test;

namespace {

// The body of a new control page of that kind, shown and bound to the
// channel (none for null).
Instrument* hosted(PageFixture& fixture, const QString& kind, Channel* channel = nullptr)
{
    // The page is made without a channel and shown first, so the body is visible, and a waveform
    // timer may already run, before setChannel binds it; a null channel leaves it unbound.
    ControlPage* page = fixture.window->newInstrument(kind, nullptr, true, QString());
    fixture.window->showPane(page);
    page->setChannel(channel);
    return page->instrument();
}

ControlPage* pageOf(Instrument* instrument)
{
    // The body is a direct child widget of its control page; the cast gives null if its parent is
    // anything else.
    return qobject_cast<ControlPage*>(instrument->parentWidget());
}

// A body's parts, as the user finds them.
QTreeWidget* table(Instrument* instrument)
{
    // findChild without a name returns whichever QTreeWidget it meets first, so this relies on a
    // body holding only one, the record table or the values table.
    return instrument->findChild<QTreeWidget*>();
}

QPlainTextEdit* detail(Instrument* instrument)
{
    return instrument->findChild<QPlainTextEdit*>(QStringLiteral("recordDetail"));
}

IconButton* pause(Instrument* instrument)
{
    return instrument->findChild<IconButton*>(QStringLiteral("pauseInstrumentDisplay"));
}

FilterBox* filter(Instrument* instrument)
{
    return instrument->findChild<FilterBox*>();
}

WavePlot* plot(Instrument* instrument)
{
    return instrument->findChild<WavePlot*>();
}

QTimer* refreshTimer(Instrument* instrument)
{
    return instrument->findChild<QTimer*>(QStringLiteral("waveRefresh"));
}

QSpinBox* points(Instrument* instrument)
{
    return instrument->findChild<QSpinBox*>(QStringLiteral("wavePoints"));
}

QPushButton* valuesToggle(Instrument* instrument)
{
    return instrument->findChild<QPushButton*>(QStringLiteral("waveValuesToggle"));
}

QJsonArray valuesSizes(Instrument* instrument)
{
    return instrument->settings().value(QStringLiteral("values_sizes")).toArray();
}

Channel* loopChannel(PageFixture& fixture)
{
    // Data sent on a loopback channel comes back as received, which every test below relies on;
    // the auto parser with UTF-8 lets @wave lines, JSON and XML be picked out of one stream.
    Channel* channel = fixture.engine.open(loopback());
    channel->configureParser(QStringLiteral("auto"), QStringLiteral("utf-8"));
    return channel;
}

void send(Channel* channel, const QByteArray& data)
{
    channel->send(data, QString(), QStringLiteral("gui"));
}

QStringList columnTexts(const QTreeWidget* tree, int column)
{
    QStringList texts;
    for (int row = 0; row < tree->topLevelItemCount(); ++row)
        texts.append(tree->topLevelItem(row)->text(column));
    return texts;
}

QList<QDialog*> helpDialogs()
{
    QList<QDialog*> found;
    // Help dialogs are parented to the main window, not the instrument, so they are looked for
    // among all top-level widgets; only visible ones with the help object name count, so a closed
    // dialog drops out even before it is deleted.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->isVisible() && dialog->objectName() == QLatin1String("waveFormatHelp"))
            found.append(dialog);
    }
    return found;
}

} // namespace

class InstrumentTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // given is the name passed to make and kind the one the body reports: the legacy names values
    // and structured map to waveform and json, and only the legacy values waveform starts with its
    // values panel open.
    void kindsBuildTheirWidgets_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("valuesShown");
        QTest::newRow("waveform") << "waveform" << "waveform"
                                  << QStringList{"instrumentSource", "pauseInstrumentDisplay", "clearInstrumentDisplay",
                                                 "waveXAxis", "waveYAxis", "waveSettings", "waveValuesToggle",
                                                 "waveValuesPanel", "waveValuesSplitter", "waveValues"}
                                  << false;
        QTest::newRow("legacy values") << "values" << "waveform" << QStringList{"waveValues"} << true;
        QTest::newRow("json") << "json" << "json"
                              << QStringList{"instrumentSource", "pauseInstrumentDisplay", "jsonAssistant"} << false;
        QTest::newRow("legacy structured") << "structured" << "json" << QStringList{"jsonAssistant"} << false;
        QTest::newRow("control") << "control" << "control" << QStringList{"instrumentSource"} << false;
    }

    void kindsBuildTheirWidgets()
    {
        QFETCH(QString, given);
        QFETCH(QString, kind);
        QFETCH(QStringList, names);
        QFETCH(bool, valuesShown);
        PageFixture fixture;
        const std::unique_ptr<Instrument> instrument(Instrument::make(nullptr, given));
        QCOMPARE(instrument->kind(), kind);
        QCOMPARE(instrument->objectName(), QStringLiteral("page"));
        for (const QString& name : names)
            QVERIFY2(instrument->findChild<QWidget*>(name), qPrintable(name));
        // Each presence check must match the kind exactly both ways: a plot only for waveform, a
        // PanelInstrument only for control, a filter box only when the body reads records, the
        // JSON assistant only for json.
        QCOMPARE(plot(instrument.get()) != nullptr, kind == QLatin1String("waveform"));
        QCOMPARE(qobject_cast<PanelInstrument*>(instrument.get()) != nullptr, kind == QLatin1String("control"));
        QCOMPARE(filter(instrument.get()) != nullptr, instrument->reads() == Instrument::Reads::Records);
        QCOMPARE(instrument->findChild<QPushButton*>(QStringLiteral("jsonAssistant")) != nullptr,
                 kind == QLatin1String("json"));
        // Only waveform bodies have the toggle; its checked state and the panel's visibility must
        // agree with the row's valuesShown.
        if (QPushButton* toggle = valuesToggle(instrument.get())) {
            QCOMPARE(toggle->isChecked(), valuesShown);
            QCOMPARE(!instrument->findChild<QFrame*>(QStringLiteral("waveValuesPanel"))->isHidden(), valuesShown);
        }
        // The control kind has its own status text, so the waiting text is checked for the other
        // kinds only.
        if (kind != QLatin1String("control"))
            QCOMPARE(instrument->statusText(), QStringLiteral("等待设备数据"));
    }

    void demoChannelFeedsWaveformPage()
    {
        PageFixture fixture;
        Instrument* instrument = hosted(fixture, QStringLiteral("waveform"));
        ControlPage* page = pageOf(instrument);
        QVERIFY(page);
        // The source key is set before the demo channel exists; refreshSource then finds the
        // channel by that key and binds both the page and the body to it.
        page->setSourceKey(Config::waveformDemo().key());
        fixture.engine.waveformDemo();
        instrument->refreshSource();
        QVERIFY(page->channel());
        QCOMPARE(instrument->channel(), page->channel());

        // The combo offers the waveform demo, current, and never the structured one.
        Combo* combo = instrument->sourceCombo();
        QCOMPARE(combo->currentData().toString(), Config::waveformDemo().key());
        QCOMPARE(combo->findData(Config::structuredDemo().key()), -1);
        QCOMPARE(combo->toolTip(), QStringLiteral("本地演示波形 · 50 Hz · 不占用串口"));

        // The page's own precise timer refreshes the plot while it shows.
        QTRY_VERIFY(refreshTimer(instrument)->isActive());
        // The demo feeds four curves; QTRY waits while the page's own timer draws them, with no
        // explicit tick.
        QTRY_COMPARE(plot(instrument)->curves().size(), 4);
        QTRY_VERIFY(instrument->statusText().contains(QStringLiteral("个采样    4 条曲线    格式错误 0 帧")));

        QTest::mouseClick(instrument->findChild<QPushButton*>(QStringLiteral("waveValuesToggle")), Qt::LeftButton);
        QVERIFY(!instrument->findChild<QFrame*>(QStringLiteral("waveValuesPanel"))->isHidden());
        QTRY_COMPARE(columnTexts(table(instrument), 0).size(), 4);
        // Column 2 names the source; the demo's samples come from the default source, so all four
        // rows carry the same local label.
        QCOMPARE(columnTexts(table(instrument), 2), QStringList(4, QStringLiteral("本连接")));

        // Pausing stops the timer; the channel goes on receiving.
        QTest::mouseClick(pause(instrument), Qt::LeftButton);
        // Pausing only stops drawing: the tool tip says the channel keeps receiving, and
        // un-pausing while shown restarts the timer at once.
        QVERIFY(!refreshTimer(instrument)->isActive());
        QCOMPARE(pause(instrument)->toolTip(), QStringLiteral("继续显示，后台仍在接收"));
        QTest::mouseClick(pause(instrument), Qt::LeftButton);
        QVERIFY(refreshTimer(instrument)->isActive());

        // Hidden, the timer rests.
        instrument->hide();
        // Hiding alone stops the timer, whatever the pause state.
        QVERIFY(!refreshTimer(instrument)->isActive());
    }

    void recordsFromDocuments_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("pretty");
        // The same two-document stream is sent for both rows; shown is the raw text of the one
        // record that kind keeps, pretty a fragment of its formatted detail.
        QTest::newRow("json") << "json" << "{\"a\":1}" << "\"a\": 1";
        QTest::newRow("xml") << "xml" << "<r><v>2</v></r>" << "<v>2</v>";
    }

    void recordsFromDocuments()
    {
        QFETCH(QString, kind);
        QFETCH(QString, shown);
        QFETCH(QString, pretty);
        PageFixture fixture;
        Channel* channel = loopChannel(fixture);
        Instrument* instrument = hosted(fixture, kind, channel);
        QCOMPARE(instrument->sourceCombo()->objectName(), QStringLiteral("instrumentSource"));

        send(channel, "{\"a\":1}\r\n<r><v>2</v></r>\r\n");
        // The comma expression ticks before each count, so QTRY keeps pulling from the channel
        // until the record has arrived.
        QTRY_COMPARE((instrument->tick(channel), table(instrument)->topLevelItemCount()), 1);
        QTreeWidgetItem* row = table(instrument)->topLevelItem(0);
        QCOMPARE(row->text(1), kind.toUpper());
        QCOMPARE(row->text(2), QStringLiteral("default"));
        QCOMPARE(row->text(3), shown);
        // Column 0 holds the time of day with milliseconds, 12 characters such as 10:11:12.345.
        QCOMPARE(row->text(0).size(), 12);
        QCOMPARE(RecordTable::recordOf(row).value(QStringLiteral("format")).toString(), kind);
        QCOMPARE(table(instrument)->currentItem(), row);
        QVERIFY(detail(instrument)->toPlainText().contains(pretty));
        QCOMPARE(instrument->statusText(), QStringLiteral("1 条解析记录 · 原始报文仍保留在收发页"));
        // Both formats were read, the other one shown nowhere.
        instrument->tick(channel);
        QCOMPARE(table(instrument)->topLevelItemCount(), 1);

        // A filter that refuses the row hides it and empties the detail.
        filter(instrument)->setText(QStringLiteral("nothing-like-this"));
        QTRY_VERIFY(row->isHidden());
        // The row stays in the table while hidden; what matters is that no hidden row is left
        // current with its text in the detail.
        QVERIFY(!table(instrument)->currentItem() || table(instrument)->currentItem()->isHidden() == false);
        QVERIFY(detail(instrument)->toPlainText().isEmpty());
        filter(instrument)->setText(QString());
        QTRY_VERIFY(!row->isHidden());
        // Clearing the filter shows the row again and makes it current, which refills the detail.
        QCOMPARE(table(instrument)->currentItem(), row);

        // Cleared records never come back; new ones do.
        QTest::mouseClick(instrument->findChild<IconButton*>(QStringLiteral("clearInstrumentDisplay")), Qt::LeftButton);
        QCOMPARE(table(instrument)->topLevelItemCount(), 0);
        QCOMPARE(instrument->statusText(), QStringLiteral("已清空，等待新数据"));
        // The clear moves the page's read point past everything seen, so ticking again must not
        // replay the old records.
        instrument->tick(channel);
        QCOMPARE(table(instrument)->topLevelItemCount(), 0);
        send(channel, "{\"b\":2}\r\n<s>3</s>\r\n");
        QTRY_COMPARE((instrument->tick(channel), table(instrument)->topLevelItemCount()), 1);
    }

    // A quote left open inside a stray bracket holds the records after it
    // until the parser drops the text whole: the page says how much went,
    // counted from its last clear.
    void droppedTextIsSaid()
    {
        PageFixture fixture;
        Channel* channel = loopChannel(fixture);
        Instrument* instrument = hosted(fixture, QStringLiteral("json"), channel);
        auto* notice = instrument->findChild<QLabel*>(QStringLiteral("recordsDropped"));
        QVERIFY(notice);
        QVERIFY(notice->isHidden());

        // The '[' opens a quote that never closes, so the parser keeps collecting; the JSON lines
        // after it carry the text past 70000 bytes, over the 64 Ki limit, and the start number
        // makes each batch's content differ.
        const auto swallowed = [](int from) {
            QByteArray text = "sensor log[\"unterminated\r\n";
            for (int i = from; text.size() < 70000; ++i)
                text += "{\"a\":" + QByteArray::number(i) + "}\r\n";
            return text;
        };
        // The count is written with the Chinese locale's digit grouping, matching how the page
        // formats it.
        const auto said = [](qint64 characters) {
            return QStringLiteral("已丢弃 %1 个字符（未闭合的记录超过 64 Ki 字符）")
                .arg(QLocale(QLocale::Chinese, QLocale::China).toString(characters));
        };
        const QByteArray first = swallowed(0);
        send(channel, first);
        send(channel, "{\"after\":1}\r\n{\"after\":2}\r\n");
        QTRY_COMPARE((instrument->tick(channel), table(instrument)->topLevelItemCount()), 2);
        // Everything from '[' to the end of the batch counts as dropped, but not the prefix before
        // it: '[' sits at index 10, so a batch of n bytes gives n − 10. The two records sent
        // afterwards still parse.
        const qint64 dropped = first.size() - first.indexOf('[');
        QCOMPARE(notice->text(), said(dropped));
        QVERIFY(!notice->isHidden());
        QCOMPARE(instrument->statusText(), QStringLiteral("2 条解析记录 · 原始报文仍保留在收发页"));

        // Cleared, the page counts afresh.
        QTest::mouseClick(instrument->findChild<IconButton*>(QStringLiteral("clearInstrumentDisplay")), Qt::LeftButton);
        QVERIFY(notice->isHidden());
        instrument->tick(channel);
        QVERIFY(notice->isHidden());
        // Numbers from 100000 give the second batch other content and another length, so the
        // notice must count this batch alone and not a running total.
        const QByteArray second = swallowed(100000);
        send(channel, second);
        send(channel, "{\"after\":3}\r\n");
        QTRY_COMPARE((instrument->tick(channel), table(instrument)->topLevelItemCount()), 1);
        QCOMPARE(notice->text(), said(second.size() - second.indexOf('[')));
        QVERIFY(!notice->isHidden());
    }

    void pausedPageOnlyRemembersTheChannel()
    {
        PageFixture fixture;
        Channel* channel = loopChannel(fixture);
        // Hosted without a channel: the first tick below is what binds it.
        Instrument* instrument = hosted(fixture, QStringLiteral("json"));
        QTest::mouseClick(pause(instrument), Qt::LeftButton);
        QCOMPARE(pause(instrument)->accessibleName(), QStringLiteral("继续显示，后台仍在接收"));
        send(channel, "{\"held\":1}\r\n");
        // Waits on the channel's own peer state: the first peer's structured sequence reaching 1
        // shows the record was parsed while the paused page showed nothing.
        QTRY_VERIFY(!channel->peers().empty() && channel->peers().begin()->second->structured().seq == 1);
        // The paused tick binds the channel but reads none of its records.
        instrument->tick(channel);
        QCOMPARE(instrument->channel(), channel);
        QCOMPARE(table(instrument)->topLevelItemCount(), 0);

        // A record page catches up at the next tick after un-pausing.
        QTest::mouseClick(pause(instrument), Qt::LeftButton);
        // One tick after un-pausing picks up the record that arrived during the pause.
        instrument->tick(channel);
        QCOMPARE(table(instrument)->topLevelItemCount(), 1);

        // A vanished channel leaves the display as it is.
        instrument->tick(nullptr);
        QVERIFY(!instrument->channel());
        QCOMPARE(table(instrument)->topLevelItemCount(), 1);
    }

    void waveformTimerAndSampleLimit()
    {
        PageFixture fixture;
        Channel* channel = loopChannel(fixture);
        Instrument* instrument = hosted(fixture, QStringLiteral("waveform"), channel);
        QTRY_VERIFY(instrument->isVisible());
        QVERIFY(refreshTimer(instrument)->isActive());
        // 16 ms with a precise timer gives roughly 60 redraws per second.
        QCOMPARE(refreshTimer(instrument)->interval(), 16);
        QCOMPARE(refreshTimer(instrument)->timerType(), Qt::PreciseTimer);

        // The third line carries no name=value pair, so it counts as a format error, not a sample;
        // two samples of one variable make one curve.
        send(channel, "@wave a=1\n@wave a=2\n@wave bad\n");
        QTRY_COMPARE(instrument->statusText(), QStringLiteral("2 个采样    1 条曲线    格式错误 1 帧"));
        // The spin box passes its value straight to the plot as its sample limit.
        points(instrument)->setValue(2000);
        QCOMPARE(plot(instrument)->sampleLimit(), 2000);

        // Un-pausing while hidden leaves the timer stopped until the next show.
        pause(instrument)->setChecked(true);
        instrument->hide();
        pause(instrument)->setChecked(false);
        QVERIFY(!refreshTimer(instrument)->isActive());
        instrument->show();
        QVERIFY(refreshTimer(instrument)->isActive());

        // Switching channel resets the display.
        instrument->bind(nullptr);
        QCOMPARE(plot(instrument)->curves().size(), 0);
        QCOMPARE(instrument->statusText(), QStringLiteral("等待数据来源连接"));
    }

    // A shown waveform page has one refresh path at a time: the instrument's
    // own 16 ms timer while samples keep coming, when the window's tick
    // leaves its plot alone unless it forces a tick. With nothing new the
    // timer rests, and the page's tick (which runs when something arrives)
    // draws what came and starts the timer again.
    void oneRefreshPathForThePlot()
    {
        PageFixture fixture;
        Channel* channel = loopChannel(fixture);
        Instrument* instrument = hosted(fixture, QStringLiteral("waveform"), channel);
        Pane* page = fixture.window->current();
        QTRY_VERIFY(instrument->isVisible());
        QVERIFY(instrument->refreshesItself());
        QVERIFY(refreshTimer(instrument)->isActive());
        // With nothing arriving, the timer stops itself after the first draws, and refreshesItself
        // follows its state.
        QTRY_VERIFY(!refreshTimer(instrument)->isActive());
        QVERIFY(!instrument->refreshesItself());

        send(channel, "@wave a=1\n@wave a=2\n");
        QTRY_COMPARE(plot(instrument)->curves().size(), 1);
        QCOMPARE(instrument->statusText(), QStringLiteral("2 个采样    1 条曲线    格式错误 0 帧"));
        // New samples start the timer again, and it rests once more when they stop.
        QVERIFY(refreshTimer(instrument)->isActive());
        QTRY_VERIFY(!refreshTimer(instrument)->isActive());

        // While its timer runs (here one that will not fire soon), the page's
        // tick leaves the plot alone.
        refreshTimer(instrument)->start(3600000);
        QVERIFY(instrument->refreshesItself());
        send(channel, "@wave a=3\n@wave a=4\n");
        // Waits on the channel's sample count, so the tick below has data it could draw.
        QTRY_COMPARE(channel->peers().begin()->second->sampleCount(), qint64(4));
        const quint64 before = plot(instrument)->dataRevision();
        page->tick({});
        QCOMPARE(plot(instrument)->dataRevision(), before);

        // A forced tick draws at once, timer or not.
        send(channel, "@wave b=3\n");
        QTRY_COMPARE(channel->peers().begin()->second->sampleCount(), qint64(5));
        // A forced tick draws at once: b joins a as a second curve and the revision moves.
        page->tick({.whole = true});
        QCOMPARE(plot(instrument)->curves().size(), 2);
        QVERIFY(plot(instrument)->dataRevision() > before);
        refreshTimer(instrument)->setInterval(16);
    }

    void appearanceReachesDataWidgets()
    {
        PageFixture fixture;
        Instrument* instrument = hosted(fixture, QStringLiteral("xml"));
        // The theme is a copy of the window's with only the accent changed, so the pause button's
        // accent shows the theme reached it.
        Theme theme = fixture.window->look().theme;
        theme.accent = QColor(1, 2, 3);
        QFont font(QStringLiteral("Monospace"));
        font.setPointSize(17);
        instrument->applyAppearance(theme, font);
        QCOMPARE(table(instrument)->font().pointSize(), 17);
        QCOMPARE(detail(instrument)->font().pointSize(), 17);
        // The detail's stylesheet stays empty, so the font reaches it through the widget itself
        // rather than a style rule.
        QVERIFY(detail(instrument)->styleSheet().isEmpty());
        QCOMPARE(pause(instrument)->theme.accent, QColor(1, 2, 3));
    }

    void recordTableKeepsTheNewestRows()
    {
        const auto record = [](int n) {
            // Each text is padded with 300 spaces, so it is longer than MaxText and column 3 shows
            // it cut to that length.
            const QString text = QStringLiteral("{\"n\":%1}").arg(n) + QString(300, QLatin1Char(' '));
            return QJsonObject{{QStringLiteral("text"), text}, {QStringLiteral("format"), QStringLiteral("json")},
                               {QStringLiteral("time"), QStringLiteral("2026-01-01T10:11:12.345Z")}};
        };
        const auto numbers = [](const RecordTable& table) {
            QList<int> found;
            for (int row = 0; row < table.topLevelItemCount(); ++row)
                found.append(RecordTable::recordOf(table.topLevelItem(row)).value("text").toString().section(u':', 1).section(u'}', 0, 0).toInt());
            return found;
        };
        // After records 0 to 249 the table holds the newest MaxRows, ending at 249; starting the
        // expected list at 50 means MaxRows is 200, so 50 to 249.
        QList<int> newest(RecordTable::MaxRows);
        std::iota(newest.begin(), newest.end(), 50);
        // One record at a time, and in batches of 1, 79 and 170.
        RecordTable single;
        for (int n = 0; n < 250; ++n)
            single.append(record(n), QStringLiteral("default"));
        RecordTable batched;
        QList<RecordTable::Entry> batch;
        for (int n = 0; n < 250; ++n) {
            batch.append(RecordTable::Entry{record(n), QStringLiteral("default")});
            if (n == 0 || n == 79 || n == 249) {
                batched.append(batch);
                batch.clear();
            }
        }
        for (const RecordTable* table : {&single, &batched}) {
            QCOMPARE(table->topLevelItemCount(), RecordTable::MaxRows);
            QCOMPARE(numbers(*table), newest);
            QCOMPARE(table->topLevelItem(0)->text(3).size(), RecordTable::MaxText);
            // Column 0 shows only the time of day of the ISO timestamp, in UTC as given.
            QCOMPARE(table->topLevelItem(0)->text(0), QStringLiteral("10:11:12.345"));
            // After appending, the last row, the newest record, is current.
            QCOMPARE(table->currentItem(), table->topLevelItem(RecordTable::MaxRows - 1));
        }

        // A filter hides what it refuses; the newest row it takes is current.
        SearchFilter odd;
        // The regex needs an odd digit right before the closing brace, so of 250, 251 and 252 only
        // 251 passes.
        odd.text = QStringLiteral("[13579]}");
        odd.regex = true;
        odd.compile();
        batched.setFilter(odd);
        // Each new row pushes one old row out, so the last three rows are records 250, 251 and
        // 252.
        batched.append(QList<RecordTable::Entry>{{record(250), QStringLiteral("default")},
                                                 {record(251), QStringLiteral("default")},
                                                 {record(252), QStringLiteral("default")}});
        QCOMPARE(batched.topLevelItemCount(), RecordTable::MaxRows);
        // Filtering runs in steps, with rowsLeftToFilter counting what remains, hence QTRY; 250
        // and 252 end hidden and 251 stays shown and current.
        QTRY_VERIFY(batched.rowsLeftToFilter() == 0 && batched.topLevelItem(RecordTable::MaxRows - 3)->isHidden());
        QTRY_VERIFY(!batched.topLevelItem(RecordTable::MaxRows - 2)->isHidden());
        QTRY_VERIFY(batched.topLevelItem(RecordTable::MaxRows - 1)->isHidden());
        QTRY_COMPARE(batched.currentItem(), batched.topLevelItem(RecordTable::MaxRows - 2));
    }

    void jsonAssistantOpensWithCurrentRecord()
    {
        PageFixture fixture;
        Channel* channel = loopChannel(fixture);
        Instrument* instrument = hosted(fixture, QStringLiteral("json"), channel);
        send(channel, "{\"k\":\"<b>device</b>\"}\r\n");
        QTRY_COMPARE((instrument->tick(channel), table(instrument)->topLevelItemCount()), 1);
        QTest::mouseClick(instrument->findChild<QPushButton*>(QStringLiteral("jsonAssistant")), Qt::LeftButton);
        // The assistant dialog is a child of the body, so findChild on the instrument locates it.
        QDialog* assistant = instrument->findChild<QDialog*>();
        QVERIFY(assistant);
        QTRY_VERIFY(assistant->isVisible());
        bool shown = false;
        // Any of the dialog's editors may hold the record; the HTML-like text must arrive
        // literally, not rendered.
        for (QPlainTextEdit* editor : assistant->findChildren<QPlainTextEdit*>())
            shown = shown || editor->toPlainText().contains(QStringLiteral("<b>device</b>"));
        QVERIFY(shown);
        assistant->close();
    }

    void jsonAssistantWithoutRecordStartsEmpty()
    {
        PageFixture fixture;
        Instrument* instrument = hosted(fixture, QStringLiteral("json"));
        QTest::mouseClick(instrument->findChild<QPushButton*>(QStringLiteral("jsonAssistant")), Qt::LeftButton);
        QDialog* assistant = instrument->findChild<QDialog*>();
        QVERIFY(assistant);
        QTRY_VERIFY(assistant->isVisible());
        for (QPlainTextEdit* editor : assistant->findChildren<QPlainTextEdit*>()) {
            // Read-only editors may hold other text; only the editable ones must start empty when
            // no record is current.
            if (!editor->isReadOnly())
                QVERIFY(editor->toPlainText().isEmpty());
        }
        assistant->close();
    }

    void valuesTableUpdatesRowsInPlace()
    {
        PageFixture fixture;
        Channel* channel = loopChannel(fixture);
        Instrument* instrument = hosted(fixture, QStringLiteral("waveform"), channel);
        valuesToggle(instrument)->setChecked(true);
        QTreeWidget* table = ::table(instrument);

        // Names arrive out of order and values in mixed notation: rows are sorted by name,
        // 0.30000000000000004 is shown unrounded and -1.25e-3 as -0.00125.
        send(channel, "@wave b=2,a=0.30000000000000004,c=-1.25e-3\n");
        QTRY_COMPARE((instrument->tick(channel), table->topLevelItemCount()), 3);
        QCOMPARE(columnTexts(table, 0), (QStringList{"a", "b", "c"}));
        QCOMPARE(columnTexts(table, 1), (QStringList{"0.30000000000000004", "2", "-0.00125"}));
        QCOMPARE(table->topLevelItem(0)->toolTip(0), QStringLiteral("a"));
        // The value's tool tip adds the source and the sample index, which is also the text of the
        // hidden column 3.
        QCOMPARE(table->topLevelItem(0)->toolTip(1),
                 QStringLiteral("0.30000000000000004\n来源：本连接\n采样序号：%1").arg(table->topLevelItem(0)->text(3)));
        QTreeWidgetItem* first = table->topLevelItem(0);
        // Selecting the second row lets the update below prove the selection survives it.
        table->setCurrentItem(table->topLevelItem(1));

        // A variable gone from the newest sample: rows rewritten in place, the last removed.
        send(channel, "@wave a=5,c=7\n");
        QTRY_COMPARE((instrument->tick(channel), table->topLevelItemCount()), 2);
        // The first item is the same object as before, so rows are rewritten in place rather than
        // rebuilt; b is gone, c moves up, and the selection stays on row 1.
        QCOMPARE(table->topLevelItem(0), first);
        QCOMPARE(columnTexts(table, 0), (QStringList{"a", "c"}));
        QCOMPARE(columnTexts(table, 1), (QStringList{"5", "7"}));
        QCOMPARE(table->currentItem(), table->topLevelItem(1));

        // Nothing new: the snapshot spares the table any work.
        table->topLevelItem(0)->setText(1, QStringLiteral("untouched"));
        instrument->tick(channel);
        QCOMPARE(table->topLevelItem(0)->text(1), QStringLiteral("untouched"));

        // After a clear, old samples stay away until a newer one arrives.
        instrument->clearDisplay();
        instrument->tick(channel);
        QCOMPARE(table->topLevelItemCount(), 0);
        send(channel, "@wave a=9\n");
        QTRY_COMPARE((instrument->tick(channel), table->topLevelItemCount()), 1);
        QCOMPARE(table->topLevelItem(0)->text(1), QStringLiteral("9"));
    }

    void valuesTableOrdersSourcesAndLabels()
    {
        WavePlot plot;
        ValuesTable table;
        const auto sample = [](const QString& source, qint64 index, const QStringList& names) {
            // Values are index + k, so each source's rows carry values derived from its own sample
            // number.
            NewestSample newest{.source = source, .sampleCount = index, .present = true, .index = index, .names = names};
            for (int k = 0; k < names.size(); ++k)
                newest.values[std::size_t(k)] = double(index + k);
            return newest;
        };
        // In key order, as readNewestSamples gives them.
        const std::vector<NewestSample> sources{sample(QStringLiteral("10.0.0.1:7"), 9, {"a", "b"}),
                                                sample(QStringLiteral("default"), 4, {"a", "b"})};
        // The named source's rows are labelled with the plot's curve label for source/name, while
        // the default source keeps bare names; column 2 shows the source, the default one under
        // its local label, and column 3 the sample index.
        table.fill(sources, plot);
        QCOMPARE(columnTexts(&table, 0), (QStringList{plot.curveLabel(QStringLiteral("10.0.0.1:7/a")),
                                                      plot.curveLabel(QStringLiteral("10.0.0.1:7/b")), "a", "b"}));
        QCOMPARE(columnTexts(&table, 2), (QStringList{"10.0.0.1:7", "10.0.0.1:7", "本连接", "本连接"}));
        QCOMPARE(columnTexts(&table, 3), (QStringList{"9", "9", "4", "4"}));
        // Columns 2 and 3 are hidden in this table.
        QVERIFY(table.isColumnHidden(2) && table.isColumnHidden(3));
    }

    void formatHelpOpens()
    {
        PageFixture fixture;
        Instrument* instrument = hosted(fixture, QStringLiteral("waveform"));
        auto* help = instrument->findChild<QPushButton*>(QStringLiteral("waveFormatHelpButton"));
        QCOMPARE(help->text(), QStringLiteral("数据格式"));
        QTest::mouseClick(help, Qt::LeftButton);
        // Each click opens a further non-modal help window rather than reusing one, so two are
        // visible after two clicks.
        QTRY_COMPARE(helpDialogs().size(), 1);
        QTest::mouseClick(help, Qt::LeftButton);
        QTRY_COMPARE(helpDialogs().size(), 2);

        QDialog* dialog = helpDialogs().constFirst();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("数值报文格式"));
        QVERIFY(!dialog->isModal());
        QCOMPARE(dialog->parentWidget(), fixture.window.get());
        // A resize below the minimum is held at no less than 360 by 240.
        dialog->resize(100, 100);
        QVERIFY(dialog->width() >= 360 && dialog->height() >= 240);

        auto* browser = dialog->findChild<QTextBrowser*>();
        QVERIFY(browser);
        const QString text = browser->toPlainText();
        QVERIFY(text.contains(QStringLiteral("@wave count=120,temperature=25.50,voltage=3.300")));
        QVERIFY(text.contains(QStringLiteral("printf(\"@wave count=%d,temperature=%.2f,voltage=%.3f\\r\\n\",\n"
                                             "       count, (double)temperature, (double)voltage);")));
        // Outside the headings, the bold run covers exactly "@wave 加一个空格".
        QString bold;
        // Heading blocks are skipped, since headings are drawn bold on their own; the body text
        // collects only its bold fragments.
        for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
            if (block.blockFormat().headingLevel() > 0)
                continue;
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                if (it.fragment().charFormat().fontWeight() >= QFont::Bold)
                    bold += it.fragment().text();
            }
        }
        QCOMPARE(bold, QStringLiteral("@wave 加一个空格"));

        // The close button closes only its own dialog; the other is closed directly afterwards.
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("waveFormatClose")), Qt::LeftButton);
        QTRY_COMPARE(helpDialogs().size(), 1);
        helpDialogs().constFirst()->close();
    }

    void settingsRoundTrip_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("waveform") << "waveform";
        QTest::newRow("json") << "json";
        QTest::newRow("xml") << "xml";
        QTest::newRow("control") << "control";
    }

    void settingsRoundTrip()
    {
        QFETCH(QString, kind);
        PageFixture fixture;
        Instrument* first = hosted(fixture, kind);
        // Only the waveform body has a points box, so the values splitter sizes are restored for
        // that kind only; each change below applies only if the kind has that widget.
        if (points(first))
            first->restore(QJsonObject{{QStringLiteral("values_sizes"), QJsonArray{700, 300}}});
        if (pause(first))
            pause(first)->setChecked(true);
        if (filter(first))
            filter(first)->setText(QStringLiteral("temp"));
        if (points(first)) {
            points(first)->setValue(2500);
            first->findChild<QCheckBox*>(QStringLiteral("waveXAxis"))->setChecked(false);
        }
        const QJsonObject saved = first->settings();
        QCOMPARE(saved.value(QStringLiteral("kind")).toString(), kind);
        // Which keys are saved depends on the kind: frozen for all but control, serial_controls
        // only for control, search_filter only for record readers, values_sizes only for waveform.
        QCOMPARE(saved.contains(QStringLiteral("frozen")), kind != QLatin1String("control"));
        QCOMPARE(saved.contains(QStringLiteral("serial_controls")), kind == QLatin1String("control"));
        QCOMPARE(saved.contains(QStringLiteral("search_filter")), first->reads() == Instrument::Reads::Records);
        QCOMPARE(saved.contains(QStringLiteral("values_sizes")), kind == QLatin1String("waveform"));

        Instrument* second = hosted(fixture, kind);
        second->restore(saved);
        // Restoring into a fresh body of the same kind must reproduce the saved object exactly,
        // including the unchecked x axis and the splitter sizes.
        QCOMPARE(second->settings(), saved);
        if (points(second)) {
            QCOMPARE(plot(second)->xAxisShown(), false);
            QCOMPARE(valuesSizes(second), (QJsonArray{700, 300}));
        }
    }

    void lenientRestore()
    {
        PageFixture fixture;
        Instrument* instrument = hosted(fixture, QStringLiteral("waveform"));
        // Values of the wrong type fall back: points stays at its default 1000, x_axis given as a
        // number leaves the box checked, and sizes with a zero give the default 760 and 320.
        instrument->restore(QJsonObject{{QStringLiteral("points"), QStringLiteral("many")},
                                        {QStringLiteral("x_axis"), 3},
                                        {QStringLiteral("values_sizes"), QJsonArray{0, 300}}});
        QCOMPARE(points(instrument)->value(), 1000);
        QVERIFY(instrument->findChild<QCheckBox*>(QStringLiteral("waveXAxis"))->isChecked());
        QCOMPARE(valuesSizes(instrument), (QJsonArray{760, 320}));
        instrument->restore(QJsonObject{{QStringLiteral("show_values"), true}});
        QVERIFY(valuesToggle(instrument)->isChecked());
        // 20 is raised to the minimum of 100, and a restore without show_values turns the values
        // panel off again.
        instrument->restore(QJsonObject{{QStringLiteral("points"), 20}});
        QCOMPARE(points(instrument)->value(), 100);
        QVERIFY(!valuesToggle(instrument)->isChecked());
    }

    void sourceListsPerKind()
    {
        PageFixture fixture;
        // Both demos run, but each kind offers only its own: a record body lists the structured
        // demo after the placeholder item at index 0, and never the waveform demo.
        fixture.engine.waveformDemo();
        fixture.engine.structuredDemo();
        Instrument* records = hosted(fixture, QStringLiteral("json"));
        records->refreshSource();
        QVERIFY(records->sourceCombo()->findData(Config::structuredDemo().key()) > 0);
        QCOMPARE(records->sourceCombo()->findData(Config::waveformDemo().key()), -1);
        QCOMPARE(records->sourceCombo()->itemText(0), QStringLiteral("选择数据来源"));

        Instrument* control = hosted(fixture, QStringLiteral("control"));
        control->refreshSource();
        // With no serial connection the control combo holds only its placeholder item, and the
        // tool tip says where connections are made.
        QCOMPARE(control->sourceCombo()->count(), 1);
        QCOMPARE(control->sourceCombo()->itemText(0), QStringLiteral("选择串口连接"));
        QCOMPARE(control->sourceCombo()->toolTip(), QStringLiteral("从收发页面建立连接后，在这里选择数据来源"));

        // A stored port that is absent shows no item, only the tool tip.
        ControlPage* page = pageOf(control);
        // An absent stored port adds no item; only the tool tip changes.
        page->setSourceKey(QStringLiteral("serial:/dev/no-such-port"));
        control->refreshSource();
        QCOMPARE(control->sourceCombo()->count(), 1);
        QCOMPARE(control->sourceCombo()->toolTip(), QStringLiteral("之前选择的串口当前不可用；连接设备后可重新选择"));
        // The loopback port is always available.
        page->setSourceKey(QStringLiteral("serial:loop://"));
        control->refreshSource();
        QCOMPARE(control->sourceCombo()->currentText(), QStringLiteral("loop:// · 未建立连接"));
        // A listed device is shown as the port list spells it, not as the key.
        windowOf(page)->portPoll()->setProvider([] { return QJsonArray{QJsonObject{{"port", "/dev/ttyACM0"}}}; });
        windowOf(page)->portPoll()->refresh();
        // The key is spelled in lower case, yet it matches the listed port, and the combo shows
        // the listed spelling.
        page->setSourceKey(QStringLiteral("serial:/dev/ttyacm0"));
        control->refreshSource();
        QCOMPARE(control->sourceCombo()->currentText(), QStringLiteral("/dev/ttyACM0 · 未建立连接"));
    }
};

QTEST_MAIN(InstrumentTest)
#include "InstrumentTest.moc"
