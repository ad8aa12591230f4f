/*
 * Shows and sends text on one serial channel in a small non-modal window, and holds the control
 * panel's code that opens it. setChannel() binds a serial channel (anything else counts as none)
 * and restarts a LogReader on the channel's part of its engine's journal; replay() then refills
 * the LogView with the newest history since the last clear. refresh() reads onward on each poll
 * tick, and when nothing is new it stops the timer and asks the engine to wake it, so the engine's
 * awaitedEventAdded signal restarts polling through readSoon(). Changes to the view's toggles,
 * encoding, filter and geometry emit configurationChanged(), which the panel turns into a delayed
 * save of settings().
 */
#include "ui/controls/SerialMonitorDialog.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "core/Fail.h"
#include "core/Journal.h"
#include "core/LineEnding.h"
#include "ui/controls/SerialControlPanel.h"
#include "ui/kit/Factories.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/PlainText.h"
#include "ui/kit/Role.h"
#include "ui/views/FilterBox.h"
#include "ui/views/LogReader.h"
#include "ui/views/LogView.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QHideEvent>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QUuid>


namespace vn {

// Each window gets its own fresh 128-bit id, kept in m_viewId.
SerialMonitorDialog::SerialMonitorDialog(QWidget* parent)
    : QDialog(parent)
    , m_viewId(QUuid::createUuid().toString(QUuid::Id128))
{
    setObjectName(QStringLiteral("serialMonitorDialog"));
    setWindowTitle(QStringLiteral("串口收发小窗"));
    setModal(false);
    setMinimumSize(400, 300);
    resize(760, 440);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);

    layout->addLayout(buildPortRow());
    layout->addLayout(buildViewToolRow());
    addFilterAndLog(layout);
    layout->addLayout(buildStatisticsRow());
    layout->addLayout(buildSendRow());

    messageLabel = withRole(wrappedLabel(QString(), QStringLiteral("serialMonitorMessage")), Role::MutedText);
    messageLabel->hide();
    layout->addWidget(messageLabel);

    // The poll timer runs while the window is bound or shown; rest() stops it whenever a read
    // finds nothing to do.
    pollTimer.setInterval(kPollMs);
    connect(&pollTimer, &QTimer::timeout, this, &SerialMonitorDialog::refresh);
    // Moves and resizes restart this single-shot timer, so a drag emits configurationChanged()
    // once, 250 ms after the last move.
    geometryTimer.setSingleShot(true);
    geometryTimer.setInterval(250);
    connect(&geometryTimer, &QTimer::timeout, this, &SerialMonitorDialog::configurationChanged);

    // Starts with default appearance and no channel, so showState() shows the unselected state and
    // the send button starts disabled.
    setAppearance(Theme::make(false), Theme::defaultDataFont());
    refresh();
    showState(channel.data());
}

QHBoxLayout* SerialMonitorDialog::buildPortRow()
{
    auto* row = new QHBoxLayout;
    portLabel = withRole(wrappedLabel(QStringLiteral("未选择串口"), QStringLiteral("serialMonitorSource")), Role::StrongText);
    row->addWidget(portLabel, 1);
    connectionLabel = withRole(label(QStringLiteral("未连接"), QStringLiteral("serialMonitorConnection")), Role::StrongText);
    row->addWidget(connectionLabel);
    return row;
}

