// Grade drafts: the checks, the stored state machine and the publication confirmed by
// reading the grade back.

#include "teacher_app/domain/teacher_grade_drafts.h"

#include "core/time/scheduler.h"
#include "teacher_app/data/teacher_offline_repository.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/data/teacher_vault.h"
#include "teacher_app/domain/teacher_demo_stores.h"

#include <nlohmann/json.hpp>

#include <map>

namespace kelmor::teacher {

namespace {

using Done = TeacherResult<std::monostate>;

namespace message {
// Texts for refused steps, wrapped by refuse(). They tell the teacher which step comes next, so a
// check that picks the wrong one sends them to the wrong action.
const QString noSecureStore = QStringLiteral("Для черновиков нужно защищённое хранилище.");
const QString otherWork = QStringLiteral("Черновик относится к другой работе.");
const QString noAttempt = QStringLiteral("Moodle не подтвердил точную попытку для черновика.");
const QString busy = QStringLiteral("Проверка или отправка ещё выполняется. Дождитесь ответа.");
const QString longGrade = QStringLiteral("Слишком длинная оценка.");
const QString longComment = QStringLiteral("Комментарий не должен превышать 10 000 символов.");
const QString contextOfOther = QStringLiteral("Сведения об оценке относятся к другой работе.");
const QString otherWindow = QStringLiteral("Черновик изменился в другом окне. Откройте его заново.");
const QString confirmed = QStringLiteral("Оценка подтверждена. Для изменения откройте новый черновик.");
const QString uncertain = QStringLiteral("Отправка не подтверждена. Сначала проверьте результат в Moodle.");
const QString workChanged = QStringLiteral("Работа изменилась. Сначала заново проверьте её в Moodle.");
const QString otherAccount = QStringLiteral("Черновик относится к другой учётной записи.");
const QString noAccountStore = QStringLiteral("Для публикации нужно защищённое хранилище аккаунта.");
const QString saveFirst = QStringLiteral("Сначала сохраните черновик.");
const QString needFresh = QStringLiteral("Нужна свежая проверка этой попытки в Moodle.");
const QString newAfterConfirmed = QStringLiteral("Новый черновик доступен только после подтверждённой оценки.");
const QString stateChanged = QStringLiteral("Состояние публикации изменилось.");
const QString nothingToCheck = QStringLiteral("Для этого черновика нет неподтверждённой отправки.");
const QString checkFirst = QStringLiteral("Сначала проверьте актуальную работу и оценку в Moodle.");
const QString changedInMoodle =
    QStringLiteral("Работа или оценка изменились в Moodle. Проверьте изменения перед публикацией.");
const QString pickScale = QStringLiteral("Выберите оценку из шкалы Moodle.");
const QString precision =
    QStringLiteral("Оценка должна быть не больше 99 999,99999 и содержать не более пяти знаков после запятой.");
const QString noComments = QStringLiteral("Moodle не разрешил отправку комментария. Заметка сохранена на компьютере.");
const QString gone = QStringLiteral("Черновик больше не доступен.");
} // namespace message

// A refusal by rule is a state failure; decode() reports unreadable stored data as a format
// failure instead, so callers can tell the two apart.
TeacherFailure refuse(const QString &text)
{
    return TeacherFailure::state(text);
}

// The shortest decimal form with at least one fractional digit (85.0, 7.5).
QString decimalText(double value)
{
    return QString::fromUtf8(json::dump(Json(value)));
}

// Shared by get() and edit(), so a plain read and a queued write judge the stored entry alike. An
// absent entry and a JSON null both mean no draft, which is a success with an empty value; any
// other value that isn't an object is a failure.
TeacherResult<std::optional<TeacherGradeDraft>> decode(const std::optional<Json> &stored, const TeacherGradeTarget &target)
{
    using R = TeacherResult<std::optional<TeacherGradeDraft>>;
    if (!stored || stored->is_null())
        return R::ok(std::nullopt);
    if (!stored->is_object())
        return R::fail(TeacherFailure::format(QStringLiteral("Не удалось прочитать состояние оценки.")));
    ModelResult<TeacherGradeDraft> draft = TeacherGradeDraft::fromJson(*stored);
    if (draft.isError())
        return R::fail(TeacherFailure::fromModelError(draft.error()));
    // The entry was found by its key string alone. Comparing the whole target keeps a draft that
    // names another piece of work from being shown or overwritten.
    if (!(draft.value().target == target))
        return R::fail(refuse(message::otherWork));
    return R::ok(std::move(draft).value());
}

// The user and the group may each be 0, but not both: user 0 with group 7 passes, user 0 with
// group 0 is refused. Attempt 0 is valid, while the course, assignment, module and submission ids
// must be positive.
Done checkIdentity(const TeacherGradeTarget &t)
{
    const bool ok = t.courseId > 0 && t.assignmentId > 0 && t.moduleId > 0 && t.submissionId > 0 && t.userId >= 0
                    && t.groupId >= 0 && t.attempt >= 0 && (t.userId != 0 || t.groupId != 0);
    return ok ? Done::ok() : Done::fail(refuse(message::noAttempt));
}

// Lengths are counted in UTF-16 units, so a character outside the basic plane, such as many emoji,
// counts as two.
Done checkText(const QString &gradeInput, const QString &comment)
{
    if (gradeInput.size() > TeacherGradeDraft::kMaxGradeInputLength)
        return Done::fail(refuse(message::longGrade));
    if (comment.size() > TeacherGradeDraft::kMaxCommentLength)
        return Done::fail(refuse(message::longComment));
    return Done::ok();
}

// Guards against two windows editing one draft. No draft counts as revision 0, so the first save
// passes 0. If two windows both read revision 3, the first save stores 4 and the second, still
// passing 3, is refused.
Done checkRevision(const std::optional<TeacherGradeDraft> &draft, qint64 revision)
{
    const qint64 stored = draft ? draft->revision : 0;
    return revision >= 0 && revision == stored ? Done::ok() : Done::fail(refuse(message::otherWindow));
}

// A confirmed draft is left only through startNew(), an uncertain one only through reconcile(),
// because its grade may already be in Moodle. A missing draft passes, so callers that need one
// must test for it themselves.
Done checkEditable(const std::optional<TeacherGradeDraft> &draft)
{
    if (draft && draft->state == TeacherGradeDraftState::confirmed)
        return Done::fail(refuse(message::confirmed));
    if (draft && draft->state == TeacherGradeDraftState::uncertain)
        return Done::fail(refuse(message::uncertain));
    return Done::ok();
}

// An empty fingerprint is refused along with cached data, since it couldn't show a later change of
// the work.
Done checkFresh(const TeacherGradeTarget &target, const TeacherGradeContext &context)
{
    return context.target == target && !context.cached && !context.fingerprint.isEmpty()
               ? Done::ok()
               : Done::fail(refuse(message::needFresh));
}

// A copy one revision on, saved now; the caller replaces what it changes.
TeacherGradeDraft next(const TeacherGradeDraft &draft)
{
    // Raising the revision is what makes older windows fail in checkRevision(). The baseline and
    // the attempted values are copied too, so a caller that starts over has to reset them.
    TeacherGradeDraft copy = draft;
    copy.revision = draft.revision + 1;
    copy.savedAt = SystemClock().now().toUtc();
    return copy;
}

// Inside a queued edit: the stored draft is still the one read, in `state`.
Done checkStoredState(const std::optional<TeacherGradeDraft> &stored, qint64 revision, TeacherGradeDraftState state)
{
    if (Done checked = checkRevision(stored, revision); checked.isError())
        return checked;
    // A missing draft with revision 0 gets past the check above, hence the test for presence
    // before the state is read.
    return stored && stored->state == state ? Done::ok() : Done::fail(refuse(message::stateChanged));
}

// The first failure among the checks.
Done firstFailure(std::initializer_list<Done> checks)
{
    // The checks in the braces have all run before this loop starts; only the choice of the
    // reported failure follows their order. A check that needs an earlier one to have passed can't
    // be put in the same list.
    for (const Done &check : checks)
        if (check.isError())
            return check;
    return Done::ok();
}

// Used both when the input can't be parsed and when the grade is out of range. With a maximum of
// 100 the text ends in 100.0.
QString gradeMessage(const TeacherGradeContext &context)
{
    if (context.scale)
        return message::pickScale;
    return QStringLiteral("Введите числовую оценку от 0 до ") + decimalText(context.maxGrade) + u'.';
}

} // namespace

TeacherGradeDrafts::TeacherGradeDrafts(std::shared_ptr<TeacherVault> vault) : m_vault(std::move(vault)) {}

// For an offline repository each call makes a new object, but the drafts and the in-flight marks
// live in the shared vault, so separate objects still see each other's work. A demo repository has
// its drafts in memory only, so all its callers must get the one registered store. Anything else,
// a null repository included, is refused.
QCoro::Task<TeacherResult<std::shared_ptr<TeacherGradeDrafts>>>
TeacherGradeDrafts::forRepository(std::shared_ptr<TeacherRepository> repository)
{
    using R = TeacherResult<std::shared_ptr<TeacherGradeDrafts>>;
    if (const auto *offline = dynamic_cast<const OfflineTeacherRepository *>(repository.get()))
        co_return R::ok(std::make_shared<TeacherGradeDrafts>(offline->vault()));
    if (auto store = TeacherDemoStores<TeacherGradeDrafts>::of(repository.get()))
        co_return R::ok(std::move(store));
    if (!repository || !repository->isDemo())
        co_return R::fail(refuse(message::noSecureStore));
    std::shared_ptr<TeacherVault> vault = TeacherVault::inMemory();
    QCoro::Task<Done> loading = vault->load();
    Done loaded = co_await std::move(loading);
    if (loaded.isError())
        co_return R::fail(loaded.error());
    // Another request may have registered one while the vault loaded.
    if (auto store = TeacherDemoStores<TeacherGradeDrafts>::of(repository.get()))
        co_return R::ok(std::move(store));
    // No suspension lies between the second lookup and remember(), so another request on this
    // thread can't register a store in between.
    auto store = std::make_shared<TeacherGradeDrafts>(std::move(vault));
    TeacherDemoStores<TeacherGradeDrafts>::remember(*repository, store);
    co_return R::ok(store);
}

TeacherResult<std::optional<TeacherGradeDraft>> TeacherGradeDrafts::get(const TeacherGradeTarget &target) const
{
    // A missing section comes back as null and ends as no draft.
    const Json drafts = m_vault->data().value("gradeDrafts", Json());
    std::optional<Json> stored;
    if (drafts.is_object()) {
        const auto it = drafts.find(json::toStd(target.key()));
        if (it != drafts.end())
            stored = *it;
    }
    return decode(stored, target);
}

// The marks are kept in the vault and not in this object, so a publication started through another
// TeacherGradeDrafts on the same vault is seen too.
Done TeacherGradeDrafts::checkIdle(const TeacherGradeTarget &target) const
{
    return m_vault->gradeTargetsInFlight().contains(target.key()) ? Done::fail(refuse(message::busy)) : Done::ok();
}

// Success means that a draft exists and has the caller's revision. Presence is tested first, so a
// missing draft asks for a save rather than reporting a change in another window.
TeacherGradeDrafts::Draft TeacherGradeDrafts::require(const TeacherGradeTarget &target, qint64 revision) const
{
    TeacherResult<std::optional<TeacherGradeDraft>> stored = get(target);
    if (stored.isError())
        return Draft::fail(stored.error());
    if (!stored.value())
        return Draft::fail(refuse(message::saveFirst));
    if (Done revised = checkRevision(stored.value(), revision); revised.isError())
        return Draft::fail(revised.error());
    return Draft::ok(*stored.value());
}

// The single way drafts are written here. The vault hands the callback the entry as stored when
// the edit runs, so change must repeat the checks that matter instead of trusting what was read
// before the wait. A failure from change is passed on to the vault in place of new JSON, and comes
// back to the caller.
QCoro::Task<TeacherGradeDrafts::Draft> TeacherGradeDrafts::edit(TeacherGradeTarget target, Change change)
{
    // The vault's callback returns JSON only, so the typed draft travels out through this shared
    // slot. It is read only after the update succeeded; after a failed check it is still empty.
    auto result = std::make_shared<std::optional<TeacherGradeDraft>>();
    QCoro::Task<Done> updating = m_vault->updateGradeDraft(
        target.key(), [target, change = std::move(change), result](std::optional<Json> stored) -> TeacherResult<Json> {
            TeacherResult<std::optional<TeacherGradeDraft>> current = decode(stored, target);
            if (current.isError())
                return TeacherResult<Json>::fail(current.error());
            Draft changed = change(current.value());
            if (changed.isError())
                return TeacherResult<Json>::fail(changed.error());
            *result = changed.value();
            return TeacherResult<Json>::ok(changed.value().toJson());
        });
    Done updated = co_await std::move(updating);
    if (updated.isError())
        co_return Draft::fail(updated.error());
    co_return Draft::ok(std::move(**result));
}

// Creates the draft or changes its text, without contacting Moodle. The context is optional:
// without one a new draft has no baseline, and publishing stays refused until rebase() sets it. A
// cached context is accepted here, because publishing compares the fingerprint with a fresh one
// anyway.
QCoro::Task<TeacherGradeDrafts::Draft> TeacherGradeDrafts::save(TeacherGradeTarget target, QString gradeInput,
                                                                QString comment, std::optional<TeacherGradeContext> context,
                                                                qint64 revision)
{
    if (Done checked = firstFailure({checkIdentity(target), checkIdle(target), checkText(gradeInput, comment)});
        checked.isError())
        co_return Draft::fail(checked.error());
    if (context && (!(context->target == target) || context->fingerprint.isEmpty()))
        co_return Draft::fail(refuse(message::contextOfOther));
    const std::shared_ptr<TeacherVault> vault = m_vault;
    // The callback copies what it needs, the vault pointer included, and doesn't use this object.
    QCoro::Task<Draft> editing = edit(target, [=](std::optional<TeacherGradeDraft> stored) -> Draft {
        // Asked again because a publication may have begun while this edit waited for its turn.
        if (vault->gradeTargetsInFlight().contains(target.key()))
            return Draft::fail(refuse(message::busy));
        if (Done checked = firstFailure({checkRevision(stored, revision), checkEditable(stored)}); checked.isError())
            return Draft::fail(checked.error());
        if (stored) {
            // A saved draft keeps its baseline; save() never moves it. A draft stored without one
            // also compares unequal to a given context, so attaching a baseline goes through
            // rebase() as well.
            if (context && stored->baselineFingerprint != context->fingerprint)
                return Draft::fail(refuse(message::workChanged));
            TeacherGradeDraft changed = next(*stored);
            changed.gradeInput = gradeInput;
            changed.comment = comment;
            return Draft::ok(std::move(changed));
        }
        TeacherGradeDraft created;
        created.target = target;
        created.gradeInput = gradeInput;
        created.comment = comment;
        // The caller passed 0 for the missing draft; from now on it has to pass 1.
        created.revision = 1;
        created.state = TeacherGradeDraftState::draft;
        created.savedAt = SystemClock().now().toUtc();
        if (context) {
            created.baselineFingerprint = context->fingerprint;
            created.baselineScale = context->scale;
        }
        return Draft::ok(std::move(created));
    });
    co_return co_await std::move(editing);
}

// Runs one action for a target while that target is marked as in flight, which makes save(),
// rebase() and a second publication answer busy. An offline repository must use this very vault,
// otherwise the draft of one account could be published through another. Without an offline
// repository only a demo one is accepted.
QCoro::Task<TeacherGradeDrafts::Draft> TeacherGradeDrafts::withPublication(TeacherGradeTarget target,
                                                                           std::shared_ptr<TeacherRepository> repository,
                                                                           Action action)
{
    auto *offline = dynamic_cast<OfflineTeacherRepository *>(repository.get());
    if (offline && offline->vault() != m_vault)
        co_return Draft::fail(refuse(message::otherAccount));
    if (!offline && (!repository || !repository->isDemo()))
        co_return Draft::fail(refuse(message::noAccountStore));
    const std::shared_ptr<TeacherVault> vault = m_vault;
    const QString key = target.key();
    if (vault->gradeTargetsInFlight().contains(key))
        co_return Draft::fail(refuse(message::busy));
    // Follows the test directly, with no suspension between them, so two publications on this
    // thread can't both pass it.
    vault->gradeTargetsInFlight().insert(key);
    // Only a starting value; both branches below replace it.
    Draft result = Draft::fail(refuse(message::busy));
    if (offline) {
        // The offline repository runs the action inside its own grading publication, while the
        // demo branch awaits it directly.
        QCoro::Task<Draft> leased = offline->withGradingPublication<TeacherGradeDraft>(action);
        result = co_await std::move(leased);
    } else {
        QCoro::Task<Draft> running = action();
        result = co_await std::move(running);
    }
    // A failed result passes here as well; a mark left behind would keep the target busy.
    vault->gradeTargetsInFlight().remove(key);
    co_return result;
}

// Binds one of the run methods to its arguments and hands it to withPublication(). The lambda
// copies the shared repository pointer but holds this object by plain pointer, so the caller must
// keep the object alive until the task ends.
QCoro::Task<TeacherGradeDrafts::Draft> TeacherGradeDrafts::publication(TeacherGradeTarget target,
                                                                       std::shared_ptr<TeacherRepository> repository,
                                                                       qint64 revision, Step step)
{
    return withPublication(target, repository, [this, target, repository, revision, step] {
        return (this->*step)(target, repository, revision);
    });
}

// Success doesn't mean that the grade is in Moodle. The returned draft is confirmed if the
// read-back showed the grade and may otherwise still be uncertain, so the caller has to look at
// its state.
QCoro::Task<TeacherGradeDrafts::Draft>
TeacherGradeDrafts::publish(TeacherGradeTarget target, std::shared_ptr<TeacherRepository> repository, qint64 revision)
{
    return publication(std::move(target), std::move(repository), revision, &TeacherGradeDrafts::runPublish);
}

// A successful answer still goes through checkFresh(), so one marked as cached or lacking a
// fingerprint becomes a failure here.
QCoro::Task<TeacherResult<TeacherGradeContext>>
TeacherGradeDrafts::freshContext(TeacherGradeTarget target, std::shared_ptr<TeacherRepository> repository)
{
    QCoro::Task<TeacherResult<TeacherGradeContext>> reading = repository->gradingContext(target, true);
    TeacherResult<TeacherGradeContext> fresh = co_await std::move(reading);
    if (fresh.isOk()) {
        if (Done checked = checkFresh(target, fresh.value()); checked.isError())
            co_return TeacherResult<TeacherGradeContext>::fail(checked.error());
    }
    co_return fresh;
}

// Failures of require() are passed on unchanged; otherwise is used only when the draft exists at
// this revision but in another state.
TeacherGradeDrafts::Draft TeacherGradeDrafts::requireState(const TeacherGradeTarget &target, qint64 revision,
                                                           TeacherGradeDraftState state, const QString &otherwise) const
{
    Draft draft = require(target, revision);
    if (draft.isOk() && draft.value().state != state)
        return Draft::fail(refuse(otherwise));
    return draft;
}

// The order is what protects against a lost or doubled grade: check the stored draft, read Moodle
// afresh, compare it with the baseline, validate the grade and comment, store the attempt as
// uncertain, send, then read back. Everything before the store can fail and leave the draft as it
// was. Publishing revision 3 stores the attempt as 4, and a confirmation makes it 5.
QCoro::Task<TeacherGradeDrafts::Draft>
TeacherGradeDrafts::runPublish(TeacherGradeTarget target, std::shared_ptr<TeacherRepository> repository, qint64 revision)
{
    Draft required = require(target, revision);
    if (required.isError())
        co_return required;
    const TeacherGradeDraft draft = required.value();
    if (Done editable = checkEditable(draft); editable.isError())
        co_return Draft::fail(editable.error());
    // A draft saved without a context has nothing to compare the fresh state with, so the work
    // must be checked first.
    if (!draft.baselineFingerprint)
        co_return Draft::fail(refuse(message::checkFirst));
    QCoro::Task<TeacherResult<TeacherGradeContext>> reading = freshContext(target, repository);
    TeacherResult<TeacherGradeContext> fresh = co_await std::move(reading);
    if (fresh.isError())
        co_return Draft::fail(fresh.error());
    const TeacherGradeContext context = fresh.value();
    if (context.blockReason)
        co_return Draft::fail(refuse(*context.blockReason));
    // The grade was written against the state recorded in the draft. If Moodle now shows another
    // fingerprint, the teacher has to look again and rebase() before sending.
    if (context.fingerprint != *draft.baselineFingerprint)
        co_return Draft::fail(refuse(message::changedInMoodle));
    const std::optional<double> grade = parseTeacherGradeInput(draft.gradeInput);
    if (!grade)
        co_return Draft::fail(refuse(gradeMessage(context)));
    // Tested apart from the range so that too many decimals get their own explanation; a parse
    // failure and a grade the context rejects share one text.
    if (!teacherGradeHasSupportedPrecision(*grade))
        co_return Draft::fail(refuse(message::precision));
    if (!context.acceptsGrade(*grade))
        co_return Draft::fail(refuse(gradeMessage(context)));
    // Sent and stored in this form, because readBack() normalizes Moodle's feedback the same way
    // before comparing. The raw comment would differ wherever normalizing changes it.
    const QString comment = normalizeTeacherGradeComment(draft.comment);
    if (Done text = checkText(draft.gradeInput, draft.comment); text.isError())
        co_return Draft::fail(text.error());
    // Refused rather than dropped, so a grade isn't published while its comment silently stays
    // behind. A comment that is empty after normalizing doesn't block the grade.
    if (!context.supportsComment && !comment.isEmpty())
        co_return Draft::fail(refuse(message::noComments));

    // Recorded with the attempt, so the read-back can tell whether the same number still refers to
    // the same scale.
    const std::optional<QString> scale = teacherScaleFingerprint(context.scale);
    // Stored before anything is sent. If the program stops or the answer is lost, the draft is
    // found as uncertain, and checkEditable() blocks a second send until reconcile() has looked at
    // Moodle.
    QCoro::Task<Draft> storing = edit(target, [=](std::optional<TeacherGradeDraft> stored) -> Draft {
        if (Done checked = firstFailure({checkRevision(stored, revision), checkEditable(stored)}); checked.isError())
            return Draft::fail(checked.error());
        // Both checks above accept a missing draft at revision 0, and next() needs one to copy.
        if (!stored)
            return Draft::fail(refuse(message::gone));
        TeacherGradeDraft attempt = next(*stored);
        attempt.state = TeacherGradeDraftState::uncertain;
        attempt.attemptedGrade = *grade;
        attempt.attemptedComment = comment;
        attempt.attemptedScaleFingerprint = scale;
        return Draft::ok(std::move(attempt));
    });
    // If the attempt can't be stored, the grade isn't sent.
    Draft attempted = co_await std::move(storing);
    if (attempted.isError())
        co_return attempted;

    // What the save answers decides nothing: the read-back does.
    QCoro::Task<TeacherResult<std::monostate>> saving =
        repository->saveGrade(TeacherGradeCommand{target, *grade, comment, context.fingerprint});
    (void)co_await std::move(saving);
    // Takes the draft just stored, since its revision and attempted values are what the
    // confirmation is checked against.
    QCoro::Task<Draft> checking = readBack(attempted.value(), repository);
    co_return co_await std::move(checking);
}

// Compares Moodle's current state with the attempted values and confirms the draft on a full
// match. A failed read or a mismatch isn't returned as an error: the draft stays uncertain and can
// be checked again.
QCoro::Task<TeacherGradeDrafts::Draft> TeacherGradeDrafts::readBack(TeacherGradeDraft draft,
                                                                    std::shared_ptr<TeacherRepository> repository)
{
    QCoro::Task<TeacherResult<TeacherGradeContext>> reading = freshContext(draft.target, repository);
    TeacherResult<TeacherGradeContext> fresh = co_await std::move(reading);
    if (fresh.isOk()) {
        const TeacherGradeContext &context = fresh.value();
        // Both grades must be present, since two empty ones would otherwise compare equal and
        // confirm nothing. The numbers are compared exactly, so a grade that Moodle returns even
        // slightly changed leaves the draft uncertain.
        const bool shown = !context.blockReason && teacherScaleFingerprint(context.scale) == draft.attemptedScaleFingerprint
                           && context.currentGrade && draft.attemptedGrade && *context.currentGrade == *draft.attemptedGrade
                           && normalizeTeacherGradeComment(context.feedback) == draft.attemptedComment;
        if (shown) {
            const qint64 revision = draft.revision;
            QCoro::Task<Draft> confirming = edit(draft.target, [revision](std::optional<TeacherGradeDraft> stored) -> Draft {
                // The stored draft must still be the very attempt that was read back; a result for
                // an older revision can't confirm a newer one.
                if (Done checked = checkStoredState(stored, revision, TeacherGradeDraftState::uncertain); checked.isError())
                    return Draft::fail(checked.error());
                TeacherGradeDraft confirmed = next(*stored);
                confirmed.state = TeacherGradeDraftState::confirmed;
                return Draft::ok(std::move(confirmed));
            });
            Draft confirmed = co_await std::move(confirming);
            if (confirmed.isOk())
                co_return confirmed;
        }
    }
    // Also reached when storing the confirmation failed. It returns the draft as stored, or a
    // failure if the revision has moved on in the meantime.
    co_return require(draft.target, draft.revision);
}

QCoro::Task<TeacherGradeDrafts::Draft>
TeacherGradeDrafts::reconcile(TeacherGradeTarget target, std::shared_ptr<TeacherRepository> repository, qint64 revision)
{
    return publication(std::move(target), std::move(repository), revision, &TeacherGradeDrafts::runReconcile);
}

// Sends nothing; it only repeats the read-back for an attempt left uncertain. Without a match the
// revision stays the same, so the caller can try again with the same number.
QCoro::Task<TeacherGradeDrafts::Draft>
TeacherGradeDrafts::runReconcile(TeacherGradeTarget target, std::shared_ptr<TeacherRepository> repository, qint64 revision)
{
    Draft draft = requireState(target, revision, TeacherGradeDraftState::uncertain, message::nothingToCheck);
    if (draft.isError())
        co_return draft;
    QCoro::Task<Draft> checking = readBack(draft.value(), repository);
    co_return co_await std::move(checking);
}

QCoro::Task<TeacherGradeDrafts::Draft>
TeacherGradeDrafts::startNew(TeacherGradeTarget target, std::shared_ptr<TeacherRepository> repository, qint64 revision)
{
    return publication(std::move(target), std::move(repository), revision, &TeacherGradeDrafts::runStartNew);
}

// Turns a confirmed draft into an editable one that starts from what Moodle shows now, not from
// the text published earlier. The same entry is reused with the next revision, so the confirmed
// draft is replaced.
QCoro::Task<TeacherGradeDrafts::Draft>
TeacherGradeDrafts::runStartNew(TeacherGradeTarget target, std::shared_ptr<TeacherRepository> repository, qint64 revision)
{
    Draft draft = requireState(target, revision, TeacherGradeDraftState::confirmed, message::newAfterConfirmed);
    if (draft.isError())
        co_return draft;
    QCoro::Task<TeacherResult<TeacherGradeContext>> reading = freshContext(target, repository);
    TeacherResult<TeacherGradeContext> fresh = co_await std::move(reading);
    if (fresh.isError())
        co_return Draft::fail(fresh.error());
    const TeacherGradeContext context = fresh.value();
    // A grade of 85 becomes the input 85.0, and a work without a grade starts with an empty input.
    const QString gradeInput = context.currentGrade ? decimalText(*context.currentGrade) : QString();
    // Feedback read from Moodle can be longer than a draft may hold; it is refused rather than
    // cut, so that no text is lost on the next publication.
    if (Done text = checkText(gradeInput, context.feedback); text.isError())
        co_return Draft::fail(text.error());
    QCoro::Task<Draft> editing = edit(target, [=](std::optional<TeacherGradeDraft> stored) -> Draft {
        if (Done checked = checkStoredState(stored, revision, TeacherGradeDraftState::confirmed); checked.isError())
            return Draft::fail(checked.error());
        TeacherGradeDraft renewed = next(*stored);
        renewed.gradeInput = gradeInput;
        renewed.comment = context.feedback;
        renewed.baselineFingerprint = context.fingerprint;
        renewed.baselineScale = context.scale;
        renewed.state = TeacherGradeDraftState::draft;
        // next() copied these from the confirmed attempt. They describe that publication and have
        // no meaning for a draft that hasn't been sent yet.
        renewed.attemptedGrade.reset();
        renewed.attemptedComment.reset();
        renewed.attemptedScaleFingerprint.reset();
        return Draft::ok(std::move(renewed));
    });
    co_return co_await std::move(editing);
}

// Moves the baseline to a context that has just been read, after the teacher has seen what
// changed; the next publish() then compares against it. The context must be fresh, unlike in
// save(). A block reason isn't examined here, as publishing tests it on its own read.
QCoro::Task<TeacherGradeDrafts::Draft> TeacherGradeDrafts::rebase(TeacherGradeTarget target, TeacherGradeContext context,
                                                                  qint64 revision)
{
    if (Done checked = firstFailure({checkIdle(target), checkFresh(target, context)}); checked.isError())
        co_return Draft::fail(checked.error());
    const std::shared_ptr<TeacherVault> vault = m_vault;
    QCoro::Task<Draft> editing = edit(target, [=](std::optional<TeacherGradeDraft> stored) -> Draft {
        // The test before the queue may be out of date by the time this runs, and moving the
        // baseline under a running publication would change the revision it relies on.
        if (vault->gradeTargetsInFlight().contains(target.key()))
            return Draft::fail(refuse(message::busy));
        if (Done checked = firstFailure({checkRevision(stored, revision), checkEditable(stored)}); checked.isError())
            return Draft::fail(checked.error());
        // The checks above let a missing draft through at revision 0, but there must be one to
        // rebase.
        if (!stored)
            return Draft::fail(refuse(message::saveFirst));
        TeacherGradeDraft rebased = next(*stored);
        rebased.baselineFingerprint = context.fingerprint;
        rebased.baselineScale = context.scale;
        // A scale grade is chosen from a list, so the old input could mean another item after the
        // scale changed. The input is cleared to make the teacher choose again; the comment is
        // kept.
        if (teacherScaleFingerprint(stored->baselineScale) != teacherScaleFingerprint(context.scale))
            rebased.gradeInput.clear();
        return Draft::ok(std::move(rebased));
    });
    co_return co_await std::move(editing);
}

} // namespace kelmor::teacher
