/*
 * Runs the two-step append and the one-step removal of files in a Moodle assignment answer as a
 * chain of coroutines. The caller's copy of the answer is first validated locally, and the
 * revision it yields is then the reference against which fresh status replies are compared before
 * a write. Kept files are gathered in one draft area, the answer is saved from it or withdrawn,
 * and a final read-back decides whether the change counts as done. Any stage can end the chain
 * with a failure, so later stages may rely on what earlier ones checked. All stages share one
 * immutable set of operations, and its session check is repeated around the requests because the
 * session can change while a coroutine is suspended.
 */
#include "features/elearning/assignments/assignment_file_changes.h"

#include "features/elearning/client/activity_replies.h"
#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

namespace kelmor {

using namespace Qt::StringLiterals;

namespace {

using activity_replies::member;
using Operations = AssignmentFileChanges::Operations;
using OperationsRef = std::shared_ptr<const Operations>;

// User-facing reasons for stopping. Two of them, kEmptySaveRefused and kChangesRefused, tell the
// user that the old answer is still in place, so they may be used only after a fresh read has
// shown an unchanged revision.
const QString kUnconfirmedChange = u"Moodle не подтвердил изменение ответа. Обновите задание."_s;
const QString kNotSafelyEditable = u"Этот ответ нельзя изменить без риска потерять другие данные. Откройте задание в ЭОС."_s;
const QString kFolders = u"Изменить ответ с папками можно в ЭОС."_s;
const QString kChangedOnSite = u"Ответ изменился или его редактирование закрыто. Обновите задание."_s;
const QString kDraftOwner = u"Не удалось подтвердить владельца черновика."_s;
const QString kNoDraft = u"Moodle не создал черновик для изменения файлов."_s;
const QString kAnswerOwner = u"Не удалось подтвердить владельца ответа."_s;
const QString kSeparateDrafts = u"Moodle не подтвердил перенос файлов в один черновик."_s;
const QString kEmptyDraftUnprovable = u"ЭОС не разрешает проверить пустой черновик. Ответ не изменён."_s;
const QString kDraftNotEmpty = u"Не удалось подтвердить пустой черновик. Ответ не изменён."_s;
const QString kBadCandidates = u"Не удалось подтвердить список новых файлов."_s;
const QString kAppendUnconfirmed = u"Moodle не подтвердил добавление файлов."_s;
const QString kBadRemovalList = u"Проверьте список удаляемых файлов."_s;
const QString kTextRequired = u"Чтобы сохранить ответ без файлов, введите текст."_s;
const QString kWithdrawalUnconfirmed = u"Moodle не подтвердил удаление ответа."_s;
const QString kEmptySaveRefused = u"ЭОС отклонила сохранение пустого ответа. Файлы остались в ответе."_s;
const QString kChangesRefused = u"ЭОС отклонила изменения. Прежний ответ сохранён."_s;
const QString kWarnedAndChanged = u"ЭОС вернула предупреждение. Обновите задание и проверьте ответ."_s;
const QString kRemovalNotVisible = u"После сохранения файлы по-прежнему в ответе. Удаление не подтверждено."_s;
const QString kResultUnproven = u"Не удалось подтвердить новый состав ответа. Обновите задание перед повтором."_s;

// The same constant is passed to the support check and to the call itself, so the function that
// was asked about is the one that gets called.
const QString kUnusedDraftFunction = u"core_files_get_unused_draft_itemid"_s;
const QString kFilesFunction = u"core_files_get_files"_s;
const QString kRemoveFunction = u"mod_assign_remove_submission"_s;

MoodleFailure refusal(const QString &message)
{
    return ApiFailure(ApiFailureKind::validation, message);
}

// A reply carries warnings unless its "warnings" is missing or an empty list.
bool hasWarnings(const Json &reply)
{
    // A value of an unexpected type counts as warnings too: {} is neither null nor an array, so it
    // stops the change instead of passing unnoticed.
    const Json &warnings = member(reply, "warnings");
    return !warnings.is_null() && !(warnings.is_array() && warnings.empty());
}

// Everything a change reads of one answer, read once.
struct AnswerFacts {
    Json attempt;
    Json submission;
    bool editable = false;
    QList<Json> plugins;
    QList<Json> files;
    std::optional<QString> html;
    bool hasText = false;
    bool withdrawn = false;
    bool otherContent = false;
    // Identifies the state the change started from; requireUnchanged and verify compare it with
    // the revision of a later reply.
    QString revision;

