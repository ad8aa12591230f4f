/*
 * A page of serial controls: a toolbar for groups, layout and presets, a scrolling canvas of
 * control cards, and a status line. The panel JSON is the model. Each structural edit takes a
 * snapshot from settings(), which folds the live rows into the active group, changes it and passes
 * it to applyPanel; restore then rebuilds groups, rows and cards before changed is emitted. The
 * rows vector is shared by reference with the ControlSender, which sends and paces, and with the
 * CanvasLayout, which places the cards. changedTimer merges value edits into one changed signal,
 * and arrangeTimer merges many resize events into one arrange.
 */
#include "ui/controls/SerialControlPanel.h"

#include "ui/controls/ControlCardBuilder.h"
#include "ui/controls/ControlPacket.h"
#include "ui/controls/ControlPresets.h"
#include "ui/controls/GroupDialogs.h"
#include "ui/controls/PanelJson.h"
#include "ui/controls/SerialMonitorDialog.h"
#include "ui/kit/Combo.h"
#include "ui/kit/Factories.h"
#include "ui/kit/FoldingRow.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/PlainText.h"
#include "ui/kit/Role.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>

#include <algorithm>

namespace vn {

SerialControlPanel::SerialControlPanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("serialControlPanel"));
    setRole(this, Role::ControlPanel);
    setAttribute(Qt::WA_StyledBackground);
    dataFont = Theme::defaultDataFont();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(10);
    buildToolbar(outer);

    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("controlCanvasFrame"));
    setRole(frame, Role::CanvasFrame);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(8, 8, 8, 8);
    scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("controlScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setObjectName(QStringLiteral("controlViewport"));
    scroll->viewport()->setAttribute(Qt::WA_StyledBackground);
    // The filter lets resizes of the viewport, such as a scroll bar appearing or going, trigger a
    // rearrange.
    scroll->viewport()->installEventFilter(this);
    canvasWidget = new QWidget;
    canvasWidget->setObjectName(QStringLiteral("controlCanvas"));
    canvasWidget->setAttribute(Qt::WA_StyledBackground);
    canvasLayout = new QGridLayout(canvasWidget);
    canvasLayout->setContentsMargins(0, 4, 4, 4);
    canvasLayout->setSpacing(8);
    scroll->setWidget(canvasWidget);
    canvasWidget->setAutoFillBackground(false); // setWidget switched it on; the framed panel shows through
    frameLayout->addWidget(scroll);
    outer->addWidget(frame, 1);

    status = new QLabel(QStringLiteral("选择串口后可发送；每个控件默认手动，可单独开启自动发送。"));
    status->setObjectName(QStringLiteral("controlStatus"));
    status->setWordWrap(true);
    makePlain(status);
    outer->addWidget(status);

    // sender and canvas are created before restore runs at the end, because restore calls
    // cancelPending and canvas->forget through them.
    sender = std::make_unique<ControlSender>(this, rows, status);
    // Each value edit restarts the 300 ms timer, so changed fires once, 300 ms after the last edit
    // in a burst.
    connect(sender.get(), &ControlSender::valueEdited, this, [this] { changedTimer.start(); });
    // The monitor window, when one is open, follows whatever channel the sender settles on.
    connect(sender.get(), &ControlSender::channelApplied, this, [this](Channel* channel) {
        if (monitorWindow)
            monitorWindow->setChannel(channel);
    });
    canvas = std::make_unique<CanvasLayout>(canvasWidget, canvasLayout, scroll, rows);

    changedTimer.setSingleShot(true);
    changedTimer.setInterval(300);
    connect(&changedTimer, &QTimer::timeout, this, &SerialControlPanel::changed);
    arrangeTimer.setSingleShot(true);
    // A zero interval makes arrange run once control returns to the event loop, after the resizes
    // already queued.
    arrangeTimer.setInterval(0);
    connect(&arrangeTimer, &QTimer::timeout, this, &SerialControlPanel::arrange);

    // An empty panel normalises to one "默认组" group with no controls, so the page starts with one
    // empty group.
    restore(QJsonObject());
}

