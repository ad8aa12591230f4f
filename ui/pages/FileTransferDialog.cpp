#include "ui/pages/FileTransferDialog.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "core/Fail.h"
#include "core/ReceiverRequest.h"
#include "core/SerialTransfer.h"
#include "ui/kit/Combo.h"
#include "ui/kit/Factories.h"
#include "ui/kit/PlainText.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace vn {

namespace {

const QString Cancelled = QStringLiteral("已取消传输");

QString hintFor(bool receiving, bool xmodem)
{
    if (!receiving && !xmodem)
        return QStringLiteral("文件内容按原始字节发送，不添加帧头或校验。进度表示驱动发送量，设备端不提供接收确认。");
    if (!receiving)
        return QStringLiteral("请先启动设备端的 XMODEM-CRC 接收程序。每块 128 字节，CRC 校验并支持重传；进度按设备端确认更新。");
    if (!xmodem)
        return QStringLiteral("原始字节不添加文件名、帧头或校验。接收大小留空时，请在数据发送完毕后点击“停止并保存”。");
    return QStringLiteral("请先启动设备端的 XMODEM-CRC 发送程序。协议不携带文件名或长度；接收大小留空时会保留末块 0x1A 填充字节。");
}

} // namespace

QString transferAmount(qint64 n)
{
    if (n < 0)
        return QStringLiteral("未知大小");
    if (n >= 1048576)
        return QString::number(double(n) / 1048576.0, 'f', 2) + QStringLiteral(" MiB");
    if (n < 1024)
        return QString::number(n) + QStringLiteral(" B");
    return QString::number(double(n) / 1024.0, 'f', 1) + QStringLiteral(" KiB");
}

