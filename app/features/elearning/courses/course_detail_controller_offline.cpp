/*
 * Runs the course page's offline work and turns its state into values for display. A tap is judged
 * by the same button values that are shown, then either starts a save or opens the archive dialog.
 * Saving, archiving and status reads are coroutines that hold the controller through a QPointer,
 * since it may be destroyed during a wait. m_syncProgress and m_sharing serve both as display
 * state and as guards, so they are set before the first wait and cleared once the work ends.
 */
#include "features/elearning/courses/course_detail_controller.h"

// The course page's offline panel: its button, the status, saving the course and its archive.

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/html/html.h"
#include "core/json/loose_values.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/network/http_client.h"
#include "core/platform/file_opener.h"
#include "core/theme/kelm_colors.h"
#include "core/platform/url_launcher.h"
#include "core/utils/download_save.h"
#include "core/widgets/snack_bars.h"
#include "features/elearning/activities/choice_controller.h"
#include "features/elearning/activities/feedback_controller.h"
#include "features/elearning/assignments/assignment_detail_controller.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/activities/course_activity_controller.h"
#include "features/offline_courses/course_offline_panel.h"
#include "features/elearning/courses/saved_course_learning_state_controller.h"
#include "features/elearning/forums/forum_controller.h"
#include "features/elearning/portal/course_cabinet_card_controller.h"
#include "features/elearning/portal/overview_grades_controller.h"
#include "features/elearning/portal/saved_activity_html_controller.h"
#include "features/elearning/quiz/quiz_detail_controller.h"
#include "features/eos_bridge/eos_bridge_model.h"
#include "features/offline_courses/moodle_file_cache.h"
#include "features/offline_courses/offline_course_operation_lock.h"
#include "features/offline_courses/offline_course_policy.h"
#include "features/offline_courses/offline_course_service.h"
#include <QUrl>
#include <chrono>
#include <exception>
#include <utility>

#include <QUrl>

#include <chrono>
#include <exception>
#include <utility>

namespace kelmor {

// Cuts the stored status down to what mainOfflineButton needs. A status not read yet stays empty
// and gives the same button as an unsaved course. offlineAction reads the "enabled" and "shares"
// keys back, so a rename here must be matched there.
QVariantMap CourseDetailController::offlineButton() const
{
    std::optional<OfflineStatusView> status;
    if (m_offlineStatus)
        status = OfflineStatusView{m_offlineStatus->saved, m_offlineStatus->needsUpdate, m_offlineStatus->missingFiles};
    const MainOfflineButton button = mainOfflineButton(m_syncProgress, m_sharing, m_localOnly, status);
    return {{QStringLiteral("label"), button.label},
            {QStringLiteral("icon"), button.icon},
            {QStringLiteral("enabled"), button.enabled},
            {QStringLiteral("shares"), button.shares}};
}

// An outdated copy still qualifies; askArchive passes needsUpdate on to the dialog's texts instead
// of refusing.
bool CourseDetailController::archiveEnabled() const
{
    return m_offlineStatus && m_offlineStatus->saved && !m_syncProgress && !m_sharing;
}

QVariantMap CourseDetailController::offlinePanelValues() const
{
    OfflinePanelInput input;
    input.status = m_offlineStatus;
    input.progress = m_offlineProgress;
    input.manifest = m_manifest;
    input.syncProgress = m_syncProgress;
    input.sharing = m_sharing;
    input.localOnly = m_localOnly;
    input.missingFromMoodle = m_missingFromMoodle;
    input.showingSavedCopy = m_showingSavedCopy;
    input.courseId = m_course.id;
    // Counted anew from m_sections on each call, so it follows whichever sections are loaded.
    input.externalLinks = externalLinkCount(m_sections);
    return offlinePanel(input).toVariant();
}

// Offline operations ------------------------------------------------------------------------

void CourseDetailController::offlineAction()
{
    // Deciding from the button's own values keeps the tap in step with the label: during a save
    // "enabled" is false and the tap does nothing, while a complete copy has "shares" true and
    // leads to the archive dialog.
    const QVariantMap button = offlineButton();
    if (!button.value(QStringLiteral("enabled")).toBool())
        return;
    if (button.value(QStringLiteral("shares")).toBool())
        askArchive(false);
    else
        syncOffline();
}

void CourseDetailController::syncOffline()
{
    if (!m_syncProgress)
        async::fireAndForget(syncOfflineCourse(), QStringLiteral("the course's offline save"));
}

// With compare set, the loaded sections are checked against the saved copy; without it only the
// cached course is inspected.
void CourseDetailController::refreshOfflineStatus(bool compare)
{
    if (m_source.inspect)
        async::fireAndForget(loadOfflineStatus(m_sections, compare), QStringLiteral("the saved copy's status"));
}

// A plain function, not a coroutine: it takes the generation number during the call and hands over
// a QPointer, so the waiting part doesn't depend on this object staying alive.
QCoro::Task<> CourseDetailController::loadOfflineStatus(QList<CourseSection> sections, bool compare)
{
    // Only the newest read applies its status: an older one that ends later is dropped.
    const int generation = ++m_statusGeneration;
    return runStatusLoad(QPointer<CourseDetailController>(this), std::move(sections), compare, generation);
}

// self must be alive on entry, because it is read unchecked before the first wait; QCoro tasks
// start running as soon as they are called. After the wait it has to be tested again.
QCoro::Task<> CourseDetailController::runStatusLoad(QPointer<CourseDetailController> self,
                                                    QList<CourseSection> sections, bool compare, int generation)
{
    const CourseContentsSource source = self->m_source;
    if (!source.inspect)
        co_return;
    const Course course = self->m_course;
    try {
        QCoro::Task<storage::StoreResult<OfflineCourseSyncStatus>> inspecting =
            source.inspect(course, std::move(sections), compare);
        const storage::StoreResult<OfflineCourseSyncStatus> status = co_await std::move(inspecting);
        // If reads 4 and 5 overlap and 5 has been applied, read 4 finds the counter at 5 and stops
        // here. A failed store read also stops here, leaving the previous status on display.
        if (!self || self->m_statusGeneration != generation || !status)
            co_return;
        self->m_offlineStatus = status.value();
        Q_EMIT self->changed();
        // The manifest comes second and is announced separately, so if reading it throws, the new
        // status has already been applied.
        if (source.manifest) {
            self->m_manifest = source.manifest(course.id);
            Q_EMIT self->changed();
        }
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("the saved copy's status"));
    }
}

