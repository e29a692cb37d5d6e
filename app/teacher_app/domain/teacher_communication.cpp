// The course communication reads: each asks Moodle (or the saved copy) once and hands the
// answer to its reader in teacher_communication_replies.cpp.

#include "teacher_app/domain/teacher_communication.h"

#include "teacher_app/data/teacher_offline_repository.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/domain/teacher_communication_replies.h"

namespace kelmor::teacher {

namespace {

// Each public method builds the parameters of a Moodle function, sends them through forumReadOf
// and passes the JSON to the matching reader in communication_replies. A failed read is returned
// with its error unchanged, and the reader is then not called. The methods share only the
// repository and the fresh-only choice, both set at construction, so they can be called in any
// order; forums supplies the ids that discussions and audiences take, and discussions those for
// posts.
template <typename T>
using ForumListed = TeacherResult<std::vector<T>>;

// Function and parameters are taken by value, so they live in the coroutine's frame while the read
// is suspended. With freshOnly and any other repository, the ordinary moodleRead is used.
QCoro::Task<TeacherResult<Json>> forumReadOf(std::shared_ptr<TeacherRepository> repository, QString function,
                                        MoodleParams params, bool freshOnly = false)
{
    // Only the offline repository keeps saved copies; the others always ask their site.
    if (auto *offline = dynamic_cast<OfflineTeacherRepository *>(repository.get()); offline && freshOnly) {
        QCoro::Task<TeacherResult<Json>> asking = offline->freshMoodleRead(std::move(function), std::move(params));
        co_return co_await std::move(asking);
    }
    QCoro::Task<TeacherResult<Json>> reading = repository->moodleRead(std::move(function), std::move(params));
    co_return co_await std::move(reading);
}

} // namespace

TeacherCommunication::TeacherCommunication(std::shared_ptr<TeacherRepository> repository, bool freshOnly)
    : m_repository(std::move(repository)), m_freshOnly(freshOnly)
{
}

QCoro::Task<ForumListed<TeacherForum>> TeacherCommunication::forums(qint64 courseId) const
{
    using R = ForumListed<TeacherForum>;
    // Moodle takes a list as indexed parameters, here with a single entry. The reader still checks
    // each row's course against courseId.
    QCoro::Task<TeacherResult<Json>> reading = forumReadOf(m_repository, QStringLiteral("mod_forum_get_forums_by_courses"),
                                                      {{QStringLiteral("courseids[0]"), QString::number(courseId)}}, m_freshOnly);
    const TeacherResult<Json> answer = co_await std::move(reading);
    if (answer.isError())
        co_return R::fail(answer.error());
    co_return communication_replies::forums(answer.value(), courseId);
}

QCoro::Task<ForumListed<TeacherDiscussion>> TeacherCommunication::discussions(qint64 forumId, int page) const
{
    using R = ForumListed<TeacherDiscussion>;
    // With 20 per page, page 2 holds the 41st to the 60th discussion.
    QCoro::Task<TeacherResult<Json>> reading =
        forumReadOf(m_repository, QStringLiteral("mod_forum_get_forum_discussions"),
               {{QStringLiteral("forumid"), QString::number(forumId)},
                {QStringLiteral("page"), QString::number(page)},
                {QStringLiteral("perpage"), QString::number(kDiscussionsPerPage)}},
               m_freshOnly);
    const TeacherResult<Json> answer = co_await std::move(reading);
    if (answer.isError())
        co_return R::fail(answer.error());
    co_return communication_replies::discussions(answer.value());
}

QCoro::Task<ForumListed<TeacherPost>> TeacherCommunication::posts(qint64 discussionId) const
{
    using R = ForumListed<TeacherPost>;
    // The order is requested from the site; the reader does not sort the posts again.
    QCoro::Task<TeacherResult<Json>> reading =
        forumReadOf(m_repository, QStringLiteral("mod_forum_get_discussion_posts"),
               {{QStringLiteral("discussionid"), QString::number(discussionId)},
                {QStringLiteral("sortby"), QStringLiteral("created")},
                {QStringLiteral("sortdirection"), QStringLiteral("ASC")}},
               m_freshOnly);
    const TeacherResult<Json> answer = co_await std::move(reading);
    if (answer.isError())
        co_return R::fail(answer.error());
    co_return communication_replies::posts(answer.value(), discussionId);
}

// Makes up to two reads, one after the other. The members are used again after the first wait, so
// this object must outlive the task.
QCoro::Task<ForumListed<TeacherAudience>> TeacherCommunication::audiences(TeacherForum forum) const
{
    using R = ForumListed<TeacherAudience>;
    const MoodleParams module{{QStringLiteral("cmid"), QString::number(forum.cmid)}};
    QCoro::Task<TeacherResult<Json>> readingMode =
        forumReadOf(m_repository, QStringLiteral("core_group_get_activity_groupmode"), module, m_freshOnly);
    const TeacherResult<Json> mode = co_await std::move(readingMode);
    if (mode.isError())
        co_return R::fail(mode.error());
    // Without a group mode the whole course is the only audience, and the second read is skipped.
    if (communication_replies::withoutGroups(mode.value()))
        co_return R::ok({TeacherAudience::wholeCourse()});
    // Both functions take the same module parameter: the course module id, not the forum's
    // instance id.
    QCoro::Task<TeacherResult<Json>> readingGroups =
        forumReadOf(m_repository, QStringLiteral("core_group_get_activity_allowed_groups"), module, m_freshOnly);
    const TeacherResult<Json> allowed = co_await std::move(readingGroups);
    if (allowed.isError())
        co_return R::fail(allowed.error());
    co_return communication_replies::audiences(allowed.value());
}

} // namespace kelmor::teacher
