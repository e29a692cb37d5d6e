/*
 * Turns JSON from Moodle, the university calendar or the saved form into the teacher side's record
 * values. Most readers wrap the object in a TeacherRecordReader, fill a local record field by
 * field and let readOrFail decide at the end whether the record or the error goes out. Readers
 * with nested lists test the reader first and then read the children, so a section reads its
 * activities and an activity its files. Values that may be odd without spoiling the record bypass
 * the reader and are taken from the raw object. Calendar events do the opposite: they use the
 * strict helpers and stop at the first bad key.
 */
#include "teacher_app/data/teacher_records.h"

#include "core/json/loose_values.h"
#include "core/network/models/calendar_models.h"
#include "core/network/models/model_reading.h"
#include "teacher_app/data/teacher_material_html.h"
#include "teacher_app/data/teacher_reading.h"
#include "teacher_app/data/teacher_urls.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace kelmor::teacher {

namespace {

// Called once all fields are read. A failed read leaves a fallback value in the record and the
// reading goes on, so this check is what keeps a half-read record from reaching the caller.
template <typename T>
ModelResult<T> readOrFail(TeacherRecordReader &r, T &&record)
{
    if (!r.ok())
        return ModelResult<T>::fail(r.error());
    return ModelResult<T>::ok(std::forward<T>(record));
}

// The time label of a calendar event: "До <end>" for an event without a begin time whose
// own date is missing or at midnight (empty without an end), else its time display.
QString calendarTimeLabel(const ApiCalendarEvent &event)
{
    // A missing date counts as midnight: in both cases there is no start time to show, and only
    // the end can make a label.
    const bool atMidnight = !event.date
                            || (event.date->hour() == 0 && event.date->minute() == 0 && event.date->second() == 0
                                && event.date->millisecond() == 0 && event.date->microsecond() == 0);
    if (!event.timeBegin && atMidnight)
        return event.timeEnd ? QStringLiteral("До ") + event.timeEnd->formatted() : QString();
    return event.timeDisplay().value_or(QString());
}

// The structure of an activity's book or page.
QString activityStructure(const Json &object)
{
    // Looks at the raw object, so a "structure" of the wrong kind doesn't fail the activity. It is
    // passed over like an empty one, and the search goes on in "contents".
    const Json *structure = json::member(object, "structure");
    if (structure && structure->is_string() && !structure->get_ref<const std::string &>().empty())
        return json::toQString(structure->get_ref<const std::string &>());
    const Json *contents = json::member(object, "contents");
    if (!contents || !contents->is_array())
        return QString();
    // The first matching entry wins, even when its text is empty; later entries of type "content"
    // are not looked at.
    for (const Json &entry : *contents) {
        const Json *type = json::member(entry, "type");
        const Json *content = json::member(entry, "content");
        if (type && type->is_string() && type->get_ref<const std::string &>() == "content" && content
            && content->is_string())
            return json::toQString(content->get_ref<const std::string &>());
    }
    return QString();
}

// Picks the "contents" entries that are worth handing to TeacherCourseFile::fromJson. An entry
// that doesn't pass is skipped by the activity reader, not reported as an error.
bool isModuleFileEntry(const Json &entry)
{
    const Json *type = json::member(entry, "type");
    const Json *url = json::member(entry, "fileurl");
    return type && type->is_string() && type->get_ref<const std::string &>() == "file" && url && url->is_string()
           && !url->get_ref<const std::string &>().empty();
}

// A number above 0 as that many seconds' instant; nothing for anything else.
std::optional<DateTime> optionalInstant(const Json *value, bool utc)
{
    if (!value || !value->is_number())
        return std::nullopt;
    const std::optional<qint64> seconds = json::truncatedInteger(*value);
    // Zero and negative counts mean that no date is set. The cut comes first, so 0.5 becomes 0 and
    // gives nothing as well.
    if (!seconds || *seconds <= 0)
        return std::nullopt;
    // A count beyond the teacher range also ends as nothing, so these dates can't fail the
    // assignment that holds them.
    return teacherInstant(*seconds, utc);
}

// A JSON integer of at least `minimum`.
std::optional<qint64> strictInteger(const Json &object, const char *key, qint64 minimum)
{
    const Json *value = json::member(object, key);
    if (!value)
        return std::nullopt;
    const std::optional<qint64> whole = json::wholeNumber(*value);
    // A missing key, a value that is no whole number and one below the minimum all give the same
    // empty result; the caller adds the key's name to the error.
    if (!whole || *whole < minimum)
        return std::nullopt;
    return whole;
}

// An empty text passes; only a missing key or a value of another kind gives nothing. Callers must
// test the optional, not the text.
std::optional<QString> strictText(const Json &object, const char *key)
{
    const Json *value = json::member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return json::toQString(value->get_ref<const std::string &>());
}

} // namespace