FileTransferDialog::FileTransferDialog(SerialTransfer* engine, QWidget* parent)
    : QDialog(parent), transfer(engine)
{
    setWindowTitle(QStringLiteral("串口文件传输"));
    setWindowIcon(QIcon(QStringLiteral(":/brand/lightning.svg")));
    resize(620, 430);
    setMinimumSize(500, 390);

    direction = combo({QStringLiteral("发送到设备"), QStringLiteral("接收并保存")}, QString(), false);
    direction->setObjectName(QStringLiteral("transferDirection"));
    direction->setCurrentIndex(0);
    protocol = combo({QStringLiteral("原始字节"), QStringLiteral("XMODEM-CRC")}, QString(), false);
    protocol->setObjectName(QStringLiteral("transferProtocol"));
    protocol->setCurrentIndex(1);
    path = new QLineEdit;
    path->setObjectName(QStringLiteral("transferPath"));
    path->setPlaceholderText(QStringLiteral("选择文件路径"));
    sizeField = new QLineEdit;
    sizeField->setObjectName(QStringLiteral("transferSize"));
    sizeField->setPlaceholderText(QStringLiteral("字节数，可留空"));
    sizeField->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,18}")), sizeField));
    progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("fileTransferProgress"));
    progress->setRange(0, 1000);
    progress->setValue(0);
    progress->setFormat(QStringLiteral("0.0%"));
    progress->setMinimumHeight(24);
    bytes = new QLabel(QStringLiteral("0 B"));
    bytes->setObjectName(QStringLiteral("transferBytes"));
    // What the transfer says names files and quotes the system.
    status = plainLabel(QStringLiteral("准备就绪"), QStringLiteral("transferStatus"));
    status->setWordWrap(true);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    start = new QPushButton(QStringLiteral("开始传输"));
    start->setObjectName(QStringLiteral("transferStart"));
    stopAndSave = new QPushButton(QStringLiteral("停止并保存"));
    stopAndSave->setObjectName(QStringLiteral("transferStopAndSave"));
    closeButton = new QPushButton(QStringLiteral("关闭"));
    closeButton->setObjectName(QStringLiteral("transferClose"));
    browse = new QPushButton(QStringLiteral("选择文件"));
    browse->setObjectName(QStringLiteral("transferBrowse"));
    hint = new QLabel;
    hint->setObjectName(QStringLiteral("transferHint"));
    hint->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 22);
    layout->setSpacing(16);
    // The title in the dialog's own font: the form below it then fits the
    // dialog's size without scrolling.
    layout->addWidget(new QLabel(QStringLiteral("文件传输")));

    form = new QFormLayout;
    form->setVerticalSpacing(12);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->addRow(QStringLiteral("方向"), direction);
    form->addRow(QStringLiteral("协议"), protocol);
    auto* fileRow = horizontal(nullptr);
    fileRow->addWidget(path, 1);
    fileRow->addWidget(browse);
    form->addRow(QStringLiteral("文件"), fileRow);
    form->addRow(QStringLiteral("接收大小"), sizeField);
    layout->addLayout(form);
    layout->addWidget(hint);
    layout->addWidget(progress);
    layout->addWidget(bytes);
    layout->addWidget(status);
    layout->addStretch();
    auto* buttons = horizontal(nullptr);
    buttons->addStretch();
    buttons->addWidget(stopAndSave);
    buttons->addWidget(closeButton);
    buttons->addWidget(start);
    layout->addLayout(buttons);

    // The bar keeps a narrow sheet of its own: its chunk follows the theme by
    // the lightness of the text colour.
    const QColor text = parent ? parent->palette().color(QPalette::WindowText) : QColor(0x28, 0x39, 0x2f);
    const QString chunk = text.lightness() > 128 ? QStringLiteral("#385642") : QStringLiteral("#86b889");
    progress->setStyleSheet(QStringLiteral("QProgressBar {border:1px solid #7f967b; border-radius:3px; "
                                           "text-align:center; color:%1;} "
                                           "QProgressBar::chunk {background:%2; border-radius:2px;}")
                                .arg(text.name(), chunk));

    makeDialogScrollable(this, QSize(480, 280));

    connect(browse, &QPushButton::clicked, this, &FileTransferDialog::choosePath);
    connect(direction, &QComboBox::currentIndexChanged, this, &FileTransferDialog::refresh);
    connect(protocol, &QComboBox::currentIndexChanged, this, &FileTransferDialog::refresh);
    connect(start, &QPushButton::clicked, this, &FileTransferDialog::begin);
    connect(stopAndSave, &QPushButton::clicked, transfer, &SerialTransfer::saveRawReceive);
    connect(closeButton, &QPushButton::clicked, this, &FileTransferDialog::closeAction);
    connect(transfer, &SerialTransfer::changed, this, &FileTransferDialog::refresh);
    connect(transfer, &SerialTransfer::finished, this, [this](bool success, const QString&) {
        succeeded = success;
        releaseChannel();
        refresh();
    });
    auto* timer = new QTimer(this);
    timer->setInterval(250);
    connect(timer, &QTimer::timeout, this, [this] {
        if (transfer->active())
            refresh();
    });
    timer->start();
    refresh();
}

FileTransferDialog::FileTransferDialog(Channel* target, QWidget* parent)
    : FileTransferDialog(new SerialTransfer, parent)
{
    transfer->setParent(this);
    channel = target;
    // The port name as the user wrote it: device paths here are case-sensitive.
    setWindowTitle(QStringLiteral("串口文件传输 · ") + target->config().port);
    wireChannel();
}