QCoro::Task<> CourseDetailController::syncOfflineCourse()
{
    if (m_syncProgress || !m_source.download)
        co_return;
    const QPointer<CourseDetailController> self(this);
    // Copied into the coroutine because the inspect call after the download runs before self is
    // tested again, so nothing there may be read through the controller.
    const CourseContentsSource source = m_source;
    const Course course = m_course;
    // An engaged value, even 0.0, means a save is running. It is set before any wait so that a
    // second call returns at the guard above.
    m_syncProgress = 0.0;
    m_offlineProgress.reset();
    Q_EMIT changed();

    // Three states: empty optional for no failure, an empty string for a failure that gets the
    // general text, and a filled string for a message taken from the storage error.
    std::optional<QString> failure;
    try {
        QCoro::Task<OfflineCourseDownload> saving = source.download(
            course,
            [self](double fraction) {
                // Testing m_syncProgress as well as self stops a late report from bringing
                // progress back after it was cleared.
                if (self && self->m_syncProgress) {
                    self->m_syncProgress = fraction;
                    Q_EMIT self->changed();
                }
            },
            [self](const OfflineCourseProgress &progress) {
                if (self && self->m_syncProgress) {
                    self->m_offlineProgress = progress;
                    Q_EMIT self->changed();
                }
            });
        const OfflineCourseDownload saved = co_await std::move(saving);
        if (saved.isError()) {
            const auto *refusal = std::get_if<OfflineCourseStorageException>(&saved.error());
            failure = refusal ? refusal->message : QString();
        } else {
            // The section list can stay empty because an inspection without compare doesn't use
            // it.
            QCoro::Task<storage::StoreResult<OfflineCourseSyncStatus>> inspecting =
                source.inspect(course, QList<CourseSection>(), false);
            const storage::StoreResult<OfflineCourseSyncStatus> status = co_await std::move(inspecting);
            if (!self)
                co_return;
            if (!status) {
                failure = QString();
            } else {
                self->m_offlineStatus = status.value();
                // Progress is cleared before the contents reload, so the button shows the saved
                // state without waiting for that reload.
                self->m_syncProgress.reset();
                self->m_offlineProgress.reset();
                Q_EMIT self->changed();
                const OfflineCourseDownloadResult &result = saved.value();
                // A save with some failed files still counts as a success, but its message is
                // coloured as a warning; without a container it falls back to the ordinary
                // message.
                if (result.failedFiles > 0 && self->m_container)
                    self->m_container->read(snackBarsProvider)
                        ->showColoured(result.userMessage(), KelmColors::light().offlineWarning);
                else
                    self->snack(result.userMessage(), false, 4000);
                QCoro::Task<> reloading = self->loadContents();
                co_await std::move(reloading);
            }
        }
    } catch (const StaleSessionException &) {
        failure = QString();
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("the course's offline save"));
        failure = QString();
    }
    if (failure && self) {
        // The status is read again before the message appears, so the panel reflects what is
        // stored after the failed save. Progress is still set during this read, which keeps the
        // button disabled.
        QCoro::Task<> rereading = self->loadOfflineStatus(self->m_sections, false);
        co_await std::move(rereading);
        if (self)
            self->snack(failure->isEmpty()
                            ? QStringLiteral("Не удалось сохранить курс. Проверьте сеть и повторите попытку.")
                            : *failure,
                        false, 4000);
    }
    // Shared exit for success and failure; after a success it repeats the clearing done earlier.
    if (self) {
        self->m_syncProgress.reset();
        self->m_offlineProgress.reset();
        Q_EMIT self->changed();
    }
}

