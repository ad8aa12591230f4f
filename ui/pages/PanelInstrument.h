#pragma once

#include "ui/pages/Instrument.h"

namespace vn {

class SerialControlPanel;

// A serial control page's body: the control panel (SerialControlPanel) that
// sends its controls' packets to the serial channel the page follows, and
// whose serial monitor window an agent may search while it reads that
// channel.
class PanelInstrument : public Instrument {
    Q_OBJECT
public:
    explicit PanelInstrument(ControlPage* page, QWidget* parent = nullptr);
    ~PanelInstrument() override;

    QString kind() const override { return QStringLiteral("control"); }
    Reads reads() const override { return Reads::Port; }
    // The panel follows the page's channel on each tick.
    void tick(Channel* live) override;
    void bind(Channel* live) override;
    void addSearchViews(QList<SearchView*>& views, const Channel* channel) override;

    SerialControlPanel* panel() const { return m_panel; }

protected:
    void addSettings(QJsonObject& settings) const override;
    void restoreOwn(const QJsonObject& settings) override;
    void applyOwnAppearance(const Theme& theme, const QFont& dataFont) override;

private:
    SerialControlPanel* m_panel = nullptr;
};

} // namespace vn
