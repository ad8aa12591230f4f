#pragma once

#include <QWidget>

namespace vn {

class FilterBox;
class IconButton;

// The monitor toolbar of a session page: the display switches on the left,
// the line filter, then pause, clear, follow, export, recording to file and
// file transfer. It only builds and names the buttons; the page connects them.
class SessionToolbar : public QWidget {
    Q_OBJECT
public:
    explicit SessionToolbar(QWidget* parent = nullptr);

    // The line filter, a collaborator of its own.
    FilterBox* filterBox() const { return m_filter; }

    // The switches as the page shows them; these say nothing, as the page
    // already holds what they show.
    void showTerminalMode(bool on);
    void setTerminalModeShown(bool shown);
    void showTimestamps(bool on);
    void showHexDisplay(bool on);
    void showWrapLines(bool on);
    bool wrapLines() const;
    void showCursorShape(bool block);
    void showRecordToFile(bool on, const QString& tip);
    // Only a page whose kind records shows the switch.
    void setRecordToFileShown(bool shown);
    void setFileTransfer(bool shown, bool enabled);
    void setExportEnabled(bool enabled);
    // Pausing says pauseToggled, as a click does.
    void setPaused(bool on);
    bool paused() const;
    bool following() const;
    // Where the clipboard menu opens: under its button, on the screen.
    QPoint clipboardMenuPlace() const;

    // Shows the buttons of log mode, or those of terminal mode.
    void showMode(bool terminal);

Q_SIGNALS:
    // What the user switched or asked for.
    // The recording switch's menu, at this place on the screen.
    void recordingMenuRequested(const QPoint& globalPosition);
    void terminalModeToggled(bool on);
    void timestampsToggled(bool on);
    void hexDisplayToggled(bool on);
    void wrapLinesToggled(bool on);
    void cursorShapeToggled(bool block);
    void clipboardRequested();
    void pauseToggled(bool on);
    void clearRequested();
    void followToggled(bool on);
    void exportRequested();
    void recordToFileToggled(bool on);
    void fileTransferRequested();

private:
    IconButton* m_terminalMode = nullptr;
    IconButton* m_timestamps = nullptr;
    IconButton* m_hexDisplay = nullptr;
    IconButton* m_wrapLines = nullptr;
    IconButton* m_cursorShape = nullptr;
    IconButton* m_clipboard = nullptr;
    FilterBox* m_filter = nullptr;
    IconButton* m_pause = nullptr;
    IconButton* m_clear = nullptr;
    IconButton* m_follow = nullptr;
    IconButton* m_exportLog = nullptr;
    // "记录到文件": the page's switch for recording its connection to disk.
    IconButton* m_recordToFile = nullptr;
    IconButton* m_fileTransfer = nullptr;
};

// Sets a button's tool tip and accessible name together, as the kit's buttons
// keep them equal.
void setButtonTip(QWidget* button, const QString& tip);

} // namespace vn
