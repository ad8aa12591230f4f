/*
 * Qt Test suite for FilterBox, where each test builds its own box and finds its four option
 * toggles by object name. The tests cover the box's fixed look and accessibility text, how edits,
 * toggles and restores turn into `criteriaChanged` signals and into the box's `filter()`, how a
 * broken logic expression is flagged, the 2048-character limit, and where the toggles sit once the
 * box is shown.
 */
#include "ui/views/FilterBox.h"

#include "ui/kit/IconButton.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using vn::FilterBox;

namespace {

// The options in the order they stand.
const char* const kOptions[] = {"filterCase", "filterWord", "filterRegex", "filterLogic"};

// Searches every descendant of the box for a tool button with this object name; it yields null
// when none exists, which is why `construction` checks the pointer before using it.
QToolButton* option(const FilterBox& box, const QString& name)
{
    return box.findChild<QToolButton*>(name);
}

} // namespace

class FilterBoxTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void construction()
    {
        FilterBox box;
        QCOMPARE(box.objectName(), QStringLiteral("searchBox"));
        QCOMPARE(box.minimumWidth(), 270);
        QCOMPARE(box.maximumWidth(), 480);
        QCOMPARE(box.maxLength(), 2048);
        QCOMPARE(box.textMargins(), QMargins(25, 0, 134, 0));
        QCOMPARE(box.findChildren<QToolButton*>().size(), 4);
        const QStringList names{"filterCase", "filterWord", "filterRegex", "filterLogic"};
        const QStringList texts{"Aa", "ab", ".*", "&&&&"};
        const QStringList tips{"区分大小写", "全词匹配（字母、数字、下划线为词内字符）", "使用正则表达式",
                               "逻辑匹配：&& 同时包含，|| 任一包含；&& 优先"};
        // The names, texts and tips lists are matched by index, so the four toggles must stay in
        // the same order in all three lists.
        for (int i = 0; i < 4; ++i) {
            QToolButton* b = option(box, names.at(i));
            QVERIFY(b);
            QCOMPARE(b->text(), texts.at(i));
            QCOMPARE(b->toolTip(), tips.at(i));
            QCOMPARE(b->accessibleName(), tips.at(i));
            QVERIFY(b->isCheckable() && !b->isChecked());
            QCOMPARE(b->size(), QSize(25, 26));
            QCOMPARE(b->property("searchOption").toBool(), true);
            QCOMPARE(b->focusPolicy(), Qt::StrongFocus);
            QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
        }
        QVERIFY(option(box, "filterWord")->font().underline());
        QVERIFY(box.toolTip().startsWith(QStringLiteral("按行筛选；Aa 区分大小写")));
        QCOMPARE(box.accessibleDescription(), box.toolTip());
        QVERIFY(!box.property("invalidFilter").toBool());
    }

    void editsTheFilter()
    {
        FilterBox box;
        QSignalSpy changed(&box, &FilterBox::criteriaChanged);
        // One `setText` makes exactly one signal. With logic off, "&&" is plain text, so only a
        // line that holds the whole string matches.
        box.setText(QStringLiteral("温度 && 报警"));
        QCOMPARE(changed.count(), 1);
        QVERIFY(box.filter().matches(QStringLiteral("x 温度 && 报警")));
        QVERIFY(!box.filter().matches(QStringLiteral("温度 报警")));
        // With logic on, "&&" means both words must appear, so a line that has them in the other
        // order and without the operator now matches.
        option(box, "filterLogic")->setChecked(true);
        QCOMPARE(changed.count(), 2);
        QVERIFY(box.filter().logical);
        QVERIFY(box.filter().matches(QStringLiteral("报警：温度高")));
        // Each `click()` checks its toggle and emits once, so the count goes from 2 to 5.
        option(box, "filterCase")->click();
        option(box, "filterWord")->click();
        option(box, "filterRegex")->click();
        QVERIFY(box.filter().case_sensitive && box.filter().whole_word && box.filter().regex);
        QCOMPARE(changed.count(), 5);
        box.rebuild();
        QCOMPARE(changed.count(), 6);   // also when nothing changed
    }

    void invalidCriteria()
    {
        FilterBox box;
        option(box, "filterLogic")->setChecked(true);
        // With logic on, "a ||" has nothing on one side. That sets the error, raises
        // `invalidFilter`, puts the error ahead of the usual help in the tooltip, and makes the
        // filter let every line through.
        box.setText(QStringLiteral("a ||"));
        QCOMPARE(box.filter().error, QStringLiteral("逻辑运算符两侧需要填写内容"));
        QCOMPARE(box.property("invalidFilter").toBool(), true);
        QVERIFY(box.toolTip().startsWith(QStringLiteral("逻辑运算符两侧需要填写内容\n按行筛选；")));
        QCOMPARE(box.accessibleDescription(), QStringLiteral("逻辑运算符两侧需要填写内容"));
        QVERIFY(box.filter().matches(QStringLiteral("anything")));
        // A valid expression clears the flag, and the tooltip goes back to the help text alone.
        box.setText(QStringLiteral("a || b"));
        QCOMPARE(box.property("invalidFilter").toBool(), false);
        QVERIFY(box.toolTip().startsWith(QStringLiteral("按行筛选；")));
    }

    void restoreEmitsOnce()
    {
        FilterBox box;
        QSignalSpy changed(&box, &FilterBox::criteriaChanged);
        // Five settings are applied in one restore, yet only one signal goes out.
        box.restore(QJsonObject{{"text", "err"}, {"case_sensitive", true}, {"whole_word", true},
                                {"regex", false}, {"logical", true}});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(box.text(), QStringLiteral("err"));
        QVERIFY(option(box, "filterCase")->isChecked() && option(box, "filterWord")->isChecked());
        QVERIFY(!option(box, "filterRegex")->isChecked() && option(box, "filterLogic")->isChecked());
        QCOMPARE(box.filter().settings().value("text").toString(), QStringLiteral("err"));
        QVERIFY(box.filter().whole_word);
        QVERIFY(box.clearButton()->isVisibleTo(&box));
        // An empty object resets everything: the text is emptied so the clear button hides, the
        // toggles uncheck, and one more signal goes out.
        box.restore(QJsonObject{});
        QCOMPARE(changed.count(), 2);
        QVERIFY(!box.clearButton()->isVisibleTo(&box));
        QVERIFY(!option(box, "filterCase")->isChecked());
        // A caller's own blocking is kept.
        box.blockSignals(true);
        // Even while signals are blocked, the criteria are still applied.
        box.restore(QJsonObject{{"text", "x"}});
        QVERIFY(box.signalsBlocked());
        QCOMPARE(changed.count(), 2);
        QCOMPARE(box.filter().text, QStringLiteral("x"));
    }

    void lengthLimit()
    {
        FilterBox box;
        // A 3000-character restore is cut to the 2048 maximum, both in the text and in the built
        // filter.
        box.restore(QJsonObject{{"text", QString(3000, u'x')}});
        QCOMPARE(box.text().size(), 2048);
        QCOMPARE(box.filter().text.size(), 2048);
        // After 2046 characters with the cursor at the end, only two of the five typed letters
        // fit.
        box.setText(QString(2046, u'y'));
        box.end(false);
        QTest::keyClicks(&box, QStringLiteral("zzzzz"));
        QCOMPARE(box.text().size(), 2048);
    }

    void togglesBesideClearButton()
    {
        FilterBox box;
        box.resize(400, 34);
        box.show();
        // Positions are only meaningful once the shown box has been laid out.
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const int clearX = box.clearButton()->x();
        for (int i = 0; i < 4; ++i) {
            QToolButton* b = option(box, kOptions[i]);
            // The toggles sit in a row at a 26-pixel pitch, starting 106 pixels left of the clear
            // button, so toggle 0 is at clearX-106 and toggle 3 at clearX-28. Vertically they are
            // centred: (34-26)/2 = 4.
            QCOMPARE(b->x(), clearX - 26 * 4 - 2 + 26 * i);
            QCOMPARE(b->y(), (34 - 26) / 2);
        }
    }
};

QTEST_MAIN(FilterBoxTest)
#include "FilterBoxTest.moc"
