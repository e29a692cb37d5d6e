// The forums' calls of the Moodle client (ForumApi) and the news headings of the student's
// courses.

#include "features/elearning/forums/forum_api.h"

#include "core/async/stale_session_exception.h"
#include "features/elearning/courses/moodle_course_models.h"
#include "features/elearning/forums/moodle_forum_api.h"

#include <nlohmann/json.hpp>

namespace kelmor {

namespace {

// Buckets of the client's remembered lists. Discussions are stored under the forum's id and posts
// under the discussion's id, so two buckets keep forum 12 and discussion 12 from overwriting each
// other.
const QString kRecentForums = QStringLiteral("recent_forums");
const QString kRecentDiscussions = QStringLiteral("recent_discussions");
// getNewsHeadings needs the site to allow both functions: the first finds the forums of the
// courses, the second reads their discussions.
const QString kForumsByCourses = QStringLiteral("mod_forum_get_forums_by_courses");
const QString kDiscussionsFunction = QStringLiteral("mod_forum_get_forum_discussions_paginated");

// A raw list read through `read`, remembered under `key` in `bucket`, and recalled from
// there after a timeout, network or server failure.
template <typename T>
QCoro::Task<MoodleResult<QList<T>>> rememberedList(QPointer<ElearningApiClient> client, QCoro::Task<MoodleResult<Json>> reading,
                                                   QString bucket, QString key,
                                                   ModelResult<QList<T>> (*parse)(const Json &))
{
    using R = MoodleResult<QList<T>>;
    // Each path through the try and its catch that does not return sets this, so the code below
    // may dereference it without a check.
    std::optional<ApiFailure> failure;
    try {
        const MoodleResult<Json> raw = co_await std::move(reading);
        if (raw.isOk()) {
            // The client may have been destroyed while the reading was awaited. This throw ends in
            // the catch below, and with `client` null the recall is skipped as well.
            if (!client)
                throw StaleSessionException::instance();
            // The raw JSON is what gets remembered, not the parsed list, because the recall below
            // runs the same `parse` over it.
            QCoro::Task<> remembering = client->rememberRecent(bucket, key, raw.value());
            co_await std::move(remembering);
            ModelResult<QList<T>> parsed = parse(raw.value());
            if (parsed.isOk())
                co_return R::ok(parsed.value());
            failure = MoodleFailure::fromModelError(parsed.error()).toApiFailure();
        } else {
            failure = raw.error().toApiFailure();
        }
    } catch (...) {
        failure = ApiFailure::fromException(std::current_exception());
    }
    // Only a retryable failure falls back to the remembered copy; a refusal by the site is
    // reported as it is. `client` is tested again because it may have gone during the awaits
    // above.
    if (failure->isRetryable() && client) {
        QCoro::Task<std::optional<Json>> recalling = client->recallRecent(bucket, key);
        const std::optional<Json> remembered = co_await std::move(recalling);
        // Nothing remembered, or something other than an array, falls through to the failure of
        // the reading itself, so the caller learns why the site gave no list.
        if (remembered && remembered->is_array()) {
            ModelResult<QList<T>> parsed = parse(*remembered);
            if (parsed.isOk())
                co_return R::ok(parsed.value());
            co_return R::fail(MoodleFailure::fromModelError(parsed.error()).toApiFailure());
        }
    }
    co_return R::fail(*failure);
}

// Any failure, or an exception of the call, as an ApiFailure.
template <typename T>
QCoro::Task<MoodleResult<T>> converted(QCoro::Task<MoodleResult<T>> call)
{
    // The await has to stand inside the try: a task rethrows the exception of its coroutine at the
    // point where it is awaited.
    try {
        MoodleResult<T> result = co_await std::move(call);
        if (result.isError())
            co_return MoodleResult<T>::fail(result.error().toApiFailure());
        co_return result;
    } catch (...) {
        co_return MoodleResult<T>::fail(ApiFailure::fromException(std::current_exception()));
    }
}

// The transport of the news headings: the call's owner is checked first, and nothing is
// cached as observed activity.
QCoro::Task<MoodleResult<Json>> checkedCall(ElearningApiClient::OwnerCheck check, MoodleTransport transport,
                                            QString wsfunction, MoodleParams params)
{
    // Runs before the transport is called, so a call whose owner has changed sends nothing. The
    // parameters are taken by value because they must last in the coroutine after the lambda that
    // started it has returned.
    check.ensure();
    QCoro::Task<MoodleResult<Json>> calling = transport(std::move(wsfunction), std::move(params), MoodleCallOptions{false, false});
    co_return co_await std::move(calling);
}

// A view record sent through the client's forum API, only when the site allows `wsfunction`.
QCoro::Task<MoodleResult<Unit>> recordViewWhenAllowed(QPointer<ElearningApiClient> client, QString wsfunction,
                                                      std::function<QCoro::Task<MoodleResult<Unit>>(MoodleForumApi &)> record)
{
    // No check of `client` is needed yet: a QCoro task runs at once up to its first suspension,
    // while the calling ForumApi method still holds its client.
    QCoro::Task<MoodleResult<MoodleCapabilities>> asking = client->getCapabilities();
    const MoodleResult<MoodleCapabilities> capabilities = co_await std::move(asking);
    if (capabilities.isError())
        co_return MoodleResult<Unit>::fail(capabilities.error());
    // A site that does not allow the function counts as success, so callers cannot tell a skipped
    // record from one that was sent.
    if (!capabilities.value().supports(wsfunction))
        co_return MoodleResult<Unit>::ok({});
    // The client may have gone while the capabilities were awaited, and the next line dereferences
    // it.
    if (!client)
        throw StaleSessionException::instance();
    QCoro::Task<MoodleResult<Unit>> recording = record(*client->activityApi<MoodleForumApi>());
    co_return co_await std::move(recording);
}

} // namespace

ForumApi::ForumApi(ElearningApiClient &client)
    : m_client(client)
{
}

QCoro::Task<MoodleResult<QList<ForumDiscussion>>> ForumApi::getForumDiscussions(qint64 forumId)
{
    // A guarded pointer rather than `m_client` goes into the coroutine, since the client may be
    // destroyed while the list is awaited. Forum 12, for example, is remembered in "recent_forums"
    // under the key "12".
    QPointer<ElearningApiClient> self(&m_client);
    QCoro::Task<MoodleResult<Json>> reading = m_client.activityApi<MoodleForumApi>()->getDiscussionsRaw(forumId);
    QCoro::Task<MoodleResult<QList<ForumDiscussion>>> listing = rememberedList<ForumDiscussion>(
        self, std::move(reading), kRecentForums, QString::number(forumId), &MoodleForumApi::parseDiscussions);
    co_return co_await std::move(listing);
}

QCoro::Task<MoodleResult<QList<ForumPost>>> ForumApi::getForumPosts(qint64 discussionId)
{
    QPointer<ElearningApiClient> self(&m_client);
    QCoro::Task<MoodleResult<Json>> reading = m_client.activityApi<MoodleForumApi>()->getPostsRaw(discussionId);
    QCoro::Task<MoodleResult<QList<ForumPost>>> listing = rememberedList<ForumPost>(
        self, std::move(reading), kRecentDiscussions, QString::number(discussionId), &MoodleForumApi::parsePosts);
    co_return co_await std::move(listing);
}

QCoro::Task<MoodleResult<qint64>> ForumApi::addForumDiscussion(qint64 forumId, QString subject, QString message,
                                                                         std::optional<qint64> attachmentsDraftId)
{
    // New discussions and posts go through `converted`, not `rememberedList`: a write has no saved
    // copy to fall back on, so its failure always reaches the caller.
    QCoro::Task<MoodleResult<qint64>> adding = converted(
        m_client.activityApi<MoodleForumApi>()->addDiscussion(forumId, std::move(subject), std::move(message), attachmentsDraftId));
    co_return co_await std::move(adding);
}

QCoro::Task<MoodleResult<qint64>> ForumApi::addForumPost(qint64 parentPostId, QString subject, QString message,
                                                                   std::optional<qint64> attachmentsDraftId)
{
    QCoro::Task<MoodleResult<qint64>> adding = converted(
        m_client.activityApi<MoodleForumApi>()->addPost(parentPostId, std::move(subject), std::move(message), attachmentsDraftId));
    co_return co_await std::move(adding);
}

QCoro::Task<MoodleResult<Unit>> ForumApi::recordForumView(qint64 forumId)
{
    // The lambda captures the id by value because it is called only after the capabilities have
    // arrived.
    QCoro::Task<MoodleResult<Unit>> recording = recordViewWhenAllowed(
        &m_client, QStringLiteral("mod_forum_view_forum"), [forumId](MoodleForumApi &api) { return api.recordForumView(forumId); });
    co_return co_await std::move(recording);
}

QCoro::Task<MoodleResult<Unit>> ForumApi::recordForumDiscussionView(qint64 discussionId)
{
    QCoro::Task<MoodleResult<Unit>> recording =
        recordViewWhenAllowed(&m_client, QStringLiteral("mod_forum_view_forum_discussion"),
                              [discussionId](MoodleForumApi &api) { return api.recordDiscussionView(discussionId); });
    co_return co_await std::move(recording);
}

QCoro::Task<MoodleResult<std::optional<QList<NewsHeading>>>> ForumApi::getNewsHeadings(EnrolledCourses enrolledCourses)
{
    using R = MoodleResult<std::optional<QList<NewsHeading>>>;
    // Called for its check alone; the snapshot it returns is not used.
    if (m_client.dependencies().metadataStore)
        m_client.dependencies().sessionScope->requireSnapshot();
    // Taken before the first await, so it stands for the owner at the start. It is run again after
    // each await below, before `m_client` or the answer is used.
    const ElearningApiClient::OwnerCheck check = m_client.ownerCheck();

    QCoro::Task<MoodleResult<MoodleCapabilities>> asking = m_client.getCapabilities();
    const MoodleResult<MoodleCapabilities> capabilities = co_await std::move(asking);
    check.ensure();
    if (capabilities.isError())
        co_return R::fail(capabilities.error());
    // No value means that the site does not allow reading forums, which callers can tell apart
    // from an empty list of headings.
    if (!capabilities.value().supports(kForumsByCourses) || !capabilities.value().supports(kDiscussionsFunction))
        co_return R::ok(std::nullopt);

    QCoro::Task<MoodleResult<QList<Course>>> enrolled = enrolledCourses();
    const MoodleResult<QList<Course>> courses = co_await std::move(enrolled);
    check.ensure();
    if (courses.isError())
        co_return R::fail(courses.error());

    // A separate MoodleForumApi whose transport goes through checkedCall, so the owner is checked
    // before each request of the headings. The options that the API passes are ignored in favour
    // of those checkedCall sets. `api` is a local of this coroutine and so lives until the
    // headings have been awaited.
    MoodleForumApi api([check, transport = m_client.transport()](QString wsfunction, MoodleParams params, MoodleCallOptions) {
        return checkedCall(check, transport, std::move(wsfunction), std::move(params));
    });
    // Keeps the order of the courses and takes each id once: visible courses with the ids 5, 0, 5,
    // 8 give 5 and 8, since 0 is below 1 and the second 5 is already known.
    QList<std::pair<qint64, QString>> eligible;
    for (const Course &course : courses.value()) {
        const bool known = std::any_of(eligible.begin(), eligible.end(), [&course](const auto &e) { return e.first == course.id; });
        if (course.id >= 1 && course.isvisible && !course.hidden && !known)
            eligible.append({course.id, course.displayName()});
    }
    QCoro::Task<MoodleResult<QList<NewsHeading>>> reading = api.newsHeadings(std::move(eligible));
    const MoodleResult<QList<NewsHeading>> headings = co_await std::move(reading);
    check.ensure();
    if (headings.isError())
        co_return R::fail(headings.error());
    co_return R::ok(headings.value());
}

} // namespace kelmor
