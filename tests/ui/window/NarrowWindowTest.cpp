/*
 * Checks that the main window's pages, toolbars, filter boxes and status line keep their visible
 * children apart and inside their parents at narrow widths, and that the status text fits its
 * fields into the room it gets. Each test gets a fresh workspace fixture and a shown, exposed
 * window from init, and cleanup drops both. nothingOverlaps works through a table of page kinds,
 * widths and a busy flag: it resizes the window, then polls faults, which runs overlapIn over a
 * chosen set of parents. The other tests drive StatusText and StatusLine directly: which fields go
 * first, the version label hiding before the MCP label, size hints matching a QLabel, and no
 * layout requests while a count keeps its digit count.
 */
#include "ui/kit/FoldingRow.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/views/FilterBox.h"
#include "ui/window/StatusLine.h"
#include "ui/window/StatusText.h"
#include "ui/window/Window.h"

#include "WorkspaceFixture.h"

#include <QJsonObject>
#include <QLabel>
#include <QStatusBar>
#include <QTest>

using namespace vn;

namespace {

// The first fault among the visible children of `parent`: two that intersect,
// or one that reaches out of the parent. Empty when there is none.
QString overlapIn(const QWidget* parent)
{
    // A null or hidden parent gives no fault, so a toolbar on a page that is not shown is never
    // reported.
    if (!parent || !parent->isVisible())
        return {};
    QList<const QWidget*> shown;
    for (const QObject* object : parent->children()) {
        const auto* child = qobject_cast<const QWidget*>(object);
        // Only direct child widgets count. Top-level windows parented here and widgets with an
        // empty geometry are left out, so a collapsed widget cannot be reported.
        if (child && child->isVisible() && !child->isWindow() && !child->geometry().isEmpty())
            shown.append(child);
    }
    // Builds a label from the class name, the object name (or the tool tip when there is none) cut
    // to 16 characters, and the geometry, such as `QLabel "statusText" 10,2 120x20`.
    const auto name = [](const QWidget* widget) {
        const QString own = widget->objectName().isEmpty() ? widget->toolTip() : widget->objectName();
        return QStringLiteral("%1 \"%2\" %3,%4 %5x%6")
            .arg(QString::fromLatin1(widget->metaObject()->className()), own.left(16))
            .arg(widget->x())
            .arg(widget->y())
            .arg(widget->width())
            .arg(widget->height());
    };
    // Each pair is tested once because second starts after first, so 4 shown widgets make 6
    // intersection tests. Containment uses parent->rect(), which is in the same coordinates as the
    // child geometries.
    for (qsizetype first = 0; first < shown.size(); ++first) {
        if (!parent->rect().contains(shown.at(first)->geometry()))
            return name(shown.at(first)) + QStringLiteral(" leaves ") + name(parent);
        for (qsizetype second = first + 1; second < shown.size(); ++second) {
            if (shown.at(first)->geometry().intersects(shown.at(second)->geometry()))
                return name(shown.at(first)) + QStringLiteral(" meets ") + name(shown.at(second));
        }
    }
    return {};
}

// The visible children of `parent` with their place, for failure messages.
QString partsOf(const QWidget* parent)
{
    QStringList out;
    for (const QObject* object : parent->children()) {
        const auto* child = qobject_cast<const QWidget*>(object);
        // Each child's minimum hint, size hint, maximum width and minimum width are listed, so a
        // failure message shows how the layout could have arrived at each width.
        if (child && child->isVisible())
            out << QStringLiteral("%1 %2+%3 min%4 hint%5 max%6 minw%7").arg(child->objectName()).arg(child->x()).arg(child->width()).arg(child->minimumSizeHint().width()).arg(child->sizeHint().width()).arg(child->maximumWidth()).arg(child->minimumWidth());
    }
    return out.join(QStringLiteral("; "));
}

} // namespace

class NarrowWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void nothingOverlaps_data();
    void nothingOverlaps();
    void theStatusTextShedsItsLesserFieldsFirst();
    void theStatusLineDropsTheVersionBeforeTheMcpLabel();
    void theStatusTextAsksForRoomAsALabelWould();
    void aCountOfTheSameSizeLaysNothingOut();

private:
    QString faults(Pane* page) const;
    // The StatusLine is looked up under the window's status bar on every call, and the first match
    // is taken.
    StatusLine* statusLine() const { return window->statusBar()->findChild<StatusLine*>(); }

    // The fixture owns the workspace and the window it opens. Resetting it in cleanup ends the
    // window, which is why the window pointer is cleared there as well.
    std::unique_ptr<test::WorkspaceFixture> fixture;
    Window* window = nullptr;
};

void NarrowWindowTest::init()
{
    fixture = std::make_unique<test::WorkspaceFixture>();
    window = fixture->open();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void NarrowWindowTest::cleanup()
{
    fixture.reset();
    window = nullptr;
}

QString NarrowWindowTest::faults(Pane* page) const
{
    // The status bar is always checked. After it come every descendant named "page",
    // "monitorToolbar" or "controlToolbar", then each FilterBox. The first fault in that order is
    // returned, and an empty string means the page passes, which is the value QTRY_COMPARE polls
    // for.
    QList<const QWidget*> parents{window->statusBar()};
    for (const char* name : {"page", "monitorToolbar", "controlToolbar"}) {
        for (const QWidget* each : page->findChildren<QWidget*>(QLatin1String(name)))
            parents.append(each);
    }
    for (const FilterBox* box : page->findChildren<FilterBox*>())
        parents.append(box);
    for (const QWidget* parent : std::as_const(parents)) {
        const QString fault = overlapIn(parent);
        if (!fault.isEmpty())
            return fault;
    }
    return {};
}

void NarrowWindowTest::nothingOverlaps_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("busy"); // an AI call and an update on show in the status line
    // An empty kind stands for the sidebar's session page. 4 kinds × 4 widths × 2 flags make 32
    // rows, with names such as "json 560 busy" or "session 480".
    for (const char* kind : {"", "waveform", "json", "control"}) {
        for (const int width : {480, 560, 720, 900}) {
            for (const bool busy : {false, true}) {
                QTest::addRow("%s %d%s", *kind ? kind : "session", width, busy ? " busy" : "")
                    << QString::fromLatin1(kind) << width << busy;
            }
        }
    }
}

