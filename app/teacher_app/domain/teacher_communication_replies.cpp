// The readers of Moodle's forum and group answers: strictly shaped, every text through
// teacherPlainText.

#include "teacher_app/domain/teacher_communication_replies.h"

#include "core/html/html.h"
#include "teacher_app/data/teacher_live_replies.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include <algorithm>

namespace kelmor::teacher {

namespace {

using ForumRows = TeacherResult<std::vector<Json>>;

// answer[key]: absent gives no rows; anything but a list of objects fails.
ForumRows forumRows(const Json &answer, const char *key)
{
    std::vector<Json> out;
    // A bare list at the top level fails too; the rows must sit under a key.
    if (!answer.is_object())
        return ForumRows::fail(TeacherFailure::type(QStringLiteral("answer: expected a map")));
    const auto list = answer.find(key);
    if (list == answer.end())
        return ForumRows::ok(std::move(out));
    // A key that is present but null ends here as a failure, unlike an absent one.
    if (!list->is_array())
        return ForumRows::fail(TeacherFailure::type(QStringLiteral("%1: expected a list").arg(QLatin1String(key))));
    // The bounds are checked on the whole answer before any row is copied.
    if (!live_replies::withinBounds(answer))
        return ForumRows::fail(live_replies::beyondBounds(key));
    for (const Json &row : *list) {
        // One row of the wrong shape fails the whole answer, so callers never get a partial list.
        if (!row.is_object())
            return ForumRows::fail(TeacherFailure::type(QStringLiteral("%1: expected a map").arg(QLatin1String(key))));
        out.push_back(row);
    }
    return ForumRows::ok(std::move(out));
}

// For ids that a row cannot do without: a missing key, the text "12" and the fraction 12.0 all
// fail.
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

// A missing key gives null, so callers need only test the type and not the presence.
Json forumMember(const Json &row, const char *key)
{
    const auto it = row.find(key);
    return it == row.end() ? Json() : *it;
}

// row[key] as a map: absent gives an empty one, anything else but a map fails.
TeacherResult<Json> forumNested(const Json &row, const char *key)
{
    const auto it = row.find(key);
    // An explicit null counts as absent, so the members of the result can be looked up without
    // another check.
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
    // The whole text must be a number: "12" gives 12, while "12 replies" gives 0.
    const int count = json::toQString(value.get_ref<const std::string &>()).toInt(&ok);
    return ok ? count : 0;
}

} // namespace

TeacherAudience TeacherAudience::wholeCourse()
{
    return {0, QStringLiteral("Все участники курса")};
}

// Works in a fixed order: breaks to line feeds, cut to length, parse, drop hidden nodes, take the
// text. "<p>One</p><p>Two<br>three</p>" becomes three lines: One, Two, three.
QString teacherPlainText(const Json &value)
{
    if (value.is_null())
        return {};
    static const QRegularExpression breaks(QStringLiteral("<br\\s*/?>|</(?:p|div|li)>"),
                                           QRegularExpression::CaseInsensitiveOption);
    // A value that is not a string is shown as its JSON text, so the number 5 gives "5".
    QString text = value.is_string() ? json::toQString(value.get_ref<const std::string &>())
                                     : QString::fromUtf8(json::dump(value));
    // Has to come before parsing, since the text content of the tree carries no line feed for
    // these tags.
    text.replace(breaks, QStringLiteral("\n"));
    // Bounds the parser's input. The replacement above only shortens the text, so cutting after it
    // keeps more of the content.
    if (text.size() > html::kMaxMarkupLength)
        text.truncate(html::kMaxMarkupLength);
    const std::unique_ptr<html::Document> fragment = html::parseFragment(text);
    // Text content would include the code inside these elements, so they are removed first. The
    // matches are gathered in a list before any node is taken out.
    const QList<html::Node *> hidden = fragment->querySelectorAll(u"script, style");
    for (html::Node *node : hidden)
        node->remove();
    return fragment->root().textContent().trimmed();
}

bool teacherYes(const Json &value)
{
    if (value.is_boolean())
        return value.get<bool>();
    // The text "1" and the number 2 are both no. Null is as well, so a flag missing from an answer
    // never grants a right.
    return value.is_number_integer() && value.get<qint64>() == 1;
}

namespace communication_replies {

template <typename T>
using Listed = TeacherResult<std::vector<T>>;

Listed<TeacherForum> forums(const Json &answer, qint64 courseId)
{
    using R = Listed<TeacherForum>;
    const ForumRows listed = forumRows(answer, "data");
    if (listed.isError())
        return R::fail(listed.error());
    std::vector<TeacherForum> found;
    for (const Json &row : listed.value()) {
        // Rows of other courses are skipped before their ids are read, so a malformed one among
        // them does not fail this course's list.
        const Json course = forumMember(row, "course");
        if (!course.is_number_integer() || course.get<qint64>() != courseId)
            continue;
        const TeacherResult<qint64> id = forumInteger(row, "id");
        const TeacherResult<qint64> cmid = forumInteger(row, "cmid");
        if (id.isError())
            return R::fail(id.error());
        if (cmid.isError())
            return R::fail(cmid.error());
        // The fields are filled by position and must follow the order in TeacherForum. A missing
        // type is null, which does not equal "news".
        found.push_back({id.value(), cmid.value(), teacherPlainText(forumMember(row, "name")), forumMember(row, "type") == "news",
                         teacherYes(forumMember(row, "cancreatediscussions"))});
    }
    // Code unit order puts "Zeta" before "alpha", because capital Latin letters have lower codes.
    // Forums equal in both respects keep the site's order.
    std::stable_sort(found.begin(), found.end(), [](const TeacherForum &a, const TeacherForum &b) {
        if (a.news != b.news)
            return a.news;
        return QStringView(a.name).compare(QStringView(b.name), Qt::CaseSensitive) < 0;
    });
    return R::ok(std::move(found));
}

Listed<TeacherDiscussion> discussions(const Json &answer)
{
    using R = Listed<TeacherDiscussion>;
    const ForumRows listed = forumRows(answer, "discussions");
    if (listed.isError())
        return R::fail(listed.error());
    std::vector<TeacherDiscussion> found;
    for (const Json &row : listed.value()) {
        // Taken from "discussion" and not from "id", which in Moodle's answer names the first
        // post.
        const TeacherResult<qint64> id = forumInteger(row, "discussion");
        if (id.isError())
            return R::fail(id.error());
        found.push_back({id.value(), forumReplyCount(forumMember(row, "numreplies")), teacherPlainText(forumMember(row, "name")),
                         teacherPlainText(forumMember(row, "userfullname"))});
    }
    return R::ok(std::move(found));
}

// Reads the posts in the order received. A missing id fails the whole list, while a missing author
// or missing capabilities only leave their fields at the defaults.
Listed<TeacherPost> posts(const Json &answer, qint64 discussionId)
{
    using R = Listed<TeacherPost>;
    const ForumRows listed = forumRows(answer, "posts");
    if (listed.isError())
        return R::fail(listed.error());
    std::vector<TeacherPost> found;
    for (const Json &row : listed.value()) {
        const TeacherResult<qint64> id = forumInteger(row, "id");
        if (id.isError())
            return R::fail(id.error());
        // Without an author the name becomes empty and the author id 0.
        const TeacherResult<Json> author = forumNested(row, "author");
        if (author.isError())
            return R::fail(author.error());
        const TeacherResult<Json> capabilities = forumNested(row, "capabilities");
        if (capabilities.isError())
            return R::fail(capabilities.error());
        // Filled by position, with neighbouring fields of the same type, so a swapped pair would
        // still compile. The discussion id is the caller's and is not read from the row.
        found.push_back({id.value(), teacherPlainText(forumMember(row, "subject")), teacherPlainText(forumMember(row, "message")),
                         teacherPlainText(forumMember(author.value(), "fullname")),
                         teacherYes(forumMember(capabilities.value(), "reply")), teacherYes(forumMember(row, "isprivatereply")),
                         discussionId, forumIntegerOr0(author.value(), "id"), forumIntegerOr0(row, "timecreated")});
    }
    return R::ok(std::move(found));
}

// Only the integer 0 counts. A missing or oddly typed mode gives false, and the caller then goes
// on to read the groups.
bool withoutGroups(const Json &answer)
{
    const Json groupMode = forumMember(answer, "groupmode");
    return groupMode.is_number_integer() && groupMode.get<qint64>() == 0;
}

Listed<TeacherAudience> audiences(const Json &answer)
{
    using R = Listed<TeacherAudience>;
    const ForumRows listed = forumRows(answer, "groups");
    if (listed.isError())
        return R::fail(listed.error());
    std::vector<TeacherAudience> found;
    // The whole course comes first and is offered only with access to all groups. Without that
    // right and with no groups, the result is a successful empty list.
    if (teacherYes(forumMember(answer, "canaccessallgroups")))
        found.push_back(TeacherAudience::wholeCourse());
    for (const Json &row : listed.value()) {
        const TeacherResult<qint64> id = forumInteger(row, "id");
        if (id.isError())
            return R::fail(id.error());
        found.push_back({id.value(), teacherPlainText(forumMember(row, "name"))});
    }
    return R::ok(std::move(found));
}

} // namespace communication_replies

} // namespace kelmor::teacher
