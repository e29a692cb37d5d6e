#pragma once

// The page of one Moodle course: its contents online (the cached copy first, then Moodle's)
// or from the saved copy alone, the sections of module tiles, what a tap on a module
// opens, and the files of modules opened or saved through the saved copy or the download
// cache. One class over several files: course_detail_controller.cpp (contents and
// sections) and its parts course_detail_controller_source.cpp (where they are read
// from), _modules.cpp (what a tap opens), _files.cpp (file sheets, folders and
// downloads), _offline.cpp (the offline panel, saving and the archive) and
// _assignment.cpp (the saved assignment sheet).

#include "core/auth/session_scope.h"
#include "core/json/json.h"
#include "core/state/provider_container.h"
#include "features/course_archive/offline_course_export.h"
#include "features/elearning/client/moodle_failure.h"
#include "features/elearning/courses/course_module_actions.h"
#include "features/elearning/courses/moodle_course_models.h"
#include "features/eos_bridge/eos_bridge_model.h"
#include "core/platform/file_share_service.h"
#include "features/offline_courses/course_activity_snapshot.h"
#include "features/offline_courses/offline_course_download.h"
#include "features/offline_courses/offline_course_manifest.h"
#include "features/offline_courses/offline_course_status.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

// Where the page reads a course's contents and saved activities; the saved-course service
// of the session by default, fakes in tests. Every function may fail or throw
// StaleSessionException.
struct CourseContentsSource {
    using Sections = QList<CourseSection>;
    std::function<QCoro::Task<MoodleResult<std::optional<Sections>>>(qint64 courseId)> saved;
    std::function<QCoro::Task<MoodleResult<std::optional<Sections>>>(qint64 courseId)> cached;
    std::function<QCoro::Task<MoodleResult<Sections>>(qint64 courseId)> fresh;
    // When the cached contents were stored.
    std::function<QCoro::Task<std::optional<QDateTime>>(qint64 courseId)> cachedAt;
    // The activity's snapshot: read from the saved copy (only from it when `localOnly`)
    // when `offline`, else captured live; what earlier visits observed when neither gives
    // one and the screen is not `localOnly`.
    std::function<QCoro::Task<MoodleResult<std::optional<CourseActivitySnapshot>>>(
        qint64 courseId, ModuleItem module, bool offline, bool localOnly)>
        activity;
    // The saved record of an assignment, or nothing.
    std::function<QCoro::Task<std::optional<Json>>(qint64 courseId, qint64 assignmentId, bool localOnly)> assignment;

    // The saved copy and its archive; without them the offline block shows no status and
    // does nothing.
    // The saved copy's status, compared with `sections` when `compare`, else on its own.
    std::function<QCoro::Task<storage::StoreResult<OfflineCourseSyncStatus>>(Course course, Sections sections,
                                                                             bool compare)>
        inspect;
    // The saved copy's manifest, or nothing.
    std::function<std::optional<OfflineCourseManifest>(qint64 courseId)> manifest;
    // Saves or updates the course with its files.
    std::function<QCoro::Task<OfflineCourseDownload>(Course course, std::function<void(double)> onFraction,
                                                     std::function<void(const OfflineCourseProgress &)> onProgress)>
        download;
    // Writes the archive of the saved copy; its path.
    std::function<QCoro::Task<OfflineCourseExportResult>(Course course, bool includePersonal)> exportArchive;
    // Hands the archive over (FileShareService::shareFile), or keeps a copy where the user
    // chooses (FileShareService::saveFile: false when the choice was cancelled).
    std::function<QCoro::Task<Result<Unit, FileShareException>>(QString path, FileShareService::ShareDetails details)>
        share;
    std::function<QCoro::Task<Result<bool, FileShareException>>(QString path)> saveFile;
};

CourseContentsSource courseContentsSource(state::ProviderContainer &container);

// The module a file of a folder opens through: a resource holding that file alone, its
// id drawn from the file's path, name and address (negative, so never a Moodle id, and
// the same for the same entry across loads).
ModuleItem folderFileModule(const ModuleContent &file);

// The one content of a saved forum's module that an attachment names: by identity when
// the attachment has one (a content's own identity, else the one computed from it),
// otherwise by path and name. Nothing for none or several.
std::optional<ModuleContent> matchSavedAttachment(const QList<ModuleContent> &contents,
                                                  const std::optional<QString> &fileIdentity,
                                                  const QString &filename, const QString &filepath);

