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

using namespace std::chrono_literals;

const QString kLaunchRefused = FileOpener::launchRefusedMessage();

QString failureText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

std::shared_ptr<OfflineCourseService> serviceOf(const QPointer<state::ProviderContainer> &container)
{
    if (!container)
        throw StaleSessionException();
    return container->read(offlineCourseServiceProvider);
}

} // namespace

CourseContentsSource courseContentsSource(state::ProviderContainer &container)
{
    const QPointer<state::ProviderContainer> held(&container);
    CourseContentsSource source;
    source.saved = [held](qint64 courseId) { return serviceOf(held)->loadSavedCourseContents(courseId); };
    source.cached = [held](qint64 courseId) { return serviceOf(held)->loadCachedCourseContents(courseId); };
    source.fresh = [held](qint64 courseId) { return serviceOf(held)->loadCourseContents(courseId); };
    source.cachedAt = [held](qint64 courseId) -> QCoro::Task<std::optional<QDateTime>> {
        const std::shared_ptr<OfflineCourseService> service = serviceOf(held);
        const std::shared_ptr<ElearningApiClient> client = service->client();
        QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading =
            client->readMetadata(OfflineCourseService::contentsKey(courseId));
        const MoodleResult<std::optional<MoodleMetadataSnapshot>> read = co_await std::move(reading);
        if (read.isError() || !read.value())
            co_return std::nullopt;
        co_return read.value()->savedAt.toQDateTime();
    };
    source.activity = [held](qint64 courseId, ModuleItem module, bool offline,
                             bool localOnly) -> QCoro::Task<MoodleResult<std::optional<CourseActivitySnapshot>>> {
        using R = MoodleResult<std::optional<CourseActivitySnapshot>>;
        const std::shared_ptr<OfflineCourseService> service = serviceOf(held);
        std::optional<CourseActivitySnapshot> snapshot;
        if (offline) {
            QCoro::Task<R> reading = service->readActivity(courseId, module.id, localOnly);
            R read = co_await std::move(reading);
            if (read.isError())
                co_return read;
            snapshot = std::move(read).value();
        } else {
            QCoro::Task<CourseActivitySnapshot> capturing = service->captureActivity(courseId, module);
            snapshot = co_await std::move(capturing);
        }
        if (!snapshot && !localOnly) {
            const std::shared_ptr<OfflineCourseService> again = serviceOf(held);
            QCoro::Task<R> observing = again->readObservedActivity(courseId, module);
            R observed = co_await std::move(observing);
            co_return observed;
        }
        co_return R::ok(std::move(snapshot));
    };
    source.assignment = [held](qint64 courseId, qint64 assignmentId, bool localOnly) {
        return serviceOf(held)->readOfflineAssignment(courseId, assignmentId, localOnly);
    };
    source.inspect = [held](Course course, QList<CourseSection> sections, bool compare) {
        const std::shared_ptr<OfflineCourseService> service = serviceOf(held);
        if (compare)
            return service->inspectCourse(std::move(course), std::move(sections));
        return service->inspectCachedCourse(std::move(course));
    };
    source.manifest = [held](qint64 courseId) { return serviceOf(held)->readCourseSnapshot(courseId); };
    source.download = [held](Course course, std::function<void(double)> onFraction,
                             std::function<void(const OfflineCourseProgress &)> onProgress) {
        return serviceOf(held)->downloadAndSaveCourse(std::move(course), std::move(onFraction), std::move(onProgress));
    };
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

ModuleItem folderFileModule(const ModuleContent &file)
{
    ModuleItem module;
    // 48 bits of the file's identity: distinct for the entries of one folder, and the
    // same whenever the same entry comes back.
    const QString identity = offlineRemoteFileIdentity(file);
    bool ok = false;
    const qint64 drawn = identity.left(12).toLongLong(&ok, 16);
    module.id = -(1 + (ok ? drawn : qint64(qHash(identity, 0)) & 0xffffffffffffLL));
    module.name = file.filename;
    module.instance = 0;
    module.modname = QStringLiteral("resource");
    module.uservisible = true;
    module.contents = {file};
    return module;
}

std::optional<ModuleContent> matchSavedAttachment(const QList<ModuleContent> &contents,
                                                  const std::optional<QString> &fileIdentity,
                                                  const QString &filename, const QString &filepath)
{
    std::optional<ModuleContent> found;
    int matches = 0;
    for (const ModuleContent &content : contents) {
        bool belongs = false;
        if (fileIdentity)
            belongs = content.fileIdentity.value_or(offlineRemoteFileIdentity(content)) == *fileIdentity;
        else
            belongs = content.filename == filename && content.filepath == filepath;
        if (belongs) {
            ++matches;
            found = content;
        }
    }
    if (matches != 1)
        return std::nullopt;
    return found;
}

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
    async::fireAndForget(loadContents(), QStringLiteral("the course page's contents"));
}

