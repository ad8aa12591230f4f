#pragma once

#include "ui/pages/ReadShare.h"

#include <QElapsedTimer>
#include <QList>

namespace vn {

class Pane;

// What a window's tick spends reading the channels of its pages. The pages in
// front read first, all their tick allows. Each page not in front then takes
// in what its own channel brought, up to a share that a quiet channel never
// fills, whatever the others are doing: a flood on one page never keeps
// another from reading, and the shared history can only take from a page what
// it dropped within one tick. The budget then goes to the pages that still
// have more waiting, split among them and taking turns at going first, so
// that a busy page's backlog is worked off a bounded amount a tick however
// many there are.
class ReadingBudget {
public:
    // A page's first read in a tick: events or bytes, whatever the time.
    static constexpr ReadShare kOwnShare{0, 16 * 1024, 64, 0};
    // What the reads of backlogs may take together in a tick.
    static constexpr qint64 kBacklogNanos = 4'000'000;
    // While the journal does not grow, the pages behind others look at their
    // channels on every this many ticks only: they have nothing to read, and
    // every change of a channel's state is a journal event that wakes them.
    static constexpr int kQuietBehindEvery = 5;

    // One tick's reading of a window's `pages`, in tab order, with the
    // journal's newest event `newestEvent`. Returns whether the reading is
    // not done: the journal grew within the last kQuietBehindEvery ticks, or
    // since the last wake(), or a page read still has more waiting. Until
    // then the pages behind others have not all looked at their channels
    // since the last change.
    bool read(const QList<Pane*>& pages, qint64 newestEvent);
    // Something other than the journal may have changed what the pages
    // show: the pages behind others look again within kQuietBehindEvery
    // ticks, as they would after a journal event.
    void wake() { m_quietTicks = 0; }

private:
    // Whether a page behind still has more of its channel waiting.
    bool readBehind(const QList<Pane*>& pages);

    QElapsedTimer m_clock;
    qsizetype m_first = 0;     // which waiting page reads its backlog first, in turns
    QList<Pane*> m_behind;     // the tick's pages not in front, kept for its storage
    QList<Pane*> m_waiting;    // kept for its storage
    qint64 m_newestEvent = -1; // the journal's newest event at the last tick
    int m_quietTicks = 0;      // ticks since the journal last grew, or since wake()
    bool m_behindWaiting = false; // a page behind had more waiting at its last look
};

} // namespace vn
