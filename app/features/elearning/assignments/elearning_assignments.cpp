// The assignments' calls of the Moodle client (AssignmentApi): the assignments of courses,
// the kept submission status, the comments of a submission and the writes of an answer.

#include "features/elearning/assignments/assignment_api.h"

#include "core/async/stale_session_exception.h"
#include "features/elearning/client/activity_replies.h"
#include "features/elearning/assignments/assignment_file_changes.h"

#include <nlohmann/json.hpp>

namespace kelmor {

using namespace Qt::StringLiterals;

namespace {

using activity_replies::member;

// Reads the comments of one submission, all or nothing: a single entry that is not an object fails
// the whole call. The transport is taken by value, so the coroutine keeps its own copy while it is
// suspended.
QCoro::Task<MoodleResult<QList<Json>>> fetchComments(MoodleTransport transport, qint64 cmid, qint64 submissionId)
{
    using R = MoodleResult<QList<Json>>;
    QCoro::Task<MoodleResult<Json>> posting = transport(u"core_comment_get_comments"_s,
                                                        {{u"contextlevel"_s, u"module"_s},
                                                         {u"instanceid"_s, QString::number(cmid)},
                                                         {u"component"_s, u"assignsubmission_comments"_s},
                                                         {u"itemid"_s, QString::number(submissionId)},
                                                         {u"area"_s, u"submission_comments"_s}},
                                                        {});
    const MoodleResult<Json> reply = co_await std::move(posting);
    if (reply.isError())
        co_return R::fail(reply.error());
    // `list` is used as a view into `reply`, which therefore has to stay alive until the loop
    // ends.
    const Json &list = member(reply.value(), "comments");
    if (!list.is_array())
        co_return R::fail(ApiFailure(ApiFailureKind::contract, u"Moodle не вернул комментарии к заданию."_s));
    QList<Json> comments;
    qsizetype index = 0;
    for (const Json &comment : list) {
        // The error names the position in the reply, so a bad third entry is reported as
        // "comments[2]".
        if (!comment.is_object())
            co_return R::fail(MoodleFailure::typeError(u"comments["_s + QString::number(index) + u']', u"object"_s, comment));
        comments.append(comment);
        ++index;
    }
    co_return R::ok(comments);
}

// Whether the site allows `wsfunction`, asked of the client's capabilities by a change that
// began under `check`.
QCoro::Task<MoodleResult<bool>> allows(QPointer<ElearningApiClient> client, ElearningApiClient::OwnerCheck check,
                                       QString wsfunction)
{
    // The check runs before `client` is dereferenced and again after the wait, because the owner
    // can change while the coroutine is suspended. The second check comes before the reply is
    // looked at, even if that reply is an error.
    check.ensure();
    QCoro::Task<MoodleResult<MoodleCapabilities>> asking = client->getCapabilities();
    const MoodleResult<MoodleCapabilities> capabilities = co_await std::move(asking);
    check.ensure();
    if (capabilities.isError())
        co_return MoodleResult<bool>::fail(capabilities.error());
    co_return MoodleResult<bool>::ok(capabilities.value().supports(wsfunction));
}

} // namespace

AssignmentApi::AssignmentApi(ElearningApiClient &client)
    : m_client(client)
{
}

// Flattens the assignments of the courses into one list in reply order; which course an assignment
// came from is not added to it.
QCoro::Task<MoodleResult<QList<Json>>> AssignmentApi::getAssignments(QList<qint64> courseIds)
{
    using R = MoodleResult<QList<Json>>;
    MoodleParams params;
    // Moodle takes an array as indexed form fields: ids 7 and 9 are sent as "courseids[0]"=7 and
    // "courseids[1]"=9. An empty list sends no such field.
    for (qsizetype i = 0; i < courseIds.size(); ++i)
        params.append({u"courseids["_s + QString::number(i) + u']', QString::number(courseIds[i])});
    QCoro::Task<MoodleResult<Json>> posting =
        m_client.postMoodleFunction(u"mod_assign_get_assignments"_s, std::move(params), MoodleCallOptions{});
    const MoodleResult<Json> reply = co_await std::move(posting);
    if (reply.isError())
        co_return R::fail(reply.error());
    const Json &courses = member(reply.value(), "courses");
    if (!courses.is_array())
        co_return R::fail(ApiFailure(ApiFailureKind::contract, u"Moodle не вернул задания."_s));
    QList<Json> assignments;
    for (qsizetype i = 0; i < qsizetype(courses.size()); ++i) {
        const Json &course = courses[std::size_t(i)];
        // A course that is not an object, or whose assignments read as null, is skipped.
        // Assignments of any other non-array type fail the whole call, with the course's position
        // in the error.
        if (!course.is_object())
            continue;
        const Json &list = member(course, "assignments");
        if (list.is_null())
            continue;
        if (!list.is_array())
            co_return R::fail(
                MoodleFailure::typeError(u"courses["_s + QString::number(i) + u"].assignments"_s, u"array"_s, list));
        // The entries are passed on without a check of their type, so callers have to expect
        // values that are not objects.
        for (const Json &assignment : list)
            assignments.append(assignment);
    }
    co_return R::ok(assignments);
}

QCoro::Task<MoodleResult<Json>> AssignmentApi::getSubmissionStatus(qint64 assignId)
{
    // Everything needed after the first wait is taken now, because the client may be destroyed
    // while the coroutine is suspended; m_client is not touched after that point. The snapshot
    // records the session that asked, and the local `api` pointer keeps that object alive while
    // its task runs.
    QPointer<ElearningApiClient> self(&m_client);
    const std::shared_ptr<SessionScope> scope = m_client.dependencies().sessionScope;
    const std::optional<SessionSnapshot> snapshot = m_client.currentSnapshot();
    const std::shared_ptr<MoodleAssignmentApi> api = m_client.activityApi<MoodleAssignmentApi>();
    QCoro::Task<MoodleResult<Json>> reading = api->getSubmissionStatus(assignId);
    MoodleResult<Json> reply = co_await std::move(reading);
    // A failed reply, or one read without a session snapshot, goes back to the caller without
    // being kept.
    if (reply.isError() || !snapshot)
        co_return reply;
    // The session is checked before the reply is stored, so that a status read for one session is
    // not kept after a switch to another. The client is tested as well, since the next call goes
    // through it.
    scope->ensureCurrent(*snapshot);
    if (!self)
        throw StaleSessionException::instance();
    // Kept under one key per assignment: id 42 gives "assignment_42".
    QCoro::Task<MoodleResult<Unit>> caching =
        self->cacheReadMetadata(u"assignment_"_s + QString::number(assignId), reply.value(), snapshot);
    const MoodleResult<Unit> cached = co_await std::move(caching);
    // A failure to keep the reply fails the read, even though the reply itself was good.
    if (cached.isError())
        co_return MoodleResult<Json>::fail(cached.error());
    co_return reply;
}

QCoro::Task<Result<QList<Json>, ApiFailure>> AssignmentApi::getSubmissionComments(qint64 cmid, qint64 submissionId)
{
    using R = Result<QList<Json>, ApiFailure>;
    // Two ways of failing meet here: an error result is converted directly, and a thrown exception
    // goes through ApiFailure::fromException. The caller receives an ApiFailure in both cases.
    try {
        QCoro::Task<MoodleResult<QList<Json>>> reading = fetchComments(m_client.transport(), cmid, submissionId);
        MoodleResult<QList<Json>> comments = co_await std::move(reading);
        if (comments.isError())
            co_return R::fail(comments.error().toApiFailure());
        co_return R::ok(std::move(comments).value());
    } catch (...) {
        co_return R::fail(ApiFailure::fromException(std::current_exception()));
    }
}

QCoro::Task<MoodleResult<AssignmentSaveResult>> AssignmentApi::saveAssignmentDraft(qint64 assignId,
                                                                                   std::optional<qint64> draftItemId,
                                                                                   std::optional<QString> html)
{
    // Not a coroutine itself: the task of the activity API is handed straight to the caller. An
    // absent draft item or text is passed on as absent.
    return m_client.activityApi<MoodleAssignmentApi>()->saveAssignmentDraft(assignId, draftItemId, std::move(html));
}

QCoro::Task<MoodleResult<AssignmentSubmitResult>> AssignmentApi::submitAssignmentForGrading(qint64 assignId,
                                                                                            bool acceptStatement,
                                                                                            bool usesDrafts)
{
    return m_client.activityApi<MoodleAssignmentApi>()->submitAssignmentForGrading(assignId, acceptStatement,
                                                                                   usesDrafts);
}

// Builds the set of operations a file change works with. The lambdas reach the client through
// guarded access, because a change can still be running after the client is gone.
AssignmentFileChanges AssignmentApi::assignmentFiles()
{
    // Comes before anything is built, so that with a metadata store the demand for a session is
    // made at the start of the change.
    if (m_client.dependencies().metadataStore)
        m_client.dependencies().sessionScope->requireSnapshot();
    // Taken once and copied into the operations below, so that later steps are tested against the
    // owner the change began with, not against whoever is current by then.
    const ElearningApiClient::OwnerCheck check = m_client.ownerCheck();
    const QPointer<ElearningApiClient> self(&m_client);
    // The client itself, while it lives; a change outliving it is stale.
    const auto live = [self]() -> ElearningApiClient & {
        // A QPointer becomes null when its object is destroyed, so this test has to run on each
        // call; a reference kept from an earlier call would miss that.
        if (!self)
            throw StaleSessionException::instance();
        return *self;
    };
    // This object, which lives as long as the client.
    const auto room = [self, this]() -> AssignmentApi & {
        // `this` is captured as a raw pointer and cannot be tested, so the client stands in for
        // it. That holds only while this object lives as long as the client.
        if (!self)
            throw StaleSessionException::instance();
        return *this;
    };
    AssignmentFileChanges::Operations operations;
    operations.post = m_client.transport();
    operations.readStatus = [room](qint64 assignId) { return room().getSubmissionStatus(assignId); };
    // The draft item is a plain number here, so a change always saves with one, although
    // saveAssignmentDraft() also accepts none.
    operations.save = [room](qint64 assignId, qint64 draftItemId, std::optional<QString> html) {
        return room().saveAssignmentDraft(assignId, draftItemId, std::move(html));
    };
    // The owner check goes along as a callback, so the copy can run it during its own work and not
    // only before it starts.
    operations.copyFile = [live, check](Json file, qint64 draftItemId) {
        return live().streamAnswerFile(std::move(file), draftItemId, [check]() { check.ensure(); });
    };
    // Passes the guarded pointer on instead of calling live(), because allows() makes its own
    // check before using the client.
    operations.supports = [self, check](QString wsfunction) { return allows(self, check, std::move(wsfunction)); };
    operations.ensureCurrent = [check]() { check.ensure(); };
    operations.currentUserId = [live]() { return live().getCurrentUserId(); };
    return AssignmentFileChanges(std::move(operations));
}

QCoro::Task<MoodleResult<Json>> AssignmentApi::removeAssignmentFiles(qint64 assignId, AssignmentAnswer answer,
                                                                     QList<Json> files, std::optional<QString> html)
{
    // `changes` lives in this coroutine's frame, and the task is awaited here instead of being
    // returned, so the object outlasts the removal that runs on it. Anything thrown while it is
    // built reaches the caller through the returned task.
    const AssignmentFileChanges changes = assignmentFiles();
    QCoro::Task<MoodleResult<Json>> removing =
        changes.removeFiles(assignId, std::move(answer), std::move(files), std::move(html));
    co_return co_await std::move(removing);
}

} // namespace kelmor
