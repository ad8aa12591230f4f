#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QPromise>

#include <memory>
#include <utility>

namespace vn {

// The promise a job on Qt's pool fulfils, whose result `done` takes on
// `owner`'s thread once the job has finished: the window never waits for it.
// The watcher lives under `owner`, so an owner gone first takes the result
// with it while the job runs to its end on its own. A job that gives no
// result calls nothing.
template <typename Result, typename Done>
std::shared_ptr<QPromise<Result>> resultOnOwnerThread(QObject* owner, Done done)
{
    auto* watcher = new QFutureWatcher<Result>(owner);
    QObject::connect(watcher, &QFutureWatcher<Result>::finished, owner, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        if (watcher->future().resultCount() > 0)
            done(watcher->future().result());
    });
    auto promise = std::make_shared<QPromise<Result>>();
    watcher->setFuture(promise->future());
    return promise;
}

} // namespace vn
