/*
 * Turns the stored texts of the offline vault into one checked value, or into a failure that
 * carries none of the partly read data. The account document passes its size, parse, object and
 * version checks in that order before its fields are read. Revocations from both texts go through
 * one shared `seen` set, so a key listed in both is kept once, at its first place.
 */
#include "teacher_app/data/teacher_vault_document.h"

namespace kelmor::teacher {

namespace {

TeacherFailure unreadableVault()
{
    return TeacherFailure::format(QStringLiteral("Не удалось прочитать офлайн-хранилище."));
}

// Appends the strings of `list` that `seen` lacks; false when `list` is not an array of
// strings.
bool addRevokedKeys(const Json &list, QStringList &revoked, QSet<QString> &seen)
{
    if (!list.is_array())
        return false;
    for (const Json &key : list) {
        // Keys before a bad entry are already appended when this returns false, so the caller must
        // drop `revoked` then.
        if (!key.is_string())
            return false;
        QString text = json::toQString(key.get_ref<const std::string &>());
        if (!seen.contains(text)) {
            seen.insert(text);
            revoked.append(std::move(text));
        }
    }
    return true;
}

// The text as UTF-8 when it is within the cap.
std::optional<QByteArray> boundedText(const QString &text)
{
    // UTF-8 takes at least one byte per UTF-16 unit: a text this long is over the cap.
    if (text.size() > TeacherVaultContents::kMaxDocumentBytes)
        return std::nullopt;
    QByteArray bytes = text.toUtf8();
    // The converted text can still pass the cap: 40 Mi Cyrillic letters are under it as UTF-16
    // units but take 80 MiB as UTF-8.
    if (bytes.size() > TeacherVaultContents::kMaxDocumentBytes)
        return std::nullopt;
    return bytes;
}

} // namespace

TeacherResult<TeacherVaultContents> readTeacherVaultDocument(const std::optional<QString> &document,
                                                             const std::optional<QString> &revocations)
{
    using R = TeacherResult<TeacherVaultContents>;
    TeacherVaultContents contents;
    std::optional<QByteArray> documentText;
    if (document) {
        documentText = boundedText(*document);
        if (!documentText)
            return R::fail(unreadableVault());
        std::optional<Json> parsed = json::parse(*documentText);
        if (!parsed || !parsed->is_object())
            return R::fail(unreadableVault());
        contents.document = std::move(*parsed);
    }
    const Json &doc = contents.document;
    const auto versionField = doc.find("version");
    // The number must be a JSON integer: 2.0 or "2" counts as unknown.
    const bool known = versionField != doc.end() && versionField->is_number_integer()
                       && (*versionField == 1 || *versionField == 2);
    // An empty object passes without a version, which is also how an absent document gets through.
    if (!doc.empty() && !known)
        return R::fail(TeacherFailure::format(QStringLiteral("Неизвестная версия офлайн-хранилища.")));
    contents.separateDrafts = known && *versionField == 2;

    QSet<QString> seen;
    if (const auto own = doc.find("revocations"); own != doc.end() && !addRevokedKeys(*own, contents.revoked, seen))
        return R::fail(unreadableVault());
    if (revocations) {
        const std::optional<QByteArray> listText = boundedText(*revocations);
        const std::optional<Json> parsed = listText ? json::parse(*listText) : std::nullopt;
        // A list over the cap arrives here as nullopt and fails like one that does not parse.
        if (!parsed || !addRevokedKeys(*parsed, contents.revoked, seen))
            return R::fail(unreadableVault());
    }

    // A `cache` of another type is passed over and does not fail the read.
    if (const auto cache = doc.find("cache"); cache != doc.end() && cache->is_object()) {
        for (auto row = cache->begin(); row != cache->end(); ++row) {
            if (json::dump(row.value()).size() > TeacherVaultContents::kMaxCacheRowBytes)
                contents.oversizedRows.insert(json::toQString(row.key()));
        }
    }
    contents.documentBytes = contents.separateDrafts && documentText ? documentText->size() : 0;
    return R::ok(std::move(contents));
}

QStringList teacherMergedKeys(QStringList first, const QStringList &later)
{
    // Repeats already inside `first` stay; only keys from `later` are filtered.
    QSet<QString> seen(first.begin(), first.end());
    for (const QString &key : later) {
        if (!seen.contains(key)) {
            seen.insert(key);
            first.append(key);
        }
    }
    return first;
}

} // namespace kelmor::teacher
