/*
 * Readies a teacher's courses for work without a connection, on request for one course or in a
 * spaced automatic round over the timetable, exams and courses. The reads go through the account's
 * repository and their values are mostly dropped here: what counts is that each read was made and
 * whether it succeeded. A course is prepared as a chain of labelled steps, run one after another,
 * which share one list of labels; a step that fails or finds no network adds its label, and that
 * list is the result. The automatic round first retries the queued attendance, then reads rosters,
 * then runs the same course preparation without files, and at the end saves small files within a
 * budget. That last stage takes its file lists from the saved course contents, so it must follow
 * the preparation.
 */
#include "teacher_app/data/teacher_maintenance.h"

#include "teacher_app/data/teacher_attendance_queue.h"
#include "teacher_app/data/teacher_material_store.h"
#include "teacher_app/data/teacher_offline_context.h"
#include "teacher_app/data/teacher_offline_files.h"
#include "teacher_app/data/teacher_repository.h"

#include <nlohmann/json.hpp>

#include <QDate>

#include <array>
#include <chrono>

namespace kelmor::teacher {

namespace {

using Done = TeacherResult<std::monostate>;

// The first five rows in the order of the server's answer are prepared; later ones are passed over
// without a label. The same holds for the discussions of one forum.
constexpr int kForumLimit = 5;
constexpr int kDiscussionLimit = 5;
constexpr qint64 kBatchLimit = 524288000;           // 500 MiB
// This size and the next stand in for a size in the batch total when a file reports none. The
// automatic round counts a Moodle document at this size whatever it reports.
constexpr qint64 kMoodleDocumentSize = 2097152;     // 2 MiB
constexpr qint64 kUnknownFileSize = 104857600;      // 100 MiB
constexpr qint64 kMaintenanceBudget = 52428800;     // 50 MiB
constexpr qint64 kLargestMaintainedFile = 5242880;  // 5 MiB
constexpr std::chrono::seconds kMaintenanceSpacing(900);
// Days from this week's Monday: the current week, the next two, then the previous one. The current
// week comes first, so a round cut short has most likely asked for it.
constexpr std::array<int, 4> kWeekOffsets{0, 7, 14, -7};

const QString kNeedsConnection = QStringLiteral("Нужно подключение к Moodle для подготовки курса");
const QString kParticipants = QStringLiteral("Участники");
const QString kCourseGroups = QStringLiteral("Группы курса");
const QString kGroupList = QStringLiteral("Список группы");
const QString kForums = QStringLiteral("Объявления и обсуждения");
const QString kForumGroups = QStringLiteral("Группы форума");
const QString kDiscussions = QStringLiteral("Последние обсуждения");
const QString kPosts = QStringLiteral("Ответы обсуждения");
const QString kMaterials = QStringLiteral("Материалы");
const QString kBatchNote = QStringLiteral(": превышен предел пакетной загрузки 500 МБ, скачайте отдельно");
const QString kQuizzes = QStringLiteral("Тесты курса");
const QString kAssignments = QStringLiteral("Работы студентов");
const QString kCriteria = QStringLiteral("Критерии: ");
const QString kAttendance = QStringLiteral("Состав групп для офлайн-журнала");
const QString kAttendanceGroup = QStringLiteral("Группа ");
const QString kJournal = QStringLiteral("Журнал ");
const QString kConnectionLost = QStringLiteral("Связь прервалась: часть данных взята из прежнего сохранения");
const QString kNotStored = QStringLiteral("Часть данных не удалось записать на устройство");

const QString kCourseGroupsRead = QStringLiteral("core_group_get_course_groups");
const QString kQuizzesRead = QStringLiteral("mod_quiz_get_quizzes_by_courses");

// Whether the read (or any result) succeeded.
template <typename T>
QCoro::Task<bool> succeeded(QCoro::Task<T> running)
{
    // The task is a parameter of this coroutine, so its frame keeps the running read alive until
    // the answer is there. The error itself is dropped; a step needs just yes or no.
    const T result = co_await std::move(running);
    co_return result.isOk();
}

// The action of a row without a usable id: nothing is sent, and prepareStep still notes the row's
// label.
QCoro::Task<bool> failed()
{
    co_return false;
}

// The rows of `value[key]`, an empty list when it is not one.
Json rowsOf(const Json &value, const char *key)
{
    // A value that is not an object has no members to look up, so its end iterator serves as "not
    // found". The rows are returned as a copy, which lets callers loop over them across awaits.
    const auto rows = value.is_object() ? value.find(key) : value.end();
    return rows != value.end() && rows->is_array() ? *rows : Json::array();
}

// A positive whole number under the key, or nothing: 7 gives 7, while 0, -1, the text "7" and a
// missing member give nothing.
std::optional<qint64> idOf(const Json &row, const char *key)
{
    const auto id = row.is_object() ? row.find(key) : row.end();
    if (id != row.end() && id->is_number_integer() && id->get<qint64>() > 0)
        return id->get<qint64>();
    return std::nullopt;
}

QString decimal(qint64 value)
{
    return QString::number(value);
}

// Both group reads of one forum's module; the caller holds the owner of `reads`.
QCoro::Task<bool> forumGroups(TeacherRepository *reads, qint64 moduleId)
{
    const MoodleParams params{{QStringLiteral("cmid"), decimal(moduleId)}};
    QCoro::Task<TeacherResult<Json>> mode = reads->moodleRead(QStringLiteral("core_group_get_activity_groupmode"), params);
    const TeacherResult<Json> modeRead = co_await std::move(mode);
    // The second read is not sent once the first has failed, as the step counts as failed either
    // way.
    if (modeRead.isError())
        co_return false;
    QCoro::Task<TeacherResult<Json>> allowed =
        reads->moodleRead(QStringLiteral("core_group_get_activity_allowed_groups"), params);
    const TeacherResult<Json> allowedRead = co_await std::move(allowed);
    co_return allowedRead.isOk();
}

// Tells a connection or server problem, which would hit the next file as well, from a failure of
// one file. Other kinds, and failures that are not API failures, leave the round running.
bool endsMaintenance(const TeacherFailure &failure)
{
    if (!failure.isApiFailure())
        return false;
    const ApiFailureKind kind = failure.apiFailure().kind();
    return kind == ApiFailureKind::timeout || kind == ApiFailureKind::network || kind == ApiFailureKind::server;
}

} // namespace

TeacherMaintenance::TeacherMaintenance(TeacherOfflineContext &account, TeacherAttendanceQueue &attendance,
                                       TeacherMaterialStore &materials, std::shared_ptr<const Clock> clock,
                                       TeacherMoodleSite site)
    : m_account(account)
    , m_attendance(attendance)
    , m_materials(materials)
    , m_clock(std::move(clock))
    , m_site(std::move(site))
{
}

// --- Course preparation ----------------------------------------------------------------------

bool TeacherMaintenance::preparationBlocked() const
{
    return m_account.disposed() || !m_account.networkAvailable();
}

// Runs one step and appends its label if it could not be done. The labels are a shared pointer
// passed by value, so nested steps write into the same list. A step that has handled its parts
// returns true even if some failed, because those parts have added labels of their own.
QCoro::Task<> TeacherMaintenance::prepareStep(Labels labels, QString label, StepAction action)
{
    // Holding the owner keeps the account's objects alive while this coroutine is suspended; the
    // other coroutines here that use members do the same before their first await.
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    // After the connection is lost the remaining steps end here without a request, each leaving
    // its label, so the caller still learns everything that was not prepared.
    if (preparationBlocked()) {
        labels->append(label);
        co_return;
    }
    // The action is a plain function that starts a coroutine and returns its task. What the
    // coroutine needs goes in as arguments, so it does not depend on the lambda's captures.
    QCoro::Task<bool> running = action();
    const bool done = co_await std::move(running);
    if (!done)
        labels->append(label);
}

// Returns the labels of what could not be prepared; an empty list means that nothing was reported.
// With no network at the start, the answer is one message and no step runs.
QCoro::Task<QStringList> TeacherMaintenance::prepareCourse(qint64 courseId, bool downloadFiles)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    // The counter belongs to the account and is not reset here, so the run compares it with its
    // value at the start: 3 before and 4 after means a write failed meanwhile.
    const int failuresBefore = m_account.storageFailures();
    if (!m_account.networkAvailable())
        co_return QStringList{kNeedsConnection};
    TeacherRepository *reads = &m_account.reads();
    const Labels labels = std::make_shared<QStringList>();
    const auto run = [&](const QString &label, StepAction action) { return prepareStep(labels, label, std::move(action)); };

