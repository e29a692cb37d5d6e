/*
 * Turns a status into the word that QML reads from AuthState, derives the loading state from the
 * current one, and decides whether there is a session to show.
 */
#include "core/auth/auth_state.h"

namespace kelmor {

QString nameOf(AuthStatus status)
{
    switch (status) {
    case AuthStatus::unknown:
        return QStringLiteral("unknown");
    case AuthStatus::loading:
        return QStringLiteral("loading");
    case AuthStatus::authenticated:
        return QStringLiteral("authenticated");
    case AuthStatus::offline:
        return QStringLiteral("offline");
    case AuthStatus::unauthenticated:
        return QStringLiteral("unauthenticated");
    }
    return QStringLiteral("unknown");
}

AuthState AuthState::loading() const
{
    AuthState next = *this;
    next.status = AuthStatus::loading;
    next.error.reset();
    return next;
}

bool AuthState::hasSession() const
{
    // An authenticated or offline status without a student id still answers false.
    return (status == AuthStatus::authenticated || status == AuthStatus::offline) && studentId.has_value();
}

} // namespace kelmor