SerialControlPanel::~SerialControlPanel()
{
    // Pending sends stop first, so flushTimer cannot fire while the panel is being torn down.
    sender->cancelPending();
    // The cards' connections point at rows and the monitor's at the toolbar;
    // none may fire while the members and children go.
    if (monitorWindow) {
        monitorWindow->disconnect(this);
        delete monitorWindow.data();
    }
    for (QObject* child : findChildren<QObject*>())
        child->blockSignals(true);
}

void SerialControlPanel::buildToolbar(QBoxLayout* outer)
{
    auto* toolbar = new QFrame;
    toolbar->setObjectName(QStringLiteral("controlToolbar"));
    setRole(toolbar, Role::Card);
    // Not capped at its one-line height: its buttons take a second line in a
    // narrow window, and the canvas below takes every spare pixel anyway.
    toolbar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* rowsLayout = new QVBoxLayout(toolbar);
    rowsLayout->setContentsMargins(10, 8, 10, 8);
    rowsLayout->setSpacing(6);

    QHBoxLayout* first = horizontal(nullptr);
    first->addWidget(withRole(label(QStringLiteral("控件组"), QStringLiteral("controlGroupLabel")), Role::GroupLabel));
    groupCombo = new Combo;
    groupCombo->setObjectName(QStringLiteral("controlGroup"));
    groupCombo->menuPopup = true;
    groupCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    groupCombo->setMinimumContentsLength(6);
    first->addWidget(groupCombo, 1);
    // The list is never rebuilt inside its own signal: the switch runs next.
    connect(groupCombo, &QComboBox::activated, this, [this](int index) {
        const QString id = groupCombo->itemData(index).toString();
        QTimer::singleShot(0, this, [this, id] { selectGroup(id); });
    });
    QPushButton* newGroupButton = button(QStringLiteral("新建组"), QStringLiteral("addControlGroup"));
    connect(newGroupButton, &QPushButton::clicked, this, [this] { manageGroup(QStringLiteral("new")); });
    first->addWidget(newGroupButton);
    QPushButton* manage = button(QStringLiteral("管理组"), QString());
    auto* manageMenu = new QMenu(manage);
    connect(manageMenu->addAction(QStringLiteral("重命名")), &QAction::triggered, this,
            [this] { manageGroup(QStringLiteral("rename")); });
    connect(manageMenu->addAction(QStringLiteral("复制控件组")), &QAction::triggered, this,
            [this] { manageGroup(QStringLiteral("copy")); });
    connect(manageMenu->addAction(QStringLiteral("删除控件组")), &QAction::triggered, this,
            [this] { manageGroup(QStringLiteral("delete")); });
    manage->setMenu(manageMenu);
    first->addWidget(manage);
    rowsLayout->addLayout(first);

    // Its direction is switched in resizeEvent according to the panel's width.
    actionsRow = new QBoxLayout(QBoxLayout::LeftToRight);
    actionsRow->setSpacing(8);
    // Stacked under the layout part in a narrow panel, the four buttons still
    // break into two lines at the window's smallest width.
    auto* actions = new FoldingRow;
    actions->setContentsMargins(0, 0, 0, 0);
    QPushButton* add = button(QStringLiteral("添加控件"), QStringLiteral("addSerialControl"));
    setRole(add, Role::AddButton);
    auto* addMenu = new QMenu(add);
    // There is one menu entry for each control type, labelled by typeName.
    for (const QString& type : controlTypes())
        connect(addMenu->addAction(typeName(type)), &QAction::triggered, this,
                [this, type] { addControlOfType(type); });
    add->setMenu(addMenu);
    actions->addWidget(add);

    QPushButton* presets = button(QStringLiteral("常用控件组"), QStringLiteral("addControlExamples"));
    auto* presetMenu = new QMenu(presets);
    presetMenu->setToolTipsVisible(true);
    for (const QJsonValue& value : controlGroupPresets()) {
        const QJsonObject preset = value.toObject();
        const QString id = preset.value(QStringLiteral("id")).toString();
        QAction* action = presetMenu->addAction(preset.value(QStringLiteral("name")).toString());
        action->setObjectName(QStringLiteral("controlPreset_") + id);
        action->setToolTip(preset.value(QStringLiteral("description")).toString()
                           + QStringLiteral("；新建独立组，默认手动发送"));
        // Each preset is added as a new group, looked up by its id.
        connect(action, &QAction::triggered, this, [this, id] { addPresetGroup(id); });
    }
    presetMenu->addSeparator();
    connect(presetMenu->addAction(QStringLiteral("基础控件示例（添加到当前组）")), &QAction::triggered, this,
            [this] { addExamples(); });
    presets->setMenu(presetMenu);
    actions->addWidget(presets);

    monitorToggle = button(QStringLiteral("收发小窗"), QStringLiteral("controlMonitorToggle"));
    setRole(monitorToggle, Role::MonitorToggle);
    monitorToggle->setToolTip(QStringLiteral("打开可调整大小的收发小窗，查看当前串口的发送和回显"));
    monitorToggle->setCheckable(true);
    connect(monitorToggle, &QPushButton::toggled, this, &SerialControlPanel::showMonitor);
    actions->addWidget(monitorToggle);

    QPushButton* clearAll = button(QStringLiteral("清空全部"), QStringLiteral("clearAllControls"));
    clearAll->setToolTip(QStringLiteral("清空本页面所有组内的控件，保留控件组和串口连接"));
    connect(clearAll, &QPushButton::clicked, this, &SerialControlPanel::clearControls);
    actions->addWidget(clearAll);
    actions->addStretch(1);
    actionsRow->addLayout(actions, 1);

    QHBoxLayout* layoutPart = horizontal(nullptr);
    columnsCombo = new Combo;
    columnsCombo->setObjectName(QStringLiteral("controlColumns"));
    // The item data are the column counts stored in the panel JSON: 0 for free layout, 2 and 1 for
    // the arranged layouts.
    columnsCombo->addItem(QStringLiteral("自由布局"), 0);
    columnsCombo->addItem(QStringLiteral("两列排列"), 2);
    columnsCombo->addItem(QStringLiteral("单列排列"), 1);
    connect(columnsCombo, &QComboBox::activated, this, [this] {
        // Free positions are saved before the switch. appliedColumns is then set to -1, which no
        // choice uses, before arrange runs.
        rememberGeometry();
        canvas->appliedColumns = -1;
        arrange();
        Q_EMIT changed();
    });
    layoutPart->addWidget(columnsCombo);
    QPushButton* tidyButton = button(QStringLiteral("整理排列"), QStringLiteral("tidyControls"));
    tidyButton->setToolTip(QStringLiteral("按当前窗口宽度重新整理位置，保留控件参数"));
    connect(tidyButton, &QPushButton::clicked, this, &SerialControlPanel::tidy);
    layoutPart->addWidget(tidyButton);
    actionsRow->addLayout(layoutPart, 0);
    rowsLayout->addLayout(actionsRow);

    outer->addWidget(toolbar);
}