class CourseDetailController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The course page's controller comes with its page")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(qint64 courseId READ courseId CONSTANT)
    Q_PROPERTY(bool localOnly READ localOnly CONSTANT)
    Q_PROPERTY(bool missingFromMoodle READ missingFromMoodle CONSTANT)
    Q_PROPERTY(QString teachersCaption READ teachersCaption CONSTANT)
    // [{key, name, userId}]
    Q_PROPERTY(QVariantList teachers READ teachers CONSTANT)
    Q_PROPERTY(QString noTeachersText READ noTeachersText CONSTANT)
    Q_PROPERTY(kelmor::EosBridgeModel *bridge READ bridge CONSTANT)
    Q_PROPERTY(QString gradeLabel READ gradeLabel CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool showingSavedCopy READ showingSavedCopy NOTIFY changed)
    Q_PROPERTY(bool showNotice READ showNotice NOTIFY changed)
    Q_PROPERTY(QVariant savedAt READ savedAt NOTIFY changed)
    Q_PROPERTY(bool refreshEnabled READ refreshEnabled NOTIFY changed)
    // [{title, count, modules: [{id, name, line, lineIsFile, extension, icon, role, hasFiles}]}]
    Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
    // Module id (as text) → fraction of its running download, -1 before a total is known.
    Q_PROPERTY(QVariantMap downloads READ downloads NOTIFY downloadsChanged)
    // {label, icon, enabled}
    Q_PROPERTY(QVariantMap offlineButton READ offlineButton NOTIFY changed)
    Q_PROPERTY(bool archiveEnabled READ archiveEnabled NOTIFY changed)
    Q_PROPERTY(bool sharing READ sharing NOTIFY changed)
    // {visible, icon, headline, syncVisible, syncEnabled, fraction, changeLine, details, error}
    Q_PROPERTY(QVariantMap offlinePanel READ offlinePanelValues NOTIFY changed)

public:
    CourseDetailController(state::ProviderContainer &container, Course course, bool offlineOnly, bool missingFromMoodle,
                           CourseContentsSource source, QObject *parent = nullptr);
    ~CourseDetailController() override;

    // Pushes the course's page; false when the navigator refused it.
    static bool open(state::ProviderContainer &container, const Course &course, bool offlineOnly = false,
                     bool missingFromMoodle = false);
    // The same; completes when the page has left the navigator (at once when it was refused).
    static QCoro::Task<> openAndWait(state::ProviderContainer &container, Course course, bool offlineOnly);

    QString title() const { return m_course.displayName(); }
    qint64 courseId() const { return m_course.id; }
    bool localOnly() const { return m_localOnly; }
    bool missingFromMoodle() const { return m_missingFromMoodle; }
    QString teachersCaption() const;
    QVariantList teachers() const;
    QString noTeachersText() const;
    EosBridgeModel *bridge() const { return m_bridge; }
    QString gradeLabel() const;
    bool loading() const { return m_loading; }
    QString error() const { return m_error.value_or(QString()); }
    bool showingSavedCopy() const { return m_showingSavedCopy; }
    bool hasContents() const { return m_hasContents; }
    bool showNotice() const { return m_showingSavedCopy && m_hasContents && !m_localOnly; }
    QVariant savedAt() const { return m_savedAt ? QVariant(*m_savedAt) : QVariant(); }
    bool refreshEnabled() const { return !m_loading && !m_syncProgress; }
    QVariantList sections() const;
    QVariantMap downloads() const;
    QVariantMap offlineButton() const;
    bool archiveEnabled() const;
    bool sharing() const { return m_sharing; }
    QVariantMap offlinePanelValues() const;
    const std::optional<OfflineCourseSyncStatus> &offlineStatus() const { return m_offlineStatus; }
    std::optional<double> syncProgress() const { return m_syncProgress; }

    const QList<CourseSection> &courseSections() const { return m_sections; }
    bool isDownloading(qint64 moduleId) const { return m_downloading.contains(moduleId); }

    // Loads the contents again (the header's refresh, the error view's retry).
    Q_INVOKABLE void refresh();
    // A tap on the tile `module` of the listed section `section`.
    Q_INVOKABLE void tapModule(int section, int module);
    // The file sheet's actions.
    Q_INVOKABLE void openSheetFile(bool saveToDownloads);
    // A row of the folder sheet: the file sheet of that file.
    Q_INVOKABLE void showFolderFile(int index);
    // A file row of the saved assignment sheet.
    Q_INVOKABLE void openAssignmentFile(int index);
    // "Перейти" of the external link dialog.
    Q_INVOKABLE void launchExternalLink();
    // The grade button.
    Q_INVOKABLE void openGrades();
    // The offline block's actions: the main button (a save, or a share of a complete
    // copy), the panel's refresh, and the archive dialog of a share or a device save.
    Q_INVOKABLE void offlineAction();
    Q_INVOKABLE void syncOffline();
    Q_INVOKABLE void shareArchive() { askArchive(false); }
    Q_INVOKABLE void saveArchive() { askArchive(true); }
    // The archive dialog's answer "yes", with its check box.
    Q_INVOKABLE void confirmArchive(bool saveToDevice, bool includePersonal);

    // What a tap does with `module`, and the work behind it; completes when the view has
    // been asked for or nothing is to be done.
    QCoro::Task<> onModuleTap(ModuleItem module);
    // Opens or saves a file of a module; never fails outward.
    QCoro::Task<> downloadAndOpen(ModuleItem module, ModuleContent file, bool saveToDownloads);
    // The saved forum's attachment opener.
    QCoro::Task<> openSavedAttachment(ModuleItem module, std::optional<QString> fileIdentity, QString filename,
                                      QString filepath);
    // The running contents load, when one runs.
    QCoro::Task<> loadContents();
    // Reads the saved copy's status (compared with `sections` when `compare`) and its
    // manifest; a failure keeps what was shown, silently.
    QCoro::Task<> loadOfflineStatus(QList<CourseSection> sections, bool compare);
    // Saves or updates the course; never fails outward.
    QCoro::Task<> syncOfflineCourse();
    // Exports the saved copy and shares it, or saves it where the user chooses; never
    // fails outward.
    QCoro::Task<> shareOfflineCourse(bool saveToDevice, bool includePersonal);

