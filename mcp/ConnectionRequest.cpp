#include "mcp/ConnectionRequest.h"

#include "core/Choices.h"
#include "core/Fail.h"
#include "mcp/ToolArguments.h"

namespace vn {

namespace {

args::Type typeOf(const QString& field)
{
    const QString type = Config::fieldType(field);
    if (type == QLatin1String("integer"))
        return args::Type::Integer;
    if (type == QLatin1String("number"))
        return args::Type::Number;
    if (type == QLatin1String("boolean"))
        return args::Type::Boolean;
    return args::Type::String;
}

} // namespace

QString requestedKind(const QJsonObject& given)
{
    const QString kind = args::string(given, QStringLiteral("kind"), QStringLiteral("serial"), QStringLiteral("config.kind"));
    if (!Config::kinds().contains(kind))
        fail(choiceRefusal(QStringLiteral("不支持的连接协议"), kind, Config::kinds()));
    return kind;
}

ConnectionRequest connectionRequest(const QJsonObject& given)
{
    const QString kind = requestedKind(given);
    const QStringList used = Config::keysOf(kind);
    QJsonObject read;
    ConnectionRequest request;
    for (auto it = given.begin(); it != given.end(); ++it) {
        if (!used.contains(it.key())) {
            request.ignored.append(it.key());
            continue;
        }
        const QJsonValue value = args::typed(given, it.key(), typeOf(it.key()), QStringLiteral("config.") + it.key());
        if (!value.isNull() && !value.isUndefined())
            read.insert(it.key(), value);
    }
    request.config = Config::fromJson(read);
    return request;
}

} // namespace vn
