/*
 * Reads, writes, prunes and deletes the cabinet's saved answers, with the work done in free
 * coroutines that get copies of the store's members. A write waits its turn in the shared owner
 * queue, goes to a part file first, is renamed onto the target and then followed by pruning. A
 * read skips the queue, because the rename shows it either the old file or the new one. The
 * session is checked again after a suspension, since a logout may happen while a file is being
 * handled. Deleting an owner's data waits for the queue and ignores the session.
 */
#include "features/dmr/dmr_metadata_store.h"

#include "core/state/core_providers.h"
#include "core/state/session_scoped.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/off_thread.h"
#include "core/storage/safe_delete.h"
#include "core/time/scheduler.h"
#include "core/utils/atomic_file.h"
#include "core/utils/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace kelmor {

namespace {

const QString kDirectoryName = QStringLiteral("dmr_cabinet_v1");
const QString kNoRoot = QStringLiteral("the application data directory is unavailable");
const QString kOutsideRoot = QStringLiteral("Refusing to delete cabinet metadata outside its directory");

using WriteResult = Result<Unit, QString>;

// A valid key has no dot, slash or backslash, so the path built from it cannot leave the owner's
// directory. The throw happens inside a coroutine and therefore reaches the caller when the task
// is awaited.
void requireKey(const QString &key)
{
    if (!DmrMetadataStore::isValidKey(key))
        throw std::invalid_argument("Invalid metadata key");
}

QString ownerDirectoryIn(const QString &root, OwnerId owner)
{
    return QDir(root).filePath(owner.toString());
}

QString valueFileIn(const QString &root, OwnerId owner, const QString &key)
{
    return QDir(ownerDirectoryIn(root, owner)).filePath(key + QStringLiteral(".json"));
}

// The bytes of a file of at most `limit` bytes; nothing for a file that is missing,
// larger or unreadable.
std::optional<QByteArray> readSmallFile(const QString &path, qint64 limit)
{
    // The size is looked at before opening, so an oversized file is turned down without loading
    // it.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > limit)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte more than allowed is requested because the file may have grown since the size
    // check. With a limit of 2097152, a read that returns 2097153 bytes reveals the excess, and
    // the value is refused instead of being cut.
    QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit || file.error() != QFile::NoError)
        return std::nullopt;
    return bytes;
}

// Compares by the kind the parser stored, so both 1 and 1.0 match an expected 1, while the string
// "1" does not. The unsigned test has to come first, because is_number_integer is also true for
// unsigned values; a negative expected value can never equal an unsigned one.
bool isNumber(const Json &value, qint64 expected)
{
    if (value.is_number_unsigned())
        return expected >= 0 && value.get<std::uint64_t>() == static_cast<std::uint64_t>(expected);
    if (value.is_number_integer())
        return value.get<std::int64_t>() == expected;
    if (value.is_number_float())
        return value.get<double>() == static_cast<double>(expected);
    return false;
}

// Takes the envelope apart and gives nothing unless owner, version and savedAt all hold. A copied
// or renamed directory therefore does not pass one owner's data to another. An absent "value"
// still counts as a saved value and comes back as JSON null.
std::optional<DmrSavedValue> savedValueOf(const QByteArray &bytes, OwnerId owner, DateTime readAt)
{
    const std::optional<Json> document = json::parse(bytes);
    if (!document || !document->is_object())
        return std::nullopt;
    const auto ownerField = document->find("owner");
    const auto version = document->find("version");
    const auto savedAt = document->find("savedAt");
    if (ownerField == document->end() || !isNumber(*ownerField, owner.value()) || version == document->end()
        || !isNumber(*version, 1) || savedAt == document->end() || !savedAt->is_string())
        return std::nullopt;
    const std::optional<DateTime> when = DateTime::tryParse(json::toQString(savedAt->get_ref<const std::string &>()));
    if (!when)
        return std::nullopt;
    const auto value = document->find("value");
    return DmrSavedValue{value == document->end() ? Json(nullptr) : *value, when->toUtc(), readAt};
}

