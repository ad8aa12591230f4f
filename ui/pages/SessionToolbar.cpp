/*
 * Builds the session page's monitor toolbar and turns its button clicks into the toolbar's own
 * signals. The constructor makes each button through makeButton and lays them out on one
 * FoldingRow. Every toggled or clicked signal is then forwarded under a signal of the same
 * meaning. The show* setters change a check state with signals blocked, so the page can mirror its
 * own state without hearing it back. setPaused is the exception and reports as a click would.
 * showMode swaps which buttons are visible for log mode and terminal mode.
 */
#include "ui/pages/SessionToolbar.h"

#include "ui/kit/FoldingRow.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/Role.h"
#include "ui/views/FilterBox.h"

namespace vn {

namespace {

// A null objectName leaves the button unnamed. The check state is set here, before the constructor
// connects anything, so the initial states (timestamps, wrap, follow and cursor on) emit nothing
// the page would hear.
IconButton* makeButton(const char* objectName, const QString& icon, const QString& tip, bool checkable,
                       bool checked)
{
    auto* result = new IconButton(icon, tip);
    if (objectName)
        result->setObjectName(QLatin1String(objectName));
    result->setCheckable(checkable);
    result->setChecked(checked);
    return result;
}

} // namespace

// Every tip change in this file goes through here, so the tool tip and the accessible name never
// drift apart.
void setButtonTip(QWidget* button, const QString& tip)
{
    button->setToolTip(tip);
    button->setAccessibleName(tip);
}

SessionToolbar::SessionToolbar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("monitorToolbar"));
    setRole(this, Role::TopStrip);
    // Too narrow for everything on one line, the filter box takes a line of
    // its own under the buttons, which stay together on the first.
    auto* row = new FoldingRow(this);
    row->setContentsMargins(14, 8, 12, 6);
    row->setSpacing(3);
    row->setLineSpacing(6);

    m_terminalMode = makeButton("terminalMode", QStringLiteral("terminal"), QStringLiteral("切换到交互终端"), true, false);
    m_timestamps = makeButton("timestamps", QStringLiteral("clock"), QStringLiteral("显示时间戳"), true, true);
    m_hexDisplay = makeButton("hexDisplay", QStringLiteral("hex"), QStringLiteral("十六进制显示"), true, false);
    m_wrapLines = makeButton("wrapLines", QStringLiteral("wrap"), QStringLiteral("自动换行（关闭后可横向滚动）"), true, true);
    m_cursorShape = makeButton("cursorShape", QStringLiteral("cursor"), QStringLiteral("光标形状：方块 / 竖线 · Insert"), true, true);
    m_clipboard = makeButton("terminalClipboard", QStringLiteral("clipboard"), QStringLiteral("终端复制与粘贴设置"), false, false);
    m_filter = new FilterBox;
    m_filter->setPlaceholderText(QStringLiteral("筛选内容"));
    m_pause = makeButton("pauseDisplay", QStringLiteral("pause"), QStringLiteral("暂停显示，后台继续接收"), true, false);
    m_clear = makeButton("clearDisplay", QStringLiteral("trash"), QStringLiteral("清空当前显示，保留共享历史"), false, false);
    m_follow = makeButton("followLatest", QStringLiteral("follow"), QStringLiteral("跟随最新数据"), true, true);
    m_exportLog = makeButton("exportLog", QStringLiteral("export"), QStringLiteral("导出连接日志"), false, false);
    m_recordToFile = makeButton("recordToFile", QStringLiteral("record"), QStringLiteral("记录到文件"), true, false);
    m_fileTransfer = makeButton("serialFileTransfer", QStringLiteral("file-transfer"),
                              QStringLiteral("串口文件传输：原始字节 / XMODEM-CRC"), false, false);
    // Export and file transfer start disabled until the page enables them through setExportEnabled
    // and setFileTransfer.
    m_exportLog->setEnabled(false);
    m_fileTransfer->setEnabled(false);
    // The cursor shape and clipboard buttons only belong to terminal mode, and stay hidden until
    // showMode(true).
    m_cursorShape->hide();
    m_clipboard->hide();

    // The order of addWidget is the order on the row: the display switches, a gap, then a stretch
    // that pushes the filter and the action buttons to the right.
    for (QWidget* each : {static_cast<QWidget*>(m_terminalMode), static_cast<QWidget*>(m_timestamps),
                          static_cast<QWidget*>(m_hexDisplay), static_cast<QWidget*>(m_wrapLines),
                          static_cast<QWidget*>(m_cursorShape), static_cast<QWidget*>(m_clipboard)})
        row->addWidget(each);
    row->addSpacing(8);
    row->addStretch();
    // Stretch factor 1 gives the filter the row's spare width.
    row->addWidget(m_filter, 1, FoldingRow::OwnLineWhenFolded);
    for (QWidget* each : {static_cast<QWidget*>(m_pause), static_cast<QWidget*>(m_clear),
                          static_cast<QWidget*>(m_follow), static_cast<QWidget*>(m_exportLog),
                          static_cast<QWidget*>(m_recordToFile), static_cast<QWidget*>(m_fileTransfer)})
        row->addWidget(each);

    connect(m_terminalMode, &IconButton::toggled, this, &SessionToolbar::terminalModeToggled);
    connect(m_timestamps, &IconButton::toggled, this, &SessionToolbar::timestampsToggled);
    connect(m_hexDisplay, &IconButton::toggled, this, &SessionToolbar::hexDisplayToggled);
    connect(m_wrapLines, &IconButton::toggled, this, &SessionToolbar::wrapLinesToggled);
    connect(m_cursorShape, &IconButton::toggled, this, &SessionToolbar::cursorShapeToggled);
    connect(m_clipboard, &IconButton::clicked, this, &SessionToolbar::clipboardRequested);
    connect(m_clear, &IconButton::clicked, this, &SessionToolbar::clearRequested);
    connect(m_follow, &IconButton::toggled, this, &SessionToolbar::followToggled);
    connect(m_exportLog, &IconButton::clicked, this, &SessionToolbar::exportRequested);
    connect(m_recordToFile, &IconButton::toggled, this, &SessionToolbar::recordToFileToggled);
    // A right click on the recording switch emits recordingMenuRequested with the click point
    // mapped from the button's own coordinates to the screen.
    m_recordToFile->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_recordToFile, &IconButton::customContextMenuRequested, this,
            [this](const QPoint& at) { Q_EMIT recordingMenuRequested(m_recordToFile->mapToGlobal(at)); });
    connect(m_fileTransfer, &IconButton::clicked, this, &SessionToolbar::fileTransferRequested);
    // The tip is updated before the signal, so it names the next action whenever pauseToggled
    // fires, including through setPaused. For example, when on is true the tip offers to resume.
    connect(m_pause, &IconButton::toggled, this, [this](bool on) {
        setButtonTip(m_pause, on ? QStringLiteral("继续显示，后台仍在接收") : QStringLiteral("暂停显示，后台继续接收"));
        Q_EMIT pauseToggled(on);
    });
}

