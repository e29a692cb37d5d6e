/*
 * Runs a screen on which a teacher types a grade and comment for one submission attempt, keeps
 * them as a local draft and sends them to Moodle on request. Opening reads the stored draft first
 * and the grading context second; edits mark the text dirty, and a timer or an explicit flush
 * stores it through one save queue. Review, publication, result check and new draft go through
 * run(), which holds m_busy so that they exclude each other and block typing. Coroutines hold the
 * editor by QPointer and test it after each wait, because the screen can close meanwhile.
 * Questions to the teacher are Deferred values that a later call from the screen completes.
 */
#include "teacher_app/presentation/grading/teacher_grade_editor.h"

#include "core/async/fire_and_forget.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/lifecycle/pending_saves.h"
#include "core/navigation/routes.h"
#include "core/state/core_providers.h"
#include "teacher_app/data/teacher_offline_repository.h"
#include "teacher_app/presentation/kit/teacher_screen_request.h"

#include <algorithm>
#include <cmath>

namespace kelmor::teacher {

namespace {

const QString kGradeActionFailed = QStringLiteral("Не удалось выполнить действие. Текст остаётся в редакторе. Повторите попытку.");
const QString kNoGrade = QStringLiteral("оценки нет");

// Lets remark() join a new line to the comment without leaving blanks or empty lines between them.
// Text made only of spaces becomes empty.
QString withoutTrailingSpace(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

// An absent grade is worded differently from a grade of 0, which goes through gradeLabel() like
// any other number.
QString moodleGradeText(const TeacherGradeContext &context)
{
    return context.currentGrade ? context.gradeLabel(*context.currentGrade) : kNoGrade;
}

// Takes the QPointer by value, since the coroutine may still be waiting after the caller's copy is
// gone. An editor closed by then has nothing to store here.
QCoro::Task<> flushBeforeExit(QPointer<TeacherGradeEditorController> editor)
{
    if (!editor)
        co_return;
    QCoro::Task<TeacherResult<std::monostate>> saving = editor->flush();
    co_await std::move(saving);
}

// The Deferred is taken by value: copies share one outcome, so the wait does not depend on the
// editor that handed it out.
QCoro::Task<> awaitDone(async::Deferred<void> done)
{
    co_await done;
}

// Turns a save into a task without a result for fireAndForget(). Dropping the failure here does
// not hide it, because saveStep() has already put it into the message on screen.
QCoro::Task<> ignoreOutcome(QCoro::Task<TeacherResult<std::monostate>> task)
{
    co_await std::move(task);
}

} // namespace

// Checks the typed grade against the context before anything is sent; nullopt means no objection.
// With points and a maximum of 100, "150" and an unreadable text both get the range message. With
// a scale, the number has to be one that the context accepts.
std::optional<QString> gradeEditorLocalCheck(const QString &input, const TeacherGradeContext &context)
{
    const std::optional<double> parsed = parseTeacherGradeInput(input);
    if (!context.scale) {
        if (!parsed || !std::isfinite(*parsed) || *parsed < 0 || *parsed > context.maxGrade)
            return QStringLiteral("Введите оценку от 0 до ") + teacherNumberText(context.maxGrade) + u'.';
    } else if (!parsed || !context.acceptsGrade(*parsed)) {
        return QStringLiteral("Выберите оценку из шкалы Moodle.");
    }
    // Both branches above return when parsing failed, so the value can be dereferenced here. The
    // size test only picks the wording: 100000.5 under a larger maximum is told about the limit,
    // while a small number is told about its decimal places.
    if (!teacherGradeHasSupportedPrecision(*parsed))
        return std::abs(*parsed) > 99999.99999 ? QStringLiteral("Оценка не должна превышать 99999,99999.")
                                                : QStringLiteral("В оценке можно указать не больше 5 знаков после запятой.");
    return std::nullopt;
}

// Words the grade by the scale stored in the draft, not by Moodle's current one, so a choice made
// before a scale change keeps the label the teacher saw. Without a scale the typed text is
// returned as it stands.
QString draftGradeLabel(const TeacherGradeDraft &draft)
{
    if (teacherTrimmed(draft.gradeInput).isEmpty())
        return QStringLiteral("оценка не заполнена");
    if (!draft.baselineScale)
        return draft.gradeInput;
    const std::optional<double> parsed = parseTeacherGradeInput(draft.gradeInput);
    if (!parsed)
        return QStringLiteral("оценка не выбрана");
    if (const std::optional<TeacherGradeScaleItem> item = draft.baselineScale->itemForGrade(*parsed))
        return teacherScaleLabelText(item->label);
    // The number can be read but the draft's own scale has no item for it, which is kept apart
    // from a grade that was not chosen.
    return QStringLiteral("Значение отсутствует в сохранённой шкале");
}

// Work starts at once: initialize() runs up to its first wait inside this constructor. m_target is
// built from m_assignment and m_submission, so both have to be initialised before it, and
// initialisation follows the declaration order in the class, not the order of this list.
TeacherGradeEditorController::TeacherGradeEditorController(state::ProviderContainer &container,
                                                           std::shared_ptr<TeacherRepository> repository,
                                                           TeachingAssignment assignment, TeachingSubmission submission,
                                                           QString displayName, QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_repository(std::move(repository))
    , m_assignment(std::move(assignment))
    , m_submission(std::move(submission))
    , m_displayName(std::move(displayName))
    , m_target(TeacherGradeTarget::from(m_assignment, m_submission))
    , m_scheduler(container.read(schedulerProvider))
    , m_appearance(container.read(teacherAppearanceProvider))
    , m_banner(new TeacherOfflineBannerController(container, m_repository, this))
{
    // The window leaving the foreground stores what is typed.
    connect(container.read(appLifecycleProvider).get(), &AppLifecycle::stateChanged, this,
            [this](AppLifecycleState state) {
                if (state == AppLifecycleState::hidden || state == AppLifecycleState::minimized)
                    flushQuietly();
            });
    QPointer<TeacherGradeEditorController> self(this);
    // The exit save is registered with a QPointer rather than with this, so the registration does
    // not keep the editor alive. The returned function takes it back and is called in the
    // destructor.
    m_unregisterExitSave = container.read(pendingSavesProvider)->add([self]() { return flushBeforeExit(self); });
    async::fireAndForget(initialize(self), QStringLiteral("grade editor start"));
}

TeacherGradeEditorController::~TeacherGradeEditorController()
{
    // Changes the number that loadContext() compares after each wait, so a load still under way no
    // longer counts as the current one.
    ++m_loadGeneration;
    m_autosave.cancel();
    if (m_unregisterExitSave)
        m_unregisterExitSave();
    // Whatever waits for the teacher's answer ends without one.
    if (m_answer)
        m_answer->complete(std::nullopt);
    if (m_sheet)
        m_sheet->complete(std::nullopt);
}

// The controller is created without a parent and given to the navigator both as the route's
// "controller" value, which the screen works with, and as the separate last argument.
std::optional<Navigator::Route> TeacherGradeEditorController::open(state::ProviderContainer &container,
                                                                   std::shared_ptr<TeacherRepository> repository,
                                                                   const TeachingAssignment &assignment,
                                                                   const TeachingSubmission &submission,
                                                                   const QString &displayName)
{
    const std::shared_ptr<Navigator> navigator = container.read(navigatorProvider);
    auto *controller = new TeacherGradeEditorController(container, std::move(repository), assignment, submission,
                                                        displayName);
    return navigator->push(routes::teacherGradeEditor,
                           {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}}, controller);
}

// Completes on every way out of initialize(), including a store that failed to open and an editor
// that closed early. It means the start is over, not that it succeeded.
QCoro::Task<> TeacherGradeEditorController::initialized() const
{
    return awaitDone(m_initialized);
}

// --- Derived values ---

QString TeacherGradeEditorController::attemptLine() const
{
    // Attempt numbers start at 0 in the data and at 1 on screen: attemptnumber 0 is shown as
    // "Попытка 1".
    return QStringLiteral("Попытка ") + QString::number(m_submission.attemptnumber + 1);
}

// No draft yet counts as editable, because the first save creates it. A draft in another state,
// such as uncertain or confirmed, is locked until startNew() or a result check changes that state.
bool TeacherGradeEditorController::editable() const
{
    return !m_draft || m_draft->state == TeacherGradeDraftState::draft;
}

QString TeacherGradeEditorController::draftState() const
{
    return m_draft ? nameOf(m_draft->state) : QStringLiteral("none");
}

// As soon as a draft exists its own baseline scale is used, even when that is empty and the
// context has one; there is no fallback. The result refers into m_draft or m_context, so it must
// not be kept across a wait or a change of either. The static empty value gives the reference
// something to point to when neither exists.
const std::optional<TeacherGradeScale> &TeacherGradeEditorController::workingScale() const
{
    static const std::optional<TeacherGradeScale> none;
    if (m_draft)
        return m_draft->baselineScale;
    return m_context ? m_context->scale : none;
}

// Needs both a draft and a context; while either is missing, no change is reported.
bool TeacherGradeEditorController::scaleChanged() const
{
    return m_draft && m_context && scaleFingerprint(m_draft->baselineScale) != scaleFingerprint(m_context->scale);
}

// True when there is no scale to choose from and the reason is not a scale change, which
// scaleChanged() reports separately.
bool TeacherGradeEditorController::scaleMissing() const
{
    return !workingScale() && !scaleChanged();
}

// Publication is held back in three cases: the last attempt to publish failed, the scale moved, or
// the draft was based on another context than the one now loaded. A draft without a baseline
// fingerprint also differs from any context. With no context loaded, only the first case can
// apply.
bool TeacherGradeEditorController::needsReview() const
{
    if (m_reviewRequired || scaleChanged())
        return true;
    return m_draft && m_context && m_draft->baselineFingerprint != std::optional<QString>(m_context->fingerprint);
}

// Decides between scale and points from the most specific source to the least: the draft, then the
// context, then the assignment. A context with a positive maximum settles it as points. Only when
// neither helps does the assignment's sign decide: Moodle stores a scale as a negative grade, so
// -3 means a scale and 100 means points.
bool TeacherGradeEditorController::scaleEditor() const
{
    if (m_draft && m_draft->baselineScale)
        return true;
    if (m_context && m_context->scale)
        return true;
    if (m_context && m_context->maxGrade > 0)
        return false;
    return m_assignment.grade < 0;
}

QString TeacherGradeEditorController::gradeHeading() const
{
    if (scaleEditor())
        return QStringLiteral("Оценка по шкале");
    if (m_context && m_context->maxGrade > 0)
        return QStringLiteral("Оценка из ") + teacherNumberText(m_context->maxGrade);
    return QStringLiteral("Оценка");
}

QString TeacherGradeEditorController::cachedNotice() const
{
    if (!m_context || !m_context->cached)
        return {};
    return QStringLiteral("Показаны сохранённые настройки оценивания. Перед отправкой приложение сверит их с Moodle.");
}

QString TeacherGradeEditorController::blockNotice() const
{
    if (!m_context || !m_context->blockReason)
        return {};
    return *m_context->blockReason + QStringLiteral(" Черновик можно сохранить; оценивание доступно в Moodle.");
}

// Shown for scale grading only, and hidden once the draft is confirmed, when confirmedLine() shows
// the grade instead.
QString TeacherGradeEditorController::moodleGradeLine() const
{
    if (!m_context || !m_context->scale || (m_draft && m_draft->state == TeacherGradeDraftState::confirmed))
        return {};
    return QStringLiteral("Сейчас в Moodle: ") + moodleGradeText(*m_context);
}

// A number that cannot be read or has no item in the working scale shows the same invitation as an
// empty field, so no label appears for a grade the scale does not contain.
QString TeacherGradeEditorController::scalePickerLabel() const
{
    const QString choose = QStringLiteral("Выберите оценку");
    if (teacherTrimmed(m_grade).isEmpty())
        return choose;
    const std::optional<TeacherGradeScale> &scale = workingScale();
    if (!scale)
        return QStringLiteral("Сначала сверьте шкалу с Moodle");
    if (const std::optional<double> parsed = parseTeacherGradeInput(m_grade))
        if (const std::optional<TeacherGradeScaleItem> item = scale->itemForGrade(*parsed))
            return teacherScaleLabelText(item->label);
    return choose;
}

// A changed scale closes the picker as well: its items would come from the draft's old baseline. A
// review moves the draft to the new scale and opens it again.
bool TeacherGradeEditorController::scalePickerEnabled() const
{
    return storeOpen() && workingScale() && editable() && !m_busy && !m_leaving && !m_loading && !scaleChanged();
}

QString TeacherGradeEditorController::confirmedLine() const
{
    if (!m_draft || m_draft->state != TeacherGradeDraftState::confirmed)
        return {};
    return QStringLiteral("Подтверждённая оценка: ") + draftGradeLabel(*m_draft);
}

// Does not look at the draft's state or at the grade itself. publish() adds the editable() test,
// and publishDraft() checks the number, so an empty or wrong grade is answered with a message
// instead of a disabled button.
bool TeacherGradeEditorController::publishEnabled() const
{
    return storeOpen() && m_context && !m_context->blockReason && !needsReview() && !m_busy && !m_loading;
}

// The order of the tests matters. Leaving also sets m_busy, so it has to come first or the screen
// would claim to be checking Moodle. The uncertain and confirmed states come before the saving and
// dirty texts, since the outcome of a send matters more than the state of the local copy.
QString TeacherGradeEditorController::status() const
{
    if (m_leaving)
        return QStringLiteral("Сохраняем черновик…");
    if (m_busy)
        return QStringLiteral("Проверяем Moodle…");
    if (m_draft && m_draft->state == TeacherGradeDraftState::uncertain)
        return QStringLiteral(
            "Результат отправки пока не подтверждён. Повторная отправка заблокирована; проверьте результат.");
    if (m_draft && m_draft->state == TeacherGradeDraftState::confirmed)
        return demo() ? QStringLiteral("Результат сохранён в демонстрации.")
                      : QStringLiteral("Оценка и отзыв подтверждены в Moodle.");
    if (m_saving)
        return QStringLiteral("Сохраняем черновик…");
    if (m_dirty)
        return QStringLiteral("Есть несохранённые изменения.");
    if (!m_draft)
        return QStringLiteral("Черновик будет сохраняться автоматически. Отправка — только по вашей команде.");
    return QStringLiteral("Черновик сохранён на компьютере. В Moodle ещё не отправлен.");
}

QVariantList TeacherGradeEditorController::scaleItems() const
{
    QVariantList rows;
    const std::optional<TeacherGradeScale> &scale = workingScale();
    if (!scale)
        return rows;
    // The selected mark compares with m_sheetChoice, which is empty when the current grade is not
    // a whole number; then no row is marked.
    for (const TeacherGradeScaleItem &item : scale->items())
        rows.append(QVariantMap{{QStringLiteral("number"), item.id},
                                {QStringLiteral("label"), teacherScaleLabelText(item.label)},
                                {QStringLiteral("selected"), m_sheetChoice == item.id}});
    return rows;
}

// --- Editing and saving ---

void TeacherGradeEditorController::editGrade(const QString &text)
{
    // A field that reports back the text it was just given is not an edit; without this test,
    // filling the editor from Moodle could mark it dirty and create a draft.
    if (text == m_grade)
        return;
    if (!storeOpen() || !editable() || m_busy || m_leaving) {
        Q_EMIT changed(); // the field shows the kept text again
        return;
    }
    // Longer input is cut, not refused. The changed signal sent by changedByEdit() then makes the
    // field show the shortened text.
    m_grade = text.left(TeacherGradeDraft::kMaxGradeInputLength);
    changedByEdit();
}

void TeacherGradeEditorController::editComment(const QString &text)
{
    if (text == m_comment)
        return;
    if (!storeOpen() || !editable() || m_busy || m_leaving) {
        Q_EMIT changed();
        return;
    }
    m_comment = text.left(TeacherGradeDraft::kMaxCommentLength);
    changedByEdit();
}

// Common end of every change to the text. The counter lets a running save notice newer edits, and
// the timer starts again with each change, so the automatic save comes kAutosaveDelay after the
// last one rather than after the first.
void TeacherGradeEditorController::changedByEdit()
{
    ++m_editCount;
    m_dirty = true;
    m_message.clear();
    m_autosave.cancel();
    m_autosave = m_scheduler->singleShot(kAutosaveDelay, this, [this]() { flushQuietly(); });
    Q_EMIT changed();
}

void TeacherGradeEditorController::flushQuietly()
{
    async::fireAndForget(ignoreOutcome(flush()), QStringLiteral("grade draft save"));
}

void TeacherGradeEditorController::saveDraft()
{
    flushQuietly();
}

// Cancels the planned automatic save, which this one replaces. The queued step reads the text when
// it runs, not when it is requested, so a second request finds nothing dirty and ends as a success
// unless something was typed in between.
QCoro::Task<TeacherResult<std::monostate>> TeacherGradeEditorController::flush()
{
    m_autosave.cancel();
    QPointer<TeacherGradeEditorController> self(this);
    return m_saves.enqueue<Outcome>([self]() { return saveStep(self); });
}

// One save from the queue. Success also covers having nothing to do: no editor, no unsaved edit,
// or a draft that is locked. On failure m_dirty stays set, so the next flush tries again.
QCoro::Task<TeacherResult<std::monostate>> TeacherGradeEditorController::saveStep(QPointer<TeacherGradeEditorController> self)
{
    // A screen that has gone stores nothing; its close guard stored the edits first.
    if (!self || !self->m_dirty || !self->editable())
        co_return Outcome::ok({});
    // Edits can exist before the store is open; they stay dirty, and the caller gets a failure
    // instead of a false success.
    if (!self->m_drafts) {
        const TeacherFailure failure = TeacherFailure::state(QStringLiteral("Хранилище ещё не открыто. Дождитесь загрузки."));
        self->setMessage(failure);
        Q_EMIT self->changed();
        co_return Outcome::fail(failure);
    }
    // Remembers which edits this save covers. If the count is 7 here and a key pressed during the
    // wait makes it 8, the comparison below fails and the text stays dirty.
    const qint64 edits = self->m_editCount;
    self->m_saving = true;
    Q_EMIT self->changed();
    // This copy keeps the store alive through the wait, even when the editor is destroyed
    // meanwhile.
    const std::shared_ptr<TeacherGradeDrafts> drafts = self->m_drafts;
    // The context goes along with the first save only. Later saves pass none and give the revision
    // last seen, so typing does not move the draft to a newer context; that is left to the rebase
    // in reviewBase(). Revision 0 stands for no draft yet.
    QCoro::Task<TeacherResult<TeacherGradeDraft>> saving =
        drafts->save(self->m_target, self->m_grade, self->m_comment,
                     self->m_draft ? std::nullopt : self->m_context, self->m_draft ? self->m_draft->revision : 0);
    const TeacherResult<TeacherGradeDraft> saved = co_await std::move(saving);
    // The editor is gone but the caller still gets the real result of the write.
    if (!self)
        co_return saved.isOk() ? Outcome::ok({}) : Outcome::fail(saved.error());
    self->m_saving = false;
    if (saved.isError()) {
        self->setMessage(saved.error());
        Q_EMIT self->changed();
        co_return Outcome::fail(saved.error());
    }
    self->m_draft = saved.value();
    // Edits made during the save stay dirty; the next save stores them.
    if (self->m_editCount == edits)
        self->m_dirty = false;
    self->m_message.clear();
    Q_EMIT self->changed();
    co_return Outcome::ok({});
}

// With replaceText the fields take the stored text and count as saved. Without it only the draft's
// state and revision change and the fields stay as they are, as after a publication or a result
// check. The text has to be copied before the draft is moved from.
void TeacherGradeEditorController::acceptDraft(TeacherGradeDraft draft, bool replaceText)
{
    if (replaceText) {
        m_grade = draft.gradeInput;
        m_comment = draft.comment;
        m_dirty = false;
    }
    m_draft = std::move(draft);
}

void TeacherGradeEditorController::setMessage(const TeacherFailure &failure)
{
    m_message = teacherFailureText(failure, kGradeActionFailed);
}

// --- Start and context ---

QCoro::Task<> TeacherGradeEditorController::initialize(QPointer<TeacherGradeEditorController> self)
{
    // A copy of the shared outcome, so those waiting on initialized() are released even if the
    // editor closes during the opening.
    async::Deferred<void> done = self->m_initialized;
    const std::shared_ptr<TeacherRepository> repository = self->m_repository;
    QCoro::Task<TeacherResult<std::shared_ptr<TeacherGradeDrafts>>> opening = TeacherGradeDrafts::forRepository(repository);
    const TeacherResult<std::shared_ptr<TeacherGradeDrafts>> opened = co_await std::move(opening);
    if (!self) {
        done.complete();
        co_return;
    }
    std::optional<TeacherFailure> failure;
    if (opened.isError()) {
        failure = opened.error();
    } else {
        self->m_drafts = opened.value();
        const TeacherResult<std::optional<TeacherGradeDraft>> stored = self->m_drafts->get(self->m_target);
        if (stored.isError())
            failure = stored.error();
        else if (stored.value())
            self->acceptDraft(*stored.value(), true);
    }
    if (failure) {
        self->m_loading = false;
        self->setMessage(*failure);
        Q_EMIT self->changed();
        done.complete();
        co_return;
    }
    Q_EMIT self->changed();
    QCoro::Task<> loading = loadContext(self);
    co_await std::move(loading);
    done.complete();
}

// Refused while an action runs, because that action works with the context it found and loads a
// new one itself where it needs to.
void TeacherGradeEditorController::refresh()
{
    // A load under way is overtaken: only the newest one changes the screen.
    if (m_busy)
        return;
    // Only the teacher's own reload asks a site that has not answered again; an opening
    // keeps the failure marks, so the status row keeps saying the site is silent.
    if (auto *offline = dynamic_cast<OfflineTeacherRepository *>(m_repository.get()))
        offline->retryReadSources();
    async::fireAndForget(loadContext(QPointer<TeacherGradeEditorController>(this)), QStringLiteral("grading context"));
}

// Reads the grading context, storing unsaved text first. Actions call it directly while m_busy is
// set, when refresh() would refuse.
QCoro::Task<> TeacherGradeEditorController::loadContext(QPointer<TeacherGradeEditorController> self)
{
    if (!self)
        co_return;
    // Each load takes the next number and may change the screen only while it is the newest. If
    // load 1 still waits when load 2 starts, the answer to 1 is dropped, and m_loading stays set
    // until 2 ends.
    const qint64 generation = ++self->m_loadGeneration;
    self->m_loading = true;
    self->m_message.clear();
    Q_EMIT self->changed();
    const auto current = [&self, generation]() { return self && self->m_loadGeneration == generation; };

    // The save comes before the read, so a first save passes the context that was on screen while
    // the teacher typed, not one that arrived afterwards.
    if (self->m_dirty && self->editable()) {
        QCoro::Task<Outcome> saving = self->flush();
        const Outcome saved = co_await std::move(saving);
        if (saved.isError()) {
            if (current()) {
                // Without a context publishEnabled() is false, so text that could not be stored
                // cannot be sent either.
                self->m_context.reset();
                self->setMessage(saved.error());
                self->m_loading = false;
                Q_EMIT self->changed();
            }
            co_return;
        }
        if (!current())
            co_return;
    }
    const std::shared_ptr<TeacherRepository> repository = self->m_repository;
    // A cached answer is accepted here and announced by cachedNotice(); reviewBase() refuses one.
    QCoro::Task<TeacherResult<TeacherGradeContext>> reading = repository->gradingContext(self->m_target, false);
    const TeacherResult<TeacherGradeContext> context = co_await std::move(reading);
    if (!current())
        co_return;
    if (context.isOk()) {
        self->m_context = context.value();
        // Moodle's grade and feedback fill an editor that has no draft and nothing typed;
        // that is not an edit and stores nothing.
        if (!self->m_draft && !self->m_dirty) {
            const TeacherGradeContext &read = *self->m_context;
            // A missing grade leaves the field empty instead of showing 0, which would look like a
            // grade.
            self->m_grade = read.currentGrade ? teacherNumberText(*read.currentGrade) : QString();
            self->m_comment = read.feedback;
        }
    } else {
        self->m_context.reset();
        self->setMessage(context.error());
    }
    self->m_loading = false;
    Q_EMIT self->changed();
}

// --- Moodle actions ---

void TeacherGradeEditorController::review()
{
    async::fireAndForget(run(QPointer<TeacherGradeEditorController>(this), &reviewBase), QStringLiteral("grade review"));
}

// Tests again what the button shows, since the state may have changed by the time of the call, and
// adds editable(): a confirmed or uncertain draft must not be sent again.
void TeacherGradeEditorController::publish()
{
    if (!publishEnabled() || !editable())
        return;
    async::fireAndForget(run(QPointer<TeacherGradeEditorController>(this), &publishDraft),
                         QStringLiteral("grade publication"));
}

void TeacherGradeEditorController::reconcile()
{
    async::fireAndForget(run(QPointer<TeacherGradeEditorController>(this), &reconcileDraft),
                         QStringLiteral("grade result check"));
}

void TeacherGradeEditorController::startNew()
{
    async::fireAndForget(run(QPointer<TeacherGradeEditorController>(this), &startNewDraft),
                         QStringLiteral("new grade draft"));
}

// Frame shared by the Moodle actions. A second action is dropped while one runs, and m_busy also
// makes the edit methods refuse input, so the text an action has saved is the text it shows and
// sends. The action is called right after the test of self and without a wait between, which is
// why the actions use self at their start without testing it.
QCoro::Task<> TeacherGradeEditorController::run(QPointer<TeacherGradeEditorController> self, Action action)
{
    if (!self || self->m_busy)
        co_return;
    self->m_busy = true;
    self->m_message.clear();
    Q_EMIT self->changed();
    QCoro::Task<Outcome> running = action(self);
    const Outcome outcome = co_await std::move(running);
    if (!self)
        co_return;
    // The store may have moved the draft on before the failure, for example to uncertain, so its
    // state is read again. Only m_draft is replaced; the typed text stays in the fields.
    if (outcome.isError()) {
        // A step that got as far as sending shows the state the store holds now.
        if (self->m_drafts) {
            const TeacherResult<std::optional<TeacherGradeDraft>> stored = self->m_drafts->get(self->m_target);
            if (stored.isOk() && stored.value())
                self->m_draft = *stored.value();
        }
        self->setMessage(outcome.error());
    }
    self->m_busy = false;
    Q_EMIT self->changed();
}

// Puts one question on screen and returns a Deferred that shares its outcome with m_answer. A
// question still open ends with nullopt, so its caller does not wait forever. Callers compare the
// answer with true, which treats nullopt like a refusal.
async::Deferred<std::optional<bool>> TeacherGradeEditorController::ask(QVariantMap dialog)
{
    if (m_answer)
        m_answer->complete(std::nullopt);
    m_answer = async::Deferred<std::optional<bool>>();
    m_dialog = std::move(dialog);
    Q_EMIT dialogChanged();
    return *m_answer;
}

void TeacherGradeEditorController::answer(bool yes)
{
    if (!m_answer)
        return;
    // The question is cleared before it is completed: the waiting coroutine may go on at once and
    // ask the next one, which clearing afterwards would wipe out.
    async::Deferred<std::optional<bool>> answering = *m_answer;
    m_answer.reset();
    m_dialog.clear();
    Q_EMIT dialogChanged();
    answering.complete(yes);
}

// Shows Moodle's current grade and feedback next to the draft and, if the teacher agrees, moves
// the draft onto the fresh context. It sends nothing. A refusal ends as a success without a
// message.
QCoro::Task<TeacherResult<std::monostate>> TeacherGradeEditorController::reviewBase(QPointer<TeacherGradeEditorController> self)
{
    QCoro::Task<Outcome> saving = self->flush();
    const Outcome saved = co_await std::move(saving);
    if (!self || saved.isError())
        co_return saved;
    if (!self->m_draft)
        co_return Outcome::fail(TeacherFailure::state(QStringLiteral("Сначала заполните черновик.")));
    const std::shared_ptr<TeacherRepository> repository = self->m_repository;
    QCoro::Task<TeacherResult<TeacherGradeContext>> reading = repository->gradingContext(self->m_target, true);
    const TeacherResult<TeacherGradeContext> read = co_await std::move(reading);
    if (!self)
        co_return Outcome::ok({});
    if (read.isError())
        co_return Outcome::fail(read.error());
    const TeacherGradeContext fresh = read.value();
    if (fresh.cached)
        co_return Outcome::fail(TeacherFailure::state(QStringLiteral("Для сверки нужен свежий ответ Moodle.")));
    // Compares with the scale the draft was made on, not with the context shown so far, which may
    // already have been reloaded.
    const bool scaleMoved = scaleFingerprint(self->m_draft->baselineScale) != scaleFingerprint(fresh.scale);
    // The fresh context is kept even if the teacher then cancels; needsReview() goes on blocking
    // publication as long as the draft's baseline differs from it.
    self->m_context = fresh;
    Q_EMIT self->changed();

    // This reference is used only to build the question. After the wait the draft is read through
    // self again, because it may have been replaced or the editor closed.
    const TeacherGradeDraft &draft = *self->m_draft;
    QStringList lines{self->m_displayName, self->attemptLine(),
                      QStringLiteral("Сейчас в Moodle: ") + moodleGradeText(fresh)};
    if (!fresh.feedback.isEmpty())
        lines << fresh.feedback;
    lines << QStringLiteral("В вашем черновике: ") + draftGradeLabel(draft);
    if (!draft.comment.isEmpty())
        lines << draft.comment;
    const QString note =
        scaleMoved ? QStringLiteral("Шкала оценивания изменилась. После сверки выберите оценку заново. Ваш комментарий "
                                    "сохранится; отправка будет отдельным действием.")
                   : QStringLiteral("Проверьте актуальную работу и изменения. Продолжение сохранит ваш текст; отправка "
                                    "будет отдельным действием.");
    const async::Deferred<std::optional<bool>> asking = self->ask({
        {QStringLiteral("kind"), QStringLiteral("review")},
        {QStringLiteral("title"), QStringLiteral("Сверка с Moodle")},
        {QStringLiteral("lines"), lines},
        {QStringLiteral("note"), note},
        {QStringLiteral("no"), QStringLiteral("Отмена")},
        {QStringLiteral("yes"), scaleMoved ? QStringLiteral("Обновить шкалу и выбрать оценку")
                                           : QStringLiteral("Продолжить с моим черновиком")},
    });
    const std::optional<bool> answer = co_await asking;
    if (!self || answer != true || !self->m_draft)
        co_return Outcome::ok({});
    const std::shared_ptr<TeacherGradeDrafts> drafts = self->m_drafts;
    QCoro::Task<TeacherResult<TeacherGradeDraft>> rebasing = drafts->rebase(self->m_target, fresh, self->m_draft->revision);
    const TeacherResult<TeacherGradeDraft> rebased = co_await std::move(rebasing);
    if (!self)
        co_return Outcome::ok({});
    if (rebased.isError())
        co_return Outcome::fail(rebased.error());
    // Only a changed scale replaces the text on screen with the rebased draft's, since the grade
    // has to be chosen anew. This is also the one place where the block set by a failed
    // publication is lifted.
    self->acceptDraft(rebased.value(), scaleMoved);
    self->m_reviewRequired = false;
    co_return Outcome::ok({});
}

// Stores the text, checks the stored grade, asks for confirmation and then sends. The order
// matters: the preview is built from the draft in the store, and publish() gets that draft's
// revision, not the text of the fields.
QCoro::Task<TeacherResult<std::monostate>> TeacherGradeEditorController::publishDraft(QPointer<TeacherGradeEditorController> self)
{
    QCoro::Task<Outcome> saving = self->flush();
    const Outcome saved = co_await std::move(saving);
    if (!self || saved.isError())
        co_return saved;
    if (!self->m_draft || !self->m_context)
        co_return Outcome::fail(
            TeacherFailure::state(QStringLiteral("Сначала заполните оценку и обновите данные Moodle.")));
    const TeacherGradeDraft &draft = *self->m_draft;
    const TeacherGradeContext &context = *self->m_context;
    if (const std::optional<QString> refusal = gradeEditorLocalCheck(draft.gradeInput, context))
        co_return Outcome::fail(TeacherFailure::state(*refusal));
    // The local check refuses input that cannot be parsed, so the value exists here.
    const double grade = *parseTeacherGradeInput(draft.gradeInput);
    const QString gradeLine =
        context.scale ? QStringLiteral("Оценка: ") + context.gradeLabel(grade)
                      : QStringLiteral("Оценка: %1 из %2").arg(teacherNumberText(grade), teacherNumberText(context.maxGrade));
    // A comment made only of spaces is shown as no comment; the draft itself is not changed by
    // this.
    const QString comment = teacherTrimmed(draft.comment).isEmpty() ? QStringLiteral("Без комментария") : draft.comment;
    const QString note = self->demo() ? QStringLiteral("Учебный пример: данные останутся в демонстрации.")
                                      : QStringLiteral("Оценка и отзыв будут записаны в Moodle. Их видимость студенту "
                                                       "определяется настройками курса.");
    const async::Deferred<std::optional<bool>> asking = self->ask({
        {QStringLiteral("kind"), QStringLiteral("publish")},
        {QStringLiteral("title"), QStringLiteral("Отправка оценки")},
        {QStringLiteral("lines"),
         QStringList{self->m_displayName, gradeLine, self->m_assignment.name, self->attemptLine(), comment}},
        {QStringLiteral("note"), note},
        {QStringLiteral("no"), QStringLiteral("Отмена")},
        {QStringLiteral("yes"), QStringLiteral("Отправить в Moodle")},
    });
    const std::optional<bool> answer = co_await asking;
    if (!self || answer != true || !self->m_draft)
        co_return Outcome::ok({});
    const std::shared_ptr<TeacherGradeDrafts> drafts = self->m_drafts;
    QCoro::Task<TeacherResult<TeacherGradeDraft>> publishing =
        drafts->publish(self->m_target, self->m_repository, self->m_draft->revision);
    const TeacherResult<TeacherGradeDraft> published = co_await std::move(publishing);
    if (!self)
        co_return Outcome::ok({});
    if (published.isError()) {
        // No second attempt before a review against Moodle.
        self->m_reviewRequired = true;
        co_return Outcome::fail(published.error());
    }
    self->acceptDraft(published.value(), false);
    QCoro::Task<> refreshing = replaceSavedContext(self);
    co_await std::move(refreshing);
    co_return Outcome::ok({});
}

QCoro::Task<> TeacherGradeEditorController::replaceSavedContext(QPointer<TeacherGradeEditorController> self)
{
    // Moodle has just answered the publication or its check: the saved settings shown
    // until then give way to its current ones.
    if (!self || !self->m_context || !self->m_context->cached)
        co_return;
    QCoro::Task<> loading = loadContext(self);
    co_await std::move(loading);
}

// Asks for the outcome of an earlier send. It does not save first, because a draft waiting for an
// outcome is not editable and saveStep() would skip it.
QCoro::Task<TeacherResult<std::monostate>> TeacherGradeEditorController::reconcileDraft(QPointer<TeacherGradeEditorController> self)
{
    if (!self->m_draft || !self->m_drafts)
        co_return Outcome::ok({});
    const std::shared_ptr<TeacherGradeDrafts> drafts = self->m_drafts;
    QCoro::Task<TeacherResult<TeacherGradeDraft>> checking =
        drafts->reconcile(self->m_target, self->m_repository, self->m_draft->revision);
    const TeacherResult<TeacherGradeDraft> checked = co_await std::move(checking);
    if (!self)
        co_return Outcome::ok({});
    if (checked.isError())
        co_return Outcome::fail(checked.error());
    self->acceptDraft(checked.value(), false);
    QCoro::Task<> refreshing = replaceSavedContext(self);
    co_await std::move(refreshing);
    co_return Outcome::ok({});
}

// Replaces the finished draft and the text on screen with a new one, then reads the context again.
QCoro::Task<TeacherResult<std::monostate>> TeacherGradeEditorController::startNewDraft(QPointer<TeacherGradeEditorController> self)
{
    if (!self->m_draft || !self->m_drafts)
        co_return Outcome::ok({});
    const std::shared_ptr<TeacherGradeDrafts> drafts = self->m_drafts;
    QCoro::Task<TeacherResult<TeacherGradeDraft>> starting =
        drafts->startNew(self->m_target, self->m_repository, self->m_draft->revision);
    const TeacherResult<TeacherGradeDraft> started = co_await std::move(starting);
    if (!self)
        co_return Outcome::ok({});
    if (started.isError())
        co_return Outcome::fail(started.error());
    self->acceptDraft(started.value(), true);
    // Shows the new text at once instead of after the context has arrived.
    Q_EMIT self->changed();
    QCoro::Task<> loading = loadContext(self);
    co_await std::move(loading);
    co_return Outcome::ok({});
}

// --- Remarks and the scale ---

void TeacherGradeEditorController::remark(const QString &text)
{
    // Only texts from the fixed list are accepted.
    if (std::find(std::begin(kRemarks), std::end(kRemarks), text) == std::end(kRemarks))
        return;
    if (!storeOpen() || !editable() || m_busy || m_leaving)
        return;
    // The remark goes on its own line. "Хорошо " followed by a remark becomes "Хорошо", a line
    // break and the remark; an empty comment becomes the remark alone, without a leading break.
    const QString kept = withoutTrailingSpace(m_comment);
    m_comment = (kept.isEmpty() ? kept : kept + u'\n') + text;
    changedByEdit();
}

void TeacherGradeEditorController::chooseScale()
{
    async::fireAndForget(chooseScaleGrade(QPointer<TeacherGradeEditorController>(this)), QStringLiteral("scale choice"));
}

// Opens the scale sheet and waits for a choice; a second call while it is open does nothing. The
// choice is stored as the item's number and then treated like typed text, including the automatic
// save.
QCoro::Task<> TeacherGradeEditorController::chooseScaleGrade(QPointer<TeacherGradeEditorController> self)
{
    if (!self || !self->scalePickerEnabled() || self->m_sheet)
        co_return;
    // Keeps the fingerprint, not the reference from workingScale(), because the scale may be
    // replaced while the sheet is open.
    const QString remembered = self->workingScale()->fingerprint();
    const std::optional<double> current = parseTeacherGradeInput(self->m_grade);
    // Marks the present grade in the sheet only when it is a whole number: 4.0 marks item 4, 3.5
    // marks nothing. The bound of 1e9 keeps the conversion inside the range of int.
    self->m_sheetChoice = current && std::trunc(*current) == *current && std::abs(*current) < 1e9
                              ? std::optional<int>(int(*current))
                              : std::nullopt;
    self->m_sheet = async::Deferred<std::optional<int>>();
    const async::Deferred<std::optional<int>> choosing = *self->m_sheet;
    Q_EMIT self->sheetChanged();
    const std::optional<int> chosen = co_await choosing;
    // The conditions for opening the sheet may have ended during the wait, so they are tested
    // again before the grade changes.
    if (!self || !chosen || !self->editable() || self->m_busy || self->m_leaving || self->scaleChanged())
        co_return;
    const std::optional<TeacherGradeScale> &scale = self->workingScale();
    // A number means something only within its scale: item 3 of another scale may be a different
    // grade, so the choice is dropped if the scale is no longer the same.
    if (!scale || scale->fingerprint() != remembered || !scale->itemForGrade(*chosen))
        co_return;
    self->m_grade = QString::number(*chosen);
    self->changedByEdit();
}

// Zero or a negative number closes the sheet without a choice. As in answer(), the sheet is
// cleared before the waiting coroutine is released.
void TeacherGradeEditorController::chooseScaleItem(int number)
{
    if (!m_sheet)
        return;
    async::Deferred<std::optional<int>> choosing = *m_sheet;
    m_sheet.reset();
    Q_EMIT sheetChanged();
    choosing.complete(number > 0 ? std::optional<int>(number) : std::nullopt);
}

// --- Leaving ---

void TeacherGradeEditorController::leave()
{
    async::fireAndForget(leaveScreen(QPointer<TeacherGradeEditorController>(this)), QStringLiteral("grade editor leave"));
}

// Saves before the screen closes and reports through leaveFinished() whether it may. A running
// action refuses the request; a second request during a leave is ignored without a signal.
QCoro::Task<> TeacherGradeEditorController::leaveScreen(QPointer<TeacherGradeEditorController> self)
{
    // A leave under way answers the open question itself.
    if (!self || self->m_leaving)
        co_return;
    if (self->m_busy) {
        Q_EMIT self->leaveFinished(false);
        co_return;
    }
    self->m_leaving = true;
    // Keeps actions and edits out while the save and a possible question are under way.
    self->m_busy = true;
    Q_EMIT self->changed();
    QCoro::Task<Outcome> saving = self->flush();
    const Outcome saved = co_await std::move(saving);
    if (!self)
        co_return;
    if (saved.isError()) {
        const async::Deferred<std::optional<bool>> asking = self->ask({
            {QStringLiteral("kind"), QStringLiteral("unsaved")},
            {QStringLiteral("title"), QStringLiteral("Черновик не сохранён")},
            {QStringLiteral("lines"), QStringList{}},
            {QStringLiteral("note"), QStringLiteral("Записать последние изменения на компьютер не удалось. Можно остаться и "
                                                    "повторить сохранение.")},
            {QStringLiteral("no"), QStringLiteral("Остаться")},
            {QStringLiteral("yes"), QStringLiteral("Выйти без сохранения")},
        });
        const std::optional<bool> answer = co_await asking;
        if (!self)
            co_return;
        // Closing the question without an answer means staying, so unsaved text is given up only
        // on an explicit yes. Both flags are released to make the editor usable again.
        if (answer != true) {
            self->m_leaving = false;
            self->m_busy = false;
            Q_EMIT self->changed();
            Q_EMIT self->leaveFinished(false);
            co_return;
        }
    }
    // The permission is set before the signal, so a listener that closes the screen at once
    // already finds it. m_leaving and m_busy stay set, which keeps the text from changing while
    // the screen goes.
    self->m_popAllowed = true;
    Q_EMIT self->changed();
    Q_EMIT self->leaveFinished(true);
}

} // namespace kelmor::teacher
