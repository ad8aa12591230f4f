#pragma once

#include "mcp/ToolCallRecord.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>

#include <optional>

class QDialog;
class QTimer;
class QWidget;

namespace vn {

class AiToast;
class Engine;
class McpServer;
class SettingsDialog;
class StatusLine;

// What a window shows of the agents' calls: the toast over its pages and the
// status line's label for the latest call, the detail of one call, and the
// settings dialog's connections overview and call log, refilled while shown.
class AiActivity : public QObject {
    Q_OBJECT
public:
    // Agents call hundreds of times a second: the toast and the status line
    // show the latest call, drawn at once after a quiet spell and else at most
    // once a tick.
    static constexpr qint64 kPeriodMs = 40;
    // The settings dialog's tables are refilled at most this often.
    static constexpr qint64 kTablesEveryMs = 250;

    // The toast floats over `content`, below `header`; the status line shows
    // the latest call beside its other parts.
    AiActivity(QWidget* content, QWidget* header, StatusLine* status, QObject* parent);

    // Remembers the record and shows it in the toast and the status line.
    void show(const QJsonObject& record);
    // The same for a call as the server recorded it: it is made JSON only
    // when drawn, at most once a tick however many calls come.
    void show(const ToolCallRecord& record);
    // The latest call shown; empty before the first.
    QJsonObject last() const;
    // Places the toast at the top right of the page area.
    void position();

    // Opens a detail dialog of one call over `parent`, its text in the
    // interface font as every dialog's.
    static QDialog* showDetail(const QJsonObject& record, QWidget* parent);

    // Refills the dialog's connections overview and call log when it or one
    // of them is shown, something happened since the last refill (`wakes`,
    // the window's count of what woke its tick, moved on) and that refill
    // is kTablesEveryMs old. Returns whether a refill is still due: the
    // window keeps ticking until it is made.
    bool refreshTables(SettingsDialog* dialog, const Engine* engine, const McpServer* server, quint64 wakes);

Q_SIGNALS:
    // The toast's buttons: the detail of the latest call, the whole log.
    void detailRequested(const QJsonObject& record);
    void allRequested();

private:
    void draw();
    // Arranges for the latest call to be drawn.
    void schedule();

    AiToast* m_toast = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_header = nullptr;
    StatusLine* m_status = nullptr;
    QJsonObject m_last;
    // A call newer than m_last, not yet made JSON.
    std::optional<ToolCallRecord> m_pending;
    QElapsedTimer m_drawn;
    QTimer* m_later = nullptr;
    QElapsedTimer m_tablesFilled;
    quint64 m_tablesWakes = 0; // what the window's wake count was at the last refill
    bool m_tablesShown = false; // the tables were shown at the last tick
};

} // namespace vn
