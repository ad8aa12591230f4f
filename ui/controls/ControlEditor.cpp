/*
 * Provides a modal dialog that edits a copy of one control record, and SerialControlPanel::edit,
 * which runs the dialog and applies the result. The constructor builds every field from m_copy and
 * then connects each field so that any edit reruns check(). check() validates the fields, builds a
 * packet from collect() through controlPacket, and then shows either the hex preview or the error,
 * enabling Save only when there is no error. collect() lays the field values over the copy and
 * normalises "value" by type. After acceptance, edit either writes the record into the active
 * group's row or moves it to another group through the panel's settings JSON.
 */
#include "ui/controls/ControlEditor.h"

#include "core/Fail.h"
#include "core/LineEnding.h"
#include "ui/controls/CanvasGeometry.h"
#include "ui/controls/ControlPacket.h"
#include "ui/controls/PanelJson.h"
#include "ui/controls/SerialControlPanel.h"
#include "ui/kit/Factories.h"
#include "ui/kit/PlainText.h"
#include "ui/kit/Role.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace vn {

namespace {

bool isNumeric(const QString& type)
{
    // slider and number controls share min, max, step and decimals fields and a numeric "value".
    return type == QLatin1String("slider") || type == QLatin1String("number");
}

} // namespace

// m_copy keeps the record as passed in, and collect() builds on it. The order of the add* calls is
// the order of rows in the form.
ControlEditor::ControlEditor(const QJsonObject& record, const QJsonArray& groups, const QString& activeGroup,
                             QWidget* parent)
    : QDialog(parent), m_copy(record), m_groups(groups), m_activeGroup(activeGroup),
      m_type(record.value(QStringLiteral("type")).toString())
{
    setObjectName(QStringLiteral("serialControlEditor"));
    setRole(this, Role::EditorSurface);
    setWindowTitle(QStringLiteral("控件与发送格式"));
    resize(620, 620);
    setMinimumSize(340, 280);

    auto* outer = new QVBoxLayout(this);
    QFormLayout* form = addScrollingForm(outer);
    addIdentityFields(form);
    addValueFields(form);
    addPacketFields(form);
    addHintAndPreview(form);
    addValidationAndButtons(outer);
    // The connections are made before the first check(), and that first check() sets the preview,
    // the validation text and the Save state before the dialog is shown.
    recheckOnEveryEdit();
    check();
}

// Puts the form inside a scroll area so a long form can scroll in a small dialog.
// WA_StyledBackground lets style-sheet backgrounds paint on the plain viewport and content
// widgets. The content widget is the form's parent widget, and the later add* calls reach it
// through form->parentWidget().
QFormLayout* ControlEditor::addScrollingForm(QVBoxLayout* outer)
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("controlEditorScroll"));
    setRole(scroll, Role::EditorSurface);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setObjectName(QStringLiteral("controlEditorViewport"));
    setRole(scroll->viewport(), Role::EditorSurface);
    scroll->viewport()->setAttribute(Qt::WA_StyledBackground);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("controlEditorContent"));
    setRole(content, Role::EditorSurface);
    content->setAttribute(Qt::WA_StyledBackground);
    auto* form = new QFormLayout(content);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    return form;
}

void ControlEditor::addIdentityFields(QFormLayout* form)
{
    m_title = new QLineEdit(textOf(m_copy, QStringLiteral("title")));
    m_title->setObjectName(QStringLiteral("controlEditorTitle"));
    m_title->setMaxLength(80);
    form->addRow(QStringLiteral("名称"), m_title);
    m_key = new QLineEdit(textOf(m_copy, QStringLiteral("key")));
    m_key->setObjectName(QStringLiteral("controlEditorKey"));
    m_key->setMaxLength(64);
    form->addRow(QStringLiteral("参数名 {key}"), m_key);
    m_group = new QComboBox;
    m_group->setObjectName(QStringLiteral("controlEditorGroup"));
    for (const QJsonValue& value : m_groups) {
        const QJsonObject group = value.toObject();
        // Each item shows the group's "name" and carries its "id" as data, which targetGroup()
        // returns.
        m_group->addItem(group.value(QStringLiteral("name")).toString(), group.value(QStringLiteral("id")).toString());
    }
    // findData returns -1 when the active group id is not in the list, and std::max turns that
    // into the first group.
    m_group->setCurrentIndex(std::max(0, m_group->findData(m_activeGroup)));
    form->addRow(QStringLiteral("所属控件组"), m_group);
}

