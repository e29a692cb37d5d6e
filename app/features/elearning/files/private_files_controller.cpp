/*
 * Drives the private files page: it loads the list and the storage use, turns them into rows and
 * texts for the view, and starts downloads and uploads. loadData fills an empty page from the
 * saved copy, then replaces that with Moodle's answers; uploadRun checks the quota, passes each
 * picked file through a draft area into the private area, and calls loadData again. Both are
 * coroutines that may outlive the controller, so they test a QPointer after awaiting before they
 * use its members. The view learns of new state through changed().
 */
#include "features/elearning/files/private_files_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/json/loose_values.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/platform/open_files_dialog.h"
#include "core/state/core_providers.h"
#include "core/utils/file_paths.h"
#include "core/widgets/snack_bars.h"
#include "features/elearning/client/activity_replies.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/files/files_api.h"

#include <algorithm>

namespace kelmor {

namespace {

const QString kUploadFailed = QStringLiteral("Ошибка при загрузке: ");

// The fallback stands in for a value that is not a string. An empty string is a string and is
// returned as it is, so a file with an empty name does not get the fallback name.
QString textOf(const Json &record, const char *key, const QString &fallback = {})
{
    const Json &value = activity_replies::member(record, key);
    return value.is_string() ? json::toQString(value.get<std::string>()) : fallback;
}

qint64 bytesOf(const Json &record, const char *key, qint64 fallback)
{
    return json::truncatedInteger(activity_replies::member(record, key)).value_or(fallback);
}

// Carries a text meant for the user out of the upload loop. The base class gets only a fixed
// narrow string; the text to show is in message. As it derives from std::exception, its handler
// must stand before the general one.
struct PrivateUploadFailure : std::runtime_error {
    explicit PrivateUploadFailure(QString text)
        : std::runtime_error("upload failed")
        , message(std::move(text))
    {}
    QString message;
};

} // namespace

namespace private_files {

// A site reply without a usable "userquota" number gives kDefaultQuota, so a successful load still
// has a limit to compare with.
qint64 quotaOf(const Json &siteInfo)
{
    return bytesOf(siteInfo, "userquota", kDefaultQuota);
}

// An exact fit is allowed: 90 used and 10 more fit a quota of 100, 11 more do not.
bool fitsQuota(qint64 used, qint64 adding, qint64 quota)
{
    return used + adding <= quota;
}

double usageFraction(qint64 usedBytes, qint64 quota)
{
    // Covers the time before the first load, when the quota reads 0, and keeps the division below
    // from dividing by zero.
    if (quota < 1)
        return 0.0;
    // Converting to double first avoids integer division: 30 of 100 gives 0.3. Use above the
    // quota, say 150 of 100, is cut to 1.0.
    return std::clamp(double(usedBytes) / double(quota), 0.0, 1.0);
}

QString usageTone(double fraction)
{
    if (fraction > 0.95)
        return QStringLiteral("red");
    if (fraction > 0.8)
        return QStringLiteral("amber");
    return QStringLiteral("blue");
}

QString rowDetail(const QString &name, qint64 bytes)
{
    // Only the part after the last dot counts: "notes.tar.gz" gives "GZ". A name without a dot,
    // such as "README", leaves nothing after the bullet.
    const qsizetype dot = name.lastIndexOf(u'.');
    return fileSizeText(bytes) + QStringLiteral(" • ") + (dot < 0 ? QString() : name.mid(dot + 1).toUpper());
}

} // namespace private_files

PrivateFilesController::Dependencies PrivateFilesController::Dependencies::read(state::ProviderContainer &container)
{
    return {MoodleFileDownloads::Dependencies::read(container), container.read(openFilesDialogProvider)};
}

// m_downloads is built from m_route's session, so m_route must be initialised first; C++ follows
// the order of declaration in the class, not the order of this list. A QCoro task starts running
// when called, so loadData emits its first changed() before the constructor returns, and a view
// that connects later has to read the current state itself.
PrivateFilesController::PrivateFilesController(Dependencies dependencies, std::optional<SessionSnapshot> session,
                                               QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_route(new StudentSessionRoute(m_deps.files.scope, StudentSessionRoute::openedIn(*m_deps.files.scope, std::move(session)),
                                      this))
    , m_downloads(new MoodleFileDownloads(m_deps.files, QStringLiteral("private"), m_route->routeSession(), this))
{
    connect(m_downloads, &MoodleFileDownloads::changed, this, &PrivateFilesController::downloadsChanged);
    connect(m_route, &StudentSessionRoute::routeChanged, this, &PrivateFilesController::changed);
    async::fireAndForget(loadData(), QStringLiteral("private files"));
}

PrivateFilesController::~PrivateFilesController()
{
    // Child objects are deleted by QObject's destructor, after this body, so the route is still
    // alive here.
    m_route->unmount();
}

bool PrivateFilesController::open(state::ProviderContainer &container)
{
    auto *controller = new PrivateFilesController(Dependencies::read(container), std::nullopt);
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    return container.read(navigatorProvider)->push(routes::privateFiles, properties, state::cppOwned(controller)).has_value();
}

QString PrivateFilesController::usageText() const
{
    return fileSizeText(m_usedBytes) + QStringLiteral(" / ") + fileSizeText(m_quota);
}

double PrivateFilesController::usageFraction() const
{
    return private_files::usageFraction(m_usedBytes, m_quota);
}

QString PrivateFilesController::usageTone() const
{
    return private_files::usageTone(usageFraction());
}

QVariantList PrivateFilesController::files() const
{
    QVariantList rows;
    for (const Json &file : m_files) {
        // The name is used for the row and for its detail, so a record without a name string shows
        // as "file" and has no extension.
        const QString name = textOf(file, "filename", QStringLiteral("file"));
        rows.append(QVariantMap{{QStringLiteral("name"), name},
                                {QStringLiteral("detail"), private_files::rowDetail(name, bytesOf(file, "filesize", 0))},
                                {QStringLiteral("url"), textOf(file, "url")}});
    }
    return rows;
}

void PrivateFilesController::openFile(const QString &name, const QString &url, bool saveCopy)
{
    // A row whose record had no address carries an empty one, and opening it does nothing.
    if (!url.isEmpty())
        m_downloads->start(url, name, saveCopy);
}

// Runs once from the constructor and again after a successful upload. Page data changes only when
// all three Moodle reads succeed; a failure leaves the rows that are already there. Flags are
// cleared and changed() is emitted at the end on success, on failure and after an ended session
// alike.
QCoro::Task<> PrivateFilesController::loadData()
{
    const QPointer<PrivateFilesController> self(this);
    // A saved list on the page stays there while Moodle is asked again.
    m_loading = !m_copySavedAt;
    // Exactly one of the two flags is set: loading when no saved copy is on the page, refreshing
    // when one is.
    m_refreshing = m_copySavedAt.has_value();
    m_error.reset();
    Q_EMIT changed();
    const std::shared_ptr<ElearningApiClient> client = m_deps.files.client;
    std::optional<QString> failure;
    try {
        // Nothing on the page yet: the list the last load saved shows at once, while Moodle
        // is asked (it may be slow, or away). The quota and the usage are Moodle's alone.
        if (!m_shown) {
            QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading = client->readMetadata(copyKey());
            const MoodleResult<std::optional<MoodleMetadataSnapshot>> copy = co_await std::move(reading);
            if (!self)
                co_return;
            // The copy is the current owner's: shown only while the page's session is current.
            m_route->ensureRouteIsCurrent();
            // m_shown is tested again because another load may have filled the page during the
            // await, and an older copy must not replace its list. A copy that cannot be read is no
            // failure; the load goes on to Moodle.
            if (copy.isOk() && copy.value() && !m_shown) {
                const Json &saved = copy.value()->data;
                const auto files = saved.find("files");
                if (files != saved.end() && files->is_array()) {
                    m_files.clear();
                    for (const Json &file : *files)
                        if (file.is_object())
                            m_files.append(file);
                    // The time of the copy also marks the rows as saved ones: it gives copyNotice
                    // its text and, further down, keeps a failed refresh from setting m_error.
                    m_copySavedAt = copy.value()->savedAt;
                    m_shown = true;
                    m_loading = false;
                    m_refreshing = true;
                    Q_EMIT changed();
                }
            }
        }
        // Taken before the requests start and handed over with the list when it is saved, so the
        // copy is tied to the session that asked rather than to one current when the replies
        // arrive.
        const std::optional<SessionSnapshot> snapshot = client->currentSnapshot();
        // The three reads run together.
        QCoro::Task<MoodleResult<Json>> siteRead = client->getSiteInfo();
        QCoro::Task<MoodleResult<Json>> infoRead = client->roomApi<FilesApi>().getPrivateFilesInfo();
        QCoro::Task<MoodleResult<QList<Json>>> listRead = client->roomApi<FilesApi>().getPrivateFiles();
        const MoodleResult<Json> site = co_await std::move(siteRead);
        const MoodleResult<Json> info = co_await std::move(infoRead);
        const MoodleResult<QList<Json>> list = co_await std::move(listRead);
        if (!self)
            co_return;
        m_route->ensureRouteIsCurrent();
        // One failure is enough to discard the other replies, so list, usage and quota are not
        // mixed from different loads. If several fail, the text of the first in this order is
        // shown.
        if (site.isError())
            failure = site.error().userText();
        else if (info.isError())
            failure = info.error().userText();
        else if (list.isError())
            failure = list.error().userText();
        if (!failure) {
            m_quota = private_files::quotaOf(site.value());
            m_usedBytes = bytesOf(info.value(), "filesize", 0);
            m_quotaKnown = true;
            m_files.clear();
            // Moodle keeps an entry named "." for a folder itself, which is no file to show. The
            // copy saved below is made from the filtered list.
            for (const Json &file : list.value())
                if (textOf(file, "filename") != u".")
                    m_files.append(file);
            m_shown = true;
            // From here the rows are Moodle's own: the notice disappears, and a later failed load
            // shows its error.
            m_copySavedAt.reset();
            Json files = Json::array();
            for (const Json &file : std::as_const(m_files))
                files.push_back(file);
            // A list that cannot be saved is only a missing copy.
            async::fireAndForget(
                client->cacheReadMetadata(copyKey(), Json{{"files", files}}, snapshot),
                QStringLiteral("private files copy"));
        }
    } catch (const StaleSessionException &) {
        // the screen's session has ended: no failure is shown
    } catch (const std::exception &error) {
        failure = ApiFailure::fromException(error).userText();
    }
    if (!self)
        co_return;
    // With the saved list on the page, its notice says that Moodle did not answer.
    if (failure && !m_copySavedAt)
        m_error = QStringLiteral("Не удалось загрузить данные: ") + *failure;
    m_loading = false;
    m_refreshing = false;
    Q_EMIT changed();
}

QString PrivateFilesController::copyNotice() const
{
    // While a refresh runs and after it has ended the copy is the same; m_refreshing lets the
    // notice tell the two apart.
    return m_copySavedAt ? savedCopyNotice(*m_copySavedAt, m_refreshing) : QString();
}

void PrivateFilesController::pickAndUploadFiles()
{
    if (!m_uploading)
        async::fireAndForget(uploadRun(), QStringLiteral("private files upload"));
}

// The controller may be destroyed while files are being sent. The loop does not stop for that: it
// works on local copies of the file list and the shared client, and members are used again only
// after self is tested.
QCoro::Task<> PrivateFilesController::uploadRun()
{
    const QPointer<PrivateFilesController> self(this);
    if (m_uploading || !m_deps.filesDialog)
        co_return;
    const std::shared_ptr<OpenFilesDialog> dialog = m_deps.filesDialog;
    QCoro::Task<OpenFilesDialog::Answer> choosing = dialog->chooseFiles({QStringLiteral("Загрузить файлы"), true, {}});
    const OpenFilesDialog::Answer picked = co_await std::move(choosing);
    // m_uploading is set only after the dialog has answered, so a second dialog can be open at the
    // same time; the run that is answered first goes on and the other ends here. isError() is
    // tested before value() is read. A dialog answered with no files ends without a message.
    if (!self || picked.isError() || !picked.value() || picked.value()->isEmpty() || m_uploading)
        co_return;
    const QList<PickedFile> files = *picked.value();
    const std::shared_ptr<SnackBars> snackBars = m_deps.files.snackBars;
    qint64 total = 0;
    // A negative size counts as zero, so it cannot lower the sum: sizes of 100, -1 and 50 give
    // 150.
    for (const PickedFile &file : files)
        total += std::max<qint64>(file.size, 0);
    // While the first load runs or after it failed the quota is not known (it reads 0): the
    // upload goes and the site refuses what does not fit, rather than the screen saying the
    // storage is full.
    if (m_quotaKnown && !private_files::fitsQuota(m_usedBytes, total, m_quota)) {
        snackBars->show(QStringLiteral("Превышен лимит хранилища! Невозможно загрузить файлы."), SnackBars::Tone::Failure);
        co_return;
    }

    // Set after the last early return, so those returns have nothing to undo.
    m_uploading = true;
    Q_EMIT changed();
    const std::shared_ptr<ElearningApiClient> client = m_deps.files.client;
    try {
        // Files go one after another, each moved from its draft area before the next is sent. The
        // first failure leaves the loop by an exception, so the files after it are not tried.
        for (const PickedFile &file : files) {
            QCoro::Task<MoodleResult<qint64>> uploading = client->uploadFileToDraft(file.path, 0);
            const MoodleResult<qint64> draft = co_await std::move(uploading);
            if (draft.isError())
                throw PrivateUploadFailure(draft.error().userText());
            // An answer without an error may still hold no usable draft id; zero or less is
            // treated as a failed upload, before it can reach addPrivateFile.
            if (draft.value() <= 0)
                throw PrivateUploadFailure(QStringLiteral("Ошибка при загрузке ") + file.name + QStringLiteral(" на сервер"));
            QCoro::Task<MoodleResult<bool>> adding = client->roomApi<FilesApi>().addPrivateFile(draft.value());
            const MoodleResult<bool> added = co_await std::move(adding);
            if (added.isError())
                throw PrivateUploadFailure(added.error().userText());
            if (!added.value())
                throw PrivateUploadFailure(QStringLiteral("Не удалось сохранить файл ") + file.name +
                                           QStringLiteral(" в личное хранилище"));
        }
        if (self) {
            snackBars->show(QStringLiteral("Файлы успешно загружены в облако!"), SnackBars::Tone::Success);
            // The new list and usage come from Moodle instead of being added up here. m_uploading
            // stays set until this reload ends, so no other upload starts in between.
            QCoro::Task<> reloading = self->loadData();
            co_await std::move(reloading);
        }
    } catch (const StaleSessionException &) {
        // the screen's session has ended: nothing is shown
    } catch (const PrivateUploadFailure &failure) {
        // remove() changes the string in place and the caught failure is const, hence the copy.
        // "Exception: no space" is shown as the upload prefix followed by "no space".
        if (self)
            snackBars->show(kUploadFailed + QString(failure.message).remove(QStringLiteral("Exception: ")),
                            SnackBars::Tone::Failure);
    } catch (const std::exception &failure) {
        if (self)
            snackBars->show(kUploadFailed + ApiFailure::fromException(failure).userText(), SnackBars::Tone::Failure);
    }
    // Reached after success and after each handler above, so the upload button's state does not
    // depend on how the run ended.
    if (self) {
        m_uploading = false;
        Q_EMIT changed();
    }
}

} // namespace kelmor
