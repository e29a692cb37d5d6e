#pragma once

// The portable archive of a saved course, as written by the export and read by the import:
// the names of its entries, the fragments that carry activity texts and how they merge
// back, the two texts for people, and the fingerprint and local id of an archive file.
//
// Entries, in the order written: every material as
// "course/<NN>_<section>/<MM>_<module>/files/<path>", every fragment as
// "activities/<module id>/<n>.json", then "course_manifest.json", "README.txt" and
// "COURSE.md". Names are UTF-8, relative, "/"-separated; there are no directory entries.

#include "core/json/json.h"
#include "core/utils/result.h"
#include "features/offline_courses/offline_course_repository.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace kelmor {

namespace offline_course_archive {
inline constexpr char16_t format[] = u"kelmor-offline-course";
inline constexpr int formatVersion = 2;
inline constexpr char16_t manifestEntry[] = u"course_manifest.json";
inline constexpr char16_t readmeEntry[] = u"README.txt";
inline constexpr char16_t indexEntry[] = u"COURSE.md";
// A new fragment starts before a post that would take the slice above this size.
inline constexpr qint64 fragmentSliceBytes = 2097152;
// No fragment is larger than this.
inline constexpr qint64 maxFragmentBytes = 4194304;
inline constexpr char16_t fragmentTooLarge[] = u"Описание активности превышает безопасный размер фрагмента архива.";
inline constexpr char16_t privacyNote[] = u"Ссылки с авторизационными токенами намеренно не экспортируются.";
} // namespace offline_course_archive

// `n` in decimal with at least two digits: 1 → "01", 10 → "10", 123 → "123".
QString _number(qint64 n);

// One piece of an entry name made from outside text:
// 1. < > : " / \ | ? * and U+0000…U+001F become "_";
// 2. runs of white space become one space, the ends are trimmed;
// 3. trailing dots and spaces go;
// 4. an empty result, "." or ".." gives `fallback` as it stands;
// 5. a reserved device name (CON, PRN, AUX, NUL, COM1–9, LPT1–9, any case) followed by
//    "." or the end gets "_" in front;
// 6. above 90 UTF-16 units it keeps a final extension ("." and 1–12 ASCII letters or
//    digits): the first 90 minus its length units, trimmed, then the extension. The cut
//    never splits a surrogate pair, and a cut without extension loses its trailing dots
//    and spaces again, so every piece stays a safe name.
QString _archiveSegment(const QString &value, const QString &fallback = QStringLiteral("item"));

// The path of a file under a module's "files/": `filepath` with "\" read as "/", split,
// without empty pieces, "." and "..", each piece through _archiveSegment (fallback
// "item"), then `filename` through _archiveSegment (fallback "file"), joined with "/".
QString _archiveFilePath(const QString &filepath, const QString &filename);

// The material entry names one archive has used, compared in lower case.
class ArchivePathSet {
public:
    // `name` when its lower-case form is free, else `name` with " (k)" (k = 2, 3, …) put
    // before its extension — from the last "." of the last path piece when that dot is not
    // the piece's first character, else at the end. The result is taken.
    QString _uniqueArchivePath(const QString &name);

private:
    QSet<QString> m_used;
};

// One fragment entry: its name and its compact JSON text.
struct ArchiveFragment {
    QString path;
    QByteArray json;
    bool operator==(const ArchiveFragment &) const = default;
};

// The fragments of one cleaned activity (shareableActivity's result): fragment 0 holds the
// record with its data without "discussions"; then each discussion (an object with an
// integer "discussion"; other items are not carried) gives fragments
// {"discussions": [the discussion with a slice of its posts]}, a slice ending before a post
// that would take the discussion without posts plus the slice above fragmentSliceBytes (a
// single larger post stands alone). Every fragment is the record with "data" replaced.
// Fails (fragmentTooLarge) when a fragment is above maxFragmentBytes.
Result<QList<ArchiveFragment>, OfflineCourseStorageException> activityFragments(const Json &activity);

// The activity data rebuilt from the "data" objects of its fragments in order: later keys
// replace earlier ones, except "discussions", merged by their integer "discussion" id in
// order of first appearance (the first occurrence keeps its other keys) with the posts of
// every fragment appended in order. The discussions are kept only for kind "forum".
// Defined with the archive reader (course_archive_reader.cpp), its one user.
Json mergeActivityFragments(const QList<Json> &fragmentData, const QString &kind);

// README.txt for `savedFiles` of `totalFiles` materials, cleaned by the export sanitiser.
QString _readme(const QString &fullname, const QString &shortname, qint64 savedFiles, qint64 totalFiles);

// COURSE.md, the readable index built from the (sanitised) archive manifest.
QString _courseIndex(const Json &manifest);

// The lower-case hexadecimal SHA-256 of the file, read in blocks; nothing when it cannot
// be read. Blocks the calling thread: callers run it off the UI thread.
std::optional<QString> archiveFingerprint(const QString &path);

// The local id of an imported archive: the first 13 hex digits of the fingerprint as x,
// then −x − 1 (−1 … −2^52). Nothing for a fingerprint that does not start with 13 digits.
std::optional<qint64> archiveLocalId(const QString &fingerprint);

} // namespace kelmor
