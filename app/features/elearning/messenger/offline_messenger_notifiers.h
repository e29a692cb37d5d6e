#pragma once

// The messenger's stored conversations and a conversation's stored messages, as the
// messenger and chat screens show them: the stored copy at once, refreshed from Moodle in
// the background right after; the stored copy stays when the refresh fails.

#include "core/async/shared_task.h"
#include "core/auth/session_scope.h"
#include "core/state/provider_container.h"
#include "core/time/scheduler.h"
#include "features/elearning/messenger/messaging_models.h"
#include "features/elearning/client/moodle_failure.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class MessengerRepository;

enum class OfflineListStatus { loading, data, error };

// What every list notifier publishes beside its items.
struct OfflineListMeta {
    OfflineListStatus status = OfflineListStatus::loading;
    // Why the list could not be shown (status error).
    std::optional<MoodleFailure> error;
    // What is shown is the stored copy: until a refresh succeeds, and again after one fails.
    bool isOffline = true;
    // When the stored copy was written; nothing when it never was.
    std::optional<DateTime> savedAt;

    bool operator==(const OfflineListMeta &) const = default;
};

// The published state of a notifier; each change is a new copy.
template <typename T>
struct OfflineListState : OfflineListMeta {
    QList<T> items;

    bool operator==(const OfflineListState &) const = default;
};

using OfflineConversationsState = OfflineListState<Conversation>;

struct OfflineMessagesState : OfflineListState<Message> {
    qint64 nextOffset = 0;      // the offset of the next older page
    bool hasMore = true;        // an older page may exist
    bool isLoadingMore = false; // an older page is being loaded

    bool operator==(const OfflineMessagesState &) const = default;
};

// What a notifier keeps of the session it serves: the repository it holds while it lives,
// the snapshot of its last build and the generation that build and disposal advance. A
// result is applied only while its generation is the latest and the snapshot is current.
class MessengerNotifierSession {
public:
    explicit MessengerNotifierSession(state::ProviderContainer &container);
    ~MessengerNotifierSession();
    MessengerNotifierSession(const MessengerNotifierSession &) = delete;
    MessengerNotifierSession &operator=(const MessengerNotifierSession &) = delete;

    // A new generation with the repository and the session's snapshot read anew. Throws
    // what reading them throws (no active session, a store that is not open); the
    // generation has advanced all the same.
    quint64 rebuild();
    bool isCurrent(quint64 generation) const;
    quint64 generation() const { return m_generation; }
    const std::shared_ptr<MessengerRepository> &repository() const { return m_repository; }
    // Runs `start` on the next turn of the scheduler (a zero delay), unless disposed first.
    void startSoon(QObject *context, std::function<void()> start);
    // Drops every running result, cancels the pending start and lets the repository go.
    void dispose();
    bool isDisposed() const { return m_disposed; }

private:
    QPointer<state::ProviderContainer> m_container;
    std::shared_ptr<SessionScope> m_scope;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<MessengerRepository> m_repository;
    state::ProviderSubscription m_subscription;
    std::optional<SessionSnapshot> m_snapshot;
    TimerHandle m_start;
    quint64 m_generation = 0;
    bool m_disposed = false;
};

template <typename Notifier>
struct OfflineListSteps;

// What the two messenger notifiers share: the session they serve, the status they publish
// and a new build whenever the repository they hold is replaced.
class OfflineMessengerNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by the application")
    Q_PROPERTY(bool loading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(bool isOffline READ isOffline NOTIFY stateChanged)
    Q_PROPERTY(QDateTime savedAt READ savedAtTime NOTIFY stateChanged)
public:
    ~OfflineMessengerNotifier() override;

    // The provider's disposal: running work drops its result.
    void dispose();

    bool isLoading() const { return meta().status == OfflineListStatus::loading; }
    bool hasError() const { return meta().status == OfflineListStatus::error; }
    QString errorText() const;
    bool isOffline() const { return meta().isOffline; }
    QDateTime savedAtTime() const;

Q_SIGNALS:
    void stateChanged();

protected:
    explicit OfflineMessengerNotifier(state::ProviderContainer &container, QObject *parent);
    virtual const OfflineListMeta &meta() const = 0;
    virtual void build() = 0;

    MessengerNotifierSession m_session;
};

