/*
 * Gets a course file onto the device and opens it or saves it to the downloads. The sheet methods
 * remember the chosen module, folder or file in a member and emit opened; the follow-up methods
 * read that member back and return if it is unset. File requests end in downloadAndOpen, which
 * looks for a saved copy first and goes to the network only when the page is not offline.
 * m_downloading and m_progress are keyed by module id, so a second request for a busy id is
 * dropped.
 */
#include "features/elearning/courses/course_detail_controller.h"

// The course page's files: the file sheet, folders, saved attachments, links and downloads.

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

const QString kFileLaunchRefused = FileOpener::launchRefusedMessage();

// what() is decoded as UTF-8; downloadAndOpen passes the result through fileFailureText before
// showing it.
QString downloadFailureText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

// Wraps one folder entry as a module of its own, so that downloads of different entries carry
// separate marks in m_downloading. The id is negative, which keeps it apart from positive module
// ids.
ModuleItem folderFileModule(const ModuleContent &file)
{
    ModuleItem module;
    // 48 bits of the file's identity: distinct for the entries of one folder, and the
    // same whenever the same entry comes back.
    const QString identity = offlineRemoteFileIdentity(file);
    bool ok = false;
    const qint64 drawn = identity.left(12).toLongLong(&ok, 16);
    // Twelve hex digits give at most 2^48 - 1, and the added 1 keeps the id below zero even for a
    // drawn value of 0. An identity starting with 00000000000a yields 10 and the id -11. If the
    // digits do not parse, the hash is cut to the same 48 bits.
    module.id = -(1 + (ok ? drawn : qint64(qHash(identity, 0)) & 0xffffffffffffLL));
    module.name = file.filename;
    module.instance = 0;
    module.modname = QStringLiteral("resource");
    module.uservisible = true;
    module.contents = {file};
    return module;
}

// Returns an entry only when exactly one matches. Two entries with the same name and path give
// nullopt, as no match does, so the caller does not open an arbitrary one of them.
std::optional<ModuleContent> matchSavedAttachment(const QList<ModuleContent> &contents,
                                                  const std::optional<QString> &fileIdentity,
                                                  const QString &filename, const QString &filepath)
{
    std::optional<ModuleContent> found;
    int matches = 0;
    for (const ModuleContent &content : contents) {
        bool belongs = false;
        // A given identity decides alone, and name and path are then ignored. The entry's stored
        // identity is preferred, with the computed one as the fallback.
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

// Works on the module's saved contents and reports a missing or ambiguous match in a snack bar.
// The download mark uses the id of the owning module, so two attachments of one module do not load
// at the same time.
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
    // Set before the signal, because openSheetFile takes both the module and the file from this
    // pair.
    m_fileSheet = std::make_pair(module, file);
    Q_EMIT opened(QStringLiteral("fileSheet"), {{QStringLiteral("title"), module.name},
                                                {QStringLiteral("sizeLine"), fileSizeLine(file)},
                                                {QStringLiteral("icon"), fileIconName(file.mimetype)}});
}

// Keeps the folder for showFolderFile, which receives just a row number. Entries of other types
// are left out of the rows, so that method must filter in the same way.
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

// Rebuilds the filtered list and checks the index against it, not against the full contents. The
// file then goes to the file sheet under its own synthetic module.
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

// Uses the module that onModuleTap stored when it announced the external link; with no stored link
// or no container nothing happens.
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
    // Both entries go before the signal, so listeners see the finished state in a single update.
    m_downloading.remove(moduleId);
    m_progress.remove(moduleId);
    Q_EMIT downloadsChanged();
}

// Runs in stages: check the session, mark the module busy, find or fetch the file, open or save
// it, report a failure, clear the mark. Once the mark is set, stages are skipped through done,
// path and failure instead of an early return, so that control reaches the clean-up at the end.
QCoro::Task<> CourseDetailController::downloadAndOpen(ModuleItem module, ModuleContent file, bool saveToDownloads)
{
    const QPointer<CourseDetailController> self(this);
    const std::shared_ptr<SessionScope> scope = m_scope;
    if (!m_fileSession || !scope->isCurrent(*m_fileSession))
        co_return;
    // The session is pinned here. Later checks compare against this copy, so a result that arrives
    // after a session change is not shown.
    const SessionSnapshot snapshot = *m_fileSession;
    const qint64 id = module.id;
    if (m_downloading.contains(id))
        co_return;
    m_downloading.insert(id);
    m_progress.insert(id, 0.0);
    Q_EMIT downloadsChanged();

    // Captures locals of this coroutine by reference, so it is valid only while this frame exists.
    const auto live = [&self, &scope, &snapshot]() { return self && scope->isCurrent(snapshot); };
    const bool localOnly = m_localOnly;
    const bool offline = m_localOnly || m_showingSavedCopy;
    // Copied before the first co_await, since the page may be gone afterwards and its members
    // unreadable.
    const qint64 courseId = m_course.id;
    const QPointer<state::ProviderContainer> container = m_container;
    const QString name = sanitizeDownloadFileName(file.filename);
    std::optional<QString> failure;
    try {
        bool done = false;
        // A file already among the downloads is reported and not saved again. The session is
        // checked first, because the search suspends.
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
            // In offline mode a missing saved copy is a failure; setting it here also keeps the
            // network branch below from running.
            if (!path && offline)
                failure = QStringLiteral("FileSystemException: the file is not in the saved copy");
        }
        if (!done && !path && !failure && container) {
            const std::shared_ptr<ElearningApiClient> client = container->read(elearningApiClientProvider);
            const std::shared_ptr<HttpClient> http = container->read(httpClientProvider);
            const auto progress = [self, id, scope, snapshot](qint64 received, qint64 total) {
                // A total of zero or less gives no usable fraction. The m_downloading test stops a
                // late report from putting back a progress entry that clearMark has removed. 512
                // of 2048 bytes is stored as 0.25.
                if (total <= 0 || !self || !scope->isCurrent(snapshot) || !self->m_downloading.contains(id))
                    return;
                self->m_progress.insert(id, double(received) / double(total));
                Q_EMIT self->downloadsChanged();
            };
            // The modification time is part of the key, so a changed file gets a new one: course
            // 12, module 345 and time 1000 give course/12/345/1000.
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
        // The awaits above may have outlasted the page or the session, so both are tested again
        // before the file is used.
        if (!done && path && !failure && live() && container) {
            if (!saveToDownloads) {
                const FileOpenOutcome outcome = container->read(fileOpenerProvider)->openFile(*path);
                if (outcome == FileOpenOutcome::launchable)
                    self->snack(kFileLaunchRefused, false, 4000);
            } else {
                // live is passed along so that the save can test the session too; this frame stays
                // suspended until the save finishes. A cancelled save shows no message.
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
        failure = downloadFailureText(error);
    }
    if (failure && live())
        self->snack(fileFailureText(*failure, localOnly), true, 4000);
    // Runs even if the session has changed. A mark left behind would make later calls for this id
    // return at the m_downloading check.
    if (self)
        self->clearMark(id);
}

} // namespace kelmor
