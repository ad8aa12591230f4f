/*
 * Builds a session page's send strip and does its sending: a text box with encoding, line-ending
 * and HEX choices, plus an action row with the peer target, templates, repeat switch, interval and
 * send button. encoded() hands the box text and those three choices to Engine::encode, and
 * sendOnce() puts the result on the page's channel. Repeat sending stores one encoded payload and
 * one target when it starts, then sends them on each timer tick. A failed first send or a failed
 * later tick unchecks the repeat button, and that alone stops the timer. The page turns the
 * buttons and the target combo on and off, and Ctrl with the wheel over the box asks the page to
 * zoom.
 */
#include "ui/pages/SendBar.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "core/Fail.h"
#include "ui/kit/Combo.h"
#include "ui/kit/Factories.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/Role.h"
#include "ui/pages/SessionPage.h"
#include "ui/pages/SendFooter.h"
#include "ui/pages/SessionToolbar.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QWheelEvent>

#include <exception>

namespace vn {

namespace {

// A null channel and a closed one both count as not sendable, so repeat sending never starts on
// either.
bool sendable(const Channel* channel)
{
    return channel && channel->isOpen();
}

} // namespace

// The page is held by reference, so it must outlive the bar; the send button, the templates button
// and the shortcut all call back into it.
SendBar::SendBar(SessionPage& page, QWidget* parent)
    : QWidget(parent)
    , m_page(page)
{
    setObjectName(QStringLiteral("sender"));
    setRole(this, Role::BottomStrip);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 8, 18, 12);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    header->addWidget(withRole(label(QStringLiteral("发送缓冲"), QStringLiteral("senderLabel")), Role::MutedText));
    header->addStretch();
    header->addWidget(withRole(label(QStringLiteral("Ctrl + Enter"), QStringLiteral("senderLabel")), Role::MutedText));
    column->addLayout(header);

    m_textBox = new QPlainTextEdit;
    m_textBox->setObjectName(QStringLiteral("sendText"));
    m_textBox->setMinimumHeight(54);
    m_textBox->setPlaceholderText(QStringLiteral("输入待发送内容"));
    column->addWidget(m_textBox, 1);

    // The four encoding names are the only choices offered; setEncoding can select only one of
    // these items.
    m_encoding = combo({QStringLiteral("utf-8"), QStringLiteral("gbk"), QStringLiteral("ascii"), QStringLiteral("latin-1")},
                     QString(), false);
    m_encoding->setObjectName(QStringLiteral("sendEncoding"));
    m_encoding->setFixedWidth(108);
    m_encoding->setToolTip(QStringLiteral("收发文本编码"));
    m_newline = combo({}, QString(), false);
    // Each item shows the ending's label, keeps its key as item data and its description as
    // tooltip; lineEnding() and showLineEnding() work only through that key, never through the
    // label.
    for (const LineEndingInfo& ending : lineEndings()) {
        m_newline->addItem(QString::fromUtf8(ending.senderLabel), QString::fromLatin1(ending.key));
        m_newline->setItemData(m_newline->count() - 1, QString::fromUtf8(ending.senderDescription), Qt::ToolTipRole);
    }
    m_newline->setObjectName(QStringLiteral("lineEnding"));
    m_newline->menuPopup = true;
    // Must run after the loop: findData on an empty combo returns -1 and would leave nothing
    // selected.
    showLineEnding(LineEnding::CrLf);
    m_newline->setFixedWidth(152);
    m_newline->setToolTip(QStringLiteral("发送时追加的换行符"));
    m_sendHex = new IconButton(QStringLiteral("hex"), QStringLiteral("十六进制发送"));
    m_sendHex->setObjectName(QStringLiteral("sendHex"));
    m_sendHex->setCheckable(true);

