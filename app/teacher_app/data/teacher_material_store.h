#pragma once

// The offline material files of one teacher account: saved copies of course files and of
// the files of students' submissions, at most 500 MiB together, indexed in the vault's
// "files" (stored file name by index key) and kept in the account directory of
// TeacherOfflineFiles. Saves, trims and clearing run one at a time on the store's file
// queue. A part of the offline repository, which owns it; its work holds the owner.

#include "core/async/serial_queue.h"
#include "core/time/scheduler.h"
#include "teacher_app/data/teacher_course_file.h"
#include "teacher_app/data/teacher_failure.h"
#include "teacher_app/data/teacher_vault.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace kelmor::teacher {

class TeacherOfflineContext;

class TeacherMaterialStore {
public:
    // What the account directory holds on disk.
    struct Totals {
        qint64 bytes = 0; // every regular file, an unindexed one (a leftover ".part") included
        qint64 count = 0;
    };

    TeacherMaterialStore(TeacherOfflineContext &account, std::shared_ptr<TeacherVault> vault,
                         std::shared_ptr<const Clock> clock);

    // The valid stored copy of the file for that scope (a submission's fileScope, or none),
    // or nothing; fails when the account is being erased or the file's course or
    // submission is revoked.
    QCoro::Task<TeacherResult<std::optional<QString>>> localCopy(qint64 courseId, qint64 moduleId,
                                                                TeacherCourseFile file,
                                                                std::optional<QString> identityScope = std::nullopt);
    // The stored copy, downloaded first when there is none; one save at a time. A cleared
    // cache or a Moodle reconnection during the save discards the download.
    QCoro::Task<TeacherResult<QString>> save(qint64 courseId, qint64 moduleId, TeacherCourseFile file,
                                             std::optional<QString> identityScope = std::nullopt);
    // Deletes orphan files and the oldest indexed ones above 500 MiB, on the file queue.
    QCoro::Task<TeacherResult<std::monostate>> trim();
    // The account's file directory, created when missing.
    QCoro::Task<TeacherResult<QString>> root();
    // Whether the revoked cache key `deniedKey` covers the index key `fileKey`.
    static bool fileMatchesDenial(const QString &fileKey, const QString &deniedKey);
    // The index names at least one file.
    bool holdsFiles() const;
    // Every regular file of the account directory counted; zero when it cannot be read.
    QCoro::Task<Totals> totals();

    // Deletes the stored files the revoked key covers and drops their index entries.
    QCoro::Task<TeacherResult<std::monostate>> removeRevoked(QString key);
    // One job of the file queue: `alongside` and the emptied index in one vault update,
    // then every file of the directory deleted.
    QCoro::Task<TeacherResult<std::monostate>> clear(TeacherVault::Mutate alongside);
    // For the removal of the account: keeps the directory while the vault it is computed
    // from is still there, so that root() answers it from now on.
    QCoro::Task<TeacherResult<std::monostate>> keepRoot();
    // Waits for the file queue, then deletes every file of the kept directory.
    QCoro::Task<TeacherResult<std::monostate>> removeAll();

private:
    // Fails when the account is being erased or the file's course or submission is revoked.
    TeacherResult<std::monostate> checkAccess(qint64 courseId, const std::optional<QString> &identityScope) const;
    QCoro::Task<TeacherResult<QString>> saveJob(qint64 courseId, qint64 moduleId, TeacherCourseFile file,
                                                std::optional<QString> identityScope);
    QCoro::Task<TeacherResult<std::monostate>> trimJob();
    QCoro::Task<TeacherResult<std::monostate>> clearJob(TeacherVault::Mutate alongside);
    Json index() const;

    TeacherOfflineContext &m_account;
    std::shared_ptr<TeacherVault> m_vault;
    std::shared_ptr<const Clock> m_clock;
    std::optional<QString> m_directory;
    async::SerialQueue m_fileQueue;
};

} // namespace kelmor::teacher