void FileTransferDialog::wireChannel()
{
    const QPointer<Channel> guard = channel;
    SerialTransfer* const engine = transfer;
    transfer->writer = [guard](const QByteArray& chunk) {
        if (!guard || !guard->isConnected())
            fail(QStringLiteral("串口连接已断开"));
        guard->send(chunk, QString(), QStringLiteral("file-transfer"));
    };
    // The channel replaces its port object on every reconnect: the hook and the
    // drain notice go through the channel, so they always reach the live port
    // and never one that is gone.
    transfer->abortHook = [guard] {
        if (guard)
            guard->discardOutput();
    };
    // A receiver (lrzsz's rx, a bootloader) clears its line after each block
    // and only then answers it: CAN CAN that arrive before the answer go with
    // the block's remains, and the receiver waits through its retries. So
    // the CAN CAN of a dialog or a port that is going follow the answer, at
    // most as long after as a block takes at 2400 bit/s (on a pty or a USB
    // adapter, a millisecond or two), and the window goes on meanwhile.
    transfer->replyWriter = [guard](const QByteArray& words) {
        if (!guard || !guard->isConnected())
            fail(QStringLiteral("串口连接已断开"));
        guard->sendAfterReply(words, QStringLiteral("file-transfer"),
                              std::chrono::milliseconds(SerialTransfer::CancelReplyWait));
    };
    connect(channel, &Channel::bytesReceived, transfer, &SerialTransfer::feed);
    connect(channel, &Channel::outputDrained, transfer, &SerialTransfer::drained);
    connect(channel->engine(), &Engine::channelsChanged, transfer, [guard, engine] {
        if (engine->active() && !(guard && guard->isConnected()))
            engine->cancel(QStringLiteral("串口连接已断开，传输已停止"));
    });
    connect(channel, &QObject::destroyed, transfer,
            [engine] { engine->cancel(QStringLiteral("串口会话已关闭")); });
    // Closed (by the user, a quit, the window's end) while the port is still
    // open: the peer is told, as Cancel tells it, before the port goes.
    connect(channel, &Channel::closing, this,
            [this] { transfer->cancelAfterReply(QStringLiteral("连接已关闭，已取消传输")); });
}

FileTransferDialog::~FileTransferDialog()
{
    // The widgets go next: the engine's last notices must not reach them.
    disconnect(transfer, nullptr, this, nullptr);
    transfer->cancelAfterReply(Cancelled);
    releaseChannel();
}

void FileTransferDialog::choosePath()
{
    const QString chosen = direction->currentIndex() == 1
        ? QFileDialog::getSaveFileName(this, QStringLiteral("选择接收保存路径"), path->text())
        : QFileDialog::getOpenFileName(this, QStringLiteral("选择发送文件"), path->text());
    if (!chosen.isEmpty())
        path->setText(chosen);
}

void FileTransferDialog::closeAction()
{
    // The dialog stays while the receiver answers the block on its way; a
    // dialog or a port that is going leaves the CAN CAN to the channel
    // (SerialTransfer::cancelAfterReply).
    if (transfer->active())
        transfer->requestCancel(Cancelled);
    else
        reject();
}

void FileTransferDialog::releaseChannel()
{
    const QString how = transfer->active() ? QStringLiteral("已取消")
                        : succeeded         ? QStringLiteral("完成")
                                            : transfer->statusText();
    if (!channel || !channel->endTransfer(this, how))
        return;
    // The last bytes (a cancel's CAN CAN, a final ACK) go to the line now,
    // not on the loop's next turn: a close or a quit may let the port go
    // before then, and the peer would wait through its retries. Only what
    // the driver takes at once: nothing here waits on the line.
    channel->flushOutput();
    channel->engine()->channelChanged();
}

// Escape and the window's close of the dialog: the window goes on while the
// receiver answers the block on its way, and the dialog goes after it.
bool FileTransferDialog::endAfterReply(const std::function<void()>& then)
{
    if (!channel || !transfer->active() || !transfer->awaitingReply() || !channel->serialPortOpen())
        return false;
    if (!std::exchange(endingAfterReply, true)) {
        transfer->requestCancel(Cancelled);
        connect(
            transfer, &SerialTransfer::finished, this,
            [this, then] {
                endingAfterReply = false;
                then();
            },
            Qt::SingleShotConnection);
    }
    return true;
}

void FileTransferDialog::reject()
{
    if (endAfterReply([this] { reject(); }))
        return;
    transfer->cancelAfterReply(Cancelled);
    releaseChannel();
    QDialog::reject();
}

void FileTransferDialog::closeEvent(QCloseEvent* event)
{
    if (endAfterReply([this] { close(); })) {
        event->ignore();
        return;
    }
    transfer->cancelAfterReply(Cancelled);
    releaseChannel();
    QDialog::closeEvent(event);
}