QHBoxLayout* SerialMonitorDialog::buildViewToolRow()
{
    auto* row = new QHBoxLayout;
    timestampsButton = toggleButton(QStringLiteral("clock"), QStringLiteral("显示时间戳"),
                                    QStringLiteral("serialMonitorTimestamps"), true);
    hexButton = toggleButton(QStringLiteral("hex"), QStringLiteral("十六进制显示"), QStringLiteral("serialMonitorHex"), false);
    pauseButton = toggleButton(QStringLiteral("pause"), QStringLiteral("暂停小窗显示，后台继续接收"),
                               QStringLiteral("serialMonitorPause"), false);
    followButton = toggleButton(QStringLiteral("follow"), QStringLiteral("跟随最新收发内容"),
                                QStringLiteral("serialMonitorFollow"), true);
    auto* clearButton = new IconButton(QStringLiteral("trash"), QStringLiteral("仅清空此小窗显示，保留连接历史"));
    clearButton->setObjectName(QStringLiteral("serialMonitorClear"));
    clearButton->setFixedSize(28, 28);
    for (IconButton* b : {timestampsButton, hexButton, pauseButton, followButton, clearButton})
        row->addWidget(b);
    row->addStretch(1);
    encodingCombo = new QComboBox;
    encodingCombo->setObjectName(QStringLiteral("serialMonitorEncoding"));
    encodingCombo->addItems({QStringLiteral("utf-8"), QStringLiteral("GBK"), QStringLiteral("ASCII")});
    encodingCombo->setToolTip(QStringLiteral("小窗显示和手动发送的文本编码"));
    row->addWidget(encodingCombo);

    connect(clearButton, &IconButton::clicked, this, &SerialMonitorDialog::clearView);
    // While paused, refresh() stops the poll timer, so resuming reads at once instead of waiting
    // for the next journal event.
    connect(pauseButton, &IconButton::toggled, this, [this](bool on) {
        const QString tip = on ? QStringLiteral("继续小窗显示") : QStringLiteral("暂停小窗显示，后台继续接收");
        pauseButton->setToolTip(tip);
        pauseButton->setAccessibleName(tip);
        if (!on)
            refresh();
    });
    connect(followButton, &IconButton::toggled, this, [this](bool on) {
        log->setFollow(on);
        Q_EMIT configurationChanged();
    });
    // Hex and timestamps change how every row is drawn, so the whole view is rebuilt from history,
    // not only the rows that come later.
    for (IconButton* b : {hexButton, timestampsButton})
        connect(b, &IconButton::toggled, this, [this] {
            replay();
            Q_EMIT configurationChanged();
        });
    connect(encodingCombo, &QComboBox::currentTextChanged, this, [this] {
        replay();
        Q_EMIT configurationChanged();
    });
    return row;
}

void SerialMonitorDialog::addFilterAndLog(QVBoxLayout* layout)
{
    filterBox = new FilterBox;
    filterBox->setPlaceholderText(QStringLiteral("筛选小窗收发内容"));
    filterBox->setMaximumWidth(16777215);
    layout->addWidget(filterBox);
    log = new LogView;
    log->setObjectName(QStringLiteral("serialMonitorLog"));
    layout->addWidget(log, 1);
    // The reader keeps hold of the log view, so it can only be made once the view exists.
    m_reader = std::make_unique<LogReader>(*log);
    connect(filterBox, &FilterBox::criteriaChanged, this, [this] {
        log->setFilter(filterBox->filter());
        Q_EMIT configurationChanged();
    });
    filterBox->setRows(FilterRows::of(log));
    // When the view gives up on a filter, the filter box is switched off to match.
    connect(log, &LogView::filterGaveUp, filterBox, &FilterBox::switchOff);
    connect(log, &LogView::zoomRequested, this, &SerialMonitorDialog::zoomRequested);
}

QHBoxLayout* SerialMonitorDialog::buildStatisticsRow()
{
    auto* row = new QHBoxLayout;
    row->addWidget(withRole(label(QStringLiteral("TX 发送  /  RX 接收"), QStringLiteral("serialMonitorLegend")), Role::HintText));
    row->addStretch(1);
    statisticsLabel = withRole(label(QString(), QStringLiteral("serialMonitorStatistics")), Role::HintText);
    row->addWidget(statisticsLabel);
    return row;
}

QHBoxLayout* SerialMonitorDialog::buildSendRow()
{
    auto* row = new QHBoxLayout;
    payloadEdit = new QLineEdit;
    payloadEdit->setObjectName(QStringLiteral("serialMonitorPayload"));
    payloadEdit->setPlaceholderText(QStringLiteral("输入文本命令，回车发送"));
    payloadEdit->setMaxLength(4096);
    row->addWidget(payloadEdit, 1);
    newlineCombo = new QComboBox;
    newlineCombo->setObjectName(QStringLiteral("serialMonitorNewline"));
    // Each item's data is the line ending's key; settings(), restore() and sendCurrent() all use
    // that key, never the shown label.
    for (const LineEnding ending : panelLineEndings())
        newlineCombo->addItem(QString::fromUtf8(lineEndingInfo(ending).monitorLabel), lineEndingKey(ending));
    newlineCombo->setToolTip(QStringLiteral("手动发送的行尾"));
    row->addWidget(newlineCombo);
    sendButton = new QPushButton(QStringLiteral("发送"));
    sendButton->setObjectName(QStringLiteral("serialMonitorSend"));
    setRole(sendButton, Role::AccentButton);
    // Return in the payload line sends once, through the line itself; the
    // button must not also be the dialog's default.
    sendButton->setAutoDefault(false);
    row->addWidget(sendButton);

    connect(sendButton, &QPushButton::clicked, this, &SerialMonitorDialog::sendCurrent);
    connect(payloadEdit, &QLineEdit::returnPressed, this, &SerialMonitorDialog::sendCurrent);
    connect(newlineCombo, &QComboBox::currentIndexChanged, this, &SerialMonitorDialog::configurationChanged);
    return row;
}

