#pragma once

// How the teacher vault reads what it finds on the disk, once the sealed store has opened
// it: the account document and the separate revocation list as text, into the values the
// vault keeps. Pure and thread-free, so the vault runs it on a worker.

#include "core/json/json.h"
#include "teacher_app/data/teacher_failure.h"

#include <nlohmann/json.hpp>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelmor::teacher {

struct TeacherVaultContents {
    // Far above what the vault writes: its whole document is refused past 8 MB and its
    // cache trimmed to 4 MiB. A larger document text is damage, read no further.
    static constexpr qint64 kMaxDocumentBytes = 64LL * 1024 * 1024;
    // One cache row's compact JSON: the cache's whole budget
    // (TeacherCacheLifecyclePolicy::kBudgetBytes), which no row the trim keeps exceeds.
    static constexpr qint64 kMaxCacheRowBytes = 4LL * 1024 * 1024;

    Json document = Json::object();
    // The document's revocations, then the separate list's, in order, without repeats.
    QStringList revoked;
    // The cache keys whose row is larger than kMaxCacheRowBytes.
    QSet<QString> oversizedRows;
    // Version 2: the grade drafts live in records of their own.
    bool separateDrafts = false;
    // The document text's UTF-8 size for a version 2 document, else 0.
    qint64 documentBytes = 0;
};

// Nothing stored is an empty document. Fails with "Не удалось прочитать офлайн-хранилище."
// for a text above the cap, one that is not a JSON object, or a revocation list that is
// not an array of strings, and with "Неизвестная версия офлайн-хранилища." for a document
// that is not empty and has no version 1 or 2.
TeacherResult<TeacherVaultContents> readTeacherVaultDocument(const std::optional<QString> &document,
                                                             const std::optional<QString> &revocations);

// `first` followed by the members of `later` it lacks, in order, in linear time.
QStringList teacherMergedKeys(QStringList first, const QStringList &later);

} // namespace kelmor::teacher
