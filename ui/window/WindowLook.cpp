/*
 * Holds and updates the shared Look. load builds the theme, data font, both background specs and
 * their pictures from workspace settings. importBackground copies a new picture beside the
 * settings file and switches one background to it. Background files are kept relative to the
 * settings file's folder, and the setters only replace values.
 */
#include "ui/window/WindowLook.h"

#include "ui/window/WorkspaceFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

namespace vn {

namespace {

QImage readPicture(const BackgroundSpec& setting, const QString& settingsPath)
{
    // With no file named there is no picture, and a null image stands.
    if (setting.file.isEmpty())
        return {};
    // A relative file is resolved against the settings file's folder, and an absolute one is kept
    // as it is.
    const QString path = QDir(QFileInfo(settingsPath).absolutePath()).absoluteFilePath(setting.file);
    QString ignored;
    // Read errors are dropped, so an unreadable picture loads as an empty image.
    return BackgroundImage::read(path, &ignored);
}

} // namespace

WindowLook::WindowLook(QObject* parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("windowLook"));
}

void WindowLook::load(const WorkspaceAppearance& saved, const QJsonObject& appearance, const QString& settingsPath)
{
    m_look.theme = Theme::make(saved.dark);
    m_look.dataFont = saved.dataFont;
    m_look.windowBackground = BackgroundSpec::fromJson(appearance.value(QStringLiteral("window_background")).toObject());
    m_look.receiveBackground = BackgroundSpec::fromJson(appearance.value(QStringLiteral("receive_background")).toObject());
    m_look.windowBackgroundImage = readPicture(m_look.windowBackground, settingsPath);
    m_look.receiveBackgroundImage = readPicture(m_look.receiveBackground, settingsPath);
}

void WindowLook::setDark(bool dark)
{
    m_look.theme = Theme::make(dark);
}

void WindowLook::setDataFont(const QFont& font)
{
    m_look.dataFont = font;
}

const BackgroundSpec& WindowLook::background(bool receive) const
{
    return receive ? m_look.receiveBackground : m_look.windowBackground;
}

void WindowLook::setBackground(bool receive, const BackgroundSpec& setting)
{
    (receive ? m_look.receiveBackground : m_look.windowBackground) = setting;
}

void WindowLook::setPicture(bool receive, const QImage& picture)
{
    (receive ? m_look.receiveBackgroundImage : m_look.windowBackgroundImage) = picture;
}

bool WindowLook::importBackground(bool receive, const QString& sourcePath, const QString& settingsPath, QString* error)
{
    const QString relative = BackgroundImage::importFile(sourcePath, settingsPath, error);
    // An empty relative path means the copy failed.
    if (relative.isEmpty())
        return false;
    const QImage picture =
        BackgroundImage::read(QDir(QFileInfo(settingsPath).absolutePath()).filePath(relative), error);
    if (picture.isNull())
        return false;
    // Starts from the current spec, so fit, opacity and position carry over. Only the file and the
    // display name change, and nothing changes when reading fails.
    BackgroundSpec setting = background(receive);
    setting.file = relative;
    setting.name = QFileInfo(sourcePath).fileName();
    setBackground(receive, setting);
    setPicture(receive, picture);
    return true;
}

} // namespace vn
