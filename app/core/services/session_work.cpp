/*
 * Keeps the declared work in one list built on first use, so declarations made during static
 * initialisation find it ready.
 */
#include "core/services/session_work.h"

#include <utility>

namespace kelmor {

namespace {

QList<SessionWork> &declarations()
{
    static QList<SessionWork> list;
    return list;
}

} // namespace

bool declareSessionWork(const QString &name, SessionWorkStop stop)
{
    declarations().append({name, std::move(stop)});
    return true;
}

QList<SessionWork> sessionWork()
{
    return declarations();
}

} // namespace kelmor
