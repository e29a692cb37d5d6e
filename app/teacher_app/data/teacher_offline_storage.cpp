// The offline repository's storage operations: what the account keeps on this computer,
// clearing the saved copies, and removing the account's data for good.

#include "teacher_app/data/teacher_attendance_queue.h"
#include "teacher_app/data/teacher_cache_policies.h"
#include "teacher_app/data/teacher_maintenance.h"
#include "teacher_app/data/teacher_material_store.h"
#include "teacher_app/data/teacher_offline_repository.h"

#include <nlohmann/json.hpp>

namespace kelmor::teacher {

namespace {

using Done = TeacherResult<std::monostate>;

const QString kStorageErasing = QStringLiteral("Данные аккаунта удаляются.");
const QString kStorageBusy = QStringLiteral(
    "Дождитесь завершения подключения, синхронизации, публикации оценки или подготовки курса.");

// The members of an object entry, 0 when the entry is not an object.
qint64 objectMembers(const Json &entry)
{
    return entry.is_object() ? qint64(entry.size()) : 0;
}

// A message counts as unsent while "sent" is missing or null; any other value, even false,
// excludes it. A grade draft counts unless its state is exactly "confirmed", so one without a
// state counts too. With messages {} and {"sent": 5} and grade drafts {} and {"state":
// "confirmed"}, the result is 2.
qint64 countUnsentDrafts(const Json &document)
{
    qint64 count = 0;
    if (const auto messages = document.find("messages"); messages != document.end() && messages->is_object()) {
        for (const Json &entry : *messages) {
            if (entry.is_object() && entry.value("sent", Json()).is_null())
                ++count;
        }
    }
    if (const auto grades = document.find("gradeDrafts"); grades != document.end() && grades->is_object()) {
        for (const Json &entry : *grades) {
            if (entry.is_object() && entry.value("state", Json()) != "confirmed")
                ++count;
        }
    }
    return count;
}

} // namespace

QCoro::Task<TeacherStorageSummary> OfflineTeacherRepository::storageSummary()
{
    const Pointer self = shared_from_this();
    TeacherStorageSummary summary;
    QCoro::Task<TeacherMaterialStore::Totals> measuring = m_materials->totals();
    const TeacherMaterialStore::Totals totals = co_await std::move(measuring);
    summary.fileBytes = totals.bytes;
    summary.fileCount = totals.count;
    // Taken after the wait for the file totals. Nothing below suspends, so the cache size, drafts,
    // queue and journals all describe the same moment.
    const Json document = m_vault->data();
    const auto cache = document.find("cache");
    summary.cacheBytes = cache == document.end() ? 2 : qint64(json::dump(*cache).size());
    summary.unsentDrafts = countUnsentDrafts(document);
    summary.queuedWrites = pendingCount();
    summary.journals = objectMembers(document.value("journals", Json()));
    co_return summary;
}

QCoro::Task<Done> OfflineTeacherRepository::clearSavedCache()
{
    const Pointer self = shared_from_this();
    if (m_removing || m_removed || m_disposed)
        co_return Done::fail(TeacherFailure::state(kStorageErasing));
    // Advanced before the first wait, so a read already fetching sees that its captured generation
    // has moved and cannot put its answer back into the cleared cache.
    ++m_cacheGeneration;
    m_readInfo.clear();
    const std::shared_ptr<const Clock> clock = m_clock;
    // The job holds the clock itself rather than this object, and asks for the time when the trim
    // runs, not when it is queued.
    QCoro::Task<Done> clearing = m_materials->clear(
        [clock](Json &doc) { TeacherCacheLifecyclePolicy::trim(doc, clock->now(), true); });
    const Done cleared = co_await std::move(clearing);
    if (cleared.isError())
        co_return cleared;
    // Reached only on success: after a failed clearing the saved time and the storage warning
    // stay, though the read infos are already gone.
    m_savedAt.reset();
    m_storageWarning.reset();
    notify();
    co_return cleared;
}

QString OfflineTeacherRepository::removalBusyText()
{
    return kStorageBusy;
}

// An unfinished removal is no ground for refusal here, which lets removeAccountData be called
// again after a failed step.
std::optional<TeacherFailure> OfflineTeacherRepository::removalRefusal() const
{
    if (m_removed)
        return std::nullopt;
    if (m_attendanceQueue->syncing() || m_maintenance->savingOffline() || m_maintenance->running() || gradingBusy()
        || m_connectingMoodle)
        return TeacherFailure::state(kStorageBusy);
    return std::nullopt;
}

QCoro::Task<Done> OfflineTeacherRepository::removeAccountData()
{
    const Pointer self = shared_from_this();
    if (m_removed)
        co_return Done::ok();
    if (std::optional<TeacherFailure> refusal = removalRefusal())
        co_return Done::fail(std::move(*refusal));
    // No wait separates this from the refusal check, so no other work on this thread can start in
    // between. From here open() is false, and it stays false when a later step fails: the account
    // remains closed until a repeated call completes.
    m_removing = true;
    ++m_cacheGeneration;
    m_readInfo.clear();
    notify();
    QCoro::Task<Done> keepingRoot = m_materials->keepRoot();
    const Done rootKept = co_await std::move(keepingRoot);
    if (rootKept.isError())
        co_return rootKept;
    QCoro::Task<TeacherDone> erasing = m_vault->erase();
    const TeacherDone erased = co_await std::move(erasing);
    if (erased.isError())
        co_return erased;
    QCoro::Task<Done> deleting = m_materials->removeAll();
    const Done deleted = co_await std::move(deleting);
    if (deleted.isError())
        co_return deleted;
    // Forgetting comes last, so a failure in an earlier step leaves the account remembered. An
    // empty key names no account, and the step is skipped.
    if (!m_accountKey.isEmpty()) {
        QCoro::Task<TeacherDone> forgetting = TeacherVault::forget(*m_environment.container, m_accountKey);
        const TeacherDone forgotten = co_await std::move(forgetting);
        if (forgotten.isError())
            co_return forgotten;
    }
    // Set only once every step has succeeded; an earlier return leaves it false, and the next call
    // runs all the steps again.
    m_removed = true;
    notify();
    co_return Done::ok();
}

} // namespace kelmor::teacher
