#pragma once

#include "core/auth/session_scope.h"
#include "core/auth/student_session_route.h"
#include "core/state/provider_container.h"
#include "features/elearning/client/moodle_failure.h"
#include "features/elearning/people/moodle_user.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class ElearningApiClient;
class SnackBars;

// How the profile opens a chat with its user. The chat's room opens profiles itself, so
// the composition hands this in (installSectionLinks); by default nothing opens.
struct ProfileChatOpener {
    std::function<void(state::ProviderContainer &container, qint64 userId, QString fullName, QString imageUrl)> open;
};
extern const state::Provider<ProfileChatOpener> profileChatOpenerProvider;

// How the profile asks its user for contact ("Добавить в контакты"): a messaging action of
// the chat's room (MessengerApi::createContactRequest), which the composition hands in
// (installSectionLinks); by default nothing is sent and the request counts as refused.
struct ProfileContactRequest {
    std::function<QCoro::Task<MoodleResult<bool>>(ElearningApiClient &client, qint64 userId)> send;
};
extern const state::Provider<ProfileContactRequest> profileContactRequestProvider;

// The logic of UserProfileScreen ("Профиль"): one Moodle user's profile, bound to the
// session it was opened in, with "Написать сообщение" and "Добавить в контакты".
class UserProfileController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The profile's controller comes with the screen")
    Q_PROPERTY(kelmor::StudentSessionRoute *route READ route CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // The profile could not be loaded (a failure, no such user or another user).
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    // {fullName, department, email, description, online, avatar} of the loaded user.
    Q_PROPERTY(QVariantMap user READ user NOTIFY changed)
    Q_PROPERTY(bool adding READ adding NOTIFY changed)
    // The loaded user is the signed-in one: no contact request to oneself.
    Q_PROPERTY(bool own READ own NOTIFY changed)
public:
    struct Dependencies {
        std::shared_ptr<SessionScope> scope;
        std::shared_ptr<ElearningApiClient> client;
        std::shared_ptr<SnackBars> snackBars;
        // Opens the chat with the loaded user; may be empty.
        std::function<void(qint64 userId, QString fullName, QString imageUrl)> openChat;
        // Asks the loaded user for contact (ProfileContactRequest).
        std::function<QCoro::Task<MoodleResult<bool>>(ElearningApiClient &client, qint64 userId)> sendContactRequest;
    };

    UserProfileController(Dependencies dependencies, qint64 userId, std::optional<SessionSnapshot> session,
                          QObject *parent = nullptr);
    ~UserProfileController() override;

    // Pushes the profile of `userId` for `session` (nothing: the current one).
    static bool open(state::ProviderContainer &container, qint64 userId,
                     std::optional<SessionSnapshot> session = std::nullopt);
    // The same page in place of the top route (the teacher lookup's way out).
    static bool replaceTop(state::ProviderContainer &container, qint64 userId, std::optional<SessionSnapshot> session);

    StudentSessionRoute *route() const { return m_route; }
    qint64 userId() const { return m_userId; }
    bool loading() const { return m_loading; }
    bool failed() const { return !m_loading && (!m_error.isEmpty() || !m_user); }
    // The failure's text; the page does not show it.
    QString errorText() const { return m_error; }
    QVariantMap user() const;
    bool adding() const { return m_adding; }
    bool own() const { return m_own; }

    // Loads the profile again ("Повторить").
    Q_INVOKABLE void reload();
    Q_INVOKABLE void addContact();
    Q_INVOKABLE void writeMessage();

Q_SIGNALS:
    void changed();

private:
    static bool show(state::ProviderContainer &container, qint64 userId, std::optional<SessionSnapshot> session,
                     bool replacing);
    static QCoro::Task<> load(QPointer<UserProfileController> self);
    static QCoro::Task<> requestContact(QPointer<UserProfileController> self);

    Dependencies m_deps;
    qint64 m_userId;
    StudentSessionRoute *m_route;
    std::optional<MoodleUser> m_user;
    QString m_error;
    bool m_loading = true;
    bool m_adding = false;
    bool m_own = false;
    quint64 m_loads = 0;
};

} // namespace kelmor