qint64 teacherLenientInteger(const Json *value)
{
    if (value && value->is_string()) {
        bool ok = false;
        // The whole trimmed text must be a decimal integer: " 42 " gives 42, while "4.5", "12a"
        // and an empty text give 0. A number too large for 64 bits gives 0 too.
        const qint64 parsed = json::toQString(value->get_ref<const std::string &>()).trimmed().toLongLong(&ok);
        return ok ? parsed : 0;
    }
    return model_reading::integerLike(value).value_or(0);
}

double teacherLenientNumber(const Json *value)
{
    if (value && value->is_number()) {
        const double number = value->get<double>();
        return std::isfinite(number) ? number : 0;
    }
    const std::optional<QString> text = model_reading::textOf(value);
    bool ok = false;
    const double parsed = text ? text->trimmed().toDouble(&ok) : 0;
    // Qt also parses "inf" and "nan" with ok set, so the finite check is needed on top of ok. JSON
    // has no form for such values, and TeacherQuiz::toJson writes these numbers out.
    return ok && std::isfinite(parsed) ? parsed : 0;
}

ModelResult<TeacherProfile> TeacherProfile::fromJson(const Json &object)
{
    TeacherRecordReader r(object, json::KeyMatch::PascalOrCamelNullFallback);
    TeacherProfile profile;
    profile.personId = r.json().requireInt("PersonId");
    profile.login = r.text("Login", QStringLiteral("Преподаватель"));
    return readOrFail(r, std::move(profile));
}

ModelResult<std::vector<TeacherLesson>> TeacherLesson::fromCalendar(const Json &views)
{
    using R = ModelResult<std::vector<TeacherLesson>>;
    // The whole answer is read before a lesson is built, so an error in the list fails the call
    // and no partial timetable is returned.
    auto read = ApiCalendarView::listFromJson(views);
    if (!read)
        return R::fail(read.error());
    std::vector<TeacherLesson> lessons;
    for (const ApiCalendarView &view : read.value()) {
        for (const ApiCalendarEvent &event : view.events) {
            // The event's own date wins over its day's. An event with neither is dropped without
            // an error, because it could not be placed or sorted.
            const std::optional<DateTime> date = event.date ? event.date : view.date;
            if (!date)
                continue;
            TeacherLesson lesson;
            lesson.title = event.subject().value_or(QStringLiteral("Занятие"));
            lesson.date = *date;
            lesson.time = calendarTimeLabel(event);
            lesson.room = event.roomDisplay().value_or(QStringLiteral("Аудитория не указана"));
            // Falls back in two steps: the event's type display, then its category, then an empty
            // text.
            lesson.kind = event.typeDisplay().value_or(event.category.value_or(QString()));
            lesson.category = event.category.value_or(QString());
            lessons.push_back(std::move(lesson));
        }
    }
    // Equal dates are ordered by comparing the labels as text. This puts "08:30 - 10:00" before
    // "10:10 - 11:40", and both before a label starting with "До", since digits sort before
    // Cyrillic letters. The stable sort keeps the calendar's order for lessons equal in both.
    std::stable_sort(lessons.begin(), lessons.end(), [](const TeacherLesson &a, const TeacherLesson &b) {
        if (a.date != b.date)
            return a.date < b.date;
        return a.time < b.time;
    });
    return R::ok(std::move(lessons));
}

ModelResult<TeacherCourse> TeacherCourse::fromJson(const Json &object)
{
    TeacherRecordReader r(object);
    TeacherCourse course;
    course.id = r.json().requireInt("id");
    course.fullname = r.json().requireString("fullname");
    course.shortname = r.text("shortname", QString());
    return readOrFail(r, std::move(course));
}

ModelResult<CourseParticipant> CourseParticipant::fromJson(const Json &object)
{
    TeacherRecordReader r(object);
    CourseParticipant participant;
    participant.id = r.json().requireInt("id");
    participant.fullname = r.json().requireString("fullname");
    return readOrFail(r, std::move(participant));
}