int SerialControlPanel::columnChoice() const
{
    // The data of the current item: 0, 1 or 2.
    return columnsCombo->currentData().toInt();
}

// ---- model and panel JSON ----

QJsonObject SerialControlPanel::settings() const
{
    // Other groups come from the last restore, while the active one is rebuilt from the live rows,
    // so card positions and edited values are included. The open monitor window's settings win
    // over those cached at restore.
    QJsonArray out = groups;
    const int index = groupIndex(out, activeGroup);
    if (index >= 0) {
        QJsonArray controls;
        for (const auto& row : rows)
            controls.append(canvas->storedRecord(*row));
        QJsonObject group = out.at(index).toObject();
        group.insert(QStringLiteral("controls"), controls);
        out.replace(index, group);
    }
    // layout_version 2 lets normalisePanel read columns back on the next restore.
    return QJsonObject{
        {QStringLiteral("groups"), out},
        {QStringLiteral("active_group"), activeGroup},
        {QStringLiteral("columns"), columnChoice()},
        {QStringLiteral("layout_version"), 2},
        {QStringLiteral("monitor"), monitorWindow ? monitorWindow->settings() : monitorSettings},
    };
}

void SerialControlPanel::restore(const QJsonObject& panel)
{
    // Teardown comes first: pending sends stop, then cards, rows and remembered geometry go,
    // before the new model is read.
    cancelPending();
    clearCards();
    rows.clear();
    // The settings are cached so settings() can return them while no monitor window is open.
    monitorSettings = panel.value(QStringLiteral("monitor")).toObject();
    canvas->forget();

    const PanelModel model = normalisePanel(panel);
    groups = model.groups;
    // normalisePanel always yields at least one group and an index within range, so this lookup
    // finds an element.
    const QJsonObject active = groups.at(model.active).toObject();
    activeGroup = active.value(QStringLiteral("id")).toString();

    {
        // The blocker keeps the refill and the index change from emitting signals.
        const QSignalBlocker block(groupCombo);
        groupCombo->clear();
        for (const QJsonValue& value : std::as_const(groups)) {
            const QJsonObject group = value.toObject();
            groupCombo->addItem(group.value(QStringLiteral("name")).toString(),
                                group.value(QStringLiteral("id")).toString());
        }
        groupCombo->setCurrentIndex(model.active);
    }
    {
        const QSignalBlocker block(columnsCombo);
        const int found = columnsCombo->findData(model.columns);
        // When no item matches, the first item, free layout, is chosen.
        columnsCombo->setCurrentIndex(found < 0 ? 0 : found);
    }

    // Only the active group's controls get rows and cards; the other groups stay as JSON in
    // groups.
    for (const QJsonValue& value : active.value(QStringLiteral("controls")).toArray())
        rows.push_back(std::make_unique<Row>(value.toObject()));
    rebuild();
}

