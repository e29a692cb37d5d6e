/*
 * Shows one attempt of a student or group, with its answer, files and review state, and leads on
 * to grading, the criteria and the file reader. m_opened only says which attempt is wanted;
 * m_attempt is what the page shows, filled by refreshRun() first from the stored copy and then
 * from the repository's answer. m_refreshes numbers the refreshes, so that late answers and file
 * openings begun before a newer refresh can tell they are out of date. Getters return empty values
 * while m_attempt is unset.
 */
#include "teacher_app/presentation/grading/teacher_submission_detail.h"

#include "core/async/fire_and_forget.h"
#include "core/navigation/routes.h"
#include "core/widgets/snack_bars.h"
#include "teacher_app/data/teacher_offline_files.h"
#include "teacher_app/data/teacher_offline_repository.h"
#include "core/utils/kelmor_date_utils.h"
#include "teacher_app/presentation/grading/teacher_grade_editor.h"
#include "teacher_app/presentation/grading/teacher_grading_definition_screen.h"
#include "teacher_app/presentation/kit/teacher_screen_request.h"
#include "teacher_app/presentation/grading/teacher_submission_screen.h"

#include <algorithm>

namespace kelmor::teacher {

// Rounds up to whole kilobytes: 1 and 1024 bytes give 1, 1025 gives (1024 / 1024) + 1 = 2. Zero or
// a negative size gives no text.
QString submissionFileSize(qint64 bytes)
{
    if (bytes <= 0)
        return {};
    return QStringLiteral("%1 КБ").arg((bytes - 1) / 1024 + 1);
}

QString submissionContentNote(SubmissionContentState state)
{
    // There is no default case, so a compiler can warn when a new state is added without a text.
    // The return after the switch covers values outside the enum.
    switch (state) {
    case SubmissionContentState::missing:
        return QStringLiteral("Содержимое ещё не сохранено. Обновите работу при появлении связи или откройте Moodle.");
    case SubmissionContentState::empty:
        return QStringLiteral("Moodle вернул пустой ответ: текста и вложений нет.");
    case SubmissionContentState::available:
        return {};
    case SubmissionContentState::partial:
        return QStringLiteral("Показана часть ответа: достигнут лимит или есть неподдерживаемые данные. Полная работа "
                              "доступна в Moodle.");
    case SubmissionContentState::evicted:
        return QStringLiteral("Содержимое удалено из кеша для освобождения места. Обновите работу при появлении связи.");
    case SubmissionContentState::unknown:
        return QStringLiteral("Это сохранение пока не поддерживается. Обновите работу или откройте Moodle.");
    }
    return {};
}

// Compares what identifies an attempt and leaves out status, time and content, so a newer copy of
// the same attempt still matches. A further attempt by the same student differs in attemptnumber
// and does not.
bool sameAttempt(const TeachingSubmission &a, const TeachingSubmission &b)
{
    return a.id == b.id && a.userid == b.userid && a.groupid == b.groupid && a.attemptnumber == b.attemptnumber;
}

// The submission passed in is kept only for matching. Nothing of it is shown until refresh() finds
// the same attempt in the stored copy or in the answer.
TeacherSubmissionDetailController::TeacherSubmissionDetailController(state::ProviderContainer &container,
                                                                     std::shared_ptr<TeacherRepository> repository,
                                                                     TeachingAssignment assignment,
                                                                     TeachingSubmission submission, QString displayName,
                                                                     QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_repository(std::move(repository))
    , m_assignment(std::move(assignment))
    , m_opened(std::move(submission))
    , m_displayName(std::move(displayName))
    , m_appearance(container.read(teacherAppearanceProvider))
    , m_banner(new TeacherOfflineBannerController(container, m_repository, this))
{
    refresh();
}

// The controller has no QObject parent and has already begun its first refresh when the page is
// pushed.
std::optional<Navigator::Route> TeacherSubmissionDetailController::open(state::ProviderContainer &container,
                                                                        std::shared_ptr<TeacherRepository> repository,
                                                                        const TeachingAssignment &assignment,
                                                                        const TeachingSubmission &submission,
                                                                        const QString &displayName)
{
    const std::shared_ptr<Navigator> navigator = container.read(navigatorProvider);
    auto *controller =
        new TeacherSubmissionDetailController(container, std::move(repository), assignment, submission, displayName);
    return navigator->push(routes::teacherSubmission,
                           {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}}, controller);
}

// attemptnumber counts from zero, so the first attempt, 0, reads as "Попытка 1".
QString TeacherSubmissionDetailController::attemptLine() const
{
    if (!m_attempt)
        return {};
    return QStringLiteral("Попытка %1 · ").arg(m_attempt->attemptnumber + 1) + shortDate(m_attempt->timemodified);
}

QString TeacherSubmissionDetailController::statusText() const
{
    return m_attempt ? submissionStatusText(m_attempt->status) : QString();
}

QString TeacherSubmissionDetailController::reviewLabel() const
{
    return m_attempt ? labelOf(m_attempt->reviewState()) : QString();
}

QString TeacherSubmissionDetailController::contentNote() const
{
    return m_attempt ? submissionContentNote(m_attempt->content.state()) : QString();
}

QString TeacherSubmissionDetailController::answerText() const
{
    return m_attempt ? m_attempt->content.text() : QString();
}

// Rows keep the order of the attempt's files, because openFile() takes a row's position as its
// index. The "opening" mark is looked up by URL, so it survives a rebuild of the list.
QVariantList TeacherSubmissionDetailController::files() const
{
    QVariantList rows;
    if (!m_attempt)
        return rows;
    for (const TeacherCourseFile &file : m_attempt->content.files())
        rows.append(QVariantMap{{QStringLiteral("name"), file.filename},
                                {QStringLiteral("size"), submissionFileSize(file.filesize)},
                                {QStringLiteral("opening"), m_opening.contains(file.fileurl)}});
    return rows;
}

void TeacherSubmissionDetailController::notice(const QString &text)
{
    m_container.read(snackBarsProvider)->show(text);
}

void TeacherSubmissionDetailController::refresh()
{
    async::fireAndForget(refreshRun(), QStringLiteral("submission detail"));
}

// Fills m_attempt and m_storedNote only when the repository is the offline one and its stored list
// holds this attempt. Otherwise it changes nothing, so the caller has to clear both fields first.
void TeacherSubmissionDetailController::showStored()
{
    const auto offline = std::dynamic_pointer_cast<OfflineTeacherRepository>(m_repository);
    if (!offline)
        return;
    const auto stored = offline->storedSubmissions(m_assignment.id);
    if (!stored)
        return;
    const auto match = std::find_if(stored->rows.begin(), stored->rows.end(),
                                    [&](const TeachingSubmission &s) { return sameAttempt(s, m_opened); });
    if (match == stored->rows.end())
        return;
    m_attempt = *match;
    m_storedNote = teacherStoredNote(stored->saved);
}

QCoro::Task<> TeacherSubmissionDetailController::refreshRun()
{
    // Every refresh takes a new number, even while an older one is waiting; the older one then
    // stops at the check after its read.
    const qint64 mine = ++m_refreshes;
    m_attempt.reset();
    m_message.clear();
    m_storedNote.clear();
    // A saved copy is shown at once and stays usable; the read below replaces it when it
    // answers, however long a hanging server makes that take.
    showStored();
    // With a stored copy on screen the page does not count as loading, which is what allows
    // grade() and openFile() to work during the read.
    m_loading = !m_attempt;
    Q_EMIT changed();
    // This is a member coroutine, so "this" may be gone after the wait. From there on members are
    // reached through self.
    QPointer<TeacherSubmissionDetailController> self(this);
    // The coroutine keeps its own share of the repository, so it outlives the controller for as
    // long as the read needs it.
    const std::shared_ptr<TeacherRepository> repository = m_repository;
    QCoro::Task<TeacherResult<std::vector<TeachingSubmission>>> reading = repository->submissions(m_assignment.id);
    const TeacherResult<std::vector<TeachingSubmission>> list = co_await std::move(reading);
    // Only the newest refresh of a screen still open changes anything.
    if (!self || self->m_refreshes != mine)
        co_return;
    self->m_loading = false;
    // The stored copy is dropped whatever the answer is. After a failure the page therefore shows
    // the message and no attempt.
    self->m_attempt.reset();
    self->m_storedNote.clear();
    if (list.isError()) {
        self->m_message =
            teacherFailureText(list.error(), QStringLiteral("Не удалось загрузить работу. Повторите обновление или откройте Moodle."));
    } else {
        const std::vector<TeachingSubmission> &submissions = list.value();
        // The repository returns all submissions of the assignment, so the wanted attempt has to
        // be found again in each answer.
        const auto match = std::find_if(submissions.begin(), submissions.end(),
                                        [&](const TeachingSubmission &s) { return sameAttempt(s, self->m_opened); });
        if (match != submissions.end())
            self->m_attempt = *match;
        else
            self->m_message = kGone;
        // Served from the saved copy after the network failed: still not checked.
        if (const auto offline = std::dynamic_pointer_cast<OfflineTeacherRepository>(repository); offline && self->m_attempt)
            self->m_storedNote = teacherAnsweredNote(*offline, QStringLiteral("submissions:%1").arg(self->m_assignment.id));
    }
    Q_EMIT self->changed();
}

// Needs a shown attempt, stored or fresh, because the editor is opened with a copy of its data.
void TeacherSubmissionDetailController::grade()
{
    if (m_loading || !m_attempt)
        return;
    async::fireAndForget(gradeAndRefresh(QPointer<TeacherSubmissionDetailController>(this)), QStringLiteral("grade editor"));
}

// The attempt can be dereferenced unchecked: grade() has just tested it, and the coroutine gets
// here without a suspension in between.
QCoro::Task<> TeacherSubmissionDetailController::gradeAndRefresh(QPointer<TeacherSubmissionDetailController> self)
{
    const std::optional<Navigator::Route> route = TeacherGradeEditorController::open(
        self->m_container, self->m_repository, self->m_assignment, *self->m_attempt, self->m_displayName);
    if (!route)
        co_return;
    const async::Deferred<QVariant> closed = route->finished;
    co_await closed;
    // The grade may have changed in the editor, so the attempt is read again once it closes, if
    // this page still exists.
    if (self)
        self->refresh();
}

void TeacherSubmissionDetailController::openFile(int index)
{
    async::fireAndForget(fileRun(index), QStringLiteral("submission file"));
}

// Looks for a local copy, saves one if there is none, then opens the reader. After each wait the
// page may have been closed or refreshed, so every further step is tied to current().
QCoro::Task<> TeacherSubmissionDetailController::fileRun(int index)
{
    // The index comes from QML and may refer to an older list, so it is checked against the files
    // shown now.
    if (m_loading || !m_attempt || index < 0 || index >= int(m_attempt->content.files().size()))
        co_return;
    // Copied, because a refresh during the waits below resets m_attempt and the file list with it.
    const TeacherCourseFile file = m_attempt->content.files()[std::size_t(index)];
    // A second tap while the first opening runs does nothing.
    if (m_opening.contains(file.fileurl))
        co_return;
    if (m_repository->isDemo()) {
        notice(QStringLiteral("Файл демонстрации: учебный пример, загрузка не требуется."));
        co_return;
    }
    const auto offline = std::dynamic_pointer_cast<OfflineTeacherRepository>(m_repository);
    // The reader works from a saved copy, so both an offline repository and a supported file name
    // are required. This check comes before the URL is marked as opening, so an early return
    // leaves no mark behind.
    if (!offline || !TeacherOfflineFiles::canOpen(file.filename)) {
        notice(QStringLiteral("Встроенный просмотр этого формата пока недоступен."));
        co_return;
    }
    m_opening.insert(file.fileurl);
    Q_EMIT changed();
    // These two values fix what the user tapped on: the refresh number and the attempt shown at
    // that moment.
    const qint64 refreshes = m_refreshes;
    const TeachingSubmission attempt = *m_attempt;
    // The scope ties the saved copy to this attempt of this student or group.
    const QString scope = attempt.fileScope(m_assignment.id);
    QPointer<TeacherSubmissionDetailController> self(this);
    // True while the page exists, has not been refreshed since the tap and still shows the same
    // attempt. self is tested first, since the other parts read through it. The captured locals
    // live in the coroutine frame and stay valid across the waits.
    const auto current = [&]() {
        return self && self->m_refreshes == refreshes && self->m_attempt && sameAttempt(*self->m_attempt, attempt);
    };

    std::optional<TeacherFailure> failure;
    // The local copy is tried first, so a file saved earlier opens without being saved again.
    QCoro::Task<TeacherResult<std::optional<QString>>> looking =
        offline->localMaterial(m_assignment.course, m_assignment.cmid, file, scope);
    const TeacherResult<std::optional<QString>> local = co_await std::move(looking);
    std::optional<QString> path;
    // Exactly one of failure and path is set when the lookup or the save gives a result. If
    // nothing was stored and the page is out of date, both stay empty and only the clean-up at the
    // end runs.
    if (local.isError()) {
        failure = local.error();
    } else if (local.value()) {
        path = *local.value();
    } else if (current()) {
        // The save is started only for a page that is still current.
        QCoro::Task<TeacherResult<QString>> saving =
            offline->saveMaterial(self->m_assignment.course, self->m_assignment.cmid, file, scope);
        const TeacherResult<QString> saved = co_await std::move(saving);
        if (saved.isError())
            failure = saved.error();
        else
            path = saved.value();
    }
    // Checked again because saving may have taken long; a reader must not appear over a page that
    // has moved on.
    if (path && current()) {
        QCoro::Task<> reading = showReader(
            self->m_container, self->m_repository,
            {self->m_assignment.course, self->m_assignment.cmid, file, {}, scope, {}, file.filename});
        // Waiting for the reader to close keeps the file marked as opening, so further taps on it
        // are ignored until then.
        co_await std::move(reading);
    } else if (failure && current()) {
        if (failure->isApiFailure() && failure->apiFailure().kind() == ApiFailureKind::forbidden) {
            // Refused access also takes the attempt off the page: the answer, the files and the
            // grading action depend on m_attempt, and the failure's message stands in their place.
            // Other failures leave the page as it was.
            self->m_attempt.reset();
            self->m_message = failure->message();
        }
        self->notice(QStringLiteral("Файл не удалось открыть. Для первой загрузки нужна связь с Moodle; для "
                                    "просмотра — сохранённая копия файла."));
    }
    // Depends only on the page still existing, not on current(). After a refresh the URL would
    // otherwise stay in m_opening, and later taps on that file would do nothing.
    if (self) {
        self->m_opening.remove(file.fileurl);
        Q_EMIT self->changed();
    }
}

// The reader finds the copy saved above; the page waits until the reader is closed.
QCoro::Task<> TeacherSubmissionDetailController::showReader(state::ProviderContainer &container,
                                                            std::shared_ptr<TeacherRepository> repository,
                                                            TeacherMaterialReaderController::Target target)
{
    // Works only with its parameters, so it needs nothing from the controller while the reader is
    // open.
    std::optional<Navigator::Route> route =
        TeacherMaterialReaderController::open(container, std::move(repository), std::move(target));
    // If no page was pushed this ends at once, and fileRun() goes on to remove its mark.
    if (route)
        co_await route->finished;
}

// The returned route is ignored: the criteria are only read there, so nothing has to be refreshed
// when that page closes.
void TeacherSubmissionDetailController::openCriteria()
{
    TeacherGradingDefinitionController::open(m_container, m_repository, m_assignment);
}

} // namespace kelmor::teacher
