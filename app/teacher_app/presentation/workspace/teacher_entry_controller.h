#pragma once

// The front door of the teacher side: the staff sign-in, the demonstration and the silent
// reopening of the last account on this computer. The entry owns the repository it makes:
// it hands it with the staff profiles to the workspace and disposes it once the workspace
// route has closed, or at once when the entry goes first.

#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"
#include "teacher_app/presentation/workspace/teacher_notification_navigation.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelmor::teacher {

class TeacherEntryController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherEntryController::open")
    Q_PROPERTY(QString login READ login WRITE setLogin NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // The last sign-in met a damaged offline file of its account: startAfresh() is offered.
    Q_PROPERTY(bool canStartAfresh READ canStartAfresh NOTIFY changed)
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)

public:
    static inline const QString kEmptyFields = QStringLiteral("Введите логин и пароль ЛАРИ.");
    static inline const QString kSignInFailed = QStringLiteral("Не удалось войти. Проверьте соединение.");
    static inline const QString kNothingSaved = QStringLiteral(
        "На этом устройстве ещё нет сохранённых данных преподавателя. Первый вход нужен с интернетом.");
    static inline const QString kVaultFailed =
        QStringLiteral("Не удалось открыть защищённое офлайн-хранилище. Сохранённые данные не удалены.");
    static inline const QString kVaultComponentMissing = QStringLiteral(
        "Программа не может открыть свои защищённые файлы на этом компьютере: не хватает одного из её "
        "компонентов. Переустановите программу. Сохранённые данные не удалены.");
    static inline const QString kLostKey = QStringLiteral(
        "Ключ защищённого офлайн-хранилища пропал из системной связки ключей, поэтому сохранённые на этом "
        "компьютере офлайн-данные преподавателя удалены: неотправленные отметки посещаемости и черновики.");

    // A repository ready for the workspace, with its staff profiles.
    struct Opened {
        std::shared_ptr<TeacherRepository> repository;
        std::vector<TeacherProfile> profiles;
    };
    // Where the repositories come from: the live and demo backends, the account of a
    // signed-in backend, the last account saved on this computer (nothing when none).
    struct Backends {
        std::function<std::unique_ptr<TeacherRepository>(bool demo)> create;
        std::function<QCoro::Task<TeacherResult<std::shared_ptr<TeacherRepository>>>(
            std::unique_ptr<TeacherRepository> backend, std::vector<TeacherProfile> profiles, QString login)>
            connect;
        std::function<QCoro::Task<TeacherResult<std::optional<Opened>>>()> restore;
        // Moves the damaged offline files of the login's account aside (optional).
        std::function<QCoro::Task<TeacherResult<QStringList>>(QString login)> startAfresh;
        // Stored entries removed since the last call because the vaults' key was gone (optional).
        std::function<int()> removedForLostKey;
        // Pushes the workspace over the repository and its staff profiles.
        std::function<std::optional<Navigator::Route>(std::shared_ptr<TeacherRepository>, QList<TeacherProfile>)>
            openWorkspace;

        // The real ones: the university and Moodle of the run, the vaults of this computer.
        static Backends of(state::ProviderContainer &container);
    };

    TeacherEntryController(state::ProviderContainer &container, Backends backends, QObject *parent = nullptr);
    ~TeacherEntryController() override;

    // Pushes the entry screen on the root navigator (the route "/teacher/entry").
    static std::optional<Navigator::Route> open(state::ProviderContainer &container);
    static std::optional<Navigator::Route> open(state::ProviderContainer &container, Backends backends);

    QString login() const { return m_login; }
    void setLogin(const QString &login);
    QString password() const { return m_password; }
    void setPassword(const QString &password);
    bool busy() const { return m_busy; }
    QString errorText() const { return m_errorText; }
    TeacherAppearance *appearance() const { return m_appearance.get(); }
    bool canStartAfresh() const { return !m_damagedLogin.isEmpty(); }

    // The sign-in ("Войти", Enter in the password) or the demonstration.
    Q_INVOKABLE void enter(bool demo);
    // Reopens the saved account: silent when automatic, else with busy and its texts.
    Q_INVOKABLE void offline(bool automatic = false);
    // After a damaged offline file stopped the sign-in: keeps the file aside, starts the
    // account's offline data afresh and signs in again.
    Q_INVOKABLE void startAfresh();

    // What the actions run, for callers that wait.
    QCoro::Task<> enterNow(bool demo);
    QCoro::Task<> offlineNow(bool automatic);
    QCoro::Task<> startAfreshNow();

Q_SIGNALS:
    void changed();

private:
    struct Held;

    // The route this screen is shown on: registers with the routing object and reopens
    // the saved account after the first frame.
    void attach(Navigator::RouteId route);
    // A reminder waits while this screen is on top: the saved account opens for it.
    void resumeNotification();
    bool isCurrent() const;
    // The workspace route over `opened`, awaited to its end.
    static QCoro::Task<> showWorkspace(QPointer<TeacherEntryController> self, Opened opened);

    static QCoro::Task<> runEnter(QPointer<TeacherEntryController> self, bool demo);
    static QCoro::Task<> runOffline(QPointer<TeacherEntryController> self, bool automatic);
    static QCoro::Task<> runStartAfresh(QPointer<TeacherEntryController> self);
    // Shows, once, that the vaults' lost key took the stored entries with it; true when it did.
    bool showLostKeyNotice();
    void setBusy(bool busy);
    void setError(const QString &text);

    state::ProviderContainer &m_container;
    Backends m_backends;
    std::shared_ptr<Navigator> m_navigator;
    std::shared_ptr<TeacherAppearance> m_appearance;
    std::shared_ptr<TeacherNotificationNavigation> m_routing;
    TeacherNotificationNavigation::Registration m_registration;
    std::optional<Navigator::RouteId> m_route;
    std::vector<std::shared_ptr<Held>> m_held; // every repository made and not yet disposed
    QString m_login;
    QString m_password;
    QString m_errorText;
    QString m_damagedLogin; // the login whose sign-in met a damaged offline file
    bool m_busy = false;
    bool m_restoring = false;
    bool m_started = false;
    bool m_resumeScheduled = false;
    qint64 m_attempt = 0;
};

} // namespace kelmor::teacher
