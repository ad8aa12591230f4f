#pragma once

#include "ui/kit/Look.h"

#include <QObject>

class QJsonObject;

namespace vn {

struct WorkspaceAppearance;

// The look every window of the program shares: palette, data font and the two
// backgrounds with their pictures. The root window owns it; a torn-off window
// holds the root's, so no window keeps a copy that could fall behind. Changing
// it restyles nothing: the window that changes it dresses the windows again.
class WindowLook : public QObject {
    Q_OBJECT
public:
    explicit WindowLook(QObject* parent);

    const Look& look() const { return m_look; }

    // The look the workspace file keeps: palette and data font as `saved`
    // read them, the backgrounds of `appearance` with their pictures, read
    // from beside `settingsPath` (a picture that cannot be read stays empty).
    void load(const WorkspaceAppearance& saved, const QJsonObject& appearance, const QString& settingsPath);

    void setDark(bool dark);
    void setDataFont(const QFont& font);
    const BackgroundSpec& background(bool receive) const;
    void setBackground(bool receive, const BackgroundSpec& setting);
    void setPicture(bool receive, const QImage& picture);
    // Copies the picture at `sourcePath` beside the workspace file at
    // `settingsPath` and makes it the background, keeping its fit, opacity
    // and position. False, with `error` set, when it cannot be read or copied.
    bool importBackground(bool receive, const QString& sourcePath, const QString& settingsPath, QString* error);

private:
    Look m_look;
};

} // namespace vn
