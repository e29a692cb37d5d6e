/*
 * Plays a teacher's Moodle site from memory: lists are rebuilt per call from fixed templates
 * around the scheduler's clock, and the teacher's changes are kept in members. Grades go round a
 * loop: context() describes and fingerprints a submission, saveGrade() rebuilds that context,
 * refuses a stale fingerprint and stores the command, and the submission list then reads it as
 * graded. Forum calls go through read() and write(), which share the discussions, the posts and
 * the id counters. Attendance is left to one DemoAttendanceServer seen from two sides. No
 * coroutine here awaits, so each runs through in one go.
 */
#include "teacher_app/data/teacher_demo_repository.h"

#include "core/time/scheduler.h"
#include "teacher_app/data/teacher_demo_attendance.h"
#include "teacher_app/data/teacher_demo_data.h"
#include "teacher_app/data/teacher_grade_draft.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace kelmor::teacher {

namespace {

using std::chrono::hours;

const QString kCannedClosed = QStringLiteral("Репозиторий закрыт.");
const QString kCannedRefusedSave = QStringLiteral("Оценка или выбранная попытка недопустимы.");
const QString kCannedNoAssignment = QStringLiteral("Задание не найдено.");
const QString kCannedBlocked = QStringLiteral("Эта работа требует проверки состояния в Moodle.");
const QString kCannedTopic = QStringLiteral("Подготовка к следующей паре");
constexpr qint64 kCannedDiscussionsPerPage = 20;

std::string cannedStd(const QString &text)
{
    return json::toStd(text);
}

// The result is unwrapped without an error branch, so the two literal items must stay something
// TeacherGradeScale::create accepts. Their count is also the highest grade context() reports for
// the project: 2.
const TeacherGradeScale &cannedProjectScale()
{
    static const TeacherGradeScale scale =
        TeacherGradeScale::create(demo::kProjectScaleId,
                                  {{1, QStringLiteral("Не зачтено")}, {2, QStringLiteral("Зачтено")}})
            .value();
    return scale;
}

// Whole seconds since the epoch, the unit of Moodle's time fields. The integer division drops the
// fraction: 1'999'999 microseconds give 1.
qint64 cannedSeconds(const DateTime &moment)
{
    return moment.microsecondsSinceEpoch() / 1'000'000;
}

// One entry of a submission's plugin list in the shape Moodle answers with. The text sits one
// level down, in an editorfields array that holds a single object.
Json cannedOnlineText(const QString &text)
{
    return {{"type", "onlinetext"},
            {"editorfields", Json::array({{{"name", "onlinetext"}, {"text", cannedStd(text)}, {"format", 2}}})}};
}

TeacherCourseActivity cannedActivity(qint64 id, const QString &name, const QString &modname, bool visible = true)
{
    TeacherCourseActivity made;
    made.id = id;
    made.name = name;
    made.modname = modname;
    made.visible = visible;
    return made;
}

TeacherLesson cannedLesson(const QString &title, DateTime date, const QString &time, const QString &room,
                     const QString &kind)
{
    return {title, date, time, room, kind, QString()};
}

TeacherFailure cannedMissing(const QString &name)
{
    return TeacherFailure::argument(QStringLiteral("Missing or malformed parameter %1").arg(name));
}

// The fallback stands in for an absent parameter and for nothing else. A parameter that is present
// but empty or not a number gives no value, so the caller refuses it instead of quietly using the
// fallback: no page reads as 0, while page "x" is an error.
std::optional<qint64> cannedInteger(const MoodleParams &params, const QString &name, const QString &fallback)
{
    bool ok = false;
    const qint64 value = params.value(name, fallback).toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The seeded post and those the teacher writes share this shape. The id matters beyond display:
// write() searches the stored posts for it to find the discussion a reply belongs to. The post it
// answers is not recorded, so a discussion is a flat list.
Json cannedPost(qint64 id, const QString &subject, const QString &message)
{
    return {{"id", id},
            {"subject", cannedStd(subject)},
            {"message", cannedStd(message)},
            {"author", {{"fullname", cannedStd(demo::teacherName())}}},
            {"capabilities", {{"reply", true}}},
            {"isprivatereply", false}};
}

TeacherResult<TeacherGradingCriterion> cannedCriterion(TeacherGradingCriterion::Fields fields)
{
    return TeacherGradingCriterion::create(std::move(fields));
}

TeacherResult<TeacherRubricLevel> cannedLevel(qint64 id, double score, const QString &description)
{
    return TeacherRubricLevel::create(id, score, description);
}

// The marking guide of the first assignment of course 22 and the rubric of that of course 23.
TeacherResult<TeacherGradingDefinition> cannedAdvancedDefinition(const TeachingAssignment &assignment, bool guide)
{
    using R = TeacherResult<TeacherGradingDefinition>;
    TeacherGradingDefinition::Fields fields;
    fields.courseId = assignment.course;
    fields.assignmentId = assignment.id;
    fields.moduleId = assignment.cmid;
    fields.state = TeacherGradingDefinitionState::ready;
    // Derived from the assignment, so the two definitions differ: assignment 220 gives 2200 and
    // assignment 230 gives 2300.
    fields.definitionId = assignment.id * 10;
    fields.description = QStringLiteral("Прочитайте описание и оцените каждый критерий на странице задания в Moodle.");
    std::vector<TeacherResult<TeacherGradingCriterion>> criteria;
    if (guide) {
        fields.method = TeacherGradingMethod::guide;
        fields.name = QStringLiteral("Проверка модели данных");
        // The two maxima, 60 and 40, add up to 100, the grade cannedAssignments() gives this
        // assignment. A change to one of them needs a matching change to the other or to that
        // grade.
        criteria.push_back(cannedCriterion({1, QStringLiteral("Структура модели"),
                                      QStringLiteral("Сущности, связи и ключи описывают предметную область."),
                                      QStringLiteral("Сверьте модель с описанием предметной области."), 60.0, {}}));
        criteria.push_back(cannedCriterion({2, QStringLiteral("Проверка на примерах"),
                                      QStringLiteral("Модель проверена на нескольких запросах."),
                                      QStringLiteral("Проверьте, что примеры дают ожидаемый результат."), 40.0, {}}));
        fields.frequentComments = {QStringLiteral("Добавьте внешние ключи между таблицами."),
                                   QStringLiteral("Покажите запросы, на которых проверялась модель.")};
    } else {
        fields.method = TeacherGradingMethod::rubric;
        fields.name = QStringLiteral("Проверка проектной работы");
        // Builds three levels worth 0, 25 and 50 points, with ids counting up from `first`. The
        // calls with 1 and 4 therefore yield ids 1 to 3 and 4 to 6, with none shared between the
        // criteria, and the best levels add up to 50 + 50 = 100, the grade of the assignment.
        const auto levels = [](qint64 first) {
            std::vector<TeacherRubricLevel> made;
            const QString texts[] = {QStringLiteral("Ответа нет."), QStringLiteral("Ответ дан частично."),
                                     QStringLiteral("Ответ полный и обоснованный.")};
            for (qint64 i = 0; i < 3; ++i)
                made.push_back(cannedLevel(first + i, double(i * 25), texts[i]).value());
            return made;
        };
        criteria.push_back(cannedCriterion({1, QStringLiteral("Полнота решения"), QString(), QString(), std::nullopt,
                                      levels(1)}));
        criteria.push_back(cannedCriterion({2, QStringLiteral("Обоснование решений"), QString(), QString(), std::nullopt,
                                      levels(4)}));
    }
    // Criteria are collected as results and unwrapped here, in order, so the first one that could
    // not be built ends the whole definition with its own error. No partial definition leaves this
    // function.
    for (TeacherResult<TeacherGradingCriterion> &made : criteria) {
        if (made.isError())
            return R::fail(made.error());
        fields.criteria.push_back(std::move(made).value());
    }
    return TeacherGradingDefinition::create(std::move(fields));
}

} // namespace

// The site and the server are both built from m_deps, not from the parameter, which has been moved
// from by then. Members are initialized in the order of their declaration, so m_deps must stay
// declared before the other two.
DemoTeacherRepository::DemoTeacherRepository(Dependencies dependencies)
    : m_deps(std::move(dependencies))
    , m_site(TeacherMoodleSite::fromEndpoints(m_deps.endpoints))
    , m_server(std::make_shared<DemoAttendanceServer>(m_deps.scheduler))
{
}

DemoTeacherRepository::~DemoTeacherRepository() = default;

DateTime DemoTeacherRepository::now() const
{
    return m_deps.scheduler->now();
}

QString DemoTeacherRepository::displayName() const
{
    return demo::teacherName();
}

// Any login and password are accepted, as neither argument is read. The answer is a single
// profile, so there is no choice between several to make.
QCoro::Task<TeacherResult<std::vector<TeacherProfile>>> DemoTeacherRepository::login(QString, QString)
{
    co_return TeacherResult<std::vector<TeacherProfile>>::ok({{demo::kTeacherPersonId, demo::teacherLogin()}});
}

// Created on the first call and kept, so later calls return the same object. The reference belongs
// to the repository and must not outlive it.
AttendanceApi &DemoTeacherRepository::attendance()
{
    if (!m_attendance)
        m_attendance = std::make_unique<AttendanceApi>(DemoAttendanceServer::transport(m_server, false));
    return *m_attendance;
}

// The student's side of the same m_server as attendance(). Sharing the server is what lets a
// session opened by the teacher be checked into by the demo student; a server of its own would
// know no sessions.
AttendanceApi &DemoTeacherRepository::studentAttendance()
{
    if (!m_studentAttendance)
        m_studentAttendance = std::make_unique<AttendanceApi>(DemoAttendanceServer::transport(m_server, true));
    return *m_studentAttendance;
}

// The flag is tested by context() and gradingDefinition(), so grading, saves included, is refused
// from here on, while fixed lists such as courses() still answer. The server is emptied, not
// dropped: attendance objects already handed out keep talking to it and find their sessions gone.
void DemoTeacherRepository::dispose()
{
    m_disposed = true;
    m_server->clear();
}

QCoro::Task<TeacherResult<std::vector<TeacherCourse>>> DemoTeacherRepository::courses()
{
    co_return TeacherResult<std::vector<TeacherCourse>>::ok(demo::courses());
}

// The course argument is not read, so each course shows the same two sections. The quiz is the one
// activity marked as not visible, which gives the screens a hidden entry to show.
QCoro::Task<TeacherResult<std::vector<TeacherCourseSection>>> DemoTeacherRepository::contents(qint64)
{
    TeacherCourseSection start;
    start.name = QStringLiteral("Начало курса");
    start.modules = {cannedActivity(1, QStringLiteral("Рабочая программа и критерии оценивания"), QStringLiteral("resource")),
                     cannedActivity(2, QStringLiteral("Объявления преподавателя"), QStringLiteral("forum"))};
    TeacherCourseSection topic;
    topic.name = QStringLiteral("Тема 1. Предметная область");
    topic.modules = {cannedActivity(3, QStringLiteral("Презентация к первой лекции"), QStringLiteral("resource")),
                     cannedActivity(4, QStringLiteral("Лабораторная работа № 1"), QStringLiteral("assign")),
                     cannedActivity(5, QStringLiteral("Контрольный тест"), QStringLiteral("quiz"), false)};
    co_return TeacherResult<std::vector<TeacherCourseSection>>::ok({std::move(start), std::move(topic)});
}

QCoro::Task<TeacherResult<std::vector<CourseParticipant>>> DemoTeacherRepository::participants(qint64, qint64 groupId)
{
    co_return TeacherResult<std::vector<CourseParticipant>>::ok(demo::participantsOf(groupId));
}

// Works for whatever course id it is given and keeps nothing between calls. The assignment ids
// come from the course, 210 and 211 for course 21, and context(), gradingDefinition() and the
// calendar rely on that pattern. The module ids 201 and 202 repeat in each course, so a module id
// alone does not identify an assignment.
std::vector<TeachingAssignment> DemoTeacherRepository::cannedAssignments(qint64 courseId) const
{
    // The clock is read once, so both deadlines are measured from the same moment. They move along
    // with the clock from call to call and never fall into the past.
    const DateTime moment = now();
    TeachingAssignment lab;
    lab.id = courseId * 10;
    lab.course = courseId;
    lab.cmid = 201;
    lab.name = QStringLiteral("Лабораторная № 1. Модель предметной области");
    lab.due = moment.add(hours(48));
    lab.grade = 100;
    TeachingAssignment project;
    project.id = courseId * 10 + 1;
    project.course = courseId;
    project.cmid = 202;
    project.name = QStringLiteral("Проект. Промежуточный отчёт");
    project.due = moment.add(hours(6 * 24));
    // Moodle marks an assignment graded by a scale with the negated scale id in place of a
    // maximum. Here that is -17, which context() recognizes and replaces by the scale itself.
    project.grade = -double(demo::kProjectScaleId);
    return {lab, project};
}

QCoro::Task<TeacherResult<std::vector<TeachingAssignment>>> DemoTeacherRepository::assignments(qint64 courseId)
{
    co_return TeacherResult<std::vector<TeachingAssignment>>::ok(cannedAssignments(courseId));
}

// Lets a saved grade show up in the submission list, which is otherwise rebuilt from constants.
// The match is on assignment, user and attempt, so a grade for attempt 0 does not mark attempt 1
// as graded; without a match the submission keeps `fallback`.
QString DemoTeacherRepository::reviewStatus(qint64 assignmentId, qint64 userId, qint64 attempt,
                                            const QString &fallback) const
{
    const bool graded = std::any_of(m_grades.begin(), m_grades.end(), [&](const auto &stored) {
        const TeacherGradeTarget &target = stored.second.target;
        return target.assignmentId == assignmentId && target.userId == userId && target.attempt == attempt;
    });
    return graded ? QStringLiteral("graded") : fallback;
}

// Written as Moodle's JSON and then parsed, so the demo submissions pass through
// TeachingSubmission::fromJson and its reading of the fields. Participants 105 and 106 have no
// entry, which leaves them as students who handed in nothing.
std::vector<TeachingSubmission> DemoTeacherRepository::cannedSubmissions(qint64 assignmentId) const
{
    const qint64 at = cannedSeconds(now());
    // Resolved against the configured site, so the file gets that site's scheme and host instead
    // of a fixed address.
    const QString fileUrl =
        m_site.base().resolved(QUrl(QStringLiteral("/pluginfile.php/1/assignsubmission_file/submission_files/101/demo.pdf")))
            .toString();
    const Json file = {{"filename", "Модель библиотеки.pdf"},
                       {"filepath", "/"},
                       {"filesize", 4096},
                       {"fileurl", cannedStd(fileUrl)},
                       {"timemodified", 1},
                       {"content", ""}};
    // The four entries cover different grading cases: 101 is ready to be graded, 102 is still a
    // draft, 103 has been graded already and 104 is a second attempt in marking. context() blocks
    // 102 by its status and 104 by its grading status. Ids are the assignment id times 100 plus a
    // running number, so assignment 210 has 21001 to 21004.
    const Json answers = Json::array({
        {{"id", assignmentId * 100 + 1},
         {"userid", 101},
         {"status", "submitted"},
         {"attemptnumber", 0},
         {"timemodified", at - 3 * 3600},
         {"gradingstatus", cannedStd(reviewStatus(assignmentId, 101, 0, QStringLiteral("notgraded")))},
         {"groupid", 0},
         {"plugins",
          Json::array({cannedOnlineText(QStringLiteral("Модель библиотеки: читатели, книги, выдачи и бронирования.")),
                       {{"type", "file"},
                        {"fileareas", Json::array({{{"area", "submission_files"}, {"files", Json::array({file})}}})}}})}},
        {{"id", assignmentId * 100 + 2},
         {"userid", 102},
         {"status", "draft"},
         {"attemptnumber", 0},
         {"timemodified", at - 3600},
         {"gradingstatus", ""},
         {"groupid", 0},
         {"plugins", Json::array()}},
        {{"id", assignmentId * 100 + 3},
         {"userid", 103},
         {"status", "submitted"},
         {"attemptnumber", 0},
         {"timemodified", at - 24 * 3600},
         {"gradingstatus", "graded"},
         {"groupid", 0},
         {"plugins", Json::array({cannedOnlineText(QStringLiteral("Отчёт по модели с примерами запросов."))})}},
        {{"id", assignmentId * 100 + 4},
         {"userid", 104},
         {"status", "submitted"},
         {"attemptnumber", 1},
         {"timemodified", at - 2 * 3600},
         {"gradingstatus", cannedStd(reviewStatus(assignmentId, 104, 1, QStringLiteral("inmarking")))},
         {"groupid", 0},
         {"plugins", Json::array({cannedOnlineText(QStringLiteral("Вторая попытка: исправлены связи между таблицами."))})}},
    });
    std::vector<TeachingSubmission> submissions;
    // Each answer is unwrapped without an error branch, so whatever is edited in the JSON above
    // has to remain readable for the parser.
    for (const Json &answer : answers)
        submissions.push_back(TeachingSubmission::fromJson(answer, m_site).value());
    return submissions;
}

QCoro::Task<TeacherResult<std::vector<TeachingSubmission>>> DemoTeacherRepository::submissions(qint64 assignmentId)
{
    co_return TeacherResult<std::vector<TeachingSubmission>>::ok(cannedSubmissions(assignmentId));
}

// The same single quiz is returned whatever course is asked for.
QCoro::Task<TeacherResult<std::vector<TeacherQuiz>>> DemoTeacherRepository::quizzes(qint64)
{
    TeacherQuiz quiz;
    quiz.id = 5;
    quiz.course = 21;
    quiz.name = QStringLiteral("Контрольный тест");
    quiz.intro = QStringLiteral("<p>Проверка знаний по первой теме: десять вопросов о модели предметной области.</p>");
    quiz.timelimit = 1800;
    quiz.grade = 20;
    quiz.attempts = 2;
    // Equal to the quiz grade, so the points of an attempt and its final grade are the same number
    // and need no rescaling.
    quiz.sumgrades = 20;
    quiz.overduehandling = QStringLiteral("autoabandon");
    co_return TeacherResult<std::vector<TeacherQuiz>>::ok({quiz});
}

QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> DemoTeacherRepository::timetable(qint64, QDate weekStart)
{
    const DateTime start = DateTime::local(weekStart.year(), weekStart.month(), weekStart.day());
    // The third lesson's day is found by calendar arithmetic, not by adding 48 hours. Month ends
    // work out (30 September gives 2 October), and a clock change in between cannot shift the
    // lesson off local midnight.
    const QDate later = weekStart.addDays(2);
    const DateTime third = DateTime::local(later.year(), later.month(), later.day());
    co_return TeacherResult<std::vector<TeacherLesson>>::ok({
        cannedLesson(QStringLiteral("Информационные системы"), start, QStringLiteral("08:00 - 09:30"),
               QStringLiteral("1 корпус · 304"), QStringLiteral("Лекция · ИВТ-21")),
        cannedLesson(QStringLiteral("Базы данных"), start, QStringLiteral("09:40 - 11:10"), QStringLiteral("1 корпус · 218"),
               QStringLiteral("Практика · ПИ-31")),
        cannedLesson(QStringLiteral("Проектный практикум"), third, QStringLiteral("11:30 - 13:00"),
               QStringLiteral("2 корпус · 412"), QStringLiteral("Лабораторная · ИВТ-41")),
    });
}

// The exam is placed 30 days after the current moment, so it is still ahead whenever the
// demonstration runs. Neither argument narrows the answer.
QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> DemoTeacherRepository::exams(qint64, int)
{
    co_return TeacherResult<std::vector<TeacherLesson>>::ok(
        {cannedLesson(QStringLiteral("Базы данных"), now().add(hours(30 * 24)), QStringLiteral("09:00"),
                QStringLiteral("1 корпус · 218"), QStringLiteral("Экзамен · ПИ-31"))});
}

QCoro::Task<TeacherResult<std::vector<TeacherCalendarEvent>>>
DemoTeacherRepository::calendarEvents(std::vector<qint64> courseIds, DateTime from, DateTime until)
{
    using R = TeacherResult<std::vector<TeacherCalendarEvent>>;
    // The window is checked even without ids, as the cache key checks it.
    if (TeacherResult<QString> key = calendarCacheKey(courseIds, from, until); key.isError())
        co_return R::fail(key.error());
    const std::vector<qint64> ids = calendarCourseIds(courseIds).value();
    // No usable course is a valid question with an empty answer, not a failure. The return also
    // protects ids.front() below, which needs at least one element.
    if (ids.empty())
        co_return R::ok({});
    const DateTime start = calendarBoundary(from);
    const DateTime end = calendarBoundary(until);
    // The events are made for the first of the normalized ids alone; further courses add nothing
    // to the answer.
    const qint64 course = ids.front();
    // Times are counted in hours from the start of the window, so the events follow whichever week
    // is shown. Ids are the course id times 1000 plus `n`: course 21 gets 21001 and 21002.
    const auto event = [&](qint64 n, const QString &name, qint64 offsetHours, const QString &module, qint64 instance,
                           const QString &type) {
        return TeacherCalendarEvent{course * 1000 + n, name, course, start.add(hours(offsetHours)).toUtc(), 0, module,
                                    instance, type, 0};
    };
    std::vector<TeacherCalendarEvent> events;
    // The first event's instance, the course id times 10, is the id of the laboratory work in
    // cannedAssignments(), so it points at an assignment that exists here.
    for (const TeacherCalendarEvent &made :
         {event(1, QStringLiteral("Срок сдачи студентами: лабораторная работа"), 42, QStringLiteral("assign"),
                course * 10, QStringLiteral("due")),
          event(2, QStringLiteral("Экзаменационный тест Moodle: закрытие приёма ответов"), 82, QStringLiteral("quiz"),
                course * 10 + 2, QStringLiteral("close"))}) {
        // The end is exclusive, and no check against the start is needed because the offsets are
        // positive. With a window of 72 hours the event at 42 hours stays and the one at 82 is
        // dropped; with a window of 24 hours the list is empty.
        if (made.timestart.isBefore(end))
            events.push_back(made);
    }
    co_return R::ok(std::move(events));
}

// Describes one submission as the grading screen and saveGrade() both see it. A target that
// matches nothing or may not be graded is not a failure: the context is still returned, with
// blockReason set. A failure is returned only once the repository is disposed.
TeacherResult<TeacherGradeContext> DemoTeacherRepository::context(const TeacherGradeTarget &target) const
{
    using R = TeacherResult<TeacherGradeContext>;
    if (m_disposed)
        return R::fail(TeacherFailure::state(kCannedClosed));
    std::vector<TeachingAssignment> assignments;
    // cannedAssignments() answers for any course id, so the target has to be compared with what it
    // returns. The assignment and module ids must both fit, else the list stays empty and the
    // context is blocked.
    for (const TeachingAssignment &a : cannedAssignments(target.courseId)) {
        if (a.id == target.assignmentId && a.cmid == target.moduleId)
            assignments.push_back(a);
    }
    std::vector<TeachingSubmission> submissions;
    // The submission must agree with the target in id, user, group and attempt. A target that
    // names attempt 0 of participant 104, whose submission is attempt 1, finds nothing.
    for (const TeachingSubmission &s : cannedSubmissions(target.assignmentId)) {
        if (s.id == target.submissionId && s.userid == target.userId && s.groupid == target.groupId
            && s.attemptnumber == target.attempt)
            submissions.push_back(s);
    }
    const bool oneAssignment = assignments.size() == 1;
    std::optional<TeacherGradeScale> scale;
    // Comparing doubles for equality is exact here, as both sides come from the same small integer
    // constant.
    if (oneAssignment && assignments.front().grade == -double(demo::kProjectScaleId))
        scale = cannedProjectScale();
    // On a scale the grade is the number of an item, so the maximum is the item count, 2 for the
    // project. Without a matching assignment it is 0, otherwise the points of the assignment, 100.
    const double maxGrade = scale ? double(scale->items().size()) : assignments.empty() ? 0 : assignments.front().grade;
    // Assignments 220 and 230 carry a marking guide and a rubric, which a single number cannot
    // fill in, so simple grading is blocked for them. The condition must agree with the one in
    // gradingDefinition().
    const bool advanced = target.assignmentId == target.courseId * 10 && (target.courseId == 22 || target.courseId == 23);
    // The order of the conditions matters: front() is reached only after the size is known to be
    // 1. A draft fails on its status.
    bool valid = oneAssignment && !advanced && submissions.size() == 1 && submissions.front().status == u"submitted"
                 && target.groupId == 0 && target.userId >= 1;
    // Submissions inside a marking workflow stay blocked until they leave these states. The state
    // "graded" is not among them, so a work with a saved grade can be graded again.
    if (valid) {
        const QString &state = submissions.front().gradingstatus;
        valid = state != u"inmarking" && state != u"readyforreview" && state != u"readyforrelease";
    }

    // A grade saved in this demonstration takes precedence. Otherwise participant 103, whose
    // submission is listed as graded, gets a matching grade: item 2 on the scale, or 0.8 * 100 =
    // 80 points. The others have no grade yet.
    const auto stored = m_grades.find(target.key());
    std::optional<double> currentGrade;
    QString feedback;
    if (stored != m_grades.end()) {
        currentGrade = stored->second.grade;
        feedback = stored->second.feedback;
    } else if (target.userId == 103) {
        currentGrade = scale ? 2.0 : 0.8 * maxGrade;
    }
    // The revision counts the saves for this target. It changes the fingerprint even when a save
    // repeats the visible values: giving participant 103 the 80 points already shown, with no
    // comment, leaves grade and feedback as they were, yet the revision goes from 0 to 1 and an
    // older screen can no longer save.
    const auto revision = m_gradeRevisions.find(target.key());
    Json seen = {{"target", target.toJson()},
                 {"grade", currentGrade ? Json(*currentGrade) : Json(nullptr)},
                 {"feedback", cannedStd(feedback)},
                 {"revision", revision == m_gradeRevisions.end() ? 0 : revision->second},
                 {"valid", valid},
                 {"maxGrade", maxGrade}};
    if (scale)
        seen["scale"] = scale->toJson();

    TeacherGradeContext context;
    context.target = target;
    context.maxGrade = maxGrade;
    context.currentGrade = currentGrade;
    context.scale = scale;
    context.feedback = feedback;
    // The fingerprint is the whole dump, not a hash of it, so two contexts agree exactly when all
    // the fields collected above agree. A field that should make an open grading screen stale has
    // to be added to `seen`. Deadlines and submission times are left out; they move with the clock
    // and would make each fingerprint outdated at once.
    context.fingerprint = QString::fromUtf8(json::dump(seen));
    if (!valid)
        context.blockReason = kCannedBlocked;
    context.supportsComment = true;
    return R::ok(std::move(context));
}

QCoro::Task<TeacherResult<TeacherGradeContext>> DemoTeacherRepository::gradingContext(TeacherGradeTarget target, bool)
{
    co_return context(target);
}

// Optimistic locking: the caller hands back the fingerprint it was shown, and the save goes
// through only if the context computed now yields the same one. All checks come before the first
// change, so a refused save leaves grade and revision untouched. After a successful save the
// caller needs a new context before it can save again.
QCoro::Task<TeacherResult<std::monostate>> DemoTeacherRepository::saveGrade(TeacherGradeCommand command)
{
    using R = TeacherResult<std::monostate>;
    const TeacherResult<TeacherGradeContext> current = context(command.target);
    if (current.isError())
        co_return R::fail(current.error());
    const TeacherGradeContext &seen = current.value();
    if (seen.blockReason || command.fingerprint != seen.fingerprint || !seen.acceptsGrade(command.grade))
        co_return R::fail(ApiFailure(ApiFailureKind::validation, kCannedRefusedSave));
    // Taken before the command is moved into the map, because the revision below still needs the
    // key.
    const QString key = command.target.key();
    // Normalized before it is stored, so that context() shows and fingerprints the comment in its
    // final form.
    command.feedback = normalizeTeacherGradeComment(command.feedback);
    m_grades[key] = std::move(command);
    ++m_gradeRevisions[key];
    co_return R::ok({});
}

// Answers by the stored assignment, not by the caller's copy: the argument serves to find the
// entry, and the fields of the definition are filled from what was found. An assignment whose id
// and module id fit no entry of its course is reported as not found.
QCoro::Task<TeacherResult<TeacherGradingDefinition>>
DemoTeacherRepository::gradingDefinition(TeachingAssignment assignment)
{
    using R = TeacherResult<TeacherGradingDefinition>;
    if (m_disposed)
        co_return R::fail(TeacherFailure::state(kCannedClosed));
    const std::vector<TeachingAssignment> canned = cannedAssignments(assignment.course);
    const auto same = [&](const TeachingAssignment &a) { return a.id == assignment.id && a.cmid == assignment.cmid; };
    // Requiring exactly one match also guarantees that the find_if below does not return end(),
    // which is dereferenced at once.
    if (std::count_if(canned.begin(), canned.end(), same) != 1)
        co_return R::fail(ApiFailure(ApiFailureKind::notFound, kCannedNoAssignment));
    const TeachingAssignment &found = *std::find_if(canned.begin(), canned.end(), same);
    const bool first = found.id == found.course * 10;
    // Course 22 gets the marking guide and course 23 the rubric, for their first assignment alone.
    // Assignment 221, for instance, falls through to the simple definition.
    if (first && (found.course == 22 || found.course == 23))
        co_return cannedAdvancedDefinition(found, found.course == 22);
    TeacherGradingDefinition::Fields fields;
    fields.courseId = found.course;
    fields.assignmentId = found.id;
    fields.moduleId = found.cmid;
    fields.method = TeacherGradingMethod::simple;
    fields.state = TeacherGradingDefinitionState::simple;
    fields.message = QStringLiteral("Для этого задания используется простая оценка без отдельных критериев Moodle.");
    co_return TeacherGradingDefinition::create(std::move(fields));
}

// Gives a forum its first discussion, at most once. The test is whether the forum has any
// discussion at all, so a forum the teacher has written to before its first listing gets no canned
// topic, and repeated listings add no duplicates.
void DemoTeacherRepository::seedForum(qint64 forumId)
{
    const bool seeded = std::any_of(m_discussions.begin(), m_discussions.end(),
                                    [forumId](const Json &d) { return d["forum"] == forumId; });
    if (seeded)
        return;
    const qint64 discussion = m_nextDiscussionId++;
    const qint64 post = m_nextPostId++;
    // The discussion's entry and its posts live in two lists joined by the discussion id, and both
    // must be filled together. As in Moodle, "id" is the opening post and "discussion" the
    // discussion itself; "numreplies" does not count the opening post.
    m_discussions.push_back({{"forum", forumId},
                             {"id", post},
                             {"discussion", discussion},
                             {"name", cannedStd(kCannedTopic)},
                             {"numreplies", 0},
                             {"userfullname", cannedStd(demo::teacherName())}});
    m_posts.push_back({discussion,
                       {cannedPost(post, kCannedTopic,
                                     QStringLiteral("Повторите, пожалуйста, материал прошлой темы. На паре начнём "
                                                    "с короткого опроса по нему."))}});
}

// Answers the Moodle functions the demonstration knows, chosen by name; any other name is an
// argument failure. A read may change state: listing a course's forums seeds the forum it returns.
TeacherResult<Json> DemoTeacherRepository::read(const QString &function, const MoodleParams &params)
{
    using R = TeacherResult<Json>;
    if (function == u"core_group_get_course_groups")
        return R::ok({{"data", demo::groups()}});
    if (function == u"core_group_get_activity_groupmode")
        return R::ok({{"groupmode", 1}});
    if (function == u"core_group_get_activity_allowed_groups")
        return R::ok({{"groups", demo::groups()}, {"canaccessallgroups", true}});
    if (function == u"mod_forum_get_forums_by_courses") {
        const QString name = QStringLiteral("courseids[0]");
        const std::optional<qint64> course = params.contains(name) ? cannedInteger(params, name, {}) : std::nullopt;
        if (!course)
            return R::fail(cannedMissing(name));
        // The forum id is derived from the course, so it stays the same between calls without
        // being stored: course 21 has forum 2100 and module 2101. Only the first course id of the
        // request is answered.
        const qint64 forum = *course * 100;
        seedForum(forum);
        Json found = {{"id", forum},          {"cmid", forum + 1},
                      {"course", *course},    {"name", "Объявления"},
                      {"type", "news"},       {"cancreatediscussions", true}};
        return R::ok({{"data", Json::array({std::move(found)})}});
    }
    if (function == u"mod_forum_get_forum_discussions") {
        // The id is compared as text further down, so a forum id that is unknown or not a number
        // gives an empty list, while a missing one is a failure. The page has to be a number from
        // 0 up and counts as 0 when absent.
        const QString forum = params.value(QStringLiteral("forumid"));
        const std::optional<qint64> page = cannedInteger(params, QStringLiteral("page"), QStringLiteral("0"));
        if (!params.contains(QStringLiteral("forumid")))
            return R::fail(cannedMissing(QStringLiteral("forumid")));
        if (!page || *page < 0)
            return R::fail(cannedMissing(QStringLiteral("page")));
        std::vector<const Json *> matching;
        // Walking backwards puts the newest discussion first, since new ones are appended. The
        // pointers stay valid because the list is not changed before the entries are copied into
        // the answer.
        for (auto it = m_discussions.rbegin(); it != m_discussions.rend(); ++it) {
            if ((*it)["forum"].is_number_integer() && QString::number((*it)["forum"].get<qint64>()) == forum)
                matching.push_back(&*it);
        }
        Json discussions = Json::array();
        // The start is capped at the number of matches, so a page past the end comes out empty.
        // With 25 matches page 0 holds 20 entries and page 1 the last 5; for page 5 the start is
        // min(100, 25) = 25 and the loop does not run.
        const auto skip = std::size_t(std::min<qint64>(*page * kCannedDiscussionsPerPage, qint64(matching.size())));
        for (std::size_t i = skip; i < matching.size() && i < skip + std::size_t(kCannedDiscussionsPerPage); ++i)
            discussions.push_back(*matching[i]);
        return R::ok({{"discussions", std::move(discussions)}});
    }
    if (function == u"mod_forum_get_discussion_posts") {
        const QString name = QStringLiteral("discussionid");
        const std::optional<qint64> discussion = params.contains(name) ? cannedInteger(params, name, {}) : std::nullopt;
        if (!discussion)
            return R::fail(cannedMissing(name));
        // Posts come out in the order they were written, the opening post first. An unknown
        // discussion id gives an empty list, not a failure.
        Json posts = Json::array();
        for (const auto &[id, stored] : m_posts) {
            if (id == *discussion) {
                for (const Json &post : stored)
                    posts.push_back(post);
                break;
            }
        }
        return R::ok({{"posts", std::move(posts)}});
    }
    return R::fail(TeacherFailure::argument(QStringLiteral("Unsupported demo read")));
}

// Carries out the two forum writes, a new discussion and a reply. Parameters are checked before
// the lists are touched, so a refused write adds no discussion and no post; it merely leaves a gap
// in the post ids. A missing subject or message is not refused.
TeacherResult<Json> DemoTeacherRepository::write(const QString &function, const MoodleParams &params)
{
    using R = TeacherResult<Json>;
    // Every write takes a post id, even one refused below.
    const qint64 postId = m_nextPostId++;
    const Json post =
        cannedPost(postId, params.value(QStringLiteral("subject")), params.value(QStringLiteral("message")));
    if (function == u"mod_forum_add_discussion") {
        const QString name = QStringLiteral("forumid");
        const std::optional<qint64> forum = params.contains(name) ? cannedInteger(params, name, {}) : std::nullopt;
        const std::optional<qint64> group = cannedInteger(params, QStringLiteral("groupid"), QStringLiteral("0"));
        if (!forum)
            return R::fail(cannedMissing(name));
        if (!group)
            return R::fail(cannedMissing(QStringLiteral("groupid")));
        // Drawn after the checks, so unlike post ids, discussion ids are not used up by a refused
        // call. The forum itself is not looked up: any integer is accepted and becomes the forum
        // of the new discussion.
        const qint64 discussion = m_nextDiscussionId++;
        m_discussions.push_back({{"forum", *forum},
                                 {"id", postId},
                                 {"discussion", discussion},
                                 {"name", post["subject"]},
                                 {"numreplies", 0},
                                 {"userfullname", cannedStd(demo::teacherName())},
                                 {"groupid", *group}});
        m_posts.push_back({discussion, {post}});
        return R::ok({{"discussionid", discussion}});
    }
    if (function == u"mod_forum_add_discussion_post") {
        // The caller names a post, not a discussion, so the discussion is found by searching the
        // stored posts for that id. A missing parameter reads as an empty text, equals no id and
        // ends in the failure below.
        const QString replyTo = params.value(QStringLiteral("postid"));
        for (auto &[discussion, posts] : m_posts) {
            const bool holds = std::any_of(posts.begin(), posts.end(), [&](const Json &p) {
                return p["id"].is_number_integer() && QString::number(p["id"].get<qint64>()) == replyTo;
            });
            if (!holds)
                continue;
            // Appending is harmless to the loop over m_posts, as it grows the inner list and the
            // function returns before the next step.
            posts.push_back(post);
            // Keeps the counter shown in the discussion list in step with the posts: two replies
            // give "numreplies" 2 and three stored posts.
            for (Json &stored : m_discussions) {
                if (stored["discussion"] == discussion) {
                    stored["numreplies"] = stored["numreplies"].get<qint64>() + 1;
                    break;
                }
            }
            return R::ok({{"postid", postId}});
        }
        return R::fail(TeacherFailure::argument(QStringLiteral("No post %1 to reply to").arg(replyTo)));
    }
    return R::fail(TeacherFailure::argument(QStringLiteral("Unsupported demo write")));
}

// The work is done by the plain function read(), with no suspension. The parameters are taken by
// value, so the coroutine owns them and the caller's strings may go away.
QCoro::Task<TeacherResult<Json>> DemoTeacherRepository::moodleRead(QString function, MoodleParams params)
{
    co_return read(function, params);
}

QCoro::Task<TeacherResult<Json>> DemoTeacherRepository::moodleWrite(QString function, MoodleParams params)
{
    co_return write(function, params);
}

} // namespace kelmor::teacher