// Every field exists whatever the type, so collect and check read them all;
// the ones the type does not use stay out of the form, hidden.
void ControlEditor::addValueFields(QFormLayout* form)
{
    // Widgets that never enter the form are parented to content so they still belong to the dialog
    // and are destroyed with it.
    QWidget* content = form->parentWidget();
    const bool numeric = isNumeric(m_type);
    const bool isButton = m_type == QLatin1String("button");
    const bool isSelect = m_type == QLatin1String("select");

    m_minimum = numberBox(form, QStringLiteral("minimum"), QStringLiteral("最小值"));
    m_maximum = numberBox(form, QStringLiteral("maximum"), QStringLiteral("最大值"));
    m_step = numberBox(form, QStringLiteral("step"), QStringLiteral("调节步长"));

    m_decimals = new QSpinBox(content);
    m_decimals->setObjectName(QStringLiteral("controlEditorDecimals"));
    m_decimals->setRange(0, 6);
    // The spin box range clamps a stored decimals value to 0..6.
    m_decimals->setValue(m_copy.value(QStringLiteral("decimals")).toInt(0));
    if (numeric)
        form->addRow(QStringLiteral("小数位数"), m_decimals);
    else
        m_decimals->hide();

    m_buttonValue = new QLineEdit(textOf(m_copy, QStringLiteral("value")), content);
    m_buttonValue->setObjectName(QStringLiteral("controlEditorButtonValue"));
    if (isButton)
        form->addRow(QStringLiteral("按钮发送值"), m_buttonValue);
    else
        m_buttonValue->hide();

    m_options = new QPlainTextEdit(textOf(m_copy, QStringLiteral("options")), content);
    m_options->setObjectName(QStringLiteral("controlEditorOptions"));
    m_options->setMaximumHeight(100);
    if (isSelect)
        form->addRow(QStringLiteral("选项（每行 名称=值）"), m_options);
    else
        m_options->hide();
}

void ControlEditor::addPacketFields(QFormLayout* form)
{
    m_format = new QComboBox;
    m_format->setObjectName(QStringLiteral("controlFormat"));
    m_format->addItem(QStringLiteral("文本模板"), QStringLiteral("text"));
    m_format->addItem(QStringLiteral("HEX 字节模板"), QStringLiteral("hex"));
    // An unknown or missing format selects the first item, "text"; the same fallback to the first
    // item applies to encoding and newline below.
    m_format->setCurrentIndex(std::max(0, m_format->findData(textOf(m_copy, QStringLiteral("format")))));
    form->addRow(QStringLiteral("发送格式"), m_format);

    m_pattern = new QPlainTextEdit(textOf(m_copy, QStringLiteral("pattern")));
    m_pattern->setObjectName(QStringLiteral("controlPattern"));
    m_pattern->setMaximumHeight(110);
    form->addRow(QStringLiteral("报文模板"), m_pattern);

    m_encoding = new QComboBox;
    m_encoding->setObjectName(QStringLiteral("controlEditorEncoding"));
    m_encoding->addItems({QStringLiteral("utf-8"), QStringLiteral("GBK"), QStringLiteral("ASCII")});
    m_encoding->setCurrentIndex(std::max(0, m_encoding->findText(textOf(m_copy, QStringLiteral("encoding")))));
    form->addRow(QStringLiteral("文本编码"), m_encoding);

    m_newline = new QComboBox;
    m_newline->setObjectName(QStringLiteral("controlNewline"));
    // Line ending items show the editor label and carry the key that collect() stores in
    // "newline".
    for (const LineEndingInfo& ending : lineEndings())
        m_newline->addItem(QString::fromUtf8(ending.editorLabel), QString::fromLatin1(ending.key));
    m_newline->setCurrentIndex(std::max(0, m_newline->findData(textOf(m_copy, QStringLiteral("newline")))));
    form->addRow(QStringLiteral("文本行尾"), m_newline);

    // Given a parent because for button controls it is hidden and never added to the form.
    m_autoSend = new QCheckBox(QStringLiteral("调节时自动发送"), form->parentWidget());
    m_autoSend->setObjectName(QStringLiteral("controlEditorAutoSend"));
    m_autoSend->setChecked(m_copy.value(QStringLiteral("auto_send")).toBool(false));
    if (m_type != QLatin1String("button"))
        form->addRow(QStringLiteral("发送方式"), m_autoSend);
    else
        m_autoSend->hide();
}

