#include "platform/MemoryTrim.h"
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

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's own count; GCC ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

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

// What the heap holds, in KiB, as the allocator in use counts it.
qint64 heapKib()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    return vn::heapInUseKib();
#endif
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

    // Once a font is warm, a row of the scripts a device's text brings most,
    // each letter followed by one no font has, adds next to nothing of Qt's
    // to the heap: every fallback of those scripts has been asked already.
    // The same row in a cold font adds tens of KiB a script, which a page
    // showing it would hold among its own pieces.
    void warmFontsAskNoFallbackForTheScriptsShownMost()
    {
        // Greek, Cyrillic, Armenian, Hebrew, Arabic, Syriac, Thaana, N'Ko, Han,
        // Hiragana, Katakana, Bopomofo, Hangul and box drawing: not the
        // letters the warm-up meets.
        constexpr char16_t letters[] = {u'\u03B2', u'\u0431', u'\u0562', u'\u05D1', u'\u0628', u'\u0712', u'\u0781',
                                        u'\u07CB', u'\u4E01', u'\u3044', u'\u30A4', u'\u3106', u'\uAC01', u'\u2500'};
        QString row;
        for (const char16_t letter : letters) {
            row += QChar(letter);
            row += QChar(u'\u0378');
            row += QLatin1Char(' ');
        }
        const auto growth = [&row](const QFont& font) {
            QFont bold = font;
            bold.setWeight(QFont::Bold);
            const qint64 before = heapKib();
            for (const QFont& face : {font, bold}) {
                QTextLayout layout(row, face);
                layout.beginLayout();
                layout.createLine();
                layout.endLayout();
            }
            return heapKib() - before;
        };
        const qint64 cold = growth(dataFont(21));
        if (cold < 64)
            QSKIP("the fonts here leave Qt no fallback to ask");

        const QFont font = dataFont(23);
        FontWarmup::warm(font);
        QTRY_VERIFY_WITH_TIMEOUT(FontWarmup::isIdle(), 120000);
        const qint64 warm = growth(font);
        QVERIFY2(warm * 20 < cold, qPrintable(QStringLiteral("warm %1 KiB, cold %2 KiB").arg(warm).arg(cold)));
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
