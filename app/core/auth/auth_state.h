#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kelmor {

// Where the student side stands with its session.
enum class AuthStatus {
    unknown,         // before any check
    loading,         // a restore or a sign-in is running
    authenticated,   // a live session with a student id
    offline,         // no live session, but a stored owner is active: its saved data shows
    unauthenticated, // no session: the login screen is due
};

// "unknown", "loading", …
QString nameOf(AuthStatus status);

// The authentication state of the student side, as one immutable value.
struct AuthState {
    Q_GADGET
    QML_VALUE_TYPE(authState)
    Q_PROPERTY(QString status READ statusName)
    Q_PROPERTY(bool hasSession READ hasSession)
    Q_PROPERTY(bool hasStudentId READ hasStudentId)
    Q_PROPERTY(qint64 studentId READ studentIdOrZero)
    Q_PROPERTY(QString login READ loginText)
    Q_PROPERTY(QString group READ groupText)
    Q_PROPERTY(QString error READ errorText)

public:
    AuthStatus status = AuthStatus::unknown;
    // The owner's student id (> 0) while authenticated or offline.
    std::optional<qint64> studentId;
    std::optional<QString> login;
    std::optional<QString> group;
    // Why there is no session, or what went wrong, in words for the user.
    std::optional<QString> error;

    // The state before any check.
    static AuthState initial() { return AuthState{}; }

    // The same owner, login and group while a restore or sign-in runs; no error.
    AuthState loading() const;

    // Authenticated, or offline, with a student id.
    bool hasSession() const;

    QString statusName() const { return nameOf(status); }
    bool hasStudentId() const { return studentId.has_value(); }
    qint64 studentIdOrZero() const { return studentId.value_or(0); }
    QString loginText() const { return login.value_or(QString()); }
    QString groupText() const { return group.value_or(QString()); }
    QString errorText() const { return error.value_or(QString()); }

    bool operator==(const AuthState &other) const = default;
};

} // namespace kelmor