    QCoro::Task<> participantsStep =
        run(kParticipants, [reads, courseId] { return succeeded(reads->participants(courseId)); });
    co_await std::move(participantsStep);
    // A site that does not offer the function gets no label, since there is nothing to prepare; a
    // label would report a failure on every run. The quizzes below follow the same rule.
    if (reads->supports(kCourseGroupsRead)) {
        QCoro::Task<> groupsStep = run(kCourseGroups, [this, labels, courseId] { return prepareGroups(labels, courseId); });
        co_await std::move(groupsStep);
    }
    QCoro::Task<> forumsStep = run(kForums, [this, labels, courseId] { return prepareForums(labels, courseId); });
    co_await std::move(forumsStep);
    QCoro::Task<> materialsStep = run(kMaterials, [this, labels, courseId, downloadFiles] {
        return prepareMaterials(labels, courseId, downloadFiles);
    });
    co_await std::move(materialsStep);
    if (reads->supports(kQuizzesRead)) {
        QCoro::Task<> quizzesStep = run(kQuizzes, [reads, courseId] { return succeeded(reads->quizzes(courseId)); });
        co_await std::move(quizzesStep);
    }
    QCoro::Task<> assignmentsStep =
        run(kAssignments, [this, labels, courseId] { return prepareAssignments(labels, courseId); });
    co_await std::move(assignmentsStep);
    QCoro::Task<> attendanceStep =
        run(kAttendance, [this, labels, courseId] { return prepareAttendance(labels, courseId); });
    co_await std::move(attendanceStep);

