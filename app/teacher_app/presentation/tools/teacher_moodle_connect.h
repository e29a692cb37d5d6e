#pragma once

// "Вход в Moodle": obtains a Moodle web-service token, with the ЭОС login and password or
// through the university website in a browser, and hands it to the account's token
// operation. The password lives only in its field and is cleared as soon as a token
// exists; neither is ever written to a log. The route answers true once connected.

#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "teacher_app/data/teacher_moodle_sso.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor::teacher {

// What the workspace lends the screen.
struct TeacherMoodleConnectOperations {
    // Connects the token to the teacher's account.
    std::function<QCoro::Task<TeacherResult<std::monostate>>(QString token)> connectToken;
    // Why Moodle is not connected yet.
    std::optional<QString> notice;
    // Exchanges the ЭОС login and password for a token.
    std::function<QCoro::Task<TeacherResult<QString>>(QString login, QString password)> passwordToken;
};

// The website way's pieces: a fresh sign-in attempt, and the browser that returns the
// callback (this desktop has no native browser component, so it answers at once).
struct TeacherMoodleWebsite {
    std::function<TeacherResult<std::shared_ptr<TeacherMoodleSsoAttempt>>()> newAttempt;
    std::function<QCoro::Task<Result<QString, TeacherMoodleBrowserError>>(QUrl url, QString scheme)> open;
    std::function<QCoro::Task<>()> cancel;
};

class TeacherMoodleConnectController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherMoodleConnectController::open")
    Q_PROPERTY(QString login READ login WRITE setLogin NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool verifying READ verifying NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString notice READ notice CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)

public:
    static inline const QString kBlank = QStringLiteral("Введите логин и пароль ЭОС.");
    static inline const QString kGeneral =
        QStringLiteral("Не удалось подключить Moodle. Повторите вход при доступной связи.");
    static inline const QString kTimedOut = QStringLiteral("Время входа истекло. Нажмите «Войти через ЛАРИ» ещё раз.");
    static inline const QString kCancelled = QStringLiteral("Вход отменён. Можно попробовать снова.");
    static inline const QString kNoBrowser =
        QStringLiteral("Не удалось открыть браузер. Установите или включите браузер на компьютере.");
    static inline const QString kNoNativeSide =
        QStringLiteral("Вход через сайт пока доступен в приложении для Android и iPhone.");
    static inline const QString kWebsiteFailed = QStringLiteral(
        "Не удалось подтвердить вход в Moodle. Попробуйте ещё раз. Пароль вводится только на сайте ЛАРИ.");

    TeacherMoodleConnectController(state::ProviderContainer &container, TeacherMoodleConnectOperations operations,
                                   TeacherMoodleWebsite website, QObject *parent = nullptr);
    ~TeacherMoodleConnectController() override;

    // The operations the workspace lends for `repository`: the token connection of the
    // offline wrapper (or of the live repository itself) and the password exchange of the
    // live backend; none without a live backend.
    static std::optional<TeacherMoodleConnectOperations> operationsFor(std::shared_ptr<TeacherRepository> repository);
    // The website way of this desktop.
    static TeacherMoodleWebsite desktopWebsite(state::ProviderContainer &container);

    // Pushes the screen and answers true once it closed after a successful connection.
    static QCoro::Task<bool> open(state::ProviderContainer &container, TeacherMoodleConnectOperations operations);

    QString login() const { return m_login; }
    void setLogin(const QString &login);
    QString password() const { return m_password; }
    void setPassword(const QString &password);
    bool busy() const { return m_busy; }
    bool verifying() const { return m_verifying; }
    QString error() const { return m_error; }
    QString notice() const { return m_operations.notice.value_or(QString()); }
    TeacherAppearance *appearance() const { return m_appearance.get(); }
    qint64 attempt() const { return m_attempt; }
    // Set once a token was connected; the route then closes with true.
    bool connected() const { return m_connected; }

    // "Подключить в приложении".
    Q_INVOKABLE void passwordConnect();
    // "Войти через ЛАРИ".
    Q_INVOKABLE void websiteConnect();
    // "Отменить вход", during the browser step.
    Q_INVOKABLE void cancel();

    // What the actions run, for callers that wait.
    QCoro::Task<> passwordConnectNow();
    QCoro::Task<> websiteConnectNow();

Q_SIGNALS:
    void changed();

private:
    void setRoute(Navigator::RouteId id) { m_route = id; }
    void start(bool verifying);
    void succeed();
    // The failure of the current attempt, shown; busy and verifying go off.
    void fail(const QString &text);
    static QCoro::Task<> runPassword(QPointer<TeacherMoodleConnectController> self, qint64 attempt,
                                     TeacherMoodleConnectOperations operations, QString login, QString password);
    static QCoro::Task<> runWebsite(QPointer<TeacherMoodleConnectController> self, qint64 attempt,
                                    TeacherMoodleConnectOperations operations, TeacherMoodleWebsite website,
                                    std::shared_ptr<TeacherMoodleSsoAttempt> sso);
    static QCoro::Task<> cancelBrowser(TeacherMoodleWebsite website);
    static QString browserFailureText(const TeacherMoodleBrowserError &error);

    state::ProviderContainer &m_container;
    TeacherMoodleConnectOperations m_operations;
    TeacherMoodleWebsite m_website;
    std::shared_ptr<TeacherAppearance> m_appearance;
    std::optional<Navigator::RouteId> m_route;
    std::shared_ptr<TeacherMoodleSsoAttempt> m_sso;
    QString m_login;
    QString m_password;
    bool m_busy = false;
    bool m_verifying = false;
    bool m_connected = false;
    QString m_error;
    qint64 m_attempt = 0;
};

} // namespace kelmor::teacher
