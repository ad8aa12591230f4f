#pragma once

#include "core/ChannelLink.h"

#include <QTimer>

namespace vn {

// A demo channel's source: no transport, a tick that hands synthetic lines to
// the receive path as if a device had sent them. The built-in waveform demo
// steps every 20 ms, the structured one every second, any other demo every
// 40 ms. The step counter only grows: a reopened demo goes on where it
// stopped.
class DemoLink : public ChannelLink {
public:
    DemoLink(Channel& channel, ChannelLinkSide& side);

    void open(bool wasReconnecting) override;
    void release() override;
    // A demo is read-only: any send is refused.
    qint64 write(const QByteArray& data, const QString& peer) override;

    // One step of the built-in demos.
    void generateWaveDemo();
    void generateStructuredDemo();

    const QTimer& tickTimer() const { return m_tickTimer; }
    qint64 demoCounter() const { return m_demoCounter; }

private:
    void tick();

    QTimer m_tickTimer;
    qint64 m_demoCounter = 0;
};

} // namespace vn
