/*
 * Converts activity snapshots to and from JSON, lists the files mentioned in their data, and keeps
 * one JSON file per activity in the course directory of the session's owner. Writing goes through
 * toJson() and the export sanitizer; reading goes back through fromJson() and treats an unusable
 * file as no copy. Reading, writing and pruning take their paths from one function, so they agree
 * on the layout. Writing and pruning also check that the session is still current before they
 * change the disk.
 */
#include "features/offline_courses/course_activity_snapshot.h"

#include "core/storage/app_storage_paths.h"
#include "core/storage/safe_delete.h"
#include "core/utils/file_paths.h"
#include "core/utils/private_files.h"
#include "features/elearning/client/course_export_sanitizer.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <map>

namespace kelmor {

namespace {

using SnapshotResult = Result<CourseActivitySnapshot, QString>;

// Walks the JSON depth first. The map gives the position of each known file in the list, so both
// must start empty and be passed on together.
void collectActivityFiles(const Json &value, QList<ModuleContent> &files, std::map<QString, qsizetype> &seen)
{
    if (value.is_array()) {
        for (const Json &element : value)
            collectActivityFiles(element, files, seen);
        return;
    }
    if (!value.is_object())
        return;
    const auto url = value.find("fileurl");
    const auto name = value.find("filename");
    if (url != value.end() && name != value.end() && url->is_string() && name->is_string()) {
        Json copy = value;
        // Set on a copy, over any type the object had, so that it is parsed as a file while the
        // snapshot's data stays unchanged.
        copy["type"] = "file";
        ModelResult<ModuleContent> content = ModuleContent::fromJson(copy);
        if (content.isOk() && !content.value().fileurl.isEmpty()) {
            const ModuleContent &file = content.value();
            // The same name and path under another URL counts as a different file.
            const QString key = file.filepath + u'/' + file.filename + u'/' + file.fileurl;
            if (const auto known = seen.find(key); known != seen.end()) {
                // A repeat replaces the earlier entry but keeps its position, so the order is that
                // of first appearance and the last description wins.
                files[known->second] = file;
            } else {
                seen.emplace(key, files.size());
                files.append(file);
            }
        }
    }
    // An object that is itself a file is searched as well, since its members may hold further
    // files.
    for (const Json &member : value)
        collectActivityFiles(member, files, seen);
}

// Accepts exactly the names that file() can produce for ids from zero up, and a few with leading
// zeros: "12.json" gives 12, while ".json", "-3.json" and "12.json.tmp" are refused.
bool isActivityFileName(const QString &name, qint64 *moduleId)
{
    if (!name.endsWith(QStringLiteral(".json")))
        return false;
    const QStringView digits = QStringView(name).chopped(5);
    if (digits.isEmpty())
        return false;
    // The number parser would also take a sign, so the digits are checked first. It still has to
    // report overflow: a name of twenty nines passes this loop and is refused afterwards.
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return false;
    }
    bool ok = false;
    *moduleId = digits.toLongLong(&ok);
    return ok;
}

} // namespace

// Without the data this is a short description of the snapshot. The network flag is not written,
// so it does not survive saving.
Json CourseActivitySnapshot::toJson(bool includeData) const
{
    Json object = Json::object();
    object["moduleId"] = moduleId;
    object["instance"] = instance;
    object["kind"] = json::toStd(kind);
    object["state"] = json::toStd(state);
    object["capturedAt"] = json::toStd(capturedAt.toIso8601String());
    object["warning"] = warning ? Json(json::toStd(*warning)) : Json();
    if (includeData)
        object["data"] = data;
    return object;
}

// Strict about the ids, the kind and the types of data and warning, lenient about the rest:
// "moduleId": "5" is an error, but a missing state or an unreadable time is not.
Result<CourseActivitySnapshot, QString> CourseActivitySnapshot::fromJson(const Json &object)
{
    if (!object.is_object())
        return SnapshotResult::fail(QStringLiteral("an activity snapshot is not an object"));
    // An absent member comes back as null, so the checks below treat both cases alike.
    const auto member = [&object](const char *key) {
        const auto it = object.find(key);
        return it == object.end() ? Json() : *it;
    };
    const Json moduleId = member("moduleId");
    const Json instance = member("instance");
    const Json kind = member("kind");
    if (!moduleId.is_number_integer() || !instance.is_number_integer() || !kind.is_string())
        return SnapshotResult::fail(QStringLiteral("moduleId, instance or kind of an activity snapshot has a wrong type"));
    const Json data = member("data");
    if (!data.is_null() && !data.is_object())
        return SnapshotResult::fail(QStringLiteral("the data of an activity snapshot is not an object"));
    const Json warning = member("warning");
    if (!warning.is_null() && !warning.is_string())
        return SnapshotResult::fail(QStringLiteral("the warning of an activity snapshot is not a text"));

    CourseActivitySnapshot snapshot;
    snapshot.moduleId = moduleId.get<qint64>();
    snapshot.instance = instance.get<qint64>();
    snapshot.kind = offlineJsonText(kind);
    // Null becomes an empty object, so code that looks up or merges members can rely on an object.
    snapshot.data = data.is_null() ? Json::object() : data;
    const Json state = member("state");
    snapshot.state = state.is_null() ? QString::fromUtf16(activity_snapshot_states::unavailable) : offlineJsonText(state);
    if (warning.is_string())
        snapshot.warning = offlineJsonText(warning);
    if (const Json captured = member("capturedAt"); !captured.is_null()) {
        if (const std::optional<DateTime> at = DateTime::tryParse(offlineJsonText(captured)))
            snapshot.capturedAt = *at;
    }
    return SnapshotResult::ok(std::move(snapshot));
}

