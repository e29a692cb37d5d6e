#pragma once

// The forums' calls of the Moodle client: a forum's discussions and a discussion's posts
// with their remembered copies, new discussions and posts, the view records and the news
// headings of the student's courses (defined in elearning_forums.cpp, over MoodleForumApi of
// moodle_forum_api.h).

#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/forums/moodle_forum_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace kelmor {

struct Course;

// Reached as client.roomApi<ForumApi>(); it lives as long as its client.
class ForumApi {
public:
    explicit ForumApi(ElearningApiClient &client);

    // A forum's discussions and a discussion's posts, remembered per forum and discussion
    // and served from there after a timeout, network or server failure.
    QCoro::Task<MoodleResult<QList<ForumDiscussion>>> getForumDiscussions(qint64 forumId);
    QCoro::Task<MoodleResult<QList<ForumPost>>> getForumPosts(qint64 discussionId);
    QCoro::Task<MoodleResult<qint64>> addForumDiscussion(qint64 forumId, QString subject, QString message,
                                                         std::optional<qint64> attachmentsDraftId);
    QCoro::Task<MoodleResult<qint64>> addForumPost(qint64 parentPostId, QString subject, QString message,
                                                   std::optional<qint64> attachmentsDraftId);
    // View records, sent only when the site allows them.
    QCoro::Task<MoodleResult<Unit>> recordForumView(qint64 forumId);
    QCoro::Task<MoodleResult<Unit>> recordForumDiscussionView(qint64 discussionId);
    // The student's courses, as the courses' room reads them (CourseApi::getEnrolledCourses).
    using EnrolledCourses = std::function<QCoro::Task<MoodleResult<QList<Course>>>()>;
    // The news headings of the student's visible courses (those `enrolledCourses` reads),
    // newest first; nothing when the site does not allow reading forums.
    QCoro::Task<MoodleResult<std::optional<QList<NewsHeading>>>> getNewsHeadings(EnrolledCourses enrolledCourses);

private:
    ElearningApiClient &m_client;
};

} // namespace kelmor
