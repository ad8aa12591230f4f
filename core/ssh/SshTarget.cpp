#include "core/ssh/SshTarget.h"

#include "core/Choices.h"
#include "core/Fail.h"

#include <QStringList>

namespace vn {

namespace {

// Checked a UTF-16 unit at a time: a pattern would not match at all in a text
// that holds a lone surrogate (a "\ud800" escape from an agent or a stored
// file), and the line break after it would reach ssh's command line.
bool hasAny(const QString& text, bool (*bad)(char16_t))
{
    for (const QChar c : text) {
        if (bad(c.unicode()))
            return true;
    }
    return false;
}

bool lineBreak(char16_t c)
{
    return c == u'\r' || c == u'\n';
}

// ASCII white space and every C0 control, as the host field must hold none.
bool hostBreaker(char16_t c)
{
    return c <= 0x20;
}

} // namespace

void SshTarget::validate() const
{
    // The refusal says which of them is wrong, the value and what it may be.
    const QString invalid = QStringLiteral("SSH 主机、用户名或端口无效：");
    if (host.isEmpty())
        fail(invalid + QStringLiteral("SSH 主机为空"));
    if (host.startsWith(QLatin1Char('-')))
        fail(invalid + QStringLiteral("SSH 主机 %1 不能以 - 开头").arg(shownValue(host, ShownAs::Text)));
    if (hasAny(host, hostBreaker))
        fail(invalid + QStringLiteral("SSH 主机 %1 不能含空白或控制字符").arg(shownValue(host, ShownAs::Text)));
    if (user.startsWith(QLatin1Char('-')))
        fail(invalid + QStringLiteral("用户名 %1 不能以 - 开头").arg(shownValue(user, ShownAs::Text)));
    if (hasAny(user, lineBreak))
        fail(invalid + QStringLiteral("用户名 %1 不能含换行").arg(shownValue(user, ShownAs::Text)));
    if (hasAny(identity, lineBreak))
        fail(invalid + QStringLiteral("私钥路径 %1 不能含换行").arg(shownValue(identity, ShownAs::Text)));
    if (port < 0 || port > 65535)
        fail(invalid + notWithin(QStringLiteral("SSH 端口"), port, 0, 65535));
}

QStringList SshTarget::clientArguments() const
{
    QStringList arguments;
    if (!user.isEmpty())
        arguments << QStringLiteral("-l") << user;
    if (port > 0)
        arguments << QStringLiteral("-p") << QString::number(port);
    if (!identity.isEmpty())
        arguments << QStringLiteral("-i") << identity;
    arguments << host;
    return arguments;
}

} // namespace vn
