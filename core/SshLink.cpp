/*
 * Runs the ssh client program through an SshProcess, with an SshAuthSession supplying its
 * environment and forwarding its prompts to the engine. open sets the status to Connecting. output
 * then feeds every chunk through an escape-sequence scanner whose state lives in m_scanState, and
 * the first printable byte outside a sequence moves the status to Connected. The process exit code
 * becomes Closed or Error. release stops and disposes both helpers and clears the pointers, which
 * makes write and resizeTerminal inert afterwards.
 */
#include "core/SshLink.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "core/ssh/SshAuthSession.h"
#include "core/ssh/SshProcess.h"
#include "core/ssh/SshTarget.h"

#include <QTimer>

namespace vn {

namespace {

// Where the output scanner stands between two bytes; it lives across chunks,
// so a sequence split over two reads is still skipped whole.
enum ScanState { Text, Escape, Csi, Osc, OscEscape, Charset };

// Runs the chunk through the scanner; true when a byte outside escape
// sequences was printable (the remote side has begun to talk).
bool scanVisible(int& state, const QByteArray& chunk)
{
    bool visible = false;
    for (const char c : chunk) {
        const auto byte = static_cast<unsigned char>(c);
        switch (state) {
        // Only bytes above space other than DEL count, so "\x1b[2J\r\n" returns false, while
        // "\x1b[0m$" returns true because of the '$'.
        case Text:
            if (byte == 0x1B)
                state = Escape;
            else if (byte > 0x20 && byte != 0x7F)
                visible = true;
            break;
        case Escape:
            if (byte == '[')
                state = Csi;
            else if (byte == ']')
                state = Osc;
            else if (byte == '(' || byte == ')' || byte == '*' || byte == '+')
                state = Charset;
            else
                state = Text;
            break;
        case Csi:
            // Parameter and intermediate bytes keep the scanner here; the final byte ends it, e.g.
            // 'H' in "\x1b[12;5H".
            if (byte >= 0x40 && byte <= 0x7E)
                state = Text;
            break;
        case Osc:
            // An OSC string ends at BEL or at ESC followed by a backslash; an ESC followed by
            // anything else drops back into the string.
            if (byte == 0x07)
                state = Text;
            else if (byte == 0x1B)
                state = OscEscape;
            break;
        case OscEscape:
            state = byte == '\\' ? Text : Osc;
            break;
        default: // Charset: its one designator byte
            state = Text;
            break;
        }
    }
    return visible;
}

} // namespace

void SshLink::open(bool)
{
    Channel& channel = m_channel;
    Engine* engine = channel.engine();
    // A reopen starts scanning from plain text, not mid-sequence from the previous session.
    m_scanState = Text;
    m_sshProcess = new SshProcess(&channel);
    m_sshAuth = new SshAuthSession(SshTarget::of(channel.config()), engine->sshCredentialDirectory(), &channel);
    connect(m_sshAuth, &SshAuthSession::promptRequested, engine, &Engine::sshPromptRequested);
    // The close is deferred to the event loop so it runs after the auth session's signal emission
    // has returned.
    connect(m_sshAuth, &SshAuthSession::cancelled, this,
            [&channel] { QTimer::singleShot(0, &channel, [&channel] { channel.close(); }); });

    QStringList arguments{QStringLiteral("-tt"),
                          QStringLiteral("-o"), QStringLiteral("BatchMode=no"),
                          QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=ask"),
                          QStringLiteral("-o"), QStringLiteral("ConnectTimeout=15"),
                          QStringLiteral("-o"), QStringLiteral("ServerAliveInterval=30"),
                          QStringLiteral("-o"), QStringLiteral("ServerAliveCountMax=3")};
    arguments += SshTarget::of(channel.config()).clientArguments();

    connect(m_sshProcess, &SshProcess::output, this, &SshLink::output);
    connect(m_sshProcess, &SshProcess::finished, this, &SshLink::finished);
    // Set before start, so a failed start replaces it with Error.
    m_side.status(ConnectionState::Connecting);
    if (!m_sshProcess->start(engine->sshProgram(), arguments, channel.terminalSize(), m_sshAuth->environment()))
        m_side.status(ConnectionState::Error, m_sshProcess->errorString());
}

void SshLink::release()
{
    if (m_sshProcess) {
        if (m_sshAuth)
            m_sshAuth->stop();
        dispose(m_sshProcess);
        m_sshProcess->stop();
    }
    if (m_sshAuth) {
        dispose(m_sshAuth);
        m_sshAuth->stop();
    }
    // Cleared so write returns -1 and resizeTerminal does nothing until the next open.
    m_sshProcess = nullptr;
    m_sshAuth = nullptr;
}

qint64 SshLink::write(const QByteArray& data, const QString&)
{
    return m_sshProcess ? m_sshProcess->write(data) : -1;
}

void SshLink::resizeTerminal(const QSize& size)
{
    if (m_sshProcess)
        m_sshProcess->resize(size);
}

void SshLink::output(const QByteArray& chunk)
{
    const bool visible = scanVisible(m_scanState, chunk);
    // The scan runs on every chunk to keep its state, but only the Connecting state can be
    // promoted.
    if (m_channel.state() == ConnectionState::Connecting && visible)
        m_side.status(ConnectionState::Connected);
    m_channel.receive(chunk, QString());
}

void SshLink::finished(int code)
{
    const ConnectionState state = m_channel.state();
    // Exit 0 before reaching Connected still counts as an error; an earlier Error status is kept,
    // not overwritten.
    if (code == 0 && state == ConnectionState::Connected)
        m_side.status(ConnectionState::Closed, QStringLiteral("SSH 会话已结束"));
    else if (state != ConnectionState::Error)
        m_side.status(ConnectionState::Error, QStringLiteral("SSH 连接结束，退出码 %1").arg(code));
}

} // namespace vn
