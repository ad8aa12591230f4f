#pragma once

#include "core/SourceReads.h"
#include "ui/pages/Instrument.h"

#include <QJsonObject>
#include <QList>
#include <QTimer>

#include <vector>

class QCheckBox;
class QFrame;
class QPushButton;
class QSpinBox;

namespace vn {

class Splitter;
class ValuesTable;
class WavePlot;

// A waveform page's body: the "@wave" plot of its channel's samples, its
// axes, sample limit and presentation, and the live values table beside it
// ("waveValuesPanel"), shown or not.
//
// A shown plot is redrawn by its own 16 ms timer ("waveRefresh") while it is
// shown, running and its samples keep coming, not by the page's tick; the
// page only forces a tick. Once kQuietRefreshes refreshes in a row found
// nothing new the timer rests, and the page's tick, which runs when
// something arrives, starts it again.
class PlotInstrument : public Instrument {
    Q_OBJECT
public:
    static constexpr int kQuietRefreshes = 8;

    // `valuesShown`: the values table shows from the start (an older
    // "values" page).
    PlotInstrument(ControlPage* page, bool valuesShown, QWidget* parent = nullptr);
    ~PlotInstrument() override;

    QString kind() const override { return QStringLiteral("waveform"); }
    Reads reads() const override { return Reads::Samples; }
    void tick(Channel* live) override;
    bool refreshesItself() const override { return m_refresh.isActive(); }
    void clearDisplay() override;

    // Opens the "@wave" line format help beside the root window.
    void showFormatHelp();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    void startAfresh() override;
    void pauseToggled(bool on) override;
    void addSettings(QJsonObject& settings) const override;
    void restoreOwn(const QJsonObject& settings) override;
    void applyOwnAppearance(const Theme& theme, const QFont& dataFont) override;

private:
    void buildControls();
    void buildValuesPanel();
    void valuesToggled(bool on);
    void timerTick();
    // Whether anything new was shown.
    bool tickWaveform(Channel* live);
    // Rebuilds the live values table from the newest sample of each source.
    void refreshValues(Channel* live);
    int sampleLimit() const;

    QSpinBox* m_points = nullptr;
    QCheckBox* m_follow = nullptr;
    QCheckBox* m_xAxis = nullptr;
    QCheckBox* m_yAxis = nullptr;
    QPushButton* m_autoScale = nullptr;
    QPushButton* m_settings = nullptr;
    QPushButton* m_formatHelp = nullptr;
    WavePlot* m_plot = nullptr;
    QPushButton* m_valuesToggle = nullptr;
    QFrame* m_valuesPanel = nullptr;
    Splitter* m_valuesSplitter = nullptr;
    ValuesTable* m_values = nullptr;
    QList<int> m_valuesSizes{760, 320};
    // The newest samples the values table was built from.
    std::vector<NewestSample> m_valueSnapshot;
    // Where each refresh reads them, to compare with the above.
    std::vector<NewestSample> m_freshValues;
    QTimer m_refresh;
    int m_quietRefreshes = 0; // refreshes in a row that found nothing new
    qint64 m_shownSamples = -1; // the sample and bad-line counts the label shows
    qint64 m_shownRejected = -1;
};

} // namespace vn
