#pragma once

// The grade drafts of one teacher account kept outside the account document: one secure
// store entry per draft and an index entry that says which drafts are known to be written.

#include "core/auth/secure_store.h"
#include "core/json/json.h"
#include "teacher_app/data/teacher_failure.h"

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>
#include <QString>

#include <memory>
#include <optional>

namespace kelmor::teacher {

using TeacherDone = TeacherResult<std::monostate>;

// One secure store entry, its refusal as the failure. The store must outlive the task.
QCoro::Task<TeacherResult<std::optional<QString>>> readSecureEntry(std::shared_ptr<SecureStore> store, QString key);
QCoro::Task<TeacherDone> writeSecureEntry(std::shared_ptr<SecureStore> store, QString key, QString text);
QCoro::Task<TeacherDone> removeSecureEntry(std::shared_ptr<SecureStore> store, QString key);

// The entries are `prefix` + "index" (draft key → true once a record of it is known to be
// written, false while its first write may not have completed) and `prefix` + rowSuffix().
// No queue of its own: the vault calls it from its data queue, or once both queues drained.
// The store must outlive every task handed out here.
class TeacherDraftRecords {
public:
    // One record's compact JSON: far above a draft the grade editor can hold (a grade of 64
    // characters, two comments of 10,000 and the grading context's fingerprint).
    static constexpr qint64 kMaxDraftBytes = 1024LL * 1024;
    // Every record together: the vault's own limit (TeacherVault::kMaxBytes), which the
    // document and the records never exceed together.
    static constexpr qint64 kMaxTotalBytes = 8388608;

    TeacherDraftRecords(std::shared_ptr<SecureStore> store, QString prefix);

    // Every draft (draft key → draft object) in index order; skips an unconfirmed draft
    // without a record, fails on a confirmed one without, on a missing index, and on a
    // record over kMaxDraftBytes or records over kMaxTotalBytes, which it does not parse.
    QCoro::Task<TeacherResult<Json>> load();
    // Stores one draft's compact JSON; `existed`: the vault already held this draft. The
    // index is written before the record, so every record on storage is named by it. A
    // draft over kMaxDraftBytes is refused and nothing is written.
    QCoro::Task<TeacherDone> put(QString draftKey, QByteArray json, bool existed);
    // Replaces every record by `drafts` (an object), all confirmed; refused before any
    // change when one of them is over kMaxDraftBytes.
    QCoro::Task<TeacherDone> migrate(Json drafts);
    // Removes every record the stored index names, then the index.
    QCoro::Task<TeacherDone> clear();

    // The index as last read or written (an object of booleans, in insertion order).
    const Json &index() const { return m_index; }
    // "row_" + the lower-case hex SHA-256 of the UTF-8 draft key.
    static QString rowSuffix(const QString &draftKey);

private:
    QCoro::Task<TeacherResult<Json>> readKeys(bool mustExist);
    QCoro::Task<TeacherDone> setIndex(Json index);
    QCoro::Task<TeacherResult<std::optional<QString>>> read(const QString &suffix);
    QCoro::Task<TeacherDone> write(const QString &suffix, QString text);
    QCoro::Task<TeacherDone> remove(const QString &suffix);

    std::shared_ptr<SecureStore> m_store;
    QString m_prefix;
    Json m_index;
};

} // namespace kelmor::teacher