    // Its attempt holds no group submission.
    bool personal() const { return member(attempt, "teamsubmission").is_null(); }
    // Holds nothing when the id is missing or not a whole number. Compared with a real user id,
    // nothing is unequal, so a missing id fails the ownership check.
    std::optional<qint64> submissionUser() const { return moodle_values::wholeNumber(member(submission, "userid")); }
};

// Reads the answer through its accessors, each of which may fail, and gives either a complete set
// of facts or one failure. A partly filled set does not leave this function.
MoodleResult<AnswerFacts> factsOf(const AssignmentAnswer &answer)
{
    using R = MoodleResult<AnswerFacts>;
    AnswerFacts facts;
    // Moves a successful value into its field and returns nothing, or returns the failure and
    // leaves the field at its default.
    auto take = [](auto result, auto &into) -> std::optional<MoodleFailure> {
        if (result.isError())
            return result.error();
        into = std::move(result).value();
        return std::nullopt;
    };
    // The braced list is built completely, from left to right, before the loop starts. All
    // accessors therefore run, and with several failures the first in list order is reported.
    for (const std::optional<MoodleFailure> &failure :
         {take(answer.attempt(), facts.attempt), take(answer.submission(), facts.submission),
          take(answer.editable(), facts.editable), take(answer.plugins(), facts.plugins),
          take(answer.files(), facts.files), take(answer.html(), facts.html), take(answer.hasText(), facts.hasText),
          take(answer.isWithdrawn(), facts.withdrawn), take(answer.hasOtherContent(), facts.otherContent),
          take(answer.revision(), facts.revision)}) {
        if (failure)
            return R::fail(*failure);
    }
    return R::ok(std::move(facts));
}

// Makes a missing text, an empty one and one of spaces compare as equal, so a difference in
// surrounding white space does not look like a changed answer.
QString trimmedText(const std::optional<QString> &text)
{
    return text ? text->trimmed() : QString();
}

QString fileName(const Json &file)
{
    // A name that is not a JSON string still yields text to compare, by way of textForm.
    const Json &name = member(file, "filename");
    return name.is_string() ? json::toQString(name.get<std::string>()) : moodle_values::textForm(name);
}

// Some file plugin shows a file area whose "files" is an empty list.
bool hasEmptyFileArea(const QList<Json> &plugins)
{
    // Gives verify positive evidence of emptiness. A file area without a "files" list does not
    // count, because a reply that leaves the list out says nothing about the files.
    for (const Json &plugin : plugins) {
        if (member(plugin, "type") != "file" || !member(plugin, "fileareas").is_array())
            continue;
        for (const Json &area : member(plugin, "fileareas")) {
            if (area.is_object() && member(area, "files").is_array() && member(area, "files").empty())
                return true;
        }
    }
    return false;
}

// The answer may be changed safely, with `remaining` of its files staying after `removed`
// of them go.
MoodleResult<AnswerFacts> validate(const Operations &ops, qint64 assignId, const AssignmentAnswer &answer,
                                   const QList<Json> &remaining, qsizetype removed)
{
    using R = MoodleResult<AnswerFacts>;
    // A stale session throws here, before the answer is judged and before the caller sends a
    // request on the strength of it.
    ops.ensureCurrent();
    if (hasWarnings(answer.status()))
        return R::fail(refusal(kUnconfirmedChange));
    MoodleResult<AnswerFacts> facts = factsOf(answer);
    if (facts.isError())
        return facts;
    const AnswerFacts &f = facts.value();
    const Json &assignment = member(f.submission, "assignment");
    // A submission without an assignment id is accepted, one with a different id is not. The
    // counts must add up: with 3 files and 1 to remove, exactly 2 must remain. A missing
    // submission id becomes 0 and fails the last test, so an answer that has no submission yet is
    // refused.
    const bool safe = assignId > 0 && f.editable
                      && (assignment.is_null() || moodle_values::wholeNumber(assignment) == assignId)
                      && remaining.size() == f.files.size() - removed && !f.otherContent
                      && moodle_values::wholeNumber(member(f.submission, "id")).value_or(0) > 0;
    if (!safe)
        return R::fail(refusal(kNotSafelyEditable));
    // Only the files that stay are tested, so removing the one file that sits in a folder passes
    // this check. A path of "/" or none is the root, while "/src/" is refused. Two equal names are
    // refused as well, since the copies could not be told apart by name in a single folder.
    QList<Json> names;
    for (const Json &file : remaining) {
        const Json &path = member(file, "filepath");
        const Json &name = member(file, "filename");
        if (!(path.is_null() || path == "/") || names.contains(name))
            return R::fail(refusal(kFolders));
        names.append(name);
    }
    return facts;
}

// A fresh status reply without warnings.
QCoro::Task<MoodleResult<Json>> freshStatus(OperationsRef ops, qint64 assignId)
{
    using R = MoodleResult<Json>;
    // The coroutine holds its own share of the operations, which keeps them alive across the
    // suspension even if the object that started the change is gone. The check is repeated after
    // the wait because the session may have changed meanwhile.
    ops->ensureCurrent();
    QCoro::Task<MoodleResult<Json>> reading = ops->readStatus(assignId);
    MoodleResult<Json> fresh = co_await std::move(reading);
    ops->ensureCurrent();
    // A failed read is returned as it is; only a reply that did arrive is examined for warnings.
    if (fresh.isOk() && hasWarnings(fresh.value()))
        co_return R::fail(refusal(kUnconfirmedChange));
    co_return fresh;
}

// The signed-in user, proven to be the owner of a personal answer.
QCoro::Task<MoodleResult<qint64>> answerOwner(OperationsRef ops, AnswerFacts answer)
{
    using R = MoodleResult<qint64>;
    ops->ensureCurrent();
    QCoro::Task<MoodleResult<std::optional<qint64>>> identifying = ops->currentUserId();
    const MoodleResult<std::optional<qint64>> user = co_await std::move(identifying);
    ops->ensureCurrent();
    if (user.isError())
        co_return R::fail(user.error());
    // An unknown user or an id below 1 is refused for every answer. The comparison with the
    // submission applies to personal answers only: if the submission belongs to user 7 and user 9
    // is signed in, the change stops. A group submission is not tied to one user, so there it is
    // enough that the user is known.
    if (!user.value() || *user.value() < 1 || (answer.personal() && answer.submissionUser() != *user.value()))
        co_return R::fail(refusal(kAnswerOwner));
    co_return R::ok(*user.value());
}

// The answer on the site is still the one the change started from, and still editable.
QCoro::Task<MoodleResult<Unit>> requireUnchanged(OperationsRef ops, qint64 assignId, QString revision)
{
    using R = MoodleResult<Unit>;
    QCoro::Task<MoodleResult<Json>> reading = freshStatus(ops, assignId);
    const MoodleResult<Json> fresh = co_await std::move(reading);
    if (fresh.isError())
        co_return R::fail(fresh.error());
    const MoodleResult<AnswerFacts> facts = factsOf(AssignmentAnswer(fresh.value()));
    if (facts.isError())
        co_return R::fail(facts.error());
    // Editability and other content are tested on the fresh reply next to the revision, so this
    // check does not depend on whether the revision reflects them.
    if (!facts.value().editable || facts.value().otherContent || facts.value().revision != revision)
        co_return R::fail(refusal(kChangedOnSite));
    co_return R::ok(Unit{});
}

// A failure to find out stays an error and is not read as "not supported"; otherwise a network
// problem would send the callers down a fallback path.
QCoro::Task<MoodleResult<bool>> supported(OperationsRef ops, QString wsfunction)
{
    QCoro::Task<MoodleResult<bool>> asking = ops->supports(std::move(wsfunction));
    co_return co_await std::move(asking);
}

// A new draft area of `userId` without the site's draft-id function: a drawn id whose area
// the site lists as empty.
QCoro::Task<MoodleResult<qint64>> emptyFileManager(OperationsRef ops, AssignmentFileChanges::ItemIdSource draw,
                                                   qint64 userId)
{
    using R = MoodleResult<qint64>;
    QCoro::Task<MoodleResult<bool>> asking = supported(ops, kFilesFunction);
    const MoodleResult<bool> listable = co_await std::move(asking);
    if (listable.isError())
        co_return R::fail(listable.error());
    // Without the listing function a drawn id cannot be shown to be unused, and saving from an
    // area that holds files would put those files into the answer.
    if (!listable.value())
        co_return R::fail(refusal(kEmptyDraftUnprovable));
    ops->ensureCurrent();
    // One id is drawn and tested once. If its area turns out to be in use the change ends, without
    // a second draw.
    const qint64 itemId = draw();
    // The contextid of -1 makes Moodle find the context from the level and instance id, here the
    // user's own context, to which draft areas belong. The empty file name leaves the listing open
    // to any file in the root.
    QCoro::Task<MoodleResult<Json>> listing = ops->post(kFilesFunction,
                                                        {{u"contextid"_s, u"-1"_s},
                                                         {u"contextlevel"_s, u"user"_s},
                                                         {u"instanceid"_s, QString::number(userId)},
                                                         {u"component"_s, u"user"_s},
                                                         {u"filearea"_s, u"draft"_s},
                                                         {u"itemid"_s, QString::number(itemId)},
                                                         {u"filepath"_s, u"/"_s},
                                                         {u"filename"_s, QString()}},
                                                        MoodleCallOptions{});
    const MoodleResult<Json> reply = co_await std::move(listing);
    ops->ensureCurrent();
    if (reply.isError())
        co_return R::fail(reply.error());
    if (hasWarnings(reply.value()))
        co_return R::fail(refusal(kUnconfirmedChange));
    const Json &files = member(reply.value(), "files");
    // An empty "files" list is proof only in a reply of the expected shape, so "parents" has to be
    // a list too. A reply such as {} is refused, not taken for an empty area.
    if (!files.is_array() || !files.empty() || !member(reply.value(), "parents").is_array())
        co_return R::fail(refusal(kDraftNotEmpty));
    co_return R::ok(itemId);
}

// A fresh draft area holding copies of `keep`, made only while the answer is unchanged.
QCoro::Task<MoodleResult<qint64>> prepare(OperationsRef ops, AssignmentFileChanges::ItemIdSource draw, qint64 assignId,
                                          AnswerFacts answer, QList<Json> keep)
{
    using R = MoodleResult<qint64>;
    // This comes first so that no draft is requested and no file copied for an answer that has
    // already changed.
    QCoro::Task<MoodleResult<Unit>> checking = requireUnchanged(ops, assignId, answer.revision);
    const MoodleResult<Unit> unchanged = co_await std::move(checking);
    if (unchanged.isError())
        co_return R::fail(unchanged.error());
    ops->ensureCurrent();

    QCoro::Task<MoodleResult<bool>> asking = supported(ops, kUnusedDraftFunction);
    const MoodleResult<bool> draftIds = co_await std::move(asking);
    if (draftIds.isError())
        co_return R::fail(draftIds.error());
    // Zero means that no draft area exists yet. It stays zero when the site cannot hand out ids
    // but there are files to copy: the first copy then creates the area and its id is adopted in
    // the loop below.
    qint64 draft = 0;
    if (draftIds.value()) {
        ops->ensureCurrent();
        QCoro::Task<MoodleResult<Json>> drafting = ops->post(kUnusedDraftFunction, {}, MoodleCallOptions{});
        const MoodleResult<Json> reply = co_await std::move(drafting);
        ops->ensureCurrent();
        if (reply.isError())
            co_return R::fail(reply.error());
        if (hasWarnings(reply.value()))
            co_return R::fail(refusal(kUnconfirmedChange));
        const std::optional<qint64> owner = moodle_values::wholeNumber(member(reply.value(), "userid"));
        // The draft must belong to the user of the submission. The separate test for a missing
        // owner is needed because two missing ids would compare as equal.
        if (answer.personal() && (!owner || owner != answer.submissionUser()))
            co_return R::fail(refusal(kDraftOwner));
        const std::optional<qint64> itemId = moodle_values::wholeNumber(member(reply.value(), "itemid"));
        if (!itemId || *itemId < 1)
            co_return R::fail(refusal(kNoDraft));
        draft = *itemId;
    } else {
        QCoro::Task<MoodleResult<qint64>> identifying = answerOwner(ops, answer);
        const MoodleResult<qint64> user = co_await std::move(identifying);
        if (user.isError())
            co_return R::fail(user.error());
        // With nothing to copy, no copy would create a draft area, so the id has to be drawn and
        // its area shown to be empty.
        if (keep.isEmpty()) {
            QCoro::Task<MoodleResult<qint64>> emptying = emptyFileManager(ops, std::move(draw), user.value());
            co_return co_await std::move(emptying);
        }
    }

    // Files are copied one after another because each copy needs the id that the one before it
    // settled.
    for (const Json &file : keep) {
        ops->ensureCurrent();
        QCoro::Task<Result<qint64, ApiFailure>> copying = ops->copyFile(file, draft);
        const Result<qint64, ApiFailure> copied = co_await std::move(copying);
        if (copied.isError())
            co_return R::fail(copied.error());
        // All copies must land in the same area, since a save takes a single draft id. Starting
        // from 0, a first copy that returns 512 sets the draft to 512; a second one that returns
        // 513 ends the change.
        if (copied.value() < 1 || (draft != 0 && copied.value() != draft))
            co_return R::fail(refusal(kSeparateDrafts));
        draft = copied.value();
    }
    ops->ensureCurrent();
    co_return R::ok(draft);
}

// The answer read back holds exactly `expected` (key and size) and `text`, as the same
// submission; withdrawn when `retracted`. The fresh reply.
QCoro::Task<MoodleResult<Json>> verify(OperationsRef ops, qint64 assignId, AnswerFacts before, QList<Json> expected,
                                       std::optional<QString> text, bool retracted)
{
    using R = MoodleResult<Json>;
    // Runs after the write has been sent. A failure from here on means that the result is not
    // proven, not that the answer is untouched.
    QCoro::Task<MoodleResult<Json>> reading = freshStatus(ops, assignId);
    const MoodleResult<Json> fresh = co_await std::move(reading);
    if (fresh.isError())
        co_return fresh;
    const MoodleResult<AnswerFacts> read = factsOf(AssignmentAnswer(fresh.value()));
    // The reason the reply could not be read is replaced by advice to refresh before trying again,
    // because the write may have taken effect.
    if (read.isError())
        co_return R::fail(refusal(kResultUnproven));
    const AnswerFacts &after = read.value();

    // Equal keys in `expected` collapse into one entry. Such a list can never be confirmed,
    // because the loop below rejects a key it has already seen.
    QHash<QString, Json> sizes;
    for (const Json &file : expected)
        sizes.insert(AssignmentAnswer::fileKey(file), member(file, "filesize"));

    // A reply without attempt data would look just like an answer with no files, so it is not
    // accepted as proof of anything.
    const bool attempted = member(fresh.value(), "lastattempt").is_object() && !after.attempt.empty();
    // This matters only when no files are expected. The site must then say so itself, by a
    // withdrawn state or an explicitly empty file area, and the submission must still be there.
    // After a withdrawal the submission may be absent, provided that the attempt still carries
    // "canedit".
    const bool emptied = !expected.isEmpty()
                         || ((after.withdrawn || hasEmptyFileArea(after.plugins))
                             && (!after.submission.empty() || (retracted && after.attempt.contains("canedit"))));
    // A submission that is present must have a status and match the old one in all four ids, so a
    // new attempt or another user's answer does not pass as the result.
    bool sameSubmission = after.submission.empty();
    if (!sameSubmission) {
        sameSubmission = !member(after.submission, "status").is_null();
        for (const char *name : {"id", "userid", "groupid", "attemptnumber"})
            sameSubmission = sameSubmission && member(after.submission, name) == member(before.submission, name);
    }
    // Equal counts, no repeated key and a matching size for each key together mean the same set of
    // files, in any order. With a (10) and b (20) expected, b, a passes; a, a fails at the second
    // a, and a with size 11 fails on its size.
    bool sameFiles = after.files.size() == expected.size();
    QSet<QString> seen;
    for (const Json &file : after.files) {
        const QString key = AssignmentAnswer::fileKey(file);
        const auto size = sizes.constFind(key);
        sameFiles = sameFiles && !seen.contains(key) && size != sizes.constEnd() && *size == member(file, "filesize");
        seen.insert(key);
    }
    const bool sameText = trimmedText(text) == trimmedText(after.html);
    if (attempted && emptied && sameSubmission && sameFiles && sameText && (!retracted || after.withdrawn))
        co_return R::ok(fresh.value());
    // If no files should remain but the revision is still the old one, the removal had no visible
    // effect and the message can say so. Any other mismatch leaves the outcome open.
    if (expected.isEmpty() && after.revision == before.revision)
        co_return R::fail(refusal(kRemovalNotVisible));
    co_return R::fail(refusal(kResultUnproven));
}

QCoro::Task<MoodleResult<qint64>> appendFirstStep(OperationsRef ops, AssignmentFileChanges::ItemIdSource draw,
                                                qint64 assignId, AssignmentAnswer answer)
{
    using R = MoodleResult<qint64>;
    const MoodleResult<QList<Json>> files = answer.files();
    if (files.isError())
        co_return R::fail(files.error());
    // An append keeps every file, so the full list is passed as remaining with 0 removed, and the
    // folder and name checks cover the whole answer.
    const MoodleResult<AnswerFacts> facts = validate(*ops, assignId, answer, files.value(), 0);
    if (facts.isError())
        co_return R::fail(facts.error());
    QCoro::Task<MoodleResult<qint64>> preparing = prepare(ops, std::move(draw), assignId, facts.value(), files.value());
    co_return co_await std::move(preparing);
}

QCoro::Task<MoodleResult<Json>> appendLastStep(OperationsRef ops, qint64 assignId, AssignmentAnswer answer,
                                           qint64 draftItemId, QList<AssignmentFileCandidate> candidates,
                                           std::optional<QString> html)
{
    using R = MoodleResult<Json>;
    const MoodleResult<QList<Json>> files = answer.files();
    if (files.isError())
        co_return R::fail(files.error());
    // The caller's uploads lie between the two steps, so nothing is carried over from the first
    // one and the answer is validated again.
    const MoodleResult<AnswerFacts> validated = validate(*ops, assignId, answer, files.value(), 0);
    if (validated.isError())
        co_return R::fail(validated.error());
    const AnswerFacts &facts = validated.value();

    // Names are compared trimmed and in lower case, so "Report.PDF " clashes with an existing
    // "report.pdf". Each candidate joins the set after its test, which also catches two new files
    // with the same name.
    QSet<QString> taken;
    for (const Json &file : facts.files)
        taken.insert(fileName(file).trimmed().toLower());
    bool listed = draftItemId > 0 && !candidates.isEmpty();
    for (const AssignmentFileCandidate &candidate : candidates) {
        const QString name = candidate.filename.trimmed().toLower();
        listed = listed && !taken.contains(name);
        taken.insert(name);
    }
    if (!listed)
        co_return R::fail(refusal(kBadCandidates));

    // Follows the local checks and comes right before the save, which keeps the time in which the
    // site could change unnoticed short.
    QCoro::Task<MoodleResult<Unit>> checking = requireUnchanged(ops, assignId, facts.revision);
    const MoodleResult<Unit> unchanged = co_await std::move(checking);
    if (unchanged.isError())
        co_return R::fail(unchanged.error());
    ops->ensureCurrent();

    // The same text is sent and later expected by verify, so without new text the read-back has to
    // show the old one.
    const std::optional<QString> text = html ? html : facts.html;
    QCoro::Task<MoodleResult<AssignmentSaveResult>> saving = ops->save(assignId, draftItemId, text);
    const MoodleResult<AssignmentSaveResult> saved = co_await std::move(saving);
    ops->ensureCurrent();
    if (saved.isError())
        co_return R::fail(saved.error());
    // A warning ends the append without a read-back. The site's own message is preferred, and the
    // general one covers a warning without text.
    if (!saved.value().warnings.isEmpty()) {
        const QString message = saved.value().warningMessage();
        co_return R::fail(refusal(message.isEmpty() ? kAppendUnconfirmed : message));
    }

    // There are no file objects from the site for the new files yet. A name and a size are enough,
    // because verify looks only at the file key and "filesize".
    QList<Json> expected = facts.files;
    for (const AssignmentFileCandidate &candidate : candidates)
        expected.append(Json{{"filename", json::toStd(candidate.filename)}, {"filesize", candidate.filesize}});
    QCoro::Task<MoodleResult<Json>> proving = verify(ops, assignId, facts, expected, text, false);
    co_return co_await std::move(proving);
}

QCoro::Task<MoodleResult<Json>> removal(OperationsRef ops, AssignmentFileChanges::ItemIdSource draw,
                                            qint64 assignId, AssignmentAnswer answer, QList<Json> files,
                                            std::optional<QString> html)
{
    using R = MoodleResult<Json>;
    const MoodleResult<QList<Json>> answerFiles = answer.files();
    if (answerFiles.isError())
        co_return R::fail(answerFiles.error());
    // Files are matched by key, so the objects passed in need not be identical to those in the
    // answer.
    QSet<QString> removed;
    for (const Json &file : files)
        removed.insert(AssignmentAnswer::fileKey(file));
    QSet<QString> current;
    for (const Json &file : answerFiles.value())
        current.insert(AssignmentAnswer::fileKey(file));
    // Comparing the size of each set with its list exposes duplicates: asking for a, a gives a set
    // of 1 from a list of 2 and is refused. Two files of the answer sharing a key are refused too,
    // because removing one would drop both from `kept`. Finally, every requested file must belong
    // to the answer.
    if (removed.isEmpty() || removed.size() != files.size() || current.size() != answerFiles.value().size()
        || !current.contains(removed))
        co_return R::fail(refusal(kBadRemovalList));

    QList<Json> kept;
    for (const Json &file : answerFiles.value()) {
        if (!removed.contains(AssignmentAnswer::fileKey(file)))
            kept.append(file);
    }
    const MoodleResult<AnswerFacts> validated = validate(*ops, assignId, answer, kept, removed.size());
    if (validated.isError())
        co_return R::fail(validated.error());
    const AnswerFacts &facts = validated.value();

    // True when the last files go and there is no text to hold the answer up. This decides between
    // an ordinary save, a save with replacement text and a withdrawal.
    const bool becomesEmpty = kept.isEmpty() && !facts.hasText;
    if (html) {
        static const QRegularExpression tags(u"<[^>]*>"_s);
        // Tags are stripped before the test, so "<p> </p>" counts as no text while "<p>ok</p>" is
        // accepted.
        if (!becomesEmpty || QString(*html).remove(tags).trimmed().isEmpty())
            co_return R::fail(refusal(kTextRequired));
    }
    // `withdraw` is what the change amounts to, `retract` is how it is carried out. Where the site
    // does not allow the remove function, `withdraw` stays true and `retract` false, and the
    // answer is saved from an empty draft instead.
    const bool withdraw = becomesEmpty && !html;
    bool retract = false;
    if (withdraw) {
        QCoro::Task<MoodleResult<bool>> asking = supported(ops, kRemoveFunction);
        const MoodleResult<bool> removable = co_await std::move(asking);
        if (removable.isError())
            co_return R::fail(removable.error());
        retract = removable.value();
    }
    const std::optional<QString> text = html ? html : facts.html;

    if (retract) {
        // The request names the user whose submission is to be removed, so that id must be
        // established before anything is sent.
        QCoro::Task<MoodleResult<qint64>> identifying = answerOwner(ops, facts);
        const MoodleResult<qint64> user = co_await std::move(identifying);
        if (user.isError())
            co_return R::fail(user.error());
        QCoro::Task<MoodleResult<Unit>> checking = requireUnchanged(ops, assignId, facts.revision);
        const MoodleResult<Unit> unchanged = co_await std::move(checking);
        if (unchanged.isError())
            co_return R::fail(unchanged.error());
        ops->ensureCurrent();
        QCoro::Task<MoodleResult<Json>> removing = ops->post(
            kRemoveFunction,
            {{u"assignid"_s, QString::number(assignId)}, {u"userid"_s, QString::number(user.value())}},
            MoodleCallOptions{});
        const MoodleResult<Json> reply = co_await std::move(removing);
        ops->ensureCurrent();
        if (reply.isError())
            co_return R::fail(reply.error());
        if (hasWarnings(reply.value()))
            co_return R::fail(refusal(kUnconfirmedChange));
        // Only the JSON value true confirms the withdrawal; a missing status, 1 or "true" does
        // not.
        if (member(reply.value(), "status") != true)
            co_return R::fail(refusal(kWithdrawalUnconfirmed));
    } else {
        QCoro::Task<MoodleResult<qint64>> preparing = prepare(ops, std::move(draw), assignId, facts, kept);
        const MoodleResult<qint64> draft = co_await std::move(preparing);
        if (draft.isError())
            co_return R::fail(draft.error());
        // prepare made this check before copying, but the copies can take many requests, so it is
        // repeated right before the save.
        QCoro::Task<MoodleResult<Unit>> checking = requireUnchanged(ops, assignId, facts.revision);
        const MoodleResult<Unit> unchanged = co_await std::move(checking);
        if (unchanged.isError())
            co_return R::fail(unchanged.error());
        ops->ensureCurrent();
        QCoro::Task<MoodleResult<AssignmentSaveResult>> saving = ops->save(assignId, draft.value(), text);
        const MoodleResult<AssignmentSaveResult> saved = co_await std::move(saving);
        ops->ensureCurrent();
        if (saved.isError())
            co_return R::fail(saved.error());
        // A warning does not tell whether the save took effect, so the answer is read again. An
        // equal revision shows that nothing changed, and the message may then say that the old
        // answer is kept. A different or unreadable revision leads to the advice to refresh and
        // look.
        if (!saved.value().warnings.isEmpty()) {
            QCoro::Task<MoodleResult<Json>> reading = freshStatus(ops, assignId);
            const MoodleResult<Json> fresh = co_await std::move(reading);
            if (fresh.isError())
                co_return fresh;
            const MoodleResult<QString> revision = AssignmentAnswer(fresh.value()).revision();
            if (revision.isOk() && revision.value() == facts.revision)
                co_return R::fail(refusal(withdraw ? kEmptySaveRefused : kChangesRefused));
            co_return R::fail(refusal(kWarnedAndChanged));
        }
    }
    // Both branches end here. After a withdrawal the answer must also be reported as withdrawn;
    // after a save from an empty draft, an explicitly empty file area is enough.
    QCoro::Task<MoodleResult<Json>> proving = verify(ops, assignId, facts, kept, text, retract);
    co_return co_await std::move(proving);
}

} // namespace

qint64 AssignmentFileChanges::secureRandomItemId()
{
    // The upper bound is exclusive, so the largest id is 999999999. Zero cannot be drawn, which
    // matters because copyFile takes it as a request for a new area.
    return QRandomGenerator::system()->bounded(1, 1000000000);
}

// Moves the operations into shared, constant storage, so that copies of this object and running
// changes use one set without copying its functions.
AssignmentFileChanges::AssignmentFileChanges(Operations operations, ItemIdSource drawItemId)
    : AssignmentFileChanges(std::make_shared<const Operations>(std::move(operations)), std::move(drawItemId))
{
}

AssignmentFileChanges::AssignmentFileChanges(std::shared_ptr<const Operations> operations, ItemIdSource drawItemId)
    : m_operations(std::move(operations))
    , m_drawItemId(std::move(drawItemId))
{
}

// The new object shares the operations, including the session they are bound to, and leaves the id
// source of this one as it was.
AssignmentFileChanges AssignmentFileChanges::withItemIdSource(ItemIdSource drawItemId) const
{
    return AssignmentFileChanges(m_operations, std::move(drawItemId));
}

QCoro::Task<MoodleResult<qint64>> AssignmentFileChanges::prepareAppend(qint64 assignId, AssignmentAnswer answer) const
{
    // This method is not a coroutine itself. It hands copies of the members to a free coroutine
    // that takes them by value, so the task does not depend on this object staying alive. The
    // other methods that return a task work the same way.
    return appendFirstStep(m_operations, m_drawItemId, assignId, std::move(answer));
}

QCoro::Task<MoodleResult<Json>> AssignmentFileChanges::saveAppend(qint64 assignId, AssignmentAnswer answer,
                                                                  qint64 draftItemId,
                                                                  QList<AssignmentFileCandidate> candidates,
                                                                  std::optional<QString> html) const
{
    return appendLastStep(m_operations, assignId, std::move(answer), draftItemId, std::move(candidates),
                          std::move(html));
}

QCoro::Task<MoodleResult<Json>> AssignmentFileChanges::removeFiles(qint64 assignId, AssignmentAnswer answer,
                                                                   QList<Json> files,
                                                                   std::optional<QString> html) const
{
    return removal(m_operations, m_drawItemId, assignId, std::move(answer), std::move(files), std::move(html));
}

QCoro::Task<MoodleResult<bool>> AssignmentFileChanges::canRetract() const
{
    // Asks about the same function that `removal` checks for itself, so a caller can learn
    // beforehand which way an emptied answer will go; calling this first is not required.
    return supported(m_operations, kRemoveFunction);
}

} // namespace kelmor