    // The backend was there at the start and stays: only the network can have been lost.
    if (!m_account.networkAvailable())
        labels->append(kConnectionLost);
    // The reads can succeed while storing their answers fails, and no step's own result shows
    // that, so it is checked once for the whole run.
    if (m_account.storageFailures() > failuresBefore)
        labels->append(kNotStored);
    m_account.notify();
    co_return *labels;
}

// False means that the group list itself could not be read. A group whose participants fail adds
// its own label, so three failing groups leave the same label three times.
QCoro::Task<bool> TeacherMaintenance::prepareGroups(Labels labels, qint64 courseId)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    TeacherRepository *reads = &m_account.reads();
    QCoro::Task<TeacherResult<Json>> reading = reads->moodleRead(kCourseGroupsRead, {{QStringLiteral("courseid"), decimal(courseId)}});
    const TeacherResult<Json> groups = co_await std::move(reading);
    if (groups.isError())
        co_return false;
    // The repository wraps a JSON list answer as an object with the list under "data". An answer
    // without such a list gives no rows, and the step succeeds with nothing to do.
    const Json rows = rowsOf(groups.value(), "data");
    for (const Json &group : rows) {
        const std::optional<qint64> groupId = idOf(group, "id");
        QCoro::Task<> step = prepareStep(labels, kGroupList, [reads, courseId, groupId] {
            return groupId ? succeeded(reads->participants(courseId, *groupId)) : failed();
        });
        co_await std::move(step);
    }
    co_return true;
}

QCoro::Task<bool> TeacherMaintenance::prepareForums(Labels labels, qint64 courseId)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    TeacherRepository *reads = &m_account.reads();
    QCoro::Task<TeacherResult<Json>> reading = reads->moodleRead(QStringLiteral("mod_forum_get_forums_by_courses"),
                                                                 {{QStringLiteral("courseids[0]"), decimal(courseId)}});
    const TeacherResult<Json> forums = co_await std::move(reading);
    if (forums.isError())
        co_return false;
    const Json rows = rowsOf(forums.value(), "data");
    // Each forum is two separate steps, so a forum without a module id still gets its discussions
    // read, and one without a forum id still gets its group reads.
    for (std::size_t i = 0; i < rows.size() && i < std::size_t(kForumLimit); ++i) {
        const std::optional<qint64> forumId = idOf(rows[i], "id");
        const std::optional<qint64> moduleId = idOf(rows[i], "cmid");
        QCoro::Task<> groupsStep = prepareStep(labels, kForumGroups, [reads, moduleId] {
            return moduleId ? forumGroups(reads, *moduleId) : failed();
        });
        co_await std::move(groupsStep);
        QCoro::Task<> discussionsStep = prepareStep(labels, kDiscussions, [this, labels, forumId] {
            return forumId ? prepareDiscussions(labels, *forumId) : failed();
        });
        co_await std::move(discussionsStep);
    }
    co_return true;
}

