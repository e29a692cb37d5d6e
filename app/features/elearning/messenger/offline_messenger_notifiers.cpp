/*
 * Keeps two observable lists, the conversations and the messages of one conversation, and shows
 * the stored copy before asking the network. A build opens a new generation in the session object,
 * reads the stored list, publishes it and schedules a refresh. The refresh syncs through the
 * repository and publishes the new list, or hands its failure to a recovery step that falls back
 * to stored data. Coroutines remember the generation they started in and compare it after waiting,
 * so results of an outdated build or session are dropped. The messages list also pages backwards
 * and shares one running refresh among its callers.
 */
#include "features/elearning/messenger/offline_messenger_notifiers.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/state/core_providers.h"
#include "core/state/session_scoped.h"
#include "features/elearning/messenger/messenger_repository.h"

#include <QVariantMap>

#include <stdexcept>

namespace kelmor {

namespace {

// What a build or a refresh failed with, when it failed by throwing.
MoodleFailure failureOf(std::exception_ptr error)
{
    // Rethrowing is how the type behind an exception_ptr is recovered. The pointer must not be
    // null; the callers here pass std::current_exception() from inside a catch block, where there
    // is one. The stale session is matched first so that it keeps its own kind instead of becoming
    // a general exception.
    try {
        std::rethrow_exception(error);
    } catch (const StaleSessionException &) {
        return MoodleFailure::plain(QStringLiteral("StaleSessionException"), QStringLiteral("session is no longer current"));
    } catch (const std::exception &other) {
        return MoodleFailure::plain(QStringLiteral("Exception"), QString::fromUtf8(other.what()));
    } catch (...) {
        return MoodleFailure::plain(QStringLiteral("Exception"), QStringLiteral("unknown error"));
    }
}

QVariantMap messageVariant(const Message &message)
{
    return {{QStringLiteral("id"), message.id},
            {QStringLiteral("userIdFrom"), message.userIdFrom},
            {QStringLiteral("text"), message.text},
            {QStringLiteral("cleanText"), message.cleanText()},
            {QStringLiteral("timeCreated"), message.timeCreated}};
}

QVariantMap conversationVariant(const Conversation &conversation)
{
    QVariantList members;
    for (const ConversationMember &member : conversation.members) {
        members.append(QVariantMap{{QStringLiteral("id"), member.id},
                                   {QStringLiteral("fullName"), member.fullName},
                                   {QStringLiteral("profileImageUrl"), member.profileImageUrl},
                                   {QStringLiteral("isOnline"), member.isOnline},
                                   {QStringLiteral("isBlocked"), member.isBlocked}});
    }
    // A conversation without messages gives an invalid QVariant under "lastMessage", so the key is
    // present either way.
    const std::optional<Message> last = conversation.lastMessage();
    return {{QStringLiteral("id"), conversation.id},
            {QStringLiteral("unreadCount"), conversation.unreadCount},
            {QStringLiteral("isRead"), conversation.isRead},
            {QStringLiteral("members"), members},
            {QStringLiteral("lastMessage"), last ? QVariant(messageVariant(*last)) : QVariant()}};
}

} // namespace

// --- The session of a notifier ----------------------------------------------------------

MessengerNotifierSession::MessengerNotifierSession(state::ProviderContainer &container)
    : m_container(&container)
    , m_scope(container.read(sessionScopeProvider))
    , m_scheduler(container.read(schedulerProvider))
{
}

MessengerNotifierSession::~MessengerNotifierSession()
{
    // Covers destruction without a preceding dispose(): a start still pending must not fire
    // afterwards.
    m_start.cancel();
}

// Opens a new generation and binds it to the present repository and session. It throws when the
// container is gone, and the caller turns whatever is thrown into an error state.
quint64 MessengerNotifierSession::rebuild()
{
    // These three steps come before anything that can throw. If the rest fails, earlier runs are
    // already outdated, no start is pending, and the empty snapshot makes isCurrent() false for
    // the new generation too.
    ++m_generation;
    m_start.cancel();
    m_snapshot.reset();
    if (!m_container)
        throw std::logic_error("the state container is gone");
    state::ProviderSubscription subscription;
    // The new subscription is taken before the old one is replaced, so the repository provider is
    // not left without a listener between the two, which could dispose it.
    m_repository = m_container->listen(messengerRepositoryProvider, subscription);
    m_subscription = std::move(subscription);
    m_snapshot = m_scope->requireSnapshot();
    return m_generation;
}

bool MessengerNotifierSession::isCurrent(quint64 generation) const
{
    // The generation and the session are separate conditions. A run begun in generation 3 is
    // refused once a rebuild makes it 4, even if the same student is still signed in; a run of
    // generation 4 is refused when its session ends without a rebuild.
    return !m_disposed && generation == m_generation && m_snapshot && m_scope->isCurrent(*m_snapshot);
}

void MessengerNotifierSession::startSoon(QObject *context, std::function<void()> start)
{
    // At most one start is pending; a later request replaces the earlier one.
    m_start.cancel();
    m_start = m_scheduler->singleShot(Duration::zero(), context, std::move(start));
}

void MessengerNotifierSession::dispose()
{
    m_disposed = true;
    // The flag alone would not stop a running load, because OfflineListSteps::building() compares
    // nothing but the generation. Raising it here makes that check fail as well.
    ++m_generation;
    m_start.cancel();
    m_subscription.release();
}

// --- The steps both notifiers share -----------------------------------------------------

template <typename N>
struct OfflineListSteps {
    using Item = typename N::Item;
    using State = typename N::State;
    using ListResult = MoodleResult<QList<Item>>;
    using TimeResult = MoodleResult<std::optional<DateTime>>;

