/*
 * Checks a user's file-name template, expands it into the stem a part's .log and .rec share, and
 * works out the text of {port}. refusal walks the template once, rejecting separators, controls,
 * stray braces and unknown placeholders; stem expects a template that passed and sanitizes what
 * placeholders bring in; preview runs both on sample values.
 */
#include "core/RecordingName.h"

#include "core/Config.h"
#include "core/ConnectionKinds.h"

#include <QFileInfo>
#include <QStringList>

namespace vn {

namespace {

bool isPlaceholder(QStringView key)
{
    for (const RecordingName::Placeholder& placeholder : RecordingName::Placeholders) {
        if (key == QLatin1String(placeholder.key))
            return true;
    }
    return false;
}

QString placeholderList()
{
    QStringList keys;
    for (const RecordingName::Placeholder& placeholder : RecordingName::Placeholders)
        keys.append(QLatin1String(placeholder.key));
    return keys.join(QLatin1Char(' '));
}

bool isControl(QChar c)
{
    // Control characters are C0, DEL and the Cc and Cf categories, so format characters such as
    // bidirectional marks count too.
    return c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control
        || c.category() == QChar::Other_Format;
}

// A placeholder's text as part of a file name: no folder separator, nothing
// invisible, no line break.
QString safe(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || isControl(c))
            out.append(QLatin1Char('_'));
        else
            out.append(c);
    }
    return out;
}

// At most `bytes` of UTF-8, cut between characters.
QString cutToBytes(const QString& text, int bytes)
{
    if (text.toUtf8().size() <= bytes)
        return text;
    QString out;
    int used = 0;
    for (qsizetype at = 0; at < text.size();) {
        // A surrogate pair is taken whole so a cut never splits it; with a limit of 4 bytes, "日志"
        // (6 bytes) becomes "日" (3), since the second character would make 6.
        const qsizetype length = text.at(at).isHighSurrogate() && at + 1 < text.size() ? 2 : 1;
        const QString character = text.mid(at, length);
        const int size = int(character.toUtf8().size());
        if (used + size > bytes)
            break;
        out.append(character);
        used += size;
        at += length;
    }
    return out;
}

} // namespace

QString RecordingName::refusal(const QString& nameTemplate)
{
    const QString text = nameTemplate.trimmed();
    if (text.isEmpty())
        return QStringLiteral("记录文件名模板不能为空，可用的占位符：%1").arg(placeholderList());
    // The length counts UTF-16 units, not bytes.
    if (text.size() > MaxTemplateLength)
        return QStringLiteral("记录文件名模板过长（%1 个字符），最多 %2 个字符").arg(text.size()).arg(MaxTemplateLength);
    // Only dots and whitespace name nothing: ".." or ". ." is refused, while "{date}" or "a"
    // passes.
    bool namesSomething = false;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text.at(at);
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return QStringLiteral("记录文件名模板不能含有 %1：文件都放在记录目录里，请在设置中选择目录").arg(c);
        if (isControl(c))
            return QStringLiteral("记录文件名模板不能含有控制字符（第 %1 个字符）").arg(at + 1);
        // A '}' met here has no '{' before it, since a whole placeholder is skipped past its '}'
        // below.
        if (c == QLatin1Char('}'))
            return QStringLiteral("记录文件名模板第 %1 个字符是多余的 }：花括号只用于占位符 %2")
                .arg(at + 1)
                .arg(placeholderList());
        if (c != QLatin1Char('{')) {
            if (c != QLatin1Char('.') && !c.isSpace())
                namesSomething = true;
            continue;
        }
        // The nearest '}' closes the brace, so "{pa{ge}" yields the key "{pa{ge}", which is no
        // placeholder and is refused.
        const qsizetype close = text.indexOf(QLatin1Char('}'), at);
        if (close < 0)
            return QStringLiteral("记录文件名模板第 %1 个字符的 { 没有对应的 }，可用的占位符：%2")
                .arg(at + 1)
                .arg(placeholderList());
        const QStringView key = QStringView(text).mid(at, close - at + 1);
        if (!isPlaceholder(key))
            return QStringLiteral("记录文件名模板中的 %1 不是可用的占位符，可用的占位符：%2")
                .arg(key.toString(), placeholderList());
        namesSomething = true;
        at = close;
    }
    if (!namesSomething)
        return QStringLiteral("记录文件名模板“%1”不能作为文件名，请加上文字或占位符").arg(text);
    return {};
}