    // Unlike the format combos, this one is built with true and has a line edit, so a peer not in
    // the list can be typed in.
    m_target = combo({}, QString(), true);
    m_target->setObjectName(QStringLiteral("sendTarget"));
    m_target->lineEdit()->setPlaceholderText(QStringLiteral("目标 IP:端口"));
    // Wide enough for an IPv4 address with its port ("127.0.0.1:49198")
    // whatever the peers listed so far.
    m_target->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_target->setMinimumContentsLength(15);
    m_target->setMaximumWidth(210);
    // Stays hidden until the page calls setTargetShown for a connection with several peers.
    m_target->hide();
    m_templates = new IconButton(QStringLiteral("template"), QStringLiteral("报文模板"));
    m_templates->setObjectName(QStringLiteral("sendTemplates"));
    m_repeat = new IconButton(QStringLiteral("repeat"), QStringLiteral("循环发送"));
    m_repeat->setObjectName(QStringLiteral("repeatSend"));
    m_repeat->setCheckable(true);
    // Starts disabled; only setSendable, driven by the page's control states, turns it on.
    m_repeat->setEnabled(false);
    m_interval = new QSpinBox;
    m_interval->setObjectName(QStringLiteral("repeatInterval"));
    // The interval ranges from 20 ms up to 3600000 ms (one hour) and starts at 1000 ms.
    m_interval->setRange(20, 3600000);
    m_interval->setValue(1000);
    m_interval->setSuffix(QStringLiteral(" ms"));
    m_interval->setFixedWidth(126);
    m_interval->setToolTip(QStringLiteral("循环发送间隔 · 毫秒（ms）"));
    m_sendButton = withRole(button(QStringLiteral("发送"), QStringLiteral("primary")), Role::PrimaryButton);
    m_sendButton->setFixedWidth(94);

    m_footer = new SendFooter;
    auto* format = new QHBoxLayout;
    format->setContentsMargins(0, 0, 0, 0);
    format->setSpacing(6);
    format->addWidget(m_encoding);
    format->addWidget(m_newline);
    format->addWidget(m_sendHex);
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(6);
    actions->addWidget(m_target);
    actions->addStretch();
    actions->addWidget(m_templates);
    actions->addWidget(m_repeat);
    actions->addWidget(m_interval);
    actions->addWidget(m_sendButton);
    m_footer->box()->addLayout(format, 0);
    m_footer->box()->addLayout(actions, 1);
    column->addWidget(m_footer);

    // The timer interval follows the spin box, so changing the value while repeating changes the
    // pace without a restart.
    m_repeatTimer.setInterval(m_interval->value());
    connect(m_interval, &QSpinBox::valueChanged, this, [this](int value) { m_repeatTimer.setInterval(value); });
    // Both a click and stopRepeat's setChecked(false) arrive here, so the timer is only ever
    // stopped or started through repeatToggled.
    connect(m_repeat, &IconButton::toggled, this, &SendBar::repeatToggled);
    connect(&m_repeatTimer, &QTimer::timeout, this, &SendBar::repeatStep);
    // Goes through the page rather than sendOnce directly, because the page catches what sendOnce
    // throws and shows it.
    connect(m_sendButton, &QPushButton::clicked, this, [this]() { m_page.sendCurrent(); });
    connect(m_templates, &IconButton::clicked, this, [this]() { m_page.templateMenu(); });

    connect(m_encoding, &Combo::currentTextChanged, this, &SendBar::encodingChanged);
    // Wheel events over a QPlainTextEdit reach its viewport, not the edit itself, so the filter
    // sits there.
    m_textBox->viewport()->installEventFilter(this);

    // With a window-wide context the shortcut fires anywhere in the window; the visibility check
    // keeps it from sending while the page has hidden the send bar for its terminal.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), m_textBox);
    shortcut->setObjectName(QStringLiteral("sendShortcut"));
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this]() {
        if (m_textBox->isVisible())
            m_page.sendCurrent();
    });
}

LineEnding SendBar::lineEnding() const
{
    // An unknown key or no selection, which gives an empty item data value, falls back to
    // LineEnding::None.
    return lineEndingFromKey(m_newline->currentData().toString()).value_or(LineEnding::None);
}

void SendBar::showLineEnding(LineEnding ending)
{
    // An ending that has no item gives -1, which clears the selection, and lineEnding() then reads
    // None.
    m_newline->setCurrentIndex(m_newline->findData(lineEndingKey(ending)));
}

QByteArray SendBar::encoded() const
{
    return Engine::encode(m_textBox->toPlainText(), m_sendHex->isChecked(), m_encoding->currentText(), lineEnding());
}

// Checks only that a channel exists, not that it is open; fail throws, and so may encoding or the
// channel's send. An empty target is passed through as it is.
void SendBar::sendOnce()
{
    Channel* channel = m_page.channel();
    if (!channel)
        fail(QStringLiteral("请先连接设备"));
    channel->send(encoded(), m_target->currentText(), QStringLiteral("gui"));
}