    // The build of generation `g` is still the latest.
    static bool building(const QPointer<N> &self, quint64 g) { return self && self->m_session.generation() == g; }
    // Results of generation `g` may still be shown.
    static bool current(const QPointer<N> &self, quint64 g) { return self && self->m_session.isCurrent(g); }

    // Works on a copy of the state, so fields not named here, such as savedAt and isOffline, keep
    // their values, while the items are dropped.
    static void showFailure(N &notifier, MoodleFailure error)
    {
        State next = notifier.m_state;
        next.status = OfflineListStatus::error;
        next.error = std::move(error);
        next.items.clear();
        notifier.publish(std::move(next));
    }

    // The stored copy first; the background refresh after a zero delay.
    static void build(N &notifier)
    {
        quint64 g = 0;
        try {
            // Without a container or a session there is nothing to read, so the build ends in the
            // error state and no load is started.
            g = notifier.m_session.rebuild();
        } catch (...) {
            showFailure(notifier, failureOf(std::current_exception()));
            return;
        }
        // Items from an earlier build stay in the state while loading; load() replaces them when
        // it publishes.
        State loading = notifier.m_state;
        loading.status = OfflineListStatus::loading;
        loading.error.reset();
        notifier.publish(std::move(loading));
        async::fireAndForget(load(QPointer<N>(&notifier), g), QStringLiteral("read the stored messenger list"));
    }

    static QCoro::Task<> load(QPointer<N> self, quint64 g)
    {
        // `self` needs no check here: build() calls this with a live notifier, and a QCoro task
        // runs at once up to its first wait. The repository is held by the coroutine itself, since
        // a rebuild may replace the session's pointer during a wait.
        const std::shared_ptr<MessengerRepository> repository = self->m_session.repository();
        const QString key = self->savedAtKey();
        std::optional<MoodleFailure> failure;
        try {
            QCoro::Task<ListResult> reading = self->readLocal(repository);
            const ListResult list = co_await std::move(reading);
            // Checks the generation but not the session. If the session ends during the read, the
            // build is still the latest one, and its failure is shown instead of leaving the list
            // in the loading state.
            if (!building(self, g))
                co_return;
            if (list.isError()) {
                showFailure(*self, list.error());
                co_return;
            }
            QCoro::Task<TimeResult> asking = repository->savedAt(key);
            const TimeResult saved = co_await std::move(asking);
            if (!building(self, g))
                co_return;
            if (saved.isError()) {
                showFailure(*self, saved.error());
                co_return;
            }
            // A refresh makes sense just while the session holds, though the stored list is shown
            // either way. The callback asks again when it runs, because a rebuild, a dispose or a
            // logout may come before it.
            if (self->m_session.isCurrent(g)) {
                const QPointer<N> target = self;
                self->m_session.startSoon(self, [target, g]() {
                    if (current(target, g))
                        target->startBackgroundRefresh();
                });
            }
            State next = self->m_state;
            next.status = OfflineListStatus::data;
            next.items = list.value();
            next.error.reset();
            next.savedAt = saved.value();
            // Publishing comes last because it emits a signal, and a connected slot may rebuild or
            // destroy the notifier.
            self->publish(std::move(next));
        } catch (...) {
            failure = failureOf(std::current_exception());
        }
        // Reached after a thrown failure. If a newer build has begun or the notifier is gone, the
        // failure is dropped and cannot overwrite the newer state.
        if (failure && building(self, g))
            showFailure(*self, *failure);
    }

