/*
 * Drives the ControlEditor dialog and the SerialControlPanel through child widgets found by object
 * name. The tests check which fields each control type shows, how edits are validated, what
 * collect() returns, and how the panel opens the editor to add, edit, move or cancel a control.
 * Each editor is built from a control record, the group list and the current group id. Its
 * validation message decides both whether Save is enabled and whether the preview shows bytes or
 * that message. Panel tests queue a zero-delay timer before triggering the modal editor, so the
 * lambda runs inside the dialog's own event loop and can fill in, save or reject it.
 */
#include "ui/controls/ControlEditor.h"
#include "ui/controls/ControlPacket.h"
#include "ui/controls/SerialControlPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

using namespace vn;

namespace {

// Group "a" is always empty and group "b" holds otherCount default buttons;
// fullTargetGroupIsRefused passes 64 so that choosing "b" hits the full-group check.
QJsonArray twoGroups(int otherCount = 0)
{
    QJsonArray other;
    for (int i = 0; i < otherCount; ++i)
        other.append(defaultControl("button"));
    return QJsonArray{QJsonObject{{"id", "a"}, {"name", "A"}, {"controls", QJsonArray()}},
                      QJsonObject{{"id", "b"}, {"name", "B"}, {"controls", other}}};
}

// Takes the first QDialogButtonBox that findChild returns. The tests read this button's enabled
// state as the editor's verdict on the whole record.
QPushButton* saveOf(ControlEditor& editor)
{
    return editor.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
}

// The label named controlValidation holds the current validation message; an empty text means the
// record passes.
QString validation(ControlEditor& editor)
{
    return editor.findChild<QLabel*>("controlValidation")->text();
}

// qFatal aborts the whole test binary instead of failing one case, so a renamed widget stops the
// run with its name printed rather than crashing on a null pointer later.
template <typename T>
T* field(ControlEditor& editor, const char* name)
{
    T* found = editor.findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no field %s", name);
    return found;
}

} // namespace

class ControlEditorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row says which type-specific fields are visible: range fields only for slider and
    // number, the button value only for button, options only for select, and auto-send for every
    // type except button.
    void rowsPerType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("range");
        QTest::addColumn<bool>("buttonValue");
        QTest::addColumn<bool>("options");
        QTest::addColumn<bool>("autoSend");
        QTest::newRow("slider") << "slider" << true << false << false << true;
        QTest::newRow("number") << "number" << true << false << false << true;
        QTest::newRow("switch") << "switch" << false << false << false << true;
        QTest::newRow("button") << "button" << false << true << false << false;
        QTest::newRow("select") << "select" << false << false << true << true;
    }
    void rowsPerType()
    {
        QFETCH(QString, type);
        QFETCH(bool, range);
        QFETCH(bool, buttonValue);
        QFETCH(bool, options);
        QFETCH(bool, autoSend);
        // Every editor here opens on group "a" with the untouched default record, so Save must
        // start enabled.
        ControlEditor editor(defaultControl(type), twoGroups(), "a");
        QCOMPARE(editor.objectName(), QStringLiteral("serialControlEditor"));
        QCOMPARE(editor.windowTitle(), QStringLiteral("控件与发送格式"));
        for (const char* name : {"controlEditor_minimum", "controlEditor_maximum", "controlEditor_step"})
            QCOMPARE(field<QDoubleSpinBox>(editor, name)->isVisibleTo(&editor), range);
        QCOMPARE(field<QSpinBox>(editor, "controlEditorDecimals")->isVisibleTo(&editor), range);
        QCOMPARE(field<QLineEdit>(editor, "controlEditorButtonValue")->isVisibleTo(&editor), buttonValue);
        QCOMPARE(field<QPlainTextEdit>(editor, "controlEditorOptions")->isVisibleTo(&editor), options);
        QCOMPARE(field<QCheckBox>(editor, "controlEditorAutoSend")->isVisibleTo(&editor), autoSend);
        QVERIFY(saveOf(editor)->isEnabled());
        // Every type builds the same default packet, so one preview string, its 13 bytes in hex,
        // holds for all five rows.
        QCOMPARE(field<QLabel>(editor, "controlEditorPreview")->text(),
                 QStringLiteral("53 45 54 20 76 61 6C 75 65 20 30 0D 0A"));
        // Every field exists, so a saved record carries every key.
        for (const QString& key : defaultControl(type).keys())
            QVERIFY(editor.collect().contains(key));
    }

    // An empty message means the record is valid. The range rule needs maximum above minimum and a
    // step above zero that is no finer than the decimals allow: step 0.01 with 1 decimal fails,
    // while 0.1 with 1 decimal passes.
    void checks_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("step");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("message");
        const QString range = QStringLiteral("最大值需大于最小值，步长需大于零且与小数位数一致");
        QTest::newRow("equal bounds") << "number" << 10.0 << 10.0 << 1.0 << 0 << "" << "SET {value}" << range;
        QTest::newRow("step finer than decimals") << "slider" << 0.0 << 1.0 << 0.01 << 1 << "" << "SET {value}" << range;
        QTest::newRow("step matches decimals") << "slider" << 0.0 << 1.0 << 0.1 << 1 << "" << "SET {value}" << "";
        // The packet option parser silently drops a line with an empty label, but the editor
        // refuses it with the format message instead.
        QTest::newRow("option starting with =")
            << "select" << 0.0 << 1.0 << 1.0 << 0 << "a=1\n=2" << "SET {value}" << "选项格式为 名称=值，每行一项";
        // A line holding only spaces is reported as a malformed option, unlike the all-empty text
        // in the next row, which gets the "at least one option" message.
        QTest::newRow("blank option line")
            << "select" << 0.0 << 1.0 << 1.0 << 0 << "a=1\n   " << "SET {value}" << "选项格式为 名称=值，每行一项";
        // With only line feeds no option survives parsing, so the editor asks for at least one
        // option rather than reporting a format error.
        QTest::newRow("only line feeds") << "select" << 0.0 << 1.0 << 1.0 << 0 << "\n\n" << "SET {value}"
                                          << "至少填写一个下拉选项";
        // The pattern's error comes from the packet builder and is shown word for word, the same
        // text controlPacket raises for a placeholder written with the wrong case.
        QTest::newRow("builder refusal") << "switch" << 0.0 << 1.0 << 1.0 << 0 << "" << "{Value}"
                                          << "未知占位符：{Value}；可用 {key}、{value}";
        // Range checks apply only to slider and number: a switch with minimum 5, maximum 1 and
        // step 0 still validates.
        QTest::newRow("range not checked for a switch") << "switch" << 5.0 << 1.0 << 0.0 << 0 << "" << "x" << "";
    }
    void checks()
    {
        QFETCH(QString, type);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(double, step);
        QFETCH(int, decimals);
        QFETCH(QString, options);
        QFETCH(QString, pattern);
        QFETCH(QString, message);
        ControlEditor editor(defaultControl(type), twoGroups(), "a");
        field<QDoubleSpinBox>(editor, "controlEditor_minimum")->setValue(minimum);
        field<QDoubleSpinBox>(editor, "controlEditor_maximum")->setValue(maximum);
        field<QDoubleSpinBox>(editor, "controlEditor_step")->setValue(step);
        field<QSpinBox>(editor, "controlEditorDecimals")->setValue(decimals);
        // Options are written only for rows that give them, so other types keep the default option
        // text.
        if (!options.isEmpty())
            field<QPlainTextEdit>(editor, "controlEditorOptions")->setPlainText(options);
        field<QPlainTextEdit>(editor, "controlPattern")->setPlainText(pattern);
        QCOMPARE(validation(editor), message);
        // Save is enabled exactly when the message is empty, and the label is visible exactly when
        // there is a message to show.
        QCOMPARE(saveOf(editor)->isEnabled(), message.isEmpty());
        QCOMPARE(field<QLabel>(editor, "controlValidation")->isVisibleTo(&editor), !message.isEmpty());
        // When the record fails, the preview carries the validation message in place of the packet
        // bytes.
        if (!message.isEmpty())
            QCOMPARE(field<QLabel>(editor, "controlEditorPreview")->text(), message);
    }

    // The record starts at value 150 with maximum 200. Lowering the maximum to 100 with 2 decimals
    // makes collect() clamp the value to 100 and format it as "100.00".
    void collectedValues()
    {
        QJsonObject slider = defaultControl("slider");
        slider.insert("value", "150");
        slider.insert("maximum", 200);
        slider.insert("rect", QJsonObject{{"x", 1}});
        ControlEditor editor(slider, twoGroups(), "a");
        field<QDoubleSpinBox>(editor, "controlEditor_maximum")->setValue(100);
        field<QSpinBox>(editor, "controlEditorDecimals")->setValue(2);
        // The title comes back trimmed, the key keeps its spaces, and the unrelated "rect" key
        // passes through collect() unchanged.
        field<QLineEdit>(editor, "controlEditorTitle")->setText("  速度  ");
        field<QLineEdit>(editor, "controlEditorKey")->setText(" k ");
        QJsonObject out = editor.collect();
        QCOMPARE(out.value("value").toString(), QStringLiteral("100.00"));
        QCOMPARE(out.value("title").toString(), QStringLiteral("速度"));
        QCOMPARE(out.value("key").toString(), QStringLiteral(" k "));
        QCOMPARE(out.value("rect").toObject(), (QJsonObject{{"x", 1}}));

        // Switching to hex disables the encoding and newline combos because hex ignores them.
        // collect() still reports their values, which here are the defaults crlf and utf-8.
        auto* format = field<QComboBox>(editor, "controlFormat");
        format->setCurrentIndex(format->findData("hex"));
        field<QPlainTextEdit>(editor, "controlPattern")->setPlainText("AA {value:u8}");
        QVERIFY(!field<QComboBox>(editor, "controlEditorEncoding")->isEnabled());
        QVERIFY(!field<QComboBox>(editor, "controlNewline")->isEnabled());
        // "100.00" is a whole number, so u8 accepts it; 100 is 0x64, giving the preview AA 64.
        QCOMPARE(validation(editor), QString());   // 100.00 is a whole number
        QCOMPARE(field<QLabel>(editor, "controlEditorPreview")->text(), QStringLiteral("AA 64"));
        out = editor.collect();
        QCOMPARE(out.value("newline").toString(), QStringLiteral("crlf"));
        QCOMPARE(out.value("encoding").toString(), QStringLiteral("utf-8"));

        // For a button, collect() forces auto_send to false even when the record had it on, and
        // keeps the button value field's text untrimmed.
        QJsonObject button = defaultControl("button");
        button.insert("auto_send", true);
        ControlEditor buttonEditor(button, twoGroups(), "a");
        field<QLineEdit>(buttonEditor, "controlEditorButtonValue")->setText(" 7 ");
        QCOMPARE(buttonEditor.collect().value("auto_send").toBool(), false);
        QCOMPARE(buttonEditor.collect().value("value").toString(), QStringLiteral(" 7 "));

        QJsonObject sw = defaultControl("switch");
        sw.insert("value", "1");
        QCOMPARE(ControlEditor(sw, twoGroups(), "a").collect().value("value").toString(), QStringLiteral("1"));

        // A select keeps its value while that value is one of the option values ("2" in x=5/y=2).
        // Once the value is no longer listed, collect() falls back to the first option's value, 5.
        QJsonObject select = defaultControl("select");
        select.insert("value", "2");
        ControlEditor selectEditor(select, twoGroups(), "a");
        field<QPlainTextEdit>(selectEditor, "controlEditorOptions")->setPlainText("x=5\ny=2");
        QCOMPARE(selectEditor.collect().value("value").toString(), QStringLiteral("2"));
        field<QPlainTextEdit>(selectEditor, "controlEditorOptions")->setPlainText("x=5\ny=6");
        QCOMPARE(selectEditor.collect().value("value").toString(), QStringLiteral("5"));
    }

    // Group "b" already holds 64 controls. The combo starts on "A" because the editor was opened
    // for group "a", and index 1 picks "B".
    void fullTargetGroupIsRefused()
    {
        ControlEditor editor(defaultControl("number"), twoGroups(64), "a");
        auto* group = field<QComboBox>(editor, "controlEditorGroup");
        QCOMPARE(group->currentText(), QStringLiteral("A"));
        group->setCurrentIndex(1);
        QCOMPARE(validation(editor), QStringLiteral("目标组已满，请选择其他控件组"));
        QVERIFY(!saveOf(editor)->isEnabled());
    }

    // Triggers the add menu's select entry. Even though the editor is rejected, the panel then
    // holds one select control at layer 1.
    void addingFromTheMenuOpensTheEditor()
    {
        SerialControlPanel panel;
        auto* add = panel.findChild<QPushButton*>("addSerialControl");
        // Queued before the trigger so that it fires once the modal editor's event loop is
        // running; the trigger would otherwise block until the dialog closed.
        QTimer::singleShot(0, [] {
            auto* editor = qobject_cast<ControlEditor*>(QApplication::activeModalWidget());
            QVERIFY(editor);
            QVERIFY(editor->findChild<QPlainTextEdit*>("controlEditorOptions")->isVisibleTo(editor));
            editor->reject();
        });
        // Action index 4 is the select entry, as its label in the trailing comment shows.
        add->menu()->actions().at(4)->trigger();   // 下拉框
        QCOMPARE(panel.controlRows().size(), std::size_t(1));
        QCOMPARE(panel.controlRows()[0]->control.value("type").toString(), QStringLiteral("select"));
        QCOMPARE(panel.controlRows()[0]->control.value("layer").toInt(), 1);
    }

    // The card's "编辑" opens the editor; saving in the same group edits in
    // place, saving into another group moves the control and stays put.
    void editFromTheCard()
    {
        // Group "a" holds two identical number controls and "b" is empty, so after one control
        // moves each group should hold one.
        SerialControlPanel panel;
        QJsonObject a = defaultControl("number");
        a.insert("title", "first");
        panel.restore({{"groups", QJsonArray{QJsonObject{{"id", "a"}, {"name", "A"}, {"controls", QJsonArray{a, a}}},
                                             QJsonObject{{"id", "b"}, {"name", "B"}, {"controls", QJsonArray()}}}},
                       {"active_group", "a"}});
        panel.show();

        QTimer::singleShot(0, [] {
            auto* editor = qobject_cast<ControlEditor*>(QApplication::activeModalWidget());
            QVERIFY(editor);
            editor->findChild<QLineEdit*>("controlEditorTitle")->setText("renamed");
            QTest::mouseClick(editor->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save), Qt::LeftButton);
        });
        // The card's edit button opens the editor modally; the queued lambda renames and saves, so
        // when the click returns the rename is already in the row.
        QTest::mouseClick(panel.controlRows()[0]->card->findChild<QPushButton*>("editControl"), Qt::LeftButton);
        QCOMPARE(panel.controlRows()[0]->control.value("title").toString(), QStringLiteral("renamed"));

        // This edit picks group "b" and saves. The panel stays on "a", which now shows one row,
        // while the settings list the moved control under "b".
        QTimer::singleShot(0, [] {
            auto* editor = qobject_cast<ControlEditor*>(QApplication::activeModalWidget());
            QVERIFY(editor);
            editor->findChild<QComboBox*>("controlEditorGroup")->setCurrentIndex(1);
            QTest::mouseClick(editor->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save), Qt::LeftButton);
        });
        QTest::mouseClick(panel.controlRows()[1]->card->findChild<QPushButton*>("editControl"), Qt::LeftButton);
        QCOMPARE(panel.activeGroupId(), QStringLiteral("a"));
        QCOMPARE(panel.controlRows().size(), std::size_t(1));
        const QJsonArray groups = panel.settings().value("groups").toArray();
        QCOMPARE(groups.at(1).toObject().value("controls").toArray().size(), 1);

        // Cancel changes nothing.
        const QJsonObject before = panel.settings();
        // Calls edit(0) directly. The title change is rejected, so the settings must equal the
        // snapshot taken before.
        QTimer::singleShot(0, [] {
            auto* editor = qobject_cast<ControlEditor*>(QApplication::activeModalWidget());
            QVERIFY(editor);
            editor->findChild<QLineEdit*>("controlEditorTitle")->setText("dropped");
            editor->reject();
        });
        panel.edit(0);
        QCOMPARE(panel.settings(), before);
    }
};

// QTEST_MAIN creates a full QApplication, which the widget tests and activeModalWidget need.
QTEST_MAIN(ControlEditorTest)
#include "ControlEditorTest.moc"
