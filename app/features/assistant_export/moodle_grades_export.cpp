/*
 * Builds the Moodle grades section of the export and decides whether it counts as verified, cached
 * or unavailable. loadMoodleGrades creates one GradesRun that the coroutines share; gradesSection
 * fills in the session, the user and the course list, then reads the courses in small groups. A
 * course is read fresh first and its rows are stored as a copy; when the network fails, an earlier
 * copy stands in. Failures travel as exceptions, and loadMoodleGrades turns them into a section
 * status, except for a changed session, which is thrown on to the caller.
 */
#include "features/assistant_export/moodle_grades_export.h"

#include "core/auth/session_scope.h"
#include "features/assistant_export/cabinet_export.h"
#include "features/assistant_export/session_export.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/grades/grades_api.h"
#include "features/elearning/courses/course_api.h"

#include <algorithm>
#include <cmath>
#include <exception>

using namespace Qt::StringLiterals;

namespace kelmor {

namespace {

// Group size, not a sliding window: the next group starts when the whole group before it has
// finished, so 7 courses run as 3, 3 and 1.
constexpr int kCoursesAtOnce = 3;

// A Moodle failure carried out of a course or a step to the section's end.
class GradesFailure : public std::exception {
public:
    explicit GradesFailure(MoodleFailure failure)
        : m_failure(std::move(failure))
    {
    }
    const char *what() const noexcept override { return "Moodle grades failure"; }
    const MoodleFailure &failure() const { return m_failure; }

private:
    MoodleFailure m_failure;
};

template <typename T>
T gradesOrThrow(MoodleResult<T> result)
{
    if (result.isError())
        throw GradesFailure(result.error());
    return std::move(result).value();
}

// Rethrows the stored exception only to find out its type, so the pointer must not be null; both
// callers pass one they have just caught.
std::optional<ApiFailureKind> gradesKind(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const GradesFailure &failure) {
        return failure.failure().toApiFailure().kind();
    } catch (...) {
        return ApiFailure::fromException(std::current_exception()).kind();
    }
}

bool gradesNetworkKind(std::optional<ApiFailureKind> kind)
{
    return kind == ApiFailureKind::timeout || kind == ApiFailureKind::network || kind == ApiFailureKind::server;
}

QString gradesPeriod(const DateTime &at)
{
    return u"видимые текущие курсы Moodle на "_s + dateOnly(inMoscow(at));
}

SectionData gradesUnavailable(SourceStatus status, const DateTime &now)
{
    SectionData section;
    section.status = status;
    section.period = gradesPeriod(now);
    return section;
}

// What the courses of one run share; every change happens on the one event loop.
struct GradesRun {
    std::shared_ptr<ElearningApiClient> client;
    DateTime now;
    moodle_export::Guard guard;
    std::optional<SessionSnapshot> snapshot;
    // Stays 0 until Moodle names the user; the copy keys contain it, so it is set before a course
    // is read.
    qint64 userId = 0;
    bool fromCache = false;
    std::shared_ptr<QStringList> notes = std::make_shared<QStringList>();
    int fresh = 0;
    std::optional<DateTime> latest;
};

// The user is part of the key, so two accounts on one device keep separate copies: user 42 and
// course 7 give assistant_grades_42_7.
QString gradesCopyKey(const GradesRun &run, qint64 courseId)
{
    return u"assistant_grades_"_s + QString::number(run.userId) + u'_' + QString::number(courseId);
}

QCoro::Task<QStringList> gradesCachedRows(std::shared_ptr<GradesRun> run, Course course, QString name)
{
    QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading =
        run->client->readMetadata(gradesCopyKey(*run, course.id));
    const MoodleResult<std::optional<MoodleMetadataSnapshot>> copy = co_await reading;
    run->guard();
    static const Json none;
    // A failed read and a missing copy both yield the null value, which is no array, so they end
    // in the same branch as a malformed copy.
    const Json &rows = copy.isOk() && copy.value() ? moodle_export::member(copy.value()->data, "rows") : none;
    // A single non-string row rejects the whole copy rather than showing part of a course. An
    // empty array passes, and the course then shows just its heading.
    const bool usable = rows.is_array() && std::all_of(rows.begin(), rows.end(), [](const Json &row) { return row.is_string(); });
    if (!usable) {
        *run->notes << u"«"_s + name + u"» — нет доступного кэша оценок."_s;
        co_return QStringList{};
    }
    DateTime loadedAt = copy.value()->savedAt;
    const Json &stamp = moodle_export::member(copy.value()->data, "loadedAt");
    if (stamp.is_string()) {
        if (const std::optional<DateTime> parsed = DateTime::tryParse(QString::fromStdString(stamp.get<std::string>())))
            loadedAt = *parsed;
    }
    // Courses of a group run interleaved, so the newest time is kept by comparison: copies of 3
    // and 5 May leave 5 May in either order.
    if (!run->latest || loadedAt.isAfter(*run->latest))
        run->latest = loadedAt;
    *run->notes << u"«"_s + name + u"» — кэш. Условия и отзывы доступны в ЭОС."_s;
    QStringList result{QString(), u"Курс «"_s + name + u"» · кэш от "_s + moscowTime(loadedAt)};
    for (const Json &row : rows)
        result << QString::fromStdString(row.get<std::string>());
    co_return result;
}

// Steps that read the course fresh; failures throw.
QCoro::Task<QStringList> gradesFreshRows(std::shared_ptr<GradesRun> run, Course course, QString name)
{
    run->guard();
    QCoro::Task<MoodleResult<QList<Json>>> reading = run->client->roomApi<GradesApi>().getOwnGradeRows(course.id, run->userId);
    const auto items = std::make_shared<QList<Json>>(gradesOrThrow(co_await reading));
    run->guard();
    QCoro::Task<QHash<qint64, QStringList>> loading = moodle_export::loadAssignments(
        run->client, course.id, run->userId, items, name, run->notes, run->guard);
    const QHash<qint64, QStringList> details = co_await loading;
    run->guard();
    const QStringList activity = moodle_export::moodleActivityRows(*items, details, run->client->site());
    if (std::any_of(activity.cbegin(), activity.cend(),
                    [](const QString &row) { return row.contains(u"[фрагмент скрыт для приватности]"_s); }))
        *run->notes << u"«"_s + name + u"» — отдельные фрагменты скрыты для приватности."_s;

    // Details for the stored copy. Lines are dropped by their exact beginning, the two spaces
    // included, so a change to the wording of these detail lines has to be repeated here or such
    // text would enter the copy.
    QHash<qint64, QStringList> kept;
    for (auto it = details.cbegin(); it != details.cend(); ++it) {
        QStringList lines;
        for (const QString &line : it.value()) {
            if (!line.startsWith(u"  Условие —"_s) && !line.startsWith(u"  Отзыв"_s) && !line.startsWith(u"  Связь отзыва"_s))
                lines << line;
        }
        kept.insert(it.key(), lines);
    }
    Json copyRows = Json::array();
    // Built anew with feedback switched off instead of filtering activity: moodleActivityRows adds
    // feedback itself for assignments that have no details.
    for (const QString &row : moodle_export::moodleActivityRows(*items, kept, run->client->site(), false))
        copyRows.push_back(row.toStdString());
    const Json copy{{"loadedAt", run->now.toUtc().toIso8601String().toStdString()}, {"rows", std::move(copyRows)}};
    QCoro::Task<MoodleResult<Unit>> writing = run->client->cacheReadMetadata(gradesCopyKey(*run, course.id), copy, run->snapshot);
    // The write must succeed as well: the course counts as fresh only when its copy is stored,
    // otherwise the failure goes to gradesCourseRows like a failed read.
    gradesOrThrow(co_await writing);
    run->guard();
    ++run->fresh;
    co_return QStringList{QString(), u"Курс «"_s + name + u"»"_s} + activity;
}

// Carries a course's failure as a value, so gradesSection can let the whole group finish before it
// throws.
struct CourseOutcome {
    QStringList rows;
    std::exception_ptr error; // ends the section once the courses of its group finished
};

QCoro::Task<CourseOutcome> gradesCourseRows(std::shared_ptr<GradesRun> run, Course course)
{
    CourseOutcome outcome;
    try {
        const std::optional<QString> name = CabinetExport::academicLabel(course.displayName());
        if (!name) {
            *run->notes << u"Курс пропущен из-за неподходящего названия."_s;
            co_return outcome;
        }
        if (run->fromCache) {
            QCoro::Task<QStringList> recalling = gradesCachedRows(run, course, *name);
            outcome.rows = co_await recalling;
            co_return outcome;
        }
        // The exception is kept and handled after the try block because C++ does not allow
        // co_await inside a catch handler.
        std::exception_ptr failed;
        try {
            QCoro::Task<QStringList> reading = gradesFreshRows(run, course, *name);
            outcome.rows = co_await reading;
        } catch (const StaleSessionException &) {
            // A changed session must not fall back to a copy, so it goes straight to the outer
            // handler.
            throw;
        } catch (...) {
            failed = std::current_exception();
        }
        if (failed) {
            run->guard();
            const std::optional<ApiFailureKind> kind = gradesKind(failed);
            // A rejected login would affect the other courses too, so it ends the section, and
            // loadMoodleGrades reports it as disconnected.
            if (kind == ApiFailureKind::unauthorized)
                std::rethrow_exception(failed);
            // Timeout, network and server failures allow the copy; another kind, such as
            // forbidden, leaves a note and no rows for this course.
            if (gradesNetworkKind(kind)) {
                QCoro::Task<QStringList> recalling = gradesCachedRows(run, course, *name);
                outcome.rows = co_await recalling;
            } else {
                *run->notes << u"«"_s + *name + u"» — журнал оценок не удалось проверить."_s;
            }
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

QCoro::Task<SectionData> gradesSection(std::shared_ptr<GradesRun> run)
{
    const std::shared_ptr<ElearningApiClient> &client = run->client;
    // Waiting first matters: testing wsToken earlier could mistake a stored token that is not read
    // yet for a missing login.
    QCoro::Task<> waiting = client->waitForStoredToken();
    co_await waiting;
    run->guard();
    if (!client->wsToken())
        co_return gradesUnavailable(SourceStatus::disconnected, run->now);
    run->snapshot = client->currentSnapshot();

    QCoro::Task<MoodleResult<std::optional<qint64>>> asking = client->getCurrentUserId();
    const std::optional<qint64> user = gradesOrThrow(co_await asking);
    run->guard();
    if (!user || *user <= 0)
        co_return gradesUnavailable(SourceStatus::disconnected, run->now);
    run->userId = *user;

    QList<Course> courses;
    {
        QCoro::Task<MoodleResult<QList<Course>>> listing = client->roomApi<CourseApi>().getEnrolledCourses();
        MoodleResult<QList<Course>> listed = co_await listing;
        if (listed.isOk()) {
            courses = std::move(listed).value();
        } else {
            run->guard();
            if (!gradesNetworkKind(listed.error().kind()))
                throw GradesFailure(listed.error());
            QCoro::Task<MoodleResult<std::optional<QList<Course>>>> recalling = client->roomApi<CourseApi>().getCachedCourses();
            const MoodleResult<std::optional<QList<Course>>> cached = co_await recalling;
            run->guard();
            if (cached.isError() || !cached.value())
                co_return gradesUnavailable(SourceStatus::failed, run->now);
            courses = *cached.value();
            run->fromCache = true;
        }
    }
    QList<Course> kept;
    for (const Course &course : std::as_const(courses)) {
        if (course.id > 0 && course.isvisible && !course.hidden)
            kept << course;
    }
    run->guard();
    if (run->fromCache)
        *run->notes << u"Список курсов не обновился. Использован кэш."_s;

    QStringList rows;
    for (qsizetype start = 0; start < kept.size(); start += kCoursesAtOnce) {
        run->guard();
        // QCoro tasks start when they are created, so this loop sets the group running and the
        // next one only collects the results.
        std::vector<QCoro::Task<CourseOutcome>> group;
        for (qsizetype i = start; i < std::min(start + kCoursesAtOnce, kept.size()); ++i)
            group.push_back(gradesCourseRows(run, kept.at(i)));
        std::vector<CourseOutcome> outcomes;
        for (QCoro::Task<CourseOutcome> &task : group)
            outcomes.push_back(co_await std::move(task));
        // Checked after the whole group has been awaited, so no course of it is still working on
        // the shared run when the section ends. With several errors the first in course order
        // wins.
        for (const CourseOutcome &outcome : outcomes) {
            if (outcome.error)
                std::rethrow_exception(outcome.error);
        }
        run->guard();
        for (const CourseOutcome &outcome : outcomes)
            rows << outcome.rows;
    }

    // The user is asked for again because the login may have changed during the reading. Another
    // id, or none at all, compares unequal and discards the rows.
    QCoro::Task<MoodleResult<std::optional<qint64>>> askingAgain = client->getCurrentUserId();
    const std::optional<qint64> again = gradesOrThrow(co_await askingAgain);
    if (again != run->userId)
        throw StaleSessionException::instance();
    run->guard();
    QStringList notes = *run->notes;
    // Courses of a group add their notes in finishing order; sorting makes the output independent
    // of it.
    std::sort(notes.begin(), notes.end());

    SectionData section;
    section.rows = rows;
    section.notes = notes;
    // One fresh course is enough for verified; courses shown from a copy say so in their headings.
    // With none fresh the section is cached, or failed when no copy gave rows. A fresh course list
    // without visible courses is verified and empty, because kept is empty too.
    if (run->fresh == 0 && (run->fromCache || !kept.isEmpty())) {
        section.loadedAt = run->latest;
        section.status = rows.isEmpty() ? SourceStatus::failed : SourceStatus::cached;
        section.period = gradesPeriod(run->latest.value_or(run->now));
    } else {
        section.loadedAt = run->now;
        section.status = SourceStatus::verified;
        section.period = gradesPeriod(run->now);
    }
    co_return section;
}

} // namespace

QCoro::Task<SectionData> loadMoodleGrades(std::shared_ptr<ElearningApiClient> client, DateTime now,
                                          moodle_export::Guard guard)
{
    const auto run = std::make_shared<GradesRun>();
    run->client = std::move(client);
    run->now = now;
    run->guard = std::move(guard);
    std::exception_ptr failed;
    try {
        QCoro::Task<SectionData> building = gradesSection(run);
        co_return co_await building;
    } catch (const StaleSessionException &) {
        throw;
    } catch (...) {
        failed = std::current_exception();
    }
    // A failure may itself be the result of a changed session, so that is checked before the
    // failure is classified.
    run->guard();
    const std::optional<ApiFailureKind> kind = gradesKind(failed);
    if (kind == ApiFailureKind::unauthorized)
        co_return gradesUnavailable(SourceStatus::disconnected, now);
    if (kind == ApiFailureKind::forbidden)
        co_return gradesUnavailable(SourceStatus::unsupported, now);
    co_return gradesUnavailable(SourceStatus::failed, now);
}

namespace moodle_export {

// Walks the gradebook once, collecting lines and totals, and puts the head in front at the end
// because its counts are known only then. For 8 of 10 points and an ungraded item worth 20 the
// head says 1 of 2 graded, with a sum of 8 out of 30.
QStringList moodleActivityRows(const QList<Json> &items, const QHash<qint64, QStringList> &details, const QUrl &site,
                               bool includeFeedback)
{
    int inJournal = 0;
    int graded = 0;
    int skipped = 0;
    double pointsSum = 0;
    double maximaSum = 0;
    bool allValid = true;
    QStringList lines;
    for (const Json &item : items) {
        const Json &module = moodle_export::member(item, "itemmodule");
        const Json &type = moodle_export::member(item, "itemtype");
        // Course totals, categories and manual items are not activities: they are passed over
        // without being counted as skipped. A missing itemtype is accepted.
        if (!module.is_string() || module.get<std::string>().empty() || (!type.is_null() && type != "mod"))
            continue;
        const bool assign = module == "assign";
        std::optional<QString> name = taskName(moodle_export::member(item, "itemname"));
        if (!name && assign)
            name = u"Задание без доступного названия"_s;
        if (!name || !visibleGrade(item)) {
            ++skipped;
            continue;
        }
        // Moodle numbers instances separately for each activity type, so a quiz may share an
        // assignment's number; details are looked up for assignments only.
        const std::optional<qint64> instance = assign ? id(moodle_export::member(item, "iteminstance")) : std::nullopt;
        const bool hasDetails = instance && details.contains(*instance);
        const QStringList detail = hasDetails ? details.value(*instance) : QStringList{};
        const Json &outside = moodle_export::member(item, "outsideGradebook");
        // Listed with its details but kept out of the counts and sums, since no gradebook entry
        // stands behind it.
        if (outside.is_boolean() && outside.get<bool>()) {
            lines << u"• "_s + *name + u" — записи в журнале нет"_s << detail;
            continue;
        }
        const Json &maximumValue = moodle_export::member(item, "grademax");
        const bool maximumValid =
            maximumValue.is_number() && std::isfinite(maximumValue.get<double>()) && maximumValue.get<double>() > 0;
        const double maximum = maximumValid ? maximumValue.get<double>() : 0;
        if (maximumValid)
            maximaSum += maximum;
        else
            allValid = false;
        const Json &raw = moodle_export::member(item, "graderaw");
        // No grade is a normal state and does not spoil the sum, unlike a value that is negative,
        // not a number or above the maximum, such as 12 of 10.
        if (raw.is_null()) {
            lines << u"• "_s + *name + u" — нет доступной оценки"_s;
        } else if (!raw.is_number() || !std::isfinite(raw.get<double>()) || raw.get<double>() < 0
                   || (maximumValid && raw.get<double>() > maximum)) {
            lines << u"• "_s + *name + u" — баллы требуют сверки с ЭОС"_s;
            allValid = false;
        } else {
            lines << u"• "_s + *name + u" — "_s + exportNumber(raw.get<double>())
                         + (maximumValid ? u" из "_s + exportNumber(maximum) : QString());
            ++graded;
            pointsSum += raw.get<double>();
        }
        if (hasDetails) {
            lines << detail;
        } else if (assign) {
            // Without loaded details the row still gets a link to the task when the course module
            // id is known, and the feedback that the gradebook item itself holds.
            const std::optional<qint64> cmid = id(moodle_export::member(item, "cmid"));
            if (cmid && *cmid >= 1) {
                lines << u"  Задание в ЭОС — "_s + assignmentPage(site, *cmid);
                if (includeFeedback)
                    lines << feedback(moodle_export::member(item, "feedback"), std::nullopt,
                                      validTime(moodle_export::member(item, "gradedategraded")), Json())
                                 .lines;
            }
        }
        ++inJournal;
    }
    QStringList head;
    if (lines.isEmpty() && skipped == 0) {
        head << u"В журнале нет элементов заданий."_s;
    } else {
        if (inJournal > 0) {
            QString counts = u"С оценкой — "_s + QString::number(graded) + u" из "_s + QString::number(inJournal)
                           + u" заданий в журнале"_s;
            // The total needs at least one grade, no doubtful value and no skipped item; otherwise
            // it would be misleading.
            if (graded > 0 && allValid && skipped == 0)
                counts += u" · сумма по заданиям — "_s + exportNumber(pointsSum) + u" из "_s + exportNumber(maximaSum)
                        + u" (справочно)"_s;
            head << counts;
        }
        if (skipped > 0)
            head << u"Скрытых, исключённых или неподходящих для выгрузки записей — "_s + QString::number(skipped) + u"."_s;
    }
    return head + lines;
}

} // namespace moodle_export
} // namespace kelmor
