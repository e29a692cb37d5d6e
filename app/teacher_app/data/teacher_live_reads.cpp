// The Moodle reads and the forum writes of the live teacher repository: each asks one
// web-service function and hands the answer to its reader (teacher_live_replies.h), which
// turns it into the teacher records or fails as a whole.

#include "teacher_app/data/teacher_live_repository.h"
#include "teacher_app/data/teacher_live_replies.h"
#include "teacher_app/data/teacher_live_support.h"

#include "core/storage/off_thread.h"

#include <type_traits>

namespace kelmor::teacher {

using namespace live_support;

namespace {

// Fetches courses, sections, participants, assignments, submissions, quizzes and calendar events,
// and forwards communication calls. The typed reads build their form fields, await callMoodle, and
// pass on its failure before any parsing. Most then go through readReply, which chooses the thread
// by the size of the answer; participants are instead gathered page by page. The general calls
// meet in callListed, which checks the function name against a list before callMoodle applies its
// own checks.
constexpr qint64 kParticipantPage = 100;
// Offsets 0 to 9900 are requested, and reaching 10,000 is a failure instead of a shortened roster.
// A course with exactly 10,000 participants fails too, because its last page is full and the loop
// goes on.
constexpr qint64 kParticipantLimit = 10000;

// Replies with more items than this are read on a worker: up to 20,000 records, each
// checked and its texts sanitised, would hold the window up on the UI thread.
constexpr std::size_t kReadHereItems = 500;

// The items of `reply` and of the lists one level inside it: enough to tell a long reply.
std::size_t itemsNear(const Json &reply)
{
    // A scalar or null has no items, so such a reply is read in place.
    if (!reply.is_structured())
        return 0;
    // Counts both levels: {"data": [600 courses]} has 1 member plus 600 inside it plainly over the
    // limit, although the outer size alone would say 1. Fields of an inner object count as items
    // too.
    std::size_t items = reply.size();
    for (const Json &inner : reply) {
        if (inner.is_structured())
            items += inner.size();
    }
    return items;
}

// `read` over `reply`, on a worker when the reply is long; the caller resumes on its thread.
template <typename Read>
QCoro::Task<std::invoke_result_t<Read &, const Json &>> readReply(Json reply, Read read)
{
    // A reply of exactly 500 items is still read here; 501 goes to the worker.
    if (itemsNear(reply) <= kReadHereItems)
        co_return read(reply);
    // The reply is moved and the reader copied into the job, so the worker shares neither with
    // this coroutine. A reader must therefore capture values, not the repository or references to
    // locals.
    QCoro::Task<std::invoke_result_t<Read &, const Json &>> reading =
        storage::runOffThread([reply = std::move(reply), read]() mutable { return read(reply); });
    co_return co_await std::move(reading);
}

} // namespace

QCoro::Task<TeacherResult<std::vector<TeacherCourse>>> LiveTeacherRepository::courses()
{
    using R = TeacherResult<std::vector<TeacherCourse>>;
    // connectToken stores the user id together with the token. The 0 is sent only if no id is
    // known; without a token callMoodle fails before sending.
    FormFields params{{QStringLiteral("userid"), QString::number(m_moodleUserId.value_or(0))}};
    QCoro::Task<TeacherResult<Json>> calling = callMoodle(QStringLiteral("core_enrol_get_users_courses"), params);
    TeacherResult<Json> answer = co_await std::move(calling);
    if (answer.isError())
        co_return R::fail(answer.error());
    // Moodle answers this function with a list, which moodleRequest has wrapped under "data". The
    // answer is moved out here and must not be used afterwards.
    auto reading = readReply(std::move(answer).value(), [](const Json &a) { return live_replies::courses(a); });
    co_return co_await std::move(reading);
}

QCoro::Task<TeacherResult<std::vector<TeacherCourseSection>>> LiveTeacherRepository::contents(qint64 courseId)
{
    using R = TeacherResult<std::vector<TeacherCourseSection>>;
    // The sections also come as a list and so reach the reader as an object with "data".
    FormFields params{{QStringLiteral("courseid"), QString::number(courseId)}};
    QCoro::Task<TeacherResult<Json>> calling = callMoodle(QStringLiteral("core_course_get_contents"), params);
    TeacherResult<Json> answer = co_await std::move(calling);
    if (answer.isError())
        co_return R::fail(answer.error());
    auto reading = readReply(std::move(answer).value(), [](const Json &a) { return live_replies::contents(a); });
    co_return co_await std::move(reading);
}

// Collects the roster in pages of 100. A failure on any page fails the whole read, so a caller
// does not receive part of a course as if it were complete.
QCoro::Task<TeacherResult<std::vector<CourseParticipant>>> LiveTeacherRepository::participants(qint64 courseId,
                                                                                               qint64 groupId)
{
    using R = TeacherResult<std::vector<CourseParticipant>>;
    live_replies::ParticipantRoster roster;
    // With 250 participants the offsets are 0, 100 and 200, and the third page lists 50, which
    // ends the loop. With exactly 200 a third, empty page is needed to find the end.
    for (qint64 offset = 0;; offset += kParticipantPage) {
        if (offset >= kParticipantLimit)
            co_return R::fail(live_replies::participantLimitFailure());
        // Sorting by id gives the pages a common order; without it people could be repeated or
        // missed between two offsets. Only the id and the full name are asked for.
        FormFields params{{QStringLiteral("courseid"), QString::number(courseId)},
                          {QStringLiteral("options[0][name]"), QStringLiteral("limitfrom")},
                          {QStringLiteral("options[0][value]"), QString::number(offset)},
                          {QStringLiteral("options[1][name]"), QStringLiteral("limitnumber")},
                          {QStringLiteral("options[1][value]"), QString::number(kParticipantPage)},
                          {QStringLiteral("options[2][name]"), QStringLiteral("sortby")},
                          {QStringLiteral("options[2][value]"), QStringLiteral("id")},
                          {QStringLiteral("options[3][name]"), QStringLiteral("userfields")},
                          {QStringLiteral("options[3][value]"), QStringLiteral("id,fullname")}};
        // A group id of 0 or below means the whole course, and the option is left out.
        if (groupId > 0) {
            params.append({QStringLiteral("options[4][name]"), QStringLiteral("groupid")});
            params.append({QStringLiteral("options[4][value]"), QString::number(groupId)});
        }
        QCoro::Task<TeacherResult<Json>> calling = callMoodle(QStringLiteral("core_enrol_get_enrolled_users"), params);
        TeacherResult<Json> answer = co_await std::move(calling);
        if (answer.isError())
            co_return R::fail(answer.error());
        // Parsed on the calling thread without readReply, since a page is requested with at most
        // 100 people.
        TeacherResult<std::vector<CourseParticipant>> page = live_replies::participantPage(answer.value());
        if (page.isError())
            co_return R::fail(page.error());
        // The size is read before the page is moved into the roster; afterwards it would no longer
        // tell whether the page was full.
        const qint64 listed = qint64(page.value().size());
        if (TeacherResult<std::monostate> added = roster.add(std::move(page).value()); added.isError())
            co_return R::fail(added.error());
        if (listed < kParticipantPage)
            break;
    }
    co_return R::ok(roster.take());
}

QCoro::Task<TeacherResult<std::vector<TeachingAssignment>>> LiveTeacherRepository::assignments(qint64 courseId)
{
    using R = TeacherResult<std::vector<TeachingAssignment>>;
    // The capability narrows the answer to courses where the user may grade assignments.
    FormFields params{{QStringLiteral("courseids[0]"), QString::number(courseId)},
                      {QStringLiteral("capabilities[0]"), QStringLiteral("mod/assign:grade")}};
    QCoro::Task<TeacherResult<Json>> calling = callMoodle(QStringLiteral("mod_assign_get_assignments"), params);
    TeacherResult<Json> answer = co_await std::move(calling);
    if (answer.isError())
        co_return R::fail(answer.error());
    auto reading = readReply(std::move(answer).value(), [](const Json &a) { return live_replies::assignments(a); });
    co_return co_await std::move(reading);
}

QCoro::Task<TeacherResult<std::vector<TeachingSubmission>>> LiveTeacherRepository::submissions(qint64 assignmentId)
{
    using R = TeacherResult<std::vector<TeachingSubmission>>;
    // The id has to stand in an assignmentids[...] field, because moodleRequest looks there when
    // it decides whether a warning about an assignment without submissions can be tolerated.
    FormFields params{{QStringLiteral("assignmentids[0]"), QString::number(assignmentId)}};
    QCoro::Task<TeacherResult<Json>> calling = callMoodle(QStringLiteral("mod_assign_get_submissions"), params);
    TeacherResult<Json> answer = co_await std::move(calling);
    if (answer.isError())
        co_return R::fail(answer.error());
    // The assignment id and the site are captured by value, as this may run on a worker while the
    // repository changes.
    auto reading = readReply(std::move(answer).value(), [assignmentId, site = m_site](const Json &a) {
        return live_replies::submissions(a, assignmentId, site);
    });
    co_return co_await std::move(reading);
}

QCoro::Task<TeacherResult<std::vector<TeacherQuiz>>> LiveTeacherRepository::quizzes(qint64 courseId)
{
    using R = TeacherResult<std::vector<TeacherQuiz>>;
    FormFields params{{QStringLiteral("courseids[0]"), QString::number(courseId)}};
    QCoro::Task<TeacherResult<Json>> calling = callMoodle(QStringLiteral("mod_quiz_get_quizzes_by_courses"), params);
    TeacherResult<Json> answer = co_await std::move(calling);
    if (answer.isError())
        co_return R::fail(answer.error());
    // The course id goes to the reader as well as to the request, so the answer can be read
    // against the course that was asked for.
    auto reading = readReply(std::move(answer).value(), [courseId](const Json &a) { return live_replies::quizzes(a, courseId); });
    co_return co_await std::move(reading);
}

// Validates the arguments before sending anything. The period includes its start and excludes its
// end.
QCoro::Task<TeacherResult<std::vector<TeacherCalendarEvent>>>
LiveTeacherRepository::calendarEvents(std::vector<qint64> courseIds, DateTime from, DateTime until)
{
    using R = TeacherResult<std::vector<TeacherCalendarEvent>>;
    // Only the failure matters here: a key that cannot be built stops the read, and the key itself
    // is not used further.
    const TeacherResult<QString> key = calendarCacheKey(courseIds, from, until);
    if (key.isError())
        co_return R::fail(key.error());
    const TeacherResult<std::vector<qint64>> idsRead = calendarCourseIds(courseIds);
    if (idsRead.isError())
        co_return R::fail(idsRead.error());
    const std::vector<qint64> ids = idsRead.value();
    // With no courses there is nothing to ask, so the result is an empty list without a request.
    if (ids.empty())
        co_return R::ok({});
    // Both boundaries are turned from microseconds into the whole seconds that Moodle uses.
    const qint64 start = calendarBoundary(from).microsecondsSinceEpoch() / 1000000;
    const qint64 end = calendarBoundary(until).microsecondsSinceEpoch() / 1000000;
    FormFields params;
    // Each course gets its own index: ids 5 and 9 become events[courseids][0]=5 and
    // events[courseids][1]=9.
    for (std::size_t i = 0; i < ids.size(); ++i)
        params.append({QStringLiteral("events[courseids][%1]").arg(i), QString::number(ids[i])});
    params.append({QStringLiteral("options[timestart]"), QString::number(start)});
    // One second less keeps the end exclusive: for an end of 7200 the request says 7199. The
    // reader receives the unreduced end.
    params.append({QStringLiteral("options[timeend]"), QString::number(end - 1)});
    // User and site events are switched off, leaving the events of the requested courses.
    params.append({QStringLiteral("options[userevents]"), QStringLiteral("0")});
    params.append({QStringLiteral("options[siteevents]"), QStringLiteral("0")});
    params.append({QStringLiteral("options[ignorehidden]"), QStringLiteral("1")});
    QCoro::Task<TeacherResult<Json>> calling = callMoodle(QStringLiteral("core_calendar_get_calendar_events"), params);
    TeacherResult<Json> answer = co_await std::move(calling);
    if (answer.isError())
        co_return R::fail(answer.error());
    auto reading = readReply(std::move(answer).value(),
                             [ids, start, end](const Json &a) { return live_replies::calendarEvents(a, ids, start, end); });
    co_return co_await std::move(reading);
}

// The list is taken by reference, so it is consulted before the first co_await; after a suspension
// a temporary passed by the caller could be gone.
QCoro::Task<TeacherResult<Json>> LiveTeacherRepository::callListed(QString function, MoodleParams params,
                                                                   const QStringList &listed, QString refusal)
{
    // An unlisted name fails as a wrong argument without reaching Moodle. A listed one must still
    // be among the site's capabilities, which callMoodle checks.
    if (!listed.contains(function))
        co_return TeacherResult<Json>::fail(TeacherFailure::argument(refusal));
    FormFields fields;
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        fields.append({it.key(), it.value()});
    QCoro::Task<TeacherResult<Json>> calling = callMoodle(std::move(function), std::move(fields));
    TeacherResult<Json> answer = co_await std::move(calling);
    co_return answer;
}

QCoro::Task<TeacherResult<Json>> LiveTeacherRepository::moodleRead(QString function, MoodleParams params)
{
    // Returns the task of callListed directly. Only the list and the refusal text separate this
    // from moodleWrite.
    return callListed(std::move(function), std::move(params), communicationReads(),
                      QStringLiteral("Not a supported read"));
}

QCoro::Task<TeacherResult<Json>> LiveTeacherRepository::moodleWrite(QString function, MoodleParams params)
{
    // Publications are checked against their own list, so allowing a function for reading does not
    // by itself allow it here.
    return callListed(std::move(function), std::move(params), communicationWrites(),
                      QStringLiteral("Not a supported publication"));
}

} // namespace kelmor::teacher
