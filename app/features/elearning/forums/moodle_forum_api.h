#pragma once

#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/forums/moodle_forum_models.h"

#include <utility>

namespace kelmor {

// The Moodle forum web-service functions, spoken through a post function; no state of its
// own. Every reply with warnings fails as validation with the first warning's message.
class MoodleForumApi {
public:
    explicit MoodleForumApi(MoodleTransport post);

    // The raw "discussions" array of a forum; contract "Moodle не вернул список обсуждений."
    // without one.
    QCoro::Task<MoodleResult<Json>> getDiscussionsRaw(qint64 forumId);
    // The raw "posts" array of a discussion; contract "Moodle не вернул сообщения
    // обсуждения." without one.
    QCoro::Task<MoodleResult<Json>> getPostsRaw(qint64 discussionId);
    // The new discussion's id. The attachments travel in the draft area `attachmentsDraftId`
    // (only when above 0).
    QCoro::Task<MoodleResult<qint64>> addDiscussion(qint64 forumId, QString subject, QString message,
                                                    std::optional<qint64> attachmentsDraftId);
    // The new post's id, the message as HTML.
    QCoro::Task<MoodleResult<qint64>> addPost(qint64 parentPostId, QString subject, QString message,
                                              std::optional<qint64> attachmentsDraftId);
    QCoro::Task<MoodleResult<Unit>> recordForumView(qint64 forumId);
    QCoro::Task<MoodleResult<Unit>> recordDiscussionView(qint64 discussionId);
    // The news headings of the courses (id → display name, in this order), newest first.
    // Courses are asked in batches of 40; each news forum of a batch's courses is read once.
    QCoro::Task<MoodleResult<QList<NewsHeading>>> newsHeadings(QList<std::pair<qint64, QString>> courses);

    // Validation with the first warning's "message" (or "Moodle отклонил операцию.") when
    // the reply's "warnings" is a non-empty array.
    static MoodleResult<Unit> throwFirstWarning(const Json &reply);
    // No warning and "status" exactly true, else contract `message`.
    static MoodleResult<Unit> requireSuccessfulStatus(const Json &reply, const QString &message);
    // A number cut to a whole one, or a text parsed; above 0, else contract `message`.
    static MoodleResult<qint64> requirePositiveId(const Json &value, const QString &message);
    // "options[0][name]" = "attachmentsid" and "options[0][value]" = the draft id, only for
    // a draft id above 0.
    static void addAttachmentOption(MoodleParams &params, std::optional<qint64> draftId);
    // The object elements read as models, those with an id above 0, in reply order.
    static ModelResult<QList<ForumDiscussion>> parseDiscussions(const Json &raw);
    static ModelResult<QList<ForumPost>> parsePosts(const Json &raw);

private:
    // The array `listName` of a warning-free reply; contract `missing` without one.
    QCoro::Task<MoodleResult<Json>> listMember(QString wsfunction, MoodleParams params, const char *listName,
                                               QString missing);

    MoodleTransport m_post;
};

} // namespace kelmor