SerialMonitorDialog::~SerialMonitorDialog() = default;

IconButton* SerialMonitorDialog::toggleButton(const QString& icon, const QString& tip, const QString& name,
                                              bool checked)
{
    auto* b = new IconButton(icon, tip);
    b->setObjectName(name);
    b->setFixedSize(28, 28);
    b->setCheckable(true);
    b->setChecked(checked);
    return b;
}

qint64 SerialMonitorDialog::readPosition() const
{
    return m_reader->cursor();
}

qint64 SerialMonitorDialog::clearPoint() const
{
    return m_reader->base();
}

// Two early exits: the same channel under the same id is already bound, and nothing bound stays
// unbound. The id is compared as well as the pointer, so a channel recorded under a different id
// is rebound.
void SerialMonitorDialog::setChannel(Channel* candidate)
{
    Channel* target = candidate && candidate->kindTraits().isSerialPort() ? candidate : nullptr;
    const QString id = target ? target->id() : QString();
    if (target && channel.data() == target && m_channelId == id)
        return;
    if (!target && !channel && m_channelId.isEmpty())
        return;
    channel = target;
    m_channelId = id;
    if (target)
        m_reader->restart(target->engine()->journal(), id);
    else
        m_reader->forget();
    // A change of binding drops the typed payload, any error message and every row; replay() below
    // refills the view from the new channel.
    payloadEdit->clear();
    messageLabel->hide();
    log->reset();
    // Bound, the window reads its channel whether it is shown or not, so
    // that the shared history never turns over under it while it is closed:
    // every event of the journal wakes its reading.
    if (target) {
        connect(target->engine(), &Engine::awaitedEventAdded, this, &SerialMonitorDialog::readSoon,
                Qt::UniqueConnection);
        pollTimer.start();
    } else if (!isVisible()) {
        pollTimer.stop();
    }
    replay();
    refresh();
    showState(channel.data());
}

void SerialMonitorDialog::refresh()
{
    // channel is a QPointer, so a destroyed channel leaves it null while m_channelId still holds
    // the old id; the window then unbinds itself, which also clears that id.
    if (!channel && !m_channelId.isEmpty()) {
        setChannel(nullptr);
        return;
    }
    Channel* live = channel.data();
    if (isVisible())
        showState(live);
    // Paused, or with nothing new of the channel, the reading rests until
    // the journal grows (every change of the channel's state is an event).
    if (!live || pauseButton->isChecked()) {
        rest();
        return;
    }
    const Journal& journal = live->engine()->journal();
    if (!m_reader->hasNew(journal)) {
        m_reader->passQuiet(journal);
        rest();
        return;
    }
    // The notice of a gap is a row no filter hides, and every stream starts
    // afresh after it, so no decoder carries half a character across it.
    const bool seen = isVisible();
    m_reader->read(journal, {.budget = {seen ? LogReader::kShownNanos : LogReader::kHiddenNanos,
                                        LogReader::kFloorBytes, LogReader::kFloorEvents}});
}

// Sending needs a connected channel with no file transfer running; the send button follows that.
void SerialMonitorDialog::showState(Channel* live)
{
    const bool sendable = live && live->isConnected() && !live->transferActive();
    sendButton->setEnabled(sendable);

    const QString name = live ? live->name() : QStringLiteral("未选择串口");
    // Labels are only reset when their text differs, so a tick with no change leaves them alone;
    // the window title is set each time.
    if (portLabel->text() != name)
        portLabel->setText(name);
    setWindowTitle(QStringLiteral("串口收发 · ") + name);

    QString connection = QStringLiteral("未连接");
    if (!live)
        connection = QStringLiteral("未选择");
    else if (live->transferActive())
        connection = QStringLiteral("文件传输中");
    else if (live->isConnected())
        connection = QStringLiteral("已连接");
    // The status text decides sendable on its own (only the connected text means connected and not
    // transferring), so updating the colour just when the text changes keeps colour and state
    // together. For example, a connected channel that starts a transfer turns muted.
    if (connectionLabel->text() != connection) {
        connectionLabel->setText(connection);
        QPalette colours = connectionLabel->palette();
        colours.setColor(QPalette::All, QPalette::WindowText, sendable ? theme.green : theme.muted);
        connectionLabel->setPalette(colours);
    }
    statisticsLabel->setText(live ? QStringLiteral("发送 %1 B    接收 %2 B").arg(live->txBytes()).arg(live->rxBytes())
                                  : QString());
}