void SerialControlPanel::applyPanel(const QJsonObject& panel)
{
    // restore on its own, as at construction, emits nothing; this path tells listeners that the
    // panel changed.
    restore(panel);
    Q_EMIT changed();
}

// Returns the id of the new group, which is now active, or an empty string when the panel already
// has 32 groups.
QString SerialControlPanel::addGroup(const QString& name)
{
    if (groups.size() >= kMaxControlGroups) {
        status->setText(QStringLiteral("每页最多 32 个控件组"));
        return QString();
    }
    QJsonObject panel = settings();
    QJsonArray list = panel.value(QStringLiteral("groups")).toArray();
    const QString trimmed = name.trimmed();
    // An all-blank name becomes "新控件组"; any other name is trimmed and cut to 80 code units.
    const QJsonObject group = newGroup(trimmed.isEmpty() ? QStringLiteral("新控件组") : trimmed.left(kMaxGroupName));
    list.append(group);
    panel.insert(QStringLiteral("groups"), list);
    panel.insert(QStringLiteral("active_group"), group.value(QStringLiteral("id")));
    applyPanel(panel);
    return activeGroup;
}

bool SerialControlPanel::selectGroup(const QString& id)
{
    if (groupIndex(groups, id) < 0)
        return false;
    // Choosing the active group again counts as success and does not rebuild.
    if (id == activeGroup)
        return true;
    // settings() stores the current rows into the old group before the switch, so its edits are
    // kept.
    QJsonObject panel = settings();
    panel.insert(QStringLiteral("active_group"), id);
    applyPanel(panel);
    return true;
}