ModelResult<TeacherCourseActivity> TeacherCourseActivity::fromJson(const Json &object)
{
    using R = ModelResult<TeacherCourseActivity>;
    TeacherRecordReader r(object);
    TeacherCourseActivity activity;
    activity.id = r.json().requireInt("id");
    // Cut like a real number and 0 when absent, unlike the id above, which must be there as an
    // integer.
    activity.instance = r.truncated("instance");
    // Taken from the raw object before "contents" is read below: the entries of type "content"
    // serve only this field, and the loop further down keeps only the files.
    activity.structure = activityStructure(object);
    activity.description = teacherMaterialHtml(r.text("description", QString()));
    activity.name = r.text("name", QStringLiteral("Материал"));
    activity.modname = r.text("modname", QString());
    activity.url = teacherCacheableUrl(r.text("url", QString()));
    if (const Json *visible = json::member(object, "visible")) {
        // Only false and a numeric zero hide the activity. Any other value, such as the text "0",
        // leaves it visible, as does a missing key.
        activity.visible = !((visible->is_boolean() && !visible->get<bool>())
                             || (visible->is_number() && visible->get<double>() == 0));
    }
    const Json *contents = r.json().optArray("contents");
    // Tested before the files are read, so an error in the activity's own fields is reported ahead
    // of one in a file.
    if (!r.ok())
        return R::fail(r.error());
    if (contents) {
        // Counts all entries, not just the files, so that the error path points at the place in
        // the JSON. If two other entries come before a bad file, the error names contents[2].
        qsizetype index = 0;
        for (const Json &entry : *contents) {
            if (isModuleFileEntry(entry)) {
                auto file = TeacherCourseFile::fromJson(entry);
                // One unreadable file fails the whole activity, and through readItems the error
                // can go on to the section.
                if (!file)
                    return R::fail(file.error().within(QStringLiteral("contents[%1]").arg(index)));
                activity.contents.push_back(std::move(file).value());
            }
            ++index;
        }
    }
    return R::ok(std::move(activity));
}

ModelResult<TeacherCourseSection> TeacherCourseSection::fromJson(const Json &object)
{
    using R = ModelResult<TeacherCourseSection>;
    TeacherRecordReader r(object);
    TeacherCourseSection section;
    section.name = r.text("name", QStringLiteral("Раздел"));
    section.summary = teacherMaterialHtml(r.text("summary", QString()));
    const Json *modules = r.json().optArray("modules");
    if (!r.ok())
        return R::fail(r.error());
    // Without a "modules" list the section is still valid and keeps an empty vector.
    if (modules) {
        auto read = model_reading::readItems<TeacherCourseActivity>(*modules, QStringLiteral("modules"),
                                                                    &TeacherCourseActivity::fromJson);
        if (!read)
            return R::fail(read.error());
        section.modules = std::move(read).value();
    }
    return R::ok(std::move(section));
}

ModelResult<TeachingAssignment> TeachingAssignment::fromJson(const Json &object)
{
    TeacherRecordReader r(object);
    TeachingAssignment assignment;
    assignment.id = r.json().requireInt("id");
    assignment.course = r.json().requireInt("course");
    assignment.cmid = r.json().requireInt("cmid");
    assignment.name = r.json().requireString("name");
    const qint64 due = r.truncated("duedate");
    // Zero, negative and absent all leave the assignment without a due date. A fraction is cut
    // first, so 0.9 also counts as none.
    if (due > 0) {
        assignment.due = teacherInstant(due, false);
        // A due date out of range fails the assignment, while the two optional dates below are
        // just left empty in the same case.
        if (!assignment.due)
            r.fail("duedate", QStringLiteral("seconds out of range"));
    }
    assignment.gradingdue = optionalInstant(json::member(object, "gradingduedate"), true);
    assignment.cutoff = optionalInstant(json::member(object, "cutoffdate"), true);
    assignment.grade = r.json().optReal("grade").value_or(0);
    return readOrFail(r, std::move(assignment));
}