CourseDetailController::~CourseDetailController() = default;

bool CourseDetailController::open(state::ProviderContainer &container, const Course &course, bool offlineOnly,
                                  bool missingFromMoodle)
{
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
    return m_course.id < 0 ? QStringLiteral("В архиве не сохранён") : QStringLiteral("Данные не предоставлены Moodle");
}

QString CourseDetailController::gradeLabel() const
{
    if (!m_localOnly)
        return QStringLiteral("Зачетка");
    return m_course.id < 0 ? QStringLiteral("Данные отправителя") : QStringLiteral("Сохранённые оценки");
}

void CourseDetailController::openGrades()
{
    if (!m_container)
        return;
    if (m_localOnly)
        SavedCourseLearningStateController::open(*m_container, m_course.id);
    else
        MoodleGradesController::open(*m_container, m_course.id, m_course.displayName());
}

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
    input.externalLinks = externalLinkCount(m_sections);
    return offlinePanel(input).toVariant();
}

// Offline operations ------------------------------------------------------------------------

void CourseDetailController::offlineAction()
{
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

void CourseDetailController::refreshOfflineStatus(bool compare)
{
    if (m_source.inspect)
        async::fireAndForget(loadOfflineStatus(m_sections, compare), QStringLiteral("the saved copy's status"));
}

QCoro::Task<> CourseDetailController::loadOfflineStatus(QList<CourseSection> sections, bool compare)
{
    // Only the newest read applies its status: an older one that ends later is dropped.
    const int generation = ++m_statusGeneration;
    return runStatusLoad(QPointer<CourseDetailController>(this), std::move(sections), compare, generation);
}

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
        if (!self || self->m_statusGeneration != generation || !status)
            co_return;
        self->m_offlineStatus = status.value();
        Q_EMIT self->changed();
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
    const CourseContentsSource source = m_source;
    const Course course = m_course;
    m_syncProgress = 0.0;
    m_offlineProgress.reset();
    Q_EMIT changed();

    std::optional<QString> failure;
    try {
        QCoro::Task<OfflineCourseDownload> saving = source.download(
            course,
            [self](double fraction) {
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
            QCoro::Task<storage::StoreResult<OfflineCourseSyncStatus>> inspecting =
                source.inspect(course, QList<CourseSection>(), false);
            const storage::StoreResult<OfflineCourseSyncStatus> status = co_await std::move(inspecting);
            if (!self)
                co_return;
            if (!status) {
                failure = QString();
            } else {
                self->m_offlineStatus = status.value();
                self->m_syncProgress.reset();
                self->m_offlineProgress.reset();
                Q_EMIT self->changed();
                const OfflineCourseDownloadResult &result = saved.value();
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
        QCoro::Task<> rereading = self->loadOfflineStatus(self->m_sections, false);
        co_await std::move(rereading);
        if (self)
            self->snack(failure->isEmpty()
                            ? QStringLiteral("Не удалось сохранить курс. Проверьте сеть и повторите попытку.")
                            : *failure,
                        false, 4000);
    }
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
    m_archiveSession = m_scope->currentSnapshot();
    if (!m_archiveSession)
        return;
    const ArchiveDialogTexts texts = archiveDialogTexts(saveToDevice, m_course.id, externalLinkCount(m_sections),
                                                        m_offlineStatus && m_offlineStatus->needsUpdate);
    QVariantMap values = texts.toVariant();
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

    QString failure = QStringLiteral("Не удалось подготовить архив курса для отправки.");
    bool failed = false;
    try {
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
    self->m_sharing = false;
    Q_EMIT self->changed();
}

// Contents ------------------------------------------------------------------------------

QVariantList CourseDetailController::sections() const
{
    QVariantList list;
    for (const ListedSection &section : m_listed) {
        QVariantList modules;
        for (const ModuleItem &module : section.modules) {
            const ModuleRowLine row = moduleRowLine(module);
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
    for (const qint64 id : m_downloading)
        map.insert(QString::number(id), m_progress.value(id, -1.0));
    return map;
}

void CourseDetailController::applySections(QList<CourseSection> sections)
{
    m_sections = std::move(sections);
    m_listed = listedSections(m_sections);
}

void CourseDetailController::refresh()
{
    if (!refreshEnabled() && !m_error)
        return;
    async::fireAndForget(loadContents(), QStringLiteral("the course page's contents"));
}

QCoro::Task<> CourseDetailController::loadContents()
{
    // Only the newest run applies what it finds: an older one that ends later is dropped.
    const int generation = ++m_generation;
    return runLoad(QPointer<CourseDetailController>(this), generation);
}

QCoro::Task<> CourseDetailController::runLoad(QPointer<CourseDetailController> self, int generation)
{
    const auto current = [&self, generation]() { return self && self->m_generation == generation; };
    const CourseContentsSource source = self->m_source;
    const qint64 courseId = self->m_course.id;

    if (self->m_localOnly) {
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
                self->applySections(saved.value_or(QList<CourseSection>()));
                self->m_hasContents = saved.has_value();
                self->m_showingSavedCopy = true;
                self->m_loading = false;
                self->m_error = saved ? std::nullopt : std::optional(QStringLiteral("Сохранённая копия не найдена."));
                Q_EMIT self->changed();
                self->refreshOfflineStatus(false);
            }
        } catch (const std::exception &error) {
            failure = failureText(error);
        }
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
            if (source.cachedAt) {
                QCoro::Task<std::optional<QDateTime>> dating = source.cachedAt(courseId);
                savedAt = co_await std::move(dating);
                if (!current())
                    co_return;
            }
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
            self->refreshOfflineStatus(true);
            co_return;
        }
        failure = fresh.error().toString();
    } catch (const std::exception &error) {
        if (!current())
            co_return;
        failure = failureText(error);
    }

    if (self->m_hasContents) {
        // What is shown stays, without a word.
        self->m_showingSavedCopy = true;
        Q_EMIT self->changed();
        co_return;
    }
    try {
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
    self->m_error = humanizeCourseError(failure);
    self->m_loading = false;
    Q_EMIT self->changed();
}

// Module taps ---------------------------------------------------------------------------

void CourseDetailController::tapModule(int section, int module)
{
    if (section < 0 || section >= m_listed.size())
        return;
    const QList<ModuleItem> &modules = m_listed.at(section).modules;
    if (module < 0 || module >= modules.size() || m_downloading.contains(modules.at(module).id))
        return;
    async::fireAndForget(onModuleTap(modules.at(module)), QStringLiteral("a module of the course page"));
}

QCoro::Task<> CourseDetailController::onModuleTap(ModuleItem module)
{
    const ModuleTapInput input{module.modname, m_localOnly, m_showingSavedCopy, module.hasFiles(),
                               module.url.has_value() && !module.url->isEmpty()};
    const QString name = module.cleanName();
    switch (moduleAction(input)) {
    case ModuleAction::savedForum: {
        QCoro::Task<> opening = openActivity(module, true);
        co_await std::move(opening);
        co_return;
    }
    case ModuleAction::activityView: {
        QCoro::Task<> opening = openActivity(module, false);
        co_await std::move(opening);
        co_return;
    }
    case ModuleAction::localLinkDialog:
        Q_EMIT opened(QStringLiteral("localLink"),
                      {{QStringLiteral("title"), name}, {QStringLiteral("text"), localLinkText(module)}});
        co_return;
    case ModuleAction::savedAssignment: {
        QCoro::Task<> showing = showOfflineAssignment(module);
        co_await std::move(showing);
        co_return;
    }
    case ModuleAction::folderSheet:
        showFolder(module);
        co_return;
    case ModuleAction::fileSheet:
        showFileSheet(module, *module.primaryFile());
        co_return;
    case ModuleAction::assignmentScreen:
        Q_EMIT opened(routes::assignmentDetail, {{QStringLiteral("title"), name},
                                                 {QStringLiteral("assignmentId"), module.instance},
                                                 {QStringLiteral("courseId"), m_course.id},
                                                 {QStringLiteral("cmid"), module.id}});
        if (m_container)
            AssignmentDetailController::open(*m_container, module.instance, name, m_course.id, module.id);
        co_return;
    case ModuleAction::forumScreen:
        Q_EMIT opened(routes::forumDiscussions, {{QStringLiteral("title"), name}, {QStringLiteral("forumId"), module.instance}});
        if (m_container)
            ForumDiscussionsController::open(*m_container, module.instance, name);
        co_return;
    case ModuleAction::quizScreen:
        Q_EMIT opened(routes::quizDetail, {{QStringLiteral("title"), name}, {QStringLiteral("quizId"), module.instance}});
        if (m_container)
            QuizDetailController::open(*m_container, module.instance, name);
        co_return;
    case ModuleAction::externalBrowser:
        m_externalLink = module;
        Q_EMIT opened(QStringLiteral("externalLink"), {{QStringLiteral("text"), externalBrowserText(module)}});
        co_return;
    case ModuleAction::choiceScreen:
        Q_EMIT opened(routes::choice, {{QStringLiteral("title"), name},
                                       {QStringLiteral("choiceId"), module.instance},
                                       {QStringLiteral("courseId"), m_course.id}});
        if (m_container)
            ChoiceController::open(*m_container, module.instance, m_course.id, name);
        co_return;
    case ModuleAction::feedbackScreen:
        Q_EMIT opened(routes::feedback, {{QStringLiteral("title"), name},
                                         {QStringLiteral("feedbackId"), module.instance},
                                         {QStringLiteral("courseId"), m_course.id}});
        if (m_container)
            FeedbackController::open(*m_container, module.instance, m_course.id, name);
        co_return;
    case ModuleAction::shortMessage:
        snack(moduleSubtitle(module.modname) + QStringLiteral(": ") + name, false, 1000);
        co_return;
    case ModuleAction::nothing:
        co_return;
    }
}

void CourseDetailController::push(const QString &route, const QVariantMap &values)
{
    Q_EMIT opened(route, values);
    if (m_container)
        m_container->read(navigatorProvider)->push(route, values);
}

void CourseDetailController::snack(const QString &text, bool failure, int milliseconds)
{
    if (m_container)
        m_container->read(snackBarsProvider)
            ->show(text, failure ? SnackBars::Tone::Failure : SnackBars::Tone::Plain,
                   std::chrono::milliseconds(milliseconds));
}

QCoro::Task<> CourseDetailController::openActivity(ModuleItem module, bool forum)
{
    const QPointer<CourseDetailController> self(this);
    const CourseContentsSource source = m_source;
    const bool localOnly = m_localOnly;
    const bool offline = forum || m_localOnly || m_showingSavedCopy;
    std::optional<CourseActivitySnapshot> snapshot;
    try {
        QCoro::Task<MoodleResult<std::optional<CourseActivitySnapshot>>> reading =
            source.activity(m_course.id, module, offline, localOnly);
        const MoodleResult<std::optional<CourseActivitySnapshot>> read = co_await std::move(reading);
        if (read.isError())
            co_return;
        snapshot = read.value();
    } catch (const std::exception &) {
        co_return;
    }
    if (!self)
        co_return;
    if (!snapshot) {
        CourseActivitySnapshot placeholder;
        placeholder.moduleId = module.id;
        placeholder.instance = module.instance;
        placeholder.kind = forum ? QStringLiteral("forum") : module.modname;
        placeholder.data = forum ? Json::object() : Json{{"intro", json::toStd(module.description)}};
        placeholder.state = QStringLiteral("unavailable");
        placeholder.warning = forum ? QStringLiteral("Обсуждения не сохранены. Нужен новый экспорт отправителя или "
                                                     "скачивание собственного курса.")
                                    : QStringLiteral("Содержимое этого элемента не сохранено в копии.");
        snapshot = placeholder;
    }
    // The saved texts show their images from the module's saved files, and their links open
    // those files as the page's own file rows do.
    SavedTextFactory savedText = [self, module](const QString &html, QObject *parent) -> QObject * {
        const SavedActivityHtml::FileOpener openFile = [self, module](const ModuleContent &file) {
            if (self)
                async::fireAndForget(self->downloadAndOpen(module, file, false), QStringLiteral("a saved text's file"));
        };
        return new SavedActivityHtml(html, module.contents, openFile, parent);
    };
    const QVariantMap values{{QStringLiteral("title"), module.cleanName()},
                             {QStringLiteral("moduleId"), module.id},
                             {QStringLiteral("state"), snapshot->state},
                             {QStringLiteral("warning"), snapshot->warning.value_or(QString())},
                             {QStringLiteral("offline"), offline}};
    if (forum) {
        QVariantMap forumValues = values;
        forumValues.insert(QStringLiteral("forumId"), module.instance);
        Q_EMIT self->opened(routes::forumDiscussions, forumValues);
        // A saved forum's attachments open from the saved copy, matched as the page does.
        SavedAttachmentOpener openAttachment = [self, module](const ForumAttachment &file) {
            if (self)
                async::fireAndForget(self->openSavedAttachment(module, file.fileIdentity, file.filename, file.filepath),
                                     QStringLiteral("saved forum attachment"));
        };
        if (self->m_container)
            ForumDiscussionsController::open(*self->m_container, module.instance, module.cleanName(), *snapshot,
                                             std::move(openAttachment), std::move(savedText));
    } else {
        Q_EMIT self->opened(routes::courseActivity, values);
        // Its files open as the page's own do, from the saved copy first.
        CourseActivityController::FileOpener openFile = [self, module](const ModuleContent &file) {
            if (self)
                async::fireAndForget(self->downloadAndOpen(module, file, false), QStringLiteral("a saved activity's file"));
        };
        if (self->m_container)
            CourseActivityController::open(*self->m_container, module, *snapshot, std::move(openFile), offline,
                                           std::move(savedText));
    }
}

QCoro::Task<> CourseDetailController::openSavedAttachment(ModuleItem module, std::optional<QString> fileIdentity,
                                                          QString filename, QString filepath)
{
    const std::optional<ModuleContent> content = matchSavedAttachment(module.contents, fileIdentity, filename, filepath);
    if (!content) {
        snack(QStringLiteral("Вложение не сохранено или его путь неоднозначен."), false, 4000);
        co_return;
    }
    QCoro::Task<> opening = downloadAndOpen(module, *content, false);
    co_await std::move(opening);
}

// Sheets ------------------------------------------------------------------------------------

void CourseDetailController::showFileSheet(const ModuleItem &module, const ModuleContent &file)
{
    m_fileSheet = std::make_pair(module, file);
    Q_EMIT opened(QStringLiteral("fileSheet"), {{QStringLiteral("title"), module.name},
                                                {QStringLiteral("sizeLine"), fileSizeLine(file)},
                                                {QStringLiteral("icon"), fileIconName(file.mimetype)}});
}

void CourseDetailController::showFolder(const ModuleItem &module)
{
    m_folder = module;
    QVariantList files;
    for (const ModuleContent &content : module.contents) {
        if (content.type != u"file")
            continue;
        files.append(QVariantMap{{QStringLiteral("name"), content.filename},
                                 {QStringLiteral("sizeLine"), fileSizeLine(content)},
                                 {QStringLiteral("icon"), fileIconName(content.mimetype)}});
    }
    Q_EMIT opened(QStringLiteral("folderSheet"), {{QStringLiteral("title"), module.name}, {QStringLiteral("files"), files}});
}

void CourseDetailController::showFolderFile(int index)
{
    if (!m_folder)
        return;
    QList<ModuleContent> files;
    for (const ModuleContent &content : m_folder->contents) {
        if (content.type == u"file")
            files.append(content);
    }
    if (index < 0 || index >= files.size())
        return;
    showFileSheet(folderFileModule(files.at(index)), files.at(index));
}

void CourseDetailController::openSheetFile(bool saveToDownloads)
{
    if (!m_fileSheet)
        return;
    async::fireAndForget(downloadAndOpen(m_fileSheet->first, m_fileSheet->second, saveToDownloads),
                         QStringLiteral("a file of the course page"));
}

QCoro::Task<> CourseDetailController::showOfflineAssignment(ModuleItem module)
{
    const QPointer<CourseDetailController> self(this);
    const CourseContentsSource source = m_source;
    std::optional<Json> record;
    try {
        QCoro::Task<std::optional<Json>> reading = source.assignment(m_course.id, module.instance, m_localOnly);
        record = co_await std::move(reading);
    } catch (const std::exception &) {
        co_return;
    }
    if (!self)
        co_return;
    const Json empty = Json::object();
    const Json &data = record && record->is_object() ? *record : empty;
    const auto textOf = [](const Json &value) -> std::optional<QString> {
        if (value.is_null())
            return std::nullopt;
        return json::textForm(value);
    };
    const std::optional<QString> intro = data.contains("intro") ? textOf(data.at("intro")) : std::nullopt;
    Json progress = Json::object();
    if (data.contains("progress") && !data.at("progress").is_null()) {
        if (!data.at("progress").is_object())
            co_return;
        progress = data.at("progress");
    }
    const auto member = [&progress, &textOf](const char *key) -> std::optional<QString> {
        return progress.contains(key) ? textOf(progress.at(key)) : std::nullopt;
    };
    const QString task = html::toPlainText(intro.value_or(module.description)).trimmed();
    QVariantList files;
    for (const ModuleContent &content : module.contents) {
        if (content.type == u"file")
            files.append(QVariantMap{{QStringLiteral("name"), content.filename}, {QStringLiteral("path"), content.filepath}});
    }
    self->m_assignment = module;
    const std::optional<QString> grade = member("gradeFormatted") ? member("gradeFormatted") : member("grade");
    const QString note = self->m_course.id < 0
                             ? QStringLiteral("Данные отправителя из архива. Не являются вашими результатами в Moodle.")
                             : QStringLiteral("Сохранённый снимок. Отправка задания требует подключения к Moodle.");
    QVariantMap values;
    values.insert(QStringLiteral("title"), module.cleanName());
    values.insert(QStringLiteral("note"), note);
    values.insert(QStringLiteral("task"), task.isEmpty() ? QStringLiteral("Условие задания не сохранено.") : task);
    values.insert(QStringLiteral("status"),
                  QString(QStringLiteral("Статус отправки: ")
                          + member("submissionStatus").value_or(QStringLiteral("неизвестен"))));
    values.insert(QStringLiteral("grade"), QString(QStringLiteral("Оценка: ") + grade.value_or(QStringLiteral("неизвестна"))));
    values.insert(QStringLiteral("files"), files);
    Q_EMIT self->opened(QStringLiteral("assignmentSheet"), values);
}

void CourseDetailController::openAssignmentFile(int index)
{
    if (!m_assignment)
        return;
    QList<ModuleContent> files;
    for (const ModuleContent &content : m_assignment->contents) {
        if (content.type == u"file")
            files.append(content);
    }
    if (index < 0 || index >= files.size())
        return;
    async::fireAndForget(downloadAndOpen(*m_assignment, files.at(index), false),
                         QStringLiteral("a file of the saved assignment"));
}

void CourseDetailController::launchExternalLink()
{
    if (!m_externalLink || !m_container)
        return;
    // Only web addresses go to the browser; anything else is not opened at all.
    const QUrl url(m_externalLink->url.value_or(QString()));
    (void)m_container->read(urlLauncherProvider)->launch(url);
}

// Files ---------------------------------------------------------------------------------------

void CourseDetailController::clearMark(qint64 moduleId)
{
    m_downloading.remove(moduleId);
    m_progress.remove(moduleId);
    Q_EMIT downloadsChanged();
}

QCoro::Task<> CourseDetailController::downloadAndOpen(ModuleItem module, ModuleContent file, bool saveToDownloads)
{
    const QPointer<CourseDetailController> self(this);
    const std::shared_ptr<SessionScope> scope = m_scope;
    if (!m_fileSession || !scope->isCurrent(*m_fileSession))
        co_return;
    const SessionSnapshot snapshot = *m_fileSession;
    const qint64 id = module.id;
    if (m_downloading.contains(id))
        co_return;
    m_downloading.insert(id);
    m_progress.insert(id, 0.0);
    Q_EMIT downloadsChanged();

    const auto live = [&self, &scope, &snapshot]() { return self && scope->isCurrent(snapshot); };
    const bool localOnly = m_localOnly;
    const bool offline = m_localOnly || m_showingSavedCopy;
    const qint64 courseId = m_course.id;
    const QPointer<state::ProviderContainer> container = m_container;
    const QString name = sanitizeDownloadFileName(file.filename);
    std::optional<QString> failure;
    try {
        bool done = false;
        if (saveToDownloads) {
            QCoro::Task<std::optional<QString>> finding = findExistingDownloadedFile(name);
            const std::optional<QString> existing = co_await std::move(finding);
            if (!live()) {
                done = true;
            } else if (existing) {
                self->snack(DownloadSaveResult::alreadyExists(name, *existing).userMessage(), false, 4000);
                done = true;
            }
        }
        std::optional<QString> path;
        if (!done) {
            path = ownedOfflineDocument(file.localPath, file.filesize, snapshot, courseId);
            if (!path && offline)
                failure = QStringLiteral("FileSystemException: the file is not in the saved copy");
        }
        if (!done && !path && !failure && container) {
            const std::shared_ptr<ElearningApiClient> client = container->read(elearningApiClientProvider);
            const std::shared_ptr<HttpClient> http = container->read(httpClientProvider);
            const auto progress = [self, id, scope, snapshot](qint64 received, qint64 total) {
                if (total <= 0 || !self || !scope->isCurrent(snapshot) || !self->m_downloading.contains(id))
                    return;
                self->m_progress.insert(id, double(received) / double(total));
                Q_EMIT self->downloadsChanged();
            };
            const QString key = QStringLiteral("course/%1/%2/%3").arg(courseId).arg(id).arg(file.timemodified);
            QCoro::Task<MoodleResult<QString>> addressing = authenticatedFileUrlWhenReady(client, file.fileurl);
            const MoodleResult<QString> address = co_await std::move(addressing);
            if (address.isError()) {
                failure = address.error().toString();
            } else {
                QCoro::Task<MoodleResult<QString>> fetching =
                    cachedMoodleDownload(moodleHttpDownload(http, address.value(), progress), name, file.fileurl, key,
                                         scope, snapshot, file.filesize);
                const MoodleResult<QString> fetched = co_await std::move(fetching);
                if (fetched.isError())
                    failure = fetched.error().toString();
                else
                    path = fetched.value();
            }
        }
        if (!done && path && !failure && live() && container) {
            if (!saveToDownloads) {
                const FileOpenOutcome outcome = container->read(fileOpenerProvider)->openFile(*path);
                if (outcome == FileOpenOutcome::launchable)
                    self->snack(kLaunchRefused, false, 4000);
            } else {
                QCoro::Task<DownloadSave> saving = saveFileToDownloads(name, *path, live);
                const DownloadSave saved = co_await std::move(saving);
                if (saved.isError()) {
                    failure = saved.error().message;
                } else if (saved.value().status != DownloadSaveStatus::cancelled && live()) {
                    self->snack(saved.value().userMessage(), false, 4000);
                }
            }
        }
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (failure && live())
        self->snack(fileFailureText(*failure, localOnly), true, 4000);
    if (self)
        self->clearMark(id);
}

} // namespace kelmor
