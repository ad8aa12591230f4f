/*
 * Drives one PlaybackLink from a row of controls and shows its state back. bind connects the
 * link's changed signal to refresh. Each user action (pause, speed, slider release or step, a
 * typed time) calls the link and then refreshes. refresh derives every control's enabled state,
 * icon, tip, slider position and texts from the link, and runs the 250 ms timer only while the
 * playback plays and the bar is visible. Slider values map linearly between 0..SliderSteps and the
 * link's start..end ms, and parseTime turns a typed local time into UTC ms inside that span.
 */
#include "ui/pages/PlaybackBar.h"

#include "core/PlaybackLink.h"
#include "core/RecordingFormat.h"
#include "ui/kit/Combo.h"
#include "ui/kit/FoldingRow.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/PlainText.h"
#include "ui/pages/SessionToolbar.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>

namespace vn {

namespace {

QString stamp(qint64 utcMs)
{
    // Cuts the recording clock's text for utcMs down to its first StampLength characters.
    return recording::LogClock::startedText(utcMs).left(recording::StampLength);
}

QString phaseText(PlaybackLink::Phase phase)
{
    switch (phase) {
    case PlaybackLink::Phase::Stopped:
        return QStringLiteral("回放未开始");
    case PlaybackLink::Phase::Loading:
        return QStringLiteral("正在读取记录…");
    case PlaybackLink::Phase::Playing:
        return QStringLiteral("回放中");
    case PlaybackLink::Phase::Paused:
        return QStringLiteral("已暂停");
    case PlaybackLink::Phase::Ended:
        return QStringLiteral("回放结束");
    case PlaybackLink::Phase::Failed:
        return QStringLiteral("回放中断");
    }
    // Reached only for a value outside the listed phases, which then shows no text.
    return {};
}

} // namespace

PlaybackBar::PlaybackBar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("playbackBar"));
    auto* row = new FoldingRow(this);
    row->setContentsMargins(14, 0, 12, 6);
    row->setSpacing(6);
    row->setLineSpacing(6);

    pause = new IconButton(QStringLiteral("pause"), QStringLiteral("暂停回放"));
    pause->setObjectName(QStringLiteral("playbackPause"));
    speed = new Combo;
    speed->setObjectName(QStringLiteral("playbackSpeed"));
    // The combo's item order follows kPlaybackSpeeds. refresh sets the index from
    // int(link->speed()) and speedChosen indexes the table with it, so the two must stay in step.
    for (const PlaybackSpeedRow& each : kPlaybackSpeeds)
        speed->addItem(QString::fromUtf8(each.label), QString::fromLatin1(each.key));
    setButtonTip(speed, QStringLiteral("回放速度"));
    position = new QSlider(Qt::Horizontal);
    position->setObjectName(QStringLiteral("playbackPosition"));
    position->setRange(0, SliderSteps);
    // A page step is a twentieth of the range: 500 of the 10000 steps.
    position->setPageStep(SliderSteps / 20);
    position->setMinimumWidth(160);
    setButtonTip(position, QStringLiteral("回放位置：拖动或点击跳到该时刻"));
    time = plainLabel(QString(), QStringLiteral("playbackTime"));
    time->setTextInteractionFlags(Qt::TextSelectableByMouse);
    jump = new QLineEdit;
    jump->setObjectName(QStringLiteral("playbackJump"));
    jump->setPlaceholderText(QStringLiteral("跳到时间…"));
    jump->setToolTip(QStringLiteral("输入记录中的时间（本地时间）后按回车：16:20:05、16:20:05.250 或 2026-12-14 16:20:05"));
    jump->setMaximumWidth(200);
    state = plainLabel(QString(), QStringLiteral("playbackState"));
    state->setForegroundRole(QPalette::PlaceholderText);

    row->addWidget(pause);
    row->addWidget(speed);
    row->addWidget(position, 1);
    row->addWidget(time);
    row->addSpacing(8);
    row->addWidget(jump);
    row->addWidget(state);

    m_refresh.setInterval(RefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &PlaybackBar::refresh);
    connect(pause, &IconButton::clicked, this, &PlaybackBar::togglePause);
    // activated is emitted only for a user's choice, so setting the index from the link in refresh
    // does not call back here.
    connect(speed, &QComboBox::activated, this, &PlaybackBar::speedChosen);
    connect(position, &QSlider::sliderReleased, this, &PlaybackBar::seekToSlider);
    // A click beside the handle or a key moves it by a step: that is a move
    // too. Dragging moves it only once let go.
    connect(position, &QSlider::actionTriggered, this, [this](int action) {
        // A drag is left to sliderReleased and no-action is ignored. Any other step is deferred to
        // the event loop, so seekToSlider reads the position after the step has landed.
        if (action != QAbstractSlider::SliderMove && action != QAbstractSlider::SliderNoAction)
            QTimer::singleShot(0, this, &PlaybackBar::seekToSlider);
    });
    connect(jump, &QLineEdit::returnPressed, this, &PlaybackBar::jumpTyped);
    // With no link yet, this puts every control in its resting state.
    refresh();
}

