#include "mcp/McpServer.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "core/Fail.h"
#include "core/script/FrameScriptProgram.h"
#include "core/script/FrameScriptRuntime.h"
#include "core/script/ScriptError.h"
#include "mcp/ToolArguments.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QList>

namespace vn {

namespace {

constexpr qsizetype MaxSourceBytes = 65536;
constexpr qsizetype MaxChunkChars = 196608;
constexpr qsizetype MaxTrialBytes = 65536;
constexpr int MaxFrames = 1024;
constexpr qint64 TrialBudgetMs = 500;

QString sourceCode(const ToolCall& call)
{
    const QJsonValue code = call.tool.argument("code").valueIn(call.arguments);
    if (code.isUndefined())
        fail(QStringLiteral("code 必须是字符串，未提供 code"));
    if (!code.isString())
        fail(QStringLiteral("code 必须是字符串，收到的是 %1")
                 .arg(shownValue(args::written(code), ShownAs::Json)));
    const QString text = code.toString();
    const qsizetype bytes = text.toUtf8().size();
    if (bytes > MaxSourceBytes)
        fail(QStringLiteral("脚本源码最多 64 KiB（%1 字节），收到 %2 字节").arg(MaxSourceBytes).arg(bytes));
    return text;
}

// Which chunk a refusal is about, counted from 1 as a person counts.
QString chunkNumber(qsizetype index)
{
    return QStringLiteral("第 %1 块").arg(index + 1);
}

QString revision(const Channel* channel, const QString& trialText)
{
    // Keys in this order: QJsonObject sorts them, and code < enabled < test_hex.
    const QJsonObject state{{QStringLiteral("code"), channel->scriptCode()},
                            {QStringLiteral("enabled"), channel->scriptEnabled()},
                            {QStringLiteral("test_hex"), trialText}};
    const QByteArray text = QJsonDocument(state).toJson(QJsonDocument::Compact);
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

QJsonObject describeScript(const Channel* channel, const QString& trialText)
{
    QJsonArray chunks;
    const QStringList pieces = trialText.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& piece : pieces)
        chunks.append(piece);
    return {{QStringLiteral("channel_id"), channel->id()},
            {QStringLiteral("code"), channel->scriptCode()},
            {QStringLiteral("sample_chunks"), chunks},
            {QStringLiteral("enabled"), channel->scriptEnabled()},
            {QStringLiteral("error"), channel->scriptError()},
            {QStringLiteral("revision"), revision(channel, trialText)},
            {QStringLiteral("frames"), channel->scriptFrames()}};
}

QJsonObject offline(QJsonObject result)
{
    result.insert(QStringLiteral("scope"), QStringLiteral("offline_test"));
    result.insert(QStringLiteral("changes_live_script"), false);
    return result;
}

// A chunk's bytes; a refusal of its HEX says which chunk it was.
QByteArray chunkBytes(const QString& chunk, qsizetype index)
{
    try {
        return Engine::encode(chunk, true, QStringLiteral("utf-8"), LineEnding::None);
    } catch (const std::exception& refused) {
        fail(errorText(refused) + QStringLiteral("（%1）").arg(chunkNumber(index)));
    }
}

QString trialTooLarge(qsizetype index, qsizetype total)
{
    return QStringLiteral("试解析输入合计最多 64 KiB（%1 字节），到%2已有 %3 字节")
        .arg(MaxTrialBytes)
        .arg(chunkNumber(index))
        .arg(total);
}

// How a list of trial chunks is refused: validate_frame_script's trial takes
// more chunks than the window keeps (the most is its row's), and each says so
// in words of its own.
struct ChunkRules {
    const char16_t* tooMany;   // %1 the most, %2 how many came
    const char16_t* notText;   // %1 which chunk, %2 what it was
    const char16_t* tooLong;   // %1 which chunk, %2 its characters, %3 the most
};

constexpr ChunkRules TrialRules{u"试解析最多 %1 个数据块，收到 %2 个",
                                u"每个试解析数据块必须是 HEX 字符串，%1是 %2",
                                u"试解析输入过长：%1有 %2 个字符，每块最多 %3 个"};
constexpr ChunkRules StoredRules{u"界面试解析最多保存 %1 个数据块，收到 %2 个",
                                 u"试解析数据块必须是有界 HEX 字符串，%1是 %2",
                                 u"试解析数据块必须是有界 HEX 字符串，%1有 %2 个字符，每块最多 %3 个"};

// The chunks' bytes, chunk by chunk. Every limit on the request is checked
// here, before the script sees a byte, so the answer to a request that is too
// large never depends on how fast the trial would have run.
QList<QByteArray> chunkList(const ToolCall& call, const ChunkRules& rules)
{
    const ArgumentRow& row = call.tool.argument("sample_chunks");
    const QJsonValue samples = row.valueIn(call.arguments);
    if (!samples.isArray())
        fail(QStringLiteral("sample_chunks 必须是 HEX 字符串数组，收到的是 %1")
                 .arg(shownValue(args::written(samples), ShownAs::Json)));
    const QJsonArray chunks = samples.toArray();
    if (chunks.size() > row.maxItems)
        fail(QString::fromUtf16(rules.tooMany).arg(row.maxItems).arg(chunks.size()));
    QList<QByteArray> decoded;
    qsizetype total = 0;
    for (qsizetype index = 0; index < chunks.size(); ++index) {
        const QJsonValue chunk = chunks.at(index);
        if (!chunk.isString())
            fail(QString::fromUtf16(rules.notText)
                     .arg(chunkNumber(index), shownValue(args::written(chunk), ShownAs::Json)));
        if (chunk.toString().size() > MaxChunkChars)
            fail(QString::fromUtf16(rules.tooLong)
                     .arg(chunkNumber(index))
                     .arg(chunk.toString().size())
                     .arg(MaxChunkChars));
        decoded.append(chunkBytes(chunk.toString(), index));
        total += decoded.last().size();
        if (total > MaxTrialBytes)
            fail(trialTooLarge(index, total));
    }
    return decoded;
}

// The trial's chunks; none when the request names none.
QList<QByteArray> trialChunks(const ToolCall& call)
{
    if (!call.tool.argument("sample_chunks").givenIn(call.arguments))
        return {};
    return chunkList(call, TrialRules);
}

QJsonObject validate(const ToolCall& call)
{
    const QString code = sourceCode(call);
    try {
        FrameScriptRuntime runtime(FrameScriptProgram::compile(code));
        const QList<QByteArray> chunks = trialChunks(call);
        QElapsedTimer clock;
        clock.start();
        QJsonArray frames;
        for (const QByteArray& bytes : chunks) {
            if (clock.elapsed() > TrialBudgetMs)
                throw ScriptError(0, QStringLiteral("试解析总耗时超限，请减少测试数据块"));
            const QJsonArray produced = runtime.feed(bytes);
            for (const QJsonValue& frame : produced) {
                if (frames.size() >= MaxFrames)
                    fail(QStringLiteral("试解析最多返回 1024 帧"));
                frames.append(frame);
            }
        }
        return offline({{QStringLiteral("valid"), true},
                        {QStringLiteral("frames"), frames},
                        {QStringLiteral("buffered_bytes"), runtime.bufferedBytes()}});
    } catch (const ScriptError& error) {
        return offline({{QStringLiteral("valid"), false},
                        {QStringLiteral("error"), error.display()},
                        {QStringLiteral("line"), error.line}});
    }
}

// The stored trial text of set_frame_script's "sample_chunks": canonical
// chunks joined by line feeds, empty chunks dropped.
QString storedTrialText(const ToolCall& call)
{
    QStringList kept;
    for (const QByteArray& bytes : chunkList(call, StoredRules)) {
        if (!bytes.isEmpty())
            kept.append(QString::fromLatin1(bytes.toHex(' ').toUpper()));
    }
    return kept.join(QLatin1Char('\n'));
}

} // namespace

QString McpServer::trialText(Channel* channel) const
{
    return m_sampleTextProvider ? m_sampleTextProvider(channel) : QString();
}

// The channel is a serial one its gates let through.
ToolResult McpServer::getFrameScript(const ToolCall& call)
{
    return describeScript(call.channel, trialText(call.channel));
}

ToolResult McpServer::validateFrameScript(const ToolCall& call)
{
    return validate(call);
}

// The channel is a serial one, and the AI-control switch on: its gates have
// seen to both.
ToolResult McpServer::setFrameScript(const ToolCall& call)
{
    const QJsonObject& arguments = call.arguments;
    Channel* channel = call.channel;
    if (channel->transferActive())
        fail(QStringLiteral("文件传输期间不能修改帧脚本"));
    const QJsonValue enabledGiven = call.tool.argument("enabled").valueIn(arguments);
    const std::optional<bool> enabledValue = args::switchValue(enabledGiven);
    if (!enabledValue)
        fail(QStringLiteral("必须明确指定 enabled 为 true 或 false，%1")
                 .arg(enabledGiven.isUndefined() ? QStringLiteral("未提供 enabled")
                                                 : QStringLiteral("收到的是 ") + shownValue(args::written(enabledGiven), ShownAs::Json)));
    const bool enabled = *enabledValue;
    const QString expected = call.tool.argument("expected_revision").text(arguments);
    if (expected.isEmpty() || expected != revision(channel, trialText(channel)))
        fail(QStringLiteral("脚本已变化或未提供 expected_revision；先 get_frame_script，再基于最新 revision 修改"));
    std::optional<QString> newTrialText;
    if (call.tool.argument("sample_chunks").givenIn(arguments)) {
        newTrialText = storedTrialText(call);
        if (!m_scriptApplier)
            fail(QStringLiteral("GUI 试解析服务尚未连接"));
    }
    const QString code = sourceCode(call);
    try {
        FrameScriptProgram::compile(code);
        if (m_scriptApplier)
            m_scriptApplier(channel, code, enabled, newTrialText);
        else
            channel->configureScript(code, enabled);
    } catch (const ScriptError& error) {
        // The agent needs the line as much as the editor does.
        fail(error.display());
    }
    return describeScript(channel, trialText(channel));
}

} // namespace vn