void CourseDetailController::askArchive(bool saveToDevice)
{
    if (m_sharing || m_syncProgress || !m_source.exportArchive)
        return;
    // The session is recorded when the dialog opens, so shareOfflineCourse can check that the same
    // one is still current once the user confirms.
    m_archiveSession = m_scope->currentSnapshot();
    if (!m_archiveSession)
        return;
    const ArchiveDialogTexts texts = archiveDialogTexts(saveToDevice, m_course.id, externalLinkCount(m_sections),
                                                        m_offlineStatus && m_offlineStatus->needsUpdate);
    QVariantMap values = texts.toVariant();
    // The choice isn't kept in the controller, and confirmArchive needs it again as an argument.
    values.insert(QStringLiteral("saveToDevice"), saveToDevice);
    Q_EMIT opened(QStringLiteral("archiveDialog"), values);
}

void CourseDetailController::confirmArchive(bool saveToDevice, bool includePersonal)
{
    async::fireAndForget(shareOfflineCourse(saveToDevice, includePersonal), QStringLiteral("the course's archive"));
}

QCoro::Task<> CourseDetailController::shareOfflineCourse(bool saveToDevice, bool includePersonal)
{
    if (m_sharing || m_syncProgress || !m_source.exportArchive)
        co_return;
    // Taking the snapshot also clears it, so it serves one export only. A call with no dialog
    // before it uses the current session.
    std::optional<SessionSnapshot> snapshot = std::exchange(m_archiveSession, std::nullopt);
    if (!snapshot)
        snapshot = m_scope->currentSnapshot();
    if (!snapshot)
        co_return;
    const QPointer<CourseDetailController> self(this);
    const CourseContentsSource source = m_source;
    const std::shared_ptr<SessionScope> scope = m_scope;
    const Course course = m_course;
    m_sharing = true;
    Q_EMIT changed();

    // Default text, replaced only when an error brings its own message.
    QString failure = QStringLiteral("Не удалось подготовить архив курса для отправки.");
    bool failed = false;
    try {
        // Inside the try block, so a session that changed while the dialog was open ends as a
        // failed export and m_sharing is still cleared.
        scope->ensureCurrent(*snapshot);
        QCoro::Task<OfflineCourseExportResult> exporting = source.exportArchive(course, includePersonal);
        const OfflineCourseExportResult archive = co_await std::move(exporting);
        if (!self)
            co_return;
        if (archive.isError()) {
            failed = true;
            if (const auto *refusal = std::get_if<OfflineCourseExportException>(&archive.error()))
                failure = refusal->message;
        } else if (!saveToDevice) {
            FileShareService::ShareDetails details;
            details.subject = archiveShareSubject(course.displayName());
            details.text = archiveShareText(course.displayName(), course.id, includePersonal);
            QCoro::Task<Result<Unit, FileShareException>> sharing = source.share(archive.value(), details);
            const Result<Unit, FileShareException> shared = co_await std::move(sharing);
            if (shared.isError()) {
                failed = true;
                failure = shared.error().message;
            }
        } else {
            // The owner's data is not deleted while the copy is written.
            QCoro::Task<Result<bool, FileShareException>> saving =
                OfflineCourseOperationLock::track(snapshot->owner(), source.saveFile(archive.value()));
            const Result<bool, FileShareException> saved = co_await std::move(saving);
            if (saved.isError()) {
                failed = true;
                failure = saved.error().message;
            } else if (saved.value() && self) {
                self->snack(QStringLiteral("Архив сохранён на устройство. Он останется после выхода из аккаунта."), false,
                            4000);
            }
        }
    } catch (const StaleSessionException &) {
        failed = true;
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("the course's archive"));
        failed = true;
    }
    if (!self)
        co_return;
    if (failed)
        self->snack(failure, false, 4000);
    // Reached on success and on failure alike; the early returns after m_sharing was set happen
    // only when the controller is gone.
    self->m_sharing = false;
    Q_EMIT self->changed();
}

// Contents ------------------------------------------------------------------------------

} // namespace kelmor