void SendBar::stopRepeat()
{
    // setChecked(false) emits toggled only if the button was checked, so calling this while not
    // repeating does nothing.
    m_repeat->setChecked(false);
}

void SendBar::repeatToggled(bool on)
{
    setButtonTip(m_repeat, on ? QStringLiteral("停止循环发送") : QStringLiteral("循环发送"));
    if (!on) {
        m_repeatTimer.stop();
        return;
    }
    // Anything startRepeat throws unchecks the button, which re-enters repeatToggled(false) and
    // stops a timer already started.
    try {
        startRepeat();
    } catch (const std::exception& error) {
        stopRepeat();
        m_page.showError(errorText(error));
    }
}

// The payload and target are taken once, so later edits to the box or the target combo do not
// change the packets being repeated; encoded() throws before the timer starts.
void SendBar::startRepeat()
{
    if (!sendable(m_page.channel()))
        fail(QStringLiteral("请先连接设备"));
    m_repeatPayload = encoded();
    m_repeatTarget = m_target->currentText();
    // The timer starts before the first send on purpose: if sendOnce throws, stopRepeat in the
    // caller's catch has a running timer to stop.
    m_repeatTimer.start(m_interval->value());
    // The first packet goes out at once; its failure ends the repeat it began.
    sendOnce();
}

// Each tick resends the stored payload, not the current box text. A vanished channel is turned
// into an error by fail, so it ends the repeat the same way a send failure does.
void SendBar::repeatStep()
{
    try {
        Channel* channel = m_page.channel();
        if (!channel)
            fail(QStringLiteral("连接已关闭"));
        channel->send(m_repeatPayload, m_repeatTarget, QStringLiteral("gui"));
    } catch (const std::exception& error) {
        stopRepeat();
        m_page.showError(errorText(error));
    }
}

QString SendBar::text() const
{
    return m_textBox->toPlainText();
}

void SendBar::setText(const QString& text)
{
    m_textBox->setPlainText(text);
}

void SendBar::setTextFont(const QFont& font)
{
    m_textBox->setFont(font);
}

bool SendBar::hexMode() const
{
    return m_sendHex->isChecked();
}

void SendBar::setHexMode(bool on)
{
    m_sendHex->setChecked(on);
}

QString SendBar::encoding() const
{
    return m_encoding->currentText();
}

void SendBar::setEncoding(const QString& encoding)
{
    // Names are told apart without case, as the decoders do ("utf-8", "UTF-8").
    if (const int index = m_encoding->findText(encoding, Qt::MatchFixedString); index >= 0)
        m_encoding->setCurrentIndex(index);
}

void SendBar::setSendable(bool send, bool repeat)
{
    m_sendButton->setEnabled(send);
    m_repeat->setEnabled(repeat);
}

void SendBar::setPlaceholder(const QString& text)
{
    // Set only when the text differs, so repeated calls with the same text leave the box
    // untouched.
    if (m_textBox->placeholderText() != text)
        m_textBox->setPlaceholderText(text);
}

void SendBar::setTargetShown(bool shown)
{
    m_target->setVisible(shown);
}

void SendBar::showTargets(const QStringList& peers)
{
    // The items are compared with the new list first; when they match nothing is rebuilt, so a
    // peer the user typed but has not sent to stays in the line edit.
    QStringList shown;
    for (int index = 0; index < m_target->count(); ++index)
        shown.append(m_target->itemText(index));
    if (shown == peers)
        return;
    const QString chosen = m_target->currentText();
    // Signals are blocked while the list is cleared and refilled, so listeners do not see the
    // passing empty and partial states. A chosen peer that is no longer listed is not restored.
    const QSignalBlocker blocker(m_target);
    m_target->clear();
    m_target->addItems(peers);
    if (peers.contains(chosen))
        m_target->setCurrentText(chosen);
}

QString SendBar::target() const
{
    return m_target->currentText();
}

bool SendBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_textBox->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            // One wheel notch is 120 units of angleDelta, so 240 gives 2 steps and a touchpad
            // delta under 120 gives 0. The event is consumed in every Ctrl case, so the box does
            // not also scroll.
            Q_EMIT zoomRequested(wheel->angleDelta().y() / 120);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vn
