/*
 * Turns one control record into the bytes it sends. A text template is filled from the record,
 * encoded with a named codec and given a line ending. A hex template has its {value:type}
 * placeholders written as fixed-width integers or 32-bit floats. Every refusal goes through fail
 * with a message for the user, so callers wrap controlPacket to get either a packet or an error
 * text. defaultControl supplies the keys a record is expected to carry, and typeName and
 * controlOptions turn a type and an options text into what the cards show.
 */
#include "ui/controls/ControlPacket.h"

#include "core/Choices.h"
#include "core/Fail.h"
#include "core/Hex.h"
#include "core/LineEnding.h"
#include "core/TextEncoding.h"
#include "core/Utf16.h"

#include <QJsonValue>
#include <QLocale>
#include <QRegularExpression>
#include <QTextCodec>

#include <cfloat>
#include <cmath>
#include <cstring>

namespace vn {

namespace {

// Limits in UTF-16 code units for the template and value text, and in bytes for the finished
// packet.
constexpr int kMaxPattern = 4096;
constexpr int kMaxValue = 1024;
constexpr int kMaxPacket = 4096;

// A non-string member gives the fallback, just as a missing one does, so a numeric "value" reads
// as empty text here.
QString stringOf(const QJsonObject& record, const QString& key, const QString& fallback = QString())
{
    const QJsonValue value = record.value(key);
    return value.isString() ? value.toString() : fallback;
}

// Parses the hex text gathered since the last placeholder and clears it, so it is never appended
// twice; text parseHex does not accept is refused.
void flushHex(QString& pending, QByteArray& out)
{
    const HexText parsed = parseHex(pending);
    pending.clear();
    if (!parsed.ok())
        fail(QStringLiteral("HEX 常量需要成对的十六进制数字，例如 AA 55"));
    out.append(parsed.bytes);
}

// Writes the low `bytes` bytes of bits: for 0x1234 with two bytes, big-endian gives 12 34 and
// little-endian gives 34 12.
void appendOrdered(QByteArray& out, quint64 bits, int bytes, bool bigEndian)
{
    for (int i = 0; i < bytes; ++i) {
        const int shift = bigEndian ? (bytes - 1 - i) * 8 : i * 8;
        out.append(char((bits >> shift) & 0xff));
    }
}

// Appends valueText in the form the type names: f32le or f32be as an IEEE single, or u or i of 8,
// 16 or 32 bits with an order suffix that only 8-bit types may leave out.
void appendNumber(QByteArray& out, const QString& valueText, const QString& type)
{
    bool ok = false;
    // The C locale is used, so "1.5" parses and "1,5" does not, whatever the system locale is.
    const double number = QLocale::c().toDouble(valueText, &ok);
    if (!ok || !std::isfinite(number))
        fail(QStringLiteral("HEX 数值必须是有限数字"));

    if (type == QLatin1String("f32le") || type == QLatin1String("f32be")) {
        // Half an ulp above the largest single rounds to infinity (its
        // mantissa is odd, so the tie goes up too).
        static const double overflow = double(FLT_MAX) + std::ldexp(1.0, 103);
        if (std::fabs(number) >= overflow)
            fail(QStringLiteral("数值超出 32 位浮点范围"));
        const float single = float(number);
        quint32 bits = 0;
        std::memcpy(&bits, &single, sizeof bits);
        appendOrdered(out, bits, 4, type.endsWith(QLatin1String("be")));
        return;
    }

    // The type must match as a whole: "u16le" and "i8" pass, "u64le" fails here, and "u16" fails
    // below because it has no byte order.
    static const QRegularExpression integer(QStringLiteral("\\A([ui])(8|16|32)(le|be)?\\z"));
    const QRegularExpressionMatch match = integer.match(type);
    if (!match.hasMatch())
        fail(QStringLiteral("未知数值类型：") + type
                + QStringLiteral("；可用 u8、i8、u16le、u16be、i16le、i16be、u32le、u32be、i32le、i32be、f32le、f32be"));
    const bool isSigned = match.captured(1) == QLatin1String("i");
    const int width = match.captured(2).toInt();
    const QString order = match.captured(3);
    if (width > 8 && order.isEmpty())
        fail(QStringLiteral("多字节数值需要指定 le 或 be 字节序"));

    // The range comes from the width: i8 allows -128 to 127 and u16 allows 0 to 65535, and
    // fractions such as 1.5 are refused too.
    const double low = isSigned ? -std::ldexp(1.0, width - 1) : 0.0;
    const double high = isSigned ? std::ldexp(1.0, width - 1) - 1.0 : std::ldexp(1.0, width) - 1.0;
    if (number != std::trunc(number) || number < low || number > high)
        fail(QStringLiteral("数值超出 ") + type + QStringLiteral(" 的整数范围"));
    // A negative value keeps its two's complement in the low bytes, so -2 as i16le goes out as FE
    // FF.
    const auto whole = static_cast<qint64>(number);
    appendOrdered(out, static_cast<quint64>(whole), width / 8, order == QLatin1String("be"));
}

// Copies literal text into pending until a '{', then flushes it as hex and writes the
// placeholder's number. For "AA55{value:u8}" with value "7", the bytes parsed from AA55 come
// first, then 07.
QByteArray hexPacket(const QString& pattern, const QString& valueText)
{
    QByteArray out;
    QString pending;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c != QLatin1Char('{')) {
            pending.append(c);
            continue;
        }
        flushHex(pending, out);
        const qsizetype close = pattern.indexOf(QLatin1Char('}'), i + 1);
        if (close < 0)
            fail(QStringLiteral("占位符缺少右花括号"));
        const QString inside = pattern.mid(i + 1, close - i - 1);
        if (!inside.startsWith(QLatin1String("value:")))
            fail(QStringLiteral("HEX 使用 {value:u8} 等数值占位符"));
        appendNumber(out, valueText, inside.mid(6));
        // Jumping to the '}' lets the loop's increment resume just after the placeholder.
        i = close;
    }
    // Hex text after the last placeholder, or the whole template when it has none, is flushed
    // here.
    flushHex(pending, out);
    return out;
}

