// The course screen's contents: online, from the cache of the last remote load, or rebuilt
// from the saved copy; in each case every saved file carries its local path.

#include "core/async/stale_session_exception.h"
#include "core/json/json_reader.h"
#include "features/offline_courses/offline_course_manifest.h"
#include "features/offline_courses/offline_course_policy.h"
#include "features/offline_courses/offline_course_repository.h"
#include "features/offline_courses/offline_course_service.h"

#include <QHash>
#include <QPointer>

namespace kelmor {

namespace {

// The text form of a member, or nothing when it is absent or null.
std::optional<QString> presentText(const Json &object, std::string_view key)
{
    // An absent member and an explicit null both come back as nothing here, so a caller's value_or
    // or comparison treats the two alike.
    const Json *value = json::present(object, key);
    if (!value)
        return std::nullopt;
    // A value that is not a string is turned into text as well, so a result means that the member
    // was there, not that it was a string.
    return offlineJsonText(*value);
}

// The manifest's module entries by module id, a later one replacing an earlier one.
QHash<qint64, Json> manifestModules(const std::optional<OfflineCourseManifest> &manifest)
{
    // Without a manifest the map stays empty, and the callers then find no entry for a module
    // instead of having to handle a special case.
    QHash<qint64, Json> byId;
    if (!manifest)
        return byId;
    for (const Json &section : manifest->sections) {
        const Json *modules = json::present(section, "modules");
        // A section without a module array is passed over. It does not fail the load, because the
        // map only adds to what the saved row already holds.
        if (!modules || !modules->is_array())
            continue;
        for (const Json &module : *modules) {
            const Json *id = json::present(module, "id");
            // An entry counts only when its id is an integer. An id written as "17" in quotes is
            // skipped, and that module is later shown without its manifest details.
            if (module.is_object() && id && id->is_number_integer())
                byId.insert(id->get<qint64>(), module);
        }
    }
    return byId;
}

// The object elements of the manifest module's "contents".
QList<Json> manifestContents(const Json *module)
{
    QList<Json> contents;
    // A null module is allowed and gives an empty list, so the caller can pass the result of a
    // failed lookup straight in.
    const Json *list = module ? json::present(*module, "contents") : nullptr;
    if (!list || !list->is_array())
        return contents;
    for (const Json &content : *list) {
        // The order of the entries is kept, because loadSavedCourseContents pairs them with the
        // saved contents by position.
        if (content.is_object())
            contents.append(content);
    }
    return contents;
}

} // namespace

// Loads the contents from the site and then fills in the local paths from the saved row. A remote
// failure is returned as it is, with no fall back to the cache or the saved copy; those are
// reached through loadCachedCourseContents.
QCoro::Task<MoodleResult<QList<CourseSection>>> OfflineCourseService::loadCourseContents(qint64 courseId)
{
    using R = MoodleResult<QList<CourseSection>>;
    // The service may be destroyed while the load waits, so the guarded pointer and a shared hold
    // on the scope are taken first. After the wait, members are reached through self, and only
    // once ensureLive has passed.
    QPointer<OfflineCourseService> self(this);
    const std::shared_ptr<SessionScope> scope = m_scope;
    const SessionSnapshot snapshot = m_scope->requireSnapshot();
    // Before any wait, so that the order of the calls is the order of the list.
    noteCourseOpened(courseId);

    QCoro::Task<MoodleResult<RemoteCourseSnapshot>> loading = _loadRemoteSnapshot(courseId, snapshot);
    const MoodleResult<RemoteCourseSnapshot> loaded = co_await std::move(loading);
    ensureLive(self, *scope, snapshot);
    if (loaded.isError())
        co_return R::fail(loaded.error());
    co_return self->_attachDownloadedPaths(loaded.value().sections, courseId, snapshot);
}

// Runs without any wait, so the callers need no new liveness check between its steps. The sections
// passed in stay untouched; the result is a copy.
MoodleResult<QList<CourseSection>> OfflineCourseService::_attachDownloadedPaths(const QList<CourseSection> &sections,
                                                                              qint64 courseId,
                                                                              const SessionSnapshot &snapshot) const
{
    using R = MoodleResult<QList<CourseSection>>;
    const storage::StoreResult<std::optional<OfflineCourse>> row = m_repository->getCourse(courseId);
    // The store read is followed by a session check before its result is used, so that a row read
    // for one session is not handed to the next.
    ensureCurrent(snapshot);
    if (row.isError())
        return R::fail(MoodleFailure::fromStoreError(row.error()));

    // Keys of the saved files map to their local paths. With no saved row the map stays empty and
    // the contents below come out without a path; a key that occurs twice keeps the later path.
    QHash<QString, std::optional<QString>> pathByKey;
    if (row.value()) {
        for (const OfflineCourseSection &section : row.value()->sections) {
            for (const OfflineModuleItem &module : section.modules) {
                for (const OfflineModuleContent &content : module.contents)
                    pathByKey.insert(storedOfflineFileKey(content), content.localPath);
            }
        }
    }
    return R::ok(_copySections(sections, [&pathByKey](const ModuleItem &module) {
        QList<ModuleContent> contents;
        contents.reserve(module.contents.size());
        for (const ModuleContent &content : module.contents) {
            ModuleContent copy = content;
            // The identity is dropped from the copy and the path is always overwritten. A path
            // that came in with the section therefore cannot outlive the saved row it belonged to.
            copy.fileIdentity.reset();
            // The lookup works only while offlineRemoteFileKey and storedOfflineFileKey give the
            // same key for the same file. A key that is not found yields an empty optional,
            // meaning the file is not saved.
            copy.localPath = pathByKey.value(offlineRemoteFileKey(content));
            contents.append(std::move(copy));
        }
        return contents;
    }));
}

// Tries the cached metadata first and falls back to the saved copy when there is no cache entry.
// An empty optional in a successful result means that neither exists.
QCoro::Task<MoodleResult<std::optional<QList<CourseSection>>>> OfflineCourseService::loadCachedCourseContents(qint64 courseId)
{
    using R = MoodleResult<std::optional<QList<CourseSection>>>;
    if (courseId < 0) {
        // An imported copy has no cache of its own.
        QCoro::Task<R> rebuilding = loadSavedCourseContents(courseId);
        co_return co_await std::move(rebuilding);
    }
    QPointer<OfflineCourseService> self(this);
    const std::shared_ptr<SessionScope> scope = m_scope;
    const SessionSnapshot snapshot = m_scope->requireSnapshot();
    QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading = m_client->readMetadata(contentsKey(courseId));
    const MoodleResult<std::optional<MoodleMetadataSnapshot>> cached = co_await std::move(reading);
    ensureLive(self, *scope, snapshot);
    // A failed cache read is reported and does not lead to the saved copy; only a read that
    // succeeds and finds nothing does.
    if (cached.isError())
        co_return R::fail(cached.error());
    if (!cached.value()) {
        QCoro::Task<R> rebuilding = self->loadSavedCourseContents(courseId);
        co_return co_await std::move(rebuilding);
    }

    // This reference points into cached, which lives until the coroutine ends, so the parsing
    // below needs no copy.
    const Json &data = cached.value()->data;
    const QString where = contentsKey(courseId);
    QList<CourseSection> sections;
    const Json *list = json::present(data, "sections");
    // The cache is parsed strictly: a missing list, an element that is not an object or a section
    // that fromJson rejects fails the whole load. A shortened course is never returned as if it
    // were complete.
    if (!list || !list->is_array())
        co_return R::fail(MoodleFailure::typeError(where + QStringLiteral(".sections"), QStringLiteral("array"),
                                                   list ? *list : Json()));
    for (const Json &element : *list) {
        if (!element.is_object())
            co_return R::fail(MoodleFailure::typeError(where + QStringLiteral(".sections[]"), QStringLiteral("object"),
                                                       element));
        ModelResult<CourseSection> section = CourseSection::fromJson(element);
        if (section.isError())
            co_return R::fail(MoodleFailure::fromModelError(section.error()));
        sections.append(std::move(section.value()));
    }

    QStringList warnings;
    // Warnings and assignments are read leniently, unlike the sections. A missing or wrongly typed
    // list becomes an empty one.
    if (const Json *listed = json::present(data, "warnings"); listed && listed->is_array()) {
        for (const Json &warning : *listed)
            warnings.append(offlineJsonText(warning));
    }
    QList<Json> assignments;
    if (const Json *listed = json::present(data, "assignments"); listed && listed->is_array()) {
        for (const Json &assignment : *listed) {
            if (assignment.is_object())
                assignments.append(assignment);
        }
    }
    // The remembered warnings and assignments are replaced only after all sections have parsed, so
    // a broken cache entry leaves the earlier values in place.
    self->m_remoteWarnings.insert(courseId, warnings);
    self->m_remoteAssignments.insert(courseId, assignments);

    const MoodleResult<QList<CourseSection>> attached = self->_attachDownloadedPaths(sections, courseId, snapshot);
    if (attached.isError())
        co_return R::fail(attached.error());
    // The result is wrapped again because this method's value is optional while that of
    // _attachDownloadedPaths is not.
    co_return R::ok(attached.value());
}

// Rebuilds the contents from two local sources: the row gives the structure and the paths, the
// manifest adds descriptions, completion data, identities and inline content. It serves negative
// course ids as well, which loadCachedCourseContents sends here directly.
QCoro::Task<MoodleResult<std::optional<QList<CourseSection>>>> OfflineCourseService::loadSavedCourseContents(qint64 courseId)
{
    using R = MoodleResult<std::optional<QList<CourseSection>>>;
    const SessionSnapshot snapshot = m_scope->requireSnapshot();
    const storage::StoreResult<std::optional<OfflineCourse>> row = m_repository->getCourse(courseId);
    ensureCurrent(snapshot);
    if (row.isError())
        co_return R::fail(MoodleFailure::fromStoreError(row.error()));
    // No saved row is a success without a value, which differs from a saved course whose section
    // list is empty.
    if (!row.value())
        co_return R::ok(std::nullopt);
    const storage::StoreResult<std::optional<OfflineCourseManifest>> manifest =
        OfflineCourseManifestStore::read(courseId, snapshot.generation(), snapshot.owner());
    ensureCurrent(snapshot);
    if (manifest.isError())
        co_return R::fail(MoodleFailure::fromStoreError(manifest.error()));
    // A missing manifest is no error: the course is still rebuilt from the row, only without the
    // added details.
    const QHash<qint64, Json> modulesById = manifestModules(manifest.value());

    QList<CourseSection> sections;
    sections.reserve(row.value()->sections.size());
    for (const OfflineCourseSection &savedSection : row.value()->sections) {
        CourseSection section{.id = savedSection.sectionId,
                              .name = savedSection.name,
                              .summary = savedSection.summary,
                              .section = savedSection.section,
                              .uservisible = savedSection.userVisible};
        for (const OfflineModuleItem &savedModule : savedSection.modules) {
            const auto found = modulesById.constFind(savedModule.moduleId);
            // The pointer refers to a value inside modulesById, which must not be changed while
            // the loop runs.
            const Json *entry = found == modulesById.constEnd() ? nullptr : &found.value();
            ModuleItem module{.id = savedModule.moduleId,
                              .url = savedModule.url,
                              .name = savedModule.name,
                              .instance = savedModule.instance,
                              .modname = savedModule.modname,
                              .modicon = savedModule.modicon,
                              .uservisible = savedModule.userVisible};
            if (entry) {
                module.description = presentText(*entry, "description").value_or(QString());
                // Completion data that is not an object is ignored, and the module keeps its
                // default.
                if (const Json *completion = json::present(*entry, "completionData"); completion && completion->is_object())
                    module.completiondata = *completion;
            }
            const QList<Json> listed = manifestContents(entry);
            for (qsizetype i = 0; i < savedModule.contents.size(); ++i) {
                const OfflineModuleContent &saved = savedModule.contents[i];
                ModuleContent content{.type = saved.type,
                                      .filename = saved.filename,
                                      .filepath = saved.filepath,
                                      .filesize = saved.filesize,
                                      .fileurl = saved.fileurl,
                                      .mimetype = saved.mimetype,
                                      .timecreated = saved.timecreated,
                                      .timemodified = saved.timemodified,
                                      .localPath = saved.localPath};
                // The identity is matched by position: saved content 2 takes it from listed entry
                // 2. When the manifest lists fewer entries, the remaining contents get none. An
                // identity of another type than string fails the whole load.
                if (i < listed.size()) {
                    if (const Json *identity = json::present(listed[i], "fileIdentity")) {
                        if (!identity->is_string())
                            co_return R::fail(MoodleFailure::typeError(QStringLiteral("fileIdentity"),
                                                                       QStringLiteral("string"), *identity));
                        content.fileIdentity = json::toQString(identity->get<std::string>());
                    }
                }
                // The inline content is matched by name and folder instead, and the first match
                // wins. For a saved "index.html" in "/b/", an entry "index.html" in "/a/" is
                // passed over. An entry without a filename matches nothing, not even an empty
                // saved name, because an empty optional differs from any string.
                for (const Json &candidate : listed) {
                    if (presentText(candidate, "filename") == saved.filename.value()
                        && presentText(candidate, "filepath") == saved.filepath.value()) {
                        content.content = presentText(candidate, "content");
                        break;
                    }
                }
                module.contents.append(std::move(content));
            }
            section.modules.append(std::move(module));
        }
        sections.append(std::move(section));
    }
    co_return R::ok(std::move(sections));
}

} // namespace kelmor