// Real widgets at the window's smallest size and three wider ones: no two
// visible siblings of a page toolbar, an instrument's rows or the status line
// meet, and each stays within its parent.
void NarrowWindowTest::nothingOverlaps()
{
    QFETCH(QString, kind);
    QFETCH(int, width);
    QFETCH(bool, busy);
    Pane* page = window->sidebarPage();
    if (!kind.isEmpty())
        page = window->newInstrument(kind, nullptr, true, QString());
    QVERIFY(page);
    // The busy row fills the status line with an AI activity that has a long summary, plus an
    // update notice, so the widest status content is in place while the layout is checked.
    if (busy) {
        window->showAiActivity(QJsonObject{{QStringLiteral("tool"), QStringLiteral("search_logs")},
                                           {QStringLiteral("client"), QStringLiteral("codex")},
                                           {QStringLiteral("status"), QStringLiteral("ok")},
                                           {QStringLiteral("summary"), QStringLiteral("在全部会话中搜索 temperature 与 voltage 的告警行")}});
        statusLine()->showUpdate(QStringLiteral("0.16.0"));
    }
    // The height stays at 640. The test first waits until the window really has the width, then
    // allows up to 10 s for the layout to settle with no fault.
    window->resize(width, 640);
    QTRY_COMPARE(window->width(), width);
    QTRY_COMPARE_WITH_TIMEOUT(faults(page), QString(), 10000);
    // The state stays readable however narrow the window gets.
    StatusText* message = statusLine()->message;
    // However narrow the window, the fitted message must still begin with its first field. That
    // field differs between the session page and an instrument page, hence the two expected
    // prefixes.
    QTRY_VERIFY2(message->fitted().startsWith(kind.isEmpty() ? QStringLiteral("尚未连接") : QStringLiteral("控件页面")),
             qPrintable(QStringLiteral("\"%1\" in %2 px, keeps %3; %4").arg(message->fitted()).arg(message->width()).arg(message->keptWidth()).arg(partsOf(window->statusBar()))));

    // The layout report below runs once per kind, in the 480 px idle row only.
    if (width != 480 || busy)
        return;
    // Where each folding row leaves one line, as a window width (sidebar floating).
    for (const FoldingRow* row : page->findChildren<FoldingRow*>()) {
        // A bar the page does not show (a playback's on another kind) lays nothing out.
        if (!row->parentWidget()->isVisible())
            continue;
        QVERIFY(row->geometry().width() > 0);
        // The logged window width is the current width minus the row's width plus the row's
        // one-line width. For example, a 480 px window with a 300 px row that needs 500 px for one
        // line logs 680.
        qInfo("%s row of %d parts: one line from a window %d px wide", qPrintable(kind.isEmpty() ? QStringLiteral("session") : kind),
              row->count(), width - row->geometry().width() + row->oneLineWidth());
    }
    if (auto* toolbar = page->findChild<QWidget*>(QStringLiteral("monitorToolbar"))) {
        const auto* row = qobject_cast<FoldingRow*>(toolbar->layout());
        QVERIFY(row);
        // At 480 px the monitor toolbar's FoldingRow layout must fold into exactly two lines, no
        // more and no fewer.
        QCOMPARE(row->lineCount(toolbar->width()), 2);
    }
}

void NarrowWindowTest::theStatusTextShedsItsLesserFieldsFirst()
{
    StatusText text{QString()};
    text.setFields({{QStringLiteral("已连接"), 0},
                    {QStringLiteral("/dev/ttyUSB0 · 115200 bps"), 4},
                    {QStringLiteral("接收 1024 B"), 2},
                    {QStringLiteral("发送 16 B"), 3}});
    // The fields are joined with four spaces in the order given, whatever their numbers.
    QCOMPARE(text.text(), QStringLiteral("已连接    /dev/ttyUSB0 · 115200 bps    接收 1024 B    发送 16 B"));
    const QFontMetrics metrics = text.fontMetrics();
    const auto widthOf = [&](const QString& line) { return metrics.horizontalAdvance(line); };
    // With exactly the full text's advance as room, nothing is dropped.
    QCOMPARE(text.fitted(widthOf(text.text())), text.text());
    // One pixel short, only the field numbered 4 goes, and the remaining fields keep their order.
    // Further down, the field numbered 3 goes before the one numbered 2, while the field numbered
    // 0 stays longest.
    QCOMPARE(text.fitted(widthOf(text.text()) - 1), QStringLiteral("已连接    接收 1024 B    发送 16 B"));
    QCOMPARE(text.fitted(widthOf(QStringLiteral("已连接    接收 1024 B"))), QStringLiteral("已连接    接收 1024 B"));
    QCOMPARE(text.fitted(widthOf(QStringLiteral("已连接"))), QStringLiteral("已连接"));
    // Narrower than the last field alone, the result is either elided with U+2026 or empty.
    const QString squeezed = text.fitted(widthOf(QStringLiteral("已连")));
    QVERIFY2(squeezed.endsWith(QChar(0x2026)) || squeezed.isEmpty(), qPrintable(squeezed));
}