namespace {

// The active group's controls of a panel JSON, and a way to put them back.
QJsonArray activeControls(const QJsonObject& panel, const QString& active)
{
    const QJsonArray list = panel.value(QStringLiteral("groups")).toArray();
    const int index = groupIndex(list, active);
    // An id that is not found gives an empty array, and setActiveControls then changes nothing.
    return index < 0 ? QJsonArray() : list.at(index).toObject().value(QStringLiteral("controls")).toArray();
}

void setActiveControls(QJsonObject& panel, const QString& active, const QJsonArray& controls)
{
    QJsonArray list = panel.value(QStringLiteral("groups")).toArray();
    const int index = groupIndex(list, active);
    if (index < 0)
        return;
    QJsonObject group = list.at(index).toObject();
    group.insert(QStringLiteral("controls"), controls);
    list.replace(index, group);
    panel.insert(QStringLiteral("groups"), list);
}

} // namespace

void SerialControlPanel::addControl(const QJsonObject& control)
{
    // rows mirror the active group's controls, so their count is that group's count.
    if (rows.size() >= std::size_t(kMaxGroupControls)) {
        status->setText(QStringLiteral("每组最多 64 个控件"));
        return;
    }
    QJsonObject panel = settings();
    QJsonArray controls = activeControls(panel, activeGroup);
    QJsonObject record = control;
    if (!record.contains(QStringLiteral("layer")))
        record.insert(QStringLiteral("layer"), controls.size() + 1);
    controls.append(record);
    setActiveControls(panel, activeGroup, controls);
    applyPanel(panel);
}

void SerialControlPanel::reorder(int from, int to)
{
    // Pending sends are dropped before the rebuild; a `from` out of range leaves the panel as it
    // was.
    cancelPending();
    QJsonObject panel = settings();
    QJsonArray controls = activeControls(panel, activeGroup);
    if (from < 0 || from >= controls.size())
        return;
    const QJsonValue record = controls.takeAt(from);
    // `to` is clamped after the record is taken out, so moving index 0 to 5 among 3 controls puts
    // it at index 2, the end.
    controls.insert(std::clamp(qsizetype(to), qsizetype(0), controls.size()), record);
    setActiveControls(panel, activeGroup, controls);
    applyPanel(panel);
}

void SerialControlPanel::removeControl(int index)
{
    cancelPending();
    QJsonObject panel = settings();
    QJsonArray controls = activeControls(panel, activeGroup);
    if (index < 0 || index >= controls.size())
        return;
    controls.removeAt(index);
    setActiveControls(panel, activeGroup, controls);
    applyPanel(panel);
}

void SerialControlPanel::clearControls()
{
    // Pending sends stop before the confirmation dialog opens.
    cancelPending();
    const QJsonObject panel = settings();
    const QJsonArray list = panel.value(QStringLiteral("groups")).toArray();
    qsizetype total = 0;
    // The count spans every group, not only the one on show.
    for (const QJsonValue& group : list)
        total += group.toObject().value(QStringLiteral("controls")).toArray().size();
    if (total == 0) {
        status->setText(QStringLiteral("所选范围内没有控件，无需清空。"));
        return;
    }
    if (!confirmClearControls(this, int(list.size()), int(total)))
        return;
    QJsonObject cleared = settings();
    QJsonArray emptied;
    for (const QJsonValue& value : cleared.value(QStringLiteral("groups")).toArray()) {
        QJsonObject group = value.toObject();
        group.insert(QStringLiteral("controls"), QJsonArray());
        emptied.append(group);
    }
    cleared.insert(QStringLiteral("groups"), emptied);
    applyPanel(cleared);
    status->setText(QStringLiteral("已清空 %1 个控件，控件组和连接已保留。").arg(total));
}

void SerialControlPanel::addControlOfType(const QString& type)
{
    if (rows.size() >= std::size_t(kMaxGroupControls)) {
        status->setText(QStringLiteral("每组最多 64 个控件"));
        return;
    }
    // addControl appends the record to the active group, so edit is given the index of the row
    // just added.
    addControl(defaultControl(type));
    edit(int(rows.size()) - 1);
}