void SerialMonitorDialog::replay()
{
    {
        // What the view's reading changed is read again just below.
        const QSignalBlocker quiet(log);
        log->setHexMode(hexButton->isChecked());
        log->setTimestamps(timestampsButton->isChecked());
        log->setEncoding(encodingCombo->currentText());
        log->setFollow(followButton->isChecked());
    }
    log->reset();
    Channel* live = channel.data();
    if (!live)
        return;
    // The newest of what came since the last clear, read at once: the replay
    // is bounded by its events and bytes. Paused, nothing newer than what
    // was shown comes in.
    const Journal& journal = live->engine()->journal();
    // Paused, the replay stops at the reader's cursor, so it shows no more than was shown before
    // the pause; otherwise it reads up to the journal's last event.
    const qint64 upTo = pauseButton->isChecked() ? m_reader->cursor() : journal.lastSeq();
    // Steps back at most kReplayEvents events and kReplayBytes bytes from upTo, but not past the
    // last clear, so reopening a busy channel does not reread all its history.
    m_reader->rewindToNewest(journal, kReplayEvents, kReplayBytes, upTo);
    m_reader->read(journal, {.whole = true, .upTo = upTo});
}

void SerialMonitorDialog::clearView()
{
    // Only this view is cleared: the reader's clear sets a new base, which clearPoint() reports,
    // and the journal itself keeps every event.
    log->reset();
    if (Channel* live = channel)
        m_reader->clear(live->engine()->journal(), live->id());
}

void SerialMonitorDialog::sendCurrent()
{
    try {
        Channel* live = channel.data();
        // Checked again even though the send button may be disabled, because Return in the payload
        // line calls this directly.
        if (!live || !live->kindTraits().isSerialPort() || !live->isConnected())
            fail(QStringLiteral("请先在控件页选择已建立的串口连接"));
        // The payload is encoded with the chosen text encoding and ends with the chosen line
        // ending's key, then sent tagged as coming from the control monitor.
        const QByteArray bytes = Engine::encode(payloadEdit->text(), false, encodingCombo->currentText(),
                                                newlineCombo->currentData().toString());
        live->send(bytes, QString(), QStringLiteral("control-monitor"));
        messageLabel->hide();
        // Refreshing right after the send lets the new TX row and byte counts show without waiting
        // for a tick.
        refresh();
    } catch (const std::exception& error) {
        messageLabel->setText(errorText(error));
        messageLabel->show();
    }
}

void SerialMonitorDialog::setAppearance(const Theme& nextTheme, const QFont& font)
{
    theme = nextTheme;
    dataFont = font;
    // Every IconButton child gets the theme, including the clear button, which has no member of
    // its own.
    for (IconButton* b : findChildren<IconButton*>()) {
        b->theme = theme;
        b->update();
    }
    log->setTheme(theme);
    log->setFont(font);
    // A new theme or font changes how rows are drawn, so the view is replayed from history.
    replay();
    refresh();
}

QJsonObject SerialMonitorDialog::settings() const
{
    // The geometry is stored as base64 text so it fits in JSON; the newline is stored as its key.
    return QJsonObject{
        {QStringLiteral("geometry"), QString::fromLatin1(saveGeometry().toBase64())},
        {QStringLiteral("hex"), hexButton->isChecked()},
        {QStringLiteral("timestamps"), timestampsButton->isChecked()},
        {QStringLiteral("follow"), followButton->isChecked()},
        {QStringLiteral("encoding"), encodingCombo->currentText()},
        {QStringLiteral("newline"), newlineCombo->currentData().toString()},
        {QStringLiteral("search_filter"), filterBox->savedSettings()},
    };
}