bool FileTransferDialog::begin()
{
    if (transfer->active())
        return false;
    if (path->text().trimmed().isEmpty()) {
        status->setText(QStringLiteral("请先选择文件"));
        return false;
    }
    if (channel) {
        if (!channel->serialPortOpen() || !channel->isConnected() || channel->transferActive()) {
            status->setText(QStringLiteral("请选择已连接且未在传输的物理串口"));
            return false;
        }
        if (channel->outputPending() > 0) {
            status->setText(QStringLiteral("串口仍有待发送数据，请等待发送完成后重试"));
            return false;
        }
        const QString way = direction->currentIndex() == 1 ? QStringLiteral("接收到 ") : QStringLiteral("发送 ");
        const QString protocolName = protocol->currentIndex() != 0 ? QStringLiteral("XMODEM-CRC") : QStringLiteral("原始字节");
        channel->beginTransfer(this, QStringLiteral("%1%2（%3）").arg(way, path->text(), protocolName));
    }
    Q_EMIT starting();
    clock.start();
    succeeded = false;

    const auto chosen = protocol->currentIndex() != 0 ? SerialTransfer::XmodemCrc : SerialTransfer::Raw;
    bool started = false;
    if (direction->currentIndex() == 1) {
        qint64 expected = -1;
        if (!sizeField->text().isEmpty()) {
            bool ok = false;
            expected = sizeField->text().toLongLong(&ok, 10);
            if (!ok) {
                releaseChannel();
                status->setText(QStringLiteral("接收大小无效"));
                return false;
            }
        }
        started = transfer->startReceive(path->text(), chosen, expected);
    } else {
        // The hint asks for the receiver to be started first: its 'C' then
        // came while the session page still had the channel's bytes.
        const bool asked = chosen == SerialTransfer::XmodemCrc && channel
            && receiverAlreadyAsked(channel->engine()->journal(), channel->id());
        started = transfer->startSend(path->text(), chosen, asked);
    }
    if (!started) {
        releaseChannel();
        status->setText(transfer->statusText());
    }
    refresh();
    return started;
}

void FileTransferDialog::refresh()
{
    const bool active = transfer->active();
    const bool receiving = direction->currentIndex() == 1;
    direction->setEnabled(!active);
    protocol->setEnabled(!active);
    path->setEnabled(!active);
    browse->setEnabled(!active);
    start->setEnabled(!active);
    sizeField->setEnabled(!active && receiving);
    form->setRowVisible(sizeField, receiving);
    path->setToolTip(plainToolTip(path->text()));
    closeButton->setText(active ? QStringLiteral("取消传输") : QStringLiteral("关闭"));
    stopAndSave->setVisible(active && transfer->receiving() && transfer->protocol() == SerialTransfer::Raw
                            && transfer->expected() < 0);
    hint->setText(hintFor(receiving, protocol->currentIndex() != 0));

    const qint64 done = transfer->transferred();
    const qint64 total = transfer->expected();
    if (total < 0 && active) {
        progress->setRange(0, 0);
        progress->setFormat(QStringLiteral("接收中"));
    } else {
        const int value = succeeded ? 1000 : total < 1 ? 0 : int(qMin<qint64>(done * 1000 / total, 999));
        QString format = QString::number(value / 10.0, 'f', 1) + QStringLiteral("%");
        // All data acknowledged, only the receiver's word on the end missing:
        // the bar says so, so that the wait does not read as a failing send.
        if (active && transfer->phase() == SerialTransfer::WaitingForEotAck)
            format += QStringLiteral(" · 等待接收端确认结束");
        else if (succeeded && transfer->endUnconfirmed())
            format += QStringLiteral(" · 接收端未确认结束");
        progress->setRange(0, 1000);
        progress->setValue(value);
        progress->setFormat(format);
    }

    QString line = transferAmount(done) + QStringLiteral(" / ") + transferAmount(total);
    if (clock.isValid()) {
        const double seconds = qMax(double(clock.elapsed()) / 1000.0, 0.001);
        const double rate = double(done) / seconds;
        line += QStringLiteral("  ·  ") + transferAmount(qint64(rate)) + QStringLiteral("/s");
        if (done < total && active && rate > 0)
            line += QStringLiteral("  ·  剩余约 %1 秒").arg(qint64(std::ceil(double(total - done) / rate)));
    }
    line += QStringLiteral("  ·  重试 %1 次").arg(transfer->retries());
    bytes->setText(line);
    if (!transfer->statusText().isEmpty())
        status->setText(transfer->statusText());
}

} // namespace vn