void SerialControlPanel::tidy()
{
    cancelPending();
    // Dropping each saved rect makes arrange place every card afresh; the new layout is then
    // remembered and reported as a change.
    for (const auto& row : rows)
        row->control.remove(QStringLiteral("rect"));
    canvas->appliedColumns = -1;
    arrange();
    rememberGeometry();
    Q_EMIT changed();
}

void SerialControlPanel::setDataFont(const QFont& font)
{
    dataFont = font;
    if (monitorWindow)
        monitorWindow->setAppearance(theme, dataFont);
}

void SerialControlPanel::updateCanvasExtent()
{
    canvas->updateExtent();
}

void SerialControlPanel::initializeCanvas()
{
    // The step is skipped while the panel is hidden, and showEvent queues it again.
    if (!isVisible())
        return;
    arrange();
    // Geometry is recorded here only when appliedColumns is 0, the value of the free-layout
    // choice.
    if (canvas->appliedColumns == 0)
        rememberGeometry();
}

// ---- presets and examples ----

bool SerialControlPanel::addPresetGroup(const QString& id)
{
    if (groups.size() >= kMaxControlGroups) {
        status->setText(QStringLiteral("每页最多 32 个控件组"));
        return false;
    }
    QJsonObject preset;
    // If several presets share an id, the last match wins; an unknown id returns false with
    // nothing changed.
    for (const QJsonValue& value : controlGroupPresets())
        if (value.toObject().value(QStringLiteral("id")).toString() == id)
            preset = value.toObject();
    if (preset.isEmpty())
        return false;

    cancelPending();
    QJsonObject panel = settings();
    QJsonArray list = panel.value(QStringLiteral("groups")).toArray();
    const QString base = preset.value(QStringLiteral("name")).toString();
    auto taken = [&list](const QString& candidate) {
        for (const QJsonValue& group : std::as_const(list))
            if (group.toObject().value(QStringLiteral("name")).toString() == candidate)
                return true;
        return false;
    };
    QString name = base;
    // Names clash only on exact text: if "X" and "X（2）" exist, the new group is named "X（3）".
    for (int n = 2; taken(name); ++n)
        name = base + QStringLiteral("（%1）").arg(n);

    QJsonObject group = newGroup(name);
    // The preset's controls go in as stored, and normalisePanel fills in missing defaults during
    // the restore.
    group.insert(QStringLiteral("controls"), preset.value(QStringLiteral("controls")));
    list.append(group);
    panel.insert(QStringLiteral("groups"), list);
    panel.insert(QStringLiteral("active_group"), group.value(QStringLiteral("id")));
    applyPanel(panel);
    status->setText(QStringLiteral("已添加“") + name
                    + QStringLiteral("”；默认手动发送，使用 SET {key} {value} + CRLF，请按设备协议编辑模板。"));
    return true;
}

void SerialControlPanel::addExamples()
{
    QJsonObject panel = settings();
    QJsonArray controls = activeControls(panel, activeGroup);
    int added = 0;
    // Examples are added only up to the 64 limit, so a nearly full group may get just some of
    // them.
    for (const QJsonValue& value : exampleControls()) {
        if (controls.size() >= kMaxGroupControls)
            break;
        QJsonObject record = value.toObject();
        // Each example gets the next layer, so the examples stack above the existing cards in
        // their listed order.
        record.insert(QStringLiteral("layer"), controls.size() + 1);
        controls.append(record);
        ++added;
    }
    if (added == 0) {
        // A full group gets nothing; saying otherwise would be a false report.
        status->setText(QStringLiteral("当前组已有 64 个控件，未添加示例。"));
        return;
    }
    setActiveControls(panel, activeGroup, controls);
    applyPanel(panel);
    status->setText(QStringLiteral("已向当前组添加示例；拖动标题移动，拖动边缘缩放，点击垃圾桶删除。"));
}

// ---- sending and pacing ----