QCoro::Task<std::optional<DmrSavedValue>> readValue(QString root, std::shared_ptr<SessionScope> scope,
                                                    std::shared_ptr<Scheduler> scheduler, SessionSnapshot snapshot,
                                                    QString key)
{
    scope->ensureCurrent(snapshot);
    requireKey(key);
    if (root.isEmpty())
        co_return std::nullopt;
    const QString path = valueFileIn(root, snapshot.owner(), key);
    // The path is captured by copy, as the lambda runs on another thread and must not refer to
    // this coroutine's locals.
    auto reading = storage::runOffThread([path]() { return readSmallFile(path, DmrMetadataStore::maxBytes); });
    const std::optional<QByteArray> bytes = co_await std::move(reading);
    // The session may have ended while the file was being read; throwing here keeps the bytes from
    // being handed to a caller whose session is gone.
    scope->ensureCurrent(snapshot);
    if (!bytes)
        co_return std::nullopt;
    // The read time is taken after the file has arrived, and fresh() measures against it. A value
    // saved at 12:00:00 is fresh when read at 12:04:59 (299 s) and no longer at 12:05:00 (300 s).
    co_return savedValueOf(*bytes, snapshot.owner(), scheduler->now().toUtc());
}

// Removes the temporary file of a write when it is still there, however the write ends.
struct PartFile {
    QString path;
    ~PartFile()
    {
        if (QFileInfo::exists(path))
            QFile::remove(path);
    }
};

struct ValueFile {
    QString path;
    qint64 size = 0;
    std::filesystem::file_time_type modified;
};

// The plain value files of an owner's directory, oldest first. The file just written is
// made the newest even when the clock's resolution gives it the time of an older one.
Result<std::vector<ValueFile>, QString> listValueFiles(const QString &directory, const QString &written)
{
    using R = Result<std::vector<ValueFile>, QString>;
    const QDir dir(directory);
    // A directory that is missing right after a write is an error here, not an empty list.
    if (!dir.exists())
        return R::fail(QStringLiteral("cannot list %1").arg(directory));
    std::vector<ValueFile> files;
    ValueFile *newest = nullptr;
    std::optional<std::filesystem::file_time_type> latestOther;
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    files.reserve(entries.size());
    for (const QFileInfo &entry : entries) {
        // Only finished values are counted; a part file ends in ".json.part" and so falls through
        // this filter.
        if (!entry.fileName().endsWith(QLatin1String(".json")))
            continue;
        std::error_code error;
        const auto modified = std::filesystem::last_write_time(nativeFsPath(entry.filePath()), error);
        // A file whose time cannot be read is left out altogether: it counts toward neither limit
        // and is not deleted.
        if (error)
            continue;
        files.push_back(ValueFile{entry.filePath(), entry.size(), modified});
    }
    // The pointer to the new file is taken only now, after the last push_back, so the vector no
    // longer moves its elements under it. Paths are compared as text, so `written` must be spelled
    // the way the listing of the same directory spells it.
    for (ValueFile &file : files) {
        if (file.path == written)
            newest = &file;
        else if (!latestOther || file.modified > *latestOther)
            latestOther = file.modified;
    }
    // If another file has the time 10.000 s and the new one also shows 10.000 s, the new one is
    // moved to 10.001 s, on disk as well, so that later prunings see the same order. When the
    // change fails, the old time stays.
    if (newest && latestOther && newest->modified <= *latestOther) {
        const auto later = *latestOther + std::chrono::milliseconds(1);
        std::error_code error;
        std::filesystem::last_write_time(nativeFsPath(newest->path), later, error);
        if (!error)
            newest->modified = later;
    }
    // Files with equal times keep the name order of the listing, which makes the choice of what to
    // delete repeatable.
    std::stable_sort(files.begin(), files.end(),
                     [](const ValueFile &a, const ValueFile &b) { return a.modified < b.modified; });
    return R::ok(std::move(files));
}

