/*
 * Edits, stores and publishes one message, either a new discussion for a chosen audience or a
 * public reply to a post. Text goes into a draft store under key(), and publication works from the
 * stored entry, so it saves first, then waits for the preview's answer, then sends. An attempted
 * entry is locked against editing until it is reset or a check shows it was not sent. When an
 * answer is lost, followCheck() and checkTask() take turns asking the site. Coroutines guard the
 * controller with a QPointer and look at the key or entry again after waiting, since either may
 * have changed.
 */
#include "teacher_app/presentation/communication/teacher_message_editor.h"

#include "core/async/fire_and_forget.h"
#include "core/lifecycle/pending_saves.h"
#include "core/navigation/routes.h"
#include "core/state/core_providers.h"
#include "teacher_app/presentation/communication/teacher_communication_screens.h"

namespace kelmor::teacher {

namespace {

// Two places show these texts: m_notice carries failures and the outcome of a check, while
// m_status describes the state of the current draft and is set anew by readDraft().
const QString kOpenFailed = QStringLiteral(
    "Не удалось открыть черновик или получить доступные группы. Откройте Moodle при доступной связи.");
const QString kDraftSaveFailed = QStringLiteral("Не удалось сохранить черновик. Не закрывайте экран, пока текст не сохранён.");
const QString kUnconfirmed = QStringLiteral("Отправка не подтверждена. Черновик сохранён; проверьте Moodle.");
const QString kMessageActionFailed = QStringLiteral("Не удалось сохранить действие.");
const QString kPublishing = QStringLiteral("Отправка в Moodle… Черновик сохранён на компьютере.");
const QString kAnswerLost = QStringLiteral(
    "Ответ Moodle не получен. Черновик сохранён; приложение само проверит в Moodle, опубликовано ли сообщение, "
    "и не отправит его повторно.");
const QString kAwaitingCheck =
    QStringLiteral("Результат отправки не подтверждён. Приложение проверит Moodle, как только он ответит.");
const QString kCheckByHand = QStringLiteral("Результат отправки не подтверждён. Проверьте Moodle перед повтором.");
const QString kChecking = QStringLiteral("Проверяем в Moodle, опубликовано ли сообщение…");
const QString kFoundSent = QStringLiteral("Сообщение найдено в Moodle: оно опубликовано.");
const QString kNotSent =
    QStringLiteral("Сообщения нет в Moodle: оно не отправлено. Текст сохранён — его можно отправить снова.");

// A missing field and one that is not a string both give an empty string, so an odd stored entry
// does not throw here.
QString textOf(const Json &entry, const char *name)
{
    const auto it = entry.find(name);
    return it != entry.end() && it->is_string() ? json::toQString(it->get_ref<const std::string &>()) : QString();
}

// The program's exit stores the text on screen once more: the vault's queue puts it after
// any save still under way, and a save that failed is made good.
QCoro::Task<> flushBeforeExit(QPointer<TeacherMessageEditorController> editor)
{
    // The editor may have been destroyed before the exit hook runs; then there is no text left to
    // store.
    if (!editor)
        co_return;
    QCoro::Task<TeacherResult<std::monostate>> saving = editor->flush();
    co_await std::move(saving);
}

} // namespace

// An empty post means a new discussion and a set one means a reply; this choice is fixed for the
// controller's life and decides the key, the need for an audience and the target of the
// publication.
TeacherMessageEditorController::TeacherMessageEditorController(state::ProviderContainer &container,
                                                               std::shared_ptr<TeacherRepository> repository,
                                                               TeacherCourse course, TeacherForum forum,
                                                               std::optional<TeacherPost> post, QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_repository(std::move(repository))
    , m_course(std::move(course))
    , m_forum(std::move(forum))
    , m_post(std::move(post))
    , m_appearance(container.read(teacherAppearanceProvider))
    , m_banner(new TeacherOfflineBannerController(container, m_repository, this))
    , m_scheduler(container.read(schedulerProvider))
{
    connect(m_appearance.get(), &TeacherAppearance::changed, this, &TeacherMessageEditorController::changed);
    // The hook holds a QPointer and so does not keep the editor alive. The function returned by
    // add() is kept for the destructor, which takes the hook out again.
    m_unregisterExitSave = container.read(pendingSavesProvider)->add(
        [self = QPointer<TeacherMessageEditorController>(this)] { return flushBeforeExit(self); });
    async::fireAndForget(load(QPointer<TeacherMessageEditorController>(this)), QStringLiteral("message editor"));
}

// A preview still open counts as "Вернуться".
TeacherMessageEditorController::~TeacherMessageEditorController()
{
    if (m_unregisterExitSave)
        m_unregisterExitSave();
    // publishTask() may still be waiting for this answer; completing it with false ends the wait
    // as a refusal, so closing the screen does not send anything.
    if (m_preview)
        m_preview->complete(false);
}

std::optional<Navigator::Route> TeacherMessageEditorController::open(state::ProviderContainer &container,
                                                                     std::shared_ptr<TeacherRepository> repository,
                                                                     const TeacherCourse &course,
                                                                     const TeacherForum &forum,
                                                                     std::optional<TeacherPost> post)
{
    const std::shared_ptr<Navigator> navigator = container.read(navigatorProvider);
    auto *controller =
        new TeacherMessageEditorController(container, std::move(repository), course, forum, std::move(post));
    return navigator->push(routes::teacherMessageEditor,
                           {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}}, controller);
}

QString TeacherMessageEditorController::title() const
{
    return m_post ? QStringLiteral("Ответ студентам") : QStringLiteral("Объявление");
}

QString TeacherMessageEditorController::replyLine() const
{
    return m_post ? QString(QStringLiteral("Публичный ответ на сообщение: ") + m_post->subject) : QString();
}

QVariantList TeacherMessageEditorController::audiences() const
{
    QVariantList list;
    for (const TeacherAudience &audience : m_audiences)
        list.append(QVariantMap{{QStringLiteral("id"), audience.id}, {QStringLiteral("name"), audience.name}});
    return list;
}

int TeacherMessageEditorController::audienceIndex() const
{
    // m_selected is optional, and an unset value equals no id, so without a choice the loop falls
    // through to -1.
    for (std::size_t i = 0; i < m_audiences.size(); ++i)
        if (m_selected == m_audiences[i].id)
            return int(i);
    return -1;
}

// Replies are stored per post and new discussions per audience, so each audience has its own
// draft. Course 12, forum 7 and audience 3 give "forum:12:7:3", no audience gives
// "forum:12:7:null", and a reply to post 345 gives "reply:12:345". The result changes with
// m_selected, which is why tasks take a copy before they wait.
QString TeacherMessageEditorController::key() const
{
    if (m_post)
        return QStringLiteral("reply:%1:%2").arg(m_course.id).arg(m_post->id);
    return QStringLiteral("forum:%1:%2:%3")
        .arg(m_course.id)
        .arg(m_forum.id)
        .arg(m_selected ? QString::number(*m_selected) : QStringLiteral("null"));
}

// m_store stays empty when opening failed, which blocks publication; a reply goes to its
// discussion and needs no audience.
bool TeacherMessageEditorController::previewEnabled() const
{
    return !m_busy && m_store && (m_post || m_selected);
}

QString TeacherMessageEditorController::audienceLabel() const
{
    if (m_post)
        return QStringLiteral("Участники этого обсуждения");
    const int index = audienceIndex();
    return index >= 0 ? m_audiences[std::size_t(index)].name : QString();
}

QCoro::Task<> TeacherMessageEditorController::load(QPointer<TeacherMessageEditorController> self)
{
    QCoro::Task<TeacherResult<std::shared_ptr<TeacherMessageDrafts>>> opening =
        TeacherMessageDrafts::forRepository(self->m_repository);
    const TeacherResult<std::shared_ptr<TeacherMessageDrafts>> store = co_await std::move(opening);
    if (!self)
        co_return;
    // Starts as a successful empty list, so that a reply, which skips the audience read, passes
    // the common error check below.
    TeacherResult<std::vector<TeacherAudience>> audiences = TeacherResult<std::vector<TeacherAudience>>::ok({});
    if (store.isOk() && !self->m_post) {
        // The reader lives in this frame for as long as its read runs.
        const TeacherCommunication hub(self->m_repository);
        QCoro::Task<TeacherResult<std::vector<TeacherAudience>>> reading = hub.audiences(self->m_forum);
        audiences = co_await std::move(reading);
        if (!self)
            co_return;
    }
    // On failure m_store is left unset. That one fact disables the preview and turns save() into a
    // no-op, so no further flag is needed.
    if (store.isError() || audiences.isError()) {
        self->m_notice = kOpenFailed;
    } else {
        self->m_store = store.value();
        self->m_audiences = audiences.value();
        // The first audience becomes the default. This must come before readDraft(), because the
        // selection is part of the key the draft is looked up by.
        if (!self->m_audiences.empty())
            self->m_selected = self->m_audiences.front().id;
        self->readDraft();
        // An entry left unconfirmed by an earlier screen is looked up without delay.
        self->followCheck(Duration::zero());
    }
    self->m_busy = false;
    Q_EMIT self->changed();
}

// Replaces the fields, flags and status with what is stored under the current key. It leaves
// m_notice alone, so callers with something to report set the notice after this call.
void TeacherMessageEditorController::readDraft()
{
    const std::optional<Json> draft = m_store ? m_store->get(key()) : std::nullopt;
    const QString opening = m_post ? QString(QStringLiteral("Ответ: ") + m_post->subject) : QString();
    // A stored subject wins even when it is empty, so a subject the user cleared stays cleared.
    // The prefilled text appears only without a stored one: a reply to "Тест" then opens with
    // "Ответ: Тест".
    m_subject = draft && draft->contains("subject") ? textOf(*draft, "subject") : opening;
    m_message = draft ? textOf(*draft, "message") : QString();
    // Compared as JSON, so a missing field or a value of another type simply counts as not
    // attempted.
    m_attempted = draft && draft->value("attempted", Json()) == true;
    m_sent = draft && draft->contains("sent");
    // The order sets the priority: a published entry is reported as such whatever else it holds, a
    // running check hides the waiting text, and an entry whose check was given up falls through to
    // the advice to check by hand.
    if (m_sent)
        m_status = QStringLiteral("Опубликовано в Moodle");
    else if (m_checking)
        m_status = kChecking;
    else if (draft && TeacherMessageDrafts::awaitsCheck(*draft) && draft != m_checkGivenUp)
        m_status = kAwaitingCheck;
    else if (m_attempted)
        m_status = kCheckByHand;
    else if (!draft)
        m_status = QStringLiteral("Черновик сохраняется автоматически");
    else
        m_status = kSaved;
    Q_EMIT changed();
}

void TeacherMessageEditorController::setSubject(const QString &text)
{
    // After an attempt the text is locked, so that it stays what may already be on the site. Equal
    // text returns early, which also stops a field that writes back the value it was just given.
    if (text == m_subject || m_busy || m_attempted)
        return;
    m_subject = text.left(kSubjectLimit);
    edited();
}

void TeacherMessageEditorController::setMessage(const QString &text)
{
    if (text == m_message || m_busy || m_attempted)
        return;
    // Text over the limit is cut, and the signal sent by edited() lets the field pick up the
    // shortened value.
    m_message = text.left(kMessageLimit);
    edited();
}

void TeacherMessageEditorController::edited()
{
    Q_EMIT changed();
    // The save task is passed as a parameter, so it lives in the wrapper coroutine's own frame;
    // the lambda captures nothing that could be gone by the time it resumes.
    async::fireAndForget(
        [](QCoro::Task<TeacherResult<std::monostate>> saving) -> QCoro::Task<> {
            // The notice tells of a failure; nothing else is to be done here.
            co_await std::move(saving);
        }(save()),
        QStringLiteral("message draft"));
}

QCoro::Task<TeacherResult<std::monostate>> TeacherMessageEditorController::save()
{
    // Having nothing to store counts as success, so callers such as selectAudienceTask() carry on
    // for an attempted entry whose text is already locked.
    if (!m_store || m_attempted)
        co_return TeacherResult<std::monostate>::ok();
    // Numbers the saves so that only the latest reports success. If save 1 ends after save 2 has
    // begun, 1 differs from the counter 2 and the status stays; save 2 then sets it. A failure is
    // reported whichever save it came from.
    const int counter = ++m_saveCounter;
    QPointer<TeacherMessageEditorController> self(this);
    // The store stays alive with this frame, even when the screen closes meanwhile.
    const std::shared_ptr<TeacherMessageDrafts> store = m_store;
    QCoro::Task<TeacherResult<std::monostate>> saving = store->save(key(), m_subject, m_message);
    const TeacherResult<std::monostate> saved = co_await std::move(saving);
    if (!self)
        co_return saved;
    if (saved.isError()) {
        self->m_notice = kDraftSaveFailed;
        Q_EMIT self->changed();
    } else if (self->m_saveCounter == counter) {
        self->m_status = kSaved;
        self->m_notice.clear();
        Q_EMIT self->changed();
    }
    co_return saved;
}

void TeacherMessageEditorController::selectAudience(int index)
{
    async::fireAndForget(selectAudienceTask(index), QStringLiteral("message audience"));
}

QCoro::Task<> TeacherMessageEditorController::selectAudienceTask(int index)
{
    if (m_post || m_busy || index < 0 || index >= int(m_audiences.size()) || m_audiences[std::size_t(index)].id == m_selected)
        co_return;
    const qint64 chosen = m_audiences[std::size_t(index)].id;
    QPointer<TeacherMessageEditorController> self(this);
    // The text is saved while m_selected still names the old audience, so it lands under the old
    // key. If that fails the switch is dropped and the text stays on screen.
    QCoro::Task<TeacherResult<std::monostate>> saving = save();
    const TeacherResult<std::monostate> saved = co_await std::move(saving);
    if (!self || saved.isError()) {
        if (self)
            Q_EMIT self->changed(); // the chooser returns to the audience still selected
        co_return;
    }
    self->m_selected = chosen;
    // The note that the site has answered once belongs to the previous audience's entry and must
    // not count for the new one.
    self->m_siteAnswered = false;
    self->readDraft();
    self->followCheck(Duration::zero());
}

void TeacherMessageEditorController::publish()
{
    async::fireAndForget(publishTask(), QStringLiteral("message publication"));
}

void TeacherMessageEditorController::answerPreview(bool publish)
{
    if (!m_preview)
        return;
    // The answer is copied and the member cleared before completion, because completing it may
    // resume publishTask(), and a second click must find no preview left to answer.
    async::Deferred<bool> answer = *m_preview;
    m_preview.reset();
    answer.complete(publish);
}

QCoro::Task<> TeacherMessageEditorController::publishTask()
{
    if (!previewEnabled() || m_attempted)
        co_return;
    QPointer<TeacherMessageEditorController> self(this);
    // Set before the first wait: it blocks a second publication, edits and a new choice of
    // audience until the task ends.
    m_busy = true;
    Q_EMIT changed();
    // The store publishes by key, without being handed the text, so the text on screen has to be
    // stored first.
    QCoro::Task<TeacherResult<std::monostate>> saving = save();
    const TeacherResult<std::monostate> saved = co_await std::move(saving);
    if (!self)
        co_return;
    if (saved.isError()) {
        // Nothing was sent and the fields keep their text; a refusal says why.
        const TeacherFailure &failure = saved.error();
        if (failure.is(TeacherLocalError::Kind::state) || failure.isSecureStore())
            self->m_notice = failure.message();
        self->m_busy = false;
        Q_EMIT self->changed();
        co_return;
    }
    // The member and this local share one answer: answerPreview() or the destructor completes it
    // through the member while the task waits here.
    const async::Deferred<bool> answer;
    self->m_preview = answer;
    Q_EMIT self->changed();
    const bool confirmed = co_await answer;
    if (!self)
        co_return;
    self->m_preview.reset();
    if (confirmed) {
        // A site that is slow to answer keeps the screen waiting; the status says for what.
        self->m_status = kPublishing;
        Q_EMIT self->changed();
        const QString key = self->key();
        const std::shared_ptr<TeacherMessageDrafts> store = self->m_store;
        // The arguments depend on the kind of message: a reply passes audience 0, true and the
        // post's id, a new discussion passes the chosen audience, false and the forum's id.
        QCoro::Task<TeacherResult<qint64>> publishing = store->publish(
            key, self->m_repository, self->m_post ? 0 : self->m_selected.value_or(0), self->m_post.has_value(),
            self->m_post ? self->m_post->id : self->m_forum.id);
        const TeacherResult<qint64> published = co_await std::move(publishing);
        if (!self)
            co_return;
        // Takes over what the store recorded about the attempt, which also replaces the "sending"
        // status.
        self->readDraft();
        if (published.isError()) {
            const TeacherFailure &failure = published.error();
            const std::optional<Json> draft = store->get(key);
            // The stored entry, not the kind of failure, decides whether a check follows. The key
            // is compared because an audience change already under way when publishing began may
            // have finished since.
            if (draft && TeacherMessageDrafts::awaitsCheck(*draft) && key == self->key()) {
                self->m_notice = kAnswerLost;
                self->m_siteAnswered = false;
                self->followCheck(kRecheckDelay);
            } else {
                self->m_notice = failure.is(TeacherLocalError::Kind::state) || failure.isSecureStore()
                                     ? failure.message()
                                     : kUnconfirmed;
            }
        }
    }
    self->m_busy = false;
    Q_EMIT self->changed();
}

void TeacherMessageEditorController::reset()
{
    async::fireAndForget(resetTask(), QStringLiteral("message reset"));
}

// Applies only to an attempted entry, and takes the path for a published or an unconfirmed one
// according to m_sent.
QCoro::Task<> TeacherMessageEditorController::resetTask()
{
    // A check under way stays harmless: it marks only the entry it began with.
    if (!m_store || !m_attempted)
        co_return;
    QPointer<TeacherMessageEditorController> self(this);
    // After a confirmed message the record goes; after an unconfirmed one the stored text
    // stays a draft in the same update that allows the repeat.
    const std::shared_ptr<TeacherMessageDrafts> store = m_store;
    QCoro::Task<TeacherResult<std::monostate>> resetting = m_sent ? store->startAgain(key()) : store->allowRepeat(key());
    const TeacherResult<std::monostate> done = co_await std::move(resetting);
    if (!self)
        co_return;
    // Reads the flags again, which unlocks the fields if the store cleared the attempt. A timer
    // still pending does no harm, since checkTask() first looks whether the entry awaits a check.
    self->readDraft();
    if (done.isError()) {
        self->m_notice = kMessageActionFailed;
        Q_EMIT self->changed();
    }
}

// Plans the next look at the site for the entry on screen, or drops the plan if that entry needs
// none. At most one timer is pending, as a new plan cancels the old one.
void TeacherMessageEditorController::followCheck(Duration delay)
{
    const std::optional<Json> draft = m_store ? m_store->get(key()) : std::nullopt;
    if (!draft || !TeacherMessageDrafts::awaitsCheck(*draft) || draft == m_checkGivenUp) {
        m_checkTimer.cancel();
        m_siteAnswered = false;
        return;
    }
    if (m_checking)
        return; // the check under way plans the next one
    m_checkTimer.cancel();
    m_checkTimer = m_scheduler->singleShot(delay, this, [this] {
        async::fireAndForget(checkTask(), QStringLiteral("message check"));
    });
}

QCoro::Task<> TeacherMessageEditorController::checkTask()
{
    // This copy is the reference for the whole task: later comparisons with the store show whether
    // the entry was changed while the site was being asked. The conditions are tested again
    // because time has passed since the timer was set.
    const std::optional<Json> draft = m_store ? m_store->get(key()) : std::nullopt;
    if (m_checking || !draft || !TeacherMessageDrafts::awaitsCheck(*draft))
        co_return;
    QPointer<TeacherMessageEditorController> self(this);
    const QString key = this->key();
    const std::shared_ptr<TeacherMessageDrafts> store = m_store;
    m_checking = true;
    m_status = kChecking;
    Q_EMIT changed();
    QCoro::Task<TeacherResult<std::optional<qint64>>> checking =
        store->check(key, m_repository, m_post ? m_post->discussion : 0);
    const TeacherResult<std::optional<qint64>> found = co_await std::move(checking);
    if (!self)
        co_return;
    // Must be cleared before the calls below, as readDraft() would otherwise still show the
    // checking text and followCheck() would return without planning anything.
    self->m_checking = false;
    if (key != self->key()) {
        // Another audience is on screen now: its own draft decides.
        self->readDraft();
        self->followCheck(Duration::zero());
        co_return;
    }
    // A found id means the message is published, so the draft is read again for its new state and
    // no further check is planned.
    if (found.isOk() && found.value()) {
        self->m_siteAnswered = false;
        self->readDraft();
        self->m_notice = kFoundSent;
        Q_EMIT self->changed();
        co_return;
    }
    if (store->get(key) != draft) {
        // The teacher has decided, or sent the text again, while the site was asked: what
        // the look found says nothing of the entry stored now, which decides.
        self->m_siteAnswered = false;
        self->readDraft();
        self->followCheck(kRecheckDelay);
        co_return;
    }
    if (found.isError()) {
        const TeacherFailure &failure = found.error();
        // The site did not answer: asked again later. Any other failure (a refused or
        // unreadable answer, a sign-in that has expired) waiting does not mend: the check
        // of this entry is left to the teacher, and the screen says so.
        if (failure.isApiFailure() && failure.apiFailure().isRetryable()) {
            self->readDraft();
            self->m_siteAnswered = false;
            self->followCheck(kRecheckDelay);
            co_return;
        }
        // The entry itself is remembered, not just a flag: once the stored entry differs in any
        // way, it no longer matches and can be checked again. The memory lasts as long as this
        // controller.
        self->m_checkGivenUp = draft;
        self->m_siteAnswered = false;
        self->readDraft();
        self->m_notice = kUnconfirmed;
        Q_EMIT self->changed();
        co_return;
    }
    // One "not found" is not enough, since a message may appear on the site with a delay. The
    // first such answer sets the flag and plans a second look after kSettleDelay; a second one
    // goes on to unlock the draft. An error in between clears the flag, so the count starts over.
    if (!self->m_siteAnswered) {
        self->m_siteAnswered = true;
        self->readDraft();
        self->followCheck(kSettleDelay);
        co_return;
    }
    self->m_siteAnswered = false;
    // Raised again for the store update, so that no other check starts while the entry is being
    // turned back into a draft.
    self->m_checking = true;
    // Only the entry looked up becomes a draft again: one stored since stays as it is.
    QCoro::Task<TeacherResult<std::monostate>> allowing = store->allowRepeat(key, draft);
    const TeacherResult<std::monostate> allowed = co_await std::move(allowing);
    if (!self)
        co_return;
    self->m_checking = false;
    self->readDraft();
    // The update was refused and the entry is no longer the one looked up, so the newer entry is
    // followed instead of reporting a failure.
    if (allowed.isError() && store->get(key) != draft) {
        self->followCheck(kRecheckDelay);
        co_return;
    }
    self->m_notice = allowed.isOk() ? kNotSent : kMessageActionFailed;
    Q_EMIT self->changed();
}

void TeacherMessageEditorController::openForum()
{
    // In demo mode no forum page is pushed; otherwise a new forum controller opens and reads its
    // first page itself.
    if (demo())
        return;
    TeacherForumController::open(m_container, m_repository, m_course, m_forum);
}

} // namespace kelmor::teacher
