#pragma once

#include "core/time/scheduler.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QQmlEngine;

namespace kelmor {

// A single shot for QML on the application's scheduler (so FakeScheduler drives it in
// tests): `interval` milliseconds after start() it emits `triggered` once, unless it was
// stopped, started again or has gone with its item by then.
//
//     OneShotTimer { id: notice; interval: 2000; onTriggered: banner.visible = true }
//     Component.onCompleted: notice.start()
class OneShotTimer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)

public:
    explicit OneShotTimer(QObject *parent = nullptr);
    ~OneShotTimer() override;

    int interval() const { return m_interval; }
    void setInterval(int milliseconds);
    bool running() const { return m_pending.isActive(); }

    // Starts the wait, or starts it again from now.
    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();

Q_SIGNALS:
    void intervalChanged();
    void runningChanged();
    void triggered();

private:
    Scheduler &scheduler() const;

    int m_interval = 0;
    TimerHandle m_pending;
};

// The scheduler OneShotTimer uses in `engine`: the application's (schedulerProvider),
// installed by the entry point and by tests; real time where none is installed.
void setQmlScheduler(QQmlEngine &engine, const std::shared_ptr<Scheduler> &scheduler);

} // namespace kelmor