void ControlEditor::addHintAndPreview(QFormLayout* form)
{
    // A static hint with template examples for text and HEX formats and notes on auto-send
    // behaviour.
    form->addRow(wrappedLabel(
        QStringLiteral("文本：SET {key} {value}，也可填写 JSON，如 {\"speed\":{value}}。\n"
                       "HEX：AA 55 {value:u16le} 0D 0A。支持 u8/i8、u16/i16、u32/i32、f32；多字节需加 le（低字节在前）或 be（高字节在前）。HEX 不附加文本行尾。\n"
                       "自动发送只响应调节操作；动作按钮始终点击才发送。设备端需自行实现对应协议。"),
        QStringLiteral("controlEditorHint")));

    m_preview = wrappedLabel(QString(), QStringLiteral("controlEditorPreview"));
    form->addRow(QStringLiteral("当前值预览"), m_preview);
}

void ControlEditor::addValidationAndButtons(QVBoxLayout* outer)
{
    m_validation = withRole(wrappedLabel(QString(), QStringLiteral("controlValidation")), Role::ErrorText);
    outer->addWidget(m_validation);

    m_buttons = dialogButtons(this, QDialogButtonBox::Save, QStringLiteral("保存"));
    outer->addWidget(m_buttons);
}

void ControlEditor::recheckOnEveryEdit()
{
    // Every editable field reruns check(), so the preview and the Save button follow each
    // keystroke and selection.
    auto recheck = [this] { check(); };
    for (QLineEdit* edit : {m_title, m_key, m_buttonValue})
        connect(edit, &QLineEdit::textChanged, this, recheck);
    for (QDoubleSpinBox* box : {m_minimum, m_maximum, m_step})
        connect(box, &QDoubleSpinBox::valueChanged, this, recheck);
    connect(m_decimals, &QSpinBox::valueChanged, this, recheck);
    connect(m_options, &QPlainTextEdit::textChanged, this, recheck);
    connect(m_pattern, &QPlainTextEdit::textChanged, this, recheck);
    for (QComboBox* combo : {m_group, m_format, m_encoding, m_newline})
        connect(combo, &QComboBox::currentIndexChanged, this, recheck);
    connect(m_autoSend, &QCheckBox::toggled, this, recheck);
}

// Builds a C-locale spin box with 6 decimals and a range of ±1e9, starting from the record's key
// or 0 when the key is missing. Unlike the other type-specific fields, its row is always added and
// then hidden with setRowVisible for non-numeric types.
QDoubleSpinBox* ControlEditor::numberBox(QFormLayout* form, const QString& key, const QString& label)
{
    auto* box = new QDoubleSpinBox;
    box->setObjectName(QStringLiteral("controlEditor_") + key);
    box->setLocale(QLocale::c());
    box->setDecimals(6);
    box->setRange(-1e9, 1e9);
    box->setValue(m_copy.value(key).toDouble(0));
    form->addRow(label, box);
    form->setRowVisible(box, isNumeric(m_type));
    return box;
}