// Deletes the owner's oldest value files until at most 40 of them and 2 MiB remain.
QCoro::Task<WriteResult> prune(std::shared_ptr<SessionScope> scope, SessionSnapshot snapshot, QString directory,
                               QString written)
{
    auto listing = storage::runOffThread([directory, written]() { return listValueFiles(directory, written); });
    const Result<std::vector<ValueFile>, QString> files = co_await std::move(listing);
    if (files.isError())
        co_return WriteResult::fail(files.error());
    qint64 total = 0;
    for (const ValueFile &file : files.value())
        total += file.size;
    qsizetype count = qsizetype(files.value().size());
    // Runs from the oldest file and stops as soon as both limits hold: with 42 small files, two
    // are deleted. The file just written sorts last once its time is settled, and alone it meets
    // both limits, as writeValue caps its size.
    for (const ValueFile &file : files.value()) {
        if (total <= DmrMetadataStore::maxBytes && count <= DmrMetadataStore::maxFiles)
            break;
        // Checked before each deletion, so a session that ends midway stops the pruning at that
        // file.
        scope->ensureCurrent(snapshot);
        // A file that is already gone counts as deleted; only one that is still there after the
        // attempt is a failure.
        if (!QFile::remove(file.path) && QFileInfo::exists(file.path))
            co_return WriteResult::fail(QStringLiteral("cannot delete %1").arg(file.path));
        total -= file.size;
        --count;
    }
    co_return WriteResult::ok({});
}

QCoro::Task<WriteResult> writeValue(QString root, std::shared_ptr<SessionScope> scope,
                                    std::shared_ptr<Scheduler> scheduler, SessionSnapshot snapshot, QString key,
                                    Json value)
{
    scope->ensureCurrent(snapshot);
    requireKey(key);
    if (root.isEmpty())
        co_return WriteResult::fail(kNoRoot);

    Json document = Json::object();
    document["version"] = 1;
    document["owner"] = snapshot.owner().value();
    document["savedAt"] = json::toStd(scheduler->now().toUtc().toIso8601String());
    document["value"] = std::move(value);
    const QByteArray bytes = json::dump(document);
    // The limit applies to the whole document, envelope included. An oversized one is reported as
    // success, and a value saved earlier under the key stays in place.
    if (bytes.size() > DmrMetadataStore::maxBytes)
        co_return WriteResult::ok({});

    const QString directory = ownerDirectoryIn(root, snapshot.owner());
    if (!makePrivatePath(directory))
        co_return WriteResult::fail(QStringLiteral("cannot create %1").arg(directory));
    scope->ensureCurrent(snapshot);

    const QString target = valueFileIn(root, snapshot.owner(), key);
    // The guard is created before the write starts, so a failed write or a thrown
    // StaleSessionException leaves no part file behind. The name is the same for each write of a
    // key, which works because the queue never runs two writes of one owner at once.
    const PartFile part{target + QStringLiteral(".part")};
    const QString partPath = part.path;
    auto writing = storage::runOffThread([partPath, bytes]() { return writeFileDurably(partPath, bytes); });
    const QString written = co_await std::move(writing);
    if (!written.isEmpty())
        co_return WriteResult::fail(written);
    // There is no suspension between this check and the rename, so a write whose session ended
    // while the bytes were going to disk does not replace the saved value.
    scope->ensureCurrent(snapshot);
    // One rename replaces the previous value: readers see the old value or the new one.
    if (const QString replaced = replaceFile(partPath, target); !replaced.isEmpty())
        co_return WriteResult::fail(replaced);

    // The new value is already in place here, so a failure returned from pruning does not mean
    // that the value was not saved.
    QCoro::Task<WriteResult> pruning = prune(scope, snapshot, directory, target);
    co_return co_await std::move(pruning);
}

QCoro::Task<WriteResult> deleteOwnerDirectory(QString root, std::shared_ptr<DmrOwnerOperations> operations,
                                              OwnerId owner)
{
    if (!owner.isSet())
        co_return WriteResult::ok({});
    // Waiting comes before removing, because a write still in the queue would create the directory
    // again after it was deleted.
    QCoro::Task<> waiting = operations->waitFor(owner);
    co_await std::move(waiting);
    if (root.isEmpty())
        co_return WriteResult::fail(kNoRoot);
    const QString directory = ownerDirectoryIn(root, owner);
    auto removing = storage::runOffThread(
        [root, directory]() { return storage::removeDirectoryInside(root, directory, kOutsideRoot); });
    const storage::StoreResult<Unit> removed = co_await std::move(removing);
    if (!removed)
        co_return WriteResult::fail(removed.error().message);
    co_return WriteResult::ok({});
}

