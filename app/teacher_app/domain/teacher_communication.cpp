// The course communication reads: Moodle's forum and group answers turned into small plain
// text records, strictly shaped.

#include "teacher_app/domain/teacher_communication.h"

#include "core/html/html.h"
#include "teacher_app/data/teacher_offline_repository.h"
#include "teacher_app/data/teacher_repository.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include <algorithm>

namespace kelmor::teacher {

namespace {

template <typename T>
using ForumListed = TeacherResult<std::vector<T>>;
using ForumRows = TeacherResult<std::vector<Json>>;

// answer[key]: absent gives no rows; anything but a list of objects fails.
ForumRows forumRows(const Json &answer, const char *key)
{
    std::vector<Json> out;
    if (!answer.is_object())
        return ForumRows::fail(TeacherFailure::type(QStringLiteral("answer: expected a map")));
    const auto list = answer.find(key);
    if (list == answer.end())
        return ForumRows::ok(std::move(out));
    if (!list->is_array())
        return ForumRows::fail(TeacherFailure::type(QStringLiteral("%1: expected a list").arg(QLatin1String(key))));
    for (const Json &row : *list) {
        if (!row.is_object())
            return ForumRows::fail(TeacherFailure::type(QStringLiteral("%1: expected a map").arg(QLatin1String(key))));
        out.push_back(row);
    }
    return ForumRows::ok(std::move(out));
}

TeacherResult<qint64> forumInteger(const Json &row, const char *key)
{
    const auto it = row.find(key);
    if (it == row.end() || !it->is_number_integer())
        return TeacherResult<qint64>::fail(
            TeacherFailure::type(QStringLiteral("%1: expected an integer").arg(QLatin1String(key))));
    return TeacherResult<qint64>::ok(it->get<qint64>());
}

// row[key] when it is an integer; 0 otherwise (a saved copy from before it was kept).
qint64 forumIntegerOr0(const Json &row, const char *key)
{
    const auto it = row.find(key);
    return it != row.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

Json forumMember(const Json &row, const char *key)
{
    const auto it = row.find(key);
    return it == row.end() ? Json() : *it;
}

// row[key] as a map: absent gives an empty one, anything else but a map fails.
TeacherResult<Json> forumNested(const Json &row, const char *key)
{
    const auto it = row.find(key);
    if (it == row.end() || it->is_null())
        return TeacherResult<Json>::ok(Json::object());
    if (!it->is_object())
        return TeacherResult<Json>::fail(TeacherFailure::type(QStringLiteral("%1: expected a map").arg(QLatin1String(key))));
    return TeacherResult<Json>::ok(*it);
}

// "numreplies" as an integer or an integer text; 0 otherwise.
int forumReplyCount(const Json &value)
{
    if (value.is_number_integer())
        return int(value.get<qint64>());
    if (!value.is_string())
        return 0;
    bool ok = false;
    const int count = json::toQString(value.get_ref<const std::string &>()).toInt(&ok);
    return ok ? count : 0;
}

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

TeacherAudience TeacherAudience::wholeCourse()
{
    return {0, QStringLiteral("Все участники курса")};
}

QString teacherPlainText(const Json &value)
{
    if (value.is_null())
        return {};
    static const QRegularExpression breaks(QStringLiteral("<br\\s*/?>|</(?:p|div|li)>"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString text = value.is_string() ? json::toQString(value.get_ref<const std::string &>())
                                     : QString::fromUtf8(json::dump(value));
    text.replace(breaks, QStringLiteral("\n"));
    if (text.size() > html::kMaxMarkupLength)
        text.truncate(html::kMaxMarkupLength);
    const std::unique_ptr<html::Document> fragment = html::parseFragment(text);
    const QList<html::Node *> hidden = fragment->querySelectorAll(u"script, style");
    for (html::Node *node : hidden)
        node->remove();
    return fragment->root().textContent().trimmed();
}

bool teacherYes(const Json &value)
{
    if (value.is_boolean())
        return value.get<bool>();
    return value.is_number_integer() && value.get<qint64>() == 1;
}

TeacherCommunication::TeacherCommunication(std::shared_ptr<TeacherRepository> repository, bool freshOnly)
    : m_repository(std::move(repository)), m_freshOnly(freshOnly)
{
}

QCoro::Task<ForumListed<TeacherForum>> TeacherCommunication::forums(qint64 courseId) const
{
    using R = ForumListed<TeacherForum>;
    QCoro::Task<TeacherResult<Json>> reading = forumReadOf(m_repository, QStringLiteral("mod_forum_get_forums_by_courses"),
                                                      {{QStringLiteral("courseids[0]"), QString::number(courseId)}}, m_freshOnly);
    const TeacherResult<Json> answer = co_await std::move(reading);
    if (answer.isError())
        co_return R::fail(answer.error());
    const ForumRows listed = forumRows(answer.value(), "data");
    if (listed.isError())
        co_return R::fail(listed.error());
    std::vector<TeacherForum> forums;
    for (const Json &row : listed.value()) {
        const Json course = forumMember(row, "course");
        if (!course.is_number_integer() || course.get<qint64>() != courseId)
            continue;
        const TeacherResult<qint64> id = forumInteger(row, "id");
        const TeacherResult<qint64> cmid = forumInteger(row, "cmid");
        if (id.isError())
            co_return R::fail(id.error());
        if (cmid.isError())
            co_return R::fail(cmid.error());
        forums.push_back({id.value(), cmid.value(), teacherPlainText(forumMember(row, "name")), forumMember(row, "type") == "news",
                          teacherYes(forumMember(row, "cancreatediscussions"))});
    }
    std::stable_sort(forums.begin(), forums.end(), [](const TeacherForum &a, const TeacherForum &b) {
        if (a.news != b.news)
            return a.news;
        return QStringView(a.name).compare(QStringView(b.name), Qt::CaseSensitive) < 0;
    });
    co_return R::ok(std::move(forums));
}

QCoro::Task<ForumListed<TeacherDiscussion>> TeacherCommunication::discussions(qint64 forumId, int page) const
{
    using R = ForumListed<TeacherDiscussion>;
    QCoro::Task<TeacherResult<Json>> reading =
        forumReadOf(m_repository, QStringLiteral("mod_forum_get_forum_discussions"),
               {{QStringLiteral("forumid"), QString::number(forumId)},
                {QStringLiteral("page"), QString::number(page)},
                {QStringLiteral("perpage"), QString::number(kDiscussionsPerPage)}},
               m_freshOnly);
    const TeacherResult<Json> answer = co_await std::move(reading);
    if (answer.isError())
        co_return R::fail(answer.error());
    const ForumRows listed = forumRows(answer.value(), "discussions");
    if (listed.isError())
        co_return R::fail(listed.error());
    std::vector<TeacherDiscussion> discussions;
    for (const Json &row : listed.value()) {
        const TeacherResult<qint64> id = forumInteger(row, "discussion");
        if (id.isError())
            co_return R::fail(id.error());
        discussions.push_back({id.value(), forumReplyCount(forumMember(row, "numreplies")), teacherPlainText(forumMember(row, "name")),
                               teacherPlainText(forumMember(row, "userfullname"))});
    }
    co_return R::ok(std::move(discussions));
}

QCoro::Task<ForumListed<TeacherPost>> TeacherCommunication::posts(qint64 discussionId) const
{
    using R = ForumListed<TeacherPost>;
    QCoro::Task<TeacherResult<Json>> reading =
        forumReadOf(m_repository, QStringLiteral("mod_forum_get_discussion_posts"),
               {{QStringLiteral("discussionid"), QString::number(discussionId)},
                {QStringLiteral("sortby"), QStringLiteral("created")},
                {QStringLiteral("sortdirection"), QStringLiteral("ASC")}},
               m_freshOnly);
    const TeacherResult<Json> answer = co_await std::move(reading);
    if (answer.isError())
        co_return R::fail(answer.error());
    const ForumRows listed = forumRows(answer.value(), "posts");
    if (listed.isError())
        co_return R::fail(listed.error());
    std::vector<TeacherPost> posts;
    for (const Json &row : listed.value()) {
        const TeacherResult<qint64> id = forumInteger(row, "id");
        if (id.isError())
            co_return R::fail(id.error());
        const TeacherResult<Json> author = forumNested(row, "author");
        if (author.isError())
            co_return R::fail(author.error());
        const TeacherResult<Json> capabilities = forumNested(row, "capabilities");
        if (capabilities.isError())
            co_return R::fail(capabilities.error());
        posts.push_back({id.value(), teacherPlainText(forumMember(row, "subject")), teacherPlainText(forumMember(row, "message")),
                         teacherPlainText(forumMember(author.value(), "fullname")),
                         teacherYes(forumMember(capabilities.value(), "reply")), teacherYes(forumMember(row, "isprivatereply")),
                         discussionId, forumIntegerOr0(author.value(), "id"), forumIntegerOr0(row, "timecreated")});
    }
    co_return R::ok(std::move(posts));
}

QCoro::Task<ForumListed<TeacherAudience>> TeacherCommunication::audiences(TeacherForum forum) const
{
    using R = ForumListed<TeacherAudience>;
    const MoodleParams module{{QStringLiteral("cmid"), QString::number(forum.cmid)}};
    QCoro::Task<TeacherResult<Json>> readingMode =
        forumReadOf(m_repository, QStringLiteral("core_group_get_activity_groupmode"), module, m_freshOnly);
    const TeacherResult<Json> mode = co_await std::move(readingMode);
    if (mode.isError())
        co_return R::fail(mode.error());
    const Json groupMode = forumMember(mode.value(), "groupmode");
    if (groupMode.is_number_integer() && groupMode.get<qint64>() == 0)
        co_return R::ok({TeacherAudience::wholeCourse()});
    QCoro::Task<TeacherResult<Json>> readingGroups =
        forumReadOf(m_repository, QStringLiteral("core_group_get_activity_allowed_groups"), module, m_freshOnly);
    const TeacherResult<Json> allowed = co_await std::move(readingGroups);
    if (allowed.isError())
        co_return R::fail(allowed.error());
    const ForumRows listed = forumRows(allowed.value(), "groups");
    if (listed.isError())
        co_return R::fail(listed.error());
    std::vector<TeacherAudience> audiences;
    if (teacherYes(forumMember(allowed.value(), "canaccessallgroups")))
        audiences.push_back(TeacherAudience::wholeCourse());
    for (const Json &row : listed.value()) {
        const TeacherResult<qint64> id = forumInteger(row, "id");
        if (id.isError())
            co_return R::fail(id.error());
        audiences.push_back({id.value(), teacherPlainText(forumMember(row, "name"))});
    }
    co_return R::ok(std::move(audiences));
}

} // namespace kelmor::teacher
