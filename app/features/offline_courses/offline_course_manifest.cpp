/*
 * Turns the record of a saved course into JSON and back, keeps it on disk, and computes the hashes
 * by which a course on Moodle is compared with its saved copy. Reading passes through
 * OfflineCourseManifestStore::read into fromJson, which fills gaps with defaults and rejects few
 * documents. Writing goes from toJson to writeGuardedFile, which prepares a part file and replaces
 * the target only after the guard has passed again. The file keys and the structure fingerprint
 * hash JSON arrays by position, so the order of their elements must be the same wherever two
 * hashes are compared.
 */
#include "features/offline_courses/offline_course_manifest.h"

#include "core/storage/app_storage_paths.h"
#include "core/storage/off_thread.h"
#include "core/utils/atomic_file.h"
#include "core/utils/file_paths.h"
#include "features/elearning/client/course_export_sanitizer.h"
#include "features/offline_courses/offline_course_policy.h"

#include <nlohmann/json.hpp>

#include <QFile>

#include <cmath>
#include <limits>

namespace kelmor {

namespace {

// Written by toJson but not read by fromJson, so raising it does not by itself turn older
// documents away.
constexpr int kManifestSchemaVersion = 2;

// A missing key and an explicit null both come back as null, which lets fromJson treat them alike.
// The value is a copy, so it outlives the document.
Json manifestMember(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? Json() : *it;
}

// Reads a count without ever failing: 3.9 gives 3, -3.9 gives -3, and a text, a boolean or null
// gives 0. Numbers beyond the range of qint64 are held at its nearest limit.
qint64 manifestInteger(const Json &value)
{
    // The library also answers true to is_number_integer for unsigned values, so these are kept
    // out here and get their own range check below.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<qint64>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number > std::uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                           : qint64(number);
    }
    // Converting a double outside the range of qint64 is undefined in C++, so NaN and large values
    // are dealt with before the cast. The bound 9.2e18 lies just under the maximum of about
    // 9.223e18, and infinities are caught by it too.
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        if (std::isnan(number))
            return 0;
        if (number >= 9.2e18)
            return std::numeric_limits<qint64>::max();
        if (number <= -9.2e18)
            return std::numeric_limits<qint64>::min();
        return qint64(number);
    }
    return 0;
}

// The type is checked first because get_ref throws when the value is not a string. A text that
// does not parse gives nothing, as a missing date does.
std::optional<DateTime> manifestDate(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    return DateTime::tryParse(json::toQString(value.get_ref<const std::string &>()));
}

// Elements that are not objects are dropped without failing the rest, so [{}, 5, {}] gives two
// objects and positions may shift.
QList<Json> manifestObjects(const Json &value)
{
    QList<Json> objects;
    if (!value.is_array())
        return objects;
    for (const Json &element : value) {
        if (element.is_object())
            objects.append(element);
    }
    return objects;
}

// Keeps every element, unlike manifestObjects: ["a", 7] gives "a" and "7".
QStringList manifestTexts(const Json &value)
{
    QStringList texts;
    if (!value.is_array())
        return texts;
    for (const Json &element : value)
        texts.append(offlineJsonText(element));
    return texts;
}

// An unset time becomes null, which manifestDate reads back as unset.
Json dateJson(const std::optional<DateTime> &value)
{
    return value ? Json(json::toStd(value->toIso8601String())) : Json();
}

Json textJson(const std::optional<QString> &value)
{
    return value ? Json(json::toStd(*value)) : Json();
}

Json objectsJson(const QList<Json> &objects)
{
    Json array = Json::array();
    for (const Json &object : objects)
        array.push_back(object);
    return array;
}

Json textsJson(const QStringList &texts)
{
    Json array = Json::array();
    for (const QString &text : texts)
        array.push_back(json::toStd(text));
    return array;
}

// A number the row lacks becomes null instead of 0, so a file key tells an unknown size from a
// size of zero.
Json storedNumber(const storage::Required<qint64> &value)
{
    return value.isSet() ? Json(value.value()) : Json();
}

Json storedText(const storage::Required<QString> &value)
{
    return value.isSet() ? Json(json::toStd(value.value())) : Json();
}

