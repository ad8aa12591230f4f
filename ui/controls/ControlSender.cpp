/*
 * Keeps the rows' previews and send buttons in step with the chosen serial channel, and paces
 * automatic sends. The rows are shared by reference with the panel. updatePreview marks each row
 * valid or not through its preview label's "valid" property, which the button checks read back. An
 * edit runs valueChanged, then updatePreview, then sets a pending flag and starts flushTimer at
 * zero delay. flushPending then sends rows whose recorded channel and serial generation are still
 * current, holding rows back by a per-row gap and by the port's write backlog.
 */
#include "ui/controls/ControlSender.h"

#include "core/Channel.h"
#include "core/Fail.h"
#include "ui/controls/ControlPacket.h"

#include <QLabel>
#include <QTextCodec>
#include <QWidget>

#include <algorithm>

namespace vn {

namespace {

// A row without a preview label never counts as valid.
bool isValid(const ControlRow& row)
{
    return row.preview && row.preview->property("valid").toBool();
}

} // namespace

ControlSender::ControlSender(QWidget* panel, ControlRows& rows, QLabel* status)
    : m_panel(panel), m_rows(rows), m_status(status)
{
    flushTimer.setSingleShot(true);
    flushTimer.setTimerType(Qt::PreciseTimer);
    connect(&flushTimer, &QTimer::timeout, this, &ControlSender::flushPending);
}

// The backlog allowed in the port's write queue before auto-send waits: 9600 baud gives 32 bytes,
// 115200 gives 384, and 153900 or more gives 512.
int ControlSender::queueLimit(int baudRate)
{
    if (baudRate < 9900)
        return 32;
    if (baudRate >= 153900)
        return 512;
    return baudRate / 300;
}

bool ControlSender::ready() const
{
    return m_channel && m_channel->isConnected() && !m_channel->transferActive();
}

void ControlSender::setChannel(Channel* candidate)
{
    // Any channel that is not a serial port is treated as none.
    Channel* target = candidate && candidate->kindTraits().isSerialPort() ? candidate : nullptr;
    const int generation = target ? target->serialGeneration() : -1;

    // A reopened port on the same channel object has a new generation, so it counts as a different
    // target and its queued sends are dropped.
    const bool same = m_channel && target && m_channel.data() == target && m_serialGeneration == generation;
    if (same) {
        if (!target->isConnected())
            cancelPending();
    } else {
        // When there was no channel before and there is none now, the status text is left as it
        // is.
        const bool hadNone = !m_channel && m_serialGeneration == -1;
        cancelPending();
        if (target)
            m_status->setText(QStringLiteral("控制目标：") + target->name());
        else if (!hadNone)
            m_status->setText(QStringLiteral("选择已建立的串口连接"));
        m_channel = target;
        m_serialGeneration = generation;
    }

    // The signal and the button refresh run on every call, the unchanged case too, so calling this
    // with the current channel reapplies it.
    Q_EMIT channelApplied(m_channel.data());
    refreshButtons();
}

void ControlSender::refreshButtons()
{
    if (ready()) {
        for (const auto& row : m_rows)
            if (row->sendButton)
                row->sendButton->setEnabled(isValid(*row));
        return;
    }
    // Queued auto-sends are dropped whenever the channel stops being ready, for example while a
    // transfer is active.
    cancelPending();
    for (const auto& row : m_rows)
        if (row->sendButton)
            row->sendButton->setEnabled(false);
}

void ControlSender::updatePreview(ControlRow& row)
{
    bool valid = false;
    QString text;
    try {
        // The packet is rebuilt from the record, so a failing record shows its error text and gets
        // a disabled button.
        const QByteArray bytes = controlPacket(row.control);
        const QJsonValue format = row.control.value(QStringLiteral("format"));
        if (format.isString() && format.toString() == QLatin1String("text")) {
            const QJsonValue encoding = row.control.value(QStringLiteral("encoding"));
            const QString name = encoding.isString() ? encoding.toString() : QStringLiteral("utf-8");
            QTextCodec* codec = QTextCodec::codecForName(name.toLatin1());
            // Text-format bytes are decoded back and CR and LF are escaped. "SET value 0" plus
            // CRLF shows as SET value 0\r\n with 13 bytes.
            QString decoded = codec ? codec->toUnicode(bytes) : QString();
            decoded.replace(QLatin1Char('\r'), QLatin1String("\\r"));
            decoded.replace(QLatin1Char('\n'), QLatin1String("\\n"));
            text = QStringLiteral("文本：") + decoded + QLatin1Char('\n');
        }
        text += QStringLiteral("字节（%1）：%2")
                    .arg(bytes.size())
                    .arg(QString::fromLatin1(bytes.toHex(' ').toUpper()));
        valid = true;
    } catch (const std::exception& error) {
        text = QStringLiteral("格式错误：") + errorText(error);
    }

    if (row.preview) {
        row.preview->setText(text);
        row.preview->setProperty("valid", valid);
        const bool wanted = row.previewToggle && row.previewToggle->isChecked();
        // An invalid row shows its error even when the preview toggle is off.
        row.preview->setVisible(!valid || wanted);
    }
    if (row.sendButton)
        row.sendButton->setEnabled(ready() && valid);
}

void ControlSender::valueChanged(ControlRow& row, const QString& value)
{
    // The value is stored before the preview, so both the preview and any later send use it.
    row.control.insert(QStringLiteral("value"), value);
    updatePreview(row);
    const bool autoSend = row.autoSend && row.autoSend->isChecked();
    // The enabled button means the channel was ready and the packet valid at edit time; the
    // channel and generation are recorded so flushPending can check them again.
    if (autoSend && m_panel->isVisible() && row.sendButton && row.sendButton->isEnabled() && m_channel) {
        row.pendingChannel = m_channel;
        row.pendingGeneration = m_channel->serialGeneration();
        row.pending = true;
        // A running timer is left alone, and the row is picked up when it fires.
        if (!flushTimer.isActive())
            flushTimer.start(0);
    }
    Q_EMIT valueEdited();
}

void ControlSender::flushPending()
{
    int delay = kGapMs;
    bool again = false;
    // Sending can reach the event loop only through the channel, never a
    // restore, so the rows stay put for the whole walk.
    for (const auto& entry : m_rows) {
        ControlRow& row = *entry;
        if (!row.pending)
            continue;
        Channel* live = m_channel.data();
        const bool autoSend = row.autoSend && row.autoSend->isChecked();
        // A row is dropped, not delayed, when the panel was hidden, auto-send was turned off, or
        // the channel changed, reconnected or became busy after it was queued.
        if (!m_panel->isVisible() || !autoSend || !live || row.pendingChannel.data() != live
            || row.pendingGeneration != live->serialGeneration()
            || !live->isConnected() || live->transferActive()) {
            row.pending = false;
            continue;
        }
        // A row that was never sent counts as sent a full gap ago, so its first send goes at once.
        const qint64 elapsed = row.lastSent.isValid() ? row.lastSent.elapsed() : qint64(kGapMs);
        // Over the backlog limit the row stays pending, and the walk is retried after at most
        // kRetryMs.
        if (live->serialPort() && live->serialPort()->bytesToWrite() > queueLimit(live->config().baudrate)) {
            delay = std::min(delay, kRetryMs);
            again = true;
            continue;
        }
        if (elapsed >= kGapMs) {
            row.pending = false;
            send(row);
            row.lastSent.start();
        } else {
            // The row waits for the rest of its gap, at least 1 ms, and the shortest wait among
            // the rows sets the next timer.
            delay = std::min(delay, std::max(1, int(kGapMs - elapsed)));
            again = true;
        }
    }
    if (again)
        flushTimer.start(delay);
}

void ControlSender::send(ControlRow& row)
{
    Channel* live = m_channel.data();
    if (!live || !live->kindTraits().isSerialPort() || !live->isConnected()) {
        m_status->setText(QStringLiteral("发送失败：请先建立并选择串口连接"));
        return;
    }
    try {
        const QByteArray bytes = controlPacket(row.control);
        // The packet is built again from the current record, so the bytes match the record at send
        // time.
        live->send(bytes, QString(), QStringLiteral("control-panel"));
        // One arg() call, so a "%" in the name or title is never read as a marker.
        m_status->setText(QStringLiteral("已向 %1 发送 %2 字节 · %3")
                              .arg(live->name(), QString::number(bytes.size()),
                                   row.control.value(QStringLiteral("title")).toVariant().toString()));
        // packetSent is emitted only when the send did not throw.
        Q_EMIT packetSent(bytes);
    } catch (const std::exception& error) {
        m_status->setText(QStringLiteral("发送失败：") + errorText(error));
    }
}

void ControlSender::cancelPending()
{
    flushTimer.stop();
    for (const auto& row : m_rows) {
        row->pending = false;
        row->pendingChannel.clear();
        // Clearing lastSent lets the next auto-send go out without waiting for a gap.
        row->lastSent.invalidate();
    }
}

void ControlSender::setAutoSend(ControlRow& row, bool on)
{
    // Turning auto-send either way drops any queued send and its gap timing.
    row.pending = false;
    row.lastSent.invalidate();
    row.control.insert(QStringLiteral("auto_send"), on);
}

} // namespace vn
