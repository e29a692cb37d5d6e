#pragma once

#include "core/state/provider_container.h"

#include <QList>
#include <QString>

namespace kelmor::state {

// A provider (or a whole family) whose instances belong to the signed-in session: logout
// disposes it, so that its next read builds one for the next session. Declaring it is
// all it takes:
//
//     const state::Provider<SyncManager> syncManagerProvider = state::sessionScoped(
//         state::Provider<SyncManager>{QStringLiteral("syncManagerProvider"), …});
//
// Logout disposes the declared providers in the order it keeps (see
// SessionLogoutCoordinator::disposalOrder); one missing from that order is still disposed,
// after the others.
struct SessionScopedDeclaration {
    QString name;        // the provider's name, or the family's
    bool family = false; // every member of the family goes

    bool operator==(const SessionScopedDeclaration &) const = default;
};

// Every declaration of the program, in the order they were made.
QList<SessionScopedDeclaration> sessionScopedDeclarations();

namespace detail {
void declareSessionScoped(const QString &name, bool family);
void withdrawSessionScoped(const QString &name);
} // namespace detail

template <typename T>
Provider<T> sessionScoped(Provider<T> provider)
{
    detail::declareSessionScoped(provider.name, false);
    return provider;
}

template <typename T, typename Arg>
ProviderFamily<T, Arg> sessionScoped(ProviderFamily<T, Arg> family)
{
    detail::declareSessionScoped(family.name, true);
    return family;
}

// Disposes what the declaration names: the provider, or every member of the family.
void disposeSessionScoped(ProviderContainer &container, const SessionScopedDeclaration &declaration);

// A declaration that lasts only as long as this object (a test's own provider).
class TemporarySessionScoped {
public:
    template <typename T>
    explicit TemporarySessionScoped(const Provider<T> &provider)
        : m_name(provider.name)
    {
        detail::declareSessionScoped(m_name, false);
    }
    template <typename T, typename Arg>
    explicit TemporarySessionScoped(const ProviderFamily<T, Arg> &family)
        : m_name(family.name)
    {
        detail::declareSessionScoped(m_name, true);
    }
    ~TemporarySessionScoped() { detail::withdrawSessionScoped(m_name); }
    TemporarySessionScoped(const TemporarySessionScoped &) = delete;
    TemporarySessionScoped &operator=(const TemporarySessionScoped &) = delete;

private:
    QString m_name;
};

} // namespace kelmor::state
