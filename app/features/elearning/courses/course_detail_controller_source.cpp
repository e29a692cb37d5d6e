/*
 * Builds the set of functions through which the course page reads, saves and shares a course. Each
 * function holds the provider container weakly and looks its service up at the moment of the call,
 * so the set can outlive the container; a call made after that throws StaleSessionException. Most
 * functions just forward to a service, while the ones for cache time and for an activity are
 * coroutines that combine or reshape results. The page's coroutines copy this set and treat the
 * exception as the end of the session.
 */
#include "features/elearning/courses/course_detail_controller.h"

// Where the course page reads from: the saved copy, the cache, Moodle and the offline service.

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

namespace {

// The QPointer turns null when the container is destroyed, which makes this the single check for
// the course service functions. In a plain lambda the exception leaves the call itself, before any
// task exists, so callers need the call inside their try block as well as the wait.
std::shared_ptr<OfflineCourseService> contentsServiceOf(const QPointer<state::ProviderContainer> &container)
{
    if (!container)
        throw StaleSessionException();
    return container->read(offlineCourseServiceProvider);
}

} // namespace

CourseContentsSource courseContentsSource(state::ProviderContainer &container)
{
    // A QPointer and not the reference is captured, because the functions are stored and may be
    // called after the container has gone.
    const QPointer<state::ProviderContainer> held(&container);
    CourseContentsSource source;
    source.saved = [held](qint64 courseId) { return contentsServiceOf(held)->loadSavedCourseContents(courseId); };
    source.cached = [held](qint64 courseId) { return contentsServiceOf(held)->loadCachedCourseContents(courseId); };
    source.fresh = [held](qint64 courseId) { return contentsServiceOf(held)->loadCourseContents(courseId); };
    source.cachedAt = [held](qint64 courseId) -> QCoro::Task<std::optional<QDateTime>> {
        // The local shared pointers keep the service and its client alive while the read is
        // waiting.
        const std::shared_ptr<OfflineCourseService> service = contentsServiceOf(held);
        const std::shared_ptr<ElearningApiClient> client = service->client();
        QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading =
            client->readMetadata(OfflineCourseService::contentsKey(courseId));
        const MoodleResult<std::optional<MoodleMetadataSnapshot>> read = co_await std::move(reading);
        // A read error and a missing entry give the same answer: no known time.
        if (read.isError() || !read.value())
            co_return std::nullopt;
        co_return read.value()->savedAt.toQDateTime();
    };
    // Reads the saved activity when offline, otherwise captures it anew. The lambda's captured
    // container is used again after a wait, and captures live in the lambda object, not in the
    // coroutine, so the stored function must outlive the task it started.
    source.activity = [held](qint64 courseId, ModuleItem module, bool offline,
                             bool localOnly) -> QCoro::Task<MoodleResult<std::optional<CourseActivitySnapshot>>> {
        using R = MoodleResult<std::optional<CourseActivitySnapshot>>;
        const std::shared_ptr<OfflineCourseService> service = contentsServiceOf(held);
        std::optional<CourseActivitySnapshot> snapshot;
        if (offline) {
            QCoro::Task<R> reading = service->readActivity(courseId, module.id, localOnly);
            R read = co_await std::move(reading);
            // An error is returned as it is; only a successful read that found nothing goes on to
            // the fallback below.
            if (read.isError())
                co_return read;
            snapshot = std::move(read).value();
        } else {
            QCoro::Task<CourseActivitySnapshot> capturing = service->captureActivity(courseId, module);
            snapshot = co_await std::move(capturing);
        }
        // Capturing always fills the snapshot, so this is reached only by an offline read that
        // found nothing. With localOnly set the empty result is returned instead: for offline true
        // and localOnly false a missing activity leads to readObservedActivity, for both true it
        // gives an empty success.
        if (!snapshot && !localOnly) {
            // Looked up again because the container may have been destroyed during the wait; in
            // that case this throws.
            const std::shared_ptr<OfflineCourseService> again = contentsServiceOf(held);
            QCoro::Task<R> observing = again->readObservedActivity(courseId, module);
            R observed = co_await std::move(observing);
            co_return observed;
        }
        co_return R::ok(std::move(snapshot));
    };
    source.assignment = [held](qint64 courseId, qint64 assignmentId, bool localOnly) {
        return contentsServiceOf(held)->readOfflineAssignment(courseId, assignmentId, localOnly);
    };
    // The sections matter only when compare is true. Otherwise they are dropped and the cached
    // course is inspected, which is why a caller may pass an empty list.
    source.inspect = [held](Course course, QList<CourseSection> sections, bool compare) {
        const std::shared_ptr<OfflineCourseService> service = contentsServiceOf(held);
        if (compare)
            return service->inspectCourse(std::move(course), std::move(sections));
        return service->inspectCachedCourse(std::move(course));
    };
    source.manifest = [held](qint64 courseId) { return contentsServiceOf(held)->readCourseSnapshot(courseId); };
    source.download = [held](Course course, std::function<void(double)> onFraction,
                             std::function<void(const OfflineCourseProgress &)> onProgress) {
        return contentsServiceOf(held)->downloadAndSaveCourse(std::move(course), std::move(onFraction), std::move(onProgress));
    };
    // The export and file sharing functions use other providers than the course service, so each
    // repeats the container check itself.
    source.exportArchive = [held](Course course, bool includePersonal) {
        if (!held)
            throw StaleSessionException();
        return held->read(offlineCourseExportServiceProvider)->exportCourse(std::move(course), includePersonal);
    };
    source.share = [held](QString path, FileShareService::ShareDetails details) {
        if (!held)
            throw StaleSessionException();
        return held->read(fileShareServiceProvider)->shareFile(std::move(path), std::move(details));
    };
    source.saveFile = [held](QString path) {
        if (!held)
            throw StaleSessionException();
        return held->read(fileShareServiceProvider)->saveFile(std::move(path));
    };
    return source;
}

} // namespace kelmor