void NarrowWindowTest::theStatusLineDropsTheVersionBeforeTheMcpLabel()
{
    window->resize(1400, 640);
    QTRY_COMPARE(window->width(), 1400);
    StatusLine* status = statusLine();
    QTRY_VERIFY(status->mcp->isVisible());
    QVERIFY(status->version->isVisible());
    // A left text so long that the MCP label still fits beside it, the version no more.
    const int room = status->bar->contentsRect().width();
    // The target leaves room for the MCP label with 6 px spacing but only half the version's
    // share. For example, room 1300, MCP 150 and version 60 give 1300 − 156 − 33 = 1111.
    const int target = room - (status->mcp->width() + 6) - (status->version->width() + 6) / 2;
    QString state;
    // One character is appended at a time until the advance reaches the target, so the text
    // overshoots it by less than one character.
    while (status->message->fontMetrics().horizontalAdvance(state) < target)
        state += QChar(0x72B6);
    status->message->setFields({{state, 0}});
    QTRY_VERIFY(!status->version->isVisible());
    QVERIFY(status->mcp->isVisible());
    // A short state again leaves room, so the version comes back while MCP stays visible.
    status->message->setFields({{QStringLiteral("尚未连接"), 0}});
    QTRY_VERIFY(status->version->isVisible());
    QVERIFY(status->mcp->isVisible());
}

void NarrowWindowTest::theStatusTextAsksForRoomAsALabelWould()
{
    StatusLine* status = statusLine();
    // The label copies the message's margins, font and plain-text format so that their size hints
    // can be compared directly. The lines cover a wide script, Unicode direction controls, a
    // non-BMP character and leading and trailing spaces.
    QLabel label(status->bar);
    label.setTextFormat(Qt::PlainText);
    label.setContentsMargins(status->message->contentsMargins());
    label.setMargin(status->message->margin());
    label.setFont(status->message->font());
    for (const QString& line : {QStringLiteral("尚未连接"), QStringLiteral("已连接    接收 1024 B    发送 16 B"),
                                QStringLiteral("W"), QStringLiteral("/dev/ttyUSB0 · 115200 bps    ‮rtl‬ 𝄞"),
                                QStringLiteral("  spaced  ")}) {
        status->message->setText(line);
        label.setText(line);
        // The whole size hint must match, but from the minimum hint only the height is compared.
        QCOMPARE(status->message->sizeHint(), label.sizeHint());
        QCOMPARE(status->message->minimumSizeHint().height(), label.minimumSizeHint().height());
        QCOMPARE(status->message->text(), line);
        // The accessible name follows the full text, not a fitted part of it.
        QCOMPARE(status->message->accessibleName(), line);
    }
}

// The receive count moves with every piece a page takes: while it keeps its
// number of digits, the bar and the window are not laid out again.
void NarrowWindowTest::aCountOfTheSameSizeLaysNothingOut()
{
    QStatusBar bar;
    auto* text = new StatusText(QStringLiteral("尚未连接"), &bar);
    bar.addWidget(text, 1);
    bar.addPermanentWidget(new QLabel(QStringLiteral("MCP 127.0.0.1:7000")));
    bar.resize(900, 30);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    // Counts LayoutRequest events that reach the bar. It returns false, so those events are still
    // handled as usual.
    struct LayoutRequests : QObject {
        int seen = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            seen += event->type() == QEvent::LayoutRequest;
            return false;
        }
    } requests;
    const auto line = [](int count) {
        return QList<StatusText::Field>{{QStringLiteral("已连接"), 0}, {QStringLiteral("接收 %1 B").arg(count), 2}};
    };
    // The first switch from the constructor's text is flushed before the filter is installed, so
    // the size change it causes is not counted.
    text->setFields(line(100));
    QCoreApplication::sendPostedEvents();
    bar.installEventFilter(&requests);
    // Counts 101 to 109 keep the three digits of 100, so no layout request may follow.
    for (int count = 101; count < 110; ++count) {
        text->setFields(line(count));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(text->text(), QStringLiteral("已连接    接收 %1 B").arg(count));
    }
    QCOMPARE(requests.seen, 0);
    // One digit more asks for room again.
    text->setFields(line(1000));
    QCoreApplication::sendPostedEvents();
    QVERIFY(requests.seen > 0);
    QCOMPARE(text->fitted(), text->text());
}

QTEST_MAIN(NarrowWindowTest)
#include "NarrowWindowTest.moc"
