// The teacher's agenda over a scripted repository: the range and its weeks and study years,
// the sources and their states, failures and refusals, de-duplication and order, and the
// Moodle chain with its calendar and assignment fallback.

#include "teacher_app/domain/teacher_agenda.h"

#include "teacher_agenda_test_support.h"

#include "support/gate.h"
#include "support/printers.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

namespace kelmor::teacher::test {
namespace {

using kelmor::testing::Gate;
using kelmor::testing::runTask;
using kelmor::testing::StartedTask;
using SourceState = TeacherAgendaSourceState;


// Builds one scripted Moodle event. The defaults describe a momentary event of course 12, the
// course that tests leaving the script's course list alone rely on. An event of a course outside
// that list is dropped by the loader, so pass another course id to test exactly that.
TeacherCalendarEvent event(qint64 id, QString name, DateTime start, qint64 duration = 0,
                           QString type = QStringLiteral("course"), qint64 course = 12)
{
    TeacherCalendarEvent value;
    value.id = id;
    value.name = std::move(name);
    value.courseid = course;
    value.timestart = start;
    value.timeduration = duration;
    value.eventtype = std::move(type);
    return value;
}

// Keeps the snapshot's own order, because the tests compare whole lists and so check where a
// source stands as well as that it exists.
QStringList keysOf(const TeacherAgendaSnapshot &snapshot)
{
    QStringList keys;
    for (const TeacherAgendaSource &source : snapshot.sources)
        keys << source.key;
    return keys;
}

QStringList titlesOf(const TeacherAgendaSnapshot &snapshot)
{
    QStringList titles;
    for (const TeacherAgendaItem &item : snapshot.items)
        titles << item.title;
    return titles;
}

// Returns a pointer into the given snapshot, or null when no source has the key. The snapshot must
// outlive the pointer: a temporary may be passed when the result is used within the same full
// expression, but the pointer must not be stored from one.
const TeacherAgendaSource *sourceOf(const TeacherAgendaSnapshot &snapshot, const QString &key)
{
    for (const TeacherAgendaSource &source : snapshot.sources)
        if (source.key == key)
            return &source;
    return nullptr;
}

// GoogleTest builds a new fixture for each test, so the script and the published list start fresh
// there. Inside one test they carry over from load to load, which is why the tests that loop over
// cases reset or overwrite what they depend on.
class AgendaTest : public ::testing::Test {
protected:
    // Monday 13 October 2025 and the week after it.
    TeacherAgendaRequest week(int length = 7, DateTime from = DateTime::utc(2025, 10, 13))
    {
        TeacherAgendaRequest request;
        request.from = from;
        // The end is exclusive. Seven days from 13 October give 20 October, so the last day
        // covered is the 19th and an item on the 20th falls outside.
        request.until = from.add(days(length));
        request.personId = kPerson;
        // Keeps a copy of each snapshot the loader reports, so a test can look at intermediate
        // states after the load has ended. The callback holds this fixture's address, so it must
        // not be called once the fixture is gone.
        request.onUpdate = [this](const TeacherAgendaSnapshot &snapshot) { published.push_back(snapshot); };
        return request;
    }

    // Runs a load to its end and expects success. That also makes it a check in the failure tests:
    // a source that could not be read must show up in its state and not as a failed load. Tests
    // that must act in the middle of a load use StartedTask instead.
    TeacherAgendaSnapshot load(TeacherAgendaRequest request)
    {
        const TeacherResult<TeacherAgendaSnapshot> result = runTask(loader.load(std::move(request)));
        // The error is asked for only on the failing branch, since a successful result has none to
        // print.
        EXPECT_TRUE(result.isOk()) << (result.isOk() ? "" : result.error().toString().toStdString());
        // EXPECT_TRUE records a failure without stopping the test, so something must still be
        // returned; an empty snapshot lets the caller's own checks go on to fail.
        return result.isOk() ? result.value() : TeacherAgendaSnapshot{};
    }

