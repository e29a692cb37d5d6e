/*
 * Carries one listed file from the request to the opened document in a single coroutine: an
 * optional look into Downloads, the authenticated address, the cached copy, an optional save, then
 * the opener. The map of running downloads holds the fraction per name and doubles as the guard
 * against a second run of the same name. An entry is made before the first wait and taken out at
 * the end. The session is checked again after the waits, since it may have changed meanwhile.
 */
#include "features/offline_courses/moodle_file_downloads.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/network/http_client.h"
#include "core/platform/file_opener.h"
#include "core/state/core_providers.h"
#include "core/utils/download_save.h"
#include "core/widgets/snack_bars.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/offline_courses/moodle_file_cache.h"

#include <algorithm>

namespace kelmor {

namespace {

const QString kDownloadFailed = QStringLiteral("Не удалось скачать файл.");

} // namespace

// The braces fill the struct by position, so this order must follow the declaration in the header.
MoodleFileDownloads::Dependencies MoodleFileDownloads::Dependencies::read(state::ProviderContainer &container)
{
    return {container.read(sessionScopeProvider), container.read(elearningApiClientProvider),
            container.read(httpClientProvider), container.read(snackBarsProvider), container.read(fileOpenerProvider)};
}

MoodleFileDownloads::MoodleFileDownloads(Dependencies dependencies, QString fileNamespace,
                                         std::optional<SessionSnapshot> session, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_namespace(std::move(fileNamespace))
    , m_session(std::move(session))
{
}

QVariantMap MoodleFileDownloads::progress() const
{
    QVariantMap map;
    for (auto it = m_running.cbegin(); it != m_running.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

void MoodleFileDownloads::setProgress(const QString &name, double fraction)
{
    m_running.insert(name, fraction);
    Q_EMIT changed();
}

void MoodleFileDownloads::finish(const QString &name)
{
    // Signals only when an entry was really removed, so finishing an unknown name is silent.
    if (m_running.remove(name) > 0)
        Q_EMIT changed();
}

void MoodleFileDownloads::start(const QString &url, const QString &name, bool saveCopy)
{
    // The coroutine takes its strings by value, because these references may end long before the
    // transfer does.
    async::fireAndForget(downloadAndOpen(url, name, saveCopy), QStringLiteral("a Moodle file"));
}

QCoro::Task<> MoodleFileDownloads::downloadAndOpen(QString url, QString name, bool saveCopy)
{
    // The object may be destroyed during a wait, so later steps reach it only through this
    // pointer.
    const QPointer<MoodleFileDownloads> self(this);
    const std::shared_ptr<SessionScope> scope = m_deps.scope;
    if (!m_session || !scope || !scope->isCurrent(*m_session) || !m_deps.client)
        co_return;
    const SessionSnapshot snapshot = *m_session;
    // Nothing is awaited between this check and the insert below, so two requests for one name
    // cannot both pass.
    if (m_running.contains(name))
        co_return;
    setProgress(name, 0.0);

    // Copies live in the coroutine's frame and stay usable after the object and its members are
    // gone.
    const Dependencies deps = m_deps;
    const QString fileNamespace = m_namespace;
    const auto current = [&self, &scope, &snapshot]() { return self && scope->isCurrent(snapshot); };
    // A failure leads to the message at the end; "done" below ends the work silently or after its
    // own message.
    bool failed = false;
    try {
        const QString safeName = sanitizeDownloadFileName(name);
        bool done = false;
        if (saveCopy) {
            QCoro::Task<std::optional<QString>> finding = findExistingDownloadedFile(safeName);
            const std::optional<QString> existing = co_await std::move(finding);
            if (!current()) {
                done = true;
            } else if (existing) {
                deps.snackBars->show(DownloadSaveResult::alreadyExists(safeName, *existing).userMessage());
                done = true;
            }
        }
        std::optional<QString> local;
        if (!done) {
            const auto onProgress = [self, scope, snapshot, name](qint64 received, qint64 total) {
                // An unknown size (-1) or 0 leaves the fraction at 0; 512 of 2048 bytes gives
                // 0.25. The name must still be listed, or a late report would put back a finished
                // entry.
                if (total > 0 && self && scope->isCurrent(snapshot) && self->m_running.contains(name))
                    self->setProgress(name, std::clamp(double(received) / double(total), 0.0, 1.0));
            };
            QCoro::Task<MoodleResult<QString>> addressing = authenticatedFileUrlWhenReady(deps.client, url);
            const MoodleResult<QString> fetchUrl = co_await std::move(addressing);
            if (!current()) {
                done = true;
            } else if (fetchUrl.isError()) {
                failed = true;
            } else {
                // The token-bearing address only serves the transfer; the plain one names the entry.
                QCoro::Task<MoodleResult<QString>> fetching =
                    cachedMoodleDownload(moodleHttpDownload(deps.http, fetchUrl.value(), onProgress), safeName, url,
                                         fileNamespace, scope, snapshot);
                const MoodleResult<QString> fetched = co_await std::move(fetching);
                if (!current())
                    done = true;
                else if (fetched.isError())
                    failed = true;
                else
                    local = fetched.value();
            }
        }
        if (!done && local && saveCopy) {
            QCoro::Task<DownloadSave> saving = saveFileToDownloads(safeName, *local, current);
            const DownloadSave saved = co_await std::move(saving);
            // A failed save also prevents opening, although the cached copy is there.
            if (saved.isError())
                failed = true;
            else if (saved.value().status == DownloadSaveStatus::cancelled || !current())
                done = true;
            else
                deps.snackBars->show(saved.value().userMessage());
        }
        if (!done && !failed && local && current() && deps.opener) {
            const FileOpenOutcome outcome = deps.opener->openFile(*local);
            // A saved copy already said where it went; an open alone says why nothing started.
            if (outcome == FileOpenOutcome::launchable && !saveCopy)
                deps.snackBars->show(FileOpener::launchRefusedMessage());
        }
    } catch (const StaleSessionException &) {
        // the screen's session has ended: nothing is shown
    } catch (const std::exception &) {
        failed = true;
    }
    if (failed && current())
        deps.snackBars->show(kDownloadFailed, SnackBars::Tone::Failure);
    // Reached on success, failure and a changed session alike; without it the name would stay
    // blocked for later requests.
    if (self)
        self->finish(name);
}

} // namespace kelmor
