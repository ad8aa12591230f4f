#pragma once

#include "core/RecordingCatalog.h"
#include "core/RecordingPager.h"
#include "core/RecordingSearch.h"
#include "ui/kit/Theme.h"

#include <QDialog>
#include <QFont>
#include <QString>

#include <deque>
#include <optional>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace vn {

class Combo;
class FilterBox;

// A connection's recordings on disk, found again from its page's log: the
// parts its key recorded (listed on a pool thread, RecordingCatalog), a part's
// entries a page at a time as the .log wrote them (RecordingPager: never the
// whole file), and the filter box of the live log searching the day of the
// chosen part on a pool thread (RecordingSearchRun), its hits listed a bounded
// number a turn with their times. Choosing a hit shows it in place, its line
// marked and its time said. While hidden it lays nothing out: a page read
// meanwhile is shown when it is.
class RecordingBrowser : public QDialog {
    Q_OBJECT
public:
    // Hits put in the list in one turn of the window; more wait for the next.
    static constexpr int HitsPerTurn = 200;

    RecordingBrowser(const QString& folder, const QString& key, const QString& pageTitle, QWidget* parent = nullptr);
    ~RecordingBrowser() override;

    // Looks at the folder again (the refresh button; done once when made).
    void refresh();
    void setAppearance(const Theme& theme, const QFont& dataFont);

    const QString& key() const { return m_key; }
    // The parts listed, in time order.
    const std::vector<RecordingPart>& parts() const { return m_parts; }
    // The page shown (or waiting to be shown while the window is hidden).
    const RecordingPage& page() const { return m_page; }
    bool pageWaiting() const { return m_pageWaiting; }
    // The hits found (not all of them listed yet while more wait their turn).
    const std::vector<RecordingHit>& hits() const { return m_hits; }
    bool searching() const { return m_search.running(); }
    // Shows the hit in place.
    void showHit(int index);

Q_SIGNALS:
    // A page was read (and shown, when the window is).
    void pageRead();
    // A search ended: found, stopped at its most, or failed.
    void searchEnded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void listed();
    void partChosen(int index);
    void startSearch();
    void progressed(const RecordingSearchBatch& batch);
    void listSomeHits();
    void pageCame(const RecordingPage& page);
    void showPage();
    void earlier();
    void later();
    // The parts of the chosen part's day, and the day's bounds.
    std::vector<RecordingPart> dayParts(qint64* fromMs, qint64* toMs) const;
    const RecordingPart* chosenPart() const;

    QString m_folder;
    QString m_key;
    Theme m_theme;
    RecordingCatalog m_catalog;
    RecordingPager m_pager;
    RecordingSearchRun m_search;
    std::vector<RecordingPart> m_parts;
    RecordingPage m_page;
    bool m_pageWaiting = false;
    std::vector<RecordingHit> m_hits;
    std::size_t m_listedHits = 0;
    bool m_listingSoon = false;
    QString m_searchedDay;
    QString m_searchNote;

    Combo* m_partBox = nullptr;
    QPushButton* m_refresh = nullptr;
    FilterBox* m_filter = nullptr;
    QLabel* m_progress = nullptr;
    QPlainTextEdit* m_entries = nullptr;
    QTreeWidget* m_hitList = nullptr;
    QPushButton* m_earlier = nullptr;
    QPushButton* m_later = nullptr;
    QLabel* m_pageInfo = nullptr;
    QLabel* m_hitInfo = nullptr;
    QLabel* m_note = nullptr;
};

} // namespace vn