// Cleans the text before it is hashed, so a difference that sanitizeCourseExport removes does not
// change the fingerprint.
Json sanitizedText(const QString &text)
{
    return sanitizeCourseExport(Json(json::toStd(text)));
}

// A missing text stays null and does not reach the sanitizer.
Json sanitizedText(const std::optional<QString> &text)
{
    return text ? sanitizedText(*text) : Json();
}

// Gives null for a link that is missing, blank or of another scheme, such as http. The link is
// trimmed before its scheme is read, and the trimmed form is what gets stored.
Json moduleLink(const std::optional<QString> &url)
{
    if (!url)
        return Json();
    const QString trimmed = url->trimmed();
    if (trimmed.isEmpty() || parsedUriScheme(trimmed) != QStringLiteral("https"))
        return Json();
    return sanitizedText(trimmed);
}

void removePartFile(const QString &part)
{
    if (QFile::exists(part))
        QFile::remove(part);
}

} // namespace

// The counters are checked as well as the state: "complete" with 4 of 5 files downloaded is not
// complete. A course without files passes with 0 of 0 once its state says so.
bool OfflineCourseManifest::isComplete() const
{
    return state == QStringView(offline_course_states::complete) && failedFiles == 0 && downloadedFiles == totalFiles;
}

std::optional<OfflineCourseManifest> OfflineCourseManifest::fromJson(const Json &document)
{
    if (!document.is_object())
        return std::nullopt;
    // These two members are checked before anything else is read, as they alone can make an object
    // unreadable. A missing key arrives as null and is accepted.
    const Json warnings = manifestMember(document, "learningStateWarnings");
    const Json importFingerprint = manifestMember(document, "importFingerprint");
    if (!(warnings.is_null() || warnings.is_array()) || !(importFingerprint.is_null() || importFingerprint.is_string()))
        return std::nullopt;

    // Null has to be caught before offlineJsonText, which would turn it into the text "null".
    const auto text = [&document](const char *key, const QString &whenNull) {
        const Json value = manifestMember(document, key);
        return value.is_null() ? whenNull : offlineJsonText(value);
    };
    OfflineCourseManifest manifest;
    manifest.courseId = manifestInteger(manifestMember(document, "courseId"));
    manifest.fullname = text("fullname", QString());
    manifest.shortname = text("shortname", QString());
    manifest.remoteFingerprint = text("remoteFingerprint", QString());
    manifest.remoteFileKeys = manifestTexts(manifestMember(document, "remoteFileKeys"));
    manifest.state = text("state", QString::fromUtf16(offline_course_states::notStarted));
    manifest.totalFiles = manifestInteger(manifestMember(document, "totalFiles"));
    manifest.downloadedFiles = manifestInteger(manifestMember(document, "downloadedFiles"));
    manifest.failedFiles = manifestInteger(manifestMember(document, "failedFiles"));
    manifest.totalBytes = manifestInteger(manifestMember(document, "totalBytes"));
    manifest.downloadedBytes = manifestInteger(manifestMember(document, "downloadedBytes"));
    manifest.startedAt = manifestDate(manifestMember(document, "startedAt"));
    manifest.lastCheckedAt = manifestDate(manifestMember(document, "lastCheckedAt"));
    manifest.completedAt = manifestDate(manifestMember(document, "completedAt"));
    // Stays unset for null, so that no error can be told from an error with an empty text.
    if (const Json lastError = manifestMember(document, "lastError"); !lastError.is_null())
        manifest.lastError = offlineJsonText(lastError);
    manifest.grades = manifestObjects(manifestMember(document, "grades"));
    manifest.assignments = manifestObjects(manifestMember(document, "assignments"));
    manifest.learningStateCheckedAt = manifestDate(manifestMember(document, "learningStateCheckedAt"));
    manifest.sections = manifestObjects(manifestMember(document, "sections"));
    manifest.learningStateWarnings = manifestTexts(warnings);
    // Set only for an integer, without manifestInteger's fallback to 0, so an absent or unsuitable
    // value stays unset and does not look like course 0.
    if (const Json source = manifestMember(document, "sourceCourseId"); source.is_number_integer())
        manifest.sourceCourseId = manifestInteger(source);
    manifest.sourceExportedAt = manifestDate(manifestMember(document, "sourceExportedAt"));
    if (importFingerprint.is_string())
        manifest.importFingerprint = offlineJsonText(importFingerprint);
    manifest.activities = manifestObjects(manifestMember(document, "activities"));
    return manifest;
}