QString RecordingName::stem(const QString& nameTemplate, const RecordingNameParts& parts, const QString& kind)
{
    const QString text = nameTemplate.trimmed();
    QString out;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text.at(at);
        // A '{' without a later '}' stays literal text; stem does not check the template again.
        const qsizetype close = c == QLatin1Char('{') ? text.indexOf(QLatin1Char('}'), at) : -1;
        if (close < 0) {
            out.append(c);
            continue;
        }
        const QStringView key = QStringView(text).mid(at, close - at + 1);
        // An unknown braced key is kept as written, made safe like placeholder text.
        if (key == QLatin1String("{page}"))
            out.append(safe(parts.page.trimmed()));
        else if (key == QLatin1String("{port}"))
            out.append(safe(parts.port.trimmed()));
        else if (key == QLatin1String("{kind}"))
            out.append(safe(kind));
        else if (key == QLatin1String("{date}"))
            out.append(parts.at.toString(QStringLiteral("yyyy-MM-dd")));
        else if (key == QLatin1String("{time}"))
            out.append(parts.at.toString(QStringLiteral("HHmmss")));
        else
            out.append(safe(key.toString()));
        at = close;
    }
    // Sanitizing the whole stem also covers literal text; trimming runs again after the cut
    // because a cut can leave a trailing space.
    out = safe(out).trimmed();
    // A hidden file or one a command takes for an option surprises a shell user.
    if (out.startsWith(QLatin1Char('.')) || out.startsWith(QLatin1Char('-')))
        out.prepend(QLatin1Char('_'));
    out = cutToBytes(out, MaxStemBytes).trimmed();
    // A template of only "{page}" with the page ".." becomes "_.." after the prefix and falls back
    // to "recording", as do "_." and an empty stem.
    if (out.isEmpty() || out == QLatin1String("_.") || out == QLatin1String("_.."))
        out = QStringLiteral("recording");
    return out;
}

QString RecordingName::preview(const QString& nameTemplate, const QDateTime& at)
{
    if (const QString refused = refusal(nameTemplate); !refused.isEmpty())
        return refused;
    const RecordingNameParts sample{QStringLiteral("Board A"), QStringLiteral("ttyUSB0"), at};
    return stem(nameTemplate, sample, QStringLiteral("serial")) + QStringLiteral(".log / .rec");
}

QString RecordingName::portOf(const Config& config)
{
    const ConnectionKind& kind = config.kindTraits();
    if (kind.isSerialPort()) {
        if (config.port.compare(QLatin1String("loop://"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("loop");
        const QString name = QFileInfo(config.port).fileName();
        // A port ending in a separator has no file name; the whole port is used then.
        return name.isEmpty() ? config.port : name;
    }
    if (kind.endpoint == Endpoint::SshHost) {
        QString login = config.ssh_user.isEmpty() ? config.ssh_host : config.ssh_user + QLatin1Char('@') + config.ssh_host;
        // The SSH port is added only when it is positive and not 22: user@host on port 2222 gives
        // "user@host-2222".
        if (config.ssh_port > 0 && config.ssh_port != 22)
            login += QLatin1Char('-') + QString::number(config.ssh_port);
        return login;
    }
    if (kind.endpoint == Endpoint::Network && !kind.listens)
        return config.host + QLatin1Char('-') + QString::number(config.network_port);
    // Listening network connections and every other kind fall here, named by the bound address and
    // port.
    return config.bind_host + QLatin1Char('-') + QString::number(config.bind_port);
}

} // namespace vn
