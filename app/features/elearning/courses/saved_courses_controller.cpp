/*
 * Lists the saved courses and runs two guarded flows over them: deleting a course and importing an
 * archive. Both flows ask the page for a dialog through opened() and go on when confirmDelete() or
 * answerImport() is called. Each captures a session snapshot when it starts and checks it before
 * changing stored data, so an action begun in one session does not run in another. The rows come
 * from the shared SavedCourses object, whose coursesChanged signal is passed on as changed().
 * Outside work goes through the Dependencies functions, and failures end as a snack bar text.
 */
#include "features/elearning/courses/saved_courses_controller.h"

#include "core/async/after_next_frame.h"
#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/widgets/snack_bars.h"
#include "features/elearning/courses/course_detail_controller.h"
#include "features/offline_courses/course_offline_panel.h"
#include "features/offline_courses/saved_course_catalog.h"


namespace kelmor {

namespace {

const QString kDeleteFailed = QStringLiteral("Не удалось удалить сохранённый курс.");
const QString kImportFailed = QStringLiteral("Не удалось импортировать архив курса.");

// A saved course's page over its saved copy alone, until the student leaves it.
QCoro::Task<> openSavedCopy(QPointer<state::ProviderContainer> container, Course course)
{
    // The arguments are taken by value because the coroutine can outlive the call that started it;
    // a container already gone opens nothing.
    if (!container)
        co_return;
    QCoro::Task<> showing = CourseDetailController::openAndWait(*container, std::move(course), true);
    co_await std::move(showing);
}

} // namespace

QStringList archivePreviewLines(const ArchivePreviewFacts &facts)
{
    // With 3 of 5 files and 1572864 unpacked bytes the lines begin "Материалов в архиве: 3 из 5."
    // and "Объём: 1.5 МБ.", since 1048576 bytes count as one МБ; the incomplete-copy line is added
    // later because 3 differs from 5.
    QStringList lines;
    lines.append(QStringLiteral("Материалов в архиве: %1 из %2.")
                     .arg(QString::number(facts.savedFiles), QString::number(facts.totalFiles)));
    // One digit after a decimal point, whatever the system's language.
    lines.append(QStringLiteral("Объём: ") + QString::number(double(facts.unpackedBytes) / 1048576.0, 'f', 1) +
                 QStringLiteral(" МБ."));
    if (facts.exportedAt) {
        // Written like the saved course's own snapshot line; a time that does not read as
        // one is shown as the archive holds it.
        const std::optional<DateTime> taken = DateTime::tryParse(*facts.exportedAt);
        lines.append(QStringLiteral("Снимок: ") + (taken ? formatSnapshotDate(*taken) : *facts.exportedAt));
    }
    if (facts.savedFiles != facts.totalFiles)
        lines.append(QStringLiteral("Копия неполная. Недостающие файлы не будут скачаны автоматически."));
    if (facts.hasPersonalData)
        lines.append(QStringLiteral("В архиве есть оценки и статусы отправителя. Они не станут вашими оценками в Moodle."));
    return lines;
}

ArchivePreviewFacts archivePreviewFacts(const CourseArchivePreview &preview)
{
    // The values fill ArchivePreviewFacts by position, so this order must match its fields;
    // swapped file counts would still compile.
    return {preview.fullname(),    preview.savedFiles(), preview.totalFiles(),
            preview.unpackedBytes(), preview.exportedAt(), preview.hasPersonalData()};
}

QString savedCourseDeletionText(const QString &fullname)
{
    return QStringLiteral("«") + fullname +
           QStringLiteral("» и его локальные файлы будут удалены. Архивы, сохранённые отдельно на устройство, останутся.");
}

SavedCoursesController::SavedCoursesController(state::ProviderContainer &container, bool startImport,
                                               Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_deps(std::move(deps))
    , m_scope(container.read(sessionScopeProvider))
    , m_startImport(startImport)
{
    // A store that cannot list the courses now shows the failure until a list arrives.
    const storage::StoreResult<QList<OfflineCourse>> listed = container.read(offlineCourseRepositoryProvider)->listCourses();
    m_listFailed = !listed;
    m_saved = container.listen(savedCoursesProvider, m_subscription);
    // The first coursesChanged signal clears the failure for good, since only the constructor sets
    // it.
    connect(m_saved.get(), &SavedCourses::coursesChanged, this, [this] {
        m_listFailed = false;
        Q_EMIT changed();
    });
}

SavedCoursesController::~SavedCoursesController()
{
    // An import waiting for the dialog ends as a "no".
    if (m_importAnswer)
        m_importAnswer->complete(false);
}

SavedCoursesController::Dependencies SavedCoursesController::sessionDependencies(state::ProviderContainer &container)
{
    // The functions below are copied into running coroutines and may be called after the container
    // is gone, so they hold it weakly. Deleting, inspecting and importing then throw
    // StaleSessionException, which deleteCourse() and importArchive() catch.
    const QPointer<state::ProviderContainer> held(&container);
    Dependencies deps;
    deps.deleteCourse = [held](qint64 courseId) {
        if (!held)
            throw StaleSessionException();
        return held->read(offlineCourseRepositoryProvider)->deleteCourse(courseId);
    };
    deps.picker = container.read(openFilesDialogProvider);
    deps.openCourse = [held](Course course) { return openSavedCopy(held, std::move(course)); };
    deps.inspect = [held](QString file) {
        if (!held)
            throw StaleSessionException();
        return held->read(offlineCourseImportServiceProvider)->inspect(std::move(file));
    };
    deps.importArchive = [held](QString file, CourseArchivePreview preview) {
        if (!held)
            throw StaleSessionException();
        return held->read(offlineCourseImportServiceProvider)->importArchive(std::move(file), std::move(preview));
    };
    return deps;
}

QCoro::Task<> SavedCoursesController::open(state::ProviderContainer &container, bool startImport)
{
    auto *controller = new SavedCoursesController(container, startImport, sessionDependencies(container));
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    QCoro::Task<std::optional<QVariant>> shown =
        container.read(navigatorProvider)->pushAndWait(routes::savedCourses, properties, state::cppOwned(controller));
    (void)co_await std::move(shown);
}

const QList<OfflineCourse> &SavedCoursesController::rows() const
{
    return m_saved->courses();
}

QString SavedCoursesController::status() const
{
    // The failure is tested first, so a store that could not be read shows "error" rather than
    // "loading" or "empty".
    if (m_listFailed)
        return QStringLiteral("error");
    if (!m_saved->loaded())
        return QStringLiteral("loading");
    return m_saved->courses().isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
}

QVariantList SavedCoursesController::courses() const
{
    QVariantList list;
    // Rows keep the order of rows(), because openCourse() and askDelete() take an index into that
    // same list.
    for (const OfflineCourse &row : m_saved->courses()) {
        const bool imported = row.courseId.value() < 0;
        list.append(QVariantMap{
            {QStringLiteral("title"), savedCourseModel(row).displayName()},
            {QStringLiteral("subtitle"), imported ? QStringLiteral("Импортирован · локальная копия")
                                                  : QStringLiteral("Сохранён на устройстве")},
            {QStringLiteral("imported"), imported},
            {QStringLiteral("courseId"), row.courseId.value()},
        });
    }
    return list;
}

void SavedCoursesController::snack(const QString &text)
{
    if (m_container)
        m_container->read(snackBarsProvider)->show(text);
}

void SavedCoursesController::shown(QQuickWindow *window)
{
    // Clears the request as it reads it, so a second shown() does not start the import again.
    if (!std::exchange(m_startImport, false))
        return;
    async::afterNextFrame(window, this, [this] { startImport(); });
}

void SavedCoursesController::openCourse(int index)
{
    const QList<OfflineCourse> &list = rows();
    // The index comes from the page and the list may have changed since the page drew it; an index
    // outside it is ignored.
    if (index < 0 || index >= list.size() || !m_deps.openCourse)
        return;
    async::fireAndForget(m_deps.openCourse(savedCourseModel(list.at(index))), QStringLiteral("a saved course"));
}

void SavedCoursesController::askDelete(int index)
{
    const QList<OfflineCourse> &list = rows();
    if (index < 0 || index >= list.size())
        return;
    // The snapshot belongs to the moment the dialog is asked for; deleteCourse() later refuses if
    // the session has changed while it was open. Without an active session no dialog appears.
    m_deleteSession = m_scope->currentSnapshot();
    if (!m_deleteSession)
        return;
    // Keeps the course id rather than the index, because the list may change while the dialog is
    // open.
    m_deleting = list.at(index).courseId.value();
    Q_EMIT opened(QStringLiteral("deleteDialog"),
                  {{QStringLiteral("title"), QStringLiteral("Удалить сохранённый курс?")},
                   {QStringLiteral("text"), savedCourseDeletionText(list.at(index).fullname.value())}});
}

void SavedCoursesController::confirmDelete()
{
    // Taking the id out leaves nothing for a second confirmation, so one dialog starts at most one
    // deletion.
    if (const std::optional<qint64> courseId = std::exchange(m_deleting, std::nullopt))
        async::fireAndForget(deleteCourse(*courseId), QStringLiteral("a saved course's deletion"));
}

QCoro::Task<> SavedCoursesController::deleteCourse(qint64 courseId)
{
    // Uses up the snapshot askDelete() took; a call made without the dialog falls back to the
    // current session.
    std::optional<SessionSnapshot> snapshot = std::exchange(m_deleteSession, std::nullopt);
    if (!snapshot)
        snapshot = m_scope->currentSnapshot();
    if (!snapshot || !m_deps.deleteCourse)
        co_return;
    const QPointer<SavedCoursesController> self(this);
    QString failure = kDeleteFailed;
    bool failed = false;
    try {
        // Must come before the deletion starts: it throws when the session is no longer the one
        // that asked.
        m_scope->ensureCurrent(*snapshot);
        QCoro::Task<Result<Unit, OfflineCourseFailure>> deleting = m_deps.deleteCourse(courseId);
        const Result<Unit, OfflineCourseFailure> deleted = co_await std::move(deleting);
        if (deleted.isError()) {
            failed = true;
            if (const auto *refusal = std::get_if<OfflineCourseStorageException>(&deleted.error()))
                failure = refusal->message;
        }
    } catch (const StaleSessionException &) {
        failed = true;
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("a saved course's deletion"));
        failed = true;
    }
    // The page may have closed during the wait, so the controller is tested before use. A success
    // shows no message.
    if (self && failed)
        self->snack(failure);
}

void SavedCoursesController::startImport()
{
    if (!m_importing)
        async::fireAndForget(importArchive(), QStringLiteral("a course archive's import"));
}

void SavedCoursesController::answerImport(bool yes)
{
    // Clears the member before completing, so a repeated answer finds nothing to complete.
    if (const std::shared_ptr<async::Deferred<bool>> answer = std::exchange(m_importAnswer, nullptr))
        answer->complete(yes);
}

QCoro::Task<> SavedCoursesController::importArchive()
{
    if (m_importing)
        co_return;
    const QPointer<SavedCoursesController> self(this);
    // Copies kept in the coroutine, since the page may close during a wait and take m_deps and
    // m_scope with it.
    const Dependencies deps = m_deps;
    const std::shared_ptr<SessionScope> scope = m_scope;
    m_importing = true;
    Q_EMIT changed();
    // Taken before the file dialog, so all later checks compare with the session in which the
    // import was started.
    const std::optional<SessionSnapshot> snapshot = scope->currentSnapshot();
    std::optional<QString> failure;
    if (snapshot && deps.picker) {
        try {
            const std::shared_ptr<OpenFilesDialog> picker = deps.picker;
            QCoro::Task<OpenFilesDialog::Answer> asking =
                picker->chooseFiles({QStringLiteral("Импорт курса"), false, {QStringLiteral("zip")}});
            const OpenFilesDialog::Answer answer = co_await std::move(asking);
            // A failed dialog or an answer without files ends the import without a message.
            if (self && answer.isOk() && answer.value() && !answer.value()->isEmpty()) {
                scope->ensureCurrent(*snapshot);
                const QString file = answer.value()->first().path;
                QCoro::Task<CourseArchivePreviewResult> inspecting = deps.inspect(file);
                const CourseArchivePreviewResult preview = co_await std::move(inspecting);
                if (!self)
                    co_return;
                if (preview.isError()) {
                    const auto *refusal = std::get_if<OfflineCourseStorageException>(&preview.error());
                    failure = refusal ? refusal->message : kImportFailed;
                } else {
                    const ArchivePreviewFacts facts = archivePreviewFacts(preview.value());
                    // Shared by this coroutine and the controller, so the awaited object lives on
                    // if the controller is destroyed while the dialog is open.
                    const auto asked = std::make_shared<async::Deferred<bool>>();
                    // Set before the signal, so a handler that answers at once finds it.
                    self->m_importAnswer = asked;
                    Q_EMIT self->opened(QStringLiteral("importDialog"),
                                        {{QStringLiteral("title"), QStringLiteral("Импорт курса")},
                                         {QStringLiteral("fullname"), facts.fullname},
                                         {QStringLiteral("lines"), archivePreviewLines(facts)}});
                    // Resumes through answerImport(), or with false from the destructor.
                    const bool yes = co_await *asked;
                    if (self && yes) {
                        // Checked again because the confirmation can take any amount of time, and
                        // the import writes data.
                        scope->ensureCurrent(*snapshot);
                        QCoro::Task<OfflineCourseImportResult> importing = deps.importArchive(file, preview.value());
                        const OfflineCourseImportResult imported = co_await std::move(importing);
                        if (!self)
                            co_return;
                        if (imported.isError()) {
                            const auto *refusal = std::get_if<OfflineCourseStorageException>(&imported.error());
                            failure = refusal ? refusal->message : kImportFailed;
                        } else if (deps.openCourse) {
                            // The list already holds the new row when the student comes back.
                            QCoro::Task<> showing = deps.openCourse(savedCourseModel(imported.value()));
                            // m_importing stays true until the student leaves the opened course,
                            // so no second import starts during that time.
                            co_await std::move(showing);
                        }
                    }
                }
            }
        } catch (const StaleSessionException &) {
            failure = kImportFailed;
        } catch (...) {
            async::reportCaughtFailure(QStringLiteral("a course archive's import"));
            failure = kImportFailed;
        }
    }
    if (!self)
        co_return;
    if (failure)
        self->snack(*failure);
    // Refusals, a "no" and exceptions all come here, so the flag is cleared on each path where the
    // controller still exists.
    self->m_importing = false;
    Q_EMIT self->changed();
}

} // namespace kelmor
