#include "ui/views/LogLines.h"

#include <QTest>

using vn::LogFormat;
using vn::LogLines;

namespace {

LogFormat format(QRgb colour)
{
    return LogFormat{colour, 0, false, false};
}

// A row's text rebuilt from its runs, each piece tagged with its colour.
QString drawn(const LogLines& lines, qint64 id)
{
    const vn::LogLine& line = *lines.find(id);
    QString out;
    qsizetype at = 0;
    for (const vn::LogRun run : lines.runs(line)) {
        out += QStringLiteral("%1:").arg(run.format.foreground, 0, 16) + line.text.view().sliced(at, run.length).toString() + u'|';
        at += run.length;
    }
    return at == line.text.size() ? out : QStringLiteral("runs cover %1 of %2").arg(at).arg(line.text.size());
}

} // namespace

class LogLinesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rows hold exactly what they were given, however their appends
    // interleave with other rows, past a clear and in many colours.
    void rowsKeepTheirTextAndRuns_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("appends");
        QTest::addColumn<int>("colours");
        QTest::addColumn<bool>("clearFirst");
        QTest::newRow("interleaved rows") << 5 << 40 << 3 << false;
        QTest::newRow("one row fed a piece at a time") << 1 << 3000 << 2 << false;
        QTest::newRow("after a clear") << 5 << 40 << 3 << true;
    }
    void rowsKeepTheirTextAndRuns()
    {
        QFETCH(int, rows);
        QFETCH(int, appends);
        QFETCH(int, colours);
        QFETCH(bool, clearFirst);
        LogLines lines;
        if (clearFirst) {
            for (int i = 0; i < 100; ++i)
                lines.append(lines.open(QStringLiteral("old  "), format(1)), QStringLiteral("gone"), format(2));
            lines.clear();
        }
        std::vector<qint64> ids;
        std::vector<QString> expected;
        for (int r = 0; r < rows; ++r) {
            const QString prefix = QStringLiteral("12:00:0%1  RX  ").arg(r);
            ids.push_back(lines.open(prefix, format(0xff000000u)));
            expected.push_back(QStringLiteral("ff000000:") + prefix + u'|');
        }
        // Runs of one colour in a row join, as the table reads them back.
        std::vector<QRgb> last(std::size_t(rows), 0);
        for (int a = 0; a < appends; ++a) {
            const std::size_t r = std::size_t(a * 7 % rows);
            const QRgb colour = 0xff100000u + QRgb(a / 3 % colours);
            const QString piece = QString::number(a) + u',';
            QString& text = expected[r];
            if (last[r] == colour) {
                text.chop(1);
                text += piece + u'|';
            } else {
                text += QStringLiteral("%1:").arg(colour, 0, 16) + piece + u'|';
            }
            last[r] = colour;
            lines.append(ids[r], piece, format(colour));
        }
        for (int r = 0; r < rows; ++r)
            QCOMPARE(drawn(lines, ids[std::size_t(r)]), expected[std::size_t(r)]);
    }

    // A device writing ever new colours: the formats of rows gone make room
    // for new ones, and the rows held keep theirs.
    void rowsKeepTheirColoursAcrossManyFormats()
    {
        LogLines lines;
        const int rows = 70000;
        for (int n = 0; n < rows; ++n)
            lines.append(lines.open(QStringLiteral("RX  "), format(0xff000000u)), QString::number(n),
                         format(0xff000000u + QRgb(n + 1)));
        for (int index = 0; index < lines.size(); ++index) {
            const qint64 id = lines.at(index).id;
            const int n = int(id);
            QCOMPARE(drawn(lines, id), QStringLiteral("ff000000:RX  |%1:%2|").arg(0xff000000u + QRgb(n + 1), 0, 16).arg(n));
        }
    }

    // A row stops at its bound; the text it holds stays whole and drawn.
    void rowStopsAtItsBound()
    {
        LogLines lines;
        const qint64 id = lines.open(QStringLiteral("RX  "), format(1));
        const QString chunk(40000, u'x');
        lines.append(id, chunk, format(2));
        lines.append(id, chunk, format(3));
        lines.append(id, chunk, format(4));
        const vn::LogLine& line = *lines.find(id);
        QCOMPARE(line.text.size(), LogLines::kMaxRowLength);
        QCOMPARE(line.content(), QString(LogLines::kMaxRowLength - 4, u'x'));
        qsizetype covered = 0;
        for (const vn::LogRun run : lines.runs(line))
            covered += run.length;
        QCOMPARE(covered, LogLines::kMaxRowLength);
    }
};

QTEST_GUILESS_MAIN(LogLinesTest)
#include "LogLinesTest.moc"