// Together with fromJson this defines the stored form, so a new field has to be added to both or
// it is lost on the next read.
Json OfflineCourseManifest::toJson() const
{
    Json document = Json::object();
    document["schemaVersion"] = kManifestSchemaVersion;
    document["courseId"] = courseId;
    document["fullname"] = json::toStd(fullname);
    document["shortname"] = json::toStd(shortname);
    document["remoteFingerprint"] = json::toStd(remoteFingerprint);
    document["remoteFileKeys"] = textsJson(remoteFileKeys);
    document["state"] = json::toStd(state);
    document["totalFiles"] = totalFiles;
    document["downloadedFiles"] = downloadedFiles;
    document["failedFiles"] = failedFiles;
    document["totalBytes"] = totalBytes;
    document["downloadedBytes"] = downloadedBytes;
    document["startedAt"] = dateJson(startedAt);
    document["lastCheckedAt"] = dateJson(lastCheckedAt);
    document["completedAt"] = dateJson(completedAt);
    document["lastError"] = textJson(lastError);
    document["grades"] = objectsJson(grades);
    document["assignments"] = objectsJson(assignments);
    document["learningStateCheckedAt"] = dateJson(learningStateCheckedAt);
    document["sections"] = objectsJson(sections);
    document["activities"] = objectsJson(activities);
    document["learningStateWarnings"] = textsJson(learningStateWarnings);
    // These three keys are left out when unset, while other unset values such as lastError are
    // written as null. fromJson reads both forms as unset.
    if (sourceCourseId)
        document["sourceCourseId"] = *sourceCourseId;
    if (sourceExportedAt)
        document["sourceExportedAt"] = dateJson(sourceExportedAt);
    if (importFingerprint)
        document["importFingerprint"] = json::toStd(*importFingerprint);
    return document;
}

storage::StoreResult<QString> OfflineCourseManifestStore::fileFor(qint64 courseId, qint64 generation, OwnerId owner,
                                                                  bool create)
{
    const storage::StoreResult<QString> directory = getOwnerOfflineCourseDirectory(owner, generation, courseId, create);
    if (!directory)
        return directory;
    return storage::StoreResult<QString>::ok(joinPath(directory.value(), QString::fromUtf16(fileName)));
}

storage::StoreResult<std::optional<OfflineCourseManifest>> OfflineCourseManifestStore::read(qint64 courseId,
                                                                                            qint64 generation,
                                                                                            OwnerId owner)
{
    using R = storage::StoreResult<std::optional<OfflineCourseManifest>>;
    // Resolved with create off, so looking for a manifest does not leave an empty course directory
    // behind.
    const storage::StoreResult<QString> file = fileFor(courseId, generation, owner, false);
    if (!file)
        return R::fail(file.error());
    QFile document(file.value());
    // A file that cannot be opened or parsed is a success holding nothing, so a caller cannot tell
    // a missing manifest from a damaged one by this result.
    if (!document.open(QIODevice::ReadOnly))
        return R::ok(std::nullopt);
    const std::optional<Json> value = json::parse(document.readAll());
    if (!value)
        return R::ok(std::nullopt);
    return R::ok(OfflineCourseManifest::fromJson(*value));
}

storage::StoreResult<Unit> OfflineCourseManifestStore::write(OwnerId owner, qint64 generation,
                                                             const OfflineCourseManifest &manifest,
                                                             const OfflineWriteGuard &guard)
{
    // Must come before fileFor, which may create the course directory: a job that has lost its
    // right to write would otherwise bring back a directory already removed. writeGuardedFile
    // calls the guard twice more.
    guard();
    const storage::StoreResult<QString> file = fileFor(manifest.courseId, generation, owner, true);
    if (!file)
        return storage::StoreResult<Unit>::fail(file.error());
    return writeGuardedFile(file.value(), json::dumpIndented(manifest.toJson()), guard);
}