// One page of up to 20 discussions is requested, and the posts are read for the first five of
// them. The list read alone decides the result; failed posts are labelled one by one.
QCoro::Task<bool> TeacherMaintenance::prepareDiscussions(Labels labels, qint64 forumId)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    TeacherRepository *reads = &m_account.reads();
    QCoro::Task<TeacherResult<Json>> reading = reads->moodleRead(
        QStringLiteral("mod_forum_get_forum_discussions"),
        {{QStringLiteral("forumid"), decimal(forumId)}, {QStringLiteral("page"), QStringLiteral("0")},
         {QStringLiteral("perpage"), QStringLiteral("20")}});
    const TeacherResult<Json> discussions = co_await std::move(reading);
    if (discussions.isError())
        co_return false;
    const Json rows = rowsOf(discussions.value(), "discussions");
    for (std::size_t i = 0; i < rows.size() && i < std::size_t(kDiscussionLimit); ++i) {
        // The id is taken from "discussion", not from "id", which in Moodle's answer is the id of
        // the discussion's first post.
        const std::optional<qint64> discussionId = idOf(rows[i], "discussion");
        QCoro::Task<> step = prepareStep(labels, kPosts, [reads, discussionId] {
            if (!discussionId)
                return failed();
            return succeeded(reads->moodleRead(QStringLiteral("mod_forum_get_discussion_posts"),
                                               {{QStringLiteral("discussionid"), decimal(*discussionId)},
                                                {QStringLiteral("sortby"), QStringLiteral("created")},
                                                {QStringLiteral("sortdirection"), QStringLiteral("ASC")}}));
        });
        co_await std::move(step);
    }
    co_return true;
}

QCoro::Task<bool> TeacherMaintenance::prepareMaterials(Labels labels, qint64 courseId, bool downloadFiles)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    QCoro::Task<TeacherResult<std::vector<TeacherCourseSection>>> reading = m_account.reads().contents(courseId);
    const TeacherResult<std::vector<TeacherCourseSection>> sections = co_await std::move(reading);
    if (sections.isError())
        co_return false;
    // Files already stored count too, so the same files get the same notes on every run.
    qint64 total = 0;
    // Sizes are added up in course order, whether or not anything is downloaded, so the notes
    // about files beyond the limit are the same in both modes.
    for (const TeacherCourseSection &section : sections.value()) {
        for (const TeacherCourseActivity &module : section.modules) {
            for (const TeacherCourseFile &file : module.contents) {
                if (file.filesize > 0)
                    total += file.filesize;
                else
                    total += file.isMoodleDocument(m_site) ? kMoodleDocumentSize : kUnknownFileSize;
                // The refused file stays in the total, so every file after it is refused too,
                // however small. With files of 300, 250 and 1 MiB the total runs 300, 550, 551:
                // the first passes, the other two are noted. A total of exactly 500 MiB still
                // passes.
                if (total > kBatchLimit) {
                    labels->append(file.filename + kBatchNote);
                    continue;
                }
                if (!downloadFiles)
                    continue;
                const qint64 moduleId = module.id;
                // The file is captured by value and the save is a step of its own, so one failed
                // download leaves the file's name in the labels and the loop goes on.
                QCoro::Task<> step = prepareStep(labels, file.filename, [this, courseId, moduleId, file] {
                    return succeeded(m_materials.save(courseId, moduleId, file));
                });
                co_await std::move(step);
            }
        }
    }
    co_return true;
}

