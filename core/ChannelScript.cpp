/*
 * Compiles the frame script and hands it to a FrameScriptProcessor that is made on the first
 * enable and then reused. The processor's samples come back as script records of the sending
 * peer's source, and its failure turns scripting off and journals why. While scripting is off, the
 * hold methods keep the edited code and the refusal it met.
 */
#include "core/Channel.h"

#include "core/Engine.h"
#include "core/script/FrameScriptProcessor.h"
#include "core/script/FrameScriptProgram.h"
#include "core/script/ScriptError.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace vn {

QString Channel::defaultScriptCode()
{
    return FrameScriptProgram::example();
}

void Channel::restartScriptRuntimes()
{
    if (m_processor)
        m_processor->configure(m_scriptEnabled ? m_program : nullptr);
}

// Compiling comes before any state changes, so a refused kind or a compile error leaves the
// channel as it was. Disabling keeps the processor but gives it a null program, and both ways the
// error and the frame count are cleared.
void Channel::configureScript(const QString& source, bool enabled)
{
    std::shared_ptr<const FrameScriptProgram> compiled;
    if (enabled) {
        if (!kindTraits().runsScripts)
            throw ScriptError(0, scriptKindRefusal());
        compiled = FrameScriptProgram::compile(source);
        if (!m_processor) {
            m_processor = new FrameScriptProcessor(this);
            connect(m_processor, &FrameScriptProcessor::samplesReady, this, &Channel::scriptSamplesHandler);
            connect(m_processor, &FrameScriptProcessor::failed, this, &Channel::scriptFailedHandler);
        }
    }
    m_scriptCode = source;
    m_program = compiled;
    m_scriptEnabled = enabled;
    m_scriptError.clear();
    m_scriptFrames = 0;
    if (m_processor)
        m_processor->configure(m_program);
    m_engine->channelChanged();
}

// Only while scripting is off, so the running program's code is never replaced by text that was
// not compiled.
void Channel::holdScript(const QString& source)
{
    if (!m_scriptEnabled)
        m_scriptCode = source;
}

void Channel::holdRefusedScript(const QString& source, const QString& error)
{
    if (m_scriptEnabled)
        return;
    m_scriptCode = source;
    m_scriptError = error;
}

void Channel::scriptSamplesHandler(const QString& peer, const QJsonArray& samples, qint64 eventSequence)
{
    if (!m_scriptEnabled)
        return;
    // A peer forgotten since its bytes were submitted has no source left, and its samples are
    // dropped.
    Source* const source = m_peers.find(peer);
    if (!source)
        return;
    for (const QJsonValue& value : samples) {
        const QJsonObject frame = value.toObject();
        ++m_scriptFrames;
        QJsonObject record;
        record.insert(QLatin1String("event_seq"), eventSequence);
        record.insert(QLatin1String("time"), now());
        record.insert(QLatin1String("format"), QStringLiteral("script"));
        record.insert(QLatin1String("peer"), peer);
        record.insert(QLatin1String("text"), QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
        const QByteArray indented = QJsonDocument(frame).toJson(QJsonDocument::Indented);
        record.insert(QLatin1String("pretty"), QString::fromUtf8(indented));
        record.insert(QLatin1String("value"), frame);
        source->addScriptRecord(std::move(record), indented);
    }
    m_engine->eventsAppended();
}

// Setting enabled to false first makes restartScriptRuntimes give the processor no program, and
// any later failure reports are ignored.
void Channel::scriptFailedHandler(const QString& message)
{
    if (!m_scriptEnabled)
        return;
    m_scriptEnabled = false;
    m_scriptError = message;
    restartScriptRuntimes();
    const QString said = QStringLiteral("脚本解析已停用：") + message;
    m_engine->journal().append(m_id, QStringLiteral("status"), QByteArray(), QString(), said, false, m_config.kind);
    recordNotice(said);
    m_engine->eventsAppended();
    m_engine->channelChanged();
}

} // namespace vn
