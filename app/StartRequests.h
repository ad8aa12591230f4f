#pragma once

#include "app/HandOver.h"

#include <QObject>

#include <functional>

namespace vn {

class HandOverPeer;
class Window;

// The running copy's side of a second start: each peer of the single-instance
// socket either asks the window to come to the front (an older start, or
// any other peer), or hands over a command line, which is planned
// (planHandOver), refused whole or carried out in this window as a fresh
// start would in its own: the window comes to the front at once, with the
// demo; the window size, the preset and the ready file follow 50 ms later,
// and the screenshot 1.6 s after the request came. The peer is answered
// once all of it is done, with what was done and what failed. A child of
// the root window: what is still to do goes with it.
class StartRequests : public QObject {
    Q_OBJECT
public:
    // `self` says what this copy is at the moment a request comes (its
    // port may have changed since it started).
    StartRequests(Window& root, std::function<RunningCopy()> self);

    void take(HandOverPeer* peer);

private:
    void bringToFront();
    void carryOut(HandOverPeer* peer, const HandOverRequest& request);

    Window& root;
    std::function<RunningCopy()> self;
};

} // namespace vn
