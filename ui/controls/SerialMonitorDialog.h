#pragma once

#include "ui/kit/Theme.h"
#include "ui/views/SearchView.h"

#include <QDialog>
#include <QFont>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <memory>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vn {

class Channel;
class FilterBox;
class IconButton;
class LogReader;
class LogView;

// The small send/receive window of a control panel: the traffic of the
// panel's serial channel as a colour log read from the journal by a reader of
// its own (LogReader, as a session page reads), a line to send a text command
// with a chosen line ending and encoding, and its options and geometry saved
// in the panel JSON. It reads every kPollMs while the journal brings it
// something, within a read's budget, and rests from the first look that
// finds nothing until the journal grows again. An agent may search its log
// (SearchView).
class SerialMonitorDialog : public QDialog, public SearchView {
    Q_OBJECT
public:
    static constexpr int kPollMs = 40;
    // A replay shows the newest of what came since the last clear: this many
    // events, or as many as pass this many bytes.
    static constexpr int kReplayEvents = 200;
    static constexpr qint64 kReplayBytes = 131071;

    explicit SerialMonitorDialog(QWidget* parent = nullptr);
    ~SerialMonitorDialog() override;

    void setChannel(Channel* channel);
    void refresh();
    // Whether the window's reading rests until the journal grows.
    bool resting() const { return !pollTimer.isActive(); }
    void replay();
    void clearView();
    void sendCurrent();
    void setAppearance(const Theme& theme, const QFont& dataFont);
    QJsonObject settings() const;
    void restore(const QJsonObject& settings);

    // The id of the channel the window reads; empty when none.
    const QString& channelId() const { return m_channelId; }
    qint64 readPosition() const;
    qint64 clearPoint() const;

    // What an agent's search reads of the window: its log.
    QString searchId() const override { return m_viewId; }
    QString searchKind() const override { return QStringLiteral("serial-monitor"); }
    QString searchTitle() const override { return QStringLiteral("串口收发小窗"); }
    FilterBox* searchFilter() const override { return filterBox; }
    const LogView* searchedLog() const override { return log; }
    void catchUpForSearch() override { refresh(); }

Q_SIGNALS:
    void configurationChanged();
    void windowHidden();
    void zoomRequested(int steps);

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Nothing to read: the window rests until the journal grows, and then
    // reads within kPollMs.
    void rest();
    void readSoon();
    QHBoxLayout* buildPortRow();
    QHBoxLayout* buildViewToolRow();
    void addFilterAndLog(QVBoxLayout* layout);
    QHBoxLayout* buildStatisticsRow();
    QHBoxLayout* buildSendRow();
    IconButton* toggleButton(const QString& icon, const QString& tip, const QString& name, bool checked);
    // The labels and the send button, while the window is seen.
    void showState(Channel* live);

    QString m_viewId;
    QString m_channelId;
    QPointer<Channel> channel;
    LogView* log = nullptr;
    FilterBox* filterBox = nullptr;
    std::unique_ptr<LogReader> m_reader;
    Theme theme;
    QFont dataFont;
    QLabel* portLabel = nullptr;
    QLabel* connectionLabel = nullptr;
    QLabel* statisticsLabel = nullptr;
    QLabel* messageLabel = nullptr;
    IconButton* pauseButton = nullptr;
    IconButton* hexButton = nullptr;
    IconButton* timestampsButton = nullptr;
    IconButton* followButton = nullptr;
    QComboBox* encodingCombo = nullptr;
    QComboBox* newlineCombo = nullptr;
    QLineEdit* payloadEdit = nullptr;
    QPushButton* sendButton = nullptr;
    QTimer pollTimer;
    QTimer geometryTimer;
};

} // namespace vn