    // Shared with the repository below, so whatever a test changes here later is seen by the next
    // read. It must stay declared before the loader, whose initializer uses it.
    std::shared_ptr<AgendaScript> script = std::make_shared<AgendaScript>();
    TeacherAgendaLoader loader{std::make_shared<AgendaRepository>(script)};
    // Grows over all loads of one test. A test that looks at the first snapshot of a later load
    // has to clear it beforehand.
    std::vector<TeacherAgendaSnapshot> published;
};

// --- Range, weeks and study years ----------------------------------------------------------------

TEST_F(AgendaTest, TheRangeHoldsOneToSevenDaysAndNothingIsReadOutsideIt)
{
    // The cases span zero days, eight days, seven days, ten to midnight of one day into the next,
    // and a reversed range. Zero and eight sit just outside the two limits, seven exactly on the
    // upper one.
    const struct {
        DateTime from;
        DateTime until;
        bool accepted;
    } cases[] = {
        {DateTime::utc(2025, 10, 13), DateTime::utc(2025, 10, 13), false},
        {DateTime::utc(2025, 10, 13), DateTime::utc(2025, 10, 21), false},
        {DateTime::utc(2025, 10, 13), DateTime::utc(2025, 10, 20), true},
        // Days of the values' own dates: 23:30 to 00:10 the next day is one day.
        {DateTime::utc(2025, 10, 13, 23, 30), DateTime::utc(2025, 10, 14, 0, 10), true},
        {DateTime::utc(2025, 10, 14), DateTime::utc(2025, 10, 13), false},
    };
    for (const auto &c : cases) {
        // An accepted case leaves its reads in the list, and the refused case after it expects an
        // empty one.
        script->calls.clear();
        TeacherAgendaRequest request = week();
        request.from = c.from;
        request.until = c.until;
        const TeacherResult<TeacherAgendaSnapshot> result = runTask(loader.load(request));
        EXPECT_EQ(result.isOk(), c.accepted) << c.from.toString().toStdString() << " .. " << c.until.toString().toStdString();
        if (c.accepted)
            continue;
        // Reached for refused ranges only. The error is a local argument error with a fixed text,
        // which tells it apart from a failed read.
        EXPECT_TRUE(result.error().is(TeacherLocalError::Kind::argument));
        EXPECT_EQ(result.error().message(), QStringLiteral("An agenda range must contain one to seven days"));
        EXPECT_TRUE(script->calls.isEmpty()) << "read before the check";
    }
}

TEST_F(AgendaTest, SourcesAreRegisteredPerWeekAndStudyYearWithTheirLabels)
{
    // Keys write month and day without leading zeros while labels pad them: 2025-8-25 beside
    // 25.08. From 28 August seven days reach 3 September, so the range touches the weeks of 25
    // August and 1 September, and the study years beginning in 2024 and 2025. The 7 inside the
    // keys is not the range's length; the one-day case has it too.
    const struct {
        DateTime from;
        int length;
        QStringList keys;
        QStringList labels;
    } cases[] = {
        // From a Sunday: the week starting the Monday before, then the next one.
        {DateTime::utc(2025, 10, 19), 7,
         {"week:7:2025-10-13", "week:7:2025-10-20", "exams:7:2025", "courses", "moodle-calendar"},
         {"Расписание ЛАРИ · 13.10", "Расписание ЛАРИ · 20.10", "Экзамены ЛАРИ · 2025/2026", "Курсы Moodle",
          "Календарь Moodle"}},
        {DateTime::utc(2025, 10, 19), 1,
         {"week:7:2025-10-13", "exams:7:2025", "courses", "moodle-calendar"},
         {"Расписание ЛАРИ · 13.10", "Экзамены ЛАРИ · 2025/2026", "Курсы Moodle", "Календарь Moodle"}},
        // Across 1 September: the previous study year, then the new one.
        {DateTime::utc(2025, 8, 28), 7,
         {"week:7:2025-8-25", "week:7:2025-9-1", "exams:7:2024", "exams:7:2025", "courses", "moodle-calendar"},
         {"Расписание ЛАРИ · 25.08", "Расписание ЛАРИ · 01.09", "Экзамены ЛАРИ · 2024/2025",
          "Экзамены ЛАРИ · 2025/2026", "Курсы Moodle", "Календарь Moodle"}},
    };
    for (const auto &c : cases) {
        published.clear();
        script->calls.clear();
        const TeacherAgendaSnapshot last = load(week(c.length, c.from));
        // Stops the test before front() is called on an empty vector.
        ASSERT_FALSE(published.empty());
        // The keys are compared on the first snapshot because they change later: once the course
        // list is known, the single moodle-calendar source gives way to one source per calendar
        // week.
        const TeacherAgendaSnapshot &first = published.front();
        EXPECT_EQ(keysOf(first), c.keys);
        QStringList labels;
        for (const TeacherAgendaSource &source : first.sources) {
            labels << source.label;
            EXPECT_EQ(source.state, SourceState::loading);
        }
        EXPECT_EQ(labels, c.labels);
        // Ties the registered sources to real reads: two week keys must mean two timetable reads,
        // and the one-day range from Sunday must cause one.
        EXPECT_EQ(script->calls.filter(QStringLiteral("week:")).size(), c.keys.filter(QStringLiteral("week:")).size());
        EXPECT_TRUE(last.notices.isEmpty());
    }
}

// --- Reads, failures and refusals ---------------------------------------------------------------

TEST_F(AgendaTest, EachFailureGivesItsTextAndRetryFlagAndNeverEndsTheLoad)
{
    // The text and the retry flag are decided separately. A server failure and a not-found answer
    // share one message, yet only the first may be retried, so checking the text alone would miss
    // a wrong flag.
    const struct {
        TeacherFailure failure;
        QString message;
        bool retryable;
    } cases[] = {
        {ApiFailure(ApiFailureKind::unauthorized, "x"), QStringLiteral("Требуется повторный вход."), false},
        {ApiFailure(ApiFailureKind::forbidden, "x"), kDenied, false},
        {ApiFailure(ApiFailureKind::timeout, "x"), QStringLiteral("Сервер не ответил вовремя."), true},
        {ApiFailure(ApiFailureKind::network, "x"), QStringLiteral("Нет соединения с сервером."), true},
        {ApiFailure(ApiFailureKind::server, "x"), QStringLiteral("Не удалось получить данные источника."), true},
        {ApiFailure(ApiFailureKind::contract, "x"), QStringLiteral("Сервер вернул неполные или некорректные данные."),
         false},
        {ApiFailure(ApiFailureKind::notFound, "x"), QStringLiteral("Не удалось получить данные источника."), false},
        // A saved copy that does not read counts as a broken answer.
        {TeacherFailure::format(QStringLiteral("unreadable")),
         QStringLiteral("Сервер вернул неполные или некорректные данные."), false},
    };
    // Gives the timetable something to show, so that a failing exam source can be seen to leave
    // the other sources' items in place.
    script->weeks[QDate(2025, 10, 13)] = {lesson("Лекция", DateTime::local(2025, 10, 14, 8, 30), "08:30")};
    for (const auto &c : cases) {
        // Leaves each case with its own failure alone under the exam key, whatever the case before
        // it had set.
        script->failures.clear();
        script->failures.emplace(QStringLiteral("exams:2025"), c.failure);
        const TeacherAgendaSnapshot snapshot = load(week());
        const TeacherAgendaSource *exams = sourceOf(snapshot, QStringLiteral("exams:7:2025"));
        ASSERT_TRUE(exams);
        EXPECT_EQ(exams->state, SourceState::unavailable) << c.message.toStdString();
        EXPECT_EQ(exams->message, c.message);
        EXPECT_EQ(exams->retryable, c.retryable) << c.message.toStdString();
        EXPECT_EQ(exams->label, QStringLiteral("Экзамены ЛАРИ · 2025/2026"));
        EXPECT_EQ(sourceOf(snapshot, QStringLiteral("week:7:2025-10-13"))->state, SourceState::fresh);
        EXPECT_EQ(titlesOf(snapshot), QStringList{QStringLiteral("Лекция")}) << "the other sources still count";
    }
}

TEST_F(AgendaTest, ALastingFailureIsShownAgainUnreadWhileARetryableOneIsReadAgain)
{
    // The two previous sources differ in what matters here: the first may not be retried, the
    // second may. Both belong to the range being loaded, so their keys match sources the loader
    // registers again.
    TeacherAgendaSource lasting{QStringLiteral("week:7:2025-10-13"), QStringLiteral("Расписание ЛАРИ · 13.10"),
                                SourceState::unavailable, std::nullopt, true, false, QStringLiteral("Требуется повторный вход.")};
    TeacherAgendaSource passing{QStringLiteral("exams:7:2025"), QStringLiteral("Экзамены ЛАРИ · 2025/2026"),
                                SourceState::unavailable, std::nullopt, false, true, QStringLiteral("Нет соединения с сервером.")};
    TeacherAgendaRequest request = week();
    request.previous = {lasting, passing};
    const TeacherAgendaSnapshot snapshot = load(request);
    // Compares the whole source, so the message and flags must come through unchanged as well as
    // the state.
    EXPECT_EQ(*sourceOf(snapshot, lasting.key), lasting);
    EXPECT_EQ(sourceOf(snapshot, passing.key)->state, SourceState::fresh);
    // The state alone would not show that the read was skipped, since a new read could have failed
    // in the same way; the call list does.
    EXPECT_FALSE(script->calls.contains(QStringLiteral("week:2025-10-13")));
    EXPECT_TRUE(script->calls.contains(QStringLiteral("exams:2025")));
    EXPECT_EQ(keysOf(snapshot).indexOf(lasting.key), 0) << "in its registered place";
}

// A refusal for one course is taken as a refusal of Moodle as a whole. Sources that had already
// answered are closed again and their items removed, while the timetable keeps its own.
TEST_F(AgendaTest, ARefusedAssignmentListClosesEveryMoodleSourceAndWithdrawsTheirItems)
{
    // Without calendar support the loader turns to the assignment lists, one read per course,
    // which is the path this test needs.
    script->unsupported = {QStringLiteral("core_calendar_get_calendar_events")};
    script->courses = {{12, QStringLiteral("Алгоритмы"), {}}, {13, QStringLiteral("Сети"), {}}};
    TeachingAssignment lab{501, 12, 0, QStringLiteral("Лабораторная 1"), moscow(2025, 10, 15, 23, 59)};
    script->assignments[12] = {lab};
    script->weeks[QDate(2025, 10, 13)] = {lesson("Лекция", DateTime::local(2025, 10, 14, 8, 30), "08:30")};
    script->failures.emplace(QStringLiteral("assignments:13"), ApiFailure(ApiFailureKind::forbidden, "x"));
    // Course 12 answers first, course 13 refuses afterwards.
    script->gates[QStringLiteral("assignments:13")].close();
    StartedTask<TeacherResult<TeacherAgendaSnapshot>> loading(loader.load(week()));
    // Waits for the moment when the assignment is visible. This is the starting point that makes
    // its later absence meaningful; the next check adds that the course list was still fresh then.
    ASSERT_TRUE(kelmor::testing::runUntil([&] {
        return !published.empty() && titlesOf(published.back()).contains(QStringLiteral("Лабораторная 1"));
    }));
    EXPECT_EQ(sourceOf(published.back(), QStringLiteral("courses"))->state, SourceState::fresh);
    script->gates[QStringLiteral("assignments:13")].open();
    const TeacherResult<TeacherAgendaSnapshot> result = loading.result();
    ASSERT_TRUE(result.isOk());
    const TeacherAgendaSnapshot &snapshot = result.value();
    EXPECT_EQ(titlesOf(snapshot), QStringList{QStringLiteral("Лекция")}) << "no Moodle item remains";
    // The list covers a source that was fresh, the calendar that was unsupported, the course that
    // answered and the one that refused. All four must end with the same state and text, and none
    // may be retried.
    for (const QString &key : {QStringLiteral("courses"), QStringLiteral("moodle-calendar"),
                              QStringLiteral("assignments:12"), QStringLiteral("assignments:13")}) {
        const TeacherAgendaSource *source = sourceOf(snapshot, key);
        ASSERT_TRUE(source) << key.toStdString();
        EXPECT_EQ(source->state, SourceState::unavailable) << key.toStdString();
        EXPECT_EQ(source->message, kDenied) << key.toStdString();
        EXPECT_FALSE(source->retryable);
    }
    EXPECT_EQ(sourceOf(snapshot, QStringLiteral("week:7:2025-10-13"))->state, SourceState::fresh) << "never blocked";
}

// Narrower than a refused assignment list: the refusal spreads to the other calendar weeks, but
// the course list stays fresh. The order is forced so that a late good answer cannot reopen a
// closed source.
TEST_F(AgendaTest, ARefusedCalendarWeekClosesOnlyTheCalendar)
{
    script->events = {event(1, QStringLiteral("Консультация"), moscow(2025, 10, 20, 10, 0))};
    const DateTime sunday = DateTime::utc(2025, 10, 19);
    script->failures.emplace(QStringLiteral("calendar:2025-10-20"), ApiFailure(ApiFailureKind::forbidden, "x"));
    // The week that answers comes back after the refusal.
    script->gates[QStringLiteral("calendar:2025-10-13")].close();
    StartedTask<TeacherResult<TeacherAgendaSnapshot>> loading(loader.load(week(7, sunday)));
    // The dated source does not exist until the course list has arrived, so the condition tests
    // for null before it reads the state. The gate is opened only after the refusal has been
    // published.
    ASSERT_TRUE(kelmor::testing::runUntil([&] {
        return !published.empty() && sourceOf(published.back(), QStringLiteral("moodle-calendar:2025-10-20"))
               && sourceOf(published.back(), QStringLiteral("moodle-calendar:2025-10-20"))->state == SourceState::unavailable;
    }));
    script->gates[QStringLiteral("calendar:2025-10-13")].open();
    const TeacherResult<TeacherAgendaSnapshot> result = loading.result();
    ASSERT_TRUE(result.isOk());
    // The week of 13 October answered normally, yet it must carry the refusal of the week of 20
    // October.
    for (const QString &key : {QStringLiteral("moodle-calendar:2025-10-13"), QStringLiteral("moodle-calendar:2025-10-20")}) {
        EXPECT_EQ(sourceOf(result.value(), key)->state, SourceState::unavailable) << key.toStdString();
        EXPECT_EQ(sourceOf(result.value(), key)->message, kDenied) << key.toStdString();
    }
    EXPECT_EQ(sourceOf(result.value(), QStringLiteral("courses"))->state, SourceState::fresh);
    EXPECT_TRUE(result.value().items.empty());
}

// The calendar depends on the course list. When the list is refused, the calendar source stays
// under its undated key, names the missing list as its reason, and neither calendar nor assignment
// reads are made.
TEST_F(AgendaTest, ARefusedCourseListLeavesTheCalendarUnreadWithItsOwnText)
{
    script->failures.emplace(QStringLiteral("courses"), ApiFailure(ApiFailureKind::forbidden, "x"));
    const TeacherAgendaSnapshot snapshot = load(week());
    EXPECT_EQ(sourceOf(snapshot, QStringLiteral("courses"))->message, kDenied);
    EXPECT_EQ(sourceOf(snapshot, QStringLiteral("moodle-calendar"))->message,
              QStringLiteral("Календарь не загружен: список доступных курсов не получен."));
    EXPECT_TRUE(script->calls.filter(QStringLiteral("calendar:")).isEmpty());
    EXPECT_TRUE(script->calls.filter(QStringLiteral("assignments:")).isEmpty());
}

// --- Merging and order -----------------------------------------------------------------------------

TEST_F(AgendaTest, TheExamListWinsOverTheTimetableAndPlaceholdersStayApart)
{
    const DateTime day = DateTime::local(2025, 10, 16, 10, 0);
    const TeacherLesson exam = lesson("Проектирование алгоритмов", day, "10:00", "305", "ИВТ-22-1", "exam");
    // The room is the placeholder text for a room not given. Such an entry cannot be matched
    // reliably, so its timetable copy and its exam-list copy both stay.
    const TeacherLesson vague =
        lesson("Алгоритмы и структуры данных", day, "12:00", "Аудитория не указана", "ИВТ-23-1", "exam");
    script->weeks[QDate(2025, 10, 13)] = {exam, vague};
    script->exams[2025] = {exam, vague};
    // Runs both orders of arrival. If the later or the earlier source simply won, one of the two
    // passes would show the timetable's copy of the exam.
    for (const bool timetableFirst : {true, false}) {
        const QString later = timetableFirst ? QStringLiteral("exams:2025") : QStringLiteral("week:2025-10-13");
        // Drops the gate of the previous pass so that the source meant to come first now is not
        // held back.
        script->gates.clear();
        script->gates[later].close();
        StartedTask<TeacherResult<TeacherAgendaSnapshot>> loading(loader.load(week()));
        // Lets the ungated source finish before the other one is released, which fixes the order
        // of arrival.
        kelmor::testing::drainEvents();
        script->gates[later].open();
        const TeacherResult<TeacherAgendaSnapshot> result = loading.result();
        ASSERT_TRUE(result.isOk());
        const std::vector<TeacherAgendaItem> &items = result.value().items;
        // Four entries go in, two from each source. The complete exam collapses to one and the
        // vague one stays twice, which leaves three.
        ASSERT_EQ(items.size(), 3u) << "timetable first: " << timetableFirst;
        EXPECT_EQ(items[0].title, exam.title);
        EXPECT_EQ(items[0].source, QStringLiteral("ЛАРИ · экзамены"));
        EXPECT_EQ(items[0].kind, TeacherAgendaKind::exam);
        // A complete exam's id is built from its kind, day and subject and does not name the
        // source. The entries with a placeholder carry their source in the id, which keeps two
        // otherwise equal entries apart.
        EXPECT_TRUE(items[0].id.startsWith(QStringLiteral("lari:[\"exam\",\"2025-10-16\",\"Проектирование")));
        // Both vague entries have the same day, minute and title. Sorting a copy of their ids
        // keeps this check independent of the order in which they are listed.
        QStringList ids{items[1].id, items[2].id};
        ids.sort();
        EXPECT_TRUE(ids[0].startsWith(QStringLiteral("lari:calendar:"))) << ids[0].toStdString();
        EXPECT_TRUE(ids[1].startsWith(QStringLiteral("lari:exams:"))) << ids[1].toStdString();
    }
}

// The timetable and the exam list write one exam differently: a time range against a
// start, the room before or after the building, the kind of work beside the group or the
// group alone. The same subject starting at the same minute of the same day is one exam,
// listed once from the exam list; anything else, or an entry with a placeholder, stays.
TEST_F(AgendaTest, OneExamInTheTimetableAndTheExamListIsListedOnceFromTheList)
{
    const DateTime thursday = DateTime::local(2025, 10, 16, 10, 0);
    // No category is passed, and with that default a timetable entry counts as an ordinary lesson.
    // It still matches as an exam below, because it comes from the exam list.
    const TeacherLesson listed = lesson("Проектирование алгоритмов", thursday, "10:00", "Корпус 3, 305", "ИВТ-22-1");
    // By default the room is written the other way round and the kind has a word before the group,
    // so the cases that do merge also show that neither difference prevents it.
    const auto timetable = [&](QString title, QString time, QString room = QStringLiteral("305, Корпус 3"),
                               QString category = QStringLiteral("exam"), std::optional<DateTime> date = {}) {
        return lesson(std::move(title), date.value_or(thursday), std::move(time), std::move(room),
                      QStringLiteral("Экзамен, ИВТ-22-1"), std::move(category));
    };
    // The expected order follows the sort rules. With another subject at 10:00 the timetable comes
    // first, as А precedes П; an exam without a time goes after the timed one; another start or
    // day is ordered by time. The case with ё also pairs 9:05 with 09:05, so the start is compared
    // as a minute and not as text.
    const struct {
        const char *name;
        TeacherLesson inTimetable;
        TeacherLesson inList;
        std::vector<QString> sources; // of the items, in order
    } cases[] = {
        {"a range against its start", timetable("Проектирование алгоритмов", "10:00 - 13:00"), listed,
         {"ЛАРИ · экзамены"}},
        {"the subject in other letters and spaces",
         timetable(" проектирование  алгоритмов", "10:00 - 13:00"), listed, {"ЛАРИ · экзамены"}},
        {"ё and е", timetable("Учёт и анализ", "9:05 - 10:40"),
         lesson("Учет и анализ", thursday, "09:05", "Корпус 3, 305", "ИВТ-22-1"), {"ЛАРИ · экзамены"}},
        {"another start", timetable("Проектирование алгоритмов", "14:00 - 17:00"), listed,
         {"ЛАРИ · экзамены", "ЛАРИ · расписание"}},
        {"another subject", timetable("Алгоритмы и структуры данных", "10:00 - 13:00"), listed,
         {"ЛАРИ · расписание", "ЛАРИ · экзамены"}},
        {"another day",
         timetable("Проектирование алгоритмов", "10:00 - 13:00", "305, Корпус 3", "exam",
                   DateTime::local(2025, 10, 17, 10, 0)),
         listed, {"ЛАРИ · экзамены", "ЛАРИ · расписание"}},
        {"a lesson, not an exam", timetable("Проектирование алгоритмов", "10:00 - 11:30", "305, Корпус 3", "lesson"),
         listed, {"ЛАРИ · экзамены", "ЛАРИ · расписание"}},
        {"a room not given", timetable("Проектирование алгоритмов", "10:00 - 13:00", "Аудитория не указана"), listed,
         {"ЛАРИ · экзамены", "ЛАРИ · расписание"}},
        {"no time in the list", timetable("Проектирование алгоритмов", "10:00 - 13:00"),
         lesson("Проектирование алгоритмов", thursday, "", "Корпус 3, 305", "ИВТ-22-1"),
         {"ЛАРИ · расписание", "ЛАРИ · экзамены"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Assignment replaces the entries of the previous case, so each load sees one timetable
        // entry and one from the list.
        script->weeks[QDate(2025, 10, 13)] = {c.inTimetable};
        script->exams[2025] = {c.inList};
        const TeacherAgendaSnapshot snapshot = load(week());
        std::vector<QString> sources;
        for (const TeacherAgendaItem &item : snapshot.items)
            sources.push_back(item.source);
        EXPECT_EQ(sources, c.sources);
    }

    // One sitting of two groups, each in the exam list: both stay, the timetable's goes.
    TeacherLesson second = listed;
    // Differs from the first entry in the group alone. Both have the same subject and start, so
    // this shows that the match works between the two sources and does not merge entries within
    // the exam list.
    second.kind = QStringLiteral("ИВТ-22-2");
    script->weeks[QDate(2025, 10, 13)] = {timetable("Проектирование алгоритмов", "10:00 - 13:00")};
    script->exams[2025] = {listed, second};
    const TeacherAgendaSnapshot snapshot = load(week());
    ASSERT_EQ(snapshot.items.size(), 2u);
    EXPECT_EQ(snapshot.items[0].source, QStringLiteral("ЛАРИ · экзамены"));
    EXPECT_EQ(snapshot.items[1].source, QStringLiteral("ЛАРИ · экзамены"));
}

TEST_F(AgendaTest, ItemsSortByDayMinuteTitleAndIdWithUntimedOnesLast)
{
    // The hour given here is not what sorts an item; the time text is. The two entries dated at
    // 00:00 without a readable time come last on the 14th, where sorting by the date's hour would
    // put them first.
    const auto at = [](int day, int hour) { return DateTime::local(2025, 10, day, hour, 0); };
    script->weeks[QDate(2025, 10, 13)] = {
        lesson("Без времени", at(14, 0), ""),
        lesson("Консультация", at(14, 0), "по договорённости", "305", "Консультация", "event"),
        lesson("Лекция Б", at(14, 9), "9:05 - 10:40"),
        lesson("Лекция А", at(14, 9), "09:05 - 10:40", "306"),
        lesson("Лекция А", at(14, 9), "09:05 - 10:40", "305"),
        lesson("Ранняя", at(14, 8), "08:30"),
        lesson("Завтра", at(15, 8), "07:00"),
        lesson("Личное", at(13, 18), "18:00", "305", "Встреча", "private"),
        lesson("За пределами", at(20, 8), "08:30"),
    };
    // Nine lessons go in and eight come out: the one on the 20th lies on the exclusive end. The
    // script gives them nearly in reverse, so the expected order cannot come from the order of
    // reading.
    const TeacherAgendaSnapshot snapshot = load(week());
    EXPECT_EQ(titlesOf(snapshot), (QStringList{"Личное", "Ранняя", "Лекция А", "Лекция А", "Лекция Б", "Без времени",
                                               "Консультация", "Завтра"}));
    ASSERT_EQ(snapshot.items.size(), 8u);
    // The two differ only in their room, 305 against 306. That is enough to keep both, and the id
    // settles which comes first.
    EXPECT_LT(snapshot.items[2].id, snapshot.items[3].id) << "the same minute and title: by id";
    EXPECT_EQ(snapshot.items[0].kind, TeacherAgendaKind::event);
    // An item's day is the calendar date as UTC midnight, although the lesson was given in local
    // time. Comparisons with the range's dates rely on this form.
    EXPECT_EQ(snapshot.items[0].day, DateTime::utc(2025, 10, 13));
    EXPECT_EQ(snapshot.items[1].kind, TeacherAgendaKind::lesson);
    EXPECT_EQ(snapshot.items[1].source, QStringLiteral("ЛАРИ · расписание"));
    EXPECT_TRUE(snapshot.items[1].detail.isEmpty());
}

// The final snapshot arrives twice, through the callback and as the result, and the two must
// agree. In between, items may only be added in a load without refusals.
TEST_F(AgendaTest, OneLoadPublishesAfterEveryStepEachSnapshotCompleteSoFar)
{
    script->weeks[QDate(2025, 10, 13)] = {lesson("Лекция", DateTime::local(2025, 10, 14, 8, 30), "08:30")};
    script->events = {event(1, QStringLiteral("Срок лабораторной"), moscow(2025, 10, 15, 23, 59), 0, "due")};
    const TeacherAgendaSnapshot last = load(week());
    // Registration, the week, the exams, the courses, the calendar's weeks, the calendar week.
    ASSERT_EQ(published.size(), 6u);
    for (const TeacherAgendaSource &source : published.front().sources)
        EXPECT_EQ(source.state, SourceState::loading);
    // Compares neighbouring snapshots, starting at one because each is measured against the one
    // before it.
    for (std::size_t i = 1; i < published.size(); ++i)
        EXPECT_GE(published[i].items.size(), published[i - 1].items.size()) << "nothing known is dropped";
    EXPECT_EQ(keysOf(published.back()), keysOf(last));
    EXPECT_EQ(titlesOf(published.back()), titlesOf(last));
    EXPECT_EQ(keysOf(last), (QStringList{"week:7:2025-10-13", "exams:7:2025", "courses", "moodle-calendar:2025-10-13"}));
    // No exams are listed here, yet their source ends fresh: an empty answer is a successful read.
    for (const TeacherAgendaSource &source : last.sources)
        EXPECT_EQ(source.state, SourceState::fresh) << source.key.toStdString();
    EXPECT_EQ(titlesOf(last), (QStringList{"Лекция", "Срок лабораторной"}));
}

// --- The Moodle chain ------------------------------------------------------------------------------

TEST_F(AgendaTest, UnsupportedMoodleFunctionsSayWhatIsMissing)
{
    const QString courses = QStringLiteral("core_enrol_get_users_courses");
    const QString calendar = QStringLiteral("core_calendar_get_calendar_events");
    const QString assignments = QStringLiteral("mod_assign_get_assignments");
    // Without the course list the calendar is unavailable, not unsupported, because it merely
    // lacks its input. Without the calendar function there is one assignment source per course;
    // without the assignment function as well, a single undated and courseless source stands in
    // for them.
    const struct {
        std::set<QString> unsupported;
        std::vector<std::tuple<QString, SourceState, QString>> sources;
    } cases[] = {
        {{courses},
         {{"courses", SourceState::unsupported, "Список курсов недоступен для текущего подключения Moodle."},
          {"moodle-calendar", SourceState::unavailable, "Для календаря нужен доступный список курсов."}}},
        {{calendar},
         {{"moodle-calendar", SourceState::unsupported,
           "Календарь не поддерживается текущим подключением. Показаны доступные сроки заданий; остальные события "
           "Moodle не получены."},
          {"assignments:12", SourceState::fresh, {}}}},
        {{calendar, assignments},
         {{"assignments", SourceState::unsupported, "Сроки заданий недоступны для текущего подключения."}}},
    };
    for (const auto &c : cases) {
        script->unsupported = c.unsupported;
        const TeacherAgendaSnapshot snapshot = load(week());
        for (const auto &[key, state, message] : c.sources) {
            const TeacherAgendaSource *source = sourceOf(snapshot, key);
            ASSERT_TRUE(source) << key.toStdString();
            EXPECT_EQ(source->state, state) << key.toStdString();
            // The message is optional. An absent one is read as an empty string, which matches the
            // empty text expected of the fresh source.
            EXPECT_EQ(source->message.value_or(QString()), message) << key.toStdString();
        }
    }
    // Relies on the last case above, whose unsupported set is still in the script, so moving that
    // case would break this check. The snapshot is a temporary that lives until the comparison is
    // done.
    EXPECT_EQ(sourceOf(load(week()), QStringLiteral("assignments"))->label, QStringLiteral("Сроки заданий Moodle"));
}

// Zero and negative ids are not usable. With nothing left to ask about, the calendar source
// registered at first is removed and no assignment source replaces it; the course list itself
// still counts as read. Both the calendar path and the fallback are tried.
TEST_F(AgendaTest, ACourseListWithoutUsableIdsLeavesNoCalendarOrAssignmentSource)
{
    for (const bool calendar : {true, false}) {
        script->unsupported.clear();
        if (!calendar)
            script->unsupported.insert(QStringLiteral("core_calendar_get_calendar_events"));
        script->courses = {{0, QStringLiteral("Пустой"), {}}, {-4, QStringLiteral("Странный"), {}}};
        const TeacherAgendaSnapshot snapshot = load(week());
        EXPECT_EQ(keysOf(snapshot), (QStringList{"week:7:2025-10-13", "exams:7:2025", "courses"}));
    }
}

// The overlap rule is checked directly first, then through a whole load with the same three days.
TEST_F(AgendaTest, CalendarEventsOverlapTheRangeToItsLastMinute)
{
    const DateTime first = DateTime::utc(2025, 10, 13);
    const DateTime end = DateTime::utc(2025, 10, 16);
    // The range's dates stand for Moscow days, so midnight in Moscow on the 13th is inside
    // although it is still the 12th in UTC. An event from 23:00 lasting 3600 seconds ends at the
    // boundary and is out; one second more brings it in. A momentary event exactly at the start is
    // in.
    const struct {
        DateTime start;
        qint64 duration;
        bool overlaps;
    } cases[] = {
        {moscow(2025, 10, 13, 0, 0), 0, true},
        {moscow(2025, 10, 15, 23, 59), 0, true},
        {moscow(2025, 10, 16, 0, 0), 0, false},
        {moscow(2025, 10, 12, 23, 59), 0, false},
        {moscow(2025, 10, 12, 23, 0), 3600, false}, // ends exactly at the start
        {moscow(2025, 10, 12, 23, 0), 3601, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(teacherEventOverlaps(event(1, "x", c.start, c.duration), first, end), c.overlaps)
            << c.start.toString().toStdString() << " +" << c.duration;

    // Two of the four must vanish: event 2 starts on the exclusive end, and event 3 belongs to a
    // course that is not in the list.
    script->events = {
        event(1, QStringLiteral("Последняя минута"), moscow(2025, 10, 15, 23, 59)),
        event(2, QStringLiteral("Следующий день"), moscow(2025, 10, 16, 0, 0)),
        event(3, QStringLiteral("Чужой курс"), moscow(2025, 10, 14, 10, 0), 0, "course", 99),
        event(4, QStringLiteral("Закрытие приёма"), moscow(2025, 10, 14, 10, 0), 0, "cutoff"),
    };
    const TeacherAgendaSnapshot snapshot = load(week(3));
    EXPECT_EQ(titlesOf(snapshot), (QStringList{"Закрытие приёма", "Последняя минута"}));
    ASSERT_EQ(snapshot.items.size(), 2u);
    // From the calendar a closing date is an event, while the assignment fallback lists its own as
    // a deadline.
    EXPECT_EQ(snapshot.items[0].kind, TeacherAgendaKind::event);
    EXPECT_EQ(snapshot.items[0].source, QStringLiteral("Moodle · закрытие приёма"));
    EXPECT_EQ(snapshot.items[0].detail, QStringLiteral("Приём работ закрывается"));
    EXPECT_EQ(snapshot.items[1].id, QStringLiteral("moodle:event:1"));
    EXPECT_EQ(snapshot.items[1].time, QStringLiteral("23:59"));
    EXPECT_EQ(snapshot.items[1].day, DateTime::utc(2025, 10, 15));
    ASSERT_TRUE(snapshot.items[1].course);
    EXPECT_EQ(snapshot.items[1].course->id, 12);
}

// An event begun before the range is moved to the range's first day and says so in its time text.
// That text holds no plain start time, but unlike other untimed items it goes first, even before a
// meeting at 00:05.
TEST_F(AgendaTest, AContinuingEventStandsFirstOnTheRangesFirstDay)
{
    // Three days from 11 October 09:30 end on 14 October 09:30, so the event covers the start of
    // the range on the 13th.
    script->events = {
        event(5, QStringLiteral("Олимпиада"), moscow(2025, 10, 11, 9, 30), 3 * 86400),
        event(6, QStringLiteral("Ранняя встреча"), moscow(2025, 10, 13, 0, 5)),
    };
    const TeacherAgendaSnapshot snapshot = load(week());
    ASSERT_EQ(titlesOf(snapshot), (QStringList{"Олимпиада", "Ранняя встреча"}));
    const TeacherAgendaItem &item = snapshot.items[0];
    EXPECT_EQ(item.day, DateTime::utc(2025, 10, 13));
    EXPECT_EQ(item.time, QStringLiteral("Продолжается с 11.10 09:30"));
    EXPECT_EQ(item.detail, QStringLiteral("Началось 11.10, продолжается до 14.10 09:30"));
}

TEST_F(AgendaTest, AnEventBothWeekReadsReturnIsListedOnce)
{
    // From Sunday evening into Monday: both calendar weeks of the range hold it.
    script->events = {event(8, QStringLiteral("Хакатон"), moscow(2025, 10, 19, 20, 0), 86400)};
    const TeacherAgendaSnapshot snapshot = load(week(7, DateTime::utc(2025, 10, 19)));
    // Both reads must have happened, or a single listing would prove nothing about removing the
    // duplicate.
    EXPECT_TRUE(script->calls.contains(QStringLiteral("calendar:2025-10-13")));
    EXPECT_TRUE(script->calls.contains(QStringLiteral("calendar:2025-10-20")));
    ASSERT_EQ(titlesOf(snapshot), QStringList{QStringLiteral("Хакатон")});
    // The event starts inside the range, so it keeps its own day and a plain time, even though it
    // runs on for 24 hours into Monday.
    EXPECT_EQ(snapshot.items[0].day, DateTime::utc(2025, 10, 19));
    EXPECT_EQ(snapshot.items[0].time, QStringLiteral("20:00"));
}

// The gate holds reads in place so that their number can be counted: five courses must arrive as
// three and then two. The sources must still be listed in course order.
TEST_F(AgendaTest, TheAssignmentFallbackReadsThreeCoursesAtATimeInCourseOrder)
{
    script->unsupported = {QStringLiteral("core_calendar_get_calendar_events")};
    script->courses.clear();
    for (qint64 id = 21; id <= 25; ++id)
        script->courses.push_back({id, QStringLiteral("Курс %1").arg(id), {}});
    // The three dates are the due date, the grading date and the cut-off. The first two fall
    // inside the week and give one item each; the cut-off on 30 October lies outside it.
    TeachingAssignment essay{601, 22, 0, QStringLiteral("Эссе"), moscow(2025, 10, 14, 12, 0),
                             moscow(2025, 10, 16, 18, 0), moscow(2025, 10, 30, 0, 0)};
    TeachingAssignment stray{602, 99, 0, QStringLiteral("Чужое"), moscow(2025, 10, 14, 12, 0)};
    script->assignments[22] = {essay, stray};
    script->assignmentGate.close();
    StartedTask<TeacherResult<TeacherAgendaSnapshot>> loading(loader.load(week()));
    kelmor::testing::drainEvents();
    EXPECT_EQ(script->assignmentGate.arrivals(), 3);
    // Opening lets the three waiting reads through, and closing at once holds the next ones. The
    // arrival count runs on, so five means that two more came.
    script->assignmentGate.open();
    script->assignmentGate.close();
    kelmor::testing::drainEvents();
    EXPECT_EQ(script->assignmentGate.arrivals(), 5) << "the two left, once the first three are through";
    script->assignmentGate.open();
    const TeacherResult<TeacherAgendaSnapshot> result = loading.result();
    ASSERT_TRUE(result.isOk());
    EXPECT_EQ(keysOf(result.value()),
              (QStringList{"week:7:2025-10-13", "exams:7:2025", "courses", "moodle-calendar", "assignments:21",
                           "assignments:22", "assignments:23", "assignments:24", "assignments:25"}));
    EXPECT_EQ(sourceOf(result.value(), QStringLiteral("assignments:22"))->label, QStringLiteral("Сроки заданий · Курс 22"));
    const std::vector<TeacherAgendaItem> &items = result.value().items;
    ASSERT_EQ(items.size(), 2u) << "the cut-off is after the range, the stray course's assignment is not this one's";
    EXPECT_EQ(items[0].id, QStringLiteral("moodle:assignment:601:due"));
    EXPECT_EQ(items[0].source, QStringLiteral("Moodle · срок сдачи"));
    EXPECT_EQ(items[0].time, QStringLiteral("12:00"));
    EXPECT_EQ(items[1].id, QStringLiteral("moodle:assignment:601:gradingdue"));
    EXPECT_EQ(items[1].detail, QStringLiteral("Срок проверки преподавателем"));
    for (const TeacherAgendaItem &item : items)
        EXPECT_EQ(item.kind, TeacherAgendaKind::deadline);

    // Only the cut-off is set now, and it lies inside the range. The gate was left open above, so
    // this load runs through without being held.
    script->assignments[22] = {TeachingAssignment{601, 22, 0, QStringLiteral("Эссе"), {}, {}, moscow(2025, 10, 14, 9, 0)}};
    const TeacherAgendaSnapshot cutoff = load(week());
    ASSERT_EQ(cutoff.items.size(), 1u);
    EXPECT_EQ(cutoff.items[0].kind, TeacherAgendaKind::deadline) << "a cut-off of the fallback is a deadline";
    EXPECT_EQ(cutoff.items[0].source, QStringLiteral("Moodle · закрытие приёма"));
}

// Reads that the caller has already started are taken over, and the loader must not repeat them.
// The first week given stands for the week of 13 October; reads that were not given are still
// made.
TEST_F(AgendaTest, PrefetchedReadsAreUsedInsteadOfNewOnes)
{
    TeacherAgendaRequest request = week();
    // The courses are passed as an argument and not captured: a coroutine keeps its parameters in
    // its own frame, while captures live in the lambda object, which is gone after this statement.
    request.courses = async::SharedTask<TeacherResult<std::vector<TeacherCourse>>>::start(
        [](std::vector<TeacherCourse> courses) -> QCoro::Task<TeacherResult<std::vector<TeacherCourse>>> {
            co_return TeacherResult<std::vector<TeacherCourse>>::ok(courses);
        }({{12, QStringLiteral("Заранее"), {}}}));
    request.firstWeek = async::SharedTask<TeacherResult<std::vector<TeacherLesson>>>::start(
        [](TeacherLesson given) -> QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> {
            co_return TeacherResult<std::vector<TeacherLesson>>::ok({given});
        }(lesson("Заранее прочитано", DateTime::local(2025, 10, 14, 8, 30), "08:30")));
    // Support for the course function matters only when the loader has to call it, so a given list
    // must work without it.
    script->unsupported = {QStringLiteral("core_enrol_get_users_courses")};
    const TeacherAgendaSnapshot snapshot = load(request);
    EXPECT_EQ(titlesOf(snapshot), QStringList{QStringLiteral("Заранее прочитано")});
    EXPECT_EQ(sourceOf(snapshot, QStringLiteral("courses"))->state, SourceState::fresh) << "given, so no support needed";
    EXPECT_FALSE(script->calls.contains(QStringLiteral("courses")));
    EXPECT_FALSE(script->calls.contains(QStringLiteral("week:2025-10-13")));
    // The given list is really used further on: its course leads to a calendar read, which would
    // not happen without a usable course.
    EXPECT_TRUE(script->calls.contains(QStringLiteral("calendar:2025-10-13")));
}

} // namespace
} // namespace kelmor::teacher::test
