#pragma once

#include <QJsonObject>
#include <QString>

#include <array>

namespace vn {

// What happens when a recording's file name is already taken by a file in
// the folder. A file is never written over.
enum class ExistingRecording {
    Append, // the newest part of that name is written on, after a session marker
    Number, // a new part under the name with the next free number ("-2", "-3", …)
};

// How the workspace writes each policy ("recording_existing") and how the
// settings page names it, in the order the page lists them.
struct ExistingRecordingChoice {
    ExistingRecording value;
    const char* key;
    const char* label; // UTF-8
};
inline constexpr std::array<ExistingRecordingChoice, 2> kExistingRecordingChoices{{
    {ExistingRecording::Append, "append", "接着写入已有文件"},
    {ExistingRecording::Number, "number", "另起带编号的新文件"},
}};

// Where and how pages record their connection's traffic to disk: one value for
// the whole workspace, held by the Engine and kept in the workspace file. A
// plain value, copied freely; reading is lenient (a missing, mistyped or
// out-of-range key takes its default), as every stored setting is.
struct RecordingSettings {
    static constexpr int DefaultFileMiB = 64;
    static constexpr int MinFileMiB = 1;
    static constexpr int MaxFileMiB = 4096;
    static constexpr int DefaultTotalMiB = 2048;
    static constexpr int MinTotalMiB = 1;
    static constexpr int MaxTotalMiB = 16 * 1024 * 1024; // 16 TiB: "no cap" in practice
    static constexpr const char* DefaultNameTemplate = "{page}_{date}";

    // The workspace file's keys.
    static constexpr const char* RecordNewPagesKey = "record_new_pages";
    static constexpr const char* FolderKey = "recording_folder";
    static constexpr const char* NameTemplateKey = "recording_name_template";
    static constexpr const char* FileMiBKey = "recording_file_mib";
    static constexpr const char* TotalMiBKey = "recording_total_mib";
    static constexpr const char* ExistingKey = "recording_existing";
    static constexpr const char* TransferBytesKey = "recording_transfer_bytes";

    // Empty: the default folder (defaultFolder()).
    QString folder;
    QString nameTemplate = QString::fromLatin1(DefaultNameTemplate);
    // A part grows to this size before the next one starts.
    int fileMiB = DefaultFileMiB;
    // All recordings in the folder together; the oldest parts go first.
    int totalMiB = DefaultTotalMiB;
    ExistingRecording existing = ExistingRecording::Append;
    // A page made from now on (by the user, at start or by an agent) records.
    bool recordNewPages = false;
    // The bytes of a file transfer are recorded, not only its start and end.
    bool transferBytes = true;

    // $XDG_DATA_HOME/Varnelle/recordings (~/.local/share/… when unset).
    static QString defaultFolder();
    // The folder recordings go to: `folder`, or the default when empty.
    QString resolvedFolder() const;
    qint64 fileBytes() const { return qint64(fileMiB) * 1024 * 1024; }
    qint64 totalBytes() const { return qint64(totalMiB) * 1024 * 1024; }

    // Why recordings cannot be written under these settings, in the user's
    // words with the path and the cause: a template that names no file, a
    // folder that is not absolute, is a link, is another account's, or takes
    // no file. Empty when they can. The folder is made (0700) when missing,
    // as recording would make it.
    QString refusal() const;

    // From the workspace file's top-level object.
    static RecordingSettings fromWorkspace(const QJsonObject& file);
    // Writes every key into the workspace file's top-level object.
    void writeTo(QJsonObject& file) const;

    static QString existingKey(ExistingRecording policy);

    friend bool operator==(const RecordingSettings&, const RecordingSettings&) = default;
};

} // namespace vn
