/*
 * Loads a course's contents and turns them, with the course's own data, into the values its page
 * shows. The constructor and refresh() both start loadContents(), which numbers the run and hands
 * it to the static runLoad(). Online, a run shows the cached contents, then Moodle's answer, and
 * turns to the cache again if there is still nothing to show; a local-only page reads the saved
 * copy alone. After each wait a run checks that the controller lives and that no newer run has
 * begun before it touches members, and it emits changed() once sections and flags agree.
 */
#include "features/elearning/courses/course_detail_controller.h"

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

namespace kelmor {

namespace {

QString failureText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

// A negative course id makes the page local-only even without offlineOnly. The test reads
// m_course.id because course has been moved from by then, which works only while m_course is
// declared before m_localOnly.
CourseDetailController::CourseDetailController(state::ProviderContainer &container, Course course, bool offlineOnly,
                                               bool missingFromMoodle, CourseContentsSource source, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_course(std::move(course))
    , m_offlineOnly(offlineOnly)
    , m_localOnly(offlineOnly || m_course.id < 0)
    , m_missingFromMoodle(missingFromMoodle)
    , m_source(std::move(source))
    , m_bridge(new EosBridgeModel(container, this))
    , m_scope(container.read(sessionScopeProvider))
{
    // Downloads of this page belong to the session it was opened in.
    m_fileSession = m_scope->currentSnapshot();
    // Comes last because the load starts at once and reads m_source, m_course and m_localOnly, so
    // these must be set by now.
    async::fireAndForget(loadContents(), QStringLiteral("the course page's contents"));
}

CourseDetailController::~CourseDetailController() = default;

bool CourseDetailController::open(state::ProviderContainer &container, const Course &course, bool offlineOnly,
                                  bool missingFromMoodle)
{
    // The constructor has already started the load when the page is pushed, so reading begins even
    // if the navigator refuses the page.
    auto *controller = new CourseDetailController(container, course, offlineOnly, missingFromMoodle,
                                                  courseContentsSource(container));
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    return container.read(navigatorProvider)
        ->push(routes::courseDetail, properties, state::cppOwned(controller))
        .has_value();
}

QCoro::Task<> CourseDetailController::openAndWait(state::ProviderContainer &container, Course course, bool offlineOnly)
{
    auto *controller = new CourseDetailController(container, course, offlineOnly, false, courseContentsSource(container));
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    // The container reference is used only up to this call, before the first wait; the course is
    // taken by value, so the caller's copy need not outlive the wait.
    QCoro::Task<std::optional<QVariant>> shown =
        container.read(navigatorProvider)->pushAndWait(routes::courseDetail, properties, state::cppOwned(controller));
    (void)co_await std::move(shown);
}

// Header and offline block --------------------------------------------------------------

QString CourseDetailController::teachersCaption() const
{
    return m_course.contacts.size() >= 2 ? QStringLiteral("Преподаватели") : QStringLiteral("Преподаватель");
}

QVariantList CourseDetailController::teachers() const
{
    return courseTeacherChipValues(m_course);
}

QString CourseDetailController::noTeachersText() const
{
    if (!m_course.contacts.isEmpty())
        return {};
    // An empty list has two explanations: a course with a negative id comes from an archive that
    // holds no teachers, any other is one for which Moodle gave none.
    return m_course.id < 0 ? QStringLiteral("В архиве не сохранён") : QStringLiteral("Данные не предоставлены Moodle");
}

QString CourseDetailController::gradeLabel() const
{
    // The cases match openGrades(): online the button leads to Moodle's grades, on a local-only
    // page to the saved learning state, named as the sender's data when the id is negative.
    if (!m_localOnly)
        return QStringLiteral("Зачетка");
    return m_course.id < 0 ? QStringLiteral("Данные отправителя") : QStringLiteral("Сохранённые оценки");
}

void CourseDetailController::openGrades()
{
    // m_container is a QPointer, so it turns null once the container is destroyed and the button
    // then does nothing.
    if (!m_container)
        return;
    if (m_localOnly)
        SavedCourseLearningStateController::open(*m_container, m_course.id);
    else
        MoodleGradesController::open(*m_container, m_course.id, m_course.displayName());
}

QVariantList CourseDetailController::sections() const
{
    QVariantList list;
    // Rows follow the order of m_listed, because tapModule() gets back positions in this list;
    // filtering or sorting here alone would make a tap open another module.
    for (const ListedSection &section : m_listed) {
        QVariantList modules;
        for (const ModuleItem &module : section.modules) {
            const ModuleRowLine row = moduleRowLine(module);
            // The id goes out as text, the same form as the keys of downloads(), so that a row can
            // find its own progress.
            modules.append(QVariantMap{
                {QStringLiteral("id"), QString::number(module.id)},
                {QStringLiteral("name"), module.cleanName()},
                {QStringLiteral("extension"), row.extension},
                {QStringLiteral("line"), row.line},
                {QStringLiteral("lineIsFile"), row.isFile},
                {QStringLiteral("icon"), moduleIconName(module.modname)},
                {QStringLiteral("role"), moduleColourRole(module.modname)},
                {QStringLiteral("hasFiles"), module.hasFiles()},
            });
        }
        list.append(QVariantMap{{QStringLiteral("title"), section.title},
                                {QStringLiteral("count"), section.modules.size()},
                                {QStringLiteral("modules"), modules}});
    }
    return list;
}

QVariantMap CourseDetailController::downloads() const
{
    QVariantMap map;
    // Goes by m_downloading, not m_progress: a download without a fraction yet still appears, as
    // -1, and a leftover fraction of an ended one does not.
    for (const qint64 id : m_downloading)
        map.insert(QString::number(id), m_progress.value(id, -1.0));
    return map;
}

// Replaces both lists together, since m_listed is derived from m_sections. It emits nothing:
// runLoad() sets its flags first and then emits changed() once.
void CourseDetailController::applySections(QList<CourseSection> sections)
{
    m_sections = std::move(sections);
    m_listed = listedSections(m_sections);
}

void CourseDetailController::refresh()
{
    // Ignored while a load or a sync runs, unless an error is shown: a retry then goes through
    // even during a sync.
    if (!refreshEnabled() && !m_error)
        return;
    async::fireAndForget(loadContents(), QStringLiteral("the course page's contents"));
}

QCoro::Task<> CourseDetailController::loadContents()
{
    // Only the newest run applies what it finds: an older one that ends later is dropped.
    const int generation = ++m_generation;
    // The run is static and holds a QPointer, because the page may be closed and the controller
    // deleted while a read is waiting.
    return runLoad(QPointer<CourseDetailController>(this), generation);
}

QCoro::Task<> CourseDetailController::runLoad(QPointer<CourseDetailController> self, int generation)
{
    // The pointer is tested before the member is read. If a second load starts while run 1 waits,
    // m_generation becomes 2 and run 1 stops at its next check.
    const auto current = [&self, generation]() { return self && self->m_generation == generation; };
    // Copied into the coroutine, so the functions being awaited stay alive even if the controller
    // and its m_source are deleted meanwhile.
    const CourseContentsSource source = self->m_source;
    const qint64 courseId = self->m_course.id;

    if (self->m_localOnly) {
        // An error result and an exception both end in this variable, so the two share one message
        // below.
        std::optional<QString> failure;
        try {
            QCoro::Task<MoodleResult<std::optional<QList<CourseSection>>>> reading = source.saved(courseId);
            const MoodleResult<std::optional<QList<CourseSection>>> read = co_await std::move(reading);
            if (!current())
                co_return;
            if (read.isError()) {
                failure = read.error().toString();
            } else {
                const std::optional<QList<CourseSection>> &saved = read.value();
                // A missing copy is not a read failure: the sections become empty, m_hasContents
                // turns false and the error says that no copy was found.
                self->applySections(saved.value_or(QList<CourseSection>()));
                self->m_hasContents = saved.has_value();
                self->m_showingSavedCopy = true;
                self->m_loading = false;
                self->m_error = saved ? std::nullopt : std::optional(QStringLiteral("Сохранённая копия не найдена."));
                Q_EMIT self->changed();
                // No comparison here: the sections shown are those of the saved copy itself.
                self->refreshOfflineStatus(false);
            }
        } catch (const std::exception &error) {
            failure = failureText(error);
        }
        // current() is asked again because an exception skips the check after the wait, and self
        // may be null by now.
        if (failure && current()) {
            self->m_loading = false;
            self->m_error = QStringLiteral("Не удалось прочитать сохранённый курс.");
            Q_EMIT self->changed();
        }
        co_return;
    }

    // The cached contents first; nothing of this phase is ever reported.
    try {
        QCoro::Task<MoodleResult<std::optional<QList<CourseSection>>>> reading = source.cached(courseId);
        const MoodleResult<std::optional<QList<CourseSection>>> cached = co_await std::move(reading);
        if (!current())
            co_return;
        if (cached.isOk() && cached.value()) {
            std::optional<QDateTime> savedAt;
            // cachedAt may be unset; savedAt then stays empty and the page gets an invalid
            // QVariant for the date.
            if (source.cachedAt) {
                QCoro::Task<std::optional<QDateTime>> dating = source.cachedAt(courseId);
                savedAt = co_await std::move(dating);
                if (!current())
                    co_return;
            }
            // Applied only after both waits, so the cached sections and their date appear
            // together.
            self->applySections(*cached.value());
            self->m_hasContents = true;
            self->m_loading = false;
            self->m_error.reset();
            self->m_showingSavedCopy = true;
            self->m_savedAt = savedAt;
            Q_EMIT self->changed();
            self->refreshOfflineStatus(true);
        }
    } catch (const std::exception &) {
        if (!current())
            co_return;
    }

    // Contents already on screen keep m_loading false, so they stay visible and refresh stays
    // enabled while Moodle is asked; only an empty page shows as loading.
    self->m_loading = !self->m_hasContents;
    self->m_error.reset();
    Q_EMIT self->changed();

    QString failure;
    try {
        QCoro::Task<MoodleResult<QList<CourseSection>>> loading = source.fresh(courseId);
        const MoodleResult<QList<CourseSection>> fresh = co_await std::move(loading);
        if (!current())
            co_return;
        if (fresh.isOk()) {
            self->applySections(fresh.value());
            self->m_loading = false;
            self->m_showingSavedCopy = false;
            self->m_hasContents = true;
            Q_EMIT self->changed();
            // Compares the saved copy with the sections Moodle has just sent.
            self->refreshOfflineStatus(true);
            co_return;
        }
        failure = fresh.error().toString();
    } catch (const std::exception &error) {
        if (!current())
            co_return;
        failure = failureText(error);
    }

    // The flag is set even if an earlier run got these sections from Moodle, since this run could
    // not confirm them; showNotice() then turns true on an online page.
    if (self->m_hasContents) {
        // What is shown stays, without a word.
        self->m_showingSavedCopy = true;
        Q_EMIT self->changed();
        co_return;
    }
    try {
        // Reached only with nothing to show, so the first cache read found nothing or failed; the
        // cache gets a second chance before an error appears.
        QCoro::Task<MoodleResult<std::optional<QList<CourseSection>>>> reading = source.cached(courseId);
        const MoodleResult<std::optional<QList<CourseSection>>> fallback = co_await std::move(reading);
        if (!current())
            co_return;
        if (fallback.isOk() && fallback.value()) {
            self->applySections(*fallback.value());
            self->m_loading = false;
            self->m_showingSavedCopy = true;
            Q_EMIT self->changed();
            self->refreshOfflineStatus(false);
            self->snack(QStringLiteral("Внимание: загружена сохраненная копия (оффлайн режим)"), false, 4000);
            co_return;
        }
    } catch (const std::exception &) {
        if (!current())
            co_return;
    }
    // The message comes from Moodle's failure, not from the cache reads, whose own errors are
    // dropped.
    self->m_error = humanizeCourseError(failure);
    self->m_loading = false;
    Q_EMIT self->changed();
}

// Module taps ---------------------------------------------------------------------------

} // namespace kelmor
