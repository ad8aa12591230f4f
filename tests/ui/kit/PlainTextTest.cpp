// The one way outside text reaches tool tips, labels and message boxes:
// shown as the characters it is, with nothing it names loaded.

#include "ui/kit/Factories.h"
#include "ui/kit/PlainText.h"

#include "tests/ui/kit/OutsideText.h"

#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QVBoxLayout>

using namespace vn;

// Each data-driven slot runs once per row of test::outsideTextRows, and each run builds its own
// ResourceLoads, whose destructor clears the default resource provider again, so counts never
// carry over from one row to the next.
class PlainTextTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void toolTipShowsTheText_data() { test::outsideTextRows(); }
    void toolTipShowsTheText()
    {
        QFETCH(QString, text);
        // Made before the widget, so the inotify watch and the resource provider are both in place
        // before the text is laid out or painted.
        test::ResourceLoads loads;
        QWidget widget;
        widget.resize(200, 100);
        widget.setToolTip(plainToolTip(text));
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        // For the 100,000-character row, tipOf expects the cut start plus an ellipsis. For the
        // shorter rows it expects the whole text, read back as plain characters from the label
        // that hover finds.
        QCOMPARE(test::hover(&widget, QPoint(10, 10)), test::tipOf(text));
        // count() first drains every pending inotify event, so an opening of the probe picture
        // made while the tip was shown still counts.
        QCOMPARE(loads.count(), 0);
    }

    // Texts nobody would take for markup keep the plain tip's own look.
    void plainTextsStayAsTheyAre()
    {
        for (const QString& text : {QStringLiteral("COM3 · 已连接\n无法打开串口"), QStringLiteral("x\n<b>y</b>"),
                                    QStringLiteral("温度 < 30 且 > 10")}) {
            QCOMPARE(plainToolTip(text), text);
        }
        // 5000 characters come back as the first 4096 with one ellipsis appended.
        QCOMPARE(plainToolTip(QString(5000, QLatin1Char('x'))), QString(4096, QLatin1Char('x')) + QChar(0x2026));
        // A cut never leaves half a character behind.
        const QString cut = plainToolTip(QStringLiteral("x") + QString::fromUcs4(U"\U0001F600").repeated(3000));
        QVERIFY(cut.endsWith(QChar(0x2026)));
        // The text is one x and then pairs of UTF-16 units, so index 4095 holds a high surrogate.
        // A cut at 4096 units would split a pair; the unit just before the ellipsis must be a low
        // surrogate, so the cut has to fall back to 4095.
        QVERIFY(cut.at(cut.size() - 2).isLowSurrogate());
    }

    void labelsShowTheText_data() { test::outsideTextRows(); }
    void labelsShowTheText()
    {
        QFETCH(QString, text);
        test::ResourceLoads loads;
        QWidget holder;
        holder.resize(400, 300);
        auto* layout = new QVBoxLayout(&holder);
        // Three ways to get a label: the factory that also sets the object name, label(), and
        // makePlain on an existing label whose text is set only afterwards. The guard must hold
        // for each.
        QLabel* made = plainLabel(text, QStringLiteral("made"));
        QLabel* caption = label(text, QStringLiteral("caption"));
        QLabel* later = makePlain(new QLabel);
        later->setText(text);
        for (QLabel* each : {made, caption, later}) {
            // An ignored horizontal policy keeps the 100,000-character label's size hint from
            // setting the holder's width.
            each->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            layout->addWidget(each);
        }
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder));
        // grab() paints every label now, so any picture a label's text would load is asked for
        // before count() runs.
        test::paint(&holder);
        for (QLabel* each : {made, caption, later})
            QCOMPARE(test::shownText(each->text(), each->textFormat()), text);
        QCOMPARE(made->objectName(), QStringLiteral("made"));
        QCOMPARE(loads.count(), 0);
    }

    void messageBoxShowsTheText_data() { test::outsideTextRows(); }
    void messageBoxShowsTheText()
    {
        QFETCH(QString, text);
        test::ResourceLoads loads;
        QMessageBox box(QMessageBox::Warning, QStringLiteral("标题"), text, QMessageBox::Ok);
        box.setInformativeText(text);
        // makePlain comes after both texts are already set on the box, so it has to guard texts
        // that are already in place.
        makePlain(&box);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        test::paint(&box);
        int labels = 0;
        for (QLabel* each : box.findChildren<QLabel*>()) {
            // Labels without text are skipped; only the main text and the informative text may
            // remain, and the count of 2 below checks this.
            if (each->text().isEmpty())
                continue;
            QCOMPARE(test::shownText(each->text(), each->textFormat()), text);
            ++labels;
        }
        QCOMPARE(labels, 2);
        QCOMPARE(loads.count(), 0);
    }

    // What a guard is for: the same texts, unguarded, load what they name.
    void unguardedTextsWouldLoad()
    {
        test::ResourceLoads loads;
        // A plain QLabel with the default AutoText format takes this string for markup. A count
        // above zero here shows that ResourceLoads really notices a load, so the zeros in the
        // other tests mean something.
        QLabel label(QStringLiteral("COM1 <img src=%1>").arg(test::probePicture()));
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        QVERIFY(loads.count() > 0);
    }

    void menuTextsKeepTheirAmpersands()
    {
        // Every ampersand is doubled, including ones that are already doubled: one becomes two,
        // and two become four.
        QCOMPARE(menuText(QStringLiteral("A&B && C")), QStringLiteral("A&&B &&&& C"));
    }
};

QTEST_MAIN(PlainTextTest)
#include "PlainTextTest.moc"