void SerialControlPanel::setChannel(Channel* channel) { sender->setChannel(channel); }
// Sending and pacing are handed to sender, which holds the same rows.
void SerialControlPanel::updatePreview(Row* row) { sender->updatePreview(*row); }
void SerialControlPanel::valueChanged(Row* row, const QString& value) { sender->valueChanged(*row, value); }
void SerialControlPanel::flushPending() { sender->flushPending(); }
void SerialControlPanel::send(Row* row) { sender->send(*row); }
void SerialControlPanel::cancelPending() { sender->cancelPending(); }

// ---- cards and layout ----

void SerialControlPanel::rebuild()
{
    cancelPending();
    clearCards();
    // An empty group shows the canvas's notice in place of cards.
    if (rows.empty())
        canvas->showEmptyNotice();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Row& row = *rows[i];
        row.card = buildControlCard(this, row, int(i), canvasWidget);
        // The preview is set before fitContents, so the card is fitted with its preview text in
        // place.
        sender->updatePreview(row);
        row.card->fitContents();
    }
    arrange();

    std::vector<Row*> stacking;
    for (const auto& row : rows)
        stacking.push_back(row.get());
    // Cards are raised in ascending layer order, so the highest layer ends on top. stable_sort
    // keeps row order among equal layers, and a missing layer counts as 0.
    std::stable_sort(stacking.begin(), stacking.end(), [](const Row* a, const Row* b) {
        return a->control.value(QStringLiteral("layer")).toInt(0) < b->control.value(QStringLiteral("layer")).toInt(0);
    });
    for (Row* row : stacking) {
        row->card->raise();
        row->card->show();
    }

    // Reapplying the current channel sets the new send buttons' enabled state and passes the
    // channel to the monitor window again.
    sender->setChannel(sender->channel());
    // A hidden panel waits for showEvent, which queues the same step.
    if (isVisible())
        QTimer::singleShot(0, this, &SerialControlPanel::initializeCanvas);
}

void SerialControlPanel::arrange()
{
    // Placement depends on the column choice and the panel's current width.
    canvas->arrange(columnChoice(), width());
}

void SerialControlPanel::rememberGeometry()
{
    canvas->rememberGeometry();
}

void SerialControlPanel::restack(QWidget* card, bool top)
{
    cancelPending();
    if (top)
        card->raise();
    else
        card->lower();
    // Geometry is remembered after the raise or lower, so it records the card in its new place in
    // the stack.
    rememberGeometry();
    Q_EMIT changed();
}

void SerialControlPanel::setAutoSend(ControlRow& row, bool on)
{
    sender->setAutoSend(row, on);
    Q_EMIT changed();
}

void SerialControlPanel::setTheme(const Theme& next)
{
    theme = next;
    if (monitorWindow)
        monitorWindow->setAppearance(theme, dataFont);
    // Each IconButton holds its own copy of the theme, so each is given the new one and repainted.
    for (IconButton* icon : findChildren<IconButton*>()) {
        icon->theme = theme;
        icon->update();
    }
}

void SerialControlPanel::clearCards()
{
    canvas->clear();
}

// ---- events ----

bool SerialControlPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Resizes in quick succession keep restarting the zero-delay timer, so they end in a single
    // arrange.
    if (watched == scroll->viewport() && event->type() == QEvent::Resize)
        arrangeTimer.start();
    // The event is passed on, not consumed.
    return QWidget::eventFilter(watched, event);
}

void SerialControlPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // At 780 pixels and wider, the action buttons and the layout part share one row; below that
    // they stack.
    actionsRow->setDirection(width() >= 780 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    arrangeTimer.start();
}

void SerialControlPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The call is deferred to the event loop, so initializeCanvas runs after the show event has
    // finished.
    QTimer::singleShot(0, this, &SerialControlPanel::initializeCanvas);
}

void SerialControlPanel::hideEvent(QHideEvent* event)
{
    // No auto-send goes out while the panel is hidden; flushPending also checks visibility.
    cancelPending();
    QWidget::hideEvent(event);
}

} // namespace vn
