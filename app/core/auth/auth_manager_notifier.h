#pragma once

#include "core/async/shared_task.h"
#include "core/auth/auth_state.h"
#include "core/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace kelmor {

class ApiFailure;
class ArdentaApiClient;
class SessionScope;

// The texts the student sees about the end or failure of a session.
namespace auth_texts {
inline constexpr char16_t sessionExpired[] = u"Сессия истекла. Войдите снова.";
inline constexpr char16_t partialCleanup[] = u"Выход выполнен, но часть локальной очистки не завершена.";
inline constexpr char16_t noStudentAccount[] = u"Не удалось определить аккаунт студента.";
inline constexpr char16_t cannotConnect[] = u"Не удалось подключиться к серверу. Проверьте интернет-соединение.";
inline constexpr char16_t serverTooSlow[] =
    u"Сервер не ответил вовремя. Если используете VPN или прокси, отключите его или выберите российский маршрут.";
inline constexpr char16_t sslFailed[] = u"Ошибка SSL-соединения. Если используете VPN, попробуйте его отключить.";
inline constexpr char16_t connectionFailed[] = u"Ошибка подключения к серверу";
// The system's credential storage refused to keep (or to forget) the session, so the
// sign-in did not go ahead: secrets are never kept anywhere less safe.
inline constexpr char16_t secureStorageUnavailable[] =
    u"Системное хранилище паролей недоступно, поэтому вход не выполнен. Проверьте, что служба хранения "
    u"паролей запущена и разблокирована, и повторите попытку.";
} // namespace auth_texts

// Owns the student side's authentication state for the whole run: it turns the
// university client's session into an AuthState, and it is the one place that activates
// the session scope for a signed-in owner or ends it. Sign-in and restore never throw;
// their failures become a state with a text in `error`. Logout runs once at a time:
// concurrent callers share the running one.
class AuthManagerNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The authentication state is provided by the application")
    Q_PROPERTY(kelmor::AuthState state READ state NOTIFY stateChanged)

public:
    // Reads the university client, the session scope and the logout coordinator from
    // `container` each time it needs them. Makes the client's end-of-session callback
    // start a logout with the expiry text.
    explicit AuthManagerNotifier(state::ProviderContainer &container, QObject *parent = nullptr);
    ~AuthManagerNotifier() override;

    const AuthState &state() const { return m_state; }

    // Activates the stored owner without any request; the student id, or nothing when no
    // session was stored with "remember".
    QCoro::Task<std::optional<qint64>> prepareOfflineSession();
    // True when a live session with a student id was restored from the stored one.
    QCoro::Task<bool> restoreSession();
    // Signs in; `remember` keeps credentials and tokens in the secure storage.
    QCoro::Task<bool> login(QString login, QString password, bool remember);
    // Ends the session: clean-up through the logout coordinator, then `unauthenticated`
    // with the closing text.
    QCoro::Task<> logout(bool sessionExpired = false);

    // The user-facing text of a failed sign-in.
    static QString loginFailureText(const ApiFailure &failure);
    // … of any other failure, by the words of its text form.
    static QString loginFailureText(const QString &failureText);

Q_SIGNALS:
    // Emitted on every publication.
    void stateChanged();
    // The same publication with the state before it, for listeners that compare.
    void published(const kelmor::AuthState &previous, const kelmor::AuthState &current);

private:
    struct LogoutRun {
        std::uint64_t run = 0;
        async::SharedTask<void> task;
    };

    QCoro::Task<> runLogout(bool sessionExpired);
    void setState(AuthState next);
    std::shared_ptr<ArdentaApiClient> apiClient() const;
    std::shared_ptr<SessionScope> sessionScope() const;

    QPointer<state::ProviderContainer> m_container;
    AuthState m_state = AuthState::initial();
    std::optional<LogoutRun> m_logout;
    std::uint64_t m_logoutRuns = 0;
};

// Never disposed during the run.
extern const state::Provider<AuthManagerNotifier> authManagerNotifierProvider;

} // namespace kelmor