storage::StoreResult<Unit> writeGuardedFile(const QString &path, const QByteArray &bytes, const OfflineWriteGuard &guard)
{
    // The part file stands beside its target, and its name depends on the path alone, so two
    // writes to the same path must not overlap.
    const QString part = path + QStringLiteral(".part");
    // The guard reports by throwing, so cleanup is needed on this way out too. The exception is
    // passed on unchanged after the part file has been removed.
    try {
        guard();
        if (const QString failure = writeFileDurably(part, bytes); !failure.isEmpty()) {
            removePartFile(part);
            return storage::StoreResult<Unit>::fail(storage::StoreError::fileSystem(failure, part));
        }
        // Asked again because the right to write may have ended during the write and flush. This
        // is the last check before the earlier file is replaced.
        guard();
    } catch (...) {
        removePartFile(part);
        throw;
    }
    // The outcome is kept until the part file has been cleared, so a failed move leaves none
    // behind. After a successful move there is normally nothing left to remove.
    const QString failure = replaceFile(part, path);
    removePartFile(part);
    if (!failure.isEmpty())
        return storage::StoreResult<Unit>::fail(storage::StoreError::fileSystem(failure, path));
    return storage::storeOk();
}

// The number 7 gives "7", and null gives "null", so callers that want null to mean absent must
// test for it first.
QString offlineJsonText(const Json &value)
{
    if (value.is_string())
        return json::toQString(value.get_ref<const std::string &>());
    return QString::fromUtf8(json::dump(value));
}

// The order filepath, filename, filesize, timecreated, timemodified, address must match the key
// built in courseFileDigests. If one of them changes alone, unchanged files no longer match their
// saved copies. An address that is not set counts as an empty text here, while the other unset
// members become null.
QString storedOfflineFileKey(const OfflineModuleContent &content)
{
    const QString url = content.fileurl.isSet() ? _normalizedFileUrl(content.fileurl.value()) : QString();
    return _hash(Json::array({storedText(content.filepath), storedText(content.filename), storedNumber(content.filesize),
                              storedNumber(content.timecreated), storedNumber(content.timemodified), json::toStd(url)}));
}

QStringList courseRemoteFileKeys(const QList<CourseSection> &sections)
{
    QStringList keys;
    for (const CourseSection &section : sections) {
        for (const ModuleItem &module : section.modules) {
            for (const ModuleContent &content : module.contents) {
                // The same test chooses the files in storedCourseFileKeys and courseFileDigests,
                // so the lists cover the same kinds of content.
                if (isOfflineFileContent(content.type, content.fileurl))
                    keys.append(offlineRemoteFileKey(content));
            }
        }
    }
    return keys;
}

QStringList storedCourseFileKeys(const OfflineCourse &course)
{
    QStringList keys;
    for (const OfflineCourseSection &section : course.sections) {
        for (const OfflineModuleItem &module : section.modules) {
            for (const OfflineModuleContent &content : module.contents) {
                // Both members are tested with isSet before their values are taken; a row lacking
                // either gives no key.
                if (content.type.isSet() && content.fileurl.isSet()
                    && isOfflineFileContent(content.type.value(), content.fileurl.value()))
                    keys.append(storedOfflineFileKey(content));
            }
        }
    }
    return keys;
}

namespace {

// The fingerprint's rows of `sections`; `onContent` sees each content with its normalised
// address.
template <typename OnContent>
Json structureRows(const QList<CourseSection> &sections, OnContent onContent)
{
    // The rows lie flat and their order carries the structure: a module belongs to the last
    // section row before it, and a content to the last module row. Swapping two sections therefore
    // changes the fingerprint even when nothing inside them changed.
    Json rows = Json::array();
    for (const CourseSection &section : sections) {
        rows.push_back(Json::array({"section", section.id, section.section, section.uservisible,
                                    json::toStd(section.name), sanitizedText(section.summary)}));
        for (const ModuleItem &module : section.modules) {
            rows.push_back(Json::array({"module", module.id, module.instance, json::toStd(module.modname),
                                        module.uservisible, json::toStd(module.name), sanitizedText(module.description),
                                        module.completiondata.value_or(Json())}));
            for (const ModuleContent &content : module.contents) {
                // Normalised once per content and handed to the callback, so the file key and the
                // structure row use the same address.
                const std::string url = json::toStd(_normalizedFileUrl(content.fileurl));
                onContent(content, url);
                rows.push_back(Json::array({"content", json::toStd(content.type), json::toStd(content.filepath),
                                            json::toStd(content.filename), content.filesize, content.timecreated,
                                            content.timemodified, url, sanitizedText(content.content)}));
            }
        }
    }
    return rows;
}

} // namespace

