#include "ui/kit/FontPreload.h"
#include "ui/kit/Theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>

using vn::FontPreload;
using vn::Theme;

namespace {

// The widths the window's thread lays out in the program's fonts, Latin and
// Chinese, regular and bold.
QList<qreal> widths()
{
    const QString text = QStringLiteral("Varnelle 串口 115200 已连接");
    QList<qreal> result;
    for (QFont font : {Theme::interfaceFont(), Theme::defaultDataFont()}) {
        for (const QFont::Weight weight : {QFont::Normal, QFont::Bold}) {
            font.setWeight(weight);
            QTextLayout layout(text, font);
            layout.beginLayout();
            QTextLine line = layout.createLine();
            layout.endLayout();
            result.append(line.naturalTextWidth());
        }
    }
    return result;
}

} // namespace

class FontPreloadTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // As the program's start does before it makes one.
        Theme::installFontSubstitutions();
    }

    // The window's thread uses the same fonts, and builds widgets with them,
    // while the preload fills Qt's font database beside it: both finish, and
    // what the window's thread found is what it finds once the preload is
    // done. (The sanitizer build runs this.)
    void theWindowThreadUsesFontsMeanwhile()
    {
        QList<qreal> during;
        {
            FontPreload preload;
            QWidget window;
            auto* column = new QVBoxLayout(&window);
            for (int i = 0; i < 20; ++i) {
                auto* label = new QLabel(QStringLiteral("连接参数 %1").arg(i));
                QFont font = Theme::interfaceFont();
                font.setPixelSize(12 + i % 8);
                label->setFont(font);
                column->addWidget(label);
            }
            (void)window.sizeHint();
            during = widths();
            preload.finish();
        }
        const QList<qreal> after = widths();
        QCOMPARE(during, after);
        for (const qreal width : after)
            QVERIFY(width > 0);
    }

    // What it leaves is the database every thread reads.
    void theDatabaseIsFilledForEveryThread()
    {
        FontPreload preload;
        preload.finish();
        const QStringList families = QFontDatabase::families();
        QVERIFY(!families.isEmpty());
        QVERIFY(families.contains(Theme::defaultDataFont().family()));
        // Done twice, it does no harm: a second preload finds it all there.
        FontPreload again;
        again.finish();
        QCOMPARE(QFontDatabase::families(), families);
    }

    // Gone at once, it waits for its thread first.
    void goingWaitsForTheThread()
    {
        for (int i = 0; i < 3; ++i)
            FontPreload preload;
        QVERIFY(!QFontDatabase::families().isEmpty());
    }
};

QTEST_MAIN(FontPreloadTest)
#include "FontPreloadTest.moc"
