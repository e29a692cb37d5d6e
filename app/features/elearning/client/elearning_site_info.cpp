// The Moodle client's site information, current user, capabilities, metadata doors and
// observed-activity cache.

#include "features/elearning/client/elearning_api_client.h"

#include "core/async/stale_session_exception.h"
#include "core/config/preferences.h"
#include "features/elearning/client/moodle_values.h"

namespace kelmor {

namespace {

// Answers who the user is and what the site offers, and keeps replies in the metadata store.
// getSiteInfo is the hub: it shares one request among callers and falls back to the stored copy
// when a retryable failure occurs, and the capabilities, the user id and the restricted activity
// read build on it. Writes are tied to a session snapshot, so a reply that arrives after a change
// of session is not filed under the new one. After a wait, code that still needs the client checks
// that it exists.
const QString kSiteInfoFunction = QStringLiteral("core_webservice_get_site_info");
const QString kActivityNotProvided = QStringLiteral("Университетский API не предоставляет содержимое этого элемента.");

// A call's own form value as the caller sent it; "null" when it sent none.
QString paramValue(const MoodleParams &params, const QString &name)
{
    for (const auto &[key, value] : params) {
        if (key == name)
            return value;
    }
    return QStringLiteral("null");
}

// A non-object has no members to find and also gives null, so replies of an unexpected shape can
// be passed in unchecked.
Json memberOrNull(const Json &object, const char *name)
{
    const auto it = object.find(name);
    return it == object.end() ? Json(nullptr) : *it;
}

// The earlier items first, each id keeping its first position and taking its newest item.
Json mergeFeedbackItems(const Json &earlier, const Json &latest)
{
    // A vector instead of a map, because the order of first appearance must survive. Earlier ids
    // 1, 2 and latest ids 2, 3 give 1, 2, 3, with item 2 taken from the latest.
    std::vector<std::pair<std::string, Json>> byId;
    auto add = [&byId](const Json &items) {
        if (!items.is_array())
            return;
        for (const Json &item : items) {
            if (!item.is_object())
                continue;
            const std::string id = json::dump(memberOrNull(item, "id")).toStdString();
            const auto found = std::find_if(byId.begin(), byId.end(), [&id](const auto &entry) { return entry.first == id; });
            if (found != byId.end())
                found->second = item;
            else
                byId.emplace_back(id, item);
        }
    };
    add(earlier);
    add(latest);
    Json merged = Json::array();
    for (auto &[id, item] : byId)
        merged.push_back(std::move(item));
    return merged;
}

} // namespace

// The closed list for readCourseActivityFunction: a name that is not here is refused before any
// request. Adding one opens it to callers on every site that supports it.
const QStringList &ElearningApiClient::courseActivityFunctions()
{
    static const QStringList functions{
        QStringLiteral("mod_forum_get_forum_discussions_paginated"),
        QStringLiteral("mod_forum_get_forum_discussion_posts"),
        QStringLiteral("mod_page_get_pages_by_courses"),
        QStringLiteral("mod_book_get_books_by_courses"),
        QStringLiteral("mod_feedback_get_feedbacks_by_courses"),
        QStringLiteral("mod_feedback_get_items"),
        QStringLiteral("mod_feedback_get_feedback_access_information"),
        QStringLiteral("mod_choice_get_choices_by_courses"),
        QStringLiteral("mod_choice_get_choice_options"),
        QStringLiteral("mod_quiz_get_quizzes_by_courses"),
        QStringLiteral("mod_quiz_get_user_attempts"),
    };
    return functions;
}

// --- Site information -------------------------------------------------------------------

QCoro::Task<MoodleResult<Json>> ElearningApiClient::getSiteInfo()
{
    using R = MoodleResult<Json>;
    // A running request is joined and a successful one is answered from again, since the task is
    // kept after success. Joiners get the shared outcome as it stands.
    if (m_siteInfoFuture) {
        const async::SharedTask<R> running = *m_siteInfoFuture;
        R joined = co_await running;
        co_return joined;
    }
    QPointer<ElearningApiClient> self(this);
    // Numbers this request so that, after the wait, it can tell whether a newer one has started.
    const quint64 request = ++m_siteInfoRequests;
    const async::SharedTask<R> started = async::SharedTask<R>::start(fetchSiteInfo());
    m_siteInfoFuture = started;
    R result = co_await started;
    if (result.isOk() || !self)
        co_return result;
    // A failure must not be remembered, or later calls would get it again. If a newer request has
    // started, its task is left in place.
    if (m_siteInfoRequests == request)
        m_siteInfoFuture.reset();
    // Only failures worth retrying may be covered by the stored copy; any other reaches the caller
    // even if a copy exists.
    if (!result.error().isRetryable())
        co_return result;
    QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading = readMetadata(QStringLiteral("site_info"));
    const MoodleResult<std::optional<MoodleMetadataSnapshot>> cached = co_await std::move(reading);
    if (cached.isOk() && cached.value())
        co_return R::ok(cached.value()->data);
    co_return result;
}

// Makes the actual request. On the way it remembers the user id in the preferences and stores the
// reply as "site_info", the copy getSiteInfo falls back to.
QCoro::Task<MoodleResult<Json>> ElearningApiClient::fetchSiteInfo()
{
    using R = MoodleResult<Json>;
    QPointer<ElearningApiClient> self(this);
    const std::shared_ptr<Preferences> preferences = m_deps.preferences;
    // The reply belongs to the session that asked: checked after every wait, and kept
    // only for that session's owner.
    const OwnerCheck owner = ownerCheck();
    try {
        QCoro::Task<R> calling = postMoodleFunction(kSiteInfoFunction, {}, {});
        const R reply = co_await std::move(calling);
        if (reply.isError())
            co_return R::fail(reply.error().toApiFailure());
        owner.ensure();
        const Json &info = reply.value();
        if (const std::optional<qint64> userId = moodle_values::wholeNumber(memberOrNull(info, "userid"))) {
            QCoro::Task<PreferencesWrite> remembering = preferences->setInt(moodle_keys::userId, *userId);
            const PreferencesWrite remembered = co_await std::move(remembering);
            if (remembered.isError())
                co_return R::fail(
                    MoodleFailure::plain(QStringLiteral("PreferencesError"), remembered.error().message).toApiFailure());
            owner.ensure();
        }
        // The private access key is removed from the stored copy only; the caller gets the full
        // reply. Callers must therefore not count on that member, as a stored answer lacks it.
        Json copy = info;
        copy.erase("userprivateaccesskey");
        // The client may have gone during the waits, and the next call needs its members.
        if (!self)
            throw StaleSessionException::instance();
        QCoro::Task<MoodleResult<Unit>> caching =
            cacheReadMetadata(QStringLiteral("site_info"), std::move(copy), owner.snapshot());
        const MoodleResult<Unit> cached = co_await std::move(caching);
        if (cached.isError())
            co_return R::fail(cached.error().toApiFailure());
        co_return reply;
    } catch (...) {
        // Exceptions from the owner checks land here too, so the shared task ends in a result for
        // everyone who joined it.
        co_return R::fail(ApiFailure::fromException(std::current_exception()));
    }
}

// Built on getSiteInfo, so when the site is unreachable the capabilities can come from the stored
// copy.
QCoro::Task<MoodleResult<MoodleCapabilities>> ElearningApiClient::getCapabilities()
{
    QCoro::Task<MoodleResult<Json>> reading = getSiteInfo();
    const MoodleResult<Json> info = co_await std::move(reading);
    if (info.isError())
        co_return MoodleResult<MoodleCapabilities>::fail(info.error());
    co_return MoodleResult<MoodleCapabilities>::ok(MoodleCapabilities::fromSiteInfo(info.value()));
}

// --- Current user -----------------------------------------------------------------------

QCoro::Task<MoodleResult<std::optional<qint64>>> ElearningApiClient::getCurrentUserId()
{
    using R = MoodleResult<std::optional<qint64>>;
    // Looks in three places, cheapest first: the preferences, the stored "identity" record, then
    // the site. The snapshot is taken before the first wait and used for every later check and
    // write.
    QPointer<ElearningApiClient> self(this);
    const std::optional<SessionSnapshot> snapshot = currentSnapshot();
    const std::shared_ptr<SessionScope> scope = m_deps.sessionScope;
    const auto identity = [](qint64 id) { return Json{{"userid", id}}; };

    // The id is returned from here even without a session; the session matters only for copying it
    // into the store.
    if (const std::optional<qint64> remembered = m_deps.preferences->getInt(moodle_keys::userId)) {
        if (snapshot) {
            // Names owner, generation and user id, as in "owner/4/17". While it matches, the
            // identity record is already written and repeated calls skip the store; a new
            // generation or id writes it again.
            const QString marker = snapshot->owner().toString() + u'/' + QString::number(snapshot->generation())
                                   + u'/' + QString::number(*remembered);
            if (marker != m_identityMarker) {
                QCoro::Task<MoodleResult<Unit>> writing =
                    cacheReadMetadata(QStringLiteral("identity"), identity(*remembered), snapshot);
                const MoodleResult<Unit> written = co_await std::move(writing);
                if (written.isError())
                    co_return R::fail(written.error());
                // Goes through the copied scope pointer, as the client itself may be gone after
                // the write.
                scope->ensureCurrent(*snapshot);
                if (self)
                    m_identityMarker = marker;
            }
        }
        co_return R::ok(remembered);
    }

    if (m_deps.metadataStore) {
        QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading = readMetadata(QStringLiteral("identity"));
        const MoodleResult<std::optional<MoodleMetadataSnapshot>> stored = co_await std::move(reading);
        if (stored.isError())
            co_return R::fail(stored.error());
        // A record without a usable id is no error; the search goes on to the site.
        if (stored.value()) {
            if (const std::optional<qint64> id = moodle_values::wholeNumber(memberOrNull(stored.value()->data, "userid")))
                co_return R::ok(id);
        }
        if (!self)
            throw StaleSessionException::instance();
    }

    QCoro::Task<MoodleResult<Json>> asking = getSiteInfo();
    const MoodleResult<Json> info = co_await std::move(asking);
    if (info.isError())
        co_return R::fail(info.error());
    // Site information may have taken a while; the id must not be stored or returned for a session
    // that has ended.
    if (snapshot)
        scope->ensureCurrent(*snapshot);
    const std::optional<qint64> id = moodle_values::wholeNumber(memberOrNull(info.value(), "userid"));
    // Without an id in the reply nothing is stored, and the result is a success holding no value,
    // which callers have to handle.
    if (id) {
        if (!self)
            throw StaleSessionException::instance();
        QCoro::Task<MoodleResult<Unit>> writing = cacheReadMetadata(QStringLiteral("identity"), identity(*id), snapshot);
        const MoodleResult<Unit> written = co_await std::move(writing);
        if (written.isError())
            co_return R::fail(written.error());
    }
    co_return R::ok(id);
}

// --- Metadata ---------------------------------------------------------------------------

QCoro::Task<MoodleResult<Unit>> ElearningApiClient::cacheReadMetadata(QString key, Json data,
                                                                      std::optional<SessionSnapshot> snapshot)
{
    using R = MoodleResult<Unit>;
    const std::shared_ptr<MoodleMetadataStore> store = m_deps.metadataStore;
    // Without a store or a session there is nowhere to keep the data, and that counts as success:
    // caching is optional for the caller.
    if (!store || !snapshot)
        co_return R::ok({});
    m_deps.sessionScope->ensureCurrent(*snapshot);
    QCoro::Task<storage::StoreResult<Unit>> writing = store->write(std::move(key), std::move(data), *snapshot);
    const storage::StoreResult<Unit> written = co_await std::move(writing);
    // A file system error is tolerated, so a disk that cannot be written does not fail a read that
    // succeeded. Other store errors are reported.
    if (written.isError() && written.error().kind != storage::StoreError::Kind::FileSystem)
        co_return R::fail(MoodleFailure::fromStoreError(written.error()));
    co_return R::ok({});
}

// Keeps two cases apart: an error when the store could not be read, and an empty success when
// nothing is stored or there is no store.
QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> ElearningApiClient::readMetadata(QString key)
{
    using R = MoodleResult<std::optional<MoodleMetadataSnapshot>>;
    const std::shared_ptr<MoodleMetadataStore> store = m_deps.metadataStore;
    if (!store)
        co_return R::ok(std::nullopt);
    QCoro::Task<storage::StoreResult<std::optional<MoodleMetadataSnapshot>>> reading = store->read(std::move(key));
    const storage::StoreResult<std::optional<MoodleMetadataSnapshot>> read = co_await std::move(reading);
    if (read.isError())
        co_return R::fail(MoodleFailure::fromStoreError(read.error()));
    co_return R::ok(read.value());
}

// --- Observed activity ------------------------------------------------------------------

QCoro::Task<MoodleResult<Unit>> ElearningApiClient::cacheObservedActivity(QString wsfunction, MoodleParams params,
                                                                          Json reply, SessionSnapshot snapshot)
{
    using R = MoodleResult<Unit>;
    // A reply with warnings is not kept, so it cannot overwrite what an earlier one left.
    const Json warnings = memberOrNull(reply, "warnings");
    if (warnings.is_array() && !warnings.empty())
        co_return R::ok({});

    // Each record is keyed by the id the call was made with: forumid 12 gives "observed_forum_12".
    QString key;
    Json value;
    bool feedback = false;
    if (wsfunction == u"mod_forum_get_forum_discussions_paginated") {
        key = QStringLiteral("observed_forum_") + paramValue(params, QStringLiteral("forumid"));
        value = reply;
    } else if (wsfunction == u"mod_forum_get_forum_discussion_posts") {
        key = QStringLiteral("observed_posts_") + paramValue(params, QStringLiteral("discussionid"));
        value = reply;
    } else if (wsfunction == u"mod_choice_get_choice_options") {
        key = QStringLiteral("observed_choice_") + paramValue(params, QStringLiteral("choiceid"));
        value = Json{{"options", memberOrNull(reply, "options")}};
    } else if (wsfunction == u"mod_feedback_get_page_items") {
        key = QStringLiteral("observed_feedback_") + paramValue(params, QStringLiteral("feedbackid"));
        // Marked partial because the reply holds a page of items; pages are gathered into one
        // record below.
        value = Json{{"items", memberOrNull(reply, "items")}, {"partial", true}};
        feedback = true;
    } else if (wsfunction == u"mod_quiz_get_user_attempts") {
        key = QStringLiteral("observed_quiz_") + paramValue(params, QStringLiteral("quizid"));
        value = Json{{"attempts", memberOrNull(reply, "attempts")}};
    } else {
        // Other functions are not cached, and that is no failure.
        co_return R::ok({});
    }

    const std::shared_ptr<MoodleMetadataStore> store = m_deps.metadataStore;
    const std::shared_ptr<SessionScope> scope = m_deps.sessionScope;
    // Checked before the read and again after it, since the merged record is written under this
    // snapshot.
    scope->ensureCurrent(snapshot);
    QCoro::Task<storage::StoreResult<std::optional<MoodleMetadataSnapshot>>> reading = store->read(key);
    const storage::StoreResult<std::optional<MoodleMetadataSnapshot>> earlier = co_await std::move(reading);
    if (earlier.isError())
        co_return R::fail(MoodleFailure::fromStoreError(earlier.error()));
    scope->ensureCurrent(snapshot);

    Json merged = earlier.value() ? earlier.value()->data : Json::object();
    // Must run before the loop below, which replaces whole members: otherwise the items of the
    // latest page would push out those of earlier pages.
    if (feedback)
        value["items"] = mergeFeedbackItems(memberOrNull(merged, "items"), value["items"]);
    // Only members present in the new value are replaced; others in the stored record stay.
    for (auto it = value.begin(); it != value.end(); ++it)
        merged[it.key()] = it.value();
    QCoro::Task<storage::StoreResult<Unit>> writing = store->write(key, std::move(merged), snapshot);
    const storage::StoreResult<Unit> written = co_await std::move(writing);
    // Unlike cacheReadMetadata, this reports file system errors as well.
    if (written.isError())
        co_return R::fail(MoodleFailure::fromStoreError(written.error()));
    co_return R::ok({});
}

// --- Restricted activity read -----------------------------------------------------------

QCoro::Task<MoodleResult<Json>> ElearningApiClient::readCourseActivityFunction(QString wsfunction, MoodleParams params)
{
    using R = MoodleResult<Json>;
    // Refused locally, before site information is even asked for.
    if (!courseActivityFunctions().contains(wsfunction))
        co_return R::fail(MoodleFailure::plain(QStringLiteral("Invalid argument (wsfunction)"),
                                               QStringLiteral("Not a course activity read: ") + wsfunction));
    QPointer<ElearningApiClient> self(this);
    QCoro::Task<MoodleResult<Json>> asking = getSiteInfo();
    const MoodleResult<Json> info = co_await std::move(asking);
    if (info.isError())
        co_return R::fail(info.error());
    // The site has its own say: a listed function it does not offer is reported as forbidden
    // instead of being called.
    if (!MoodleCapabilities::fromSiteInfo(info.value()).supports(wsfunction))
        co_return R::fail(ApiFailure(ApiFailureKind::forbidden, kActivityNotProvided));
    if (!self)
        throw StaleSessionException::instance();
    QCoro::Task<R> calling = postMoodleFunction(wsfunction, std::move(params), MoodleCallOptions{false, false});
    co_return co_await std::move(calling);
}

} // namespace kelmor
