#pragma once

#include "core/RecordingSettings.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace vn {

class Combo;
class Window;

// The "记录" page of the settings dialog: whether every new page records to
// file, where the files go and what they are called (with the name a part
// gets now), how large a part grows, the total cap, what a name already
// taken means, and whether a file transfer's bytes are kept. Every control
// acts at once; a folder or a name that cannot be used is refused where it
// was typed, with the path and the cause, and the settings stay as they were.
class RecordingSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit RecordingSettingsPage(Window* window, QWidget* parent = nullptr);

    // Shows the engine's settings without acting on them.
    void showCurrent();

protected:
    // Enter in a field takes what was typed there, and goes no further: the
    // dialog would press its first button with it.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Takes `next` when it can be used; otherwise says why and shows the
    // settings as they are. True when taken.
    bool take(const RecordingSettings& next, bool check);
    void takeFolder(const QString& typed);
    void takeTemplate();
    void chooseFolder();
    void showPreview();
    void showRefusal(const QString& refusal);

    Window* window;
    QCheckBox* newPages = nullptr;
    QLineEdit* folder = nullptr;
    QLineEdit* nameTemplate = nullptr;
    QLabel* preview = nullptr;
    QSpinBox* fileMiB = nullptr;
    QSpinBox* totalMiB = nullptr;
    Combo* existing = nullptr;
    QCheckBox* transferBytes = nullptr;
    QLabel* refusal = nullptr;
};

} // namespace vn
