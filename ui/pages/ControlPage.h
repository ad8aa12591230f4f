#pragma once

#include "ui/pages/Pane.h"

namespace vn {

class Instrument;

// A control page: a view of the channel it follows, named by its followed
// key (a channel's Config::key), shown by one instrument body of the page's
// kind (Instrument: a plot, a record table or a control panel). The page
// binds the channel its followed key names (FollowedChannels) and hands it
// to its body, which reads the channel's per-peer Sources, not the journal.
class ControlPage : public Pane {
    Q_OBJECT
public:
    // `kind`: "waveform", "json", "xml" or "control" (an older "values" page
    // is a waveform page with its values shown, a "structured" one JSON).
    ControlPage(PageHost* host, const QString& kind, QWidget* parent);
    ~ControlPage() override;

    // The body's kind, as the page JSON keeps it.
    QString kind() const;
    Instrument* instrument() const { return m_instrument; }

    // The channel the page follows: a channel's Config::key, a demo's,
    // or empty for none chosen.
    const QString& followedKey() const { return m_followedKey; }
    void setFollowedKey(const QString& key) { m_followedKey = key; }
    // Rebuilds the followed channel's combo from the engine's channels and
    // binds the channel the followed key names.
    void refreshFollowed();
    // A record page has its channel's structured parser on, decoding in the
    // encoding of the channel's session page.
    void enableParser();

    void setChannel(Channel* channel) override;
    // Shown (or whole), the body refreshes from the channel, unless a plot
    // refreshes itself; never anything waiting.
    bool tick(const PageTick& how) override;
    void applyAppearance() override;
    void addSearchViews(QList<SearchView*>& views, const Channel* channel) override;

private:
    Instrument* m_instrument = nullptr;
    QString m_followedKey;
};

} // namespace vn
