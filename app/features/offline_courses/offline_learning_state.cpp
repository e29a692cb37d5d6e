// The student's standing in a saved course: grades and assignment progress taken when the
// course is saved, and the assignment the course screen shows without a network.

#include "features/offline_courses/offline_course_service.h"

#include "core/async/stale_session_exception.h"
#include "core/json/json_reader.h"
#include "core/json/loose_values.h"
#include "features/elearning/grades/grades_api.h"
#include "features/offline_courses/offline_course_policy.h"

#include <QPointer>
#include <QSet>

namespace kelmor {

namespace {

const QString kGradesMissing = QStringLiteral("Оценки не удалось получить на момент сохранения.");
const QString kAssignmentsMissing = QStringLiteral("Список заданий не удалось получить на момент сохранения.");

QString statusMissing(const QString &name)
{
    return QStringLiteral("Статус задания «") + name + QStringLiteral("» не получен.");
}

// A member that is an object, or null.
const Json *objectMember(const Json &object, const char *key)
{
    const Json *value = json::present(object, key);
    return value && value->is_object() ? value : nullptr;
}

// A null object is accepted so that callers can pass the end of a chain whose parents may be
// absent. The value keeps its JSON type, unlike in textOrNull, which turns it into text.
Json memberOrNull(const Json *object, const char *key)
{
    if (!object)
        return Json();
    const Json *value = json::member(*object, key);
    return value ? *value : Json();
}

Json textOrNull(const Json *object, const char *key)
{
    if (!object)
        return Json();
    const Json *value = json::present(*object, key);
    return value ? Json(json::toStd(json::textForm(*value))) : Json();
}

// Whether a grade counts as given: -1 (in any written form) is Moodle's "no grade".
Json gradedFlag(const Json *grade)
{
    if (!grade)
        return Json();
    const Json *value = json::present(*grade, "grade");
    if (!value)
        return Json();
    // The comparison is made on the parsed number, so -1, "-1" and "-1.00000" all give false,
    // while "85.5" gives true. A grade that is not a number, such as "A", also counts as given.
    bool isNumber = false;
    const double number = json::textForm(*value).trimmed().toDouble(&isNumber);
    return Json(!(isNumber && number == -1.0));
}

// The row id when it is a number (a real cut to its whole part); nothing when missing.
// Any other kind of id is a list that cannot be trusted.
struct RowId {
    bool valid = true;
    std::optional<double> id;
};
RowId rowIdOf(const Json &row)
{
    const Json *id = json::present(row, "id");
    if (!id)
        return {};
    if (!id->is_number())
        return {false, std::nullopt};
    // The number is handed on as a double with its fraction; _fetchLearningState is the one that
    // drops ids such as 12.5.
    return {true, id->get<double>()};
}

bool sameId(const Json &record, double id)
{
    const Json *value = json::present(record, "id");
    return value && value->is_number() && value->get<double>() == id;
}

// The pointer returned aims into the list, so the list must outlive it and stay unchanged. The
// first match wins when an id occurs twice.
const Json *recordWithId(const QList<Json> &records, double id)
{
    for (const Json &record : records) {
        if (sameId(record, id))
            return &record;
    }
    return nullptr;
}

} // namespace

// A manifest that cannot be read looks the same to the callers as one that does not exist. The
// session is checked again after the read, so that a manifest of the former owner is not handed
// out once the session has changed.
std::optional<OfflineCourseManifest> OfflineCourseService::readCourseSnapshot(qint64 courseId) const
{
    const SessionSnapshot snapshot = m_scope->requireSnapshot();
    const storage::StoreResult<std::optional<OfflineCourseManifest>> read =
        OfflineCourseManifestStore::read(courseId, snapshot.generation(), snapshot.owner());
    m_scope->ensureCurrent(snapshot);
    if (read.isError())
        return std::nullopt;
    return read.value();
}

// Follows the reply along lastattempt to submission and along feedback to grade. A link that is
// absent or not an object leaves a null pointer, and the fields below it become JSON null. Without
// a status the record therefore still has a progress object, with all its members null.
Json OfflineCourseService::_assignmentSnapshot(const Json &row, const std::optional<Json> &status)
{
    Json record = assignmentOwnFields(row);
    const Json *reply = status && status->is_object() ? &*status : nullptr;
    const Json *attempt = reply ? objectMember(*reply, "lastattempt") : nullptr;
    const Json *submission = attempt ? objectMember(*attempt, "submission") : nullptr;
    const Json *feedback = reply ? objectMember(*reply, "feedback") : nullptr;
    const Json *grade = feedback ? objectMember(*feedback, "grade") : nullptr;

    const Json *submissionStatus = submission ? json::present(*submission, "status") : nullptr;
    const bool submitted = submissionStatus && submissionStatus->is_string() && submissionStatus->get<std::string>() == "submitted";
    // The grade text Moodle prepared for display comes first; the grade's own gradeformatted
    // stands in only when that is missing.
    Json gradeFormatted;
    if (feedback) {
        const Json *display = json::present(*feedback, "gradefordisplay");
        gradeFormatted = display ? *display : memberOrNull(grade, "gradeformatted");
    }

    Json progress = Json::object();
    progress["submissionStatus"] = textOrNull(submission, "status");
    progress["gradingStatus"] = textOrNull(attempt, "gradingstatus");
    progress["attemptNumber"] = memberOrNull(submission, "attemptnumber");
    // The modification time of a draft is only its last edit, so it counts as the time of
    // submission just for the status "submitted". A draft gives submitted false and submittedAt
    // null.
    progress["submittedAt"] = submitted ? memberOrNull(submission, "timemodified") : Json();
    progress["grade"] = memberOrNull(grade, "grade");
    progress["gradeFormatted"] = gradeFormatted;
    progress["gradedAt"] = memberOrNull(grade, "timemodified");
    // Null means that there is no submission to judge by, which differs from false, a submission
    // in another status.
    progress["submitted"] = submission ? Json(submitted) : Json();
    progress["graded"] = gradedFlag(grade);
    record["progress"] = std::move(progress);
    return record;
}

// Takes the grades first, then asks for the submission status of one matching row after another. A
// retryable error anywhere gives up the whole state; any other error costs only its part, which is
// filled from the previous manifest where possible and noted in the warnings.
QCoro::Task<MoodleResult<OfflineLearningState>> OfflineCourseService::_fetchLearningState(qint64 courseId,
                                                                                         QList<CourseSection> sections,
                                                                                         SessionSnapshot snapshot,
                                                                                         QList<Json> rows,
                                                                                         QStringList warnings)
{
    using R = MoodleResult<OfflineLearningState>;
    // The service may be destroyed while a request is awaited. The copies keep the client and the
    // scope alive until the end, and `self` tells whether the service is still there.
    QPointer<OfflineCourseService> self(this);
    const std::shared_ptr<ElearningApiClient> client = m_client;
    const std::shared_ptr<SessionScope> scope = m_scope;
    OfflineLearningState state;
    state.warnings = warnings;

    // Read before the first request, as both the grades and the assignments fall back on it.
    const std::optional<OfflineCourseManifest> previous = readCourseSnapshot(courseId);
    scope->ensureCurrent(snapshot);

    QCoro::Task<MoodleResult<QList<MoodleGradeItem>>> fetchingGrades = client->roomApi<GradesApi>().getGradeItems(courseId);
    const MoodleResult<QList<MoodleGradeItem>> grades = co_await std::move(fetchingGrades);
    if (grades.isOk()) {
        for (const MoodleGradeItem &item : grades.value())
            state.grades.append(item.toJson());
    } else {
        ensureLive(self, *scope, snapshot);
        if (grades.error().isRetryable())
            co_return R::fail(grades.error());
        // Without a previous manifest the grades stay empty; the warning is added in both cases.
        if (previous)
            state.grades = previous->grades;
        state.warnings.append(kGradesMissing);
    }

    // A row's id is matched with the module's instance, not with the module's own id. A course
    // without assign modules leaves the set empty, so no status is requested and no warning about
    // assignments arises.
    QSet<qint64> instances;
    for (const CourseSection &section : sections) {
        for (const ModuleItem &module : section.modules) {
            if (module.modname == u"assign" && module.instance > 0)
                instances.insert(module.instance);
        }
    }
    if (!instances.isEmpty()) {
        for (const Json &row : rows) {
            if (!row.is_object())
                continue;
            // Checked before each request, so that a long list stops asking Moodle as soon as the
            // session or the service is gone.
            if (!self || !scope->isCurrent(snapshot))
                throw StaleSessionException::instance();
            const RowId id = rowIdOf(row);
            if (!id.valid) {
                // A list whose ids are not numbers is not the list of this course.
                state.warnings.append(kAssignmentsMissing);
                break;
            }
            // The cast to qint64 and back weeds out fractional ids: 12.5 becomes 12, which differs
            // from 12.5, so the row is skipped even when instance 12 exists. Rows without an id or
            // of another course are skipped without a warning.
            if (!id.id || !instances.contains(qint64(*id.id)) || double(qint64(*id.id)) != *id.id)
                continue;

            QCoro::Task<MoodleResult<Json>> asking = client->getSubmissionStatus(qint64(*id.id));
            const MoodleResult<Json> status = co_await std::move(asking);
            if (status.isError()) {
                ensureLive(self, *scope, snapshot);
                if (status.error().isRetryable())
                    co_return R::fail(status.error());
                const Json *name = json::present(row, "name");
                state.warnings.append(statusMissing(name ? json::textForm(*name) : QString()));
            }
            // A received status gives a fresh record. A refused one gives the earlier record
            // whole, its own fields included, or, when there is none, the row's fields with an
            // empty progress. The warning above is added in both refused cases.
            const Json *earlier = previous ? recordWithId(previous->assignments, *id.id) : nullptr;
            if (status.isOk() || !earlier)
                state.assignments.append(_assignmentSnapshot(row, status.isOk() ? std::optional<Json>(status.value()) : std::nullopt));
            else
                state.assignments.append(*earlier); // a passing refusal keeps the progress saved before
        }
    }
    // Taken after the last reply, so the statuses gathered above were all received before this
    // time.
    state.checkedAt = client->now().toLocal();
    co_return R::ok(state);
}

// Joins up to three sources: the manifest's record, the assignment's row in the cached course
// contents and the separately cached submission status. Nothing is returned when neither of the
// first two knows the assignment, even if a status is cached.
QCoro::Task<std::optional<Json>> OfflineCourseService::readOfflineAssignment(qint64 courseId, qint64 assignmentId,
                                                                             bool localOnly)
{
    const SessionSnapshot snapshot = m_scope->requireSnapshot();
    QPointer<OfflineCourseService> self(this);
    const std::shared_ptr<ElearningApiClient> client = m_client;
    const std::shared_ptr<SessionScope> scope = m_scope;
    const std::optional<OfflineCourseManifest> manifest = readCourseSnapshot(courseId);
    const double id = double(assignmentId);
    const Json *saved = manifest ? recordWithId(manifest->assignments, id) : nullptr;
    // Imported copies have negative ids and nothing cached from Moodle, so the manifest alone
    // answers for them, as it does when the caller wants local data only.
    if (courseId < 0 || localOnly) {
        if (!saved)
            co_return std::nullopt;
        co_return *saved;
    }

    QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> readingContents = client->readMetadata(contentsKey(courseId));
    const MoodleResult<std::optional<MoodleMetadataSnapshot>> contents = co_await std::move(readingContents);
    QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> readingStatus =
        client->readMetadata(QStringLiteral("assignment_") + QString::number(assignmentId));
    const MoodleResult<std::optional<MoodleMetadataSnapshot>> status = co_await std::move(readingStatus);
    // Neither cached reply has been used yet, so one check after both reads is enough.
    ensureLive(self, *scope, snapshot);

    // Points into `contents`, which has to stay alive until the merge below is done.
    const Json *cached = nullptr;
    if (contents.isOk() && contents.value()) {
        const Json *list = json::present(contents.value()->data, "assignments");
        if (list && list->is_array()) {
            for (const Json &row : *list) {
                if (row.is_object() && sameId(row, id)) {
                    cached = &row;
                    break;
                }
            }
        }
    }
    if (!saved && !cached)
        co_return std::nullopt;
    // The cached row is laid over the saved record member by member. A saved {id 7, name "A",
    // progress} with a cached {id 7, name "B"} gives the name "B" and keeps the saved progress,
    // since the row has no such member.
    Json result = saved ? *saved : *cached;
    if (saved && cached) {
        for (auto it = cached->begin(); it != cached->end(); ++it)
            result[it.key()] = it.value();
    }
    if (status.isOk() && status.value()) {
        std::optional<DateTime> checkedAt;
        if (manifest)
            checkedAt = manifest->learningStateCheckedAt;
        // A status read before the course was saved is already in the saved progress.
        const bool savedProgressHolds = checkedAt
            && status.value()->savedAt.microsecondsSinceEpoch() <= checkedAt->microsecondsSinceEpoch();
        // With the state checked at 12:00, a status cached at 11:50 or at 12:00 sharp leaves the
        // saved progress in force, and one cached at 12:10 replaces it. Without a check time the
        // cached status wins.
        if (savedProgressHolds) {
            if (saved) {
                // Put back explicitly, because the merge above lets a progress member of the
                // cached row overwrite the saved one.
                if (const Json *progress = json::member(*saved, "progress"))
                    result["progress"] = *progress;
            }
        } else {
            // Only the progress is taken from the new snapshot; the other merged members stay as
            // they are.
            result["progress"] = _assignmentSnapshot(result, status.value()->data)["progress"];
        }
    }
    co_return result;
}

} // namespace kelmor
