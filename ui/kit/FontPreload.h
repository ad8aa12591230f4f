#pragma once

#include <QThread>

#include <atomic>
#include <memory>

namespace vn {

// The first font a process uses fills Qt's font database from fontconfig,
// and the first use of each family looks up the families that stand in for
// it (for the whole list of installed fonts, once for Latin and once for
// Chinese text): together about a third of the time to the window's first
// frame, all of it on the window's thread.
//
// A FontPreload does that work on a thread of its own, from the start of the
// program, while the window's thread reads the command line, takes the
// workspace and builds what needs no font yet. What it leaves behind is
// what Qt keeps for every thread, under its own lock: the database and each
// family's stand-ins. The fonts it opens are its thread's and go with it.
//
// Made once the application exists and the program's font substitutions are
// in place (Theme::installFontSubstitutions); nothing may change them while
// it runs. It must go before the application does: going, it lets the step
// under way end, skips the rest and waits for its thread.
class FontPreload {
public:
    FontPreload();
    ~FontPreload();

    FontPreload(const FontPreload&) = delete;
    FontPreload& operator=(const FontPreload&) = delete;

    // Waits until all the work is done.
    void finish();

    // The work itself, on the calling thread; it ends early once `stop` is set.
    static void run(const std::atomic<bool>& stop);

private:
    std::atomic<bool> m_stop{false};
    std::unique_ptr<QThread> m_thread;
};

} // namespace vn
