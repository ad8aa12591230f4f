#pragma once

#include <QCryptographicHash>
#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <vector>

namespace vn {

class Channel;
class LogLines;
class SearchView;
class Window;

// Every searchable view of the channel in every window of the root's list, in
// window and page order: each page bound to the channel offers its own
// (Pane::addSearchViews). The views are valid only during the call.
QList<SearchView*> searchViews(Window* root, Channel* channel);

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

// The "list_search_views" tool over the GUI: the channel's views, their
// kinds, titles and filters. Fails (through `fail`) with the agent's message.
QJsonObject listGuiSearchViews(Window* root, Channel* channel);

// The "search_logs" tool over the GUI. Fails (through `fail`) with the agent's
// message, at once or, for a search that must wait, through the answer. A
// search that sets new criteria is answered once they have been tried on the
// view's rows away from the window's thread; the window goes on meanwhile.
QFuture<QJsonObject> searchGui(Window* root, Channel* channel, const QJsonObject& arguments);

} // namespace vn