QCoro::Task<bool> TeacherMaintenance::prepareAssignments(Labels labels, qint64 courseId)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    TeacherRepository *reads = &m_account.reads();
    QCoro::Task<TeacherResult<std::vector<TeachingAssignment>>> reading = reads->assignments(courseId);
    const TeacherResult<std::vector<TeachingAssignment>> list = co_await std::move(reading);
    if (list.isError())
        co_return false;
    for (const TeachingAssignment &assignment : list.value()) {
        const qint64 assignmentId = assignment.id;
        QCoro::Task<> submissionsStep =
            prepareStep(labels, assignment.name, [reads, assignmentId] { return succeeded(reads->submissions(assignmentId)); });
        co_await std::move(submissionsStep);
        // Reading the criteria needs both functions; where either is not offered the criteria are
        // passed over without a label, and the submissions are still read.
        if (reads->supports(QStringLiteral("core_course_get_course_module"))
            && reads->supports(QStringLiteral("core_grading_get_definitions"))) {
            QCoro::Task<> criteriaStep = prepareStep(labels, kCriteria + assignment.name, [reads, assignment] {
                return succeeded(reads->gradingDefinition(assignment));
            });
            co_await std::move(criteriaStep);
        }
    }
    co_return true;
}

// The group ids to read rosters for, with 0 standing for the whole course and placed first. A
// course open as a whole with groups 4 and 9 gives 0, 4, 9. The list is empty when neither
// applies.
QCoro::Task<AttendanceResult<std::vector<qint64>>> TeacherMaintenance::attendanceGroups(qint64 courseId)
{
    using R = AttendanceResult<std::vector<qint64>>;
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    QCoro::Task<AttendanceResult<AttendanceOptions>> reading = m_account.reads().attendance().options(courseId);
    const AttendanceResult<AttendanceOptions> options = co_await std::move(reading);
    if (options.isError())
        co_return R::fail(options.error());
    std::vector<qint64> groups;
    if (options.value().wholeCourse)
        groups.push_back(0);
    for (const AttendanceGroup &group : options.value().groups)
        groups.push_back(group.id);
    co_return R::ok(std::move(groups));
}

// The roster goes through the attendance queue's route and not straight to the repository's
// attendance interface. Just the success is reported.
QCoro::Task<bool> TeacherMaintenance::readRoster(qint64 courseId, qint64 groupId)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    QCoro::Task<AttendanceResult<Json>> reading = m_attendance.route(
        QStringLiteral("local_kelmor_get_roster"),
        AttendanceParams{{QStringLiteral("courseid"), decimal(courseId)}, {QStringLiteral("groupid"), decimal(groupId)}});
    const AttendanceResult<Json> roster = co_await std::move(reading);
    co_return roster.isOk();
}

QCoro::Task<bool> TeacherMaintenance::prepareAttendance(Labels labels, qint64 courseId)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    QCoro::Task<AttendanceResult<std::vector<qint64>>> grouping = attendanceGroups(courseId);
    const AttendanceResult<std::vector<qint64>> groups = co_await std::move(grouping);
    if (groups.isError())
        co_return false;
    for (const qint64 groupId : groups.value()) {
        QCoro::Task<> step = prepareStep(labels, kAttendanceGroup + decimal(groupId),
                                         [this, courseId, groupId] { return readRoster(courseId, groupId); });
        co_await std::move(step);
    }
    AttendanceApi *attendance = &m_account.reads().attendance();
    // One call to history is made, so the journals prepared are those on the page it returns. If
    // it fails, the step's label joins those of any rosters that failed before.
    QCoro::Task<AttendanceResult<AttendancePage<AttendanceSession>>> listing = attendance->history(courseId);
    const AttendanceResult<AttendancePage<AttendanceSession>> page = co_await std::move(listing);
    if (page.isError())
        co_return false;
    for (const AttendanceSession &session : page.value().items) {
        const qint64 sessionId = session.id;
        QCoro::Task<> step = prepareStep(labels, kJournal + decimal(sessionId),
                                         [attendance, sessionId] { return succeeded(attendance->get(sessionId)); });
        co_await std::move(step);
    }
    co_return true;
}

// --- Automatic maintenance -------------------------------------------------------------------