// The mode button's icon and tip describe the mode it switches to, not the one shown.
// showMode(true) gives it the "log" icon and the return-to-log tip.
void SessionToolbar::showMode(bool terminal)
{
    for (QWidget* each : {static_cast<QWidget*>(m_filter), static_cast<QWidget*>(m_follow),
                          static_cast<QWidget*>(m_timestamps), static_cast<QWidget*>(m_hexDisplay),
                          static_cast<QWidget*>(m_wrapLines)})
        each->setVisible(!terminal);
    m_cursorShape->setVisible(terminal);
    m_clipboard->setVisible(terminal);
    m_terminalMode->setIconName(terminal ? QStringLiteral("log") : QStringLiteral("terminal"));
    setButtonTip(m_terminalMode, terminal ? QStringLiteral("返回收发日志") : QStringLiteral("切换到交互终端"));
}

namespace {

void showChecked(IconButton* button, bool on)
{
    // The blocker lasts for this scope only. Without it, setChecked would emit toggled and the
    // page would act on an update it made itself.
    const QSignalBlocker quiet(button);
    button->setChecked(on);
}

} // namespace

void SessionToolbar::showTerminalMode(bool on)
{
    showChecked(m_terminalMode, on);
}

void SessionToolbar::setTerminalModeShown(bool shown)
{
    m_terminalMode->setVisible(shown);
}

void SessionToolbar::showTimestamps(bool on)
{
    showChecked(m_timestamps, on);
}

void SessionToolbar::showHexDisplay(bool on)
{
    showChecked(m_hexDisplay, on);
}

void SessionToolbar::showWrapLines(bool on)
{
    showChecked(m_wrapLines, on);
}

bool SessionToolbar::wrapLines() const
{
    return m_wrapLines->isChecked();
}

void SessionToolbar::showCursorShape(bool block)
{
    showChecked(m_cursorShape, block);
}

void SessionToolbar::showRecordToFile(bool on, const QString& tip)
{
    showChecked(m_recordToFile, on);
    // The tip is rewritten only when it differs, so repeated calls with the same text do no widget
    // work.
    if (m_recordToFile->toolTip() != tip)
        setButtonTip(m_recordToFile, tip);
}

void SessionToolbar::setRecordToFileShown(bool shown)
{
    m_recordToFile->setVisible(shown);
}

void SessionToolbar::setFileTransfer(bool shown, bool enabled)
{
    m_fileTransfer->setVisible(shown);
    m_fileTransfer->setEnabled(enabled);
}

void SessionToolbar::setExportEnabled(bool enabled)
{
    m_exportLog->setEnabled(enabled);
}

void SessionToolbar::setPaused(bool on)
{
    // Not blocked: a change emits toggled, which updates the tip and emits pauseToggled. Passing
    // the current state emits nothing, since a button signals toggled only on change.
    m_pause->setChecked(on);
}

bool SessionToolbar::paused() const
{
    return m_pause->isChecked();
}

bool SessionToolbar::following() const
{
    return m_follow->isChecked();
}

QPoint SessionToolbar::clipboardMenuPlace() const
{
    // This is the bottom-left corner of the clipboard button in screen coordinates. A button 28
    // pixels high maps the local point (0, 28).
    return m_clipboard->mapToGlobal(QPoint(0, m_clipboard->height()));
}

} // namespace vn
