/*
 * Drives the page of one MFC application: it loads the detail and the comments, turns their JSON
 * into maps and lists for the page, and downloads attached files. Each long operation is a
 * coroutine holding a QPointer to the controller and its own copies of what it needs, and checks
 * after waiting that the controller and its session route still stand. A download saves the file,
 * asks the page through choiceRequested, and waits until choose() or a closing route settles the
 * answer. Indexes that the page passes back refer to the lists built here, so both sides must
 * count alike.
 */
#include "features/mfc/mfc_application_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/json/loose_values.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/platform/file_opener.h"
#include "core/platform/file_share_service.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/off_thread.h"
#include "core/utils/atomic_file.h"
#include "core/utils/download_save.h"
#include "core/utils/file_paths.h"
#include "core/widgets/snack_bars.h"
#include "features/mfc/mfc_document_file.h"

#include <nlohmann/json.hpp>

namespace kelmor {

namespace {

const QString kCannotSave = QStringLiteral("Не удалось сохранить документ.");
const QString kCannotOpen = QStringLiteral("Не удалось открыть документ.");
const QString kShareText = QStringLiteral("Документ из МФЦ ЛАРИ");
const QString kShareTitle = QStringLiteral("Сохранить документ");

// The text form of a member, or nothing when it is absent or null.
std::optional<QString> presentText(const Json &object, const char *key)
{
    // Unlike filledText, this accepts values that are not text: a number 15 gives its text form,
    // and an empty text counts as present.
    const Json &value = mfcMember(object, key);
    if (value.is_null())
        return std::nullopt;
    return json::textForm(value);
}

// A member that is a text not blank after trimming, as it came.
QString filledText(const Json &value)
{
    // A number or an object gives an empty text here, as does "   ", while " a " comes back with
    // its spaces.
    if (!value.is_string())
        return {};
    const QString text = json::toQString(value.get_ref<const std::string &>());
    return text.trimmed().isEmpty() ? QString() : text;
}

// The switch has no default, so a compiler can warn when a new state is added. Until it is
// handled, such a state would read as "pending".
QString approvalStateName(MfcApprovalState state)
{
    switch (state) {
    case MfcApprovalState::accepted:
        return QStringLiteral("accepted");
    case MfcApprovalState::rejected:
        return QStringLiteral("rejected");
    case MfcApprovalState::current:
        return QStringLiteral("current");
    case MfcApprovalState::pending:
        break;
    }
    return QStringLiteral("pending");
}

// The lines of one person of a step: the prefix with the non-empty name and post, and
// the date of the decision or of taking the step into work.
QVariantMap personOf(const MfcApprovalPerson &person, const QString &prefix)
{
    // With only the post "Декан" and the prefix "В работе: " the line is "В работе: Декан"; with
    // neither name nor post the prefix is dropped too, and the line is empty.
    QStringList parts;
    for (const QString &part : {person.name, person.post})
        if (!part.isEmpty())
            parts << part;
    return {
        {QStringLiteral("line"), parts.isEmpty() ? QString() : prefix + parts.join(QStringLiteral(", "))},
        {QStringLiteral("date"), person.date ? QStringLiteral("Дата: ") + formatMfcDateTime(*person.date) : QString()},
    };
}

// A step can list two people, the one who completed it before the one who has it in work, or none
// at all.
QVariantMap stepOf(const MfcApprovalStep &step)
{
    QVariantList people;
    if (step.completedBy)
        people << personOf(*step.completedBy, {});
    if (step.inWorkBy)
        people << personOf(*step.inWorkBy, QStringLiteral("В работе: "));
    return {
        {QStringLiteral("label"), step.isExecutor ? step.roleLabel + QStringLiteral(" (исполнитель)") : step.roleLabel},
        {QStringLiteral("statusText"), step.statusText},
        {QStringLiteral("state"), approvalStateName(step.state)},
        {QStringLiteral("people"), people},
    };
}

// Why the system did not open a file, in the words of the message after the colon;
// empty when there is nothing to say.
QString openFailureReason(FileOpenOutcome outcome)
{
    // For unavailable the empty reason makes runDownload fall back to the general message without
    // a colon.
    switch (outcome) {
    case FileOpenOutcome::notAFile:
        return QStringLiteral("файл не найден");
    case FileOpenOutcome::launchable:
        return QStringLiteral("файлы этого типа не открываются из приложения");
    case FileOpenOutcome::handlerFailed:
        return QStringLiteral("нет приложения для файлов этого типа");
    case FileOpenOutcome::opened:
    case FileOpenOutcome::unavailable:
        break;
    }
    return {};
}

// A saved download's place and type.
struct SavedDownload {
    QString path;
    QString fileName;
    QString mimeType;
};

} // namespace

MfcApplicationController::MfcApplicationController(Dependencies dependencies, QString applicationId, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_applicationId(std::move(applicationId))
    , m_route(new StudentSessionRoute(m_deps.scope, StudentSessionRoute::openedIn(*m_deps.scope), this))
{
    // A download waiting for the student's choice is released with none, otherwise it would wait
    // on for a sheet that is closed and keep m_downloading set.
    connect(m_route, &StudentSessionRoute::routeChanged, this, [this] {
        settleChoice(Choice::none);
        Q_EMIT sheetsClosed();
    });
    refresh();
}

// In the released download the QPointer is null by then, so stillHere throws StaleSessionException
// and downloadFile catches it before anything touches this object.
MfcApplicationController::~MfcApplicationController()
{
    m_route->unmount();
    // A follow-up waiting for the choice ends without opening or sharing; it resumes
    // from the event loop, after this object is gone.
    settleChoice(Choice::none);
}

// Returns whether the navigator took the page. The controller has no parent, so its ownership is
// passed along with the push through state::cppOwned; its constructor has already started loading
// by that time.
bool MfcApplicationController::open(state::ProviderContainer &container, const QString &applicationId)
{
    Dependencies deps{container.read(mfcRepositoryProvider), container.read(sessionScopeProvider),
                      container.read(snackBarsProvider), container.read(fileOpenerProvider),
                      container.read(fileShareServiceProvider)};
    auto *controller = new MfcApplicationController(std::move(deps), applicationId);
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    return container.read(navigatorProvider)
        ->push(routes::mfcApplication, properties, state::cppOwned(controller))
        .has_value();
}

QVariantMap MfcApplicationController::summaryOf(const Json &application)
{
    const std::optional<QString> number = presentText(application, "applicationNumber");
    // A status that is absent or not a number becomes 0, and statusLabelOf then gives the label
    // for 0.
    const int status = int(json::truncatedInteger(mfcMember(application, "statusEnum")).value_or(0));
    const Json &notice = mfcMember(application, "systemNotification");
    const QString notification = notice.is_string() ? json::toQString(notice.get_ref<const std::string &>()) : QString();
    // The explicit QString matters when Qt's string builder is on: the sum is then an expression
    // object, which has to become a real string before it goes into a QVariant.
    return {
        {QStringLiteral("typeName"), presentText(application, "applicationTypeName").value_or(QStringLiteral("Заявка"))},
        {QStringLiteral("number"), QString(QStringLiteral("№ ") + number.value_or(QStringLiteral("без номера")))},
        {QStringLiteral("statusText"), MfcApplication::statusLabelOf(status)},
        {QStringLiteral("notification"), notification.trimmed().isEmpty() ? QString() : notification},
    };
}

// Builds the rows in a fixed order and leaves out those without a value, so the list may be
// shorter than the table or empty.
QVariantList MfcApplicationController::receiptRowsOf(const Json &application)
{
    const Json &statusInfo = mfcMember(application, "applicationStatusInfo");
    const Json &person = mfcMember(statusInfo, "personFIO");
    // The student's name is used only when personFIO is null. A personFIO that is present but
    // blank does not fall back, and its row is left out.
    const std::pair<QString, QString> rows[] = {
        {QStringLiteral("Категория"), filledText(mfcMember(application, "applicationCategoryName"))},
        {QStringLiteral("Вариант получения"), filledText(mfcMember(mfcMember(application, "dictReceiptType"), "name"))},
        {QStringLiteral("Уточнение получения"), filledText(mfcMember(application, "receiptTypeExplanation"))},
        {QStringLiteral("Статус обновлён"), statusInfo.is_object()
             ? formatMfcDateTime(mfcMember(statusInfo, "statusUpdatedAt")) : QString()},
        {QStringLiteral("Статус изменил"), filledText(person.is_null() ? mfcMember(statusInfo, "studentFIO") : person)},
    };
    QVariantList list;
    for (const auto &[label, value] : rows)
        if (!value.trimmed().isEmpty())
            list << QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
    return list;
}

// Takes a comment as the server sent it and fills the gaps: no author name gives "МФЦ", and a file
// without a name gives "Вложение".
QVariantMap MfcApplicationController::commentOf(const Json &comment)
{
    const Json &author = mfcMember(comment, "author");
    const std::optional<QString> name = author.is_object() ? presentText(author, "fullName") : std::nullopt;
    // A file can be fetched only with both ids as text, the same condition downloadAttachment
    // checks, so an entry is disabled when either is missing.
    const bool commentHasId = mfcMember(comment, "id").is_string();
    QVariantList files;
    const Json &attached = mfcMember(comment, "files");
    if (attached.is_array())
        for (const Json &file : attached) {
            // Elements that are not objects take no index. In [null, A, B] the page sees A at 0
            // and B at 1, and downloadAttachment has to skip the same way.
            if (!file.is_object())
                continue;
            files << QVariantMap{
                {QStringLiteral("label"), presentText(file, "fileName").value_or(QStringLiteral("Вложение"))},
                {QStringLiteral("enabled"), commentHasId && mfcMember(file, "id").is_string()},
            };
        }
    // The type is checked first because get<bool>() throws on a value that is not a boolean; so
    // only a JSON true marks a system comment.
    const Json &fromSystem = mfcMember(comment, "fromSystem");
    return {
        {QStringLiteral("author"), name.value_or(QStringLiteral("МФЦ"))},
        {QStringLiteral("post"), filledText(mfcMember(author, "post"))},
        {QStringLiteral("date"), formatMfcDateTime(mfcMember(comment, "sentAt"))},
        {QStringLiteral("system"), fromSystem.is_boolean() && fromSystem.get<bool>()},
        {QStringLiteral("text"), presentText(comment, "text").value_or(QString())},
        {QStringLiteral("files"), files},
    };
}

QVariantMap MfcApplicationController::summary() const
{
    return m_detail ? summaryOf(m_detail->application) : QVariantMap();
}

QVariantList MfcApplicationController::receiptRows() const
{
    return m_detail ? receiptRowsOf(m_detail->application) : QVariantList();
}

// Steps with sequences 1, 1, 2 give two entries, "1 этап согласования" with two steps and "2 этап
// согласования" with one. Steps of one stage that were not adjacent would give two entries with
// the same title.
QVariantList MfcApplicationController::stages() const
{
    QVariantList list;
    if (!m_detail)
        return list;
    // Grouped by stage in the order of each stage's first step: the steps come sorted.
    std::optional<int> stage;
    QVariantList steps;
    // Adds the steps gathered so far under the current stage. Before the first step there is no
    // stage, so the first call adds nothing.
    const auto closeStage = [&] {
        if (stage)
            list << QVariantMap{{QStringLiteral("title"), QString(QString::number(*stage) + QStringLiteral(" этап согласования"))},
                                {QStringLiteral("steps"), steps}};
        steps.clear();
    };
    const QList<MfcApprovalStep> approval = m_detail->approvalSteps();
    for (const MfcApprovalStep &step : approval) {
        // An empty optional differs from every int, so the first step always opens a stage, even
        // one with sequence 0.
        if (stage != step.sequence) {
            closeStage();
            stage = step.sequence;
        }
        steps << stepOf(step);
    }
    // The loop closes a stage only when the next one begins, so the last has to be closed here.
    closeStage();
    return list;
}

// Entries keep the order of the detail's documents, because the position is what the page passes
// to downloadDocument.
QVariantList MfcApplicationController::documents() const
{
    QVariantList list;
    if (m_detail)
        for (const MfcDocument &document : m_detail->documents)
            list << QVariantMap{{QStringLiteral("name"), document.name}};
    return list;
}

QVariantList MfcApplicationController::comments() const
{
    QVariantList list;
    for (const Json &comment : m_comments)
        list << commentOf(comment);
    return list;
}

// Starts a new load without waiting for an earlier one. The old detail is kept meanwhile, so the
// getters go on returning it while the status is "loading".
void MfcApplicationController::refresh()
{
    if (!m_route->routeIsCurrent())
        return;
    m_status = QStringLiteral("loading");
    m_error.clear();
    Q_EMIT detailChanged();
    // The raised generation outdates loads still running: after a second refresh the first one's
    // number no longer matches, and its answer is dropped even if it arrives last.
    async::fireAndForget(load(this, m_deps.repository, m_applicationId, ++m_generation),
                         QStringLiteral("MfcApplicationController.load"));
}

// The repository and the id are the coroutine's own copies, so the request can finish after the
// controller is destroyed.
QCoro::Task<> MfcApplicationController::load(QPointer<MfcApplicationController> self,
                                             std::shared_ptr<MfcRepository> repository, QString id, quint64 generation)
{
    std::optional<MfcResult<MfcApplicationDetail>> result;
    try {
        QCoro::Task<MfcResult<MfcApplicationDetail>> loading = repository->loadApplication(std::move(id));
        result = co_await std::move(loading);
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("MfcApplicationController.load"));
    }
    // The null check must come first, since the other two conditions read through self. A dropped
    // load changes no state and emits nothing.
    if (!self || self->m_generation != generation || !self->m_route->routeIsCurrent())
        co_return;
    // An empty result means loadApplication threw, and the general failure text stands in for the
    // missing error. On any failure the old detail is cleared, so the page does not show it beside
    // the error.
    if (result && result->isOk()) {
        self->m_detail = std::move(*result).value();
        self->m_status = QStringLiteral("data");
    } else {
        self->m_detail.reset();
        self->m_status = QStringLiteral("error");
        self->m_error = result ? result->error().message() : kMfcGeneralFailure;
    }
    Q_EMIT self->detailChanged();
}

// Calls made while a request is running are ignored, which is why comments need no generation
// number. Each later call asks the server again.
void MfcApplicationController::showComments()
{
    if (m_commentsLoading || !m_route->routeIsCurrent())
        return;
    m_commentsLoading = true;
    Q_EMIT commentsChanged();
    async::fireAndForget(loadComments(this, m_deps.repository, m_applicationId),
                         QStringLiteral("MfcApplicationController.comments"));
}

QCoro::Task<> MfcApplicationController::loadComments(QPointer<MfcApplicationController> self,
                                                     std::shared_ptr<MfcRepository> repository, QString id)
{
    std::optional<MfcResult<QList<Json>>> result;
    try {
        QCoro::Task<MfcResult<QList<Json>>> loading = repository->loadComments(std::move(id));
        result = co_await std::move(loading);
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("MfcApplicationController.comments"));
    }
    if (!self)
        co_return;
    // Cleared before the route is checked, so that an answer arriving for a route that is not
    // current does not block the next showComments().
    self->m_commentsLoading = false;
    if (!self->m_route->routeIsCurrent()) {
        Q_EMIT self->commentsChanged();
        co_return;
    }
    // The list is replaced and announced before commentsShown, so whoever opens the sheet on that
    // signal already reads the new comments. After a failure the earlier list stays.
    if (result && result->isOk()) {
        self->m_comments = std::move(*result).value();
        Q_EMIT self->commentsChanged();
        Q_EMIT self->commentsShown();
        co_return;
    }
    Q_EMIT self->commentsChanged();
    // Only the cabinet's own failures have words for the student.
    if (result && result->error().api)
        self->showMessage(result->error().api->message);
}