// Missing keys fall back to hex off, timestamps on, follow on, utf-8 and CRLF. An unknown encoding
// keeps the current one, and an unknown newline falls back to the first item.
void SerialMonitorDialog::restore(const QJsonObject& stored)
{
    filterBox->restore(stored.value(QStringLiteral("search_filter")).toObject());
    {
        // Signals are blocked so restoring fires no per-field replay or configurationChanged();
        // the single replay() at the end applies every restored choice to the view, follow
        // included.
        const QSignalBlocker hex(hexButton);
        const QSignalBlocker stamps(timestampsButton);
        const QSignalBlocker follow(followButton);
        const QSignalBlocker encoding(encodingCombo);
        const QSignalBlocker newline(newlineCombo);
        hexButton->setChecked(stored.value(QStringLiteral("hex")).toBool(false));
        timestampsButton->setChecked(stored.value(QStringLiteral("timestamps")).toBool(true));
        followButton->setChecked(stored.value(QStringLiteral("follow")).toBool(true));
        const int encodingIndex =
            encodingCombo->findText(stored.value(QStringLiteral("encoding")).toString(QStringLiteral("utf-8")));
        if (encodingIndex >= 0)
            encodingCombo->setCurrentIndex(encodingIndex);
        const int newlineIndex =
            newlineCombo->findData(stored.value(QStringLiteral("newline")).toString(lineEndingKey(LineEnding::CrLf)));
        newlineCombo->setCurrentIndex(newlineIndex < 0 ? 0 : newlineIndex);
        const QByteArray geometry =
            QByteArray::fromBase64(stored.value(QStringLiteral("geometry")).toString().toLatin1());
        // An empty or missing geometry leaves the size set in the constructor.
        if (!geometry.isEmpty())
            restoreGeometry(geometry);
        replay();
    }
}

void SerialMonitorDialog::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    geometryTimer.start();
}

void SerialMonitorDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    geometryTimer.start();
}

// Stopping the timer alone would leave the window asleep for good; asking the engine to wake it on
// its next event is what restarts reading through readSoon().
void SerialMonitorDialog::rest()
{
    pollTimer.stop();
    if (Channel* live = channel)
        live->engine()->wakeOnNextEvent();
}

void SerialMonitorDialog::readSoon()
{
    // An unbound window never restarts polling here, and a timer already running is left alone.
    if (channel && !pollTimer.isActive())
        pollTimer.start();
}

void SerialMonitorDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    pollTimer.start();
    refresh();
}

void SerialMonitorDialog::hideEvent(QHideEvent* event)
{
    // A bound window keeps polling when hidden, so its reader keeps up with the journal; only an
    // unbound one stops.
    if (!channel)
        pollTimer.stop();
    QDialog::hideEvent(event);
    // Only hides made by the program, such as hide() or close(), are reported; a spontaneous hide
    // sent by the window system neither unchecks the panel's toggle nor triggers a save.
    if (!event->spontaneous()) {
        Q_EMIT windowHidden();
        Q_EMIT configurationChanged();
    }
}

void SerialControlPanel::showMonitor(bool show)
{
    if (!show) {
        if (monitorWindow)
            monitorWindow->hide();
        return;
    }
    // The window is made on first show and parented to the panel; monitorWindow is a QPointer, so
    // it reads null once the window is destroyed and the next show makes a new one.
    if (!monitorWindow) {
        auto* window = new SerialMonitorDialog(this);
        monitorWindow = window;
        // Appearance and stored settings go in before the channel, so the replay done on binding
        // already uses the restored hex, encoding and filter choices.
        window->setAppearance(theme, dataFont);
        window->restore(monitorSettings);
        window->setChannel(sender->channel());
        connect(window, &SerialMonitorDialog::zoomRequested, this, &SerialControlPanel::zoomRequested);
        // The window's configuration changes restart the panel's changedTimer instead of saving
        // right away.
        connect(window, &SerialMonitorDialog::configurationChanged, this, [this] { changedTimer.start(); });
        connect(window, &SerialMonitorDialog::windowHidden, this, [this] {
            // The toggle is unchecked with its signals blocked, so its own handlers do not run
            // again for a window that is already hidden.
            const QSignalBlocker block(monitorToggle);
            monitorToggle->setChecked(false);
        });
    }
    monitorWindow->show();
    monitorWindow->raise();
    monitorWindow->activateWindow();
}

SerialMonitorDialog* SerialControlPanel::receiveMonitor() const
{
    // Null until the monitor is first shown, and again after the window is destroyed.
    return monitorWindow.data();
}

} // namespace vn