QCoro::Task<Done> TeacherMaintenance::maintainAutomatically()
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    // Having nothing to do counts as success. The running flag is tested and set with no await in
    // between, so a second call during a round returns at once.
    if (m_account.disposed() || m_running || m_account.offline() || !m_account.backend())
        co_return Done::ok();
    m_running = true;
    const DateTime started = m_clock->now();
    // Taken before the read sources are retried and before the round sends anything, so it tells
    // of a failure from before this round.
    const bool hadFailure = m_account.networkFailed();
    m_account.retryReadSources();
    QCoro::Task<Done> running = maintenanceRun(started, hadFailure);
    const Done result = co_await std::move(running);
    // The round has many early returns, so both flags are cleared here, in one place behind them
    // all, before listeners are told.
    m_running = false;
    m_savingOffline = false;
    m_account.notify();
    co_return result;
}

QCoro::Task<Done> TeacherMaintenance::maintenanceRun(DateTime started, bool hadFailure)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    QCoro::Task<> retrying = m_attendance.retry();
    // The queued attendance is retried before the spacing check, so it gets its try in each round,
    // even one that then stops because the last full round was recent.
    co_await std::move(retrying);
    const auto ended = [this] { return m_account.disposed() || !m_account.networkAvailable(); };
    if (ended())
        co_return Done::ok();
    // Counted from start to start: after a full round begun at 10:00, one begun at 10:10 stops
    // here (600 s is under 900 s) and one at 10:15 goes on. An earlier network failure lifts the
    // wait.
    if (!hadFailure && m_lastMaintenance && started.difference(*m_lastMaintenance) < kMaintenanceSpacing)
        co_return Done::ok();
    if (m_materials.holdsFiles()) {
        QCoro::Task<Done> trimming = m_materials.trim();
        const Done trimmed = co_await std::move(trimming);
        if (trimmed.isError())
            co_return trimmed;
    }
    // The run says it saves for offline use once a server has answered one of its reads:
    // while the first one waits on a silent server nothing is being saved.
    const auto answered = [this] {
        // Called after a read without looking at its result; the network state decides whether it
        // counts as answered. Once the flag is set, later calls do nothing, so listeners are told
        // once.
        if (m_savingOffline || m_account.disposed() || !m_account.networkAvailable())
            return;
        m_savingOffline = true;
        m_account.notify();
    };

    // Calendar days: a daylight-saving change inside the range moves no week to another date.
    const DateTime local = started.toLocal();
    const QDate today(local.year(), local.month(), local.day());
    // dayOfWeek runs from 1 for Monday to 7 for Sunday: a Wednesday goes back 2 days, a Sunday 6,
    // a Monday none.
    const QDate monday = today.addDays(1 - today.dayOfWeek());
    // The study year is named by the year it starts in, with September as its first month: October
    // 2025 gives 2025, March 2026 also gives 2025.
    const int studyYear = today.month() >= 9 ? today.year() : today.year() - 1;
    TeacherRepository *reads = &m_account.reads();
    for (const TeacherProfile &profile : m_account.profiles()) {
        for (const int offset : kWeekOffsets) {
            if (preparationBlocked())
                co_return Done::ok();
            QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> week =
                reads->timetable(profile.personId, monday.addDays(offset));
            // The result is dropped: a week that fails does not end the round. Only the check
            // before the next week does, once the network is gone.
            co_await std::move(week);
            answered();
        }
        QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> examsRead = reads->exams(profile.personId, studyYear);
        co_await std::move(examsRead);
        answered();
    }
    if (ended())
        co_return Done::ok();

    QCoro::Task<TeacherResult<std::vector<TeacherCourse>>> listing = reads->courses();
    const TeacherResult<std::vector<TeacherCourse>> courseList = co_await std::move(listing);
    // Without the course list the rest has nothing to work on. The error goes to the caller and
    // the time of the last round stays as it was.
    if (courseList.isError())
        co_return Done::fail(courseList.error());
    answered();
    const std::vector<TeacherCourse> &list = courseList.value();

    // The rosters of all courses come before the much longer preparation, so a round cut short
    // there has already asked for them. A course whose groups cannot be read is skipped.
    for (const TeacherCourse &course : list) {
        if (ended())
            co_return Done::ok();
        QCoro::Task<AttendanceResult<std::vector<qint64>>> grouping = attendanceGroups(course.id);
        const AttendanceResult<std::vector<qint64>> groups = co_await std::move(grouping);
        if (groups.isError())
            continue;
        for (const qint64 groupId : groups.value()) {
            if (preparationBlocked())
                co_return Done::ok();
            QCoro::Task<bool> reading = readRoster(course.id, groupId);
            const bool read = co_await std::move(reading);
            // One failed roster ends this course's rosters but not the round; the next course is
            // still tried.
            if (!read)
                break;
        }
    }
    for (const TeacherCourse &course : list) {
        if (ended())
            co_return Done::ok();
        // No files are downloaded in this pass, and the labels are dropped, as the automatic round
        // reports no single items.
        QCoro::Task<QStringList> preparing = prepareCourse(course.id, false);
        co_await std::move(preparing);
    }
    if (m_account.live()) {
        // One budget for the whole round: it is passed by reference, and each course takes from
        // what the courses before it left.
        qint64 budget = kMaintenanceBudget;
        for (const TeacherCourse &course : list) {
            if (ended())
                co_return Done::ok();
            QCoro::Task<TeacherResult<bool>> saving = saveSmallFiles(course.id, budget);
            const TeacherResult<bool> saved = co_await std::move(saving);
            if (saved.isError())
                co_return Done::fail(saved.error());
            // False means that saving stopped because the account was closed or the network was
            // lost. Returning here leaves the round unrecorded, so the spacing does not hold back
            // the next one.
            if (!saved.value())
                co_return Done::ok();
        }
    }
    // Only a round that got to its end with the network still there is recorded, and under its
    // start time.
    if (!ended())
        m_lastMaintenance = started;
    co_return Done::ok();
}

