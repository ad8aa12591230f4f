#pragma once

#include "core/PlaybackLink.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QSlider;

namespace vn {

class Combo;
class IconButton;

// The controls of a page that plays a recording back, under its toolbar and
// in its style: pause and resume, the speed, the position in the recording
// with its time (dragged or clicked to move there), a box to type a time to
// go to, and what the playback is doing. It drives the channel's playback
// (PlaybackLink) and shows it again whenever it changes, and while it plays
// four times a second (only then: paused, ended or hidden, nothing wakes it).
class PlaybackBar : public QWidget {
    Q_OBJECT
public:
    // Positions on the slider: enough for a millisecond a pixel on any screen.
    static constexpr int SliderSteps = 10000;
    static constexpr int RefreshMs = 250;

    explicit PlaybackBar(QWidget* parent = nullptr);

    // Drives and shows `link` (null: none, and the controls rest).
    void bind(PlaybackLink* link);
    PlaybackLink* link() const { return m_link; }
    // Shows the playback's state now.
    void refresh();

    // A time typed to go to: "16:20:05", "16:20:05.250", "16:20" or with its
    // date, "2026-12-14 16:20:05", in local time. A time without a date is
    // taken on the day of `aroundMs`, or of the span's start or end when that
    // puts it in the span. The UTC ms, or none with the cause in `why`.
    static std::optional<qint64> parseTime(const QString& text, qint64 aroundMs, qint64 startMs, qint64 endMs,
                                           QString* why);

    IconButton* pause = nullptr;
    Combo* speed = nullptr;
    QSlider* position = nullptr;
    QLabel* time = nullptr;
    QLineEdit* jump = nullptr;
    QLabel* state = nullptr;

Q_SIGNALS:
    // Something the user asked could not be done: the page says why.
    void failed(const QString& message);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void togglePause();
    void speedChosen(int index);
    void seekToSlider();
    void jumpTyped();
    qint64 sliderTime(int value) const;
    int sliderValue(qint64 utcMs) const;

    QPointer<PlaybackLink> m_link;
    QMetaObject::Connection m_changed;
    QTimer m_refresh;
};

} // namespace vn
