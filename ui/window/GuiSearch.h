#pragma once

#include <QCryptographicHash>
#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

class QTreeWidget;

#include <vector>

namespace vn {

class Channel;
class FilterBox;
class Instrument;
class LogLines;
class LogView;
class Pane;
class SerialMonitorDialog;
class Window;

// One GUI view an agent may search: what the user sees of a channel in a page's
// log, a structured-record instrument or a serial monitor window. The pointers
// do not own; a view is rebuilt for every call and valid only during it.
struct SearchView {
    QString id;
    QString kind;  // "log", the instrument's kind, or "serial-monitor"
    QString title;
    FilterBox* filterBox = nullptr;
    LogView* textView = nullptr;          // rows are its visible lines, a long line's rows joined
    QTreeWidget* records = nullptr;       // rows are its visible top-level records
    Instrument* instrument = nullptr;      // the record instrument of a control page
    SerialMonitorDialog* monitor = nullptr;
    Pane* page = nullptr;
};

// Every searchable view of the channel in every window of the root's list, in
// window and page order.
QList<SearchView> searchViews(Window* root, Channel* channel);

// The rows the user sees in the view, in display order. Made as they are
// asked for: a search answers a page of a log's 4000 rows, and making all of
// them objects cost an agent's search some 20 ms of the window's thread. A
// log row's text too is put together only for the rows of the page.
class VisibleRows {
public:
    explicit VisibleRows(const SearchView& view);
    qsizetype size() const { return m_size; }
    QJsonObject at(qsizetype index) const;
    // A fingerprint of every row, as the rows' objects would read.
    void addTo(QCryptographicHash& hash) const;

private:
    const LogLines* m_lines = nullptr;
    std::vector<int> m_heads;      // a log view's rows: where each begins in its lines
    QJsonArray m_records;          // a record table's rows, as objects
    qsizetype m_size = 0;
};

// The "list_search_views" and "search_logs" tools over the GUI; "action" in the
// arguments names which. Fails (through `fail`) with the agent's message, at
// once or, for a search that must wait, through the answer. A search that
// sets new criteria is answered once they have been tried on the view's rows
// away from the window's thread; the window goes on meanwhile.
QFuture<QJsonObject> searchGui(Window* root, Channel* channel, const QJsonObject& arguments);

} // namespace vn
