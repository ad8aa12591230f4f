#include "tests/ui/views/LogTestSupport.h"
#include "ui/kit/Theme.h"
#include "ui/views/FontWarmup.h"
#include "ui/views/LogView.h"
#include "ui/views/TerminalView.h"

#include <QApplication>
#include <QMap>
#include <QTest>
#include <QTextLayout>

#include <atomic>

using vn::FontWarmup;
using vn::LogView;
using vn::TerminalView;

namespace {

// Qt says so each time it opens a family for a script and finds it cannot
// shape it: the search the warm-up pays ahead.
std::atomic<int> g_searches{0};
QtMessageHandler g_previous = nullptr;

void countSearches(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("OpenType support missing"))) {
        ++g_searches;
        return;
    }
    g_previous(type, context, message);
}

struct CountedSearches {
    CountedSearches()
    {
        g_searches = 0;
        g_previous = qInstallMessageHandler(countSearches);
    }
    ~CountedSearches() { qInstallMessageHandler(g_previous); }
    int count() const { return g_searches; }
};

// The last letter of each script: not the one a warm-up would pick first.
QString everyScript()
{
    QMap<int, char32_t> last;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (!QChar::isSurrogate(c) && QChar::isLetter(c) && QChar::script(c) > QChar::Script_Common)
            last[int(QChar::script(c))] = c;
    }
    QString text;
    for (const char32_t c : std::as_const(last))
        text += QString::fromUcs4(&c, 1) + QLatin1Char(' ');
    return text;
}

QJsonObject rx(const QByteArray& bytes)
{
    return vn::test::journalEvent(QStringLiteral("rx"), bytes);
}

QFont dataFont(int points)
{
    QFont font = vn::Theme::defaultDataFont();
    font.setPointSize(points);
    return font;
}

} // namespace

class FontWarmupTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rows of every script, regular and bold, in the log and the terminal:
    // once their fonts are warm, showing them makes Qt search no font.
    void viewsFindEveryScriptWarm()
    {
        const QString text = everyScript();
        const QByteArray bytes = text.toUtf8();
        {
            CountedSearches searches;
            QTextLayout cold(text, dataFont(17));
            cold.beginLayout();
            cold.createLine();
            cold.endLayout();
            if (searches.count() == 0)
                QSKIP("an installed font shapes every script here: there is no search to spare");
        }

        LogView log;
        log.timestamps = false;
        log.resize(600, 400);
        log.setFont(dataFont(15));
        TerminalView terminal;
        terminal.resize(600, 400);
        terminal.setFont(dataFont(13));
        QVERIFY(!FontWarmup::isIdle());
        QTRY_VERIFY_WITH_TIMEOUT(FontWarmup::isIdle(), 120000);

        CountedSearches searches;
        log.show();
        log.feed(rx(bytes + "\n\x1b[1m" + bytes + "\x1b[0m\n"));
        QTRY_VERIFY_WITH_TIMEOUT(log.isRendered(), 30000);
        (void)log.grab();
        terminal.show();
        terminal.feed(bytes + "\r\n\x1b[1m" + bytes + "\x1b[0m\r\n");
        (void)terminal.grab();
        QCOMPARE(searches.count(), 0);
        QCOMPARE(log.plainText().count(text.trimmed()), 2);
    }

    // A font warm already is not warmed again.
    void aWarmFontCostsNothing()
    {
        FontWarmup::warm(dataFont(15));
        QTRY_VERIFY_WITH_TIMEOUT(FontWarmup::isIdle(), 120000);
        FontWarmup::warm(dataFont(15));
        QVERIFY(FontWarmup::isIdle());
    }
};

QTEST_MAIN(FontWarmupTest)
#include "FontWarmupTest.moc"