QString toString(SubmissionReviewState state)
{
    // The switch has no default label, so a compiler can warn when a state is added to the enum
    // and not here. The unknown state, and a value outside the enum, end at the return below.
    switch (state) {
    case SubmissionReviewState::needsReview:
        return QStringLiteral("SubmissionReviewState.needsReview");
    case SubmissionReviewState::inProgress:
        return QStringLiteral("SubmissionReviewState.inProgress");
    case SubmissionReviewState::awaitingRelease:
        return QStringLiteral("SubmissionReviewState.awaitingRelease");
    case SubmissionReviewState::graded:
        return QStringLiteral("SubmissionReviewState.graded");
    case SubmissionReviewState::notSubmitted:
        return QStringLiteral("SubmissionReviewState.notSubmitted");
    case SubmissionReviewState::unknown:
        break;
    }
    return QStringLiteral("SubmissionReviewState.unknown");
}

QString labelOf(SubmissionReviewState state)
{
    // Needs a case for each new state as toString does; a state left out would be shown with the
    // text of the unknown one.
    switch (state) {
    case SubmissionReviewState::needsReview:
        return QStringLiteral("Ожидает проверки");
    case SubmissionReviewState::inProgress:
        return QStringLiteral("На проверке");
    case SubmissionReviewState::awaitingRelease:
        return QStringLiteral("Ожидает публикации оценки");
    case SubmissionReviewState::graded:
        return QStringLiteral("Проверено");
    case SubmissionReviewState::notSubmitted:
        return QStringLiteral("Не сдано");
    case SubmissionReviewState::unknown:
        break;
    }
    return QStringLiteral("Статус проверки не получен");
}

ModelResult<TeachingSubmission> TeachingSubmission::fromJson(const Json &object, const TeacherMoodleSite &site)
{
    TeacherRecordReader r(object);
    TeachingSubmission submission;
    submission.id = r.integer("id");
    submission.userid = r.json().requireInt("userid");
    submission.status = r.json().requireString("status");
    submission.attemptnumber = r.integer("attemptnumber");
    submission.timemodified = r.requireInstant("timemodified", false);
    submission.gradingstatus = r.text("gradingstatus", QString());
    submission.groupid = r.integer("groupid");
    // The key's presence decides, not its value: an object with "content" is taken as the saved
    // form, and its "plugins" are then not looked at.
    if (const Json *saved = json::member(object, "content"))
        submission.content = TeacherSubmissionContent::fromCache(*saved, site);
    else
        submission.content = TeacherSubmissionContent::fromPlugins(json::member(object, "plugins"), site);
    return readOrFail(r, std::move(submission));
}

// The order of the tests matters. Status comes first, so a draft with groupid 5 is notSubmitted.
// Then a submission without a user or with a group is unknown whatever its grading status says:
// "graded" with userid 0 gives unknown. Only after that is the grading status mapped, and a text
// not listed here gives unknown too.
SubmissionReviewState TeachingSubmission::reviewState() const
{
    if (status != u"submitted")
        return SubmissionReviewState::notSubmitted;
    if (userid == 0 || groupid > 0)
        return SubmissionReviewState::unknown;
    if (gradingstatus == u"notgraded" || gradingstatus == u"notmarked")
        return SubmissionReviewState::needsReview;
    if (gradingstatus == u"inmarking" || gradingstatus == u"readyforreview" || gradingstatus == u"inreview")
        return SubmissionReviewState::inProgress;
    if (gradingstatus == u"readyforrelease")
        return SubmissionReviewState::awaitingRelease;
    if (gradingstatus == u"graded" || gradingstatus == u"released")
        return SubmissionReviewState::graded;
    return SubmissionReviewState::unknown;
}

// Names the files of one attempt, so another attempt, user or group gets another scope. For
// assignment 12, submission 34, user 5, group 0 and attempt 1 it gives
// "submission:12:34:user:5:group:0:attempt:1". The arguments are numbers, so none can bring in a
// new % marker for a later arg() to replace.
QString TeachingSubmission::fileScope(qint64 assignmentId) const
{
    return QStringLiteral("submission:%1:%2:user:%3:group:%4:attempt:%5")
        .arg(assignmentId)
        .arg(id)
        .arg(userid)
        .arg(groupid)
        .arg(attemptnumber);
}