QList<ModuleContent> CourseActivitySnapshot::files() const
{
    QList<ModuleContent> found;
    std::map<QString, qsizetype> seen;
    collectActivityFiles(data, found, seen);
    return found;
}

storage::StoreResult<QString> CourseActivityStore::file(const SessionSnapshot &snapshot, qint64 courseId,
                                                        qint64 moduleId)
{
    const storage::StoreResult<QString> directory =
        getOwnerOfflineCourseDirectory(snapshot.owner(), snapshot.generation(), courseId, false);
    if (!directory)
        return directory;
    return storage::StoreResult<QString>::ok(
        joinPath(joinPath(directory.value(), QStringLiteral("activities")), QString::number(moduleId) + QStringLiteral(".json")));
}

// Fails only when the path cannot be determined. A file that is absent, cannot be opened, is not
// JSON or has the wrong shape is reported as no copy.
storage::StoreResult<std::optional<CourseActivitySnapshot>> CourseActivityStore::read(const SessionSnapshot &snapshot,
                                                                                      qint64 courseId, qint64 moduleId)
{
    using R = storage::StoreResult<std::optional<CourseActivitySnapshot>>;
    const storage::StoreResult<QString> path = file(snapshot, courseId, moduleId);
    if (!path)
        return R::fail(path.error());
    QFile stored(path.value());
    if (!stored.open(QIODevice::ReadOnly))
        return R::ok(std::nullopt);
    const std::optional<Json> value = json::parse(stored.readAll());
    if (!value)
        return R::ok(std::nullopt);
    Result<CourseActivitySnapshot, QString> activity = CourseActivitySnapshot::fromJson(*value);
    // The id inside must match the one in the file name, so a file copied to another name is not
    // taken for that activity.
    if (activity.isError() || activity.value().moduleId != moduleId)
        return R::ok(std::nullopt);
    return R::ok(std::move(activity).value());
}

storage::StoreResult<Unit> CourseActivityStore::write(const SessionScope &scope, const SessionSnapshot &snapshot,
                                                      qint64 courseId, const CourseActivitySnapshot &activity)
{
    const storage::StoreResult<QString> path = file(snapshot, courseId, activity.moduleId);
    if (!path)
        return storage::StoreResult<Unit>::fail(path.error());
    // Checked before the directory is created, and handed on below as a callback for the guarded
    // write, as the session may end between the two.
    scope.ensureCurrent(snapshot);
    const QString directory = QFileInfo(path.value()).absolutePath();
    if (!makePrivatePath(directory))
        return storage::StoreResult<Unit>::fail(
            storage::StoreError::fileSystem(QStringLiteral("Cannot create the activities directory"), directory));
    return writeGuardedFile(path.value(), json::dump(sanitizeCourseExport(activity.toJson())),
                            [&scope, &snapshot]() { scope.ensureCurrent(snapshot); });
}

storage::StoreResult<Unit> CourseActivityStore::retain(const SessionScope &scope, const SessionSnapshot &snapshot,
                                                       qint64 courseId, const QSet<qint64> &keep)
{
    // Id 0 serves only to obtain the directory; no such file needs to exist.
    const storage::StoreResult<QString> any = file(snapshot, courseId, 0);
    if (!any)
        return storage::StoreResult<Unit>::fail(any.error());
    const QString directory = QFileInfo(any.value()).absolutePath();
    std::error_code ec;
    std::filesystem::directory_iterator entry(storage::nativePath(directory), ec);
    // No directory means nothing to prune. Any other error skips the loop and is reported after
    // it.
    if (ec && !storage::fileEntryExists(directory))
        return storage::storeOk();
    for (; !ec && entry != std::filesystem::directory_iterator(); entry.increment(ec)) {
        // Checked before each entry. Files removed earlier stay removed when this throws.
        if (!scope.isCurrent(snapshot))
            throw StaleSessionException();
        std::error_code statusError;
        // Looks at the entry itself without following links, so symbolic links and directories are
        // left in place.
        if (!std::filesystem::is_regular_file(entry->symlink_status(statusError)) || statusError)
            continue;
        qint64 moduleId = 0;
        const QString name = QString::fromStdU16String(entry->path().filename().u16string());
        if (!isActivityFileName(name, &moduleId) || keep.contains(moduleId))
            continue;
        std::error_code removeError;
        // A file that has vanished in the meantime is no error. A real error stops the pruning at
        // once, with the remaining files untouched.
        std::filesystem::remove(entry->path(), removeError);
        if (removeError)
            return storage::StoreResult<Unit>::fail(storage::StoreError::fileSystem(
                QStringLiteral("Cannot delete an activity: ") + QString::fromLocal8Bit(removeError.message().c_str()),
                joinPath(directory, name), removeError.value()));
    }
    // Reached with an error when opening the directory or stepping to the next entry failed, so an
    // incomplete pass is not reported as success.
    if (ec)
        return storage::StoreResult<Unit>::fail(storage::StoreError::fileSystem(
            QStringLiteral("Cannot list the activities: ") + QString::fromLocal8Bit(ec.message().c_str()), directory,
            ec.value()));
    return storage::storeOk();
}

} // namespace kelmor
