#include "ui/kit/QtMessageFilter.h"

#include <QGuiApplication>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <atomic>

namespace vn {

namespace {

// The handler before ours, which every message not dropped goes on to. A
// message handler is a plain function: what it passes on to can only be kept
// here.
std::atomic<QtMessageHandler> passOn{nullptr};

// Qt's words: qWarning("  OpenType support missing for \"%s\", script %d").
bool missingOpenTypeTables(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtWarningMsg)
        return false;
    if (context.category && qstrcmp(context.category, "default") != 0)
        return false;
    const QStringView text = QStringView(message).trimmed();
    static constexpr QStringView Start = u"OpenType support missing for \"";
    static constexpr QStringView Script = u"\", script ";
    if (!text.startsWith(Start))
        return false;
    const qsizetype at = text.lastIndexOf(Script);
    if (at < Start.size())
        return false;
    const QStringView number = text.sliced(at + Script.size());
    if (number.isEmpty())
        return false;
    for (const QChar digit : number) {
        if (!digit.isDigit())
            return false;
    }
    return true;
}

// The offscreen platform (previews, screenshots, tests) has no screen and no
// window manager: a window it cannot raise, grab for or make see-through is
// what it is for. On any other platform these stay news.
bool offscreenWindowing(QtMsgType type, const QString& message)
{
    static constexpr std::array<QStringView, 7> Unsupported{
        u"This plugin does not support raise()",
        u"This plugin does not support lower()",
        u"This plugin does not support propagateSizeHints()",
        u"This plugin does not support setting window opacity",
        u"This plugin does not support setting window masks",
        u"This plugin does not support grabbing the keyboard",
        u"This plugin does not support grabbing the mouse",
    };
    if (type != QtWarningMsg || QGuiApplication::platformName() != QLatin1String("offscreen"))
        return false;
    return std::find(Unsupported.begin(), Unsupported.end(), QStringView(message)) != Unsupported.end();
}

void filter(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (missingOpenTypeTables(type, context, message) || offscreenWindowing(type, message))
        return;
    if (const QtMessageHandler next = passOn.load())
        next(type, context, message);
}

} // namespace

void installQtMessageFilter()
{
    static std::atomic<bool> installed{false};
    if (installed.exchange(true))
        return;
    // Qt answers with its default handler when none was installed.
    passOn = qInstallMessageHandler(filter);
}

} // namespace vn