ModelResult<TeacherQuiz> TeacherQuiz::fromJson(const Json &object)
{
    TeacherRecordReader r(object);
    TeacherQuiz quiz;
    // The numbers are read from the raw members, not through r, so a bad one becomes 0 and leaves
    // the reader's state alone. The text fields do go through r, and it is their failures that
    // readOrFail passes on.
    quiz.id = teacherLenientInteger(json::member(object, "id"));
    // The "course" key is tried first, and it is the one toJson writes; "courseid" is the fallback
    // when no value is present there.
    const Json *course = json::present(object, "course");
    quiz.course = teacherLenientInteger(course ? course : json::member(object, "courseid"));
    quiz.name = r.text("name", QStringLiteral("Тест"));
    quiz.intro = teacherMaterialHtml(r.text("intro", QString()));
    quiz.timelimit = teacherLenientInteger(json::member(object, "timelimit"));
    quiz.grade = teacherLenientNumber(json::member(object, "grade"));
    quiz.attempts = teacherLenientInteger(json::member(object, "attempts"));
    quiz.sumgrades = teacherLenientNumber(json::member(object, "sumgrades"));
    quiz.timeopen = teacherLenientInteger(json::member(object, "timeopen"));
    quiz.timeclose = teacherLenientInteger(json::member(object, "timeclose"));
    quiz.overduehandling = r.text("overduehandling", QString());
    quiz.graceperiod = teacherLenientInteger(json::member(object, "graceperiod"));
    return readOrFail(r, std::move(quiz));
}

// Writes the keys that fromJson reads, so a renamed or added field must change in both. The intro
// is stored as already converted by teacherMaterialHtml and passes through it again when read
// back.
Json TeacherQuiz::toJson() const
{
    Json object = Json::object();
    object["id"] = id;
    object["course"] = course;
    object["name"] = json::toStd(name);
    object["intro"] = json::toStd(intro);
    object["timelimit"] = timelimit;
    object["grade"] = grade;
    object["attempts"] = attempts;
    object["sumgrades"] = sumgrades;
    object["timeopen"] = timeopen;
    object["timeclose"] = timeclose;
    object["overduehandling"] = json::toStd(overduehandling);
    object["graceperiod"] = graceperiod;
    return object;
}

ModelResult<TeacherCalendarEvent> TeacherCalendarEvent::fromJson(const Json &object)
{
    using R = ModelResult<TeacherCalendarEvent>;
    const auto invalid = [](const char *key) {
        return R::fail(JsonModelError::formatError(QStringLiteral("Invalid calendar ") + QLatin1String(key)));
    };
    TeacherCalendarEvent event;
    // The one optional key: when missing, the name stays empty, but a value that is not a text
    // fails the event. It is checked first, so its error comes before one about the id.
    if (const Json *module = json::member(object, "modulename")) {
        if (!module->is_string())
            return invalid("modulename");
        event.modulename = json::toQString(module->get_ref<const std::string &>());
    }
    const std::optional<qint64> id = strictInteger(object, "id", 1);
    if (!id)
        return invalid("id");
    const std::optional<QString> name = strictText(object, "name");
    if (!name)
        return invalid("name");
    const std::optional<qint64> courseid = strictInteger(object, "courseid", 0);
    if (!courseid)
        return invalid("courseid");
    const std::optional<qint64> timestart = strictInteger(object, "timestart", 0);
    // Zero is a valid start, the epoch itself. A start that is missing, negative or beyond the
    // teacher range ends in the same "Invalid calendar timestart".
    const std::optional<DateTime> start = timestart ? teacherInstant(*timestart, true) : std::nullopt;
    if (!start)
        return invalid("timestart");
    // A duration is added to the start wherever the event is placed: no longer than the
    // instants the teacher's records can hold, so that the sum cannot overflow.
    const std::optional<qint64> timeduration = strictInteger(object, "timeduration", 0);
    if (!timeduration || *timeduration > kTeacherMaxSeconds)
        return invalid("timeduration");
    const std::optional<qint64> instance = strictInteger(object, "instance", 0);
    if (!instance)
        return invalid("instance");
    const std::optional<QString> eventtype = strictText(object, "eventtype");
    if (!eventtype)
        return invalid("eventtype");
    const std::optional<qint64> groupid = strictInteger(object, "groupid", 0);
    if (!groupid)
        return invalid("groupid");
    event.id = *id;
    event.name = *name;
    event.courseid = *courseid;
    event.timestart = *start;
    event.timeduration = *timeduration;
    event.instance = *instance;
    event.eventtype = *eventtype;
    event.groupid = *groupid;
    return R::ok(std::move(event));
}

} // namespace kelmor::teacher