// The index comes from documents(). One that no longer fits, for example after a refresh cleared
// the detail, is ignored.
void MfcApplicationController::downloadDocument(int index)
{
    if (!m_detail || index < 0 || index >= m_detail->documents.size())
        return;
    // Copied, because a refresh during the download may replace or clear m_detail. The fetch
    // function likewise captures copies and not this.
    const MfcDocument document = m_detail->documents.at(index);
    const std::shared_ptr<MfcRepository> repository = m_deps.repository;
    const QString applicationId = m_applicationId;
    startDownload([repository, applicationId, document] {
        return repository->downloadDocument(applicationId, document.id, document.type != 0);
    }, document.name);
}

// Both indexes come from the lists made by comments() and commentOf(); an index outside them
// starts nothing.
void MfcApplicationController::downloadAttachment(int commentIndex, int fileIndex)
{
    if (commentIndex < 0 || commentIndex >= m_comments.size())
        return;
    const Json &comment = m_comments.at(commentIndex);
    const Json &files = mfcMember(comment, "files");
    if (!files.is_array())
        return;
    // The index counts the object elements only, as the page lists them.
    int seen = 0;
    for (const Json &file : files) {
        if (!file.is_object())
            continue;
        // For files [null, A, B] and fileIndex 1, null is skipped, A is compared as 0, and B as 1
        // is the match. The counter goes up on each object, matched or not.
        if (seen++ != fileIndex)
            continue;
        const Json &commentId = mfcMember(comment, "id");
        const Json &fileId = mfcMember(file, "id");
        if (!commentId.is_string() || !fileId.is_string())
            return;
        const std::shared_ptr<MfcRepository> repository = m_deps.repository;
        const QString forComment = json::toQString(commentId.get_ref<const std::string &>());
        const QString forFile = json::toQString(fileId.get_ref<const std::string &>());
        startDownload([repository, forComment, forFile] { return repository->downloadCommentFile(forComment, forFile); },
                      presentText(file, "fileName").value_or(QStringLiteral("Вложение")));
        return;
    }
}

