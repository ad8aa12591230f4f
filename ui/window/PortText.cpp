/*
 * Helpers for showing port objects to the user and for comparing port texts: a text starting with
 * '/' is a device path and is matched exactly, and any other name is matched ignoring case.
 */
#include "ui/window/PortText.h"


#include <QComboBox>
#include <QStringList>

namespace vn {

QString serialNumber(const QJsonObject& port)
{
    const QJsonValue number = port.value(QStringLiteral("serial_number"));
    // When serial_number is missing or not a string, hwid is used instead; an hwid that is missing
    // or not a string gives an empty result.
    return number.isString() ? number.toString() : port.value(QStringLiteral("hwid")).toString();
}

QString usbIdentity(const QJsonObject& port)
{
    QStringList parts;
    for (const auto& [key, format] : {std::pair{"vendor_id", "VID %1"}, std::pair{"product_id", "PID %1"}}) {
        const QJsonValue value = port.value(QLatin1String(key));
        // JSON numbers arrive as doubles. Each id is written in upper-case hex padded to four
        // digits, e.g. 4097 gives "PID 1001".
        if (value.isDouble())
            parts.append(QString::fromLatin1(format).arg(QString::number(value.toInteger(), 16).toUpper(), 4,
                                                          QLatin1Char('0')));
    }
    return parts.join(QStringLiteral(" · "));
}

QString portDescription(const QJsonObject& port, bool detailed)
{
    QStringList lines;
    const auto add = [&lines](const QString& prefix, const QString& value) {
        if (!value.isEmpty())
            lines.append(prefix + value);
    };
    add(QString(), port.value(QStringLiteral("description")).toString());
    add(QStringLiteral("制造商："), port.value(QStringLiteral("manufacturer")).toString());
    add(QString(), usbIdentity(port));
    add(QStringLiteral("序列号："), serialNumber(port));
    if (detailed)
        add(QStringLiteral("设备路径："), port.value(QStringLiteral("system_location")).toString());
    return lines.join(QLatin1Char('\n'));
}

bool isDevicePath(const QString& text)
{
    return text.startsWith(QLatin1Char('/'));
}

int findPortItem(const QComboBox* box, const QString& text)
{
    if (isDevicePath(text))
        return box->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    return box->findText(text, Qt::MatchFixedString);
}

bool samePortText(const QString& a, const QString& b)
{
    // For example, "com3" and "COM3" name the same port, but "/dev/ttyUSB0" and "/dev/ttyusb0" do
    // not.
    if (isDevicePath(a) || isDevicePath(b))
        return a == b;
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace vn
