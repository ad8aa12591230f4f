#include "ui/kit/QtMessageFilter.h"

#include <QString>
#include <QStringView>
#include <QtGlobal>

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

void filter(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (missingOpenTypeTables(type, context, message))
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
