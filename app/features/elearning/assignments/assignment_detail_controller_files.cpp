// The file side of the assignment screen: downloads of the listed files, the file editor
// and its actions, picking and uploading answer files into one draft, the safe removal of
// saved answer files, and the hand-over to the website's editor.

#include "features/elearning/assignments/assignment_detail_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/platform/open_files_dialog.h"
#include "core/platform/url_launcher.h"
#include "core/widgets/snack_bars.h"
#include "features/elearning/assignments/assignment_api.h"
#include "features/elearning/assignments/assignment_file_changes.h"
#include "features/elearning/assignments/assignment_file_editor.h"
#include "features/elearning/assignments/assignment_file_policy.h"
#include "features/elearning/client/activity_replies.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/offline_courses/moodle_file_downloads.h"

namespace kelmor {

namespace {

const QString kUploadFailed = QStringLiteral("Ошибка при загрузке: ");

// A name that is missing or not a string gives an empty string, so callers can collect names
// without checking the record.
QString fileNameOf(const Json &file)
{
    const Json &name = activity_replies::member(file, "filename");
    return name.is_string() ? json::toQString(name.get<std::string>()) : QString();
}

// Turns a failed read of the answer into a plain default and drops the error. Each caller picks
// the default that holds it back: no files, not editable, no text.
template <typename T>
T valueOr(const MoodleResult<T> &result, T fallback)
{
    return result.isOk() ? result.value() : fallback;
}

// The answer word is what answerQuestion() gets back: "yes" becomes true, "no" becomes false, and
// anything else, such as "none", counts as no answer.
QVariantMap dialogButton(const QString &text, const char *answer)
{
    return {{QStringLiteral("text"), text}, {QStringLiteral("answer"), QString::fromLatin1(answer)}};
}

// A failure of the upload run, already in the words the student sees.
struct UploadFailure : std::runtime_error {
    // what() stays a fixed ASCII text; the words for the student travel in `message`, which the
    // upload run's own catch clause shows unchanged.
    explicit UploadFailure(QString text)
        : std::runtime_error("upload failed")
        , message(std::move(text))
    {}
    QString message;
};

// A failure reported by the API stands alone in its own words; any other failure gets the upload
// prefix, so the student sees which step broke.
QString uploadFailureText(const MoodleFailure &failure)
{
    return failure.isApiFailure() ? failure.userText() : kUploadFailed + failure.userText();
}

} // namespace

QVariantMap AssignmentDetailController::downloads() const
{
    return m_downloads->progress();
}

void AssignmentDetailController::openFile(const QString &name, const QString &url, bool saveCopy)
{
    // A row without an address has nothing to fetch, so the tap is ignored without a message.
    if (url.isEmpty())
        return;
    m_downloads->start(url, name, saveCopy);
}

void AssignmentDetailController::showSubmissionError(const QString &message)
{
    m_deps.snackBars->show(message, SnackBars::Tone::Failure);
}

async::Deferred<std::optional<bool>> AssignmentDetailController::ask(QVariantMap question)
{
    // Only one question can wait. A newer one ends the older as dismissed, so the run awaiting it
    // resumes with no answer and stops instead of hanging forever.
    if (m_questionAnswer)
        m_questionAnswer->complete(std::optional<bool>());
    const async::Deferred<std::optional<bool>> answer;
    // The member and the returned value are two handles on one result: answerQuestion() completes
    // the stored one and the caller awaits the other.
    m_questionAnswer = answer;
    m_question = std::move(question);
    Q_EMIT questionChanged();
    return answer;
}

void AssignmentDetailController::answerQuestion(const QVariant &answer)
{
    // A late or second answer, for instance a dialog that closes after its button was pressed,
    // finds no waiting question and does nothing.
    if (!m_questionAnswer)
        return;
    const QString text = answer.toString();
    std::optional<bool> value;
    if (text == u"yes")
        value = true;
    else if (text == u"no")
        value = false;
    // The handle is taken out and the question cleared before completing. The resumed run may call
    // ask() again, and its new question must not be wiped by the cleanup of this one.
    async::Deferred<std::optional<bool>> pending = *m_questionAnswer;
    m_questionAnswer.reset();
    m_question.clear();
    Q_EMIT questionChanged();
    pending.complete(value);
}

// --- The editor --------------------------------------------------------------------------------

void AssignmentDetailController::editFiles()
{
    async::fireAndForget(editFilesRun(), QStringLiteral("assignment files"));
}

QCoro::Task<> AssignmentDetailController::editFilesRun()
{
    // The screen can be closed while the run is suspended, which leaves `this` dangling. After
    // every wait `self` is checked before any member is touched.
    const QPointer<AssignmentDetailController> self(this);
    // An open editor blocks a second one; the pointer is reset only once the first has delivered
    // its result.
    if (!currentSession() || m_busy || !m_status || m_fileEditor)
        co_return;
    // A copy, because a reload may replace m_status while the editor is open. The removal must be
    // saved against the same status the student chose the files from.
    const Json status = *m_status;
    const AssignmentAnswer answer(status);
    const QList<Json> files = valueOr(answer.files(), QList<Json>());
    // With neither saved nor prepared files there is nothing to edit, so the run goes straight to
    // picking. A file list that can't be read counts as empty here too.
    if (files.isEmpty() && m_preparedFiles.isEmpty()) {
        QCoro::Task<> picking = pickAndUploadRun(false);
        co_await std::move(picking);
        co_return;
    }
    // A typed text goes with a removal only when the answer holds no text of its own.
    std::optional<QString> pendingText;
    // Three conditions must hold: the saved answer has no text, the field was edited, and it holds
    // more than blanks. A field of "   " therefore gives no text to save.
    if (!valueOr(answer.hasText(), false) && m_onlineTextEdited && !m_fieldText.trimmed().isEmpty())
        pendingText = onlineTextHtmlForSave();

    AssignmentFileEditor::Inputs inputs;
    inputs.status = status;
    inputs.hasPreparedFiles = !m_preparedFiles.isEmpty();
    inputs.replaceMode = m_replaceFiles;
    // The keys are the names of files still downloading, handed to the editor as they stand at
    // opening.
    for (auto it = m_downloads->running().cbegin(); it != m_downloads->running().cend(); ++it)
        inputs.downloadingNames.insert(it.key());
    inputs.canOpenEditor = canOpenEditor();
    inputs.textDirty = m_onlineTextEdited;
    inputs.hasTextToSave = pendingText.has_value();
    m_fileEditor = new AssignmentFileEditor(std::move(inputs), this);
    Q_EMIT fileEditorChanged();
    // The handle is a local copy, so the wait does not depend on the editor or the controller
    // staying alive.
    const async::Deferred<std::optional<AssignmentFileEditor::Result>> closing = m_fileEditor->result();
    const std::optional<AssignmentFileEditor::Result> result = co_await closing;
    if (!self)
        co_return;
    // Deleted later rather than at once, since the run may be resumed from inside a call of the
    // editor itself. The member is cleared right away so that a new editor can open.
    m_fileEditor->deleteLater();
    m_fileEditor = nullptr;
    Q_EMIT fileEditorChanged();
    // No result means the sheet was closed without an action. Session and busy state are read
    // again because both can change while the sheet is open.
    if (!result || !currentSession() || m_busy)
        co_return;
    switch (result->action) {
    case AssignmentFileAction::add:
    case AssignmentFileAction::replace: {
        QCoro::Task<> picking = pickAndUploadRun(result->action == AssignmentFileAction::replace);
        co_await std::move(picking);
        break;
    }
    case AssignmentFileAction::discard:
        clearPreparedFiles();
        Q_EMIT changed();
        break;
    case AssignmentFileAction::save: {
        // Passes the status copied before the editor opened, together with the text decided then,
        // not the current values of either.
        QCoro::Task<> removing = saveFileEdits(self, status, result->removed, pendingText);
        co_await std::move(removing);
        break;
    }
    case AssignmentFileAction::website:
        openWebEditor();
        break;
    }
}

// --- Picking and uploading -------------------------------------------------------------------

void AssignmentDetailController::pickAndUploadFiles(bool replace)
{
    async::fireAndForget(pickAndUploadRun(replace), QStringLiteral("assignment upload"));
}

QCoro::Task<> AssignmentDetailController::pickAndUploadRun(bool replace)
{
    const QPointer<AssignmentDetailController> self(this);
    // Without a loaded status an empty object stands in, and an answer whose editability can't be
    // read counts as not editable.
    const AssignmentAnswer answer(m_status.value_or(Json::object()));
    if (!valueOr(answer.editable(), false) || !currentSession() || m_busy || !m_deps.filesDialog)
        co_return;
    // The local shared pointer keeps the dialog alive while the run waits, even if the controller
    // is destroyed meanwhile.
    const std::shared_ptr<OpenFilesDialog> dialog = m_deps.filesDialog;
    QCoro::Task<OpenFilesDialog::Answer> choosing = dialog->chooseFiles({QStringLiteral("Выбрать файлы"), true, {}});
    const OpenFilesDialog::Answer picked = co_await std::move(choosing);
    // `self` must be tested first: currentSession() is a member call and would run on a destroyed
    // object. A cancelled or empty choice ends the run silently.
    if (!self || !currentSession() || picked.isError() || !picked.value() || picked.value()->isEmpty())
        co_return;

    // Replace mode sticks. If the prepared files were picked as a replacement, adding more later
    // still replaces the saved ones, although `replace` is false this time.
    const bool replaceMode = replace || m_replaceFiles;
    // Every run uploads the whole list into a new draft: the prepared files first.
    QList<PickedFile> list;
    // Example: with a.pdf prepared, adding b.pdf uploads both, a.pdf first. A replacement starts
    // from the newly chosen files alone.
    if (!replace) {
        for (const QVariant &file : std::as_const(m_preparedFiles)) {
            const QVariantMap entry = file.toMap();
            list.append({entry.value(QStringLiteral("path")).toString(), entry.value(QStringLiteral("name")).toString(),
                         entry.value(QStringLiteral("size")).toLongLong()});
        }
    }
    const QList<PickedFile> &chosen = *picked.value();
    list.append(chosen);

    // Each file is uploaded from its path under the name that path gives it.
    QList<AssignmentFileCandidate> candidates;
    for (PickedFile &file : list) {
        const std::optional<AssignmentFileCandidate> candidate = AssignmentFileCandidate::fromLocalFile(file.path);
        // The upload is given only the path, so a file listed under another name than its path
        // yields would arrive misnamed. One such or unreadable file stops the whole run before
        // anything is sent.
        if (!candidate || candidate->filename != file.name) {
            showSubmissionError(QStringLiteral("Не удалось получить доступ к выбранному файлу."));
            co_return;
        }
        // The size is read anew, since a file prepared earlier may have changed on disk since
        // then.
        file.size = candidate->filesize;
        candidates.append(*candidate);
    }
    // The names stay empty in replace mode. That leaves the saved files out of the policy check
    // and also skips the append preparation further down.
    QStringList savedNames;
    if (!replaceMode) {
        const QList<Json> saved = valueOr(answer.files(), QList<Json>());
        for (const Json &file : saved)
            savedNames.append(fileNameOf(file));
    }
    // The whole list is checked together with the saved names, because the limits apply to the
    // resulting answer and not just to the newly picked files.
    const AssignmentFileValidation check =
        AssignmentFilePolicy::fromAssignment(m_assignment.value_or(Json::object())).validate(candidates, savedNames);
    if (!check.ok) {
        showSubmissionError(check.message.value_or(QString()));
        co_return;
    }
    // Asked only for an explicit replacement and after validation, so the student never confirms a
    // list that would be refused. Adding to an earlier replacement does not ask again.
    if (replace) {
        const async::Deferred<std::optional<bool>> asking =
            ask({{QStringLiteral("title"), QStringLiteral("Заменить все файлы?")},
                 {QStringLiteral("text"), QStringLiteral("После сохранения в ответе останутся только выбранные сейчас файлы.")},
                 {QStringLiteral("buttons"), QVariantList{dialogButton(QStringLiteral("Отмена"), "no"),
                                                          dialogButton(QStringLiteral("Заменить"), "yes")}}});
        const std::optional<bool> confirmed = co_await asking;
        // A dismissed question gives no value, which differs from true and so counts as a cancel.
        if (!self || confirmed != true || !currentSession())
            co_return;
    }

    setBusy(true);
    // Copies for the rest of the run: the uploads may outlast the screen, and from here on members
    // are reached through `self` only.
    const std::shared_ptr<ElearningApiClient> client = m_deps.client;
    const std::shared_ptr<SnackBars> snackBars = m_deps.snackBars;
    const qint64 assignmentId = m_target.assignmentId;
    try {
        qint64 draftId = 0;
        std::shared_ptr<AssignmentFileChanges> changes;
        // An append needs a draft prepared from the saved answer first, and the new files join
        // that draft. Without saved files to keep, the first upload gets draft id 0 and returns
        // the id to use.
        if (!savedNames.isEmpty()) {
            changes = std::make_shared<AssignmentFileChanges>(client->roomApi<AssignmentApi>().assignmentFiles());
            QCoro::Task<MoodleResult<qint64>> preparing = changes->prepareAppend(assignmentId, answer);
            const MoodleResult<qint64> prepared = co_await std::move(preparing);
            if (prepared.isError())
                throw UploadFailure(uploadFailureText(prepared.error()));
            draftId = prepared.value();
        }
        for (const PickedFile &file : std::as_const(list)) {
            // Checked before each file, so closing the screen or ending the session stops the run
            // between two uploads.
            if (!self || !self->currentSession()) {
                if (self)
                    self->setBusy(false);
                co_return;
            }
            QCoro::Task<MoodleResult<qint64>> uploading = client->uploadFileToDraft(file.path, draftId);
            const MoodleResult<qint64> uploaded = co_await std::move(uploading);
            if (uploaded.isError())
                throw UploadFailure(uploadFailureText(uploaded.error()));
            // All files must land in one draft. If the first upload returns 812, the next must
            // return 812 as well; another id, or one of 0 or below, is treated as a failed upload.
            if (uploaded.value() <= 0 || (draftId != 0 && uploaded.value() != draftId))
                throw UploadFailure(kUploadFailed + QStringLiteral("Moodle не подтвердил загрузку файла ") + file.name);
            draftId = uploaded.value();
        }
        if (self && self->currentSession()) {
            QVariantList prepared;
            for (const PickedFile &file : std::as_const(list))
                prepared.append(QVariantMap{{QStringLiteral("path"), file.path},
                                            {QStringLiteral("name"), file.name},
                                            {QStringLiteral("size"), file.size}});
            // These fields describe one draft and are set together, after the last upload. A
            // failure on the way leaves the earlier prepared files and their draft as they were.
            self->m_preparedDraftItemId = draftId;
            self->m_preparedFiles = prepared;
            self->m_replaceFiles = replaceMode;
            self->m_preparedAppend = changes;
            // The append is kept with the status it was prepared from, not with whatever m_status
            // holds by now. A status left from an earlier append is dropped when this draft is no
            // append.
            if (changes)
                self->m_preparedAppendStatus = answer.status();
            else
                self->m_preparedAppendStatus.reset();
            Q_EMIT self->changed();
            // With drafts the prepared files go into the answer's draft at once.
            if (self->usesSubmissionDrafts()) {
                QCoro::Task<> saving = saveDraftTask(self);
                co_await std::move(saving);
            }
        }
    } catch (const StaleSessionException &) {
        // the screen's session has ended: nothing is shown
    } catch (const UploadFailure &failure) {
        // This clause must stand before the general one: UploadFailure is a std::runtime_error
        // too, and there its fixed what() would be shown instead of the message.
        if (self && self->currentSession())
            snackBars->show(failure.message, SnackBars::Tone::Failure);
    } catch (const std::exception &failure) {
        if (self && self->currentSession())
            snackBars->show(kUploadFailed + QString::fromUtf8(failure.what()), SnackBars::Tone::Failure);
    }
    // Reached after success and after every caught failure, so the screen does not stay locked.
    if (self)
        self->setBusy(false);
}

// --- Removing saved files --------------------------------------------------------------------

QCoro::Task<> AssignmentDetailController::saveFileEdits(QPointer<AssignmentDetailController> self, Json status,
                                                        QList<Json> removed, std::optional<QString> text)
{
    if (!self || !self->currentSession() || self->m_busy || removed.isEmpty())
        co_return;
    const AssignmentAnswer answer(status);
    const qsizetype fileCount = valueOr(answer.files(), QList<Json>()).size();
    // Example: 3 saved and 3 removed allow the typed text to take their place; 2 of 3 drop it. An
    // unreadable list counts 0, which never matches, as an empty removal has already been turned
    // away.
    const bool allRemoved = removed.size() == fileCount;
    if (!allRemoved)
        text.reset();
    // Saving text in place of files changes the kind of answer, so the student sees the full text
    // and confirms it first.
    if (text) {
        const QString note = self->usesSubmissionDrafts() ? QStringLiteral("В черновике Moodle останется введённый текст.")
                                                          : QStringLiteral("Преподавателю будет доступен этот текст.");
        const async::Deferred<std::optional<bool>> asking =
            self->ask({{QStringLiteral("title"), QStringLiteral("Заменить файл текстовым ответом?")},
                       {QStringLiteral("text"), QString(note + QStringLiteral("\n\n") + self->m_fieldText)},
                       {QStringLiteral("buttons"),
                        QVariantList{dialogButton(QStringLiteral("Отмена"), "no"),
                                     dialogButton(QStringLiteral("Удалить файл и сохранить текст"), "yes")}}});
        const std::optional<bool> confirmed = co_await asking;
        // The busy state is tested again because another action may have started while the
        // question was open.
        if (!self || confirmed != true || !self->currentSession() || self->m_busy)
            co_return;
    }

    self->setBusy(true);
    const std::shared_ptr<ElearningApiClient> client = self->m_deps.client;
    const std::shared_ptr<SnackBars> snackBars = self->m_deps.snackBars;
    // Three states: unset means no failure, an empty text means the outcome is unknown, and a
    // filled text is the site's own message.
    std::optional<QString> failure;
    bool stale = false;
    try {
        QCoro::Task<MoodleResult<Json>> removing = client->roomApi<AssignmentApi>().removeAssignmentFiles(
            self ? self->m_target.assignmentId : 0, answer, removed, text);
        const MoodleResult<Json> reply = co_await std::move(removing);
        if (reply.isError()) {
            // Only an API failure says what went wrong. After any other error the removal may or
            // may not have happened, so the text stays empty and the dialog advises refreshing
            // before a retry.
            failure = reply.error().isApiFailure() ? reply.error().message() : QString();
        } else if (self && self->currentSession()) {
            const Json &fresh = reply.value();
            const AssignmentAnswer after(fresh);
            const bool withdrawn = valueOr(after.isWithdrawn(), false);
            self->m_status = fresh;
            // The stored text follows the fresh reply, including when it holds none.
            self->m_onlineTextHtml = valueOr(after.html(), std::optional<QString>());
            if (withdrawn)
                self->m_comments.clear();
            // The field counts as saved only if it still yields the text that was sent. What the
            // student typed during the request stays marked as edited.
            if (text && self->onlineTextHtmlForSave() == text)
                self->m_onlineTextEdited = false;
            Q_EMIT self->changed();
            const Json submission = valueOr(after.submission(), Json(Json::object()));
            const Json &state = activity_replies::member(submission, "status");
            const bool submitted = state.is_string() && state.get<std::string>() == "submitted";
            // Withdrawal is tested first, since it outweighs the rest. The "still submitted"
            // message needs both all files gone and the status "submitted"; any other outcome gets
            // the general one.
            snackBars->show(withdrawn                 ? QStringLiteral("Вложения удалены. Ответ снят.")
                            : allRemoved && submitted ? QStringLiteral("Вложения удалены. Ответ по-прежнему отправлен на проверку.")
                                                      : QStringLiteral("Изменения сохранены. Список файлов проверен."));
        }
    } catch (const StaleSessionException &) {
        stale = true;
    } catch (const std::exception &) {
        failure = QString();
    }
    // The question is asked here because a catch block can't contain co_await; the handlers above
    // only record what happened.
    if (failure && !stale && self && self->currentSession()) {
        // Released before asking, so the screen is not held busy for as long as the dialog stays
        // open.
        self->setBusy(false);
        const bool editorOffered = self->canOpenEditor();
        // Closing is the sole button unless the site's editor can be opened.
        QVariantList buttons{dialogButton(QStringLiteral("Закрыть"), "none")};
        if (editorOffered) {
            buttons.append(dialogButton(QStringLiteral("Обновить задание"), "no"));
            buttons.append(dialogButton(QStringLiteral("Открыть редактор ЭОС"), "yes"));
        }
        const async::Deferred<std::optional<bool>> asking = self->ask(
            {{QStringLiteral("title"), QStringLiteral("Удаление не подтверждено")},
             {QStringLiteral("text"), failure->isEmpty()
                                          ? QStringLiteral("Не удалось проверить результат. Обновите задание перед повтором.")
                                          : *failure},
             {QStringLiteral("buttons"), buttons}});
        const std::optional<bool> choice = co_await asking;
        if (self && self->currentSession()) {
            // Here "yes" opens the site's editor and "no" reloads the assignment; closing gives no
            // value and does neither.
            if (choice == true)
                self->openWebEditor();
            else if (choice == false && self->canOpenEditor())
                self->startLoad(std::nullopt);
        }
    }
    if (self && self->m_busy)
        self->setBusy(false);
}

// --- The website's editor --------------------------------------------------------------------

void AssignmentDetailController::openWebEditor()
{
    if (!currentSession() || !canOpenEditor())
        return;
    const std::optional<QUrl> url = editorUrl();
    // Marked before the launch, so that the mark is already set if the application leaves the
    // front during the call. A failed launch takes it back below.
    markWebEditorOpened(true);
    // A missing launcher or address counts as a failed launch and ends in the same message.
    const bool launched = m_deps.urlLauncher && url && m_deps.urlLauncher->launch(*url);
    if (launched)
        return; // the screen reloads once the application is back in front
    if (currentSession()) {
        markWebEditorOpened(false);
        showSubmissionError(QStringLiteral("Не удалось открыть редактор ЭОС."));
    }
}

} // namespace kelmor