// The encoding is utf-8 when the record has no string "encoding"; an unknown codec name is refused
// before any text is built.
QByteArray textPacket(const QJsonObject& record, const QString& pattern, const QString& valueText)
{
    const QString encoding = stringOf(record, QStringLiteral("encoding"), QStringLiteral("utf-8"));
    QTextCodec* codec = QTextCodec::codecForName(encoding.toLatin1());
    if (!codec)
        fail(unknownEncoding(QStringLiteral("不支持此文本编码"), encoding));

    // Qt's expressions find nothing in text that is not whole UTF-16: a
    // template holding an unpaired surrogate would go out with its
    // placeholders unfilled. It is refused as any unpaired surrogate is, even
    // where the key or value beside it would complete the pair.
    if (hasLoneSurrogate(pattern))
        fail(QStringLiteral("当前编码无法表示这些字符"));
    // Names may contain ':', so a hex-style {value:u8} in a text template is refused as an unknown
    // placeholder instead of staying literal. {1x} and "{ value }" do not match and go out as
    // written.
    static const QRegularExpression placeholder(QStringLiteral("\\{([A-Za-z_][A-Za-z0-9_:]*)\\}"));
    QString text;
    qsizetype from = 0;
    auto it = placeholder.globalMatch(pattern);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        text += QStringView(pattern).mid(from, match.capturedStart() - from);
        const QString name = match.captured(1);
        if (name == QLatin1String("key"))
            text += stringOf(record, QStringLiteral("key"));
        else if (name == QLatin1String("value"))
            text += valueText;
        else
            fail(QStringLiteral("未知占位符：") + match.captured(0) + QStringLiteral("；可用 {key}、{value}"));
        from = match.capturedEnd();
    }
    text += QStringView(pattern).mid(from);

    QByteArray out;
    // With empty text nothing is encoded and the packet is the line ending alone; if that is empty
    // too, controlPacket refuses the packet.
    if (!text.isEmpty()) {
        // An unpaired surrogate (a "\ud800" escape in a stored panel) is no
        // character at all: some codecs drop it or hold it back as the start
        // of a pair without counting it, which would send a packet short of
        // what the template says.
        QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
        // IgnoreHeader keeps the codec from writing a byte-order mark before the text.
        out = encodeWhole(*codec, text, &state);
        if (state.invalidChars > 0 || state.remainingChars > 0 || hasLoneSurrogate(text))
            fail(QStringLiteral("当前编码无法表示这些字符"));
    }

    // A missing newline key means CRLF; a key lineEndingFromKey does not know is refused, with the
    // choices panelLineEndings lists.
    const QString newline = stringOf(record, QStringLiteral("newline"), lineEndingKey(LineEnding::CrLf));
    const std::optional<LineEnding> ending = lineEndingFromKey(newline);
    if (!ending)
        fail(choiceRefusal(QStringLiteral("未知行尾格式"), newline, lineEndingKeys(panelLineEndings())));
    out.append(lineEndingBytes(*ending));
    return out;
}

} // namespace

