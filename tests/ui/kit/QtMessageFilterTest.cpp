#include "ui/kit/QtMessageFilter.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QStringList>
#include <QTest>
#include <QTextLayout>

using namespace vn;

namespace {

// What reached the handler standing where Qt's default one would: standard error.
QStringList heard;

void listen(QtMsgType, const QMessageLogContext&, const QString& message)
{
    heard.append(message);
}

Q_LOGGING_CATEGORY(otherCategory, "vn.test.other")

// Lays a letter out in a font that has no tables for its script, so Qt looks
// through the installed families for one.
void meet(char16_t letter, const QString& family)
{
    QFont font(family);
    font.setPixelSize(13);
    QTextLayout layout(QString(QChar(letter)), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
}

} // namespace

class QtMessageFilterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void onlyTheKnownNoiseIsDropped_data();
    void onlyTheKnownNoiseIsDropped();
    void qtsOwnWordsAreMatched();
};

void QtMessageFilterTest::initTestCase()
{
    qInstallMessageHandler(listen);
    installQtMessageFilter();
    installQtMessageFilter(); // a second call changes nothing
}

void QtMessageFilterTest::onlyTheKnownNoiseIsDropped_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("warning"); // else a debug message
    QTest::addColumn<bool>("defaultCategory");
    QTest::addColumn<bool>("dropped");

    const QString noise = QStringLiteral("  OpenType support missing for \"DejaVu Sans\", script 9");
    QTest::newRow("Qt's font search") << noise << true << true << true;
    QTest::newRow("a family with quotes and commas")
        << QStringLiteral("  OpenType support missing for \"A \"B\", script 1\", script 32") << true << true << true;
    QTest::newRow("as a debug message") << noise << false << true << false;
    QTest::newRow("in another category") << noise << true << false << false;
    QTest::newRow("no script number") << QStringLiteral("  OpenType support missing for \"X\", script ") << true
                                      << true << false;
    QTest::newRow("more after the number") << noise + QStringLiteral(" (and something else)") << true << true << false;
    QTest::newRow("a real failure") << QStringLiteral("QFile::open: could not open settings.json") << true << true
                                    << false;
    // The test runs offscreen: there, a window that cannot be raised is no news.
    QTest::newRow("offscreen raise") << QStringLiteral("This plugin does not support raise()") << true << true
                                     << true;
    QTest::newRow("offscreen opacity") << QStringLiteral("This plugin does not support setting window opacity")
                                       << true << true << true;
    QTest::newRow("offscreen without system fonts")
        << QStringLiteral("This plugin does not support loading system fonts.") << true << true << false;
    QTest::newRow("the words inside another warning")
        << QStringLiteral("Font file broken: OpenType support missing for \"X\", script 9") << true << true << false;
}

void QtMessageFilterTest::onlyTheKnownNoiseIsDropped()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    QFETCH(QString, message);
    QFETCH(bool, warning);
    QFETCH(bool, defaultCategory);
    QFETCH(bool, dropped);
    heard.clear();
    const QByteArray text = message.toUtf8();
    if (!defaultCategory)
        qCWarning(otherCategory, "%s", text.constData());
    else if (warning)
        qWarning("%s", text.constData());
    else
        qDebug("%s", text.constData());
    QCOMPARE(heard.isEmpty(), dropped);
    if (!dropped)
        QCOMPARE(heard, QStringList{message});
}

// Qt's font search itself, without and then with the filter: what it says
// here is what the filter drops.
void QtMessageFilterTest::qtsOwnWordsAreMatched()
{
    const QString family = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    const QtMessageHandler filtering = qInstallMessageHandler(listen);
    heard.clear();
    meet(u'\u0710', family); // Syriac
    const qsizetype spoken = heard.size();
    if (spoken == 0) {
        qInstallMessageHandler(filtering);
        QSKIP("every font here has the tables Qt looks for, or none of them is asked");
    }
    for (const QString& line : std::as_const(heard))
        QVERIFY2(line.contains(QStringLiteral("OpenType support missing for")), qPrintable(line));

    heard.clear();
    qInstallMessageHandler(filtering);
    meet(u'\u0780', family); // Thaana, met for the first time
    meet(u'\u0905', family); // Devanagari
    QVERIFY2(heard.isEmpty(), qPrintable(heard.join(QLatin1Char('\n'))));
}

QTEST_MAIN(QtMessageFilterTest)
#include "QtMessageFilterTest.moc"
