/*
 * Reads a Moodle submission-status reply on demand and sends the calls that save or submit an
 * assignment answer. The getters climb down one ladder of helpers: attempt, submission, plugins,
 * then the lists inside a plugin. A walked member of the wrong kind ends the walk with an error
 * that names its path. Helpers pass pointers into the shared reply, while the getters return
 * copies that outlive it. The write calls await the transport and report warnings as part of a
 * successful result, so callers must look at them. A submit that draws no warnings ends with a
 * fresh status read.
 */
#include "features/elearning/assignments/assignment_api.h"

#include "features/elearning/client/activity_replies.h"
#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

namespace kelmor {

namespace {

using activity_replies::member;
using Ref = MoodleResult<const Json *>;

const QString kStatusFunction = QStringLiteral("mod_assign_get_submission_status");
const QString kSaveFunction = QStringLiteral("mod_assign_save_submission");
const QString kSubmitFunction = QStringLiteral("mod_assign_submit_for_grading");

// The value is a function-local static, so a pointer to it stays valid after the helper returns. A
// temporary would leave the Ref dangling.
const Json &emptyObject()
{
    static const Json value = Json::object();
    return value;
}

const Json &emptyList()
{
    static const Json value = Json::array();
    return value;
}

// `value` when it is an object, an empty object when it is missing or null, a TypeError
// otherwise.
Ref objectOrEmpty(const Json &value, const QString &where)
{
    // Null is tested before the kind, so an absent member is not reported as a type error.
    if (value.is_null())
        return Ref::ok(&emptyObject());
    if (value.is_object())
        return Ref::ok(&value);
    // The error carries the path and the offending value. For example, "lastattempt": 5 fails with
    // where = "lastattempt" and expected kind "object".
    return Ref::fail(MoodleFailure::typeError(where, QStringLiteral("object"), value));
}

// The same for a list.
Ref listOrEmpty(const Json &value, const QString &where)
{
    if (value.is_null())
        return Ref::ok(&emptyList());
    if (value.is_array())
        return Ref::ok(&value);
    return Ref::fail(MoodleFailure::typeError(where, QStringLiteral("array"), value));
}

// Builds the path of one list element for error texts: indexed("plugins", 2) gives "plugins[2]".
QString indexed(const QString &where, qsizetype index)
{
    return where + u'[' + QString::number(index) + u']';
}

Ref attemptOf(const Json &status)
{
    return objectOrEmpty(member(status, "lastattempt"), QStringLiteral("lastattempt"));
}

// Tests only for presence. A "teamsubmission" of a wrong kind still counts here, so submissionOf
// fails on it instead of quietly using the personal submission.
bool holdsTeamSubmission(const Json &attempt)
{
    return !member(attempt, "teamsubmission").is_null();
}

Ref submissionOf(const Json &status)
{
    const Ref attempt = attemptOf(status);
    // An attempt error is passed on unchanged. Callers may therefore rely on a good submission
    // implying a good attempt, as revision() does.
    if (attempt.isError())
        return attempt;
    if (holdsTeamSubmission(*attempt.value()))
        return objectOrEmpty(member(*attempt.value(), "teamsubmission"), QStringLiteral("lastattempt.teamsubmission"));
    return objectOrEmpty(member(*attempt.value(), "submission"), QStringLiteral("lastattempt.submission"));
}

// The objects of the list member `name` of `owner` ("plugins", "fileareas", "editorfields").
MoodleResult<QList<const Json *>> objectsOf(const Json &owner, const char *name, const QString &where)
{
    using R = MoodleResult<QList<const Json *>>;
    // The path in the error joins owner and list, as in "submission.plugins".
    const Ref list = listOrEmpty(member(owner, name), where + u'.' + QString::fromLatin1(name));
    if (list.isError())
        return R::fail(list.error());
    QList<const Json *> objects;
    // The pointers refer into `owner`, so the list must not outlive the reply. Positions count the
    // kept objects only: [7, {a}, {b}] gives a at 0 and b at 1.
    for (const Json &element : *list.value()) {
        if (element.is_object())
            objects.append(&element);
    }
    return R::ok(objects);
}

// The plugins of the submission that are objects, as references into the reply.
MoodleResult<QList<const Json *>> pluginsOf(const Json &status)
{
    const Ref submission = submissionOf(status);
    if (submission.isError())
        return MoodleResult<QList<const Json *>>::fail(submission.error());
    return objectsOf(*submission.value(), "plugins", QStringLiteral("submission"));
}

// The kind is checked first because get<std::string>() throws on a value that is not a string. A
// plugin without a textual type matches no name.
bool isType(const Json &plugin, const char *type)
{
    const Json &value = member(plugin, "type");
    return value.is_string() && value.get<std::string>() == type;
}

// The number 1, as an integer or a real.
bool isNumberOne(const Json &value)
{
    // 1 and 1.0 pass. The string "1" and the boolean true do not, since neither is a JSON number.
    return value.is_number() && value.get<double>() == 1.0;
}

// Whether one online-text plugin holds content the application cannot reproduce.
MoodleResult<bool> onlineTextHasOtherContent(const Json &plugin, const QString &where)
{
    using R = MoodleResult<bool>;
    const Ref fields = listOrEmpty(member(plugin, "editorfields"), where + QStringLiteral(".editorfields"));
    if (fields.isError())
        return R::fail(fields.error());
    // A save sends a single online text, so a second editor field could not be written back.
    if (fields.value()->size() > 1)
        return R::ok(true);
    for (const Json &field : *fields.value()) {
        // This loop reads the raw list rather than objectsOf(), because an element that is not an
        // object must count as foreign content and not be skipped.
        if (!field.is_object())
            return R::ok(true);
        const Json &text = member(field, "text");
        if (!text.is_null() && !text.is_string())
            return R::ok(true);
        // The format matters only when there is text to lose. An empty text in another format is
        // still reproducible.
        if (text.is_string() && !text.get<std::string>().empty()) {
            const Json &format = member(field, "format");
            // A missing format is accepted. Format 1 is also the one saveAssignmentDraft sends, so
            // 0, 2 or the string "1" beside a non-empty text gives true.
            if (!format.is_null() && !isNumberOne(format))
                return R::ok(true);
        }
    }
    const MoodleResult<QList<const Json *>> areas = objectsOf(plugin, "fileareas", where);
    if (areas.isError())
        return R::fail(areas.error());
    for (qsizetype i = 0; i < areas.value().size(); ++i) {
        // The error path grows with the walk, for example "plugins[0].fileareas[1].files".
        const Ref files = listOrEmpty(member(*areas.value()[i], "files"), indexed(where + QStringLiteral(".fileareas"), i) + QStringLiteral(".files"));
        if (files.isError())
            return R::fail(files.error());
        // One element of whatever kind is enough. Saving sends no embedded files, so the text
        // could not be restored with them.
        if (!files.value()->empty())
            return R::ok(true);
    }
    return R::ok(false);
}

// Messages that are missing or empty leave no blank line: "A", null, "" and "B" give "A\nB". The
// result is empty when no warning has a text.
QString joinedMessages(const QList<Json> &warnings)
{
    QStringList messages;
    for (const Json &warning : warnings) {
        const Json &message = member(warning, "message");
        if (message.is_null())
            continue;
        const QString text = moodle_values::textForm(message);
        if (!text.isEmpty())
            messages.append(text);
    }
    return messages.join(u'\n');
}

// The transport is taken by value and so lives in the coroutine frame. The read can finish even if
// the object that started it is destroyed meanwhile.
QCoro::Task<MoodleResult<Json>> readStatus(MoodleTransport post, qint64 assignId)
{
    QCoro::Task<MoodleResult<Json>> reading =
        post(kStatusFunction, {{QStringLiteral("assignid"), QString::number(assignId)}}, {});
    co_return co_await std::move(reading);
}

} // namespace

// --- The answer view --------------------------------------------------------------------

AssignmentAnswer::AssignmentAnswer(Json status) : m_status(std::make_shared<const Json>(std::move(status))) {}

AssignmentAnswer::AssignmentAnswer(std::shared_ptr<const Json> status) : m_status(std::move(status))
{
    // Replaces a null pointer with an empty reply, so status() and the getters can dereference
    // m_status without a test.
    if (!m_status)
        m_status = std::make_shared<const Json>(Json::object());
}

// The value is copied out of the shared reply, so the caller may change it or keep it after the
// view is gone.
MoodleResult<Json> AssignmentAnswer::attempt() const
{
    const Ref attempt = attemptOf(*m_status);
    if (attempt.isError())
        return MoodleResult<Json>::fail(attempt.error());
    return MoodleResult<Json>::ok(*attempt.value());
}

MoodleResult<Json> AssignmentAnswer::submission() const
{
    const Ref submission = submissionOf(*m_status);
    if (submission.isError())
        return MoodleResult<Json>::fail(submission.error());
    return MoodleResult<Json>::ok(*submission.value());
}

MoodleResult<bool> AssignmentAnswer::editable() const
{
    const Ref attempt = attemptOf(*m_status);
    if (attempt.isError())
        return MoodleResult<bool>::fail(attempt.error());
    // The boolean test must come before get<bool>(), which throws on another kind of value.
    const Json &canEdit = member(*attempt.value(), "canedit");
    return MoodleResult<bool>::ok(canEdit.is_boolean() && canEdit.get<bool>());
}

MoodleResult<QList<Json>> AssignmentAnswer::plugins() const
{
    using R = MoodleResult<QList<Json>>;
    const MoodleResult<QList<const Json *>> plugins = pluginsOf(*m_status);
    if (plugins.isError())
        return R::fail(plugins.error());
    QList<Json> copies;
    for (const Json *plugin : plugins.value())
        copies.append(*plugin);
    return R::ok(copies);
}

MoodleResult<QList<Json>> AssignmentAnswer::files() const
{
    using R = MoodleResult<QList<Json>>;
    // Unlike a plugin of another type, a "file" plugin with a malformed area list fails the whole
    // call. A partial list of files is not returned.
    const MoodleResult<QList<const Json *>> plugins = pluginsOf(*m_status);
    if (plugins.isError())
        return R::fail(plugins.error());
    QList<Json> files;
    for (qsizetype p = 0; p < plugins.value().size(); ++p) {
        const Json &plugin = *plugins.value()[p];
        if (!isType(plugin, "file"))
            continue;
        // The index in the path is the position among the plugins that are objects, as pluginsOf()
        // returns them.
        const QString where = indexed(QStringLiteral("plugins"), p);
        const MoodleResult<QList<const Json *>> areas = objectsOf(plugin, "fileareas", where);
        if (areas.isError())
            return R::fail(areas.error());
        for (qsizetype a = 0; a < areas.value().size(); ++a) {
            const Ref list = listOrEmpty(member(*areas.value()[a], "files"),
                                         indexed(where + QStringLiteral(".fileareas"), a) + QStringLiteral(".files"));
            if (list.isError())
                return R::fail(list.error());
            for (const Json &file : *list.value()) {
                if (file.is_object())
                    files.append(file);
            }
        }
    }
    return R::ok(files);
}

// The search stops at the first string, even an empty one. An empty text and no text at all
// therefore stay distinct results, which revision() depends on.
MoodleResult<std::optional<QString>> AssignmentAnswer::html() const
{
    using R = MoodleResult<std::optional<QString>>;
    const MoodleResult<QList<const Json *>> plugins = pluginsOf(*m_status);
    if (plugins.isError())
        return R::fail(plugins.error());
    for (qsizetype p = 0; p < plugins.value().size(); ++p) {
        const Json &plugin = *plugins.value()[p];
        if (!isType(plugin, "onlinetext"))
            continue;
        const MoodleResult<QList<const Json *>> fields = objectsOf(plugin, "editorfields", indexed(QStringLiteral("plugins"), p));
        if (fields.isError())
            return R::fail(fields.error());
        for (const Json *field : fields.value()) {
            const Json &text = member(*field, "text");
            // A field whose text is missing or not a string is passed over, and the search goes on
            // to the next field and then the next plugin.
            if (text.is_string())
                return R::ok(json::toQString(text.get<std::string>()));
        }
    }
    return R::ok(std::nullopt);
}

MoodleResult<bool> AssignmentAnswer::hasText() const
{
    const MoodleResult<std::optional<QString>> text = html();
    if (text.isError())
        return MoodleResult<bool>::fail(text.error());
    // Only white space is trimmed and markup is kept, so "<p></p>" counts as text while "  \n"
    // does not.
    return MoodleResult<bool>::ok(text.value() && !text.value()->trimmed().isEmpty());
}

MoodleResult<bool> AssignmentAnswer::isWithdrawn() const
{
    const Ref submission = submissionOf(*m_status);
    if (submission.isError())
        return MoodleResult<bool>::fail(submission.error());
    const Json &record = *submission.value();
    const Json &status = member(record, "status");
    // The empty record stands for a missing submission. A record that has members but no "status"
    // is not withdrawn, because null equals neither word.
    return MoodleResult<bool>::ok(record.empty() || status == "new" || status == "reopened");
}

MoodleResult<bool> AssignmentAnswer::hasOtherContent() const
{
    using R = MoodleResult<bool>;
    const MoodleResult<QList<const Json *>> plugins = pluginsOf(*m_status);
    if (plugins.isError())
        return R::fail(plugins.error());
    for (qsizetype p = 0; p < plugins.value().size(); ++p) {
        const Json &plugin = *plugins.value()[p];
        // File plugins and comments are passed over without looking inside. A plugin whose type is
        // missing or not text reaches the next test and counts as other content.
        if (isType(plugin, "file") || isType(plugin, "comments"))
            continue;
        if (!isType(plugin, "onlinetext"))
            return R::ok(true);
        const MoodleResult<bool> other = onlineTextHasOtherContent(plugin, indexed(QStringLiteral("plugins"), p));
        // The first error or finding ends the walk, so faults in later plugins are not reported.
        if (other.isError() || other.value())
            return other;
    }
    return R::ok(false);
}

MoodleResult<QString> AssignmentAnswer::revision() const
{
    using R = MoodleResult<QString>;
    // All four parts are read before the first test. The errors are then reported in a fixed
    // order: submission, text, files.
    const Ref attempt = attemptOf(*m_status);
    const Ref submission = submissionOf(*m_status);
    const MoodleResult<std::optional<QString>> text = html();
    const MoodleResult<QList<Json>> answerFiles = files();
    if (submission.isError())
        return R::fail(submission.error());
    if (text.isError())
        return R::fail(text.error());
    if (answerFiles.isError())
        return R::fail(answerFiles.error());

    const Json &record = *submission.value();
    // The parts sit at fixed positions in one JSON array, with null for missing members, so a
    // value cannot slide into its neighbour's place. Example start:
    // [12,5,false,7,0,0,1700000000,"draft",...].
    Json parts = Json::array();
    for (const char *name : {"id", "assignment"})
        parts.push_back(member(record, name));
    // The attempt was not tested above, but submissionOf() fails whenever attemptOf() does. Having
    // passed the submission test, its value is present here.
    parts.push_back(holdsTeamSubmission(*attempt.value()));
    for (const char *name : {"userid", "groupid", "attemptnumber", "timemodified", "status"})
        parts.push_back(member(record, name));
    // Null stands for no text and "" for an empty one, so going from one to the other changes the
    // revision.
    parts.push_back(text.value() ? Json(json::toStd(*text.value())) : Json(nullptr));
    // Files are added in reply order, so the same files in another order give another revision.
    for (const Json &file : answerFiles.value()) {
        parts.push_back(Json::array({json::toStd(fileKey(file)), member(file, "filesize"), member(file, "timemodified"),
                                     member(file, "fileurl")}));
    }
    return R::ok(QString::fromUtf8(json::dump(parts)));
}

QString AssignmentAnswer::fileKey(const Json &file)
{
    // A missing path and "/" give the same key: {"filename":"a.pdf"} becomes ["/","a.pdf"]. The
    // JSON quoting keeps path and name apart whatever characters they hold.
    const Json &path = member(file, "filepath");
    return QString::fromUtf8(json::dump(Json::array({path.is_null() ? Json("/") : path, member(file, "filename")})));
}

// --- Results ----------------------------------------------------------------------------

QString AssignmentSaveResult::warningMessage() const
{
    return joinedMessages(warnings);
}

QString AssignmentSubmitResult::warningMessage() const
{
    return joinedMessages(warnings);
}

bool AssignmentSubmitResult::confirmedSubmitted() const
{
    // An empty status compares unequal to the word, so a refused submit, which carries no status,
    // is not confirmed.
    return status == u"submitted" && warnings.isEmpty();
}

// --- Calls ------------------------------------------------------------------------------

QList<Json> MoodleAssignmentApi::warnings(const Json &reply)
{
    // A pointer is used because the fallback has to reseat it. "data" is consulted only when
    // "warnings" is missing or null; an empty "warnings" list already settles that there are none.
    const Json *list = &member(reply, "warnings");
    if (list->is_null())
        list = &member(reply, "data");
    QList<Json> warnings;
    if (!list->is_array())
        return warnings;
    for (const Json &warning : *list) {
        if (warning.is_object())
            warnings.append(warning);
    }
    return warnings;
}

QCoro::Task<MoodleResult<Json>> MoodleAssignmentApi::getSubmissionStatus(qint64 assignId)
{
    // Not a coroutine itself: it hands a copy of the transport to readStatus(), so the returned
    // task does not refer to this object.
    return readStatus(m_post, assignId);
}

QCoro::Task<MoodleResult<AssignmentSaveResult>> MoodleAssignmentApi::saveAssignmentDraft(qint64 assignId,
                                                                                         std::optional<qint64> draftItemId,
                                                                                         std::optional<QString> html)
{
    using R = MoodleResult<AssignmentSaveResult>;
    MoodleParams params{{QStringLiteral("assignmentid"), QString::number(assignId)}};
    // An id of 0 or below is treated like no id, and the files parameter is left out of the call.
    if (draftItemId && *draftItemId > 0)
        params.append({QStringLiteral("plugindata[files_filemanager]"), QString::number(*draftItemId)});
    // An empty string is still sent and overwrites the stored text, whereas an absent value sends
    // no text parameters at all.
    if (html) {
        params.append({QStringLiteral("plugindata[onlinetext_editor][text]"), *html});
        params.append({QStringLiteral("plugindata[onlinetext_editor][format]"), QStringLiteral("1")});
        params.append({QStringLiteral("plugindata[onlinetext_editor][itemid]"), QStringLiteral("0")});
    }
    // The transport member is used before the first wait. After it only the reply and the static
    // warnings() are needed, so this object may be gone by then.
    QCoro::Task<MoodleResult<Json>> saving = m_post(kSaveFunction, std::move(params), {});
    const MoodleResult<Json> reply = co_await std::move(saving);
    if (reply.isError())
        co_return R::fail(reply.error());
    // Warnings do not make the call an error. The caller has to treat a non-empty list as a save
    // that was not accepted.
    co_return R::ok(AssignmentSaveResult{warnings(reply.value())});
}

QCoro::Task<MoodleResult<AssignmentSubmitResult>>
MoodleAssignmentApi::submitAssignmentForGrading(qint64 assignId, bool acceptStatement, bool usesDrafts)
{
    using R = MoodleResult<AssignmentSubmitResult>;
    // The object may be gone after a wait; the transport copy outlives it.
    const MoodleTransport post = m_post;
    // Without drafts there is no separate submit call. The function then only reads the status,
    // and `acceptStatement` has no effect.
    if (usesDrafts) {
        QCoro::Task<MoodleResult<Json>> submitting =
            post(kSubmitFunction,
                   {{QStringLiteral("assignmentid"), QString::number(assignId)},
                    {QStringLiteral("acceptsubmissionstatement"), acceptStatement ? QStringLiteral("1") : QStringLiteral("0")}},
                   {});
        const MoodleResult<Json> reply = co_await std::move(submitting);
        if (reply.isError())
            co_return R::fail(reply.error());
        QList<Json> refused = warnings(reply.value());
        // Neither status nor reply is filled in, so the caller can tell that no read was made
        // after the refusal.
        if (!refused.isEmpty())
            co_return R::ok(AssignmentSubmitResult{std::nullopt, std::move(refused), std::nullopt});
    }
    QCoro::Task<MoodleResult<Json>> reading = readStatus(post, assignId);
    const MoodleResult<Json> status = co_await std::move(reading);
    if (status.isError())
        co_return R::fail(status.error());
    const Json &attempt = member(status.value(), "lastattempt");
    const Json &value = member(member(attempt, "submission"), "status");
    std::optional<QString> submitted;
    // Members of an unexpected kind leave the status empty rather than failing the call, since the
    // submit itself has already gone through.
    if (attempt.is_object() && member(attempt, "submission").is_object() && !value.is_null())
        submitted = moodle_values::textForm(value);
    // The whole reply goes back with the result, which lets the caller refresh its view without a
    // second status request.
    co_return R::ok(AssignmentSubmitResult{submitted, {}, status.value()});
}

} // namespace kelmor
