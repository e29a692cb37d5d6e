#pragma once

#include "core/async/shared_task.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class AuthManagerNotifier;

// The texts of the login screen.
namespace login_texts {
inline constexpr char16_t inputTitle[] = u"Ошибка ввода";
inline constexpr char16_t inputMessage[] = u"Пожалуйста, введите логин и пароль.";
inline constexpr char16_t connecting[] = u"Подключение к серверу...";
inline constexpr char16_t loadingProfile[] = u"Загрузка профиля...";
inline constexpr char16_t fallbackError[] = u"Не удалось войти";
inline constexpr char16_t connectionTitle[] = u"Ошибка соединения";
inline constexpr char16_t connectionMessage[] =
    u"Возможно отсутствует интернет-соединение. Повторите попытку позднее, либо отключите VPN.";
inline constexpr char16_t credentialsTitle[] = u"Ошибка входа";
inline constexpr char16_t credentialsMessage[] = u"Неверный логин или пароль. Проверьте введённые данные.";
inline constexpr char16_t storageTitle[] = u"Хранилище паролей недоступно";
} // namespace login_texts

// The logic of LoginScreen: the remember and obscured flags, the sign-in with its
// status text, and the inline error box. The view hands over the two fields' texts; the
// login is sent trimmed, the password exactly as typed, and empty input sends nothing.
class LoginController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A login screen's controller comes with the screen")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool obscured READ obscured NOTIFY changed)
    Q_PROPERTY(bool remember READ remember WRITE setRemember NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString errorTitle READ errorTitle NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)

public:
    struct Dependencies {
        std::shared_ptr<AuthManagerNotifier> auth;
        // Runs after a successful sign-in.
        std::function<void()> onSuccess;
        // The screen is still on the navigator.
        std::function<bool()> isMounted;
        // Opens the teacher's workspace above the login screen.
        std::function<void()> openTeacherWorkspace;
    };

    // The error box for the `error` text of the authentication state.
    struct ErrorBox {
        QString title;
        QString message;
        bool operator==(const ErrorBox &other) const = default;
    };

    explicit LoginController(Dependencies dependencies, QObject *parent = nullptr);
    ~LoginController() override;

    bool loading() const { return m_loading; }
    bool obscured() const { return m_obscured; }
    bool remember() const { return m_remember; }
    void setRemember(bool on);
    const QString &statusText() const { return m_statusText; }
    bool hasError() const { return m_error.has_value(); }
    QString errorTitle() const { return m_error ? m_error->title : QString(); }
    QString errorMessage() const { return m_error ? m_error->message : QString(); }

    // Starts a sign-in with the fields' texts, unless one is running.
    Q_INVOKABLE void submit(const QString &login, const QString &password);
    Q_INVOKABLE void clearError();
    Q_INVOKABLE void toggleObscured();
    Q_INVOKABLE void toggleRemember();
    Q_INVOKABLE void openTeacherWorkspace();

    // Completes when the sign-in started last has finished (at once when none runs).
    QCoro::Task<> settled() const;

    // A connection problem when the text holds one of the connection words (as written)
    // or is the sign-in's text for an unnamed failure, a credentials problem otherwise;
    // a keychain problem has a box of its own.
    static ErrorBox errorFor(const QString &stateError);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> signIn(QString login, QString password);
    bool mounted() const;
    void showError(ErrorBox box);

    Dependencies m_deps;
    bool m_loading = false;
    bool m_obscured = true;
    bool m_remember = true;
    QString m_statusText;
    std::optional<ErrorBox> m_error;
    std::optional<async::SharedTask<void>> m_attempt;
};

} // namespace kelmor
