#pragma once

#include "core/SearchFilter.h"
#include "ui/kit/SearchBox.h"
#include "ui/views/FilterTrial.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>

class QToolButton;

namespace vn {

// The search field with four option toggles (case, whole word, regular
// expression, logical expression) that edits a SearchFilter and tells its
// owner whenever the criteria change. Criteria that do not compile mark the
// box red and put the reason in its tooltip; the owner keeps showing every line.
//
// Criteria an agent set are held to a trial on the view's rows while they
// stand (FilterTrial); if they turn slow they are switched off: the box shows
// them marked red with the reason, lets every line through, and the owner
// saves no criteria in their place.
class FilterBox : public SearchBox {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 2048;
    // The key that marks saved criteria as an agent's.
    static inline const QString kSetByAgent = QStringLiteral("set_by_agent");

    explicit FilterBox(QWidget* parent = nullptr);

    // The current criteria, compiled; read by the owner for matching and saving.
    const SearchFilter& filter() const { return m_filter; }

    // Shows saved criteria (the filter's JSON form); emits criteriaChanged once.
    // Criteria saved as an agent's are held to the trial again.
    void restore(const QJsonObject& json);

    // What the box filters, for the trial of an agent's criteria; the owner
    // gives it once.
    void setRows(FilterRows rows);
    // Where the trials of criteria for this box's view take their turn.
    TrialLane* lane() { return &m_lane; }
    // The current criteria were set by an agent (and have just been tried on
    // the rows held now): they are held to the trial until they change.
    void holdToTrial();
    bool setByAgent() const { return m_setByAgent; }
    const FilterTrial* trial() const { return m_trial; }
    // The current criteria are left in the box, marked with `reason`, and
    // let every line through.
    void switchOff(const QString& reason);
    bool isSwitchedOff() const { return m_switchedOff; }
    // The criteria as the owner saves them: an agent's say so, and switched
    // off ones are not kept (the empty criteria stand in their place).
    QJsonObject savedSettings() const;

public Q_SLOTS:
    void rebuild();

Q_SIGNALS:
    void criteriaChanged();
    // An agent's criteria turned slow and were switched off.
    void switchedOff();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* makeToggle(const char* objectName, const QString& text, const QString& tip);
    void showValidity();
    void endTrial();

    SearchFilter m_filter;
    // The options, in the order they stand beside the clear button.
    QToolButton* m_caseButton = nullptr;
    QToolButton* m_wordButton = nullptr;
    QToolButton* m_regexButton = nullptr;
    QToolButton* m_logicButton = nullptr;
    QList<QToolButton*> m_optionButtons;
    TrialLane m_lane;
    QPointer<FilterTrial> m_trial;
    bool m_setByAgent = false;
    bool m_switchedOff = false;
};

} // namespace vn