// The student's stored conversations, latest first. Built when first read: the stored
// list, then a full sync (syncRecentConversations) started on a zero delay. A failed
// refresh keeps (or reads again) the stored list; it shows the failure only when nothing
// is stored and the list was never saved.
class OfflineConversationsNotifier final : public OfflineMessengerNotifier {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by the application")
    Q_PROPERTY(QVariantList conversations READ conversationList NOTIFY stateChanged)
public:
    using Item = Conversation;
    using State = OfflineConversationsState;

    explicit OfflineConversationsNotifier(state::ProviderContainer &container, QObject *parent = nullptr);
    ~OfflineConversationsNotifier() override;

    const State &state() const { return m_state; }
    // Runs a background refresh of its own and completes when it has ended; its failure
    // shows in the state, never here.
    QCoro::Task<> refresh();

    QVariantList conversationList() const;

private:
    friend struct OfflineListSteps<OfflineConversationsNotifier>;

    const OfflineListMeta &meta() const override { return m_state; }
    void build() override;
    QCoro::Task<MoodleResult<QList<Conversation>>> readLocal(std::shared_ptr<MessengerRepository> repository) const;
    QString savedAtKey() const;
    void startBackgroundRefresh();
    void publish(State next);
    static QCoro::Task<> runRefresh(QPointer<OfflineConversationsNotifier> self);

    State m_state;
};

// The stored messages of one conversation, newest first, with paging back to older ones.
// Built like the conversations; the background refresh reads the newest page
// (syncMessagesPage) and is shared by the build, refresh() and loadMore().
class OfflineMessagesNotifier final : public OfflineMessengerNotifier {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by the application")
    Q_PROPERTY(qint64 conversationId READ conversationId CONSTANT)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY stateChanged)
    Q_PROPERTY(bool isLoadingMore READ isLoadingMore NOTIFY stateChanged)
    Q_PROPERTY(QVariantList messages READ messageList NOTIFY stateChanged)
public:
    using Item = Message;
    using State = OfflineMessagesState;

    OfflineMessagesNotifier(state::ProviderContainer &container, qint64 conversationId, QObject *parent = nullptr);
    ~OfflineMessagesNotifier() override;

    qint64 conversationId() const { return m_conversationId; }
    const State &state() const { return m_state; }
    // Starts paging from the newest page again and waits for the shared refresh.
    QCoro::Task<> refresh();
    // The next older page, after a running refresh; at once when nothing is to be loaded.
    // A failure of the page comes back here and leaves the paging as it was.
    QCoro::Task<MoodleResult<Unit>> loadMore();

    bool hasMore() const { return m_state.hasMore; }
    bool isLoadingMore() const { return m_state.isLoadingMore; }
    // A refresh from Moodle is on its way (the build's, refresh()'s or a send's); its
    // start and end emit stateChanged. An older page asked for meanwhile waits for it.
    bool isRefreshing() const { return m_refreshInFlight.has_value(); }
    QVariantList messageList() const;

private:
    friend struct OfflineListSteps<OfflineMessagesNotifier>;

    const OfflineListMeta &meta() const override { return m_state; }
    void build() override;
    QCoro::Task<MoodleResult<QList<Message>>> readLocal(std::shared_ptr<MessengerRepository> repository) const;
    QString savedAtKey() const;
    void startBackgroundRefresh();
    QCoro::Task<> sharedRefresh();
    // The marked refresh has not ended yet.
    bool refreshRunning() const { return m_refreshInFlight && !m_refreshInFlight->isDone(); }
    void publish(State next);
    static QCoro::Task<> runRefresh(QPointer<OfflineMessagesNotifier> self);
    static QCoro::Task<> forgetRefreshWhenDone(QPointer<OfflineMessagesNotifier> self,
                                               async::SharedTask<void> refresh, quint64 run);

    qint64 m_conversationId;
    State m_state;
    std::optional<async::SharedTask<void>> m_refreshInFlight;
    quint64 m_refreshRuns = 0;
};

// The messenger's list, kept while a screen listens to it; logout disposes it.
extern const state::Provider<OfflineConversationsNotifier> offlineConversationsNotifierProvider;
// One notifier per conversation id ("offlineMessagesNotifierProvider(<id>)"), shared by
// every screen that shows that conversation; logout disposes every member.
extern const state::ProviderFamily<OfflineMessagesNotifier, qint64> offlineMessagesNotifierProvider;

} // namespace kelmor
