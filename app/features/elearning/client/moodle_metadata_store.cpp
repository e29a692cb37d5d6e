/*
 * Keeps JSON objects on disk, one file per owner and key, each in an envelope with version, owner
 * and save time. A write goes to a temporary file on a worker and is renamed over the target after
 * the owner has been checked again; a read loads on a worker, checks the owner and then validates
 * the envelope. Both run as free coroutines on copied job data, so they do not depend on the store
 * object. They register with one process-wide tracker, which waitForOwnerOperations waits on.
 */
#include "features/elearning/client/moodle_metadata_store.h"

#include "core/async/owner_operations.h"
#include "core/state/core_providers.h"
#include "core/state/session_scoped.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/off_thread.h"
#include "core/time/scheduler.h"
#include "core/utils/atomic_file.h"
#include "features/elearning/client/course_export_sanitizer.h"
#include "features/elearning/client/moodle_values.h"
#include "core/utils/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <filesystem>
#include <map>
#include <system_error>

namespace kelmor {

using storage::StoreError;
using storage::StoreResult;

namespace {

const QString kDirectory = QStringLiteral("moodle_metadata_v1");
// Reads accept this number alone, so raising it makes existing files count as absent until they
// are written again.
constexpr qint64 kVersion = 1;

// The running reads and writes of every owner, shared by all stores of the process.
async::OwnerOperations &pendingOperations()
{
    static async::OwnerOperations pending;
    return pending;
}

// Deletes a temporary file that is still there when the write ends, however it ends.
class TemporaryFile {
public:
    explicit TemporaryFile(QString path)
        : m_path(std::move(path))
    {
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    // After a successful rename nothing is left at this path and the destructor does nothing;
    // after an error return or a throw it removes what was written.
    ~TemporaryFile()
    {
        if (QFileInfo::exists(m_path))
            QFile::remove(m_path);
    }
    const QString &path() const { return m_path; }

private:
    QString m_path;
};

StoreError invalidKey(const QString &key)
{
    return StoreError::argument(key, QStringLiteral("key"), QStringLiteral("Invalid metadata key"));
}

QCoro::Task<> passGuard(MoodleMetadataStore::OwnerGuard guard)
{
    // An empty guard lets the operation through at once; a guard that throws ends the operation
    // with its exception.
    if (!guard)
        co_return;
    QCoro::Task<> checking = guard();
    co_await std::move(checking);
}

// Writes the envelope to the temporary file and flushes it to disk; the reason of a
// failure, or an empty text. Runs on a worker.
QString writeTemporary(const QString &temporary, const QByteArray &bytes)
{
    // The folder has to exist before the file can be written, and this is where an owner's folder
    // is created on the first write.
    if (!makePrivatePath(QFileInfo(temporary).absolutePath()))
        return QStringLiteral("Creation failed");
    return writeFileDurably(temporary, bytes);
}

struct WriteJob {
    std::shared_ptr<SessionScope> scope;
    std::shared_ptr<Scheduler> scheduler;
    MoodleMetadataStore::OwnerGuard guard;
    // The identity tells stores apart and the counter tells the writes of one store apart, so two
    // writes of the same key at the same instant still get different temporary names.
    quint32 identity = 0;
    qint64 counter = 0;
    QString key;
    Json data;
    SessionSnapshot snapshot;
};

QCoro::Task<StoreResult<Unit>> runWrite(WriteJob job)
{
    using R = StoreResult<Unit>;
    const OwnerId owner = job.snapshot.owner();
    // Lives until the coroutine ends, whether by a return or a throw, so a failed write does not
    // stay registered.
    const async::OwnerOperations::Registration tracking = pendingOperations().track(owner);
    // Must come before filePath, which puts the key into the path as it is; a key like "../x" is
    // stopped here.
    if (!MoodleMetadataStore::isValidKey(job.key))
        co_return R::fail(invalidKey(job.key));
    if (!job.data.is_object())
        co_return R::fail(StoreError::argument(QString(), QStringLiteral("data"), QStringLiteral("must be an object")));
    QCoro::Task<> guarded = passGuard(job.guard);
    co_await std::move(guarded);
    // Follows the guard because the guard may wait, and the session can change in that time.
    job.scope->ensureCurrent(job.snapshot);
    const StoreResult<QString> path = MoodleMetadataStore::filePath(owner, job.key);
    if (!path)
        co_return R::fail(path.error());

    const DateTime now = job.scheduler->now();
    // For key "a", generation 3, identity 77 and counter 0 the name is
    // "a.json.3.<microseconds>.77.0.tmp". It lies beside the target, so the rename stays inside
    // one folder.
    const TemporaryFile temporary(path.value() + u'.' + QString::number(job.snapshot.generation()) + u'.'
                                  + QString::number(now.microsecondsSinceEpoch()) + u'.'
                                  + QString::number(job.identity) + u'.' + QString::number(job.counter)
                                  + QStringLiteral(".tmp"));
    const QString savedAt = now.toUtc().toIso8601String();
    {
        Scheduler::IoToken io = job.scheduler->beginIo();
        // The lambda owns copies of what it uses and takes job.data by move, so job.data must not
        // be used after this. Sanitizing and serializing happen on the worker too, and the
        // sanitized form is what reaches the disk.
        auto writing = storage::runOffThread(
            [target = temporary.path(), owner, savedAt, data = std::move(job.data)]() {
                Json envelope = Json::object();
                envelope["version"] = kVersion;
                envelope["owner"] = owner.value();
                envelope["savedAt"] = json::toStd(savedAt);
                envelope["data"] = sanitizeCourseExport(data);
                return writeTemporary(target, json::dump(envelope));
            });
        const QString failure = co_await std::move(writing);
        if (!failure.isEmpty())
            co_return R::fail(StoreError::fileSystem(failure, temporary.path()));
    }

    // The disk write was another wait, so both checks are repeated. If one throws, the target
    // keeps its earlier content and the temporary file is deleted.
    QCoro::Task<> guardedAgain = passGuard(job.guard);
    co_await std::move(guardedAgain);
    job.scope->ensureCurrent(job.snapshot);
    // No wait between the last check and the rename: no session change falls between them.
    std::error_code error;
    // Replaces an existing target in one step, so a reader does not meet a half-written file. The
    // error_code overload reports a failure without throwing.
    std::filesystem::rename(nativeFsPath(temporary.path()), nativeFsPath(path.value()), error);
    if (error)
        co_return R::fail(StoreError::fileSystem(QString::fromStdString(error.message()), path.value()));
    co_return R::ok({});
}

// The file's object, or nothing for a missing, unreadable or damaged file. Runs on a worker.
std::optional<Json> readObject(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Broken JSON and a valid value that is no object, such as a list, are treated like a missing
    // file.
    std::optional<Json> value = json::parse(file.readAll());
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

struct ReadJob {
    std::shared_ptr<SessionScope> scope;
    std::shared_ptr<Scheduler> scheduler;
    MoodleMetadataStore::OwnerGuard guard;
    QString key;
    SessionSnapshot snapshot;
};

QCoro::Task<StoreResult<std::optional<MoodleMetadataSnapshot>>> runRead(ReadJob job)
{
    using R = StoreResult<std::optional<MoodleMetadataSnapshot>>;
    const OwnerId owner = job.snapshot.owner();
    const async::OwnerOperations::Registration tracking = pendingOperations().track(owner);
    // A bad key is the one case reported as an error here; the other shortcomings of a saved copy
    // come back as a successful nothing.
    if (!MoodleMetadataStore::isValidKey(job.key))
        co_return R::fail(invalidKey(job.key));
    job.scope->ensureCurrent(job.snapshot);
    const StoreResult<QString> path = MoodleMetadataStore::filePath(owner, job.key);
    // Without a data directory there can be no saved copy, so a read answers nothing where a write
    // reports the error.
    if (!path)
        co_return R::ok(std::nullopt);

    std::optional<Json> envelope;
    {
        Scheduler::IoToken io = job.scheduler->beginIo();
        auto reading = storage::runOffThread([file = path.value()]() { return readObject(file); });
        envelope = co_await std::move(reading);
    }
    // Returns before the guard runs: with no content to hand out there is nothing for it to
    // protect.
    if (!envelope)
        co_return R::ok(std::nullopt);

    // Checked after the load and before the content is used, so data loaded for an earlier session
    // is not handed to the present one.
    QCoro::Task<> guarded = passGuard(job.guard);
    co_await std::move(guarded);
    job.scope->ensureCurrent(job.snapshot);

    // The pointers lead into envelope, which must stay unchanged while they are in use.
    const auto member = [&](const char *name) -> const Json * {
        const auto it = envelope->find(name);
        return it == envelope->end() ? nullptr : &*it;
    };
    const Json *ownerMember = member("owner");
    const Json *version = member("version");
    const Json *data = member("data");
    const Json *savedAt = member("savedAt");
    // The owner is compared although the folder is already the owner's, so a file that ended up in
    // another owner's folder reads as absent. The null tests precede each dereference, and a file
    // with a missing or mistyped member also counts as absent.
    if (!ownerMember || moodle_values::wholeNumber(*ownerMember) != owner.value() || !version
        || moodle_values::wholeNumber(*version) != kVersion || !data || !data->is_object() || !savedAt
        || !savedAt->is_string())
        co_return R::ok(std::nullopt);
    const std::optional<DateTime> time = DateTime::tryParse(json::toQString(savedAt->get_ref<const std::string &>()));
    if (!time)
        co_return R::ok(std::nullopt);
    co_return R::ok(MoodleMetadataSnapshot{*data, *time});
}

} // namespace

MoodleMetadataStore::MoodleMetadataStore(std::shared_ptr<SessionScope> scope, std::shared_ptr<Scheduler> scheduler,
                                         OwnerGuard ownerGuard)
    : m_scope(std::move(scope))
    , m_scheduler(std::move(scheduler))
    , m_ownerGuard(std::move(ownerGuard))
    , m_identity(QRandomGenerator::global()->generate())
{
}

QString savedCopyNotice(const DateTime &savedAt, bool refreshing)
{
    const DateTime at = DateTime::fromMillisecondsSinceEpoch(savedAt.millisecondsSinceEpoch(), false);
    // Pads to two digits, so 5 becomes "05" while 12 stays as it is; the year is written without
    // padding.
    const auto two = [](int value) { return QString::number(value).rightJustified(2, u'0'); };
    const QString saved = QStringLiteral("Сохранённая копия от ") + two(at.day()) + u'.' + two(at.month()) + u'.'
                          + QString::number(at.year()) + QStringLiteral(" в ") + two(at.hour()) + u':'
                          + two(at.minute()) + u'.';
    return refreshing ? saved + QStringLiteral(" Сведения обновляются…")
                      : saved + QStringLiteral(" ЭОС не ответила — сведения могут быть неактуальны.");
}

// An empty key fails, as does one with a capital, a dot or a slash: "course_12" passes and
// "Course.12" does not.
bool MoodleMetadataStore::isValidKey(const QString &key)
{
    static const QRegularExpression rule(QStringLiteral("^[a-z0-9_-]+$"));
    return rule.match(key).hasMatch();
}

// Builds the path and nothing more: it neither validates the key, which callers do first, nor
// creates the folder. The layout is root, kDirectory, owner, then the key with ".json".
StoreResult<QString> MoodleMetadataStore::filePath(OwnerId owner, const QString &key)
{
    const StoreResult<QString> root = getAppDataDirectory();
    if (!root)
        return root;
    return StoreResult<QString>::ok(root.value() + u'/' + kDirectory + u'/' + owner.toString() + u'/' + key
                                    + QStringLiteral(".json"));
}

// The snapshot comes from the caller, so data obtained under an earlier session is still judged by
// that session. The counter advances on every call, even if the write is then refused.
QCoro::Task<StoreResult<Unit>> MoodleMetadataStore::write(QString key, Json data, SessionSnapshot snapshot)
{
    // Everything the job needs is copied: the store may be dropped while the write runs.
    return runWrite(WriteJob{m_scope, m_scheduler, m_ownerGuard, m_identity, m_tempCounter++, std::move(key),
                             std::move(data), std::move(snapshot)});
}

QCoro::Task<StoreResult<std::optional<MoodleMetadataSnapshot>>> MoodleMetadataStore::read(QString key)
{
    // Taken before the first wait, this fixes the owner whose file is read; later checks compare
    // the session with it.
    SessionSnapshot snapshot = m_scope->requireSnapshot();
    auto reading = runRead(ReadJob{m_scope, m_scheduler, m_ownerGuard, std::move(key), std::move(snapshot)});
    co_return co_await std::move(reading);
}

QCoro::Task<> MoodleMetadataStore::waitForOwnerOperations(OwnerId owner)
{
    // Covers the reads and writes of other store objects for this owner too, since they register
    // in the same tracker.
    return pendingOperations().waitForRunning(owner);
}

const state::Provider<MoodleMetadataStore> moodleMetadataStoreProvider = state::sessionScoped(state::Provider<MoodleMetadataStore>{
    QStringLiteral("moodleMetadataStoreProvider"),
    [](state::ProviderContainer &c) {
        return std::make_shared<MoodleMetadataStore>(c.read(sessionScopeProvider), c.read(schedulerProvider));
    },
});

} // namespace kelmor
