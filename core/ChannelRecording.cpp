/*
 * Keeps one recorder per channel, driven by a list of recording wishes: each page that wants a
 * recording, or the channel itself once armed, holds at most one wish, and the newest wish's look
 * names the files. updateRecording turns that list into a ChannelRecorder that is created,
 * redescribed or destroyed. The record* methods turn channel events into the recorder's bytes and
 * markers, and do nothing while no recorder exists.
 */
#include "core/Channel.h"

#include "core/ChannelRecorder.h"
#include "core/Engine.h"

namespace vn {

using recording::Event;

// A page's wish replaces the channel's own armed wish. Turning it off drops only this page's wish,
// so the recording goes on while any other wish remains.
void Channel::wantRecording(const QObject* page, bool on, const RecordingLook& look)
{
    // A page saying what it wants stands for the page the open was armed for.
    dropRecordingWish(this);
    if (!on) {
        dropRecordingWish(page);
        updateRecording();
        return;
    }
    for (auto it = m_recordingWishes.begin(); it != m_recordingWishes.end(); ++it) {
        if (it->holder != page)
            continue;
        // The newest wish names the files.
        RecordingWish kept = std::move(*it);
        kept.look = look;
        m_recordingWishes.erase(it);
        m_recordingWishes.push_back(std::move(kept));
        updateRecording();
        return;
    }
    RecordingWish wish{page, look, {}};
    // Only a real page other than the channel gets a destroyed hook, so a page that goes away
    // without saying off still drops its wish.
    if (page && page != this)
        wish.gone = connect(page, &QObject::destroyed, this, [this, page] {
            dropRecordingWish(page);
            updateRecording();
        });
    m_recordingWishes.push_back(std::move(wish));
    updateRecording();
}

// Only turning on does anything here; the armed wish leaves when a page calls wantRecording. The
// check keeps it to one self-held wish, using the channel's name and encoding without hex.
void Channel::armRecording(bool on)
{
    if (!on)
        return;
    for (const RecordingWish& wish : m_recordingWishes) {
        if (wish.holder == this)
            return;
    }
    m_recordingWishes.push_back(RecordingWish{this, RecordingLook{m_name, m_encoding, false}, {}});
    updateRecording();
}

// Each holder holds at most one wish, so the first match is the only one; its destroyed hook is
// disconnected before the wish is erased.
void Channel::dropRecordingWish(const QObject* holder)
{
    for (auto it = m_recordingWishes.begin(); it != m_recordingWishes.end(); ++it) {
        if (it->holder == holder) {
            disconnect(it->gone);
            m_recordingWishes.erase(it);
            return;
        }
    }
}

void Channel::updateRecording()
{
    // A recording played back is on disk already.
    if (m_recordingWishes.empty() || !kindTraits().recordable()) {
        if (m_recorder) {
            m_recorder.reset();
            Q_EMIT recordingChanged();
        }
        return;
    }
    const RecordingLook& look = m_recordingWishes.back().look;
    auto description = std::make_shared<RecordingDescription>();
    description->settings = m_engine->recordingSettings();
    description->config = m_config;
    // An empty page falls back to the channel's name, and an empty encoding falls back to utf-8.
    description->page = look.page.isEmpty() ? m_name : look.page;
    description->encoding = look.encoding.isEmpty() ? QStringLiteral("utf-8") : look.encoding;
    description->hex = look.hex;
    if (!m_recorder) {
        m_recorder = std::make_unique<ChannelRecorder>(m_engine->recordingWriter(), m_engine->recordingClock(),
                                                       std::move(description));
        connect(m_recorder.get(), &ChannelRecorder::said, this, &Channel::notice);
        connect(m_recorder.get(), &ChannelRecorder::changed, this, &Channel::recordingChanged);
        // A connection already open says so first: the recording starts there.
        if (isOpen())
            m_recorder->marker(Event::Open, QStringLiteral("记录开始时连接已打开：") + stateText(m_state));
        Q_EMIT recordingChanged();
        return;
    }
    // A repeated wish with the same look pushes no Describe item into the recording.
    if (!(m_recorder->description() == *description))
        m_recorder->describe(std::move(description));
}

void Channel::recordPeer(const QString& peer, bool came)
{
    if (m_recorder)
        m_recorder->marker(Event::Notice, came ? QStringLiteral("客户端已连接") : QStringLiteral("客户端已断开"), peer);
}

void Channel::recordBytes(char type, const QByteArray& data, const QString& peer, bool transfer)
{
    // Bytes sent during a file transfer are recorded only when the settings ask for them.
    if (!m_recorder || (transfer && !m_recorder->description().settings.transferBytes))
        return;
    m_recorder->bytes(type, data, peer);
}

void Channel::recordNotice(const QString& message)
{
    if (m_recorder)
        m_recorder->marker(Event::Notice, message);
}

// What a change of state is to a recording: the connection opened, came
// back, closed or was lost, or something said on the way there.
void Channel::recordStatus(ConnectionState before, ConnectionState state, const QString& message, bool streamReset)
{
    if (!m_recorder)
        return;
    // On the way there says nothing the open or the failure after it will not.
    if (state == ConnectionState::Connecting && message.isEmpty())
        return;
    const bool wasOpen = traitsOf(before).open;
    const bool wasLost = before == ConnectionState::Reconnecting;
    Event event = Event::Notice;
    // Going from Connected to Reconnecting gives Close, and going from Reconnecting to open gives
    // Reconnect. An Error state on a channel that was never open stays a Notice.
    if (traitsOf(state).open)
        event = streamReset || wasLost ? Event::Reconnect : Event::Open;
    else if (state == ConnectionState::Closed)
        event = Event::Close;
    else if ((state == ConnectionState::Reconnecting || state == ConnectionState::Error) && wasOpen)
        event = Event::Close;
    // A message that only repeats the state's key counts as unsaid, so the state's name is not
    // shown twice.
    const bool said = !message.isEmpty() && message != stateKey(state);
    QString shown;
    if (event == Event::Reconnect)
        shown = QStringLiteral("已重新连接");
    else if (state == ConnectionState::Closed)
        shown = said ? QStringLiteral("连接已关闭：") + message : QStringLiteral("连接已关闭");
    else if (state == ConnectionState::Reconnecting && said)
        shown = message; // the reason says it all: "串口 … 已断开，等待设备恢复"
    else
        shown = said ? stateText(state) + QStringLiteral("：") + message : stateText(state);
    m_recorder->marker(event, shown);
}

} // namespace vn
