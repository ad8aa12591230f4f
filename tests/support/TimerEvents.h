#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QStringList>

#include <functional>

namespace vn::test {

// Counts the timer events the application delivers, each one a tick of a
// timer, to `root` or anything under it (to any object when root is null),
// while `counting` says so (always when it is empty). A program that sleeps
// while nothing arrives gets none; `receivers` names the ones it got.
class TimerEvents : public QObject {
public:
    explicit TimerEvents(const QObject* root = nullptr, std::function<bool()> counting = {})
        : m_root(root)
        , m_counting(std::move(counting))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~TimerEvents() override { QCoreApplication::instance()->removeEventFilter(this); }
    TimerEvents(const TimerEvents&) = delete;
    TimerEvents& operator=(const TimerEvents&) = delete;

    void clear()
    {
        count = 0;
        receivers.clear();
    }

    int count = 0;
    QStringList receivers;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Timer || (m_counting && !m_counting()) || !isUnderRoot(watched))
            return false;
        ++count;
        const QObject* parent = watched->parent();
        receivers << QString::fromLatin1(watched->metaObject()->className()) + u'"' + watched->objectName()
                         + QStringLiteral("\" under ")
                         + (parent ? QString::fromLatin1(parent->metaObject()->className()) : QStringLiteral("nothing"));
        return false;
    }

private:
    bool isUnderRoot(const QObject* object) const
    {
        if (!m_root)
            return true;
        for (; object; object = object->parent()) {
            if (object == m_root)
                return true;
        }
        return false;
    }

    const QObject* m_root;
    std::function<bool()> m_counting;
};

} // namespace vn::test