void PlaybackBar::bind(PlaybackLink* link)
{
    // Binding the same link again keeps the existing connection as it is.
    if (link == m_link)
        return;
    // Dropping the old connection stops the previous link's changes from refreshing this bar.
    disconnect(m_changed);
    m_link = link;
    if (link)
        m_changed = connect(link, &PlaybackLink::changed, this, &PlaybackBar::refresh);
    refresh();
}

qint64 PlaybackBar::sliderTime(int value) const
{
    // -1 means no time is known; seekToSlider then does not seek.
    if (!m_link || m_link->startMs() < 0)
        return -1;
    // A negative span is clamped to 0, so every value maps to the start. For example, start 1000,
    // end 11000 and value 2500 give 1000 + 10000*2500/10000 = 3500.
    const qint64 span = std::max<qint64>(0, m_link->endMs() - m_link->startMs());
    return m_link->startMs() + qint64(double(span) * value / SliderSteps + 0.5);
}

int PlaybackBar::sliderValue(qint64 utcMs) const
{
    if (!m_link || m_link->startMs() < 0 || utcMs < 0)
        return 0;
    const qint64 span = m_link->endMs() - m_link->startMs();
    // A zero or inverted span puts the handle at the end.
    if (span <= 0)
        return SliderSteps;
    // Clamped, so times outside the span pin the handle to either end. For example, start 1000,
    // end 11000 and 3500 give 2500*10000/10000 = 2500.
    return int(std::clamp<double>(double(utcMs - m_link->startMs()) * SliderSteps / double(span), 0, SliderSteps));
}

void PlaybackBar::refresh()
{
    PlaybackLink* link = m_link;
    const PlaybackLink::Phase phase = link ? link->phase() : PlaybackLink::Phase::Stopped;
    const bool known = link && link->startMs() >= 0;
    const bool playing = phase == PlaybackLink::Phase::Playing;
    // The slider and the jump box work only once the start is known and the phase is Playing,
    // Paused or Ended.
    const bool movable = known
        && (playing || phase == PlaybackLink::Phase::Paused || phase == PlaybackLink::Phase::Ended);

    // Loading shows the pause icon because togglePause also pauses while loading.
    const QString icon = playing || phase == PlaybackLink::Phase::Loading ? QStringLiteral("pause")
                                                                           : QStringLiteral("play");
    // Each property is compared before it is set, so the four refreshes a second change nothing
    // that is already right.
    if (pause->iconName() != icon)
        pause->setIconName(icon);
    const QString tip = playing                             ? QStringLiteral("暂停回放")
                        : phase == PlaybackLink::Phase::Ended ? QStringLiteral("从头再放一遍")
                                                              : QStringLiteral("继续回放");
    if (pause->toolTip() != tip)
        setButtonTip(pause, tip);
    pause->setEnabled(link && phase != PlaybackLink::Phase::Stopped && phase != PlaybackLink::Phase::Failed);
    speed->setEnabled(link != nullptr);
    position->setEnabled(movable);
    jump->setEnabled(movable);
    // The combo is set from the link with its signals blocked.
    if (link && speed->currentIndex() != int(link->speed())) {
        const QSignalBlocker quiet(speed);
        speed->setCurrentIndex(int(link->speed()));
    }

    QString timeText;
    if (known) {
        const qint64 at = link->positionMs();
        // While the user holds the handle it is not moved, so a drag is not pulled back to the
        // playing position.
        if (!position->isSliderDown()) {
            const QSignalBlocker quiet(position);
            position->setValue(sliderValue(at));
        }
        timeText = stamp(at) + QStringLiteral(" / ") + stamp(link->endMs()).mid(11);
    }
    if (time->text() != timeText) {
        time->setText(timeText);
        time->setToolTip(known ? plainToolTip(QStringLiteral("记录从 %1 到 %2")
                                                  .arg(stamp(link->startMs()), stamp(link->endMs())))
                               : QString());
    }

    QString stateText = link ? phaseText(phase) : QString();
    // The part shown is 1-based: part index 1 of 3 parts reads "第 2/3 部分".
    if (link && link->parts().size() > 1)
        stateText += QStringLiteral(" · 第 %1/%2 部分").arg(link->part() + 1).arg(link->parts().size());
    if (link && link->behind())
        stateText += QStringLiteral(" · 跟不上所选速度");
    if (link && link->skippedLines() > 0)
        stateText += QStringLiteral(" · 跳过 %1 行").arg(link->skippedLines());
    if (state->text() != stateText) {
        state->setText(stateText);
        state->setToolTip(link ? plainToolTip(link->file()) : QString());
    }

    // Only a playback that moves is looked at again.
    if (playing && isVisible()) {
        if (!m_refresh.isActive())
            m_refresh.start();
    } else {
        m_refresh.stop();
    }
}

void PlaybackBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Showing refreshes at once, which also restarts the timer when playing.
    refresh();
}

void PlaybackBar::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_refresh.stop();
}

void PlaybackBar::togglePause()
{
    if (!m_link)
        return;
    // Pauses when Playing or Loading; in any other phase it passes false.
    m_link->setPaused(m_link->phase() == PlaybackLink::Phase::Playing
                      || m_link->phase() == PlaybackLink::Phase::Loading);
    refresh();
}

void PlaybackBar::speedChosen(int index)
{
    // An index outside the speed table is ignored.
    if (!m_link || index < 0 || std::size_t(index) >= kPlaybackSpeeds.size())
        return;
    m_link->setSpeed(kPlaybackSpeeds[std::size_t(index)].speed);
    refresh();
}

void PlaybackBar::seekToSlider()
{
    // Ignored while the handle is held; the release calls this again.
    if (!m_link || position->isSliderDown())
        return;
    const qint64 to = sliderTime(position->sliderPosition());
    if (to >= 0)
        m_link->seek(to);
    refresh();
}

void PlaybackBar::jumpTyped()
{
    if (!m_link || m_link->startMs() < 0)
        return;
    QString why;
    const std::optional<qint64> to =
        parseTime(jump->text(), m_link->positionMs(), m_link->startMs(), m_link->endMs(), &why);
    if (!to) {
        // The box keeps the text on failure, so it can be corrected; it is cleared only after a
        // seek.
        Q_EMIT failed(why);
        return;
    }
    m_link->seek(*to);
    jump->clear();
    refresh();
}

std::optional<qint64> PlaybackBar::parseTime(const QString& text, qint64 aroundMs, qint64 startMs, qint64 endMs,
                                             QString* why)
{
    static const QRegularExpression form(
        QStringLiteral("^\\s*(?:(\\d{4})-(\\d{1,2})-(\\d{1,2})[ T]+)?(\\d{1,2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,3}))?)?\\s*$"));
    const QRegularExpressionMatch match = form.match(text);
    const QString span = QStringLiteral("%1 至 %2").arg(stamp(startMs), stamp(endMs));
    if (!match.hasMatch()) {
        if (why)
            *why = QStringLiteral("时间格式无效，请输入 16:20:05、16:20:05.250 或 2026-12-14 16:20:05，收到的是 %1")
                       .arg(text.trimmed());
        return std::nullopt;
    }
    QString millis = match.captured(7);
    // The fraction is padded on the right, so ".25" becomes 250 ms and ".5" becomes 500.
    while (!millis.isEmpty() && millis.size() < 3)
        millis += QLatin1Char('0');
    // Empty captures convert to 0, so "16:20" is 16:20:00.000.
    const QTime clock(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(),
                      millis.toInt());
    // QTime rejects an hour of 24 or more, or minutes or seconds of 60 or more.
    if (!clock.isValid()) {
        if (why)
            *why = QStringLiteral("时间无效：%1").arg(text.trimmed());
        return std::nullopt;
    }
    QList<QDate> days;
    if (!match.captured(1).isEmpty()) {
        const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        // QDate rejects days that do not exist, such as 2026-02-30.
        if (!day.isValid()) {
            if (why)
                *why = QStringLiteral("日期无效：%1").arg(text.trimmed());
            return std::nullopt;
        }
        days.append(day);
    } else {
        // The candidate days in order are the current position's local day, then the start's, then
        // the end's; the first that lands in the span wins.
        for (const qint64 each : {aroundMs, startMs, endMs})
            days.append(QDateTime::fromMSecsSinceEpoch(each).date());
    }
    for (const QDate& day : days) {
        // The date and the clock are read as local time and converted to UTC ms.
        const qint64 at = QDateTime(day, clock).toMSecsSinceEpoch();
        // Both ends of the span are inclusive.
        if (at >= startMs && at <= endMs)
            return at;
    }
    if (why)
        *why = QStringLiteral("%1 不在记录的时间范围内（%2）").arg(text.trimmed(), span);
    return std::nullopt;
}

} // namespace vn
