#pragma once

#include "core/ChannelLink.h"

namespace vn {

class SshAuthSession;
class SshProcess;

// The SSH transport: the OpenSSH client in a pseudo terminal, its questions
// answered through the askpass bridge. The session counts as connected once
// the remote side prints something outside escape sequences.
class SshLink : public ChannelLink {
public:
    using ChannelLink::ChannelLink;

    void open(bool wasReconnecting) override;
    void release() override;
    qint64 write(const QByteArray& data, const QString& peer) override;
    void resizeTerminal(const QSize& size) override;

private:
    void output(const QByteArray& chunk);
    void finished(int code);

    SshProcess* m_sshProcess = nullptr;
    SshAuthSession* m_sshAuth = nullptr;
    int m_scanState = 0;   // escape scanner of the output, across chunks
};

} // namespace vn
