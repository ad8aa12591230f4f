/*
 * Holds what every control-page body shares: the source row with its combo, the optional
 * pause-and-clear row and status line, the guarded channel last handed over, and the settings keys
 * common to all kinds. make picks the concrete body from the normalized kind. The base constructor
 * adds only the source row; buildDisplayRow, addStatusLabel and wireToPage are protected, for a
 * subclass to add the rest and to connect saving and the source choice to its page. settings and
 * restore wrap the hooks addSettings and restoreOwn with the shared "kind" and "frozen" keys.
 */
#include "ui/pages/Instrument.h"

#include "core/Channel.h"
#include "ui/kit/Combo.h"
#include "ui/kit/Factories.h"
#include "ui/kit/FoldingRow.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/Role.h"
#include "ui/kit/Theme.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/FollowedChannels.h"
#include "ui/pages/PageHost.h"
#include "ui/pages/PanelInstrument.h"
#include "ui/pages/PlotInstrument.h"
#include "ui/pages/RecordInstrument.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vn {

namespace {

const QString kPauseTip = QStringLiteral("暂停显示，后台继续接收");
const QString kResumeTip = QStringLiteral("继续显示，后台仍在接收");
const QString kWaiting = QStringLiteral("等待设备数据");

} // namespace

// Only the two aliases are rewritten. Any other text, including an unknown kind, is returned
// unchanged.
QString Instrument::normalizedKind(const QString& given)
{
    if (given == QLatin1String("values"))
        return QStringLiteral("waveform");
    if (given == QLatin1String("structured"))
        return QStringLiteral("json");
    return given;
}

Instrument* Instrument::make(ControlPage* page, const QString& given, QWidget* parent)
{
    const QString kind = normalizedKind(given);
    // Every kind other than "control" and "waveform" builds a RecordInstrument.
    if (kind == QLatin1String("control"))
        return new PanelInstrument(page, parent);
    // The flag is tested on the unnormalized name, because "values" and "waveform" both normalize
    // to "waveform" and only "values" passes true.
    if (kind == QLatin1String("waveform"))
        return new PlotInstrument(page, given == QLatin1String("values"), parent);
    return new RecordInstrument(page, kind, parent);
}

Instrument::Instrument(ControlPage* page, const QString& followedLabel, QWidget* parent)
    : QWidget(parent)
    , m_page(page)
{
    setObjectName(QStringLiteral("page"));
    setRole(this, Role::Workspace);
    setAttribute(Qt::WA_StyledBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 8);
    // Kept so that buildDisplayRow and addStatusLabel append below the source row, in the order
    // they are called.
    m_main = layout;
    // Both rows break into lines in a narrow window; a record filter box then
    // takes a line of its own under the source.
    m_followedRow = new FoldingRow;
    m_followedRow->setContentsMargins(0, 0, 0, 0);
    m_followedRow->addWidget(withRole(label(followedLabel, QStringLiteral("muted")), Role::MutedText));
    m_followedCombo = new Combo;
    m_followedCombo->setObjectName(QStringLiteral("instrumentSource"));
    m_followedCombo->setMinimumWidth(180);
    m_followedCombo->setMaximumWidth(360);
    m_followedRow->addWidget(m_followedCombo, 1);
    m_followedRow->addStretch();
    layout->addLayout(m_followedRow);
}

Instrument::~Instrument() = default;

void Instrument::buildDisplayRow()
{
    m_displayRow = new FoldingRow;
    m_displayRow->setContentsMargins(0, 0, 0, 0);
    m_pause = new IconButton(QStringLiteral("pause"), kPauseTip);
    m_pause->setObjectName(QStringLiteral("pauseInstrumentDisplay"));
    // The checked state is the pause state that paused() reports and settings() stores as
    // "frozen".
    m_pause->setCheckable(true);
    auto* clear = new IconButton(QStringLiteral("trash"), QStringLiteral("清空当前页面，保留共享历史"));
    clear->setObjectName(QStringLiteral("clearInstrumentDisplay"));
    m_displayRow->addWidget(m_pause);
    m_displayRow->addWidget(clear);
    m_displayRow->addStretch();
    m_main->addLayout(m_displayRow);
    connect(m_pause, &IconButton::toggled, this, &Instrument::pauseToggled);
    connect(clear, &IconButton::clicked, this, &Instrument::clearDisplay);
}

void Instrument::addStatusLabel()
{
    m_status = withRole(label(kWaiting, QStringLiteral("muted")), Role::MutedText);
    m_main->addWidget(m_status);
}

void Instrument::wireToPage()
{
    // What the page would otherwise wire itself: saving and the source choice.
    if (!m_page)
        return;
    // Both lambdas hold a guarded pointer, so a signal that arrives after the page is destroyed
    // does nothing.
    const QPointer<ControlPage> guarded(m_page);
    connect(this, &Instrument::settingsChanged, this, [guarded]() {
        if (guarded && guarded->host())
            guarded->host()->saveSettings();
    });
    connect(m_followedCombo, &Combo::activated, this, [guarded](int index) {
        if (guarded)
            FollowedChannels::choose(*guarded, index);
    });
}

Channel* Instrument::channel() const
{
    return m_channel.data();
}

void Instrument::remember(Channel* live)
{
    m_channel = live;
}

bool Instrument::paused() const
{
    // A body without a display row has no pause button and is never paused.
    return m_pause && m_pause->isChecked();
}

QString Instrument::statusText() const
{
    return m_status ? m_status->text() : QString();
}

void Instrument::pauseToggled(bool on)
{
    const QString tip = on ? kResumeTip : kPauseTip;
    m_pause->setToolTip(tip);
    m_pause->setAccessibleName(tip);
}

void Instrument::bind(Channel* live)
{
    // A different channel resets the display and the status line; rebinding the same one keeps
    // both. If the remembered channel was destroyed, data() is null, so binding null then resets
    // nothing.
    if (live != m_channel.data()) {
        startAfresh();
        if (m_status)
            m_status->setText(live ? kWaiting : QStringLiteral("等待数据来源连接"));
    }
    m_channel = live;
}

void Instrument::addSearchViews(QList<SearchView*>&, const Channel*) {}

QJsonObject Instrument::settings() const
{
    // "kind" goes in first and "frozen" only for a body with a pause button. The subclass's keys
    // are added last, so they overwrite either on a name clash.
    QJsonObject object{{QStringLiteral("kind"), kind()}};
    if (m_pause)
        object.insert(QStringLiteral("frozen"), m_pause->isChecked());
    addSettings(object);
    return object;
}

void Instrument::restore(const QJsonObject& settings)
{
    if (m_pause) {
        const QJsonValue frozen = settings.value(QStringLiteral("frozen"));
        // A missing or non-boolean "frozen" unpauses. toggled fires only on a change, and
        // pauseToggled then sets the matching tip.
        m_pause->setChecked(frozen.isBool() && frozen.toBool());
    }
    restoreOwn(settings);
}

void Instrument::refreshFollowed()
{
    if (m_page)
        FollowedChannels::refresh(*m_page);
}

void Instrument::applyAppearance(const Theme& theme, const QFont& dataFont)
{
    applyOwnAppearance(theme, dataFont);
    // Each IconButton child, including the pause and clear buttons, is given the theme and
    // repainted.
    for (IconButton* each : findChildren<IconButton*>()) {
        each->theme = theme;
        each->update();
    }
}

} // namespace vn
