#include "ui/window/TickPace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

namespace vn {

namespace {

// What a person does to the program: each may change what a page shows
// (a page resumed, a mode switched) without anything arriving.
bool handInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::InputMethod:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchEnd:
    case QEvent::Shortcut:
        return true;
    default:
        return false;
    }
}

} // namespace

TickPace::TickPace(QObject* parent)
    : QObject(parent)
    , m_timer(new QTimer(parent))
{
    setObjectName(QStringLiteral("tickPace"));
    m_timer->setObjectName(QStringLiteral("tickTimer"));
    m_timer->setInterval(kPeriodMs);
}

void TickPace::start()
{
    m_stopped = false;
    m_asleep = false;
    m_timer->start(kPeriodMs);
    // Only the type is looked at: a few instructions per event.
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

void TickPace::stop()
{
    m_stopped = true;
    m_asleep = false;
    m_timer->stop();
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

void TickPace::wake()
{
    if (!m_asleep || m_stopped)
        return;
    m_asleep = false;
    // At the next turn: what woke the tick finishes its own work first, as
    // a journal append finishes its decoders.
    m_timer->start(0);
}

void TickPace::ran(bool busy)
{
    if (m_stopped || !m_timer->isActive())
        return;
    if (busy) {
        if (m_timer->interval() != kPeriodMs)
            m_timer->start(kPeriodMs);
        return;
    }
    m_timer->stop();
    m_timer->setInterval(kPeriodMs);
    m_asleep = true;
}

bool TickPace::eventFilter(QObject* watched, QEvent* event)
{
    if (handInput(event->type())) {
        m_touched = true;
        wake();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vn