    // After a failed refresh: the stored copy again (or what is on screen when it cannot
    // be read), marked offline; the failure itself only when nothing is stored and the
    // list was never saved.
    static QCoro::Task<> recover(QPointer<N> self, quint64 g, std::shared_ptr<MessengerRepository> repository,
                                 MoodleFailure error, std::function<void(State &)> adjust)
    {
        // A refresh that failed because its session ended stops here, so a logout does not put an
        // error on screen.
        if (!current(self, g))
            co_return;
        const QString key = self->savedAtKey();
        // The fallback if the store cannot be read. Items count as being on screen only in the
        // data status; those left over in a loading or error state are not used.
        QList<Item> local = self->m_state.status == OfflineListStatus::data ? self->m_state.items : QList<Item>();
        std::optional<DateTime> savedAt = self->m_state.savedAt;
        try {
            QCoro::Task<ListResult> reading = self->readLocal(repository);
            const ListResult read = co_await std::move(reading);
            // The time is read after the list has been read. If just the time fails, the stored
            // list is shown with the time known before.
            if (read.isOk()) {
                local = read.value();
                QCoro::Task<TimeResult> asking = repository->savedAt(key);
                const TimeResult saved = co_await std::move(asking);
                if (saved.isOk())
                    savedAt = saved.value();
            }
        } catch (...) {
            // What is on screen (or the time known before) stays.
        }
        // The reads above waited, so the notifier may be gone or rebuilt by now; `self` must not
        // be touched before this check.
        if (!current(self, g))
            co_return;
        State next = self->m_state;
        next.isOffline = true;
        next.savedAt = savedAt;
        if (adjust)
            adjust(next);
        // An empty list alone does not mean failure. With no items but a known save time, the
        // conversation or list really was empty when last fetched, and it is shown as empty
        // offline data. With no items and no time, nothing was ever obtained, and the error is
        // shown.
        if (local.isEmpty() && !savedAt) {
            next.status = OfflineListStatus::error;
            next.error = std::move(error);
            next.items.clear();
        } else {
            next.status = OfflineListStatus::data;
            next.error.reset();
            next.items = std::move(local);
        }
        self->publish(std::move(next));
    }
};

// --- Both notifiers ---------------------------------------------------------------------

OfflineMessengerNotifier::OfflineMessengerNotifier(state::ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_session(container)
{
    // A repository built anew (its provider was invalidated) means a new build.
    connect(&container, &state::ProviderContainer::disposed, this, [this](const QString &name) {
        // The signal reports every disposed provider by name, so others are filtered out here.
        if (name != messengerRepositoryProvider.name || m_session.isDisposed())
            return;
        // The build is queued because it subscribes to the repository provider again, which should
        // not happen in the middle of the container's disposal. The disposed flag is tested a
        // second time since the notifier can be disposed before the queued call runs; with `this`
        // as context, destruction drops the call.
        QMetaObject::invokeMethod(
            this,
            [this]() {
                if (!m_session.isDisposed())
                    build();
            },
            Qt::QueuedConnection);
    });
}

OfflineMessengerNotifier::~OfflineMessengerNotifier() = default;

void OfflineMessengerNotifier::dispose()
{
    m_session.dispose();
}

QString OfflineMessengerNotifier::errorText() const
{
    // An empty string stands for no error.
    return meta().error ? meta().error->message() : QString();
}

QDateTime OfflineMessengerNotifier::savedAtTime() const
{
    // An invalid QDateTime stands for a list that has no known save time.
    return meta().savedAt ? meta().savedAt->toQDateTime() : QDateTime();
}

// --- Conversations ----------------------------------------------------------------------

OfflineConversationsNotifier::OfflineConversationsNotifier(state::ProviderContainer &container, QObject *parent)
    : OfflineMessengerNotifier(container, parent)
{
    // Called here and not in the base constructor, where virtual calls would not reach this class
    // and its state would not exist yet.
    build();
}

OfflineConversationsNotifier::~OfflineConversationsNotifier() = default;

void OfflineConversationsNotifier::build()
{
    OfflineListSteps<OfflineConversationsNotifier>::build(*this);
}

QCoro::Task<MoodleResult<QList<Conversation>>>
OfflineConversationsNotifier::readLocal(std::shared_ptr<MessengerRepository> repository) const
{
    return repository->getLocalConversations();
}

QString OfflineConversationsNotifier::savedAtKey() const
{
    // Has to match the name of the repository's metadata entry. With another name no save time
    // would be found, and a failed refresh over an empty list would show an error instead of empty
    // data.
    return QStringLiteral("conversations");
}

void OfflineConversationsNotifier::startBackgroundRefresh()
{
    async::fireAndForget(runRefresh(this), QStringLiteral("refresh the conversations"));
}

QCoro::Task<> OfflineConversationsNotifier::refresh()
{
    return runRefresh(this);
}

// Static, with a guarded pointer in place of `this`, so the coroutine can outlast the notifier and
// notice that it is gone.
QCoro::Task<> OfflineConversationsNotifier::runRefresh(QPointer<OfflineConversationsNotifier> self)
{
    using Steps = OfflineListSteps<OfflineConversationsNotifier>;
    if (!self)
        co_return;
    const quint64 g = self->m_session.generation();
    // Also false after a failed build, which leaves no snapshot. A refresh asked for then returns
    // without touching the state; a new build is needed first.
    if (!self->m_session.isCurrent(g))
        co_return;
    const std::shared_ptr<MessengerRepository> repository = self->m_session.repository();
    const QString key = self->savedAtKey();
    std::optional<MoodleFailure> failure;
    try {
        // The sync already returns the stored conversations after merging, so no separate local
        // read follows, unlike in the messages refresh.
        QCoro::Task<Steps::ListResult> syncing = repository->syncRecentConversations();
        const Steps::ListResult list = co_await std::move(syncing);
        if (!Steps::current(self, g))
            co_return;
        if (list.isError()) {
            failure = list.error();
        } else {
            QCoro::Task<Steps::TimeResult> asking = repository->savedAt(key);
            const Steps::TimeResult saved = co_await std::move(asking);
            if (!Steps::current(self, g))
                co_return;
            if (saved.isError()) {
                failure = saved.error();
            } else {
                // The state is copied after the last wait, so changes published in the meantime
                // are kept, and all fields change in one signal.
                State next = self->m_state;
                next.status = OfflineListStatus::data;
                next.items = list.value();
                next.error.reset();
                next.isOffline = false;
                next.savedAt = saved.value();
                self->publish(std::move(next));
                co_return;
            }
        }
    } catch (...) {
        failure = failureOf(std::current_exception());
    }
    // Recovery stands outside the handler because co_await is not allowed in a catch block.
    // `failure` is set on every path that gets here: success and outdated runs have returned
    // above.
    QCoro::Task<> recovering = Steps::recover(self, g, repository, *failure, {});
    co_await std::move(recovering);
}

void OfflineConversationsNotifier::publish(State next)
{
    // The state is stored before the signal, so slots that read it see the new one.
    m_state = std::move(next);
    Q_EMIT stateChanged();
}

QVariantList OfflineConversationsNotifier::conversationList() const
{
    QVariantList list;
    for (const Conversation &conversation : m_state.items)
        list.append(conversationVariant(conversation));
    return list;
}

// --- Messages ---------------------------------------------------------------------------

OfflineMessagesNotifier::OfflineMessagesNotifier(state::ProviderContainer &container, qint64 conversationId,
                                                 QObject *parent)
    : OfflineMessengerNotifier(container, parent)
    , m_conversationId(conversationId)
{
    // The conversation id is already set by the initialiser list; the load started here uses it
    // before the constructor returns.
    build();
}

OfflineMessagesNotifier::~OfflineMessagesNotifier() = default;

void OfflineMessagesNotifier::build()
{
    OfflineListSteps<OfflineMessagesNotifier>::build(*this);
}

QCoro::Task<MoodleResult<QList<Message>>>
OfflineMessagesNotifier::readLocal(std::shared_ptr<MessengerRepository> repository) const
{
    return repository->getLocalMessages(m_conversationId);
}

QString OfflineMessagesNotifier::savedAtKey() const
{
    // For conversation 42 this is "messages_42", the entry that a sync of the newest page writes.
    // Loading older pages therefore leaves the shown save time as it is.
    return QStringLiteral("messages_") + QString::number(m_conversationId);
}

void OfflineMessagesNotifier::startBackgroundRefresh()
{
    async::fireAndForget(sharedRefresh(), QStringLiteral("refresh the messages"));
}

// Callers that arrive during a run join it and wait for the same result, so two newest-page syncs
// do not run side by side.
QCoro::Task<> OfflineMessagesNotifier::sharedRefresh()
{
    // A run that has ended is still marked until its end is noted on a later turn; a
    // refresh asked for meanwhile is a run of its own.
    if (refreshRunning())
        return m_refreshInFlight->join();
    const quint64 run = ++m_refreshRuns;
    const async::SharedTask<void> started = async::SharedTask<void>::start(runRefresh(this));
    // A run can end without waiting, for example when the session is not current. Then there is
    // nothing to mark and no signal to send.
    if (!started.isDone()) {
        // The mark is set before the watcher starts, so the watcher cannot clear it too early. The
        // signal tells listeners that a refresh is now running.
        m_refreshInFlight = started;
        async::fireAndForget(forgetRefreshWhenDone(this, started, run), QStringLiteral("end the messages refresh"));
        Q_EMIT stateChanged();
    }
    return started.join();
}

QCoro::Task<> OfflineMessagesNotifier::forgetRefreshWhenDone(QPointer<OfflineMessagesNotifier> self,
                                                             async::SharedTask<void> refresh, quint64 run)
{
    co_await refresh;
    // Another run may have started between the end of this one and this turn. If run 1 ended and
    // run 2 has begun, the counter is 2, so the watcher of run 1 leaves the mark of run 2 alone.
    if (self && self->m_refreshRuns == run) {
        self->m_refreshInFlight.reset();
        Q_EMIT self->stateChanged();
    }
}

QCoro::Task<> OfflineMessagesNotifier::refresh()
{
    // A run still under way shows the newest page and starts the paging over itself. Going
    // back to the start here, after such a run had already shown its page, would make the
    // next older page the newest one again.
    if (!refreshRunning()) {
        // These values hold until the run ends: success replaces both from the fetched page, and
        // failure sets hasMore to false.
        State next = m_state;
        next.nextOffset = 0;
        next.hasMore = true;
        publish(std::move(next));
    }
    return sharedRefresh();
}

QCoro::Task<> OfflineMessagesNotifier::runRefresh(QPointer<OfflineMessagesNotifier> self)
{
    using Steps = OfflineListSteps<OfflineMessagesNotifier>;
    if (!self)
        co_return;
    const quint64 g = self->m_session.generation();
    if (!self->m_session.isCurrent(g))
        co_return;
    const std::shared_ptr<MessengerRepository> repository = self->m_session.repository();
    // Id and key are copied now, because the steps up to the final check wait several times and
    // must not reach into a notifier that may be gone.
    const qint64 conversationId = self->m_conversationId;
    const QString key = self->savedAtKey();
    std::optional<MoodleFailure> failure;
    try {
        QCoro::Task<MoodleResult<MoodlePage<Message>>> syncing = repository->syncMessagesPage(conversationId);
        const MoodleResult<MoodlePage<Message>> page = co_await std::move(syncing);
        if (page.isError()) {
            failure = page.error();
        } else {
            QCoro::Task<Steps::ListResult> reading = repository->getLocalMessages(conversationId);
            const Steps::ListResult list = co_await std::move(reading);
            if (list.isError()) {
                failure = list.error();
            } else {
                QCoro::Task<Steps::TimeResult> asking = repository->savedAt(key);
                const Steps::TimeResult saved = co_await std::move(asking);
                if (saved.isError()) {
                    failure = saved.error();
                } else {
                    // One check is enough here: the waits before it use nothing but the copies
                    // above, and this is the first use of `self` since. The failure paths are
                    // checked in recover().
                    if (!Steps::current(self, g))
                        co_return;
                    State next = self->m_state;
                    // Paging starts over behind the newest page. A page that is not full is taken
                    // as the end of the conversation, so loadMore() then has nothing to fetch.
                    next.nextOffset = page.value().nextOffset();
                    next.hasMore = page.value().isFull();
                    next.isOffline = false;
                    next.savedAt = saved.value();
                    next.status = OfflineListStatus::data;
                    next.items = list.value();
                    next.error.reset();
                    self->publish(std::move(next));
                    co_return;
                }
            }
        }
    } catch (...) {
        failure = failureOf(std::current_exception());
    }
    // After a failed refresh hasMore is false, which makes loadMore() return at once while
    // offline. The next refresh() turns it on again.
    QCoro::Task<> recovering =
        Steps::recover(self, g, repository, *failure, [](State &state) { state.hasMore = false; });
    co_await std::move(recovering);
}

// Fetches the next older page and shows the enlarged stored list. Having nothing to do, or losing
// the session on the way, counts as success; an error means that the fetch or the local read
// failed.
QCoro::Task<MoodleResult<Unit>> OfflineMessagesNotifier::loadMore()
{
    using R = MoodleResult<Unit>;
    QPointer<OfflineMessagesNotifier> self(this);
    const quint64 g = m_session.generation();
    if (m_state.isLoadingMore || !m_state.hasMore)
        co_return R::ok({});
    // A running refresh resets nextOffset when it ends. Waiting for it keeps this call from
    // fetching with an offset that is about to change.
    if (m_refreshInFlight) {
        QCoro::Task<> waiting = m_refreshInFlight->join();
        co_await std::move(waiting);
    }
    // Everything is tested again after the wait. Two calls may have waited for the same refresh:
    // the first sets isLoadingMore below, and the second stops here. `self` comes first because
    // the members are unreachable once the notifier is destroyed.
    if (!self || !m_session.isCurrent(g) || m_state.isLoadingMore || !m_state.hasMore)
        co_return R::ok({});

    const std::shared_ptr<MessengerRepository> repository = m_session.repository();
    const qint64 conversationId = m_conversationId;
    // Takes the state afresh on each call, so switching the flag does not undo what others
    // published during a wait. It does nothing once the notifier is gone.
    const auto setLoading = [&self](bool loading) {
        if (!self)
            return;
        State next = self->m_state;
        next.isLoadingMore = loading;
        self->publish(std::move(next));
    };
    setLoading(true);
    try {
        QCoro::Task<MoodleResult<MoodlePage<Message>>> syncing =
            repository->syncMessagesPage(conversationId, m_state.nextOffset);
        const MoodleResult<MoodlePage<Message>> page = co_await std::move(syncing);
        if (page.isError()) {
            // nextOffset has not moved, so the next call asks for the same page again. The same
            // holds when the local read below fails.
            setLoading(false);
            co_return R::fail(page.error());
        }
        if (!self || !m_session.isCurrent(g)) {
            // The flag is cleared even for an outdated run; left set, it would block later calls
            // in the first test above.
            setLoading(false);
            co_return R::ok({});
        }
        // The whole stored list is read again instead of appending the page. The store keeps the
        // messages in one newest-first order, and a message fetched twice does not appear twice.
        QCoro::Task<MoodleResult<QList<Message>>> reading = repository->getLocalMessages(conversationId);
        const MoodleResult<QList<Message>> list = co_await std::move(reading);
        if (list.isError()) {
            setLoading(false);
            co_return R::fail(list.error());
        }
        if (self && m_session.isCurrent(g)) {
            State next = m_state;
            next.nextOffset = page.value().nextOffset();
            next.hasMore = page.value().isFull();
            next.status = OfflineListStatus::data;
            next.items = list.value();
            next.error.reset();
            next.isLoadingMore = false;
            publish(std::move(next));
        } else {
            setLoading(false);
        }
        co_return R::ok({});
    } catch (...) {
        // The exception goes on to the caller, but the flag has to be cleared first for the reason
        // given above.
        setLoading(false);
        throw;
    }
}

void OfflineMessagesNotifier::publish(State next)
{
    m_state = std::move(next);
    Q_EMIT stateChanged();
}

QVariantList OfflineMessagesNotifier::messageList() const
{
    QVariantList list;
    for (const Message &message : m_state.items)
        list.append(messageVariant(message));
    return list;
}

// --- Providers --------------------------------------------------------------------------

const state::Provider<OfflineConversationsNotifier> offlineConversationsNotifierProvider =
    state::sessionScoped(state::Provider<OfflineConversationsNotifier>{
        QStringLiteral("offlineConversationsNotifierProvider"),
        [](state::ProviderContainer &c) { return std::make_shared<OfflineConversationsNotifier>(c); },
        false,
        [](OfflineConversationsNotifier &notifier) { notifier.dispose(); },
    });

// One notifier for each conversation id, each with its own paging and its own running refresh.
const state::ProviderFamily<OfflineMessagesNotifier, qint64> offlineMessagesNotifierProvider =
    state::sessionScoped(state::ProviderFamily<OfflineMessagesNotifier, qint64>{
        QStringLiteral("offlineMessagesNotifierProvider"),
        [](state::ProviderContainer &c, const qint64 &conversationId) {
            // The constructor already starts the build, so creating the notifier is what sets off
            // the first local read.
            return std::make_shared<OfflineMessagesNotifier>(c, conversationId);
        },
        false,
        [](OfflineMessagesNotifier &notifier) { notifier.dispose(); },
    });

} // namespace kelmor