QString courseSectionsFingerprint(const QList<CourseSection> &sections)
{
    // Only the rows are needed here, so the callback does nothing. Sharing structureRows with
    // courseFileDigests keeps both fingerprints equal for the same sections.
    return _hash(structureRows(sections, [](const ModuleContent &, const std::string &) {}));
}

CourseFileDigests courseFileDigests(const QList<CourseSection> &sections)
{
    // One walk fills both lists through the callback while the rows are built, so keys and
    // identities stay parallel: index i in each stands for the same file.
    CourseFileDigests digests;
    const Json rows = structureRows(sections, [&digests](const ModuleContent &content, const std::string &url) {
        if (!isOfflineFileContent(content.type, content.fileurl))
            return;
        const std::string filepath = json::toStd(content.filepath);
        const std::string filename = json::toStd(content.filename);
        digests.keys.append(_hash(Json::array({filepath, filename, content.filesize, content.timecreated,
                                               content.timemodified, url})));
        // Leaves out the size and both times. A file that grows from 100 to 120 bytes under the
        // same path, name and address gets a new key but keeps its identity, which tells a changed
        // file from a new one.
        digests.identities.append(_hash(Json::array({filepath, filename, url})));
    });
    digests.fingerprint = _hash(rows);
    return digests;
}

// Takes the sections by value and moves them into the worker's function, so the work does not
// depend on the caller's list staying alive while the coroutine is suspended.
QCoro::Task<CourseFileDigests> courseFileDigestsOffThread(QList<CourseSection> sections)
{
    QCoro::Task<CourseFileDigests> digesting =
        storage::runOffThread([sections = std::move(sections)]() { return courseFileDigests(sections); });
    co_return co_await std::move(digesting);
}

// Builds from the inside out: each module's contents are finished before they are moved into its
// entry, and its modules before the section's. Both arrays are declared inside their loops, so
// each parent starts with an empty one.
QList<Json> _courseStructureSnapshot(const QList<CourseSection> &sections)
{
    QList<Json> snapshot;
    snapshot.reserve(sections.size());
    for (const CourseSection &section : sections) {
        Json modules = Json::array();
        for (const ModuleItem &module : section.modules) {
            Json contents = Json::array();
            for (const ModuleContent &content : module.contents) {
                Json entry = Json::object();
                entry["type"] = json::toStd(content.type);
                entry["filename"] = json::toStd(content.filename);
                entry["filepath"] = json::toStd(content.filepath);
                entry["mimetype"] = json::toStd(content.mimetype);
                entry["filesize"] = content.filesize;
                entry["timecreated"] = content.timecreated;
                entry["timemodified"] = content.timemodified;
                entry["content"] = textJson(content.content);
                contents.push_back(std::move(entry));
            }
            Json entry = Json::object();
            entry["id"] = module.id;
            // A link that moduleLink turns down is stored as null; the key itself is always
            // present.
            entry["url"] = moduleLink(module.url);
            entry["name"] = json::toStd(module.name);
            entry["modname"] = json::toStd(module.modname);
            entry["instance"] = module.instance;
            entry["visible"] = module.uservisible;
            entry["description"] = json::toStd(module.description);
            entry["completionData"] = module.completiondata.value_or(Json());
            entry["contents"] = std::move(contents);
            modules.push_back(std::move(entry));
        }
        Json entry = Json::object();
        entry["id"] = section.id;
        entry["name"] = json::toStd(section.name);
        entry["summary"] = json::toStd(section.summary);
        entry["section"] = section.section;
        entry["visible"] = section.uservisible;
        entry["modules"] = std::move(modules);
        snapshot.append(std::move(entry));
    }
    return snapshot;
}

} // namespace kelmor
