/*
 * Serves the built-in Markdown guides from a Qt resource compiled into the program: text registers
 * that resource once, maps a topic to its file and reads it, and read wraps the text in the
 * read_usage_guide answer along with the skill file's path on this host.
 */
#include "mcp/UsageGuide.h"

#include "core/Choices.h"
#include "core/Fail.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <mutex>

// The resource lives in a static library: it must be registered by name, and
// from outside any namespace.
static void registerGuides()
{
    Q_INIT_RESOURCE(guides);
}

namespace vn {

QString UsageGuide::text(const QString& topic)
{
    static std::once_flag registered;
    // call_once registers the resource exactly once, even when several threads ask for a guide at
    // the same time.
    std::call_once(registered, registerGuides);

    QString file;
    if (topic == QLatin1String("overview"))
        file = QStringLiteral("SKILL.md");
    else if (topic == QLatin1String("frame_script"))
        file = QStringLiteral("references/frame-script.md");
    else
        fail(choiceRefusal(QStringLiteral("未知指南主题"), topic, topics()));

    QFile resource(QStringLiteral(":/guides/") + file);
    if (!resource.open(QIODevice::ReadOnly))
        fail(QStringLiteral("无法读取内置使用指南"));
    return QString::fromUtf8(resource.readAll());
}

QJsonObject UsageGuide::read(const QString& topic)
{
    const QString guide = text(topic);
    const QString skill = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("skills/varnelle/SKILL.md"));
    // Null when no skill file sits beside the program, so the answer never names a path that is
    // absent.
    const QJsonValue skillPath = QFileInfo::exists(skill) ? QJsonValue(QDir::toNativeSeparators(skill)) : QJsonValue();
    return {{QStringLiteral("topic"), topic},
            {QStringLiteral("guide"), guide},
            {QStringLiteral("skill_path"), skillPath},
            {QStringLiteral("skill_path_scope"), QStringLiteral("server_host")},
            {QStringLiteral("skill_auto_installed"), false},
            {QStringLiteral("skill_installation"), QStringLiteral("optional_installer_components")},
            {QStringLiteral("available_topics"), QJsonArray::fromStringList(topics())}};
}

QStringList UsageGuide::topics()
{
    // These must match the names that text accepts: a topic listed here without a branch there
    // would fail.
    return {QStringLiteral("overview"), QStringLiteral("frame_script")};
}

} // namespace vn