// A coroutine of its own that owns its copy of the handle, so the queue's entry may be erased
// while it waits.
QCoro::Task<> awaitPending(std::optional<async::Deferred<void>> pending)
{
    if (pending)
        co_await *pending;
}

} // namespace

// The last entry is looked up at the moment of the call, so operations queued afterwards are not
// waited for. One handle is enough, because each operation finishes only after the one queued
// before it.
QCoro::Task<> DmrOwnerOperations::waitFor(OwnerId owner) const
{
    std::optional<async::Deferred<void>> pending;
    if (const auto it = m_tails->find(owner); it != m_tails->end())
        pending = it->second.done;
    return awaitPending(std::move(pending));
}

DmrMetadataStore::DmrMetadataStore(QString root, std::shared_ptr<SessionScope> scope,
                                   std::shared_ptr<DmrOwnerOperations> operations, std::shared_ptr<Scheduler> scheduler)
    : m_root(std::move(root))
    , m_scope(std::move(scope))
    , m_operations(std::move(operations))
    , m_scheduler(std::move(scheduler))
{
}

// The ranges are compared by code unit, so letters outside ASCII are refused: "list_2-a" passes,
// "a.b" and "é" do not.
bool DmrMetadataStore::isValidKey(const QString &key)
{
    if (key.isEmpty() || key.size() > 100)
        return false;
    return std::all_of(key.begin(), key.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
    });
}

// The task works on copies of the members and does not refer back to the store, which may be
// released while the read is under way.
QCoro::Task<std::optional<DmrSavedValue>> DmrMetadataStore::read(SessionSnapshot snapshot, QString key) const
{
    return readValue(m_root, m_scope, m_scheduler, std::move(snapshot), std::move(key));
}

QCoro::Task<Result<Unit, QString>> DmrMetadataStore::write(SessionSnapshot snapshot, QString key, Json value)
{
    // The owner is read first because the snapshot is moved into the operation below.
    const OwnerId owner = snapshot.owner();
    std::function<QCoro::Task<WriteResult>()> operation =
        [root = m_root, scope = m_scope, scheduler = m_scheduler, snapshot = std::move(snapshot), key = std::move(key),
         value = std::move(value)]() { return writeValue(root, scope, scheduler, snapshot, key, value); };
    return m_operations->enqueue<WriteResult>(owner, std::move(operation));
}

QCoro::Task<Result<Unit, QString>> DmrMetadataStore::deleteOwnerData(OwnerId owner) const
{
    return deleteOwnerDirectory(m_root, m_operations, owner);
}

QCoro::Task<> DmrMetadataStore::waitForOwnerOperations(OwnerId owner) const
{
    return m_operations->waitFor(owner);
}

QString DmrMetadataStore::ownerDirectory(const SessionSnapshot &snapshot) const
{
    return ownerDirectoryIn(m_root, snapshot.owner());
}

const state::Provider<DmrOwnerOperations> dmrOwnerOperationsProvider{
    QStringLiteral("dmrOwnerOperationsProvider"),
    [](state::ProviderContainer &) { return std::make_shared<DmrOwnerOperations>(); },
};

const state::Provider<DmrMetadataStore> dmrMetadataStoreProvider = state::sessionScoped(state::Provider<DmrMetadataStore>{
    QStringLiteral("dmrMetadataStoreProvider"),
    [](state::ProviderContainer &c) {
        // Without a data directory the root stays empty: reads then find nothing, and writes
        // report kNoRoot.
        const auto appData = getAppDataDirectory();
        const QString root = appData ? QDir(appData.value()).filePath(kDirectoryName) : QString();
        return std::make_shared<DmrMetadataStore>(root, c.read(sessionScopeProvider), c.read(dmrOwnerOperationsProvider),
                                                  c.read(schedulerProvider));
    },
});

} // namespace kelmor