QString ControlEditor::targetGroup() const
{
    // Returns the id stored as item data for the selected group.
    return m_group->currentData().toString();
}

QJsonObject ControlEditor::collect() const
{
    // Starting from the copy keeps any record keys this dialog has no field for.
    QJsonObject record = m_copy;
    const bool isButton = m_type == QLatin1String("button");
    // Button controls always store auto_send as false, whatever the hidden checkbox holds.
    record.insert(QStringLiteral("auto_send"), isButton ? false : m_autoSend->isChecked());
    // The title is trimmed; the key is stored exactly as typed.
    record.insert(QStringLiteral("title"), m_title->text().trimmed());
    record.insert(QStringLiteral("key"), m_key->text());
    record.insert(QStringLiteral("minimum"), m_minimum->value());
    record.insert(QStringLiteral("maximum"), m_maximum->value());
    record.insert(QStringLiteral("step"), m_step->value());
    record.insert(QStringLiteral("decimals"), m_decimals->value());
    record.insert(QStringLiteral("options"), m_options->toPlainText());
    record.insert(QStringLiteral("format"), m_format->currentData().toString());
    record.insert(QStringLiteral("pattern"), m_pattern->toPlainText());
    record.insert(QStringLiteral("encoding"), m_encoding->currentText());
    record.insert(QStringLiteral("newline"), m_newline->currentData().toString());

    if (isButton) {
        record.insert(QStringLiteral("value"), m_buttonValue->text());
    } else if (isNumeric(m_type)) {
        const double low = m_minimum->value();
        // Raising high to at least low keeps std::clamp's low <= high precondition even when the
        // maximum is below the minimum. For example, with min 0, max 100, 1 decimal and a stored
        // "150", the stored value becomes 100 with 1 decimal.
        const double high = std::max(m_maximum->value(), low);
        // The numeric value comes from the original copy, because the dialog has no value field
        // for slider or number types.
        const double original = QLocale::c().toDouble(textOf(m_copy, QStringLiteral("value")));
        record.insert(QStringLiteral("value"), fixedText(std::clamp(original, low, high), m_decimals->value()));
    } else if (m_type == QLatin1String("select")) {
        const QString current = textOf(m_copy, QStringLiteral("value"));
        const QList<ControlOption> options = controlOptions(m_options->toPlainText());
        bool kept = false;
        // The stored value is kept if any option has it. Otherwise it becomes the first option's
        // value, or empty when there are no options.
        for (const ControlOption& option : options)
            kept = kept || option.value == current;
        if (!kept)
            record.insert(QStringLiteral("value"), options.isEmpty() ? QString() : options.first().value);
    }
    return record;
}

