#include "core/state/session_scoped.h"

#include <QMutex>
#include <QMutexLocker>

namespace kelmor::state {

namespace {

// Filled while the program's statics are initialised (each declaration is a static of
// its own translation unit), so it is reached through a function.
struct Declarations {
    QMutex mutex;
    QList<SessionScopedDeclaration> list;
};

Declarations &declarations()
{
    static Declarations all;
    return all;
}

} // namespace

QList<SessionScopedDeclaration> sessionScopedDeclarations()
{
    Declarations &all = declarations();
    QMutexLocker locker(&all.mutex);
    return all.list;
}

namespace detail {

void declareSessionScoped(const QString &name, bool family)
{
    Declarations &all = declarations();
    QMutexLocker locker(&all.mutex);
    all.list.append(SessionScopedDeclaration{name, family});
}

void withdrawSessionScoped(const QString &name)
{
    Declarations &all = declarations();
    QMutexLocker locker(&all.mutex);
    for (qsizetype i = all.list.size() - 1; i >= 0; --i) {
        if (all.list.at(i).name == name) {
            all.list.removeAt(i);
            return;
        }
    }
}

} // namespace detail

void disposeSessionScoped(ProviderContainer &container, const SessionScopedDeclaration &declaration)
{
    if (declaration.family)
        container.invalidateFamily(declaration.name);
    else
        container.invalidate(declaration.name);
}

} // namespace kelmor::state
