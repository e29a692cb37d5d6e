#pragma once

// The reader of course archives from other people: every archive is hostile input. It
// checks the whole file against the acceptance rules, in this order, stops at the first
// one broken with that rule's message, and only then (when given a staging folder) writes
// the materials and activity texts there under names of its own. The rules of the ZIP
// structure are the container's (course_archive_zip.h); the course rules over its entries
// (the manifest, sections, modules, files, activities and their fragments) are here.
//
// Built from the standard library, zlib, libcrypto, QtCore and the JSON layer only, so the
// fuzz build compiles it alone (fuzz/course_archive_fuzz.cpp).

#include "core/json/json.h"
#include "core/utils/result.h"
#include "features/course_archive/course_archive_zip.h"
#include "features/offline_courses/offline_course_repository.h"

#include <nlohmann/json.hpp> // the reading holds values

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace kelmor {

// Every refusal of the reader, the text of an OfflineCourseStorageException: those of the
// course rules here, those of the ZIP structure in course_archive_zip.h.
namespace course_archive_messages {
inline constexpr char16_t noManifest[] = u"Структура курса отсутствует или слишком велика.";        // 12
inline constexpr char16_t unknownFormat[] = u"Этот формат архива курса не поддерживается.";          // 14
inline constexpr char16_t badCourse[] = u"Некорректное описание курса.";                             // 15
inline constexpr char16_t badSection[] = u"Некорректный раздел курса.";                              // 16
inline constexpr char16_t badModule[] = u"Некорректный элемент курса.";                              // 17
inline constexpr char16_t badFileRecord[] = u"Некорректное описание файла.";                         // 18
inline constexpr char16_t badFileNumbers[] = u"Некорректный размер или дата файла.";                 // 18
inline constexpr char16_t badMaterialLink[] = u"Некорректная ссылка на материал курса.";             // 19
inline constexpr char16_t missingMaterial[] = u"Материал отсутствует в архиве или его размер не совпадает."; // 19
inline constexpr char16_t badActivity[] = u"Некорректная активность курса.";                         // 21
inline constexpr char16_t foreignActivity[] = u"Активность не принадлежит элементу курса.";          // 22
inline constexpr char16_t unknownActivityState[] = u"Неизвестное состояние активности.";             // 23
inline constexpr char16_t badFragmentLink[] = u"Некорректная ссылка на активность.";                 // 24
inline constexpr char16_t missingFragment[] = u"Фрагмент активности отсутствует или слишком велик."; // 25
inline constexpr char16_t activityTextTooLarge[] = u"Текстовые данные активностей превышают безопасный размер 128 МБ."; // 26
inline constexpr char16_t foreignFragment[] = u"Фрагмент не принадлежит активности.";                // 28
inline constexpr char16_t badDiscussion[] = u"Некорректное обсуждение.";                             // 29
inline constexpr char16_t foreignAttachment[] = u"Вложение не принадлежит активности курса.";        // 30
} // namespace course_archive_messages

namespace course_archive_limits {
inline constexpr qint64 maxJsonEntryBytes = 4194304;      // 4 MiB, the manifest and each fragment
inline constexpr qint64 maxActivityTextBytes = 134217728; // 128 MiB, all fragments together
inline constexpr qint64 maxSections = 1024;
inline constexpr qint64 maxModules = 10000;
} // namespace course_archive_limits

// What one reading is asked to do. `stage` (an existing, empty folder) makes it extract;
// `expectedFingerprint` makes it refuse a file that changed since the preview.
struct CourseArchiveRequest {
    QString path;
    std::optional<QString> stage;
    std::optional<QString> expectedFingerprint;
};

// A carried material: its entry name and its file name in the staging folder.
struct CourseArchiveFile {
    QString archivePath;
    QString localName;
    bool operator==(const CourseArchiveFile &) const = default;
};

// What an accepted archive holds.
struct CourseArchiveReading {
    // The archive manifest after the export sanitiser, every file record's "filesize",
    // "timecreated" and "timemodified" set (0 when absent) and a carried material's
    // "filesize" set to its entry's size.
    Json payload;
    QString fingerprint; // lower-case hexadecimal SHA-256 of the whole file
    QList<CourseArchiveFile> files; // in course order
    // One per accepted activity: its manifest item with "data" the merged fragment data,
    // sanitised.
    QList<Json> activities;
    qint64 totalFiles = 0;    // file records of type "file" that are downloadable
    qint64 unpackedBytes = 0; // carried materials and fragments, uncompressed
};

using CourseArchiveReadResult = Result<CourseArchiveReading, OfflineCourseFailure>;

// Reads the archive at request.path. Fails with OfflineCourseStorageException carrying the
// message of the first rule broken (course_archive_messages), or `corrupt` for anything else
// the archive holds wrong; a file that cannot be opened or read before the checks start is
// a file-system StoreError. The file is opened once: its digest and every later read go
// through the same handle, and its length is read again after hashing, so a file swapped
// or grown in between cannot slip past the fingerprint. With a stage, every material is
// written to stage/<localName> and every activity to stage/activities/<module id>.json,
// each file created new (never over an existing name or through a link); what it wrote
// stays for the caller to remove when it fails. Blocks: runs on a worker.
CourseArchiveReadResult _readCourseArchive(const CourseArchiveRequest &request);

} // namespace kelmor
