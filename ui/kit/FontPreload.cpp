#include "ui/kit/FontPreload.h"

#include "ui/kit/Theme.h"

#include <QFontDatabase>
#include <QTextLayout>

namespace vn {

namespace {

// Latin and Chinese, as the first frame shows them: each family's stand-ins
// are looked up per script, and these are the two every window meets.
constexpr char16_t kSample[] = u"Varnelle 0123 连接参数串口已断开";

void layOut(const QFont& font)
{
    QTextLayout layout(QString::fromUtf16(kSample), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
}

} // namespace

FontPreload::FontPreload()
{
    m_thread.reset(QThread::create([this] { run(m_stop); }));
    m_thread->setObjectName(QStringLiteral("FontPreload"));
    m_thread->start();
}

FontPreload::~FontPreload()
{
    m_stop = true;
    m_thread->wait();
}

void FontPreload::finish()
{
    m_thread->wait();
}

void FontPreload::run(const std::atomic<bool>& stop)
{
    (void)QFontDatabase::families();
    // The families the window draws with: the interface font, the one its
    // titles and search options name, and the data font.
    const QFont interface = Theme::interfaceFont();
    QFont titles = interface;
    titles.setFamily(QStringLiteral("Segoe UI"));
    for (const QFont& font : {interface, titles, Theme::defaultDataFont()}) {
        if (stop)
            return;
        layOut(font);
    }
}

} // namespace vn
