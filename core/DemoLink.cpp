/*
 * Feeds a channel with generated data on a timer instead of reading a device. The constructor
 * picks the tick period from which demo the config names: 20 ms for the waveform, 1 s for the
 * structured demo, 40 ms otherwise. open starts the timer, reports Connected and may prefill
 * history; each tick hands one more chunk to Channel::receive, and release stops the timer. write
 * always refuses. Both generators advance the same m_demoCounter as their sample index.
 */
#include "core/DemoLink.h"

#include "core/Channel.h"
#include "core/Fail.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace vn {

DemoLink::DemoLink(Channel& channel)
    : ChannelLink(channel)
{
    const Config& config = channel.config();
    m_tickTimer.setTimerType(Qt::PreciseTimer);
    m_tickTimer.setInterval(config.isWaveformDemo() ? 20 : config.isStructuredDemo() ? 1000 : 40);
    connect(&m_tickTimer, &QTimer::timeout, this, &DemoLink::tick);
}

void DemoLink::open(bool)
{
    const Config& config = m_channel.config();
    // The parser is set before any chunk is received, including the history below.
    if (config.isStructuredDemo())
        m_channel.configureParser(QStringLiteral("auto"), QStringLiteral("utf-8"));
    m_tickTimer.start();
    // Connected is reported before the history is generated.
    m_channel.status(ConnectionState::Connected);
    if (!m_channel.peers().empty())
        return;
    // A demo without data starts with some history to look at.
    if (config.isStructuredDemo()) {
        for (int i = 0; i < 3; ++i)
            generateStructuredDemo();
    } else if (config.isWaveformDemo()) {
        // 500 samples at 0.02 per step cover t from 0 to 9.98, which is about five periods of the
        // sine.
        for (int i = 0; i < 500; ++i)
            generateWaveDemo();
    }
}

void DemoLink::release()
{
    m_tickTimer.stop();
}

qint64 DemoLink::write(const QByteArray&, const QString&)
{
    // fail() throws, so nothing is ever sent and no count is returned.
    fail(QStringLiteral("模拟信号为只读数据源"));
}

void DemoLink::tick()
{
    const Config& config = m_channel.config();
    if (config.isWaveformDemo()) {
        generateWaveDemo();
    } else if (config.isStructuredDemo()) {
        generateStructuredDemo();
    } else {
        // This line's values follow the wall clock in seconds rather than the counter.
        const double t = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        const QString line = QStringLiteral("@wave temperature=%1,voltage=%2,current=%3\r\n")
                                 .arg(25 + 3 * std::sin(t), 0, 'f', 3)
                                 .arg(3.3 + 0.2 * std::cos(0.7 * t), 0, 'f', 3)
                                 .arg(0.4 + 0.1 * std::sin(1.8 * t), 0, 'f', 3);
        m_channel.receive(line.toUtf8(), QString());
    }
}

void DemoLink::generateWaveDemo()
{
    constexpr double pi = 3.141592653589793;
    // Post-increment makes the first sample t = 0; the structured demo pre-increments, so its
    // first seq is 1.
    const qint64 n = m_demoCounter++;
    const double t = 0.02 * double(n);
    const double a = pi * t;
    const double sine = std::sin(a);
    // asin(sin x) runs between -π/2 and π/2, and scaling by 2/π maps it onto -1..1.
    const double triangle = std::asin(std::sin(0.7 * a)) * 0.6366197723675814;
    const double square = std::sin(1.3 * a) >= 0 ? 0.8 : -0.8;
    const double s = 0.35 * t;
    // The fractional part of s mapped onto -1..1 repeats every 1/0.35 ≈ 2.86 of t.
    const double sawtooth = 2 * (s - std::floor(s)) - 1;
    const QString line = QStringLiteral("@wave sine=%1,triangle=%2,square=%3,sawtooth=%4\r\n")
                             .arg(sine, 0, 'f', 6)
                             .arg(triangle, 0, 'f', 6)
                             .arg(square, 0, 'f', 6)
                             .arg(sawtooth, 0, 'f', 6);
    m_channel.receive(line.toUtf8(), QString());
}

void DemoLink::generateStructuredDemo()
{
    const qint64 n = ++m_demoCounter;
    // Rounding to 2 and 3 decimals matches the XML's formatting, so both forms carry the same
    // numbers. For n = 1: 2·sin(0.2)+25 ≈ 25.397, giving 25.40.
    const double temperature = std::round((2 * std::sin(0.2 * double(n)) + 25) * 100) / 100;
    const double voltage = std::round((0.05 * std::cos(0.3 * double(n)) + 3.3) * 1000) / 1000;
    const bool alarm = n % 10 == 0;

    QJsonObject telemetry{{QStringLiteral("temperature"), temperature},
                          {QStringLiteral("voltage"), voltage}};
    QJsonObject flags{{QStringLiteral("online"), true}, {QStringLiteral("alarm"), alarm}};
    QJsonObject object{{QStringLiteral("seq"), n},
                       {QStringLiteral("device"), QStringLiteral("demo-sensor")},
                       {QStringLiteral("state"), QStringLiteral("running")},
                       {QStringLiteral("telemetry"), telemetry},
                       {QStringLiteral("flags"), flags}};
    // One chunk holds a compact JSON line followed by an XML block, each ending in \r\n.
    QByteArray chunk = QJsonDocument(object).toJson(QJsonDocument::Compact);
    chunk += "\r\n";
    const QString xml = QStringLiteral("<telemetry seq=\"%1\" state=\"running\">\n"
                                       "  <device>demo-sensor</device>\n"
                                       "  <temperature unit=\"C\">%2</temperature>\n"
                                       "  <voltage unit=\"V\">%3</voltage>\n"
                                       "  <alarm>%4</alarm>\n"
                                       "</telemetry>\r\n")
                            .arg(n)
                            .arg(temperature, 0, 'f', 2)
                            .arg(voltage, 0, 'f', 3)
                            .arg(alarm ? QStringLiteral("true") : QStringLiteral("false"));
    chunk += xml.toUtf8();
    m_channel.receive(chunk, QString());
}

} // namespace vn
