// Text held as Latin-1 (QLatin1String, QLatin1Char, fromLatin1, _L1) must be
// ASCII: the UTF-8 bytes of Chinese text read as Latin-1 are other characters,
// so a comparison with such a string is never true and a text built from it
// shows as garbage, with no warning from the compiler. Every source file of
// the program and its tests is read here, with the constants they name.

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

// Folders of the source tree that hold C++ of our own.
const QStringList Folders{QStringLiteral("app"),  QStringLiteral("core"),  QStringLiteral("mcp"),
                          QStringLiteral("platform"), QStringLiteral("ui"), QStringLiteral("tests"),
                          QStringLiteral("bench")};

// One or more adjacent string literals, as the compiler joins them.
const QString Literals =
    QStringLiteral("((?:u8)?\"(?:[^\"\\\\\\n]|\\\\.)*\"(?:\\s*(?:u8)?\"(?:[^\"\\\\\\n]|\\\\.)*\")*)");

bool nonAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return true;
    }
    return false;
}

int lineOf(const QString& text, qsizetype position)
{
    return int(QStringView(text).left(position).count(QLatin1Char('\n'))) + 1;
}

// The places in one file's text where non-ASCII text is held as Latin-1, as
// "line: what".
QStringList findings(const QString& text)
{
    QStringList found;
    static const QRegularExpression direct(
        QStringLiteral("\\b(QLatin1String(?:View)?|QLatin1Char|fromLatin1)\\s*\\(\\s*") + Literals);
    for (auto it = direct.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (nonAscii(match.capturedView(2)))
            found << QStringLiteral("%1: %2").arg(lineOf(text, match.capturedStart())).arg(match.captured(1));
    }
    static const QRegularExpression character(QStringLiteral("\\bQLatin1Char\\s*\\(\\s*'([^'\\\\]|\\\\.)+'"));
    for (auto it = character.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (nonAscii(match.capturedView(1)))
            found << QStringLiteral("%1: QLatin1Char").arg(lineOf(text, match.capturedStart()));
    }
    static const QRegularExpression suffix(Literals + QStringLiteral("_L1\\b"));
    for (auto it = suffix.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (nonAscii(match.capturedView(1)))
            found << QStringLiteral("%1: _L1").arg(lineOf(text, match.capturedStart()));
    }
    // Character-array constants with non-ASCII text, and their use as Latin-1.
    static const QRegularExpression constant(
        QStringLiteral("\\bchar\\s+(\\w+)\\s*\\[\\s*\\d*\\s*\\]\\s*=\\s*") + Literals);
    for (auto it = constant.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (!nonAscii(match.capturedView(2)))
            continue;
        const QRegularExpression use(QStringLiteral("\\b(QLatin1String(?:View)?|fromLatin1)\\s*\\(\\s*%1\\b")
                                         .arg(QRegularExpression::escape(match.captured(1))));
        for (auto uses = use.globalMatch(text); uses.hasNext();) {
            const QRegularExpressionMatch at = uses.next();
            found << QStringLiteral("%1: %2(%3)").arg(lineOf(text, at.capturedStart())).arg(at.captured(1), match.captured(1));
        }
    }
    return found;
}

} // namespace

class LatinTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void findsLatinText_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("found");
        QTest::newRow("comparison") << QStringLiteral("a == QLatin1String(\"\u914d\u7f6e\")") << 1;
        QTest::newRow("ascii") << QStringLiteral("a == QLatin1String(\"matches\")") << 0;
        QTest::newRow("string literal") << QStringLiteral("QStringLiteral(\"\u914d\u7f6e\")") << 0;
        QTest::newRow("across lines") << QStringLiteral("QLatin1String(\n    \"ok\"\n    \"\u914d\")") << 1;
        QTest::newRow("fromLatin1") << QStringLiteral("QString::fromLatin1(\"\u00e9\")") << 1;
        QTest::newRow("view") << QStringLiteral("QLatin1StringView(\"\u914d\")") << 1;
        QTest::newRow("character") << QStringLiteral("QLatin1Char('\u00b7')") << 1;
        QTest::newRow("suffix") << QStringLiteral("s == \"\u914d\"_L1") << 1;
        QTest::newRow("escaped quote") << QStringLiteral("QLatin1String(\"a\\\"b\") + \"\u914d\"") << 0;
        QTest::newRow("named constant")
            << QStringLiteral("const char Closed[] = \"\u5173\u95ed\";\nx == QLatin1String(Closed);") << 1;
        QTest::newRow("named constant as UTF-8")
            << QStringLiteral("const char Closed[] = \"\u5173\u95ed\";\nQString::fromUtf8(Closed);") << 0;
    }

    void findsLatinText()
    {
        QFETCH(QString, source);
        QFETCH(int, found);
        QCOMPARE(findings(source).size(), found);
    }

    void sourcesHoldNone()
    {
        QStringList all;
        int files = 0;
        for (const QString& folder : Folders) {
            QDirIterator it(QStringLiteral(VN_SOURCE_DIR "/") + folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                            QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (path.contains(QLatin1String("/node_modules/")))
                    continue;
                QFile file(path);
                QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
                ++files;
                for (const QString& finding : findings(QString::fromUtf8(file.readAll())))
                    all << path.mid(int(sizeof VN_SOURCE_DIR)) + QLatin1Char(':') + finding;
            }
        }
        QVERIFY(files > 100);
        QVERIFY2(all.isEmpty(), qPrintable(all.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(LatinTextTest)
#include "LatinTextTest.moc"
