#include "tests/ui/views/LogTestSupport.h"
#include "ui/views/LogLayout.h"
#include "ui/views/LogRenderer.h"
#include "ui/views/LogView.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

using vn::LogLayout;
using vn::LogView;

namespace {

QJsonObject rx(const QByteArray& bytes)
{
    return vn::test::journalEvent(QStringLiteral("rx"), bytes);
}

struct Fixture {
    explicit Fixture(int width = 400)
    {
        view.setTimestamps(false);
        view.resize(width, 300);
        view.show();
    }
    void settle()
    {
        QVERIFY(QTest::qWaitFor([this] { return view.isRendered() && !layout().isLayingOutAfresh(); }, 30000));
        QApplication::processEvents();
    }
    LogLayout& layout() { return *qobject_cast<LogLayout*>(view.document()->documentLayout()); }
    QRectF rect(const QTextBlock& block) { return layout().blockBoundingRect(block); }
    LogView view;
};

// Rows of every length, a short one, one that wraps a few times, an empty one.
QByteArray mixedRows(int rows)
{
    QByteArray out;
    for (int i = 0; i < rows; ++i) {
        switch (i % 4) {
        case 0:
            out += "short " + QByteArray::number(i);
            break;
        case 1:
            out += "long " + QByteArray::number(i) + ' ' + QByteArray(300, 'w').replace("wwwwwwwwww", "wwwwwwwww ");
            break;
        case 2:
            break;
        default:
            out += "\x1b[31mred\x1b[0m " + QByteArray::number(i);
            break;
        }
        out += '\n';
    }
    return out;
}

} // namespace

class LogLayoutTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(qobject_cast<LogLayout*>(LogView().document()->documentLayout())); }

    // Rows stand one under the other, each as high as its lines, a hidden row
    // takes no room, and the document is as high as its rows.
    void rowsStackWithoutGaps()
    {
        Fixture f;
        f.view.feed(rx(mixedRows(40)));
        vn::SearchFilter filter;
        filter.text = QStringLiteral("o");   // the short and the long rows
        filter.compile();
        f.view.setFilter(filter);
        f.settle();
        const QTextDocument* document = f.view.document();
        const qreal line = f.layout().lineHeight();
        qreal bottom = document->documentMargin();
        int wrapped = 0;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            const QRectF rect = f.rect(block);
            QCOMPARE(rect.top(), bottom);
            if (!block.isVisible()) {
                QVERIFY(!block.text().contains(u'o'));
                QCOMPARE(rect.height(), 0.0);
                continue;
            }
            // The row keeps its count; laid out again it has as many lines.
            const std::unique_ptr<QTextLayout> laid = f.layout().rowLayout(block);
            QCOMPARE(rect.height(), laid->lineCount() * line);
            for (int i = 0; i < laid->lineCount(); ++i)
                QVERIFY(laid->lineAt(i).naturalTextWidth() <= rect.width());
            if (laid->lineCount() > 1)
                ++wrapped;
            bottom = rect.bottom();
        }
        QCOMPARE(wrapped, 10);
        QCOMPARE(f.layout().documentSize().height(), bottom + document->documentMargin());
        // A row the filter lets through again takes its room back.
        f.view.setFilter(vn::SearchFilter());
        f.settle();
        QVERIFY(f.rect(document->findBlockByNumber(2)).height() > 0);
        QCOMPARE(f.rect(document->lastBlock()).bottom() + document->documentMargin(),
                 f.layout().documentSize().height());
    }

    // A batch of rows leaving the top of a full view lays out none of the
    // rows below it: they move up as they are.
    void rowsLeavingTheTopLayOutNothingBelow()
    {
        Fixture f;
        f.view.feed(rx(mixedRows(LogView::kMaxLines)));
        f.settle();
        const QTextDocument* document = f.view.document();
        const QTextBlock watched = document->findBlockByNumber(1000);
        const QString watchedText = watched.text();
        const qreal watchedTop = f.rect(watched).top();
        const quint64 before = f.layout().rowsLaidOut();
        const int batch = int(vn::LogRenderer::kDropBatch);
        qreal gone = 0;
        for (int i = 0; i < batch; ++i)
            gone += f.rect(document->findBlockByNumber(i)).height();
        QSignalSpy changes(document, &QTextDocument::contentsChange);
        f.view.feed(rx(mixedRows(batch)));
        f.settle();
        QCOMPARE(document->blockCount(), LogView::kMaxLines);
        QCOMPARE(watched.text(), watchedText);
        QCOMPARE(f.rect(watched).top(), watchedTop - gone);
        // The rows that came in, and for each change the row it began in: the
        // one the cut left at the top, and the last row before each piece
        // appended. A slow machine appends the batch in more pieces.
        const quint64 laidOut = f.layout().rowsLaidOut() - before;
        QVERIFY2(laidOut <= quint64(batch) + quint64(changes.count()),
                 qPrintable(QStringLiteral("%1 rows in %2 changes").arg(laidOut).arg(changes.count())));
        QCOMPARE(f.view.verticalScrollBar()->value(), f.view.verticalScrollBar()->maximum());
    }

    // A new width or font lays every row out again.
    void widthAndFontLayOutAfresh()
    {
        Fixture f(300);
        f.view.feed(rx(mixedRows(8)));
        f.settle();
        const QTextBlock wraps = f.view.document()->findBlockByNumber(1);
        const int narrow = wraps.lineCount();
        QVERIFY(narrow > 2);
        QCOMPARE(f.layout().rowLayout(wraps)->lineCount(), narrow);
        f.view.resize(900, 300);
        QTRY_VERIFY(!f.layout().isLayingOutAfresh());
        QVERIFY(wraps.lineCount() < narrow);
        const qreal line = f.layout().lineHeight();
        QFont bigger = f.view.font();
        bigger.setPointSizeF(bigger.pointSizeF() * 2);
        f.view.setFont(bigger);
        QTRY_VERIFY(!f.layout().isLayingOutAfresh());
        QVERIFY(f.layout().lineHeight() > line);
        QCOMPARE(f.rect(wraps).height(), f.layout().rowLayout(wraps)->lineCount() * f.layout().lineHeight());
        // Without wrapping a row is one line, and the page as wide as the widest.
        f.view.setWrapping(false);
        QTRY_VERIFY(!f.layout().isLayingOutAfresh());
        QCOMPARE(wraps.lineCount(), 1);
        QVERIFY(f.layout().documentSize().width() >= f.layout().rowLayout(wraps)->lineAt(0).naturalTextWidth());
        QVERIFY(f.view.horizontalScrollBar()->maximum() > 0);
    }

    // A full view given a new width lays its rows out again over several
    // turns and, following its newest rows, ends where they are.
    void newWidthOfAFullViewEndsLaidOutAtTheEnd()
    {
        Fixture f(900);
        f.view.feed(rx(mixedRows(LogView::kMaxLines)));
        f.settle();
        f.view.resize(350, 300);
        QTRY_VERIFY_WITH_TIMEOUT(!f.layout().isLayingOutAfresh(), 30000);
        QApplication::processEvents();
        const QTextDocument* document = f.view.document();
        const qreal line = f.layout().lineHeight();
        qreal bottom = document->documentMargin();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            const QRectF rect = f.rect(block);
            QCOMPARE(rect.top(), bottom);
            const std::unique_ptr<QTextLayout> laid = f.layout().rowLayout(block);
            QCOMPARE(rect.height(), laid->lineCount() * line);
            for (int i = 0; i < laid->lineCount(); ++i)
                QVERIFY(laid->lineAt(i).naturalTextWidth() <= f.view.viewport()->width());
            bottom = rect.bottom();
        }
        QCOMPARE(f.layout().documentSize().height(), bottom + document->documentMargin());
        QCOMPARE(f.view.verticalScrollBar()->value(), f.view.verticalScrollBar()->maximum());
    }

    // The mouse picks the characters drawn where it points.
    void mouseSelectsWhatItPoints()
    {
        Fixture f(600);
        f.view.setFollow(false);
        f.view.feed(rx("first row\nsecond row\nthird row\nfourth row\n"));
        f.settle();
        const QTextDocument* document = f.view.document();
        const auto at = [&](int row, int column) {
            const QTextBlock block = document->findBlockByNumber(row);
            const std::unique_ptr<QTextLayout> laid = f.layout().rowLayout(block);
            const QTextLine line = laid->lineAt(0);
            const QRectF rect = f.rect(block);
            return QPointF(rect.left() + line.cursorToX(column) + 1, rect.top() + line.height() / 2).toPoint();
        };
        for (int row = 0; row < 4; ++row) {
            const QTextCursor cursor = f.view.cursorForPosition(at(row, 8));
            QCOMPARE(cursor.blockNumber(), row);
            QCOMPARE(cursor.positionInBlock(), 8);
        }
        QTest::mousePress(f.view.viewport(), Qt::LeftButton, {}, at(1, 6));
        QTest::mouseMove(f.view.viewport(), at(2, 5));
        QTest::mouseRelease(f.view.viewport(), Qt::LeftButton, {}, at(2, 5));
        QCOMPARE(f.view.textCursor().selectedText(), QStringLiteral("second row\u2029RX   "));
    }

    // What the layout draws is where it says the rows are.
    // The rows on screen keep their layouts: drawn again, or scrolled by a
    // row, the view shapes only the row that came into sight.
    void drawingAgainShapesNothingAnew()
    {
        Fixture f;
        f.view.feed(rx(mixedRows(400)));
        f.settle();
        QScrollBar* bar = f.view.verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        f.view.viewport()->grab();
        // The first drawing may shape none itself: an optimised build lays the
        // rows in sight out in the turn that scrolled, and keeps those layouts.
        const quint64 first = f.layout().rowsShapedToDraw();
        f.view.viewport()->grab();
        QCOMPARE(f.layout().rowsShapedToDraw(), first);
        bar->setValue(bar->value() + int(f.layout().lineHeight()));
        f.view.viewport()->grab();
        QVERIFY2(f.layout().rowsShapedToDraw() - first <= 1,
                 qPrintable(QString::number(f.layout().rowsShapedToDraw() - first)));
        // Those kept are the few on screen, not the rows laid out.
        QVERIFY2(f.layout().rowsKept() < 200, qPrintable(QString::number(f.layout().rowsKept())));
    }

    // A row appended to a view that follows its rows is drawn from the layout
    // made to count its lines.
    void newRowsAreDrawnAsTheyWereLaidOut()
    {
        Fixture f;
        f.view.feed(rx(mixedRows(100)));
        f.settle();
        f.view.viewport()->grab();
        const quint64 before = f.layout().rowsShapedToDraw();
        f.view.feed(rx("one more\n"));
        f.settle();
        f.view.viewport()->grab();
        QCOMPARE(f.layout().rowsShapedToDraw(), before);
        // A change of text forgets what it touched: the drawing stays right.
        QCOMPARE(f.view.document()->lastBlock().text(), QStringLiteral("RX    one more"));
    }

    void drawsRowsWhereTheyStand()
    {
        Fixture f(400);
        f.view.feed(rx("plain\n\x1b[31mREDREDREDREDRED\x1b[0m\nplain\n"));
        f.settle();
        const QImage image = f.view.viewport()->grab().toImage();
        const QRectF red = f.rect(f.view.document()->findBlockByNumber(1));
        int inRow = 0;
        int elsewhere = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor colour = image.pixelColor(x, y);
                if (colour.red() - colour.green() > 70 && colour.red() - colour.blue() > 50)
                    ++(red.top() <= y && y < red.bottom() ? inRow : elsewhere);
            }
        }
        QVERIFY(inRow > 20);
        QCOMPARE(elsewhere, 0);
    }
};

QTEST_MAIN(LogLayoutTest)
#include "LogLayoutTest.moc"
