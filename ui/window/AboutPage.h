#pragma once

#include <QWidget>

class QCheckBox;
class QGridLayout;
class QLabel;

namespace vn {

class Window;

// The "关于" page of the settings dialog: name, version, what the program does,
// and whether it looks for updates by itself: the user's "自动检查更新", kept in
// the workspace, unless the installation turned checks off; then the box is
// shown off and cannot be changed, whatever the user chose, which stays kept
// for a copy installed otherwise.
class AboutPage : public QWidget {
    Q_OBJECT
public:
    // `programFolder` holds the installation's "installation.json"; empty:
    // the running program's folder.
    explicit AboutPage(Window* owner, QWidget* parent = nullptr, const QString& programFolder = QString());

private:
    static void addRow(QGridLayout* grid, int row, const QString& heading, const QString& text);
    QWidget* buildUpdateChecks();
    void showUpdateChecks();

    Window* window;
    // The installation turned the checks off.
    bool managed = false;
    QCheckBox* autoCheck = nullptr;
    QLabel* inForce = nullptr;
};

} // namespace vn
