/*
 * Turns the workspace file's top-level JSON object into RecordingSettings and back, and checks
 * whether recordings can be written under a given set. Reading goes key by key through two lenient
 * helpers, so each bad value falls back to its own field's default without disturbing the others.
 * Writing puts every key back, the policy as its key string. refusal() checks the template, then
 * the path's form, then opens and probes the folder, and returns the first reason found.
 */
#include "core/RecordingSettings.h"

#include "core/RecordingName.h"
#include "platform/FolderAccess.h"
#include "platform/PrivateFolder.h"
#include "platform/SystemErrorText.h"
#include "platform/UserFolders.h"

#include <QDir>
#include <QJsonValue>

#include <cmath>

namespace vn {

namespace {

// Gives the key's number as an int only when it is a finite whole number inside [low, high]; a
// missing key, a string such as "64", 64.5 or 5000 (for 1..4096) all give fallback. The range
// check runs on the double before the cast, so a value too large for int never reaches int().
int wholeIn(const QJsonObject& file, const char* key, int low, int high, int fallback)
{
    const QJsonValue value = file.value(QLatin1String(key));
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number || number < low || number > high)
        return fallback;
    return int(number);
}

// A key that is missing or not a JSON bool, even the numbers 0 or 1, keeps fallback.
bool boolIn(const QJsonObject& file, const char* key, bool fallback)
{
    const QJsonValue value = file.value(QLatin1String(key));
    return value.isBool() ? value.toBool() : fallback;
}

} // namespace

QString RecordingSettings::defaultFolder()
{
    return userDataFolder() + QStringLiteral("/Varnelle/recordings");
}

QString RecordingSettings::resolvedFolder() const
{
    return folder.isEmpty() ? defaultFolder() : folder;
}

// Looks the policy up in the table; the front entry's key is only reached for a value the table
// does not list.
QString RecordingSettings::existingKey(ExistingRecording policy)
{
    for (const ExistingRecordingChoice& choice : kExistingRecordingChoices) {
        if (choice.value == policy)
            return QString::fromLatin1(choice.key);
    }
    return QString::fromLatin1(kExistingRecordingChoices.front().key);
}

// The template and absolute-path checks touch no disk, so they come before opening the folder,
// which the header says may make it.
QString RecordingSettings::refusal() const
{
    if (const QString refused = RecordingName::refusal(nameTemplate); !refused.isEmpty())
        return refused;
    const QString path = resolvedFolder();
    if (!QDir::isAbsolutePath(path))
        return QStringLiteral("记录目录 %1 不是绝对路径，请选择一个完整的目录").arg(path);
    platform::PrivateFolder held;
    QString error;
    // open() fills error with its own user-facing reason, returned as it stands.
    if (!held.open(path, &error))
        return error;
    if (const platform::FolderFailure failure = platform::folderWriteFailure(path))
        return QStringLiteral("记录目录 %1 无法写入：%2").arg(failure.folder, systemErrorText(failure.code));
    return {};
}

// Starts from a default-built value, so each key the file lacks or spoils keeps that field's
// default; a blank name template also keeps the default.
RecordingSettings RecordingSettings::fromWorkspace(const QJsonObject& file)
{
    RecordingSettings s;
    s.recordNewPages = boolIn(file, RecordNewPagesKey, s.recordNewPages);
    s.transferBytes = boolIn(file, TransferBytesKey, s.transferBytes);
    const QJsonValue folder = file.value(QLatin1String(FolderKey));
    if (folder.isString())
        s.folder = folder.toString().trimmed();
    const QJsonValue name = file.value(QLatin1String(NameTemplateKey));
    if (name.isString() && !name.toString().trimmed().isEmpty())
        s.nameTemplate = name.toString().trimmed();
    s.fileMiB = wholeIn(file, FileMiBKey, MinFileMiB, MaxFileMiB, s.fileMiB);
    s.totalMiB = wholeIn(file, TotalMiBKey, MinTotalMiB, MaxTotalMiB, s.totalMiB);
    const QString existing = file.value(QLatin1String(ExistingKey)).toString();
    // An unknown or missing policy string matches no key and leaves the default Append.
    for (const ExistingRecordingChoice& choice : kExistingRecordingChoices) {
        if (existing == QLatin1String(choice.key))
            s.existing = choice.value;
    }
    return s;
}

void RecordingSettings::writeTo(QJsonObject& file) const
{
    file.insert(QLatin1String(RecordNewPagesKey), recordNewPages);
    file.insert(QLatin1String(FolderKey), folder);
    file.insert(QLatin1String(NameTemplateKey), nameTemplate);
    file.insert(QLatin1String(FileMiBKey), fileMiB);
    file.insert(QLatin1String(TotalMiBKey), totalMiB);
    file.insert(QLatin1String(ExistingKey), existingKey(existing));
    file.insert(QLatin1String(TransferBytesKey), transferBytes);
}

} // namespace vn
