// The readers of the live teacher repository's replies, apart from the requests.

#include "teacher_app/data/teacher_live_replies.h"

#include "teacher_app/data/teacher_live_support.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace kelmor::teacher::live_replies {

using namespace live_support;

namespace {

// Turns parsed JSON answers into typed records, or into the one failure that ends the read. The
// list readers check the size and nesting of the whole answer, pick out the objects of one list
// and let the record types parse them, so a caller gets a finished list or a failure and not half
// of one. Plain lists share one path through boundedObjects and recordsOf, while submissions,
// quizzes and calendarEvents choose among entries themselves and have fixed texts for answers that
// break their contract. ParticipantRoster alone keeps state between calls: it merges the pages
// that participantPage reads.
const QString kCalendarContract =
    QStringLiteral("Moodle вернул неполный или некорректный календарь курса. Повторите обновление.");
const QString kQuizzesContract = QStringLiteral("Moodle вернул неполный список тестов курса.");
const QString kSubmissionsContract = QStringLiteral("Moodle не подтвердил список работ этого задания.");

// Every object of a list member turned into records by `read`.
template <typename T, typename Read>
TeacherResult<std::vector<T>> recordsOf(const std::vector<Json> &objects, Read read)
{
    // The first object that fails to parse ends the loop, and the records read before it are
    // dropped with this vector.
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

// The objects of a reply within bounds: the reply's own list, or its member `key`.
TeacherResult<std::vector<Json>> boundedObjects(const Json &answer, const char *key = nullptr)
{
    // The check covers the whole answer, not just the list asked for, so an oversized list under
    // some other key fails the read too. It runs first, before objects are gathered into a new
    // vector.
    if (!withinBounds(answer))
        return TeacherResult<std::vector<Json>>::fail(key ? beyondBounds(key) : beyondBounds());
    return key ? memberObjects(answer, key) : objectList(answer);
}

// The member `key` of a reply within bounds as records, read by `read`.
template <typename T, typename Read>
TeacherResult<std::vector<T>> memberRecords(const Json &answer, const char *key, Read read)
{
    TeacherResult<std::vector<Json>> objects = boundedObjects(answer, key);
    if (objects.isError())
        return TeacherResult<std::vector<T>>::fail(objects.error());
    return recordsOf<T>(objects.value(), read);
}

} // namespace

bool withinBounds(const Json &reply)
{
    // An explicit stack replaces recursion, so a deeply nested reply cannot exhaust the call
    // stack. The pointers stay valid because the reply is not changed during the walk. In {"data":
    // [{...}]} the outer object is level 1, the list level 2 and its row level 3.
    std::vector<std::pair<const Json *, int>> pending{{&reply, 1}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        // Children are pushed only when structured, so this skips just one case: a reply that is
        // itself a plain number, string, boolean or null, which is within bounds.
        if (!value->is_structured())
            continue;
        // Both limits are inclusive: a list of 20000 items at level 64 passes, while 20001 items
        // or a container at level 65 does not. The size limit is for lists; an object may have
        // more members.
        if (depth > kMaxReplyDepth || (value->is_array() && value->size() > kMaxReplyRows))
            return false;
        // Leaving plain values out keeps the stack small: a list of 20000 numbers adds nothing to
        // it.
        for (const Json &child : *value) {
            if (child.is_structured())
                pending.emplace_back(&child, depth + 1);
        }
    }
    return true;
}

TeacherFailure beyondBounds(const char *what)
{
    // Both arg calls apply to the literal before the join, so a percent sign in `what` is not
    // taken for a placeholder. For "data" the text reads "data: expected at most 20000 items a
    // list, nested at most 64 deep".
    return TeacherFailure::type(QString::fromLatin1(what)
                                + QStringLiteral(": expected at most %1 items a list, nested at most %2 deep")
                                      .arg(kMaxReplyRows)
                                      .arg(kMaxReplyDepth));
}

TeacherFailure participantLimitFailure()
{
    // A contract failure with a text of its own, unlike the type failure of beyondBounds. The
    // roster returns it for the first new person past 10000.
    return ApiFailure(ApiFailureKind::contract, QStringLiteral("Список участников превышает лимит загрузки."));
}

// --- The university API ----------------------------------------------------------------------

TeacherResult<std::vector<TeacherProfile>> profiles(const Json &answer)
{
    using R = TeacherResult<std::vector<TeacherProfile>>;
    TeacherResult<std::vector<Json>> objects = boundedObjects(answer);
    if (objects.isError())
        return R::fail(objects.error());
    std::vector<TeacherProfile> found;
    for (const Json &object : objects.value()) {
        ModelResult<TeacherProfile> profile = TeacherProfile::fromJson(object);
        if (profile.isError())
            return R::fail(TeacherFailure::fromModelError(profile.error()));
        // A profile without a positive person id is dropped and does not fail the read, so the
        // result can be empty. The sign-in relies on this: it takes an empty list to mean that the
        // account has no staff profile.
        if (profile.value().personId > 0)
            found.push_back(std::move(profile).value());
    }
    return R::ok(std::move(found));
}

TeacherResult<std::vector<TeacherLesson>> timetable(const Json &answer)
{
    using R = TeacherResult<std::vector<TeacherLesson>>;
    // The list is taken here for its checks alone; fromCalendar then reads the answer itself.
    TeacherResult<std::vector<Json>> objects = boundedObjects(answer);
    if (objects.isError())
        return R::fail(objects.error());
    // The bounds check counts each list by itself: seven days of 3000 lessons pass it, yet give
    // 21000 lessons here and are refused by the total below.
    ModelResult<std::vector<TeacherLesson>> lessons = TeacherLesson::fromCalendar(answer);
    if (lessons.isError())
        return R::fail(TeacherFailure::fromModelError(lessons.error()));
    // Each day of the week holds its own list of events; together they stay within one list's bound.
    if (lessons.value().size() > kMaxReplyRows)
        return R::fail(beyondBounds());
    return R::ok(std::move(lessons).value());
}

TeacherResult<TeacherLesson> examLesson(const Json &exam)
{
    using R = TeacherResult<TeacherLesson>;
    // A clock counts only after a T or a space: "2024-01-15T09:30" has one, "2024-01-15" has none.
    static const QRegularExpression clock(QStringLiteral("[Tt ]\\d{2}:\\d{2}"));
    // Accepts Z, +03, +0300 and +03:00 at the end of the text. The tail "-15" of the bare date
    // "2024-01-15" matches as well, so this result means something only together with hasClock.
    static const QRegularExpression zone(QStringLiteral("(?:[zZ]|[+-]\\d{2}(?::?\\d{2})?)$"));
    const auto date = exam.find("ExamDate");
    if (date == exam.end() || !date->is_string())
        return R::fail(TeacherFailure::type(QStringLiteral("ExamDate: expected a string")));
    const QString text = json::toQString(date->get_ref<const std::string &>());
    const std::optional<DateTime> parsed = DateTime::tryParse(text);
    if (!parsed)
        return R::fail(TeacherFailure::format(QStringLiteral("Неверная дата экзамена: ") + text));
    const bool hasClock = clock.match(text).hasMatch();
    // A time without a zone is kept as written; one with a zone is moved to the Moscow clock
    // below.
    DateTime when = *parsed;
    if (hasClock && zone.match(text).hasMatch()) {
        // Moscow wall-clock time: UTC plus 3 hours all year.
        const DateTime moscow = parsed->toUtc().add(std::chrono::hours(3));
        // The shifted fields are rebuilt as a local time, so hour and minute read as the Moscow
        // clock whatever zone the device is in. "2024-01-15T22:30:00Z" becomes 01:30 on the 16th,
        // so the date can change too.
        when = DateTime::local(moscow.year(), moscow.month(), moscow.day(), moscow.hour(), moscow.minute(),
                               moscow.second());
    }
    // A missing, non-string or blank member gives nullopt, so one fallback serves these cases.
    // Unlike ExamDate, a bad optional field does not fail the exam.
    const auto textOf = [&exam](const char *key) -> std::optional<QString> {
        const auto it = exam.find(key);
        if (it == exam.end() || !it->is_string())
            return std::nullopt;
        const QString value = json::toQString(it->get_ref<const std::string &>()).trimmed();
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    };
    TeacherLesson lesson;
    lesson.title = textOf("SubjectName").value_or(QStringLiteral("Экзамен"));
    lesson.date = when;
    // Padded to two digits, as in "09:05". An exam given by date alone keeps an empty time, not a
    // false 00:00.
    lesson.time = hasClock ? QStringLiteral("%1:%2")
                                 .arg(when.hour(), 2, 10, QLatin1Char('0'))
                                 .arg(when.minute(), 2, 10, QLatin1Char('0'))
                           : QString();
    QStringList room;
    // Only the parts present are joined, so a lone room name gets no stray comma.
    for (const char *key : {"BuildingName", "RoomName"})
        if (const std::optional<QString> part = textOf(key))
            room.append(*part);
    lesson.room = room.join(QStringLiteral(", "));
    // The group's name is carried in `kind`, with the general word for an exam when no group is
    // given.
    lesson.kind = textOf("GroupName").value_or(QStringLiteral("Экзамен"));
    return R::ok(std::move(lesson));
}

TeacherResult<std::vector<TeacherLesson>> exams(const Json &answer)
{
    using R = TeacherResult<std::vector<TeacherLesson>>;
    TeacherResult<std::vector<Json>> objects = boundedObjects(answer);
    if (objects.isError())
        return R::fail(objects.error());
    std::vector<TeacherLesson> lessons;
    lessons.reserve(objects.value().size());
    // One exam with a missing or unreadable date fails the whole list.
    for (const Json &exam : objects.value()) {
        TeacherResult<TeacherLesson> lesson = examLesson(exam);
        if (lesson.isError())
            return R::fail(lesson.error());
        lessons.push_back(std::move(lesson).value());
    }
    // The sort uses the date after the shift to Moscow time. Being stable, it keeps the answer's
    // order for exams with equal dates, such as two given without a clock.
    std::stable_sort(lessons.begin(), lessons.end(),
                     [](const TeacherLesson &a, const TeacherLesson &b) { return a.date < b.date; });
    return R::ok(std::move(lessons));
}

// --- Moodle ----------------------------------------------------------------------------------

TeacherResult<std::vector<TeacherCourse>> courses(const Json &answer)
{
    // The list is expected under the member "data", not as the answer itself; contents and
    // participantPage read the same shape.
    return memberRecords<TeacherCourse>(answer, "data", &TeacherCourse::fromJson);
}

TeacherResult<std::vector<TeacherCourseSection>> contents(const Json &answer)
{
    return memberRecords<TeacherCourseSection>(answer, "data", &TeacherCourseSection::fromJson);
}

TeacherResult<std::vector<CourseParticipant>> participantPage(const Json &answer)
{
    using R = TeacherResult<std::vector<CourseParticipant>>;
    TeacherResult<std::vector<Json>> page = boundedObjects(answer, "data");
    if (page.isError())
        return R::fail(page.error());
    std::vector<CourseParticipant> people;
    people.reserve(page.value().size());
    for (const Json &user : page.value()) {
        const auto id = user.find("id");
        const auto fullname = user.find("fullname");
        // The type is checked before get. A float such as 7.0 is no integer to nlohmann/json and
        // is refused.
        if (id == user.end() || !id->is_number_integer())
            return R::fail(TeacherFailure::type(QStringLiteral("id: expected an integer")));
        // get_ref throws on a value of another type, so the check must come before it.
        if (fullname == user.end() || !fullname->is_string())
            return R::fail(TeacherFailure::type(QStringLiteral("fullname: expected a string")));
        people.push_back(CourseParticipant{id->get<qint64>(), json::toQString(fullname->get_ref<const std::string &>())});
    }
    return R::ok(std::move(people));
}

TeacherResult<std::monostate> ParticipantRoster::add(std::vector<CourseParticipant> page)
{
    for (CourseParticipant &person : page) {
        // The index holds positions, not pointers, because push_back may move the people.
        // try_emplace leaves a known id at its old position: pages [7 A, 9 B] and [7 C] give [7 C,
        // 9 B].
        const auto [at, added] = m_index.try_emplace(person.id, m_people.size());
        if (!added) {
            m_people[at->second] = std::move(person);
            continue;
        }
        // Only new people count against the limit: with 10000 held, a repeated id still updates
        // its row.
        if (m_people.size() >= kMaxParticipants)
            return TeacherResult<std::monostate>::fail(participantLimitFailure());
        m_people.push_back(std::move(person));
    }
    return TeacherResult<std::monostate>::ok();
}

TeacherResult<std::vector<TeachingAssignment>> assignments(const Json &answer)
{
    using R = TeacherResult<std::vector<TeachingAssignment>>;
    TeacherResult<std::vector<Json>> courseList = boundedObjects(answer, "courses");
    if (courseList.isError())
        return R::fail(courseList.error());
    std::vector<TeachingAssignment> all;
    for (const Json &course : courseList.value()) {
        // No second bounds check is needed, since the one on the answer already covered the nested
        // lists.
        TeacherResult<std::vector<Json>> objects = memberObjects(course, "assignments");
        if (objects.isError())
            return R::fail(objects.error());
        TeacherResult<std::vector<TeachingAssignment>> records =
            recordsOf<TeachingAssignment>(objects.value(), &TeachingAssignment::fromJson);
        if (records.isError())
            return R::fail(records.error());
        // The total over the courses is limited as well: lists of 12000 and 9000 each fit, but
        // together they make 21000 and are refused before the second is added.
        if (all.size() + records.value().size() > kMaxReplyRows)
            return R::fail(beyondBounds("assignments"));
        for (TeachingAssignment &assignment : records.value())
            all.push_back(std::move(assignment));
    }
    return R::ok(std::move(all));
}

TeacherResult<std::vector<TeachingSubmission>> submissions(const Json &answer, qint64 assignmentId,
                                                           const TeacherMoodleSite &site)
{
    using R = TeacherResult<std::vector<TeachingSubmission>>;
    if (!withinBounds(answer))
        return R::fail(ApiFailure(ApiFailureKind::contract, kSubmissionsContract));
    TeacherResult<std::vector<Json>> entries = memberObjects(answer, "assignments");
    if (entries.isError())
        return R::fail(entries.error());
    const Json *matching = nullptr;
    for (const Json &entry : entries.value()) {
        const auto id = entry.find("assignmentid");
        // Comparing as double lets 15 and 15.0 both match. An entry without a numeric id is passed
        // over.
        if (id == entry.end() || !id->is_number() || id->get<double>() != double(assignmentId))
            continue;
        // Two entries for the same assignment leave it open which one holds, so the read fails and
        // does not pick one.
        if (matching)
            return R::fail(ApiFailure(ApiFailureKind::contract, kSubmissionsContract));
        // Points into `entries`, which must stay alive and unchanged until the submissions have
        // been taken out.
        matching = &entry;
    }
    // An answer that does not mention the assignment is a failure, so it cannot pass for an
    // assignment without submissions.
    if (!matching)
        return R::fail(ApiFailure(ApiFailureKind::contract, kSubmissionsContract));
    TeacherResult<std::vector<Json>> objects = memberObjects(*matching, "submissions");
    if (objects.isError())
        return R::fail(objects.error());
    // recordsOf hands its reader one object, so the lambda adds the site that fromJson also needs.
    return recordsOf<TeachingSubmission>(objects.value(),
                                         [&site](const Json &object) { return TeachingSubmission::fromJson(object, site); });
}

TeacherResult<std::vector<TeacherQuiz>> quizzes(const Json &answer, qint64 courseId)
{
    using R = TeacherResult<std::vector<TeacherQuiz>>;
    const R malformed = R::fail(ApiFailure(ApiFailureKind::contract, kQuizzesContract));
    if (!withinBounds(answer))
        return malformed;
    // In nlohmann/json, find on a value that is not an object returns end, so a bare list or
    // number ends up here as malformed too.
    const auto list = answer.find("quizzes");
    if (list == answer.end() || !list->is_array())
        return malformed;
    std::vector<TeacherQuiz> found;
    for (const Json &entry : *list) {
        // An entry that is not an object is skipped here, while calendarEvents refuses the whole
        // answer for one.
        if (!entry.is_object())
            continue;
        ModelResult<TeacherQuiz> quiz = TeacherQuiz::fromJson(entry);
        if (quiz.isError())
            return R::fail(TeacherFailure::fromModelError(quiz.error()));
        // For course 42 this keeps quizzes with course 42 or 0 and drops those of course 43.
        if (quiz.value().course == 0 || quiz.value().course == courseId)
            found.push_back(std::move(quiz).value());
    }
    return R::ok(std::move(found));
}

TeacherResult<std::vector<TeacherCalendarEvent>> calendarEvents(const Json &answer, const std::vector<qint64> &courseIds,
                                                                qint64 start, qint64 end)
{
    using R = TeacherResult<std::vector<TeacherCalendarEvent>>;
    const R malformed = R::fail(ApiFailure(ApiFailureKind::contract, kCalendarContract));
    if (!withinBounds(answer))
        return malformed;
    const auto list = answer.find("events");
    if (list == answer.end() || !list->is_array())
        return malformed;
    std::vector<TeacherCalendarEvent> events;
    for (const Json &entry : *list) {
        // A single bad entry fails the whole calendar. This holds for hidden events too, because
        // an entry is parsed before its visibility is looked at.
        if (!entry.is_object())
            return malformed;
        ModelResult<TeacherCalendarEvent> event = TeacherCalendarEvent::fromJson(entry);
        if (event.isError())
            return malformed;
        const auto visible = entry.find("visible");
        // Just the integers 0 and 1 are accepted; a missing value, true, "1" or 2 makes the answer
        // malformed.
        if (visible == entry.end() || !visible->is_number_integer()
            || (visible->get<qint64>() != 0 && visible->get<qint64>() != 1))
            return malformed;
        if (visible->get<qint64>() == 0)
            continue;
        const TeacherCalendarEvent &e = event.value();
        // Brings the event's start to whole seconds, the unit of `start` and `end`.
        const qint64 eventStart = e.timestart.microsecondsSinceEpoch() / 1000000;
        // binary_search needs courseIds in ascending order; unsorted ids would lose events
        // silently. With start 1000 and end 2000, an event at 900 lasting 100 is kept, one lasting
        // 99 is dropped, and so is one starting at 2000.
        if (std::binary_search(courseIds.begin(), courseIds.end(), e.courseid) && eventStart < end
            && eventStart + e.timeduration >= start)
            events.push_back(std::move(event).value());
    }
    // The id settles equal start times, so the order does not depend on that of the answer
    // although std::sort is not stable.
    std::sort(events.begin(), events.end(), [](const TeacherCalendarEvent &a, const TeacherCalendarEvent &b) {
        if (a.timestart != b.timestart)
            return a.timestart < b.timestart;
        return a.id < b.id;
    });
    return R::ok(std::move(events));
}

} // namespace kelmor::teacher::live_replies