Q_SIGNALS:
    void changed();
    void downloadsChanged();
    // A sheet or dialog for the page ("fileSheet", "folderSheet", "assignmentSheet",
    // "localLink", "externalLink", "archiveDialog") or a page pushed by route (its name),
    // with its values.
    void opened(const QString &kind, const QVariantMap &values);

private:
    static QCoro::Task<> runLoad(QPointer<CourseDetailController> self, int generation);
    void applySections(QList<CourseSection> sections);
    void push(const QString &route, const QVariantMap &values);
    void showFileSheet(const ModuleItem &module, const ModuleContent &file);
    void showFolder(const ModuleItem &module);
    QCoro::Task<> showOfflineAssignment(ModuleItem module);
    QCoro::Task<> openActivity(ModuleItem module, bool forum);
    void clearMark(qint64 moduleId);
    void snack(const QString &text, bool failure, int milliseconds);
    void askArchive(bool saveToDevice);
    // Reads the saved copy's status of the sections now shown, without waiting for it.
    void refreshOfflineStatus(bool compare);
    static QCoro::Task<> runStatusLoad(QPointer<CourseDetailController> self, QList<CourseSection> sections,
                                       bool compare, int generation);

    QPointer<state::ProviderContainer> m_container;
    Course m_course;
    bool m_offlineOnly = false;
    bool m_localOnly = false;
    bool m_missingFromMoodle = false;
    CourseContentsSource m_source;
    EosBridgeModel *m_bridge = nullptr;
    std::shared_ptr<SessionScope> m_scope;
    std::optional<SessionSnapshot> m_fileSession;

    QList<CourseSection> m_sections;
    QList<ListedSection> m_listed;
    bool m_loading = true;
    std::optional<QString> m_error;
    bool m_showingSavedCopy = false;
    bool m_hasContents = false;
    std::optional<QDateTime> m_savedAt;
    std::optional<double> m_syncProgress;
    bool m_sharing = false;
    std::optional<OfflineCourseProgress> m_offlineProgress;
    std::optional<OfflineCourseSyncStatus> m_offlineStatus;
    std::optional<OfflineCourseManifest> m_manifest;
    int m_statusGeneration = 0;
    // The session the open archive dialog was asked in.
    std::optional<SessionSnapshot> m_archiveSession;
    int m_generation = 0;

    QSet<qint64> m_downloading;
    QHash<qint64, double> m_progress;

    // The module and file of the open file sheet, the folder or assignment of the open sheet.
    std::optional<std::pair<ModuleItem, ModuleContent>> m_fileSheet;
    std::optional<ModuleItem> m_folder;
    std::optional<ModuleItem> m_assignment;
    std::optional<ModuleItem> m_externalLink;
};

} // namespace kelmor
