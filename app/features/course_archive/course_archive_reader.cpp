/*
 * Checks a course archive rule by rule and turns it into a sanitised manifest, a list of materials
 * and a list of merged activities, stopping at the first rule that fails. _readCourseArchive tests
 * the length and fingerprint, then gives the same open file to ArchiveReader, which reads the
 * manifest, the course and the activities in that order. The order matters: the course step fills
 * the tables of modules and taken entry names that the activity step looks up. With a stage folder
 * the materials and activities are also written there; without one, materials are matched to their
 * entries but not decompressed. Refusals and stage failures travel as exceptions and become
 * results at one place at the end.
 */
#include "features/course_archive/course_archive_reader.h"

#include "core/utils/file_paths.h"
#include "features/course_archive/offline_course_archive.h"
#include "features/elearning/client/course_export_sanitizer.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace kelmor {

namespace {

namespace messages = course_archive_messages;
namespace limits = course_archive_limits;
namespace container = course_archive_zip;
using container::refuse;
using container::stageFailed;

// The most members one object of a manifest or fragment may have. Objects keep their
// members in order and look keys up one by one, so a text of a few MiB holding one object
// with hundreds of thousands of members would take minutes to read; real ones have a few
// dozen.
constexpr qint64 kMaxObjectMembers = 10000;

} // namespace

// Joins the data of one activity's fragments. For ordinary keys the last fragment holding the key
// wins; discussions are collected apart and joined by id. If the first fragment has discussion 5
// with post a, and the second has 5 with post b and 8 with post c, the result is 5 with a and b,
// then 8 with c.
Json mergeActivityFragments(const QList<Json> &fragmentData, const QString &kind)
{
    Json merged = Json::object();
    std::vector<Json> discussions;
    // Maps a discussion id to its index in `discussions`; an index stays valid when the vector
    // grows, a pointer would not.
    QHash<qint64, std::size_t> byId;
    for (const Json &data : fragmentData) {
        if (!data.is_object())
            continue;
        for (const auto &[key, value] : data.items()) {
            if (key != "discussions") {
                merged[key] = value;
                continue;
            }
            if (!value.is_array())
                continue;
            for (const Json &discussion : value) {
                if (!discussion.is_object())
                    continue;
                const auto id = discussion.find("discussion");
                // Elements without a whole-number id are skipped silently. readActivities refuses
                // them before it calls this, so the leniency matters only to other callers.
                if (id == discussion.end() || !id->is_number_integer())
                    continue;
                const auto postsAt = discussion.find("posts");
                const Json posts = postsAt != discussion.end() && postsAt->is_array() ? *postsAt : Json::array();
                if (const auto known = byId.find(id->get<qint64>()); known != byId.end()) {
                    // A repeated discussion adds its posts only; its other fields stay as the
                    // first fragment gave them.
                    Json &target = discussions[known.value()]["posts"];
                    for (const Json &post : posts)
                        target.push_back(post);
                } else {
                    byId.insert(id->get<qint64>(), discussions.size());
                    Json first = discussion;
                    // Always set to an array, even when the source had none, so that later
                    // fragments can append to it.
                    first["posts"] = posts;
                    discussions.push_back(std::move(first));
                }
            }
        }
    }
    // A forum gets the key even when no discussion was found, as an empty array. For other kinds
    // the collected discussions are dropped.
    if (kind == u"forum")
        merged["discussions"] = Json(discussions);
    return merged;
}