// Every key a normalised record carries, with the values used for a new control. normalisePanel
// lays stored members over this, so an older record gains any key listed here.
QJsonObject defaultControl(const QString& type)
{
    return QJsonObject{
        {QStringLiteral("type"), type},
        {QStringLiteral("title"), QStringLiteral("新控件")},
        {QStringLiteral("key"), QStringLiteral("value")},
        {QStringLiteral("value"), QStringLiteral("0")},
        {QStringLiteral("minimum"), 0},
        {QStringLiteral("maximum"), 100},
        {QStringLiteral("step"), 1},
        {QStringLiteral("decimals"), 0},
        {QStringLiteral("auto_send"), false},
        {QStringLiteral("options"), QStringLiteral("低=0\n中=1\n高=2")},
        {QStringLiteral("format"), QStringLiteral("text")},
        {QStringLiteral("pattern"), QStringLiteral("SET {key} {value}")},
        {QStringLiteral("encoding"), QStringLiteral("utf-8")},
        {QStringLiteral("newline"), lineEndingKey(LineEnding::CrLf)},
    };
}

QByteArray controlPacket(const QJsonObject& control)
{
    const QString pattern = stringOf(control, QStringLiteral("pattern"));
    const QString valueText = stringOf(control, QStringLiteral("value"));
    if (pattern.size() > kMaxPattern || valueText.size() > kMaxValue)
        fail(QStringLiteral("模板或数值过长"));

    // Only the exact strings "text" and "hex" are accepted; a missing or non-string format is
    // refused and reported with an empty name.
    const QJsonValue format = control.value(QStringLiteral("format"));
    QByteArray packet;
    if (format.isString() && format.toString() == QLatin1String("text"))
        packet = textPacket(control, pattern, valueText);
    else if (format.isString() && format.toString() == QLatin1String("hex"))
        packet = hexPacket(pattern, valueText);
    else
        fail(choiceRefusal(QStringLiteral("未知发送格式"), format.isString() ? format.toString() : QString(),
                              {QStringLiteral("text"), QStringLiteral("hex")}));

    // The same 1 to 4096 byte bound holds for both formats, so an empty hex template is refused
    // here.
    if (packet.isEmpty() || packet.size() > kMaxPacket)
        fail(QStringLiteral("报文长度需要为 1～4096 字节"));
    return packet;
}

QString typeName(const QString& type)
{
    if (type == QLatin1String("slider"))
        return QStringLiteral("滑块");
    if (type == QLatin1String("number"))
        return QStringLiteral("数字输入");
    if (type == QLatin1String("switch"))
        return QStringLiteral("开关");
    if (type == QLatin1String("button"))
        return QStringLiteral("按钮");
    return QStringLiteral("下拉框");
}

// Each line splits at its first '=' into a trimmed label and value: "低=0" gives (低, 0) and "a=b=c"
// gives (a, b=c). Lines with no '=' or starting with one are skipped, and duplicates are kept.
QList<ControlOption> controlOptions(const QString& text)
{
    QList<ControlOption> options;
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        options.append({line.left(equals).trimmed(), line.mid(equals + 1).trimmed()});
    }
    return options;
}

} // namespace vn
