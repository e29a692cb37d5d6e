// The teacher vault's reader of what the sealed store opened: the account document and the
// separate revocation list (the input split at its first zero byte, the list absent without
// one), then the cache policies every write runs over the document it read: the trim with
// its protected session reads of the queue, and the eviction of submission contents.

#include "core/json/json.h"
#include "core/time/date_time.h"
#include "teacher_app/data/teacher_cache_policies.h"
#include "teacher_app/data/teacher_vault_document.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

using namespace kelmor;
using namespace kelmor::teacher;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype split = input.indexOf('\0');
    const QString document = QString::fromUtf8(split < 0 ? input : input.left(split));
    const std::optional<QString> revocations =
        split < 0 ? std::nullopt : std::optional<QString>(QString::fromUtf8(input.mid(split + 1)));
    const TeacherResult<TeacherVaultContents> read = readTeacherVaultDocument(document, revocations);
    if (read.isError())
        return 0;
    const TeacherVaultContents &contents = read.value();
    if (!contents.document.is_object())
        std::abort();
    // The merged list has no repeats and survives a merge with itself unchanged.
    if (QSet<QString>(contents.revoked.begin(), contents.revoked.end()).size() != contents.revoked.size()
        || teacherMergedKeys(contents.revoked, contents.revoked) != contents.revoked)
        std::abort();
    for (const QString &key : contents.oversizedRows) {
        if (!contents.document.contains("cache") || !contents.document["cache"].contains(json::toStd(key)))
            std::abort();
    }

    Json trimmed = contents.document;
    (void)TeacherCacheLifecyclePolicy::protectedKeys(trimmed);
    TeacherCacheLifecyclePolicy::trim(trimmed, DateTime::fromMicrosecondsSinceEpoch(1788166800000000, true));
    if (!trimmed["cache"].is_object())
        std::abort();
    (void)TeacherSubmissionCachePolicy::apply(trimmed["cache"]);
    TeacherCacheLifecyclePolicy::trim(trimmed, DateTime::fromMicrosecondsSinceEpoch(1788166800000000, true), true);
    return 0;
}