QString ControlEditor::check()
{
    // Encoding and line ending apply only to the text format, so they are disabled for HEX.
    const bool text = m_format->currentData().toString() == QLatin1String("text");
    m_encoding->setEnabled(text);
    m_newline->setEnabled(text);

    QString message;
    // The maximum must exceed the minimum, and the step must be at least 10^-decimals, with 1e-12
    // of slack for rounding. With 2 decimals the step must reach 0.01, so 0.005 fails and 0.01
    // passes.
    if (isNumeric(m_type)
        && (!(m_maximum->value() > m_minimum->value())
            || m_step->value() + 1e-12 < std::pow(10.0, -m_decimals->value())))
        message = QStringLiteral("最大值需大于最小值，步长需大于零且与小数位数一致");
    // Capacity is checked only when moving to another group. An id that groupIndex cannot find
    // (-1) passes this check.
    if (message.isEmpty() && targetGroup() != m_activeGroup) {
        const int index = groupIndex(m_groups, targetGroup());
        if (index >= 0
            && m_groups.at(index).toObject().value(QStringLiteral("controls")).toArray().size() >= kMaxGroupControls)
            message = QStringLiteral("目标组已满，请选择其他控件组");
    }
    if (message.isEmpty() && m_type == QLatin1String("select")) {
        // Empty lines are skipped. Every other line needs '=' after at least one character, so
        // "=5" and "abc" both fail.
        const QStringList lines = m_options->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (lines.isEmpty())
            message = QStringLiteral("至少填写一个下拉选项");
        for (const QString& line : lines)
            if (message.isEmpty() && line.indexOf(QLatin1Char('=')) <= 0)
                message = QStringLiteral("选项格式为 名称=值，每行一项");
    }
    QByteArray packet;
    if (message.isEmpty()) {
        // controlPacket builds the bytes from the record collect() would save, and any exception
        // it throws becomes the message. Only the first failed check produces a message.
        try {
            packet = controlPacket(collect());
        } catch (const std::exception& error) {
            message = errorText(error);
        }
    }

    QPushButton* save = m_buttons->button(QDialogButtonBox::Save);
    if (message.isEmpty()) {
        // The preview shows the packet as uppercase hex bytes separated by spaces, for example "AA
        // 55 0D 0A".
        m_preview->setText(QString::fromLatin1(packet.toHex(' ').toUpper()));
        m_validation->clear();
        m_validation->hide();
        save->setEnabled(true);
    } else {
        // On failure the same message goes to both the preview and the validation label, and Save
        // stays disabled.
        m_preview->setText(message);
        m_validation->setText(message);
        m_validation->show();
        save->setEnabled(false);
    }
    return message;
}

void SerialControlPanel::edit(int index)
{
    // An index outside the current rows is ignored.
    if (index < 0 || index >= int(rows.size()))
        return;
    // Pending work is cancelled before the modal dialog starts its own event loop.
    cancelPending();
    ControlEditor editor(rows[std::size_t(index)]->control, groups, activeGroup, this);
    // Any result other than Accepted leaves the record and the groups unchanged.
    if (editor.exec() != QDialog::Accepted)
        return;
    const QJsonObject record = editor.collect();
    const QString target = editor.targetGroup();
    if (target == activeGroup) {
        // The rows may have been rebuilt while the dialog ran; look the row up again.
        if (index < int(rows.size()))
            rows[std::size_t(index)]->control = record;
        // Rebuilding recreates the cards from the rows, and changed is emitted afterwards.
        rebuild();
        Q_EMIT changed();
        return;
    }
    // Moving between groups edits a JSON copy of the whole panel settings, and applyPanel then
    // applies it in one step.
    QJsonObject panel = settings();
    QJsonArray list = panel.value(QStringLiteral("groups")).toArray();
    const int from = groupIndex(list, activeGroup);
    const int to = groupIndex(list, target);
    if (from < 0 || to < 0)
        return;
    QJsonObject source = list.at(from).toObject();
    QJsonObject destination = list.at(to).toObject();
    QJsonArray moved = destination.value(QStringLiteral("controls")).toArray();
    // The destination size is checked again because it may have changed since check() ran in the
    // dialog. If it is full, nothing is moved and only the status text changes.
    if (moved.size() >= kMaxGroupControls) {
        status->setText(QStringLiteral("目标组已有 64 个控件，未移动；请调整后重试。"));
        return;
    }
    QJsonArray left = source.value(QStringLiteral("controls")).toArray();
    // The record is removed from the source by its index, only if that index still exists there.
    if (index < left.size())
        left.removeAt(index);
    // The moved record goes to the end of the destination group's controls.
    moved.append(record);
    source.insert(QStringLiteral("controls"), left);
    destination.insert(QStringLiteral("controls"), moved);
    // Both groups are replaced in the list before the panel is applied, so the move happens as one
    // update.
    list.replace(from, source);
    list.replace(to, destination);
    panel.insert(QStringLiteral("groups"), list);
    applyPanel(panel);
}

} // namespace vn