namespace {

// Gives null for an absent key and also for a value that is no object, so callers may look up
// members before they test the kind. The pointer leads into `object` and may dangle once a member
// is added to it.
const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The value of `key`, or null when it is absent.
Json valueOf(const Json &object, const char *key)
{
    // An absent member and an explicit null come out the same, so comparisons of "kind" with
    // "modname" treat them as equal.
    const Json *value = member(object, key);
    return value ? *value : Json();
}

std::optional<qint64> integerOf(const Json *value)
{
    // Only numbers written as integers pass: 3 does, 3.0 and "3" do not.
    if (!value || !value->is_number_integer())
        return std::nullopt;
    // Without this test 9223372036854775808 would wrap to a negative number in the conversion
    // below.
    if (value->is_number_unsigned() && value->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return value->get<qint64>();
}

bool isList(const Json *value) { return value && value->is_array(); }
// Only the JSON value true counts; 1 and "true" do not.
bool isTrue(const Json *value) { return value && value->is_boolean() && value->get<bool>(); }
std::optional<QString> textOf(const Json *value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    return json::toQString(value->get_ref<const std::string &>());
}

// Whether every object in the text has at most kMaxObjectMembers members; a quick pass
// over the bytes that never recurses.
bool objectsAreSmall(const QByteArray &text)
{
    std::vector<std::pair<bool, qint64>> open; // (is an object, members so far)
    // Strings are tracked so that brackets and commas inside them are not counted, and escapes so
    // that \" does not end a string. Working on bytes is sound for UTF-8, where no byte of a
    // multi-byte character equals an ASCII one.
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '{':
            // Members are counted as commas plus one, so {"a":1,"b":2} reaches 2. An empty object
            // also counts as 1, which does not matter for the limit.
            open.emplace_back(true, 1);
            break;
        case '[':
            open.emplace_back(false, 0);
            break;
        case '}':
        case ']':
            // Brackets are not matched by kind, and a surplus closing one is ignored; the parser
            // that runs afterwards rejects such text.
            if (!open.empty())
                open.pop_back();
            break;
        case ',':
            // A comma belongs to the innermost open bracket, so the elements of an array do not
            // count towards the object around it.
            if (!open.empty() && open.back().first && ++open.back().second > kMaxObjectMembers)
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

// A manifest or fragment text: strict UTF-8 without a byte-order mark, one JSON value.
Json decodeJson(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        refuse(messages::corrupt);
    // Stateless makes a character cut off at the end of the text an error instead of input held
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode returns a proxy that converts only when it becomes a QString, so this variable must
    // exist before hasError is asked.
    const QString text = decoder.decode(bytes);
    // The member count has to be tested before parsing, since parsing is where a huge object costs
    // the time.
    if (decoder.hasError() || !objectsAreSmall(bytes))
        refuse(messages::corrupt);
    std::optional<Json> value = json::parse(bytes);
    if (!value)
        refuse(messages::corrupt);
    return std::move(*value);
}

// Reads one archive. The tables of modules and taken names grow during the reading and are never
// cleared, so an object serves for a single call of read.
class ArchiveReader {
public:
    ArchiveReader(container::ArchiveFile &file, const CourseArchiveRequest &request) : m_container(file), m_request(request) {}

    CourseArchiveReading read(QString fingerprint)
    {
        m_container.open();

        CourseArchiveReading reading;
        reading.fingerprint = std::move(fingerprint);
        reading.payload = readManifest();
        readCourse(reading);
        readActivities(reading);
        return reading;
    }

private:
    // A new file in the staging folder, never over an existing name or through a link.
    std::unique_ptr<QFile> createStaged(const QString &path)
    {
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            stageFailed(QStringLiteral("A file of the course could not be created"), path);
        return file;
    }

    // Rules 12 to 15; the sanitised manifest.
    Json readManifest()
    {
        const container::Entry *entry = m_container.find(QString::fromUtf16(offline_course_archive::manifestEntry));
        // refuse leaves by an exception, so the code after each such check may rely on it: here
        // the entry exists and its size is within the limit for decoding in memory.
        if (!entry || entry->size > limits::maxJsonEntryBytes)
            refuse(messages::noManifest);
        const Json manifest = decodeJson(m_container.decodeChecked(*entry, limits::maxJsonEntryBytes));
        const std::optional<QString> format = textOf(member(manifest, "format"));
        const std::optional<qint64> version = integerOf(member(manifest, "formatVersion"));
        // A missing or non-text "format" is an empty optional, which differs from the expected
        // text, so it is refused just like a wrong one.
        if (!manifest.is_object() || format != QString::fromUtf16(offline_course_archive::format) || !version
            || (*version != 1 && *version != 2))
            refuse(messages::unknownFormat);
        // The checks from here on look at the sanitised payload, which is also what the caller
        // receives.
        Json payload = sanitizeCourseExport(manifest);
        const Json *course = member(payload, "course");
        const std::optional<QString> fullname = course ? textOf(member(*course, "fullname")) : std::nullopt;
        const Json *sections = member(payload, "sections");
        if (!course || !course->is_object() || !integerOf(member(*course, "id")) || !fullname
            || fullname->trimmed().isEmpty() || !isList(sections) || qint64(sections->size()) > limits::maxSections)
            refuse(messages::badCourse);
        return payload;
    }

    // What later steps need of an accepted module: instance and modname to match its activity and
    // fragments, and the file identities its attachments may refer to.
    struct Module {
        qint64 id = 0;
        qint64 instance = 0;
        Json modname;
        QSet<QString> fileIdentities;
    };

    // Rules 16 to 20, extracting the materials when there is a stage.
    void readCourse(CourseArchiveReading &reading)
    {
        qint64 moduleCount = 0;
        // Sections, modules and records are walked by reference because readFileRecord corrects
        // numbers inside the payload itself.
        for (Json &section : reading.payload["sections"]) {
            const std::optional<qint64> sectionId = integerOf(member(section, "id"));
            if (!section.is_object() || !sectionId || !isList(member(section, "modules")))
                refuse(messages::badSection);
            for (Json &module : section["modules"]) {
                const std::optional<qint64> moduleId = integerOf(member(module, "id"));
                const std::optional<qint64> instance = integerOf(member(module, "instance"));
                // m_modules spans all sections, so an id may occur once in the whole course. The
                // counter is raised last, when the other tests have passed.
                if (!module.is_object() || !moduleId || !instance || !isList(member(module, "files"))
                    || m_modules.contains(*moduleId) || ++moduleCount > limits::maxModules)
                    refuse(messages::badModule);
                // The reference into the hash stays valid through the loop below because
                // readFileRecord adds nothing to m_modules.
                Module &accepted = m_modules[*moduleId];
                accepted.id = *moduleId;
                accepted.instance = *instance;
                accepted.modname = valueOf(module, "modname");
                for (Json &record : module["files"])
                    readFileRecord(reading, record, accepted, *sectionId);
            }
        }
    }

    // Normalises the numbers of one file record, collects its identity and reserves its path. Only
    // a record marked "availableOffline" goes on to be tied to an archive entry, listed and, with
    // a stage, extracted.
    void readFileRecord(CourseArchiveReading &reading, Json &record, Module &module, qint64 sectionId)
    {
        if (!record.is_object())
            refuse(messages::badFileRecord);
        for (const char *key : {"filesize", "timecreated", "timemodified"}) {
            const Json *value = member(record, key);
            // Absent and null numbers become 0 in the payload, while a negative, fractional or
            // text value refuses the archive.
            if (!value || value->is_null()) {
                record[key] = 0;
                continue;
            }
            const std::optional<qint64> number = integerOf(value);
            if (!number || *number < 0)
                refuse(messages::badFileNumbers);
        }
        const std::optional<QString> type = textOf(member(record, "type"));
        const bool downloadable = isTrue(member(record, "downloadable"));
        // Counted before the offline test, so the total includes files the archive does not carry;
        // reading.files lists only those it does.
        if (type == u"file" && downloadable)
            ++reading.totalFiles;
        if (const std::optional<QString> identity = textOf(member(record, "fileIdentity")))
            module.fileIdentities.insert(*identity);
        const std::optional<QString> archivePath = textOf(member(record, "archivePath"));
        if (!isTrue(member(record, "availableOffline"))) {
            // The path is reserved although nothing is extracted, so no later offline record or
            // fragment can claim the same entry.
            if (archivePath)
                m_named.insert(*archivePath);
            return;
        }
        if (type != u"file" || !downloadable || !archivePath || m_named.contains(*archivePath))
            refuse(messages::badMaterialLink);
        m_named.insert(*archivePath);
        if (!_validateArchivePath(*archivePath))
            refuse(messages::unsafePath);
        const container::Entry *entry = m_container.find(*archivePath);
        const qint64 declared = integerOf(member(record, "filesize")).value_or(0);
        // A declared size of 0 means unknown. With an entry of 5120 bytes, 0 is accepted and
        // replaced by 5120 below, while a declared 5000 is refused.
        if (!entry || (declared != 0 && entry->size != declared))
            refuse(messages::missingMaterial);
        record["filesize"] = entry->size;

        // The position in reading.files starts the local name, so two materials with the same file
        // name get different ones: the third file's begins with "2_". All of them lie directly in
        // the stage folder, whatever folders the archive used.
        const qint64 n = reading.files.size();
        const QString filename = textOf(member(record, "filename")).value_or(QStringLiteral("file"));
        const QString localName = QString::number(n) + u'_' + buildOfflineFileName(n, filename, module.id, sectionId, 0);
        reading.files.append({*archivePath, localName});
        if (m_request.stage) {
            const QString path = joinPath(*m_request.stage, localName);
            std::unique_ptr<QFile> file = createStaged(path);
            // The sink gets only a raw pointer; `file` is declared first and so outlives it.
            _CheckedOutput sink(file.get(), entry->size);
            m_container.decompress(*entry, sink, path);
        }
        // Added without a stage as well, so a reading that writes nothing still reports the
        // unpacked size.
        reading.unpackedBytes += entry->size;
    }

    // Rule 30: every object with a "fileIdentity" names one of the module's files.
    static void checkFiles(const Json &value, const QSet<QString> &identities)
    {
        if (value.is_array()) {
            for (const Json &item : value)
                checkFiles(item, identities);
        } else if (value.is_object()) {
            // An identity that is present but not text is refused like an unknown one. The walk
            // then goes on into all members, so nested attachments are checked too.
            if (const Json *identity = member(value, "fileIdentity")) {
                const std::optional<QString> text = textOf(identity);
                if (!text || !identities.contains(*text))
                    refuse(messages::foreignAttachment);
            }
            for (const auto &[key, item] : value.items())
                checkFiles(item, identities);
        }
    }

    // Rules 21 to 30, writing each activity when there is a stage.
    void readActivities(CourseArchiveReading &reading)
    {
        const Json *activities = member(reading.payload, "activities");
        // An archive without activities is valid and leaves the list empty; a value of another
        // kind is refused.
        if (!activities || activities->is_null())
            return;
        if (!activities->is_array())
            refuse(messages::badActivity);
        QSet<qint64> seenModules;
        qint64 fragmentBytes = 0;
        for (const Json &item : *activities) {
            const std::optional<qint64> moduleId = integerOf(member(item, "moduleId"));
            const Json *fragments = member(item, "fragments");
            if (!item.is_object() || !isList(fragments) || !moduleId)
                refuse(messages::badActivity);
            const auto moduleAt = m_modules.constFind(*moduleId);
            const std::optional<qint64> instance = integerOf(member(item, "instance"));
            // The end test comes first because the comparisons after it dereference the iterator.
            // A missing "instance" is an empty optional and so counts as different.
            if (moduleAt == m_modules.constEnd() || instance != moduleAt->instance
                || valueOf(item, "kind") != moduleAt->modname || seenModules.contains(*moduleId))
                refuse(messages::foreignActivity);
            seenModules.insert(*moduleId);
            const Module &module = *moduleAt;
            static const QSet<QString> states{QStringLiteral("complete"), QStringLiteral("partial"),
                                              QStringLiteral("unavailable"), QStringLiteral("unsupported")};
            const std::optional<QString> state = textOf(member(item, "state"));
            // An empty fragment list is refused for each state, so even an "unavailable" activity
            // must bring at least one fragment.
            if (!state || !states.contains(*state) || fragments->empty())
                refuse(messages::unknownActivityState);

            // The closing slash keeps ids apart: the prefix for module 12 is "activities/12/",
            // which "activities/123/a.json" does not start with.
            const QString prefix = QStringLiteral("activities/") + QString::number(module.id) + u'/';
            QList<Json> data;
            for (const Json &fragmentName : *fragments) {
                const std::optional<QString> name = textOf(&fragmentName);
                // m_named also holds the paths of the file records, so an entry serves either as a
                // material or as a fragment, and only once.
                if (!name || !name->startsWith(prefix) || m_named.contains(*name))
                    refuse(messages::badFragmentLink);
                m_named.insert(*name);
                if (!_validateArchivePath(*name))
                    refuse(messages::unsafePath);
                const container::Entry *entry = m_container.find(*name);
                if (!entry || entry->size > limits::maxJsonEntryBytes)
                    refuse(messages::missingFragment);
                // The sum runs over all activities of the course, not one, and is tested before
                // the fragment is decoded.
                fragmentBytes += entry->size;
                if (fragmentBytes > limits::maxActivityTextBytes)
                    refuse(messages::activityTextTooLarge);
                Json fragment = decodeJson(m_container.decodeChecked(*entry, limits::maxJsonEntryBytes));
                const Json *fragmentData = member(fragment, "data");
                // Each fragment states its module, instance and kind again, and all three must
                // agree, so text of another module cannot be merged in.
                if (!fragment.is_object() || integerOf(member(fragment, "moduleId")) != module.id
                    || integerOf(member(fragment, "instance")) != module.instance
                    || valueOf(fragment, "kind") != module.modname || !fragmentData || !fragmentData->is_object())
                    refuse(messages::foreignFragment);
                // Malformed discussions are refused here because mergeActivityFragments would drop
                // them without a word.
                if (const Json *discussions = member(*fragmentData, "discussions")) {
                    if (!discussions->is_array())
                        refuse(messages::badDiscussion);
                    for (const Json &discussion : *discussions) {
                        if (!discussion.is_object() || !integerOf(member(discussion, "discussion"))
                            || !isList(member(discussion, "posts")))
                            refuse(messages::badDiscussion);
                    }
                }
                // The move empties the value that `fragmentData` points to, so it must not be read
                // after this line.
                data.append(std::move(fragment["data"]));
                reading.unpackedBytes += entry->size;
            }
            // A modname that is not text gives an empty kind, which the merge does not treat as a
            // forum.
            const QString kind = textOf(&module.modname).value_or(QString());
            Json merged = mergeActivityFragments(data, kind);
            // Releases the fragments' list before the copies below are made, which keeps peak
            // memory lower.
            data.clear();
            // Checks the merged data, which is what gets kept; values that a later fragment
            // replaced are not looked at.
            checkFiles(merged, module.fileIdentities);
            Json result = item;
            result["data"] = std::move(merged);
            // Sanitising the manifest did not cover the fragments, which come from entries of
            // their own, so the activity is sanitised again with its data in place.
            result = sanitizeCourseExport(result);
            if (m_request.stage)
                writeActivity(module.id, result);
            reading.activities.append(std::move(result));
        }
    }

    // Writes one activity as "activities/<module id>.json" in the stage. The first call creates
    // the folder and later ones reuse it; as each module has at most one activity, the file names
    // do not collide.
    void writeActivity(qint64 moduleId, const Json &activity)
    {
        const QString folder = joinPath(*m_request.stage, QStringLiteral("activities"));
        const QFileInfo info(folder);
        // A link whose target is missing counts as not existing, and mkdir then fails on it; a
        // link to a real folder is caught by the next test.
        if (!info.exists() && !QDir().mkdir(folder))
            stageFailed(QStringLiteral("The activities folder could not be created"), folder);
        if (info.exists() && (info.isSymLink() || !info.isDir()))
            stageFailed(QStringLiteral("The activities folder is not a folder"), folder);
        const QString path = joinPath(folder, QString::number(moduleId) + QStringLiteral(".json"));
        std::unique_ptr<QFile> file = createStaged(path);
        const QByteArray bytes = json::dump(activity);
        // flush pushes the buffered bytes out, so an error such as a full disk shows up here
        // instead of being lost when the file closes.
        if (file->write(bytes) != bytes.size() || !file->flush())
            stageFailed(QStringLiteral("An activity of the course could not be written"), path);
    }

    container::Container m_container;
    // Borrowed, so the request has to outlive the reader; in _readCourseArchive both last for one
    // call.
    const CourseArchiveRequest &m_request;
    QHash<qint64, Module> m_modules;
    QSet<QString> m_named; // entry names taken by a file record or a fragment
};

CourseArchiveReadResult refused(const char16_t *message)
{
    return CourseArchiveReadResult::fail(OfflineCourseStorageException{QString::fromUtf16(message)});
}

} // namespace

CourseArchiveReadResult _readCourseArchive(const CourseArchiveRequest &request)
{
    QFile file(request.path);
    if (!file.open(QIODevice::ReadOnly))
        return CourseArchiveReadResult::fail(
            storage::StoreError::fileSystem(QStringLiteral("The archive could not be opened"), request.path));
    // 1. The length.
    const qint64 length = file.size();
    // Tested before hashing, so an oversized file is refused without being read through.
    if (length > limits::maxArchiveBytes)
        return refused(messages::archiveTooLarge);
    // 2. The fingerprint, through the same handle; a file that grew or shrank meanwhile is
    // not the one hashed.
    const std::optional<QString> fingerprint = container::digest(file, length);
    if (!fingerprint)
        return CourseArchiveReadResult::fail(
            storage::StoreError::fileSystem(QStringLiteral("The archive could not be read"), request.path));
    // Without an expected fingerprint only the length is compared; with one, a different digest
    // gets the same message as a file that changed during hashing.
    if (file.size() != length || (request.expectedFingerprint && *request.expectedFingerprint != *fingerprint))
        return refused(messages::changed);
    // 3. Everything else under one guard.
    try {
        container::ArchiveFile archive(file, length);
        ArchiveReader reader(archive, request);
        // Files already written to the stage are not removed here when a later check refuses the
        // archive, so a failed result can leave a partly filled folder.
        return CourseArchiveReadResult::ok(reader.read(*fingerprint));
    } catch (const container::Refusal &refusal) {
        return refused(refusal.message);
    } catch (const container::StageFailure &failure) {
        return CourseArchiveReadResult::fail(failure.error);
    } catch (...) {
        // Anything else thrown, for example by the JSON library or a failed allocation, is
        // answered as a corrupt archive and does not leave this function.
        return refused(messages::corrupt);
    }
}

} // namespace kelmor
