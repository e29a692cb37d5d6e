// The Moodle reads and the forum writes of the live teacher repository: each turns one
// web-service answer into the teacher records, failing as a whole.

#include "teacher_app/data/teacher_live_repository.h"
#include "teacher_app/data/teacher_live_support.h"

#include <algorithm>
#include <map>

namespace kelmor::teacher {

using namespace live_support;

namespace {

constexpr qint64 kParticipantPage = 100;
constexpr qint64 kParticipantLimit = 10000;

const QString kCalendarContract =
    QStringLiteral("Moodle вернул неполный или некорректный календарь курса. Повторите обновление.");

// Every object of a list member turned into records by `read`.
template <typename T, typename Read>
TeacherResult<std::vector<T>> recordsOf(const std::vector<Json> &objects, Read read)
{
    std::vector<T> records;
    records.reserve(objects.size());
    for (const Json &object : objects) {
        ModelResult<T> record = read(object);
        if (record.isError())
            return TeacherResult<std::vector<T>>::fail(TeacherFailure::fromModelError(record.error()));
        records.push_back(std::move(record).value());
    }
    return TeacherResult<std::vector<T>>::ok(std::move(records));
}

} // namespace

QCoro::Task<TeacherResult<std::vector<TeacherCourse>>> LiveTeacherRepository::courses()
{
    using R = TeacherResult<std::vector<TeacherCourse>>;
    FormFields params{{QStringLiteral("userid"), QString::number(m_moodleUserId.value_or(0))}};
    QCoro::Task<TeacherResult<Json>> calling = callMoodle(QStringLiteral("core_enrol_get_users_courses"), params);
    TeacherResult<Json> answer = co_await std::move(calling);
    if (answer.isError())
        co_return R::fail(answer.error());
    TeacherResult<std::vector<Json>> objects = memberObjects(answer.value(), "data");
    if (objects.isError())
        co_return R::fail(objects.error());
    co_return recordsOf<TeacherCourse>(objects.value(), &TeacherCourse::fromJson);
}

QCoro::Task<TeacherResult<std::vector<TeacherCourseSection>>> LiveTeacherRepository::contents(qint64 courseId)
{
    using R = TeacherResult<std::vector<TeacherCourseSection>>;
    FormFields params{{QStringLiteral("courseid"), QString::number(courseId)}};
    QCoro::Task<TeacherResult<Json>> calling = callMoodle(QStringLiteral("core_course_get_contents"), params);
    TeacherResult<Json> answer = co_await std::move(calling);
    if (answer.isError())
        co_return R::fail(answer.error());
    TeacherResult<std::vector<Json>> objects = memberObjects(answer.value(), "data");
    if (objects.isError())
        co_return R::fail(objects.error());
    co_return recordsOf<TeacherCourseSection>(objects.value(), &TeacherCourseSection::fromJson);
}

QCoro::Task<TeacherResult<std::vector<CourseParticipant>>> LiveTeacherRepository::participants(qint64 courseId,
                                                                                               qint64 groupId)
{
    using R = TeacherResult<std::vector<CourseParticipant>>;
    std::vector<qint64> order;
    std::map<qint64, CourseParticipant> byId;
    for (qint64 offset = 0;; offset += kParticipantPage) {
        if (offset >= kParticipantLimit)
            co_return R::fail(ApiFailure(ApiFailureKind::contract, QStringLiteral("Список участников превышает лимит загрузки.")));
        FormFields params{{QStringLiteral("courseid"), QString::number(courseId)},
                          {QStringLiteral("options[0][name]"), QStringLiteral("limitfrom")},
                          {QStringLiteral("options[0][value]"), QString::number(offset)},
                          {QStringLiteral("options[1][name]"), QStringLiteral("limitnumber")},
                          {QStringLiteral("options[1][value]"), QString::number(kParticipantPage)},
                          {QStringLiteral("options[2][name]"), QStringLiteral("sortby")},
                          {QStringLiteral("options[2][value]"), QStringLiteral("id")},
                          {QStringLiteral("options[3][name]"), QStringLiteral("userfields")},
                          {QStringLiteral("options[3][value]"), QStringLiteral("id,fullname")}};
        if (groupId > 0) {
            params.append({QStringLiteral("options[4][name]"), QStringLiteral("groupid")});
            params.append({QStringLiteral("options[4][value]"), QString::number(groupId)});
        }
        QCoro::Task<TeacherResult<Json>> calling = callMoodle(QStringLiteral("core_enrol_get_enrolled_users"), params);
        TeacherResult<Json> answer = co_await std::move(calling);
        if (answer.isError())
            co_return R::fail(answer.error());
        TeacherResult<std::vector<Json>> page = memberObjects(answer.value(), "data");
        if (page.isError())
            co_return R::fail(page.error());
        for (const Json &user : page.value()) {
            const auto id = user.find("id");
            const auto fullname = user.find("fullname");
            if (id == user.end() || !id->is_number_integer())
                co_return R::fail(TeacherFailure::type(QStringLiteral("id: expected an integer")));
            if (fullname == user.end() || !fullname->is_string())
                co_return R::fail(TeacherFailure::type(QStringLiteral("fullname: expected a string")));
            const qint64 userId = id->get<qint64>();
            if (!byId.count(userId))
                order.push_back(userId);
            byId[userId] = CourseParticipant{userId, json::toQString(fullname->get_ref<const std::string &>())};
        }
        if (qint64(page.value().size()) < kParticipantPage)
            break;
    }
    std::vector<CourseParticipant> result;
    result.reserve(order.size());
    for (qint64 id : order)
        result.push_back(byId.at(id));
    co_return R::ok(std::move(result));
}

QCoro::Task<TeacherResult<std::vector<TeachingAssignment>>> LiveTeacherRepository::assignments(qint64 courseId)
{
    using R = TeacherResult<std::vector<TeachingAssignment>>;
    FormFields params{{QStringLiteral("courseids[0]"), QString::number(courseId)},
                      {QStringLiteral("capabilities[0]"), QStringLiteral("mod/assign:grade")}};
    QCoro::Task<TeacherResult<Json>> calling = callMoodle(QStringLiteral("mod_assign_get_assignments"), params);
    TeacherResult<Json> answer = co_await std::move(calling);
    if (answer.isError())
        co_return R::fail(answer.error());
    TeacherResult<std::vector<Json>> courses = memberObjects(answer.value(), "courses");
    if (courses.isError())
        co_return R::fail(courses.error());
    std::vector<TeachingAssignment> all;
    for (const Json &course : courses.value()) {
        TeacherResult<std::vector<Json>> objects = memberObjects(course, "assignments");
        if (objects.isError())
            co_return R::fail(objects.error());
        TeacherResult<std::vector<TeachingAssignment>> records =
            recordsOf<TeachingAssignment>(objects.value(), &TeachingAssignment::fromJson);
        if (records.isError())
            co_return R::fail(records.error());
        for (TeachingAssignment &assignment : records.value())
            all.push_back(std::move(assignment));
    }
    co_return R::ok(std::move(all));
}

QCoro::Task<TeacherResult<std::vector<TeachingSubmission>>> LiveTeacherRepository::submissions(qint64 assignmentId)
{
    using R = TeacherResult<std::vector<TeachingSubmission>>;
    FormFields params{{QStringLiteral("assignmentids[0]"), QString::number(assignmentId)}};
    QCoro::Task<TeacherResult<Json>> calling = callMoodle(QStringLiteral("mod_assign_get_submissions"), params);
    TeacherResult<Json> answer = co_await std::move(calling);
    if (answer.isError())
        co_return R::fail(answer.error());
    TeacherResult<std::vector<Json>> entries = memberObjects(answer.value(), "assignments");
    if (entries.isError())
        co_return R::fail(entries.error());
    std::vector<Json> matching;
    for (const Json &entry : entries.value()) {
        const auto id = entry.find("assignmentid");
        if (id != entry.end() && id->is_number() && id->get<double>() == double(assignmentId))
            matching.push_back(entry);
    }
    if (matching.size() != 1)
        co_return R::fail(ApiFailure(ApiFailureKind::contract, QStringLiteral("Moodle не подтвердил список работ этого задания.")));
    TeacherResult<std::vector<Json>> objects = memberObjects(matching.front(), "submissions");
    if (objects.isError())
        co_return R::fail(objects.error());
    co_return recordsOf<TeachingSubmission>(objects.value(),
                                            [this](const Json &object) { return TeachingSubmission::fromJson(object, m_site); });
}

QCoro::Task<TeacherResult<std::vector<TeacherQuiz>>> LiveTeacherRepository::quizzes(qint64 courseId)
{
    using R = TeacherResult<std::vector<TeacherQuiz>>;
    FormFields params{{QStringLiteral("courseids[0]"), QString::number(courseId)}};
    QCoro::Task<TeacherResult<Json>> calling = callMoodle(QStringLiteral("mod_quiz_get_quizzes_by_courses"), params);
    TeacherResult<Json> answer = co_await std::move(calling);
    if (answer.isError())
        co_return R::fail(answer.error());
    const auto list = answer.value().find("quizzes");
    if (list == answer.value().end() || !list->is_array())
        co_return R::fail(ApiFailure(ApiFailureKind::contract, QStringLiteral("Moodle вернул неполный список тестов курса.")));
    std::vector<TeacherQuiz> quizzes;
    for (const Json &entry : *list) {
        if (!entry.is_object())
            continue;
        ModelResult<TeacherQuiz> quiz = TeacherQuiz::fromJson(entry);
        if (quiz.isError())
            co_return R::fail(TeacherFailure::fromModelError(quiz.error()));
        if (quiz.value().course == 0 || quiz.value().course == courseId)
            quizzes.push_back(std::move(quiz).value());
    }
    co_return R::ok(std::move(quizzes));
}

QCoro::Task<TeacherResult<std::vector<TeacherCalendarEvent>>>
LiveTeacherRepository::calendarEvents(std::vector<qint64> courseIds, DateTime from, DateTime until)
{
    using R = TeacherResult<std::vector<TeacherCalendarEvent>>;
    const TeacherResult<QString> key = calendarCacheKey(courseIds, from, until);
    if (key.isError())
        co_return R::fail(key.error());
    const TeacherResult<std::vector<qint64>> idsRead = calendarCourseIds(courseIds);
    if (idsRead.isError())
        co_return R::fail(idsRead.error());
    const std::vector<qint64> ids = idsRead.value();
    if (ids.empty())
        co_return R::ok({});
    const qint64 start = calendarBoundary(from).microsecondsSinceEpoch() / 1000000;
    const qint64 end = calendarBoundary(until).microsecondsSinceEpoch() / 1000000;
    FormFields params;
    for (std::size_t i = 0; i < ids.size(); ++i)
        params.append({QStringLiteral("events[courseids][%1]").arg(i), QString::number(ids[i])});
    params.append({QStringLiteral("options[timestart]"), QString::number(start)});
    params.append({QStringLiteral("options[timeend]"), QString::number(end - 1)});
    params.append({QStringLiteral("options[userevents]"), QStringLiteral("0")});
    params.append({QStringLiteral("options[siteevents]"), QStringLiteral("0")});
    params.append({QStringLiteral("options[ignorehidden]"), QStringLiteral("1")});
    QCoro::Task<TeacherResult<Json>> calling = callMoodle(QStringLiteral("core_calendar_get_calendar_events"), params);
    TeacherResult<Json> answer = co_await std::move(calling);
    if (answer.isError())
        co_return R::fail(answer.error());
    const R malformed = R::fail(ApiFailure(ApiFailureKind::contract, kCalendarContract));
    const auto list = answer.value().find("events");
    if (list == answer.value().end() || !list->is_array())
        co_return malformed;
    std::vector<TeacherCalendarEvent> events;
    for (const Json &entry : *list) {
        if (!entry.is_object())
            co_return malformed;
        ModelResult<TeacherCalendarEvent> event = TeacherCalendarEvent::fromJson(entry);
        if (event.isError())
            co_return malformed;
        const auto visible = entry.find("visible");
        if (visible == entry.end() || !visible->is_number_integer()
            || (visible->get<qint64>() != 0 && visible->get<qint64>() != 1))
            co_return malformed;
        if (visible->get<qint64>() == 0)
            continue;
        const TeacherCalendarEvent &e = event.value();
        const qint64 eventStart = e.timestart.microsecondsSinceEpoch() / 1000000;
        if (std::find(ids.begin(), ids.end(), e.courseid) != ids.end() && eventStart < end
            && eventStart + e.timeduration >= start)
            events.push_back(std::move(event).value());
    }
    std::sort(events.begin(), events.end(), [](const TeacherCalendarEvent &a, const TeacherCalendarEvent &b) {
        if (a.timestart != b.timestart)
            return a.timestart < b.timestart;
        return a.id < b.id;
    });
    co_return R::ok(std::move(events));
}

QCoro::Task<TeacherResult<Json>> LiveTeacherRepository::callListed(QString function, MoodleParams params,
                                                                   const QStringList &listed, QString refusal)
{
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
    return callListed(std::move(function), std::move(params), communicationReads(),
                      QStringLiteral("Not a supported read"));
}

QCoro::Task<TeacherResult<Json>> LiveTeacherRepository::moodleWrite(QString function, MoodleParams params)
{
    return callListed(std::move(function), std::move(params), communicationWrites(),
                      QStringLiteral("Not a supported publication"));
}

} // namespace kelmor::teacher
