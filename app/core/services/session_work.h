#pragma once

#include "core/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>

namespace kelmor {

// Work that runs for a signed-in student (the messenger's polling, the next-class
// reminders). The feature that owns a piece declares how to stop it, beside its provider;
// the logout asks every declared piece to stop, then waits for each in the order of
// declaration, before the session's state goes.
using SessionWorkStop = std::function<QCoro::Task<>(state::ProviderContainer &)>;

struct SessionWork {
    QString name; // for the log: "stopping <name>"
    SessionWorkStop stop;
};

// Returns true so that it can initialise a constant.
bool declareSessionWork(const QString &name, SessionWorkStop stop);

// Every declared piece, in the order of declaration.
QList<SessionWork> sessionWork();

} // namespace kelmor
