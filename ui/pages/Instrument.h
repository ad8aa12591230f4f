#pragma once

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QBoxLayout;
class QFont;
class QLabel;

namespace vn {

class Channel;
class Combo;
class ControlPage;
class FoldingRow;
class IconButton;
class SearchView;
struct Theme;

// The body of a control page: one live view of one channel, of one of three
// kinds, each a class of its own that owns its widgets. PlotInstrument shows
// the "@wave" plot with an optional live values table ("waveform"),
// RecordInstrument a filtered table of the structured records the channel
// decoded with a detail pane ("json", "xml"), PanelInstrument a serial control
// panel ("control"). What they share is here: the source row with its combo
// ("instrumentSource"), the status line, the pause and clear buttons of the
// plot and the records, and the entries the page calls.
//
// A body never owns a channel: it remembers the last one it was handed
// through a guarded pointer and reads everything from it on each tick, so
// pausing or clearing changes only what this page shows, never the shared
// history kept by the channel and the journal.
class Instrument : public QWidget {
    Q_OBJECT
public:
    // What a body shows, which decides the channels it may follow:
    // samples (the waveform demo or any channel but the structured demo),
    // records (the structured demo or any channel but other demos), or a
    // serial port to control.
    enum class Reads { Samples, Records, Port };

    // The body of `kind` ("values" is a waveform page with its values shown,
    // "structured" a JSON page); null for a kind there is none of. `page`
    // may be null (a bare body in a test); the page's window then stays
    // unknown and the source combo is left to the caller.
    static Instrument* make(ControlPage* page, const QString& kind, QWidget* parent = nullptr);
    // "values" becomes "waveform", "structured" becomes "json".
    static QString normalizedKind(const QString& kind);

    ~Instrument() override;

    virtual QString kind() const = 0;
    virtual Reads reads() const = 0;

    // Refreshes the display from the channel; a null channel only forgets the
    // remembered one and leaves the display as it is.
    virtual void tick(Channel* live) = 0;
    // The page's binding changed: a different channel resets what this page
    // shows; the guarded channel is remembered (cleared for none).
    virtual void bind(Channel* live);
    // The channel last handed over, while it lives.
    Channel* channel() const;
    // A waveform page on screen is redrawn by its own timer while its samples
    // keep coming, not by the page's tick; the page then only forces a tick.
    virtual bool refreshesItself() const { return false; }
    // Whether the display is paused (the channel goes on receiving).
    bool paused() const;
    // What the status line says.
    QString statusText() const;

    // The body's keys of the page JSON, and their lenient restore.
    QJsonObject settings() const;
    void restore(const QJsonObject& settings);

    // The views of the body an agent may search, `channel` being the page's.
    virtual void addSearchViews(QList<SearchView*>& views, const Channel* channel);

    // The followed channel's combo; rebuilt from the engine's channels, and
    // the page bound to the chosen channel (needs the page).
    Combo* followedCombo() const { return m_followedCombo; }
    void refreshFollowed();

    // The window's palette and data font onto every widget of the body.
    void applyAppearance(const Theme& theme, const QFont& dataFont);

public Q_SLOTS:
    // Empties this page's display without touching the shared history.
    virtual void clearDisplay() {}

Q_SIGNALS:
    // A change the workspace file should keep (presentation, values panel).
    void settingsChanged();

protected:
    // The source row, labelled `followedLabel`; the kind builds the rest.
    Instrument(ControlPage* page, const QString& followedLabel, QWidget* parent);

    ControlPage* page() const { return m_page; }
    QBoxLayout* mainLayout() const { return m_main; }
    FoldingRow* followedRow() const { return m_followedRow; }
    FoldingRow* displayRow() const { return m_displayRow; }
    QLabel* statusLabel() const { return m_status; }

    // The pause and clear buttons' row, for a body that shows a display.
    void buildDisplayRow();
    // The status line under the body; a panel shows its own.
    void addStatusLabel();
    void useStatusLabel(QLabel* label) { m_status = label; }
    // Saving, zoom and the source choice, wired to the page.
    void wireToPage();
    // Holds `live` as the channel read, or none.
    void remember(Channel* live);

    // A new channel's display starts from nothing.
    virtual void startAfresh() {}
    // The pause button changed: tool tip and what the body does about it.
    virtual void pauseToggled(bool on);
    virtual void addSettings(QJsonObject& settings) const = 0;
    virtual void restoreOwn(const QJsonObject& settings) = 0;
    virtual void applyOwnAppearance(const Theme& theme, const QFont& dataFont) = 0;

private:
    ControlPage* m_page = nullptr;
    QBoxLayout* m_main = nullptr;
    FoldingRow* m_followedRow = nullptr;
    FoldingRow* m_displayRow = nullptr;
    Combo* m_followedCombo = nullptr;
    IconButton* m_pause = nullptr;
    QLabel* m_status = nullptr;
    QPointer<Channel> m_channel;
};

} // namespace vn
