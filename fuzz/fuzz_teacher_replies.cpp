// The teacher side's readers of the university's and Moodle's replies on any JSON value:
// the live repository's lists (profiles, the timetable, exams, courses, contents,
// participants, assignments, submissions, quizzes, the calendar), the grading read's six
// replies and the forum and group answers. Each is given the value, the objects and lists
// just inside it, and the value as Moodle's list wrapper {"data": value} when it is a list.
// No list read may pass its bound; every record read must read back equal from its saved
// row (TeacherCacheCodec), and a grading context from its JSON.

#include "core/json/json.h"
#include "teacher_app/data/teacher_cache_codec.h"
#include "teacher_app/data/teacher_grading.h"
#include "teacher_app/data/teacher_grading_read.h"
#include "teacher_app/data/teacher_live_replies.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/data/teacher_urls.h"
#include "teacher_app/domain/teacher_communication_replies.h"

#include <nlohmann/json.hpp>

#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace kelmor;
using namespace kelmor::teacher;

namespace {

const TeacherMoodleSite &site()
{
    static const TeacherMoodleSite moodle(QUrl(QStringLiteral("https://eos.example")));
    return moodle;
}

void check(bool holds)
{
    if (!holds)
        std::abort();
}

template <typename T>
void bounded(const TeacherResult<std::vector<T>> &read, std::size_t cap = live_replies::kMaxReplyRows)
{
    if (read.isOk())
        check(read.value().size() <= cap);
}

// The rows of `records`, saved and read back with `read`, must give the same rows again.
// With `settlesOnce`, the first save may leave out what it cannot keep (a course file whose
// address was refused stays in a fresh read without its address and goes with the next
// read), and every later save must give the same rows.
template <typename T, typename Read, typename Write>
void roundTrip(const TeacherResult<std::vector<T>> &records, Read read, Write write, bool settlesOnce = false)
{
    bounded(records);
    if (records.isError())
        return;
    if (settlesOnce) {
        const ModelResult<std::vector<T>> settled =
            TeacherCacheCodec::readRows<T>(TeacherCacheCodec::writeRows(records.value(), write), read);
        check(settled.isOk());
        roundTrip(TeacherResult<std::vector<T>>::ok(settled.value()), read, write);
        return;
    }
    const Json rows = TeacherCacheCodec::writeRows(records.value(), write);
    const std::optional<Json> saved = json::parse(json::dump(rows));
    check(saved.has_value());
    const ModelResult<std::vector<T>> again = TeacherCacheCodec::readRows<T>(*saved, read);
    if (again.isError()) {
        std::fprintf(stderr, "a saved row does not read back: %s\n%s\n", qPrintable(again.error().toString()),
                     json::dump(rows).constData());
        std::abort();
    }
    const QByteArray first = json::dump(rows);
    const QByteArray second = json::dump(TeacherCacheCodec::writeRows(again.value(), write));
    if (first != second) {
        std::fprintf(stderr, "a saved row reads back changed:\n%s\n%s\n", first.constData(), second.constData());
        std::abort();
    }
}

void readLists(const Json &value)
{
    const auto submission = [](const Json &row) { return TeachingSubmission::fromJson(row, site()); };
    bounded(live_replies::profiles(value));
    roundTrip(live_replies::timetable(value), &TeacherCacheCodec::readLesson, &TeacherCacheCodec::lesson);
    roundTrip(live_replies::exams(value), &TeacherCacheCodec::readLesson, &TeacherCacheCodec::lesson);
    roundTrip(live_replies::courses(value), &TeacherCourse::fromJson, &TeacherCacheCodec::course);
    roundTrip(live_replies::contents(value), &TeacherCourseSection::fromJson, &TeacherCacheCodec::section, true);
    roundTrip(live_replies::assignments(value), &TeachingAssignment::fromJson, &TeacherCacheCodec::assignment);
    roundTrip(live_replies::quizzes(value, 7701), &TeacherQuiz::fromJson, &TeacherCacheCodec::quiz);
    roundTrip(live_replies::quizzes(value, 0), &TeacherQuiz::fromJson, &TeacherCacheCodec::quiz);
    roundTrip(live_replies::calendarEvents(value, {2, 7701}, 1'700'000'000, 1'700'604'800),
              &TeacherCalendarEvent::fromJson, &TeacherCacheCodec::calendarEvent);
    roundTrip(live_replies::calendarEvents(value, {1}, -(qint64(1) << 40), qint64(1) << 40),
              &TeacherCalendarEvent::fromJson, &TeacherCacheCodec::calendarEvent);
    for (const qint64 assignment : {qint64(8801), qint64(1)})
        roundTrip(live_replies::submissions(value, assignment, site()), submission, &TeacherCacheCodec::submission);

    const TeacherResult<std::vector<CourseParticipant>> page = live_replies::participantPage(value);
    roundTrip(page, &CourseParticipant::fromJson, &TeacherCacheCodec::participant);
    if (page.isOk()) {
        live_replies::ParticipantRoster roster;
        if (roster.add(page.value()).isOk() && roster.add(page.value()).isOk()) {
            const std::vector<CourseParticipant> people = roster.take();
            check(people.size() <= page.value().size() && people.size() <= live_replies::kMaxParticipants);
        }
    }

    bounded(communication_replies::forums(value, 7701));
    bounded(communication_replies::discussions(value));
    bounded(communication_replies::posts(value, 5));
    (void)communication_replies::withoutGroups(value);
    bounded(communication_replies::audiences(value), live_replies::kMaxReplyRows + 1);
    for (const QString &function : TeacherRepository::communicationReads()) {
        const TeacherResult<Json> snapshot = TeacherRepository::communicationSnapshot(function, value);
        if (snapshot.isOk())
            check(json::parse(json::dump(snapshot.value())).has_value());
    }
}

// The grading read over the replies in `value`: {"target": a target, "replies": [the
// assignments, the module, the flags, the scale, the status, the grades]} or any value,
// given as every reply to a fixed target.
void readGrading(const Json &value)
{
    TeacherGradeTarget target{7701, 8801, 9901, 4401, 5501, 0, 0};
    std::vector<Json> replies(6, value);
    if (value.is_object()) {
        if (const auto t = value.find("target"); t != value.end()) {
            if (const ModelResult<TeacherGradeTarget> read = TeacherGradeTarget::fromJson(*t))
                target = read.value();
        }
        if (const auto r = value.find("replies"); r != value.end() && r->is_array() && r->size() == 6)
            replies.assign(r->begin(), r->end());
    }
    if (!grading_read::individualTarget(target))
        return;
    grading_read::GradingRead read(target);
    if (read.assignment(replies[0]).isError() || read.module(replies[1]).isError() || read.flags(replies[2]).isError())
        return;
    if (read.scaleId() && read.scaleValues(replies[3]).isError())
        return;
    const TeacherResult<TeacherGradeContext> context = read.finish(replies[4], replies[5]);
    if (context.isError())
        return;
    const Json saved = context.value().toJson();
    const ModelResult<TeacherGradeContext> again = TeacherGradeContext::fromJson(saved);
    check(again.isOk());
    check(json::dump(again.value().toJson()) == json::dump(saved));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<Json> value =
        json::parse(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!value)
        return 0;
    readGrading(*value);
    std::vector<const Json *> values{&*value};
    if (value->is_structured()) {
        for (const Json &child : *value) {
            if (child.is_structured() && values.size() < 64)
                values.push_back(&child);
        }
    }
    for (const Json *at : values)
        readLists(*at);
    // A list as Moodle's transport hands it on.
    if (value->is_array())
        readLists(Json{{"data", *value}});
    return 0;
}
