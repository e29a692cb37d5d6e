#pragma once

#include "core/async/deferred.h"
#include "core/auth/session_task_registry.h"
#include "core/state/provider_container.h"
#include "core/time/scheduler.h"
#include "features/elearning/client/moodle_failure.h"
#include "features/elearning/messenger/messaging_models.h"
#include "features/elearning/people/moodle_user.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class ElearningApiClient;
class OfflineConversationsNotifier;
class SnackBars;

// The users a search text finds, for the messenger's search: the people's room reads them
// (PeopleApi::searchUsers), and the composition hands the read in (installSectionLinks); by
// default nobody is found.
struct MessengerUserSearch {
    std::function<QCoro::Task<MoodleResult<QList<MoodleUser>>>(ElearningApiClient &client, QString text)> search;
};
extern const state::Provider<MessengerUserSearch> messengerUserSearchProvider;

// The logic of MessengerDashboardScreen ("Сообщения"): the stored conversations at once,
// refreshed from Moodle; a search for Moodle users that waits for a pause in typing; the
// incoming contact requests with their dialog.
class MessengerDashboardController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The messenger's controller comes with its page")
    // "loading", "error", "empty" or "list".
    Q_PROPERTY(QString listState READ listState NOTIFY conversationsChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY conversationsChanged)
    // [{id, name, avatar, online, preview, unread}] latest first.
    Q_PROPERTY(QVariantList conversations READ conversations NOTIFY conversationsChanged)
    Q_PROPERTY(bool showSavedNotice READ showSavedNotice NOTIFY conversationsChanged)
    Q_PROPERTY(QDateTime savedAt READ savedAt NOTIFY conversationsChanged)
    Q_PROPERTY(bool searchMode READ searchMode NOTIFY searchChanged)
    Q_PROPERTY(bool searchLoading READ searchLoading NOTIFY searchChanged)
    Q_PROPERTY(QString searchText READ searchText NOTIFY searchChanged)
    // [{id, name, avatar, department}].
    Q_PROPERTY(QVariantList searchResults READ searchResults NOTIFY searchChanged)
    // [{userId, name, avatar}].
    Q_PROPERTY(QVariantList contactRequests READ contactRequests NOTIFY requestsChanged)
public:
    static constexpr std::chrono::milliseconds kSearchPause{500};

    explicit MessengerDashboardController(state::ProviderContainer &container, QObject *parent = nullptr);
    ~MessengerDashboardController() override;

    // Pushes the page on its own (a notification's "messenger").
    static bool open(state::ProviderContainer &container);
    // Starts the messenger's polling of the run (harmless while it polls); the portal's
    // load asks for it.
    static void startMessengerPolling(state::ProviderContainer &container);

    QString listState() const;
    QString errorText() const;
    QVariantList conversations() const;
    bool showSavedNotice() const;
    QDateTime savedAt() const;
    bool searchMode() const { return m_searchMode; }
    bool searchLoading() const { return m_searchLoading; }
    QString searchText() const { return m_searchText; }
    QVariantList searchResults() const;
    QVariantList contactRequests() const;
    const QList<MoodleUser> &results() const { return m_results; }
    const QList<ContactRequest> &requests() const { return m_requests; }
    bool searchPending() const { return m_debounce.isActive(); }

    // The search action: off clears the field first; then the mode switches.
    Q_INVOKABLE void toggleSearch();
    // Escape in search mode.
    Q_INVOKABLE void leaveSearch();
    Q_INVOKABLE void setSearchText(const QString &text);
    // Pull to refresh and "Повторить": the list, then the requests.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void openConversation(int index);
    Q_INVOKABLE void chatWithResult(int index);
    Q_INVOKABLE void openResultProfile(int index);
    Q_INVOKABLE void acceptRequest(int index);
    Q_INVOKABLE void declineRequest(int index);

Q_SIGNALS:
    void conversationsChanged();
    void searchChanged();
    void requestsChanged();

private:
    void runSearch(const QString &text);
    static QCoro::Task<> search(QPointer<MessengerDashboardController> self, QString text);
    static QCoro::Task<> loadContactRequests(QPointer<MessengerDashboardController> self);
    static QCoro::Task<> refreshAll(QPointer<MessengerDashboardController> self);
    static QCoro::Task<> answerRequest(QPointer<MessengerDashboardController> self, qint64 requester, bool accept);
    static QCoro::Task<> afterChat(QPointer<MessengerDashboardController> self, async::Deferred<QVariant> finished,
                                   bool reloadRequests);
    void openChat(qint64 userId, QString name, QString image, std::optional<qint64> conversationId, bool fromSearch);
    void refreshConversations();

    QPointer<state::ProviderContainer> m_container;
    std::shared_ptr<ElearningApiClient> m_client;
    std::function<QCoro::Task<MoodleResult<QList<MoodleUser>>>(ElearningApiClient &client, QString text)> m_searchUsers;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<SnackBars> m_snackBars;
    std::shared_ptr<OfflineConversationsNotifier> m_conversations;
    state::ProviderSubscription m_subscription;
    SessionTaskRegistry::Unregister m_unregister;

    std::optional<qint64> m_currentUserId;
    QList<ContactRequest> m_requests;
    bool m_searchMode = false;
    bool m_searchLoading = false;
    QString m_searchText;
    QList<MoodleUser> m_results;
    TimerHandle m_debounce;
};

} // namespace kelmor
