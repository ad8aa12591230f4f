/*
 * Hosts one Instrument body of the given kind in the Pane's layout and forwards channel binding,
 * ticks and searches to it. setChannel binds the body and the page, remembers the followed key,
 * switches on the structured parser for record bodies and wakes ticking.
 */
#include "ui/pages/ControlPage.h"

#include "core/Channel.h"
#include "core/Fail.h"
#include "ui/kit/Combo.h"
#include "ui/pages/Instrument.h"
#include "ui/pages/PageAppearance.h"
#include "ui/pages/PageHost.h"
#include "ui/pages/SendBar.h"
#include "ui/pages/SessionPage.h"

#include <QVBoxLayout>

#include <exception>

namespace vn {

ControlPage::ControlPage(PageHost* host, const QString& kind, QWidget* parent)
    : Pane(host, parent)
{
    // The body wires its own saving, zoom and source choice to this page.
    m_instrument = Instrument::make(this, kind, this);
    // Stretch 1 lets the body take all spare height of the page.
    static_cast<QVBoxLayout*>(layout())->addWidget(m_instrument, 1);
    applyAppearance();
}

ControlPage::~ControlPage() = default;

QString ControlPage::kind() const
{
    return m_instrument->kind();
}

void ControlPage::refreshFollowed()
{
    // Without a host or engine there are no channels to list.
    if (host() && host()->engine())
        m_instrument->refreshFollowed();
}

void ControlPage::enableParser()
{
    if (m_instrument->reads() != Instrument::Reads::Records)
        return;
    Channel* live = channel();
    if (!live)
        return;
    // Falls back to utf-8 when the channel has no session page.
    QString encoding = QStringLiteral("utf-8");
    if (host()) {
        if (SessionPage* session = host()->findPane(live))
            encoding = session->sendBar()->encoding();
    }
    try {
        live->configureParser(QStringLiteral("auto"), encoding);
    } catch (const std::exception& error) {
        // A parser failure is shown on the page rather than thrown on.
        showError(errorText(error));
    }
}

void ControlPage::setChannel(Channel* bound)
{
    m_instrument->bind(bound);
    bind(bound);
    // Binding null keeps the old followed key.
    if (bound)
        m_followedKey = bound->config().key();
    // Called after bind, since it reads channel().
    enableParser();
    wakeTick();
}

bool ControlPage::tick(const PageTick& how)
{
    // A waveform page on screen is redrawn by its body's own timer.
    if (how.whole || (isVisible() && !m_instrument->refreshesItself()))
        m_instrument->tick(channel());
    // Always false: the page never has work waiting.
    return false;
}

void ControlPage::applyAppearance()
{
    PageAppearance::apply(*this);
}

void ControlPage::addSearchViews(QList<SearchView*>& views, const Channel* searched)
{
    if (channel() == searched)
        m_instrument->addSearchViews(views, searched);
}

} // namespace vn
