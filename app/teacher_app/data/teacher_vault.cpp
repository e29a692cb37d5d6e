/*
 * Loads an account's offline document and grade drafts into memory and serves reads from there,
 * while each change works on a copy that replaces the memory only after the store has accepted the
 * write. Loads, document updates and draft changes take turns on the data queue. Revoking and
 * allowing take turns on the security queue, and their jobs wait for document updates on the data
 * queue. A job on the data queue must therefore not wait for the security queue, or the two could
 * block each other. Erasing raises a flag that refuses new data work, then drains both queues
 * before it empties the stored entries.
 */
#include "teacher_app/data/teacher_vault.h"

#include "core/auth/sealed_secret_store.h"
#include "core/network/ardenta_api_client.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/off_thread.h"
#include "teacher_app/data/teacher_cache_policies.h"
#include "teacher_app/data/teacher_vault_document.h"

#include <nlohmann/json.hpp>

#include <QDir>

namespace kelmor::teacher {

// These limits are declared in different classes but have to agree. A change to one of them alone
// stops the build here, instead of letting one layer accept what another refuses.
static_assert(TeacherDraftRecords::kMaxTotalBytes == TeacherVault::kMaxBytes);
static_assert(TeacherVaultContents::kMaxCacheRowBytes == TeacherCacheLifecyclePolicy::kBudgetBytes);
static_assert(TeacherVaultContents::kMaxDocumentBytes <= SealedSecretStore::kMaxFileBytes);

namespace {

// Both suffixes follow the account key in the names of stored entries, so changing one leaves the
// entries already written under the old name unread.
const QString kRevocationsSuffix = QStringLiteral("_revocations");
const QString kGradeSuffix = QStringLiteral("_grade_v2_");

TeacherDone erasingFailure()
{
    return TeacherDone::fail(TeacherFailure::state(QStringLiteral("Данные аккаунта удаляются.")));
}

TeacherDone fullFailure()
{
    return TeacherDone::fail(TeacherFailure::state(QStringLiteral("Хранилище заполнено. Экспортируйте и синхронизируйте журналы.")));
}

// Wraps a value that is already known as a task, for branches that must return a task but have
// nothing to wait for.
QCoro::Task<TeacherDone> ready(TeacherDone result)
{
    co_return result;
}

QCoro::Task<bool> readyTrue()
{
    co_return true;
}

// The shared pointer is taken by value, so the coroutine holds the variable even if the vault that
// started the read is gone.
QCoro::Task<TeacherResult<std::optional<QString>>> readVariable(std::shared_ptr<std::optional<QString>> variable)
{
    co_return TeacherResult<std::optional<QString>>::ok(*variable);
}

QCoro::Task<TeacherDone> writeVariable(std::shared_ptr<std::optional<QString>> variable, QString text)
{
    *variable = std::move(text);
    co_return TeacherDone::ok();
}

// The vault and forget() both build their records here, so what forget() clears has the same
// prefix as what the vault wrote.
std::shared_ptr<TeacherDraftRecords> deviceDrafts(std::shared_ptr<SecureStore> store, const QString &accountKey)
{
    return std::make_shared<TeacherDraftRecords>(std::move(store), accountKey + kGradeSuffix);
}

Json stringArray(const QStringList &values)
{
    Json array = Json::array();
    for (const QString &value : values)
        array.push_back(json::toStd(value));
    return array;
}

} // namespace

const state::Provider<SecureStore> teacherVaultStoreProvider{
    QStringLiteral("teacherVaultStoreProvider"),
    [](state::ProviderContainer &c) -> std::shared_ptr<SecureStore> {
        const storage::StoreResult<QString> data = getAppDataDirectory();
        // Without a data folder every operation of the sealed store fails; nothing is
        // kept anywhere else.
        const QString folder = data.isOk() ? QDir(data.value()).filePath(QStringLiteral("teacher_vault")) : QString();
        return std::make_shared<SealedSecretStore>(folder, c.read(secureStoreProvider));
    },
};

TeacherVault::TeacherVault(Storage storage)
    : m_storage(std::move(storage))
    , m_document(Json::object())
    , m_gradeDrafts(Json::object())
{
    // Every document update passes the clock's time to the trim without checking the pointer, so a
    // missing clock is replaced once here.
    if (!m_storage.clock)
        m_storage.clock = std::make_shared<SystemClock>();
}

// The object must be owned by a shared pointer, because its queued work calls shared_from_this(),
// which throws for an object without such an owner.
std::shared_ptr<TeacherVault> TeacherVault::create(Storage storage)
{
    return std::make_shared<TeacherVault>(std::move(storage));
}

std::shared_ptr<TeacherVault> TeacherVault::inMemory(std::shared_ptr<const Clock> clock)
{
    // Both closures share this one variable, so a later load sees what an update wrote. With no
    // draft records set, grade drafts stay inside the document and it remains at version 1.
    auto variable = std::make_shared<std::optional<QString>>();
    Storage storage;
    storage.read = [variable] { return readVariable(variable); };
    storage.write = [variable](QString text) { return writeVariable(variable, std::move(text)); };
    storage.clock = std::move(clock);
    return create(std::move(storage));
}

// For example " AB " becomes "ab" and then "YWI=", giving "teacher_offline_v1_YWI=". Logins that
// differ only in case or outer blanks therefore share one vault.
QString TeacherVault::accountKey(const QString &login)
{
    return QStringLiteral("teacher_offline_v1_")
        + QString::fromLatin1(login.trimmed().toLower().toUtf8().toBase64(QByteArray::Base64UrlEncoding));
}

std::shared_ptr<TeacherVault> TeacherVaultRegistry::vaultFor(
    const QString &accountKey, const std::function<std::shared_ptr<TeacherVault>()> &make)
{
    // Entries of vaults nobody holds any more go on the way.
    for (auto it = m_vaults.begin(); it != m_vaults.end();)
        it = it.value().expired() ? m_vaults.erase(it) : std::next(it);
    // The lock holds the vault while it is tested and returned. An erased vault is passed over
    // even if someone still holds it, because it refuses all further data work.
    if (const std::shared_ptr<TeacherVault> live = m_vaults.value(accountKey).lock(); live && !live->erased())
        return live;
    std::shared_ptr<TeacherVault> made = make();
    // Replaces the entry of an erased vault, if there was one. The map holds only a weak pointer,
    // so the caller must keep the returned one for the vault to live.
    m_vaults.insert(accountKey, made);
    return made;
}

const state::Provider<TeacherVaultRegistry> teacherVaultRegistryProvider{
    QStringLiteral("teacherVaultRegistryProvider"),
    [](state::ProviderContainer &) { return std::make_shared<TeacherVaultRegistry>(); },
};

std::shared_ptr<TeacherVault> TeacherVault::device(state::ProviderContainer &container, const QString &accountKey,
                                                   std::shared_ptr<const Clock> clock)
{
    const std::shared_ptr<TeacherVaultRegistry> registry = container.read(teacherVaultRegistryProvider);
    // Capturing by reference is sound because vaultFor() calls the function before it returns, or
    // not at all. When a live vault is found, the clock given here goes unused.
    return registry->vaultFor(accountKey, [&container, &accountKey, &clock]() {
        return deviceVault(container, accountKey, std::move(clock));
    });
}

// The closures copy the store pointer and the entry names, so the vault does not depend on the
// container reference or the arguments after this call.
std::shared_ptr<TeacherVault> TeacherVault::deviceVault(state::ProviderContainer &container, const QString &accountKey,
                                                        std::shared_ptr<const Clock> clock)
{
    std::shared_ptr<SecureStore> store = container.read(teacherVaultStoreProvider);
    const QString revocations = accountKey + kRevocationsSuffix;
    Storage storage;
    storage.read = [store, accountKey] { return readSecureEntry(store, accountKey); };
    storage.write = [store, accountKey](QString text) { return writeSecureEntry(store, accountKey, std::move(text)); };
    storage.readRevocations = [store, revocations] { return readSecureEntry(store, revocations); };
    storage.writeRevocations = [store, revocations](QString text) {
        return writeSecureEntry(store, revocations, std::move(text));
    };
    storage.draftRecords = deviceDrafts(store, accountKey);
    storage.clock = std::move(clock);
    return create(std::move(storage));
}

QCoro::Task<TeacherDone> TeacherVault::remember(state::ProviderContainer &container, QString accountKey)
{
    return writeSecureEntry(container.read(teacherVaultStoreProvider), latestEntry(), std::move(accountKey));
}

QCoro::Task<TeacherResult<std::optional<QString>>> TeacherVault::latestKey(state::ProviderContainer &container)
{
    return readSecureEntry(container.read(teacherVaultStoreProvider), latestEntry());
}

// Works on the store directly and leaves the memory of a live vault object as it is. Each step
// runs only if the one before succeeded. The latest account entry goes last, so after a failure it
// still names the account if it did before, and the call can be repeated.
QCoro::Task<TeacherDone> TeacherVault::forget(state::ProviderContainer &container, QString accountKey)
{
    const std::shared_ptr<SecureStore> store = container.read(teacherVaultStoreProvider);
    QCoro::Task<TeacherDone> removingDocument = removeSecureEntry(store, accountKey);
    TeacherDone removed = co_await removingDocument;
    if (removed.isError())
        co_return removed;
    const std::shared_ptr<TeacherDraftRecords> drafts = deviceDrafts(store, accountKey);
    QCoro::Task<TeacherDone> clearing = drafts->clear();
    removed = co_await clearing;
    if (removed.isError())
        co_return removed;
    QCoro::Task<TeacherDone> removingRevocations = removeSecureEntry(store, accountKey + kRevocationsSuffix);
    removed = co_await removingRevocations;
    if (removed.isError())
        co_return removed;
    QCoro::Task<TeacherResult<std::optional<QString>>> readingLatest = readSecureEntry(store, latestEntry());
    TeacherResult<std::optional<QString>> latest = co_await readingLatest;
    if (latest.isError())
        co_return TeacherDone::fail(std::move(latest).error());
    // A missing latest entry compares unequal to the key as well, so it counts as success and
    // nothing more is removed. An entry that names another account stays.
    if (latest.value() != accountKey)
        co_return TeacherDone::ok();
    QCoro::Task<TeacherDone> removingLatest = removeSecureEntry(store, latestEntry());
    co_return co_await removingLatest;
}

bool TeacherVault::isDamage(const TeacherFailure &failure)
{
    return failure.isSecureStore() && SealedSecretStore::isDamage(failure.secureStore());
}

bool TeacherVault::isSealingMissing(const TeacherFailure &failure)
{
    return failure.isSecureStore() && SealedSecretStore::isSealingMissing(failure.secureStore());
}

QCoro::Task<TeacherResult<QStringList>> TeacherVault::startAfresh(state::ProviderContainer &container,
                                                                  QString accountKey)
{
    using R = TeacherResult<QStringList>;
    // Only the sealed store can set damaged files aside. With another kind of store the answer is
    // an empty list, not a failure.
    const auto sealed = std::dynamic_pointer_cast<SealedSecretStore>(container.read(teacherVaultStoreProvider));
    if (!sealed)
        co_return R::ok(QStringList());
    const QString gradePrefix = accountKey + kGradeSuffix;
    QStringList keys{accountKey, accountKey + kRevocationsSuffix, gradePrefix + QStringLiteral("index")};
    // The records the grade index names; a damaged index names none (it goes aside itself,
    // and the records it named are no longer read).
    QCoro::Task<TeacherResult<std::optional<QString>>> readingIndex =
        readSecureEntry(sealed, gradePrefix + QStringLiteral("index"));
    const TeacherResult<std::optional<QString>> index = co_await readingIndex;
    // A failed read, a missing index or text that is not an object adds no record names. The three
    // fixed entries are still handed over below.
    if (index.isOk() && index.value()) {
        const std::optional<Json> parsed = json::parse(*index.value());
        if (parsed && parsed->is_object()) {
            for (auto it = parsed->begin(); it != parsed->end(); ++it)
                keys.append(gradePrefix + TeacherDraftRecords::rowSuffix(QString::fromStdString(it.key())));
        }
    }
    // The list may hold intact entries too, since nothing above tests them; choosing the damaged
    // ones is left to the store.
    QCoro::Task<SecureStoreResult<QStringList>> moving = sealed->setAsideDamaged(keys);
    SecureStoreResult<QStringList> moved = co_await moving;
    if (moved.isError())
        co_return R::fail(std::move(moved).error());
    co_return R::ok(std::move(moved).value());
}

int TeacherVault::takeRemovedForLostKey(state::ProviderContainer &container)
{
    const auto sealed = std::dynamic_pointer_cast<SealedSecretStore>(container.read(teacherVaultStoreProvider));
    return sealed ? sealed->takeRemovedForLostKey() : 0;
}

// The two extra bytes are the colon and the comma. For the key a:1 with {"x":1} the sum is 5 bytes
// for the quoted key, 7 for the value and 2 more, so 14.
qint64 TeacherVault::rowBytes(const QString &key, const QByteArray &json)
{
    return json::dump(Json(json::toStd(key))).size() + json.size() + 2;
}

int TeacherVault::version() const
{
    const auto stored = m_document.find("version");
    // A missing version, a string "2", a 3 and a 2.0 all count as version 1. The integer test is
    // needed for the last one, since the JSON library compares 2.0 and 2 as equal.
    return stored != m_document.end() && stored->is_number_integer() && *stored == 2 ? 2 : 1;
}

bool TeacherVault::separate() const
{
    return version() == 2;
}

// Copies the whole document, and in version 2 the drafts as well. For a single value entry() or
// cacheRow() costs far less.
Json TeacherVault::data() const
{
    if (!separate())
        return m_document;
    Json copy = m_document;
    copy["gradeDrafts"] = m_gradeDrafts;
    return copy;
}

Json TeacherVault::entry(const char *name) const
{
    const auto it = m_document.find(name);
    return it == m_document.end() ? Json() : *it;
}

std::optional<Json> TeacherVault::cacheRow(const QString &key) const
{
    const auto cache = m_document.find("cache");
    if (cache == m_document.end() || !cache->is_object())
        return std::nullopt;
    const auto row = cache->find(json::toStd(key));
    if (row == cache->end())
        return std::nullopt;
    // Tested after the lookup, so a key whose row is gone gives nothing, while one whose row is
    // still there but too large gives the empty object.
    if (m_oversizedRows.contains(key))
        return Json::object(); // not copied: its stamp and data count as missing
    return *row;
}

QStringList TeacherVault::cacheKeys() const
{
    QStringList keys;
    const auto cache = m_document.find("cache");
    if (cache != m_document.end() && cache->is_object()) {
        for (auto it = cache->begin(); it != cache->end(); ++it)
            keys.append(json::toQString(it.key()));
    }
    return keys;
}

// Runs after an update has replaced the document. A key stays marked only while its row exists and
// is still over the cap, so a row replaced by a smaller one is returned in full again by
// cacheRow(). Only marked rows are serialized, which keeps the check cheap when none are.
void TeacherVault::keepOversizedRows()
{
    if (m_oversizedRows.isEmpty())
        return;
    const auto cache = m_document.find("cache");
    const bool hasCache = cache != m_document.end() && cache->is_object();
    for (auto it = m_oversizedRows.begin(); it != m_oversizedRows.end();) {
        bool stillThere = false;
        if (hasCache) {
            const auto row = cache->find(json::toStd(*it));
            stillThere = row != cache->end() && json::dump(*row).size() > TeacherVaultContents::kMaxCacheRowBytes;
        }
        it = stillThere ? std::next(it) : m_oversizedRows.erase(it);
    }
}

// Replaces the drafts together with their sizes. m_gradeBytes must equal the sum of m_gradeSizes,
// because runGradeDraft() later adjusts it only by differences. The move comes last since the loop
// reads from the same object.
void TeacherVault::setGradeSizes(Json drafts)
{
    m_gradeSizes.clear();
    m_gradeBytes = 0;
    for (const auto &[key, value] : drafts.items()) {
        const qint64 size = rowBytes(json::toQString(key), json::dump(value));
        m_gradeSizes.insert(json::toQString(key), size);
        m_gradeBytes += size;
    }
    m_gradeDrafts = std::move(drafts);
}

QCoro::Task<TeacherDone> TeacherVault::queued(std::function<QCoro::Task<TeacherDone>()> action)
{
    // Refuses at once when erasing has begun, so the job that erase() uses to drain the queue is
    // not followed by new work from here.
    if (m_erasing)
        co_return erasingFailure();
    // Held by this coroutine and by the job, so the vault outlives its pending work even when the
    // last outside holder lets go.
    const std::shared_ptr<TeacherVault> self = shared_from_this();
    QCoro::Task<TeacherDone> job = m_dataQueue.enqueue<TeacherDone>([self, action = std::move(action)] {
        // Erasing may have begun while this waited its turn.
        return self->m_erasing ? ready(erasingFailure()) : action();
    });
    co_return co_await job;
}

QCoro::Task<TeacherDone> TeacherVault::load()
{
    const std::shared_ptr<TeacherVault> self = shared_from_this();
    return queued([self] { return self->runLoad(); });
}

// Members are assigned only after every read and the decoding have succeeded, so a failed load
// leaves the memory as it was.
QCoro::Task<TeacherDone> TeacherVault::runLoad()
{
    QCoro::Task<TeacherResult<std::optional<QString>>> reading = m_storage.read();
    TeacherResult<std::optional<QString>> stored = co_await reading;
    if (stored.isError())
        co_return TeacherDone::fail(std::move(stored).error());
    std::optional<QString> revocationList;
    if (m_storage.readRevocations) {
        QCoro::Task<TeacherResult<std::optional<QString>>> readingList = m_storage.readRevocations();
        TeacherResult<std::optional<QString>> list = co_await readingList;
        if (list.isError())
            co_return TeacherDone::fail(std::move(list).error());
        revocationList = std::move(list).value();
    }
    // Parsing a document of megabytes takes long: a worker does it, and the vault's thread
    // takes the values back. A small one (a new account, the demonstration's vault) is read
    // here at once.
    const qsizetype length = (stored.value() ? stored.value()->size() : 0) + (revocationList ? revocationList->size() : 0);
    // The lengths of both texts count together: 60000 and 5000 units are parsed here, while 60000
    // and 6000 exceed the 65536 limit and go to the worker.
    std::optional<TeacherResult<TeacherVaultContents>> decoded;
    if (length <= kReadHereChars) {
        decoded = readTeacherVaultDocument(stored.value(), revocationList);
    } else {
        QCoro::Task<TeacherResult<TeacherVaultContents>> decoding = storage::runOffThread(
            [document = std::move(stored).value(), revocationList = std::move(revocationList)] {
                return readTeacherVaultDocument(document, revocationList);
            });
        decoded = co_await decoding;
    }
    if (decoded->isError())
        co_return TeacherDone::fail(std::move(*decoded).error());
    TeacherVaultContents contents = std::move(*decoded).value();

    Json drafts = Json::object();
    // A document that keeps its drafts apart cannot load without the draft records. Failing here
    // avoids presenting the account as one without drafts.
    if (contents.separateDrafts) {
        if (!m_storage.draftRecords)
            co_return TeacherDone::fail(TeacherFailure::state(QStringLiteral("Недоступно защищённое хранилище черновиков.")));
        QCoro::Task<TeacherResult<Json>> loading = m_storage.draftRecords->load();
        TeacherResult<Json> loaded = co_await loading;
        if (loaded.isError())
            co_return TeacherDone::fail(std::move(loaded).error());
        drafts = std::move(loaded).value();
    }

    // What was revoked in this process before loading stays revoked.
    setRevoked(teacherMergedKeys(std::move(contents.revoked), m_revoked));
    setGradeSizes(std::move(drafts));
    m_documentBytes = contents.documentBytes;
    m_document = std::move(contents.document);
    m_oversizedRows = std::move(contents.oversizedRows);
    co_return TeacherDone::ok();
}

void TeacherVault::setRevoked(QStringList keys)
{
    // The set is filled before the list is moved from. The two must hold the same keys: lookups
    // use the set, and what is written comes from the list.
    m_revokedSet = QSet<QString>(keys.begin(), keys.end());
    m_revoked = std::move(keys);
}

void TeacherVault::addRevoked(const QString &key)
{
    if (!m_revokedSet.contains(key)) {
        m_revokedSet.insert(key);
        m_revoked.append(key);
    }
}

void TeacherVault::removeRevoked(const QString &key)
{
    if (m_revokedSet.remove(key))
        m_revoked.removeAll(key);
}

QCoro::Task<TeacherDone> TeacherVault::update(Mutate mutate)
{
    return tryUpdate([mutate = std::move(mutate)](Json &candidate) {
        mutate(candidate);
        return TeacherDone::ok();
    });
}

QCoro::Task<TeacherDone> TeacherVault::tryUpdate(Check check)
{
    const std::shared_ptr<TeacherVault> self = shared_from_this();
    return queued([self, check = std::move(check)] { return self->runUpdate(check); });
}

// The check works on a copy, so a refusal, a full store or a failed write leaves both the memory
// and the stored document unchanged.
QCoro::Task<TeacherDone> TeacherVault::runUpdate(Check check)
{
    const bool separateDrafts = separate();
    Json candidate = m_document;
    candidate["version"] = separateDrafts ? 2 : 1;
    if (TeacherDone checked = check(candidate); checked.isError())
        co_return checked;
    // In version 2 data() fills this entry from the records, so drafts put into the document would
    // be hidden by them. The update is refused instead.
    if (separateDrafts && candidate.contains("gradeDrafts"))
        co_return TeacherDone::fail(TeacherFailure::state(QStringLiteral("Для изменения оценки используйте запись черновика.")));
    // Set after the check ran, so the stored revocations come from the vault's own list whatever
    // the mutation did to this entry.
    candidate["revocations"] = stringArray(m_revoked);
    TeacherCacheLifecyclePolicy::trim(candidate, m_storage.clock->now());
    const QByteArray text = json::dump(candidate);
    const qint64 bytes = text.size();
    // The size is taken after the trim, so dropped rows no longer count. In version 2 the drafts
    // share the limit: a document of 8000000 bytes with 400000 bytes of drafts makes 8400000,
    // above 8388608, and is refused.
    if (bytes + (separateDrafts ? m_gradeBytes : 0) > kMaxBytes)
        co_return fullFailure();
    QCoro::Task<TeacherDone> writing = m_storage.write(QString::fromUtf8(text));
    TeacherDone written = co_await writing;
    if (written.isError())
        co_return written;
    m_document = std::move(candidate);
    m_documentBytes = bytes;
    keepOversizedRows();
    co_return TeacherDone::ok();
}

QCoro::Task<TeacherDone> TeacherVault::updateGradeDraft(QString draftKey, Transform transform)
{
    const std::shared_ptr<TeacherVault> self = shared_from_this();
    // Without separate records the draft is changed inside the document by an ordinary update. A
    // refusal by the transform becomes a refusal of the check, so nothing is written.
    if (!m_storage.draftRecords) {
        const std::string key = json::toStd(draftKey);
        return tryUpdate([key, transform = std::move(transform)](Json &candidate) -> TeacherDone {
            if (!candidate.contains("gradeDrafts") || !candidate["gradeDrafts"].is_object())
                candidate["gradeDrafts"] = Json::object();
            Json &drafts = candidate["gradeDrafts"];
            const auto current = drafts.find(key);
            TeacherResult<Json> next = transform(current == drafts.end() ? std::nullopt : std::optional<Json>(*current));
            if (next.isError())
                return TeacherDone::fail(next.error());
            drafts[key] = std::move(next).value();
            return TeacherDone::ok();
        });
    }
    return queued([self, draftKey = std::move(draftKey), transform = std::move(transform)] {
        return self->runGradeDraft(draftKey, transform);
    });
}

// Changes one draft in the separate records. If the document is still version 1, its drafts are
// first moved out of it, so the first draft change also performs the migration. The transform runs
// before either step, and its refusal leaves everything unwritten.
QCoro::Task<TeacherDone> TeacherVault::runGradeDraft(QString draftKey, Transform transform)
{
    const std::string key = json::toStd(draftKey);
    const bool migrating = !separate();
    Json drafts = Json::object();
    if (!migrating)
        drafts = m_gradeDrafts;
    else if (const auto inside = m_document.find("gradeDrafts"); inside != m_document.end() && inside->is_object())
        drafts = *inside;
    // This iterator points into the local copy, which must stay unchanged until the size of the
    // old draft has been taken from it below.
    const auto oldDraft = drafts.find(key);
    const bool existed = oldDraft != drafts.end();
    TeacherResult<Json> next = transform(existed ? std::optional<Json>(*oldDraft) : std::nullopt);
    if (next.isError())
        co_return TeacherDone::fail(next.error());
    Json updated = std::move(next).value();
    const QByteArray text = json::dump(updated);
    const qint64 size = rowBytes(draftKey, text);

    if (migrating) {
        Json migrated = m_document;
        migrated["version"] = 2;
        migrated.erase("gradeDrafts");
        const QByteArray migratedText = json::dump(migrated);
        qint64 draftBytes = 0;
        for (const auto &[name, value] : drafts.items())
            draftBytes += rowBytes(json::toQString(name), json::dump(value));
        // The replaced row is subtracted so that it does not count twice. With drafts of 5000
        // bytes, an old row of 300 and a new one of 450, the drafts count as 5150.
        const qint64 previous = existed ? rowBytes(draftKey, json::dump(*oldDraft)) : 0;
        if (draftBytes + migratedText.size() + size - previous > kMaxBytes)
            co_return fullFailure();
        // Rows before the document: an interruption leaves a version 1 document that still
        // holds its drafts, and the next migration removes these rows first.
        QCoro::Task<TeacherDone> migratingRows = m_storage.draftRecords->migrate(drafts);
        TeacherDone moved = co_await migratingRows;
        if (moved.isError())
            co_return moved;
        QCoro::Task<TeacherDone> writing = m_storage.write(QString::fromUtf8(migratedText));
        TeacherDone written = co_await writing;
        if (written.isError())
            co_return written;
        m_document = std::move(migrated);
        m_documentBytes = migratedText.size();
        // Takes over the drafts as they were before this change. If the put below fails, memory
        // matches the migrated store, with the old draft still in place.
        setGradeSizes(drafts);
    }

    // Read after a migration has filled the sizes, and 0 for a new draft. A migration that passed
    // its own limit check passes the next one too, because both add up the same bytes.
    const qint64 previous = m_gradeSizes.value(draftKey, 0);
    if (m_gradeBytes + size + m_documentBytes - previous > kMaxBytes)
        co_return fullFailure();
    QCoro::Task<TeacherDone> putting = m_storage.draftRecords->put(draftKey, text, existed);
    TeacherDone put = co_await putting;
    if (put.isError())
        co_return put;
    // The draft, its size and the total change together, and only after the record is stored. For
    // a row growing from 300 to 450 bytes the total rises by 150.
    m_gradeDrafts[key] = std::move(updated);
    m_gradeSizes.insert(draftKey, size);
    m_gradeBytes += size - previous;
    co_return TeacherDone::ok();
}

// Reports success when no separate list is configured, so success alone does not prove that a list
// was stored.
QCoro::Task<TeacherDone> TeacherVault::writeRevocationList()
{
    if (!m_storage.writeRevocations)
        return ready(TeacherDone::ok());
    return m_storage.writeRevocations(QString::fromUtf8(json::dump(stringArray(m_revoked))));
}

// The keys are marked before this returns, ahead of any write, so readers of revocations() see
// them at once. The epoch rises even for a key already revoked, which cancels an allow() still
// waiting its turn.
QCoro::Task<bool> TeacherVault::revokeAll(QStringList keys)
{
    for (const QString &key : std::as_const(keys)) {
        addRevoked(key);
        ++m_revocationEpochs[key];
    }
    const std::shared_ptr<TeacherVault> self = shared_from_this();
    return m_securityQueue.enqueue<bool>([self, keys = std::move(keys)] { return self->runRevoke(keys); });
}

QCoro::Task<bool> TeacherVault::runRevoke(QStringList keys)
{
    if (m_erasing)
        co_return false;
    bool listStored = false;
    // Tests the writer itself, because writeRevocationList() would also succeed without one and
    // the result would then claim a stored list.
    if (m_storage.writeRevocations) {
        QCoro::Task<TeacherDone> writing = writeRevocationList();
        const TeacherDone written = co_await writing;
        listStored = written.isOk();
    }
    // The update drops the cached rows of the keys and, like every update, writes the current
    // revocations into the document. It is tried even when the separate list failed, as either
    // place is enough for a true result.
    QCoro::Task<TeacherDone> updating = update([keys](Json &candidate) {
        const auto cache = candidate.find("cache");
        if (cache == candidate.end() || !cache->is_object())
            return;
        for (const QString &key : keys)
            cache->erase(json::toStd(key));
    });
    const TeacherDone updated = co_await updating;
    co_return listStored || updated.isOk();
}

QCoro::Task<TeacherDone> TeacherVault::allow(QString key)
{
    // Taken at the time of the call, not when the job runs. If this reads 1 and the key is revoked
    // again before the job's turn, the epoch is 2 and the job leaves the revocation alone.
    const int epoch = m_revocationEpochs.value(key, 0);
    const std::shared_ptr<TeacherVault> self = shared_from_this();
    return m_securityQueue.enqueue<TeacherDone>([self, key = std::move(key), epoch] { return self->runAllow(key, epoch); });
}

QCoro::Task<TeacherDone> TeacherVault::runAllow(QString key, int epoch)
{
    if (m_erasing || !m_revokedSet.contains(key) || m_revocationEpochs.value(key, 0) != epoch)
        co_return TeacherDone::ok();
    const std::shared_ptr<TeacherVault> self = shared_from_this();
    // The key must leave memory before the writes, since both of them store the list held there.
    // The empty mutation below serves only to write the document with the shortened list.
    removeRevoked(key);
    QCoro::Task<TeacherDone> updating = update([](Json &) {});
    TeacherDone stored = co_await updating;
    if (stored.isOk()) {
        QCoro::Task<TeacherDone> writing = writeRevocationList();
        stored = co_await writing;
    }
    // If either write failed, the key is refused again in memory, even if the document was already
    // stored without it. When it was revoked anew during the writes it is already in the list and
    // is not added twice.
    if (stored.isError())
        addRevoked(key);
    co_return stored;
}

QCoro::Task<TeacherDone> TeacherVault::erase()
{
    const std::shared_ptr<TeacherVault> self = shared_from_this();
    // Set before the first wait, so that new data work is refused while the earlier jobs finish.
    // It is not reset on failure: the vault stays closed, but erase() itself does not test the
    // flag and can be called again.
    m_erasing = true;
    // The empty jobs wait for those queued before them. The security queue drains first because
    // its jobs use the data queue; afterwards no earlier job is left to write over the emptied
    // entries.
    QCoro::Task<bool> securityDrained = m_securityQueue.enqueue<bool>([] { return readyTrue(); });
    co_await securityDrained;
    QCoro::Task<TeacherDone> dataDrained = m_dataQueue.enqueue<TeacherDone>([] { return ready(TeacherDone::ok()); });
    co_await dataDrained;

    QCoro::Task<TeacherDone> writing = m_storage.write(QStringLiteral("{}"));
    TeacherDone done = co_await writing;
    if (done.isError())
        co_return done;
    // Each part of the memory is emptied only after its stored counterpart, so a failure on the
    // way keeps in memory the parts not yet erased.
    m_document = Json::object();
    m_documentBytes = 0;
    m_oversizedRows.clear();
    if (m_storage.draftRecords) {
        QCoro::Task<TeacherDone> clearing = m_storage.draftRecords->clear();
        done = co_await clearing;
        if (done.isError())
            co_return done;
    }
    setGradeSizes(Json::object());
    if (m_storage.writeRevocations) {
        // Writes the empty list directly, because writeRevocationList() would store the keys that
        // memory still holds until the last step.
        QCoro::Task<TeacherDone> writingList = m_storage.writeRevocations(QStringLiteral("[]"));
        done = co_await writingList;
        if (done.isError())
            co_return done;
    }
    setRevoked({});
    co_return TeacherDone::ok();
}

} // namespace kelmor::teacher