// True means the course was gone through, even if some files failed; false means the work was
// blocked. An error comes from a saved section that cannot be read as a model.
QCoro::Task<TeacherResult<bool>> TeacherMaintenance::saveSmallFiles(qint64 courseId, qint64 &budget)
{
    using R = TeacherResult<bool>;
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    // The saved copy the course preparation has just refreshed; no read of its own.
    std::vector<TeacherCourseSection> sections;
    // Without a saved row, for example no "contents:42" for course 42, there are no sections and
    // the course counts as done.
    if (const std::optional<Json> row = m_account.cached(QStringLiteral("contents:%1").arg(courseId))) {
        for (const Json &entry : rowsOf(*row, "data")) {
            ModelResult<TeacherCourseSection> section = TeacherCourseSection::fromJson(entry);
            if (section.isError())
                co_return R::fail(TeacherFailure::fromModelError(section.error()));
            sections.push_back(section.value());
        }
    }
    for (const TeacherCourseSection &section : sections) {
        for (const TeacherCourseActivity &module : section.modules) {
            for (const TeacherCourseFile &file : module.contents) {
                if (preparationBlocked())
                    co_return R::ok(false);
                const bool document = file.isMoodleDocument(m_site);
                const qint64 size = document ? kMoodleDocumentSize : file.filesize;
                // A file that does not fit is passed over rather than ending the loop, since a
                // later one may: with 3 MiB left, a 4 MiB file is skipped and a 1 MiB file is
                // still saved. Files of unknown size drop out here, and so do file types that
                // cannot be opened offline, except Moodle documents.
                if (size < 1 || size > kLargestMaintainedFile || size > budget
                    || (!document && !TeacherOfflineFiles::canOpen(file.filename)))
                    continue;
                QCoro::Task<TeacherResult<std::optional<QString>>> looking = m_materials.localCopy(courseId, module.id, file);
                const TeacherResult<std::optional<QString>> stored = co_await std::move(looking);
                if (stored.isError()) {
                    if (endsMaintenance(stored.error()))
                        m_account.markNetworkFailed();
                    continue;
                }
                // A file already stored costs nothing, so the budget goes to new files, and
                // repeated rounds can work through a large course.
                if (stored.value())
                    continue;
                // Taken before the save and not given back on failure, so failing downloads use up
                // the budget too. Moodle documents cost 2 MiB each, which allows at most 25 of
                // them in a round.
                budget -= size;
                QCoro::Task<TeacherResult<QString>> saving = m_materials.save(courseId, module.id, file);
                const TeacherResult<QString> saved = co_await std::move(saving);
                if (saved.isError() && endsMaintenance(saved.error()))
                    m_account.markNetworkFailed();
            }
        }
    }
    co_return R::ok(true);
}

} // namespace kelmor::teacher
