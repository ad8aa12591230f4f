#pragma once

#include "core/SourceReads.h"
#include "ui/pages/Instrument.h"
#include "ui/views/SearchView.h"

#include <QJsonObject>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vn {

class FilterBox;
class RecordTable;

// A JSON or XML page's body: the structured records of one format that its
// channel's parser decoded, in a filtered table with the current record's
// detail below ("recordDetail"), read by a cursor per source. It says how much
// text the parser dropped as unfinished documents since the page began
// showing the channel or was cleared ("recordsDropped"). An agent may search
// its rows (SearchView).
class RecordInstrument : public Instrument, public SearchView {
    Q_OBJECT
public:
    // `kind`: the format shown, "json" or "xml".
    RecordInstrument(ControlPage* page, const QString& kind, QWidget* parent = nullptr);
    ~RecordInstrument() override;

    QString kind() const override { return m_kind; }
    Reads reads() const override { return Reads::Records; }
    void tick(Channel* live) override;
    void clearDisplay() override;
    void addSearchViews(QList<SearchView*>& views, const Channel* channel) override;

    QString searchId() const override;
    QString searchKind() const override { return m_kind; }
    QString searchTitle() const override;
    FilterBox* searchFilter() const override { return m_filter; }
    const QTreeWidget* searchedRecords() const override;
    bool recordShown(const QTreeWidgetItem* item) const override;
    void catchUpForSearch() override;

protected:
    void startAfresh() override;
    void addSettings(QJsonObject& settings) const override;
    void restoreOwn(const QJsonObject& settings) override;
    void applyOwnAppearance(const Theme& theme, const QFont& dataFont) override;

private:
    void build();
    void showDropped(qint64 channelTotal);
    // Hides the dropped-text notice and empties the records shown.
    void forgetShown();

    QString m_kind;
    RecordTable* m_table = nullptr;
    QPlainTextEdit* m_detail = nullptr;
    FilterBox* m_filter = nullptr;
    QPushButton* m_assistant = nullptr;
    QLabel* m_droppedNotice = nullptr;
    // The last record of each source the table has taken.
    RecordCursors m_cursors;
    qint64 m_droppedBefore = 0; // the channel's dropped characters at the last clear
};

} // namespace vn
