#pragma once

// Moodle assignments: the view over one submission-status reply (AssignmentAnswer), the
// uncached status read and the two writes of an answer (MoodleAssignmentApi) with what
// they report (AssignmentSaveResult, AssignmentSubmitResult), and the assignments' calls of
// the client (AssignmentApi).

#include "core/json/json.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/client/moodle_failure.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace kelmor {

class AssignmentFileChanges;

// The student's answer as one "mod_assign_get_submission_status" reply shows it. The view
// shares the reply it was built from and never changes it; every getter reads the reply
// anew on each call, nothing is kept.
//
// Missing or null members read as empty objects, empty lists, nothing or false. A member the
// view walks through ("lastattempt", the submission, "plugins", "fileareas", "files",
// "editorfields") that is present with another kind of value fails the getter with a
// TypeError; elements of those lists that are not objects are skipped.
class AssignmentAnswer {
public:
    explicit AssignmentAnswer(Json status);
    explicit AssignmentAnswer(std::shared_ptr<const Json> status);

    // The reply the view reads.
    const Json &status() const { return *m_status; }

    // "lastattempt", or an empty object.
    MoodleResult<Json> attempt() const;
    // The attempt's "teamsubmission" when present, else its "submission", else an empty object.
    MoodleResult<Json> submission() const;
    // The attempt's "canedit" is the JSON true (not 1, not "1").
    MoodleResult<bool> editable() const;
    // The submission's plugins that are objects, in order.
    MoodleResult<QList<Json>> plugins() const;
    // Every file of every file area of the "file" plugins, in order, each a copy.
    MoodleResult<QList<Json>> files() const;
    // The first text of an editor field of the "onlinetext" plugins; nothing without one.
    MoodleResult<std::optional<QString>> html() const;
    // html(), trimmed, is not empty.
    MoodleResult<bool> hasText() const;
    // No submission, or one whose "status" is "new" or "reopened".
    MoodleResult<bool> isWithdrawn() const;
    // The answer holds something the application cannot reproduce: another plugin than
    // file, online text and comments; several editor fields; an editor field that is not an
    // object or whose text is not text; a non-empty text in a format other than HTML (1);
    // files embedded in the online text.
    MoodleResult<bool> hasOtherContent() const;
    // One text for the whole state of the answer: the submission's identity and state, its
    // online text and every file's key, size, time and address. Two views have equal
    // revisions exactly when none of these differ.
    MoodleResult<QString> revision() const;

    // The identity of one file object: the compact JSON of [filepath, filename], "/" for a
    // missing path.
    static QString fileKey(const Json &file);

private:
    std::shared_ptr<const Json> m_status;
};

struct AssignmentSaveResult {
    // Moodle's warnings; empty when the save was accepted.
    QList<Json> warnings;

    // The warnings' messages that are present and not empty, one per line.
    QString warningMessage() const;
};

struct AssignmentSubmitResult {
    // The personal submission's "status" read back after submitting; nothing when no read
    // was made or the reply holds none.
    std::optional<QString> status;
    // The warnings of "mod_assign_submit_for_grading".
    QList<Json> warnings;
    // The whole status reply read back; nothing when the submit call returned warnings.
    std::optional<Json> statusReply;

    QString warningMessage() const;
    // Read back as "submitted" and no warnings.
    bool confirmedSubmitted() const;
};

class MoodleAssignmentApi {
public:
    explicit MoodleAssignmentApi(MoodleTransport post) : m_post(std::move(post)) {}

    // "mod_assign_get_submission_status" with "assignid": the reply unchanged, warnings
    // included. Nothing is cached.
    QCoro::Task<MoodleResult<Json>> getSubmissionStatus(qint64 assignId);

    // "mod_assign_save_submission": "assignmentid"; "plugindata[files_filemanager]" when a
    // draft item id above 0 is given (the answer's files become that draft area's); the
    // online text as HTML without embedded files when `html` is given. What is not sent
    // stays as it is on the site.
    QCoro::Task<MoodleResult<AssignmentSaveResult>> saveAssignmentDraft(qint64 assignId,
                                                                        std::optional<qint64> draftItemId,
                                                                        std::optional<QString> html);
    // With `usesDrafts`, "mod_assign_submit_for_grading" with "assignmentid" and
    // "acceptsubmissionstatement" ("1" or "0"); warnings end it there. Then the status is
    // read back (uncached) and reported.
    QCoro::Task<MoodleResult<AssignmentSubmitResult>> submitAssignmentForGrading(qint64 assignId, bool acceptStatement,
                                                                                 bool usesDrafts);

    // The warnings of a write reply: its "warnings", or else its "data" (both writes answer
    // with a bare list, which the transport wraps); the elements that are objects.
    static QList<Json> warnings(const Json &reply);

private:
    MoodleTransport m_post;
};

// The assignments' calls of the Moodle client (defined in elearning_assignments.cpp). The
// writes and the uncached status read are those of the client's MoodleAssignmentApi
// (activityApi<MoodleAssignmentApi>()). Reached as client.roomApi<AssignmentApi>(); it
// lives as long as its client.
class AssignmentApi {
public:
    explicit AssignmentApi(ElearningApiClient &client);

    // The assignment records of the courses ("courseids[i]" in the given order), flattened
    // in reply order, as Moodle sent them. A reply without a "courses" list is a contract
    // failure ("Moodle не вернул задания."); transport failures pass on unchanged.
    QCoro::Task<MoodleResult<QList<Json>>> getAssignments(QList<qint64> courseIds);
    // The submission-status reply of one assignment, kept under "assignment_<id>" for the
    // session the read began in: the copy is written only after that session proved still
    // current (a changed one throws StaleSessionException and nothing is written). A copy
    // that cannot be written to the disk is only a missing copy.
    QCoro::Task<MoodleResult<Json>> getSubmissionStatus(qint64 assignId);
    // The comments of one submission ("core_comment_get_comments" on the submission's
    // comment area of the course module `cmid`). Every error, a stale session included,
    // comes back as an ApiFailure; a reply without a "comments" list is a contract failure
    // ("Moodle не вернул комментарии к заданию.").
    QCoro::Task<Result<QList<Json>, ApiFailure>> getSubmissionComments(qint64 cmid, qint64 submissionId);
    // MoodleAssignmentApi's writes, results and failures unchanged.
    QCoro::Task<MoodleResult<AssignmentSaveResult>> saveAssignmentDraft(qint64 assignId,
                                                                        std::optional<qint64> draftItemId,
                                                                        std::optional<QString> html);
    QCoro::Task<MoodleResult<AssignmentSubmitResult>> submitAssignmentForGrading(qint64 assignId, bool acceptStatement,
                                                                                 bool usesDrafts);
    // The changes of an answer's files (assignment_file_changes.h), bound to the client and
    // to the session and client generation of now: a change stops with
    // StaleSessionException at its next check once either moved on. Throws
    // StaleSessionException at once when the client has a metadata store and no session is
    // active. A new object on every call.
    AssignmentFileChanges assignmentFiles();
    // assignmentFiles().removeFiles with the same arguments.
    QCoro::Task<MoodleResult<Json>> removeAssignmentFiles(qint64 assignId, AssignmentAnswer answer, QList<Json> files,
                                                          std::optional<QString> html);

private:
    ElearningApiClient &m_client;
};

} // namespace kelmor