// Documents and attachments share one flag, so one download runs at a time. The flag stays set
// through saving, the student's choice and sharing, and requests made in that time are ignored.
void MfcApplicationController::startDownload(Fetch fetch, QString displayName)
{
    if (m_downloading || !m_route->routeIsCurrent())
        return;
    m_downloading = true;
    Q_EMIT downloadingChanged();
    async::fireAndForget(downloadFile(this, m_deps, m_applicationId, std::move(fetch), std::move(displayName)),
                         QStringLiteral("MfcApplicationController.download"));
}

// Wraps runDownload so that the flag is cleared in one place, whether it returned early, finished
// or threw. Without the catch, a session change would leave the page downloading for good.
QCoro::Task<> MfcApplicationController::downloadFile(QPointer<MfcApplicationController> self, Dependencies deps,
                                                     QString applicationId, Fetch fetch, QString displayName)
{
    try {
        QCoro::Task<> running = runDownload(self, std::move(deps), std::move(applicationId), std::move(fetch),
                                            std::move(displayName));
        co_await std::move(running);
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("MfcApplicationController.download"));
    }
    if (!self)
        co_return;
    self->m_downloading = false;
    Q_EMIT self->downloadingChanged();
}

// Fetches, saves, asks and then opens or shares, strictly in that order. It leaves by co_return
// after a failure and by exception when the session or page is gone.
QCoro::Task<> MfcApplicationController::runDownload(QPointer<MfcApplicationController> self, Dependencies deps,
                                                    QString applicationId, Fetch fetch, QString displayName)
{
    // After every wait: the same session, and the page still there for it.
    const SessionSnapshot snapshot = deps.scope->requireSnapshot();
    // The scope is reached through deps, since self may already be null. The session is checked
    // first, then the controller, and only then is the route read through it.
    const auto stillHere = [&] {
        deps.scope->ensureCurrent(snapshot);
        if (!self)
            throw StaleSessionException();
        self->m_route->ensureRouteIsCurrent();
    };

    // The fetch function is a parameter of this coroutine, so it and what it captured live in the
    // coroutine's frame until the end.
    QCoro::Task<MfcResult<DmrBinary>> fetching = fetch();
    const MfcResult<DmrBinary> fetched = co_await std::move(fetching);
    stillHere();
    if (fetched.isError()) {
        if (fetched.error().api)
            self->showMessage(fetched.error().api->message);
        co_return;
    }
    // The id names the saved file: it must be one that may stand in a path.
    if (MfcRepository::checkId(applicationId).isError()) {
        self->showMessage(MfcRepository::checkId(applicationId).error().message());
        co_return;
    }

    const DmrBinary &binary = fetched.value();
    SavedDownload saved;
    // The type is worked out from the bytes, the name and the declared content type together, then
    // used for both the file name and sharing, so the two agree.
    saved.mimeType = mfcDocumentMimeType(binary.bytes, displayName, binary.contentType);
    // A long document name would pass the file system's limit on names with the prefix.
    saved.fileName = capFileNameBytes(QStringLiteral("mfc_") + applicationId + QLatin1Char('_')
                                      + mfcDocumentFileName(displayName, saved.mimeType));
    const OwnerId owner = snapshot.owner();
    // The worker gets its own values and never touches self or deps. QByteArray shares its data on
    // copying, so the bytes are not duplicated.
    const QByteArray bytes = binary.bytes;
    const QString fileName = saved.fileName;
    auto writing = storage::runOffThread([owner, fileName, bytes]() -> std::optional<QString> {
        const storage::StoreResult<QString> folder = getOwnerCourseExportsDirectory(owner);
        if (folder.isError())
            return std::nullopt;
        const QString path = joinPath(folder.value(), fileName);
        // writeFileAtomically reports a failure as text, so an empty return is success.
        if (!writeFileAtomically(path, bytes).isEmpty())
            return std::nullopt;
        return path;
    });
    const std::optional<QString> written = co_await std::move(writing);
    stillHere();
    if (!written) {
        self->showMessage(kCannotSave, std::chrono::seconds(4));
        co_return;
    }
    saved.path = *written;

    // Set before the signal, because a slot connected directly may call choose() at once, and
    // settleChoice would then find nothing to settle. The local copy is needed since settleChoice
    // resets m_choice, while both copies lead to the same pending answer.
    self->m_choice.emplace();
    const async::Deferred<Choice> asking = *self->m_choice;
    Q_EMIT self->choiceRequested(saved.fileName, mfcDocumentOpenable(saved.fileName));
    const Choice choice = co_await asking;
    // A route change settles the choice as none, and this check then ends the download before it
    // acts on a page that is no longer current.
    stillHere();

    // With none, or with share but no share service, neither branch runs and the file simply stays
    // where it was saved.
    if (choice == Choice::share && deps.share) {
        FileShareService::ShareDetails details;
        details.subject = displayName;
        details.text = kShareText;
        details.mimeType = saved.mimeType;
        details.dialogTitle = kShareTitle;
        QCoro::Task<Result<Unit, FileShareException>> sharing = deps.share->shareFile(saved.path, std::move(details));
        const Result<Unit, FileShareException> shared = co_await std::move(sharing);
        stillHere();
        if (shared.isError())
            self->showMessage(shared.error().message);
    } else if (choice == Choice::open && mfcDocumentOpenable(saved.fileName)) {
        // Opening does not wait, so no new check is needed before the message. A missing opener
        // counts as unavailable.
        const FileOpenOutcome outcome = deps.opener ? deps.opener->openFile(saved.path) : FileOpenOutcome::unavailable;
        if (outcome != FileOpenOutcome::opened) {
            const QString reason = openFailureReason(outcome);
            self->showMessage(reason.isEmpty() ? kCannotOpen : QStringLiteral("Не удалось открыть документ: ") + reason);
        }
    }
}

// Any text other than "open" and "share" counts as closing the sheet without a choice. With no
// question pending, the call has no effect.
void MfcApplicationController::choose(const QString &choice)
{
    if (choice == u"open")
        settleChoice(Choice::open);
    else if (choice == u"share")
        settleChoice(Choice::share);
    else
        settleChoice(Choice::none);
}

void MfcApplicationController::settleChoice(Choice choice)
{
    if (!m_choice)
        return;
    // Taken out and cleared before completing, so an answer is given once: a second tap, or the
    // destructor after a route change, finds nothing pending.
    async::Deferred<Choice> pending = *m_choice;
    m_choice.reset();
    pending.complete(choice);
}

// Shows nothing on a route that is not current, without a snack bar service or for an empty text,
// so callers need not check. A duration of zero or less leaves the display time to the snack bars.
void MfcApplicationController::showMessage(const QString &text, std::chrono::milliseconds duration)
{
    if (!m_route->routeIsCurrent() || !m_deps.snackBars || text.isEmpty())
        return;
    if (duration > std::chrono::milliseconds::zero())
        m_deps.snackBars->show(text, SnackBars::Tone::Failure, duration);
    else
        m_deps.snackBars->show(text, SnackBars::Tone::Failure);
}

} // namespace kelmor
