#pragma once

#include <QString>

class QTreeWidget;
class QTreeWidgetItem;

namespace vn {

class FilterBox;
class LogView;

// A view of a channel that an agent may search through the GUI: what the
// user sees of it (a colour log's rows or a record table's), the filter box
// that holds its criteria, and a way to bring it up to date before it is
// read. A session page's log, a JSON or XML page's records and a serial
// monitor window each are one; the GUI search asks them, never their widgets.
class SearchView {
public:
    // The id an agent names the view by, its kind ("log", "json", "xml",
    // "serial-monitor") and the title it is listed with.
    virtual QString searchId() const = 0;
    virtual QString searchKind() const = 0;
    virtual QString searchTitle() const = 0;
    // The box that holds the view's criteria; an agent's filter is set there.
    virtual FilterBox* searchFilter() const = 0;
    // What is searched: the log's rows, or else the table's top-level rows.
    virtual const LogView* searchedLog() const { return nullptr; }
    virtual const QTreeWidget* searchedRecords() const { return nullptr; }
    // Whether the view's filter takes a row of searchedRecords(): as the
    // table shows it once its filter has gone over the rows, which a new
    // filter does over several turns. A view without records shows none.
    virtual bool recordShown(const QTreeWidgetItem*) const { return false; }
    // Brings what is searched up to date with the channel at once, and
    // nothing else the view shows.
    virtual void catchUpForSearch() = 0;

protected:
    ~SearchView() = default;
};

} // namespace vn
