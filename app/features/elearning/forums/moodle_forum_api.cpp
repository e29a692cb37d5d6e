/*
 * Calls Moodle's forum web services through the transport given to the constructor and turns each
 * reply into a value or a failure. A reply is tested in a fixed order: first the transport's own
 * error, then, for calls that list or create, the warnings in the reply, then the expected list or
 * id. The two calls that record a view check the reply's status instead. newsHeadings builds on
 * these steps: it lists the forums of many courses and reads each accepted news forum through
 * getDiscussionsRaw, one request after another.
 */
#include "features/elearning/forums/moodle_forum_api.h"

#include "core/json/json_reader.h"
#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

namespace kelmor {

namespace {

const QString kNoDiscussions = QStringLiteral("Moodle не вернул список обсуждений.");
const QString kNoPosts = QStringLiteral("Moodle не вернул сообщения обсуждения.");
const QString kDiscussionNotCreated = QStringLiteral("Moodle не подтвердил создание обсуждения.");
const QString kPostNotPublished = QStringLiteral("Moodle не подтвердил публикацию ответа.");
const QString kForumViewNotRecorded = QStringLiteral("Moodle не подтвердил открытие форума.");
const QString kDiscussionViewNotRecorded = QStringLiteral("Moodle не подтвердил открытие обсуждения.");
// Limits how many course ids one request carries: newsHeadings asks about 95 courses in three
// requests of 40, 40 and 15.
constexpr int kCoursesPerBatch = 40;

ApiFailure forumContract(const QString &message)
{
    return ApiFailure(ApiFailureKind::contract, message);
}

// Whether a discussion of a news forum makes a heading: open to all groups, not a private
// reply, not deleted.
bool isPublicDiscussion(const Json &discussion)
{
    // A missing or null group passes. A value that can't be read as a whole number is refused, as
    // is an id such as 7, so a discussion is left out when its group is unclear.
    const Json *group = json::member(discussion, "groupid");
    if (group && !group->is_null()) {
        const std::optional<qint64> id = moodle_values::wholeNumber(*group);
        if (!id || (*id != -1 && *id != 0))
            return false;
    }
    // An unreadable value counts as private too: wholeNumber then gives an empty optional, which
    // compares unequal to 0.
    const Json *privateReply = json::member(discussion, "privatereplyto");
    if (privateReply && !privateReply->is_null() && moodle_values::wholeNumber(*privateReply) != 0)
        return false;
    // The flag may come as a boolean or as a number. Unlike the two tests above, an unreadable
    // value does not exclude the discussion, because an empty optional is not equal to 1.
    const Json *deleted = json::member(discussion, "deleted");
    if (deleted && ((deleted->is_boolean() && deleted->get<bool>()) || moodle_values::wholeNumber(*deleted) == 1))
        return false;
    return true;
}

} // namespace

MoodleForumApi::MoodleForumApi(MoodleTransport post)
    : m_post(std::move(post))
{
}

// Callers pass their optional id straight through: none, zero or a negative one adds nothing, so a
// message without files goes out with no options at all.
void MoodleForumApi::addAttachmentOption(MoodleParams &params, std::optional<qint64> draftId)
{
    if (!draftId || *draftId <= 0)
        return;
    params.append({QStringLiteral("options[0][name]"), QStringLiteral("attachmentsid")});
    params.append({QStringLiteral("options[0][value]"), QString::number(*draftId)});
}

// --- Calls ------------------------------------------------------------------------------

QCoro::Task<MoodleResult<Json>> MoodleForumApi::listMember(QString wsfunction, MoodleParams params, const char *listName,
                                                           QString missing)
{
    using R = MoodleResult<Json>;
    // `listName` stays a bare pointer while the call is suspended, so its text must outlive the
    // task; the callers here pass string literals.
    QCoro::Task<R> asking = m_post(std::move(wsfunction), std::move(params), MoodleCallOptions{});
    const R reply = co_await std::move(asking);
    if (reply.isError())
        co_return reply;
    // Tested before the list, so a reply with a warning and no list fails with the warning's error
    // instead of the general `missing` text.
    if (MoodleResult<Unit> warned = throwFirstWarning(reply.value()); warned.isError())
        co_return R::fail(warned.error());
    const Json *list = json::member(reply.value(), listName);
    if (!list || !list->is_array())
        co_return R::fail(forumContract(missing));
    // The list is copied out because `list` points into `reply`, which is destroyed when this
    // coroutine ends.
    co_return R::ok(*list);
}

// Only the presence of an array is checked, not its elements, so a caller has to test each one as
// newsHeadings does. This is no coroutine itself: it hands on listMember's task, which owns its
// copies of the strings and parameters.
QCoro::Task<MoodleResult<Json>> MoodleForumApi::getDiscussionsRaw(qint64 forumId)
{
    return listMember(QStringLiteral("mod_forum_get_forum_discussions_paginated"),
                      {{QStringLiteral("forumid"), QString::number(forumId)}}, "discussions", kNoDiscussions);
}

QCoro::Task<MoodleResult<Json>> MoodleForumApi::getPostsRaw(qint64 discussionId)
{
    return listMember(QStringLiteral("mod_forum_get_forum_discussion_posts"),
                      {{QStringLiteral("discussionid"), QString::number(discussionId)}}, "posts", kNoPosts);
}

// Files must be uploaded before this call, since the request carries only the id of their draft
// area.
QCoro::Task<MoodleResult<qint64>> MoodleForumApi::addDiscussion(qint64 forumId, QString subject, QString message,
                                                                std::optional<qint64> attachmentsDraftId)
{
    using R = MoodleResult<qint64>;
    MoodleParams params{{QStringLiteral("forumid"), QString::number(forumId)},
                        {QStringLiteral("subject"), subject},
                        {QStringLiteral("message"), message}};
    addAttachmentOption(params, attachmentsDraftId);
    QCoro::Task<MoodleResult<Json>> asking =
        m_post(QStringLiteral("mod_forum_add_discussion"), std::move(params), MoodleCallOptions{});
    const MoodleResult<Json> reply = co_await std::move(asking);
    if (reply.isError())
        co_return R::fail(reply.error());
    if (MoodleResult<Unit> warned = throwFirstWarning(reply.value()); warned.isError())
        co_return R::fail(warned.error());
    // A missing id is passed on as a null Json, so requirePositiveId judges it like any other
    // value, with this call's own failure text.
    const Json *id = json::member(reply.value(), "discussionid");
    co_return requirePositiveId(id ? *id : Json(), kDiscussionNotCreated);
}

// Takes the same steps as addDiscussion, but is addressed by the post being answered, so a
// discussion's id must not be passed here.
QCoro::Task<MoodleResult<qint64>> MoodleForumApi::addPost(qint64 parentPostId, QString subject, QString message,
                                                          std::optional<qint64> attachmentsDraftId)
{
    using R = MoodleResult<qint64>;
    MoodleParams params{{QStringLiteral("postid"), QString::number(parentPostId)},
                        {QStringLiteral("subject"), subject},
                        {QStringLiteral("message"), message},
                        {QStringLiteral("messageformat"), QStringLiteral("1")}};
    addAttachmentOption(params, attachmentsDraftId);
    QCoro::Task<MoodleResult<Json>> asking =
        m_post(QStringLiteral("mod_forum_add_discussion_post"), std::move(params), MoodleCallOptions{});
    const MoodleResult<Json> reply = co_await std::move(asking);
    if (reply.isError())
        co_return R::fail(reply.error());
    if (MoodleResult<Unit> warned = throwFirstWarning(reply.value()); warned.isError())
        co_return R::fail(warned.error());
    const Json *id = json::member(reply.value(), "postid");
    co_return requirePositiveId(id ? *id : Json(), kPostNotPublished);
}

// There is no list or id to hand back, so a reply that arrived without an error is judged by
// requireSuccessfulStatus alone.
QCoro::Task<MoodleResult<Unit>> MoodleForumApi::recordForumView(qint64 forumId)
{
    QCoro::Task<MoodleResult<Json>> asking = m_post(QStringLiteral("mod_forum_view_forum"),
                                                    {{QStringLiteral("forumid"), QString::number(forumId)}},
                                                    MoodleCallOptions{});
    const MoodleResult<Json> reply = co_await std::move(asking);
    if (reply.isError())
        co_return MoodleResult<Unit>::fail(reply.error());
    co_return requireSuccessfulStatus(reply.value(), kForumViewNotRecorded);
}

QCoro::Task<MoodleResult<Unit>> MoodleForumApi::recordDiscussionView(qint64 discussionId)
{
    QCoro::Task<MoodleResult<Json>> asking = m_post(QStringLiteral("mod_forum_view_forum_discussion"),
                                                    {{QStringLiteral("discussionid"), QString::number(discussionId)}},
                                                    MoodleCallOptions{});
    const MoodleResult<Json> reply = co_await std::move(asking);
    if (reply.isError())
        co_return MoodleResult<Unit>::fail(reply.error());
    co_return requireSuccessfulStatus(reply.value(), kDiscussionViewNotRecorded);
}

// One failing request fails the whole call and drops the headings gathered so far, so the caller
// gets a full result or an error. m_post is used again after each suspension, so this object must
// outlive the task.
QCoro::Task<MoodleResult<QList<NewsHeading>>> MoodleForumApi::newsHeadings(QList<std::pair<qint64, QString>> courses)
{
    using R = MoodleResult<QList<NewsHeading>>;
    std::map<qint64, QString> names;
    // emplace keeps the first name when a course id occurs twice.
    for (const auto &[id, name] : courses)
        names.emplace(id, name);
    QList<NewsHeading> headings;
    std::set<qint64> handledForums;
    for (qsizetype start = 0; start < courses.size(); start += kCoursesPerBatch) {
        // mid cuts the last batch to what is left, and the parameter index below restarts at 0 for
        // each request.
        const QList<std::pair<qint64, QString>> batch = courses.mid(start, kCoursesPerBatch);
        std::set<qint64> batchIds;
        MoodleParams params;
        for (qsizetype i = 0; i < batch.size(); ++i) {
            batchIds.insert(batch[i].first);
            params.append({QStringLiteral("courseids[") + QString::number(i) + u']', QString::number(batch[i].first)});
        }
        QCoro::Task<MoodleResult<Json>> listing =
            m_post(QStringLiteral("mod_forum_get_forums_by_courses"), std::move(params), MoodleCallOptions{});
        const MoodleResult<Json> reply = co_await std::move(listing);
        if (reply.isError())
            co_return R::fail(reply.error());
        if (MoodleResult<Unit> warned = throwFirstWarning(reply.value()); warned.isError())
            co_return R::fail(warned.error());
        const Json *forums = json::member(reply.value(), "data");
        if (!forums || !forums->is_array())
            co_return R::fail(MoodleFailure::plain(QStringLiteral("FormatException"), QStringLiteral("Invalid forum list")));
        for (const Json &forum : *forums) {
            const Json *type = json::member(forum, "type");
            const Json *idValue = json::member(forum, "id");
            const Json *courseValue = json::member(forum, "course");
            const std::optional<qint64> id = idValue ? moodle_values::wholeNumber(*idValue) : std::nullopt;
            const std::optional<qint64> course = courseValue ? moodle_values::wholeNumber(*courseValue) : std::nullopt;
            // A forum must belong to a course of this very batch. The insert stands last so that
            // only a forum passing every other test is marked as handled; a repeated one, in this
            // batch or a later one, is then skipped without a second request.
            if (!type || *type != "news" || !id || *id < 1 || !course || !names.count(*course) || !batchIds.count(*course)
                || !handledForums.insert(*id).second)
                continue;
            QCoro::Task<MoodleResult<Json>> reading = getDiscussionsRaw(*id);
            const MoodleResult<Json> discussions = co_await std::move(reading);
            if (discussions.isError())
                co_return R::fail(discussions.error());
            for (const Json &discussion : discussions.value()) {
                if (!discussion.is_object() || !isPublicDiscussion(discussion))
                    continue;
                const Json *subject = json::member(discussion, "subject");
                // The name stands in only for a missing or null subject. A subject of another type
                // than string is not replaced, and the test below drops that discussion.
                const Json *title = subject && !subject->is_null() ? subject : json::member(discussion, "name");
                const Json *modifiedValue = json::member(discussion, "timemodified");
                const std::optional<qint64> modified =
                    modifiedValue ? moodle_values::wholeNumber(*modifiedValue) : std::nullopt;
                // An entry without a usable title or a positive time is skipped rather than
                // failing the call, so one odd discussion doesn't cost the others.
                if (!title || !title->is_string() || !modified || *modified <= 0)
                    continue;
                // The lookup finds an existing entry, because forums of courses outside `names`
                // were skipped above.
                headings.append(NewsHeading{names[*course], *modified, json::toQString(title->get_ref<const std::string &>())});
            }
        }
    }
    // Newest first across all courses. The stable sort leaves headings with equal times in the
    // order they were read, so the result doesn't shuffle between calls with the same replies.
    std::stable_sort(headings.begin(), headings.end(),
                     [](const NewsHeading &a, const NewsHeading &b) { return a.modified > b.modified; });
    co_return R::ok(headings);
}

} // namespace kelmor
