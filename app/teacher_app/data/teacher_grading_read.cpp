// The live grading read and the grade save. The read asks Moodle six functions in turn and
// hands each reply to one GradingRead (teacher_grading_replies.cpp), which records, besides
// the context, every value that decides whether the attempt may be graded here; those
// values, in a fixed order, are the fingerprint a save is checked against.

#include "teacher_app/data/teacher_grading_read.h"

#include "teacher_app/data/teacher_live_repository.h"

#include <nlohmann/json.hpp>

namespace kelmor::teacher {

namespace grading_read {
namespace {

// Moodle's form fields carry text, so ids go out in decimal, 42 as "42".
QString id(qint64 value)
{
    return QString::number(value);
}

} // namespace
} // namespace grading_read


// Has two kinds of negative outcome. A failure means the state could not be read: repository
// closed, request failed or reply malformed. A successful result with a block reason means the
// state is known but native grading is not offered. Callers must therefore check blockReason even
// when the result is ok.
QCoro::Task<TeacherResult<TeacherGradeContext>> LiveTeacherRepository::gradingContext(TeacherGradeTarget target, bool)
{
    using R = TeacherResult<TeacherGradeContext>;
    if (m_closed)
        co_return R::fail(TeacherFailure::state(grading_read::kClosed));
    // Checked before the first request, so an unsuitable target costs no network traffic.
    if (!grading_read::individualTarget(target))
        co_return R::ok(grading_read::blockedGradeContext(target, grading_read::reason::notIndividual));
    // The save function is required up front although this read never calls it: a context without
    // a block reason would be useless if the grade could not be sent. The scale function is left
    // out because only assignments with a scale need it.
    for (const char *function : {"mod_assign_get_assignments", "core_course_get_course_module",
                                 "mod_assign_get_user_flags", "mod_assign_get_submission_status",
                                 "mod_assign_get_grades", "mod_assign_save_grade"}) {
        if (!supports(QString::fromLatin1(function)))
            co_return R::ok(grading_read::blockedGradeContext(target, grading_read::reason::functionsMissing));
    }

    // Collects state across all the replies below, so each call builds its own.
    grading_read::GradingRead read(target);
    const auto call = [this](const char *function, FormFields params) {
        return callMoodle(QString::fromLatin1(function), std::move(params));
    };

    using StepOf = grading_read::Step (grading_read::GradingRead::*)(const Json &);
    // Pairs each request with the GradingRead method that takes its reply. The steps run strictly
    // in this order, and scaleId() is consulted only once all three have succeeded.
    const struct {
        const char *function;
        FormFields params;
        StepOf step;
    } steps[] = {
        {"mod_assign_get_assignments", {{QStringLiteral("courseids[0]"), grading_read::id(target.courseId)}},
         &grading_read::GradingRead::assignment},
        {"core_course_get_course_module", {{QStringLiteral("cmid"), grading_read::id(target.moduleId)}},
         &grading_read::GradingRead::module},
        {"mod_assign_get_user_flags", {{QStringLiteral("assignmentids[0]"), grading_read::id(target.assignmentId)}},
         &grading_read::GradingRead::flags},
    };
    for (const auto &s : steps) {
        QCoro::Task<TeacherResult<Json>> asking = call(s.function, s.params);
        TeacherResult<Json> reply = co_await std::move(asking);
        if (reply.isError())
            co_return R::fail(reply.error());
        // A step error ends the read. A block reason does not pass through here: it stays inside
        // the GradingRead while the remaining requests go on.
        if (grading_read::Step step = (read.*s.step)(reply.value()); step.isError())
            co_return R::fail(step.error());
    }

    if (read.scaleId()) {
        if (!supports(QStringLiteral("core_competency_get_scale_values"))) {
            read.block(grading_read::reason::scaleFunctionMissing);
        } else {
            // Filters are switched off so that the scale values arrive as stored, not as a Moodle
            // text filter would render them.
            QCoro::Task<TeacherResult<Json>> askScale =
                call("core_competency_get_scale_values",
                     {{QStringLiteral("scaleid"), grading_read::id(*read.scaleId())}, {QStringLiteral("moodlewssettingfilter"), QStringLiteral("0")}});
            TeacherResult<Json> scale = co_await std::move(askScale);
            if (scale.isError()) {
                // Only a refusal by Moodle turns into a block reason; any other error, such as a
                // failed connection, fails the whole read. The kind may be asked for only after
                // isApiFailure() has confirmed that there is one.
                if (!scale.error().isApiFailure() || scale.error().apiFailure().kind() != ApiFailureKind::forbidden)
                    co_return R::fail(scale.error());
                read.block(grading_read::reason::scaleForbidden);
            } else if (grading_read::Step step = read.scaleValues(scale.value()); step.isError()) {
                co_return R::fail(step.error());
            }
        }
    }

    // Asks for texts as stored: raw, unfiltered and with file links not rewritten. With rewriting
    // on, "@@PLUGINFILE@@" would become an ordinary address, and plainGradeFeedback could no
    // longer recognise a comment with attachments by that marker.
    QCoro::Task<TeacherResult<Json>> askStatus =
        call("mod_assign_get_submission_status", {{QStringLiteral("assignid"), grading_read::id(target.assignmentId)},
                                                  {QStringLiteral("userid"), grading_read::id(target.userId)},
                                                  {QStringLiteral("groupid"), QStringLiteral("0")},
                                                  {QStringLiteral("moodlewssettingraw"), QStringLiteral("1")},
                                                  {QStringLiteral("moodlewssettingfilter"), QStringLiteral("0")},
                                                  {QStringLiteral("moodlewssettingfileurl"), QStringLiteral("0")}});
    TeacherResult<Json> status = co_await std::move(askStatus);
    if (status.isError())
        co_return R::fail(status.error());
    // A "since" of 0 sets no lower time limit, so old grades are returned too.
    QCoro::Task<TeacherResult<Json>> askGrades =
        call("mod_assign_get_grades",
             {{QStringLiteral("assignmentids[0]"), grading_read::id(target.assignmentId)}, {QStringLiteral("since"), QStringLiteral("0")}});
    TeacherResult<Json> grades = co_await std::move(askGrades);
    if (grades.isError())
        co_return R::fail(grades.error());

    // The status and grades replies are judged together, because a grade may change between the
    // two requests.
    R context = read.finish(status.value(), grades.value());
    // The repository may have been closed while a request was awaited; then even a finished
    // context is dropped.
    if (m_closed)
        co_return R::fail(TeacherFailure::state(grading_read::kClosed));
    co_return context;
}

// Never relies on what the caller saw earlier: it reads the context afresh, compares fingerprints,
// and only then writes. Each check returns before the write, so a refused command leaves Moodle
// untouched.
QCoro::Task<TeacherResult<std::monostate>> LiveTeacherRepository::saveGrade(TeacherGradeCommand command)
{
    using R = TeacherResult<std::monostate>;
    if (m_closed)
        co_return R::fail(TeacherFailure::state(grading_read::kClosed));
    // The reference stays valid across every co_await because the command is a by-value parameter,
    // kept in the coroutine frame.
    const TeacherGradeTarget &t = command.target;
    // Negative grades are refused here, notably -1, which Moodle uses for "no grade".
    if (!grading_read::individualTarget(t) || !teacherGradeHasSupportedPrecision(command.grade) || command.grade < 0)
        co_return R::fail(ApiFailure(ApiFailureKind::validation, grading_read::kBadCommand));

    QCoro::Task<TeacherResult<TeacherGradeContext>> reading = gradingContext(t, true);
    TeacherResult<TeacherGradeContext> fresh = co_await std::move(reading);
    if (fresh.isError())
        co_return R::fail(fresh.error());
    const TeacherGradeContext &context = fresh.value();
    // Compared before the block reason is looked at. If the work became blocked after the user
    // opened it, the fingerprint differs and the user is told to refresh; the reason itself is
    // returned only when the command already carried the blocked context's fingerprint. An empty
    // fingerprint never matches.
    if (command.fingerprint.isEmpty() || command.fingerprint != context.fingerprint)
        co_return R::fail(ApiFailure(ApiFailureKind::validation, grading_read::kChanged));
    if (context.blockReason)
        co_return R::fail(ApiFailure(ApiFailureKind::validation, *context.blockReason));
    // Tested against the fresh context, not the limits the user interface showed.
    if (!context.acceptsGrade(command.grade))
        co_return R::fail(ApiFailure(ApiFailureKind::validation, grading_read::kOutOfScale));
    // Last point at which closing can still stop the write.
    if (m_closed)
        co_return R::fail(TeacherFailure::state(grading_read::kClosed));

    // Naming the attempt keeps Moodle from choosing the latest one itself. No new attempt is
    // opened and the grade is not spread to a group. Format 1 is Moodle's HTML format and must
    // agree with gradeCommentHtml, which escapes the text: "a<b" is sent as "a&lt;b".
    const FormFields params{
        {QStringLiteral("assignmentid"), grading_read::id(t.assignmentId)},
        {QStringLiteral("userid"), grading_read::id(t.userId)},
        {QStringLiteral("grade"), grading_read::gradeText(command.grade)},
        {QStringLiteral("attemptnumber"), grading_read::id(t.attempt)},
        {QStringLiteral("addattempt"), QStringLiteral("0")},
        {QStringLiteral("workflowstate"), QString()},
        {QStringLiteral("applytoall"), QStringLiteral("0")},
        {QStringLiteral("plugindata[assignfeedbackcomments_editor][text]"), grading_read::gradeCommentHtml(command.feedback)},
        {QStringLiteral("plugindata[assignfeedbackcomments_editor][format]"), QStringLiteral("1")},
    };
    QCoro::Task<TeacherResult<Json>> writing = callMoodle(QStringLiteral("mod_assign_save_grade"), params);
    TeacherResult<Json> written = co_await std::move(writing);
    // Closing is not checked after the write, since the grade may already be stored; the caller
    // gets Moodle's actual outcome.
    if (written.isError())
        co_return R::fail(written.error());
    co_return R::ok();
}

} // namespace kelmor::teacher
