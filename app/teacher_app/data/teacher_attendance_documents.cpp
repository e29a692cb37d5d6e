// The attendance queue's part of the vault document and its reading of the site's answers.

#include "teacher_app/data/teacher_attendance_documents.h"

#include "core/json/json_reader.h"
#include "teacher_app/data/teacher_cache_policies.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <utility>

namespace kelmor::teacher {

namespace {

const QString kChangedRepeat = QStringLiteral("Параметры повторного локального занятия изменились.");
const QString kImportSent = QStringLiteral("Импорт уже отправлялся. Сначала подтвердите его синхронизацией.");
const QString kMarkSent = QStringLiteral("Предыдущая отправка ещё не подтверждена. Откройте синхронизацию.");
const QString kNoConflict = QStringLiteral("Сначала получите серверную отметку.");
const QString kNoLocalId =
    QStringLiteral("Локальных занятий больше, чем можно сохранить. Подключитесь и синхронизируйте журнал.");
// Local ids run from -1 down to the lowest integer a number of the interface holds exactly.
constexpr qint64 kMaxLocalJournalId = (qint64(1) << 53) - 1;

std::string jsonText(const QString &value)
{
    return json::toStd(value);
}

// Every entry of `session` for `userId` takes `status` and `note`.
void markEntries(Json &session, qint64 userId, const Json &status, const Json &note)
{
    if (!session.contains("entries") || !session["entries"].is_array())
        return;
    for (Json &entry : session["entries"]) {
        if (entry.is_object() && attendanceInteger(entry.value("userid", Json())) == userId) {
            entry["status"] = status;
            entry["note"] = note;
        }
    }
}

// Whether the member `name` is the boolean true.
bool attendanceFlag(const Json &value, const char *name)
{
    // Compares with the JSON boolean, so a missing member, 1 and "true" all answer false.
    return attendanceField(value, name) == true;
}

// A mark is identified by its session and student, not by its key. The kind test has to come
// first: it fails for anything but an object, on which value() would throw.
bool isMarkOf(const Json &item, qint64 sessionId, qint64 userId)
{
    return isAttendanceItem(item, "mark") && attendanceInteger(item.value("sessionid", Json())) == sessionId
           && attendanceInteger(item.value("userid", Json())) == userId;
}

} // namespace

QString attendanceNoJournalText()
{
    return QStringLiteral("Локальное занятие не найдено.");
}

QString attendanceOtherMarkText()
{
    return QStringLiteral("На сервере другая отметка. Выберите, какую сохранить.");
}

QString attendanceLeftJournalText()
{
    return QStringLiteral("Участника больше нет в серверном журнале.");
}

// Strings and integers give the same text, so an id stored as 12 matches one stored as "12". Null,
// booleans, fractions and containers give an empty string.
QString attendanceText(const Json &value)
{
    if (value.is_string())
        return json::toQString(value.get_ref<const std::string &>());
    if (value.is_number_integer())
        return QString::number(value.get<qint64>());
    return {};
}

// Does not parse text: "12" gives 0, just as a missing value does.
qint64 attendanceInteger(const Json &value)
{
    return value.is_number_integer() ? value.get<qint64>() : 0;
}

// Spares callers the type check, since value() throws on anything but an object. The result is a
// copy, so changing it leaves the document as it was.
Json attendanceField(const Json &value, const char *name)
{
    return value.is_object() ? value.value(name, Json()) : Json();
}

bool isAttendanceItem(const Json &item, const char *kind)
{
    return attendanceField(item, "kind") == kind;
}

// Returns a reference into the document, so what callers do to the queue changes the document
// itself. A missing "pending", or one that is not an array, is replaced by an empty array, even
// when the caller only wants to look something up.
Json &attendanceQueue(Json &document)
{
    if (!document.contains("pending") || !document["pending"].is_array())
        document["pending"] = Json::array();
    return document["pending"];
}

// The pointer leads into the queue's array: adding or removing an item makes it invalid, so it
// must not be used after removeAttendanceItem().
Json *attendanceItem(Json &document, const QString &key)
{
    for (Json &item : attendanceQueue(document)) {
        if (attendanceField(item, "key") == jsonText(key))
            return &item;
    }
    return nullptr;
}

void removeAttendanceItem(Json &document, const QString &key)
{
    Json &queue = attendanceQueue(document);
    Json kept = Json::array();
    for (Json &item : queue) {
        // The items to keep are moved out, which empties them in the old array until the
        // assignment below replaces it. Their order stays the same.
        if (attendanceField(item, "key") != jsonText(key))
            kept.push_back(std::move(item));
    }
    queue = std::move(kept);
}

std::optional<Json> attendanceJournal(const Json &journals, qint64 id)
{
    // Only negative ids belong to local journals. They are stored under their decimal text, so id
    // -3 is the member "-3".
    if (id >= 0)
        return std::nullopt;
    const std::string name = std::to_string(id);
    // The const operator[] must not be used with a name that is absent, so contains() has to come
    // before it.
    if (!journals.is_object() || !journals.contains(name) || !journals[name].is_object())
        return std::nullopt;
    return journals[name];
}

// Works on a copy, so the stored session keeps the values it was saved with. Marks are laid over
// it in queue order, and if two concern the same student the later one shows.
Json overlayAttendanceSession(const Json &session, const Json &queue, bool networkUsable)
{
    Json copy = session;
    if (!copy.is_object())
        return copy;
    const qint64 id = attendanceInteger(copy.value("id", Json()));
    bool queued = false;
    if (queue.is_array()) {
        for (const Json &item : queue) {
            if (isAttendanceItem(item, "mark") && attendanceInteger(item.value("sessionid", Json())) == id) {
                markEntries(copy, attendanceInteger(item.value("userid", Json())), item.value("status", Json()),
                            item.value("note", Json()));
                queued = true;
            }
        }
    }
    // A local journal is pending without any queued mark, because queueAttendanceMark() writes its
    // marks straight into its entries.
    copy["pending"] = queued || attendanceFlag(copy, "localonly");
    if (!networkUsable)
        copy["code"] = "";
    return copy;
}

std::optional<Json> queuedAttendanceItem(const Json &queue, const QString &key)
{
    if (queue.is_array()) {
        for (const Json &item : queue) {
            if (attendanceText(attendanceField(item, "key")) == key)
                return item;
        }
    }
    return std::nullopt;
}

std::vector<Json> untriedAttendanceItems(const Json &queue, const std::set<QString> &tried)
{
    std::vector<Json> items;
    if (queue.is_array()) {
        for (const Json &item : queue) {
            if (!tried.contains(attendanceText(attendanceField(item, "key"))))
                items.push_back(item);
        }
    }
    return items;
}

bool attendanceOpenQueued(const Json &queue, const QString &requestId)
{
    if (!queue.is_array())
        return false;
    for (const Json &item : queue) {
        const Json *parameters = json::present(item, "parameters");
        const Json *queuedRequest = parameters ? json::present(*parameters, "requestid") : nullptr;
        if (isAttendanceItem(item, "open") && queuedRequest && attendanceText(*queuedRequest) == requestId)
            return true;
    }
    return false;
}

// Puts the course's local journals ahead of the site's sessions. A journal that has a "serverid"
// is left out: confirmAttendanceItem() sets it once the import is accepted, and from then on the
// session exists on the site under that id. Journals -1, -3 and -2 come out as -3, -2, -1,
// followed by the site's sessions in their own order.
Json attendanceListWithJournals(Json answer, const Json &journals, const QString &course)
{
    if (!answer.is_object())
        return answer;
    Json sessions = Json::array();
    std::vector<std::pair<qint64, Json>> mine;
    if (journals.is_object()) {
        for (const auto &[id, journal] : journals.items()) {
            if (attendanceText(attendanceField(journal, "courseid")) == course && !json::present(journal, "serverid"))
                mine.emplace_back(attendanceInteger(attendanceField(journal, "id")), journal);
        }
    }
    // Ids fall as journals are made: the newest has the lowest.
    std::sort(mine.begin(), mine.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &[id, journal] : mine)
        sessions.push_back(std::move(journal));
    if (answer.contains("sessions") && answer["sessions"].is_array()) {
        for (Json &session : answer["sessions"])
            sessions.push_back(std::move(session));
    }
    answer["sessions"] = std::move(sessions);
    return answer;
}

// Tells a missing roster from an empty one: no "data" object gives nullopt, while data without an
// entry list gives an empty array.
std::optional<Json> attendanceRosterEntries(const Json &row)
{
    if (!row.contains("data") || !row["data"].is_object())
        return std::nullopt;
    // The roster is the site's answer: only its student entries go into the journal.
    Json entries = Json::array();
    if (const Json *listed = json::present(row["data"], "entries"); listed && listed->is_array()) {
        for (const Json &entry : *listed) {
            if (entry.is_object())
                entries.push_back(entry);
        }
    }
    return entries;
}

AttendanceParams attendanceOpenParams(const Json &item)
{
    AttendanceParams params;
    if (item.contains("parameters") && item["parameters"].is_object()) {
        // A value that is neither a string nor an integer is still passed on, as empty text.
        for (const auto &[name, value] : item["parameters"].items())
            params.emplace_back(json::toQString(name), attendanceText(value));
    }
    return params;
}

AttendanceParams attendanceImportParams(const Json &journal)
{
    AttendanceParams params{{QStringLiteral("courseid"), attendanceText(attendanceField(journal, "courseid"))},
                            {QStringLiteral("groupid"), attendanceText(attendanceField(journal, "groupid"))},
                            {QStringLiteral("title"), attendanceText(attendanceField(journal, "title"))},
                            {QStringLiteral("requestid"), attendanceText(attendanceField(journal, "requestid"))},
                            {QStringLiteral("occurredat"), attendanceText(attendanceField(journal, "timecreated"))}};
    // Counts only the marks that are sent, so the indexes have no gaps: with the second of three
    // students "unknown", the first becomes marks[0] and the third marks[1]. It goes up once per
    // student, and the three fields share the prefix.
    int n = 0;
    const Json entries = attendanceField(journal, "entries");
    for (const Json &entry : entries.is_array() ? entries : Json::array()) {
        if (!entry.is_object() || attendanceText(entry.value("status", Json())) == QLatin1String("unknown"))
            continue;
        const QString prefix = QStringLiteral("marks[%1][").arg(n++);
        params.emplace_back(prefix + QStringLiteral("userid]"), attendanceText(entry.value("userid", Json())));
        params.emplace_back(prefix + QStringLiteral("status]"), attendanceText(entry.value("status", Json())));
        params.emplace_back(prefix + QStringLiteral("note]"), attendanceText(entry.value("note", Json())));
    }
    return params;
}

AttendanceMarkCheck checkAttendanceMark(const Json &session, const Json &item)
{
    using Verdict = AttendanceMarkCheck::Verdict;
    const Json *entries = session.is_object() ? json::present(session, "entries") : nullptr;
    // A single malformed entry makes the whole answer incomplete. Otherwise the search below could
    // throw in value(), or report a student as gone because of a damaged list.
    if (!entries || !entries->is_array()
        || !std::all_of(entries->begin(), entries->end(), [](const Json &entry) { return entry.is_object(); }))
        return {Verdict::incomplete, {}};
    const qint64 userId = attendanceInteger(attendanceField(item, "userid"));
    const Json *server = nullptr;
    for (const Json &entry : *entries) {
        if (attendanceInteger(entry.value("userid", Json())) == userId) {
            server = &entry;
            break;
        }
    }
    if (!server)
        return {Verdict::leftJournal, {}};
    // The queued revision is the one the mark was based on. With 4 queued, a server at 5 with the
    // same status and note means the mark is already there; at 5 with other values it is a
    // conflict; at 4 the mark can be sent. This test has to precede the conflict test, which would
    // otherwise catch the mark already applied.
    const qint64 mine = attendanceInteger(attendanceField(item, "revision"));
    const qint64 theirs = attendanceInteger(server->value("revision", Json()));
    if (server->value("status", Json()) == attendanceField(item, "status")
        && server->value("note", Json()) == attendanceField(item, "note") && theirs > mine)
        return {Verdict::applied, {}};
    if (theirs != mine) {
        Json conflict = Json::object();
        // The revision kept here is what resolveAttendanceConflict() later takes over as the
        // mark's new base.
        for (const char *name : {"userid", "fullname", "status", "revision", "note"})
            conflict[name] = server->value(name, Json());
        return {Verdict::conflict, std::move(conflict)};
    }
    return {Verdict::send, {}};
}

std::optional<QString> attendanceTeacherDecision(const Json &item)
{
    if (!isAttendanceItem(item, "mark"))
        return std::nullopt;
    // A conflict stays until the teacher settles it, whatever a later run's error says.
    if (json::present(item, "conflict"))
        return attendanceOtherMarkText();
    // The stored error text itself serves as the marker, so rewording attendanceLeftJournalText()
    // would stop items saved with the old wording from being recognised.
    if (attendanceText(item.value("error", Json())) == attendanceLeftJournalText())
        return attendanceLeftJournalText();
    return std::nullopt;
}

// Repeating a request is harmless: a known request id with the same course, group and title
// returns the stored journal and changes nothing, while a differing one fails. The checks all come
// before the first write, so a failure leaves the document untouched.
TeacherResult<Json> addLocalJournal(Json &doc, const LocalJournalRequest &request)
{
    using R = TeacherResult<Json>;
    const Json journals = attendanceField(doc, "journals");
    // The lowest id in use, by name or by field: a new journal goes below it whatever the
    // sequence says, so that none is ever written over.
    qint64 lowest = 0;
    if (journals.is_object()) {
        for (const auto &[name, journal] : journals.items()) {
            bool numeric = false;
            const qint64 named = QString::fromStdString(name).toLongLong(&numeric);
            for (const qint64 id : {numeric ? named : qint64(0), attendanceInteger(attendanceField(journal, "id"))}) {
                // Ids below the allowed range are ignored; counting one would make every new
                // journal fail for want of an id. Names that are not numbers count as 0 and change
                // nothing.
                if (id >= -kMaxLocalJournalId)
                    lowest = std::min(lowest, id);
            }
            if (!journal.is_object() || attendanceText(journal.value("requestid", Json())) != request.requestId)
                continue;
            if (attendanceText(journal.value("courseid", Json())) == request.course
                && attendanceText(journal.value("groupid", Json())) == request.group
                && attendanceText(journal.value("title", Json())) == request.title)
                return R::ok(journal);
            return R::fail(TeacherFailure::state(kChangedRepeat));
        }
    }
    const qint64 seq = attendanceInteger(attendanceField(doc, "sequence"));
    // Takes the lower of two candidates. Sequence 4 offers -5 and a lowest id of -7 offers -8, so
    // -8 is used and the sequence becomes 8. With sequence 2 and no journals left the result is
    // -3, so ids of removed journals are not reused. An unusable sequence offers -1 and leaves the
    // decision to the ids found.
    const qint64 next = std::min(seq >= 0 && seq < kMaxLocalJournalId ? -(seq + 1) : qint64(-1), lowest - 1);
    if (next < -kMaxLocalJournalId)
        return R::fail(TeacherFailure::state(kNoLocalId));
    const qint64 id = next;
    if (!journals.is_object())
        doc["journals"] = Json::object();
    doc["sequence"] = -id;
    Json journal = {{"id", id},
                    {"courseid", request.course.toLongLong()},
                    {"title", jsonText(request.title)},
                    {"requestid", jsonText(request.requestId)},
                    {"groupid", request.group.toLongLong()},
                    {"groupname", jsonText(request.groupName)},
                    {"expires", request.now},
                    {"timecreated", request.now},
                    {"closed", true},
                    {"code", ""},
                    {"localonly", true},
                    {"pending", true},
                    {"entries", request.entries}};
    doc["journals"][std::to_string(id)] = journal;
    // The queue item carries only the journal's id and title. attendanceImportParams() reads the
    // marks from the journal, so those made after this point can still go out with the import.
    attendanceQueue(doc).push_back(
        Json{{"key", jsonText(request.importKey)}, {"kind", "import"}, {"sessionid", id}, {"title", jsonText(request.title)}});
    return R::ok(std::move(journal));
}

// A mark for a local journal changes the journal's own entries and adds nothing to the queue, as
// the import carries it. A mark for a site session becomes a queue item, replacing the earlier one
// for the same student and session.
TeacherResult<std::monostate> queueAttendanceMark(Json &doc, const QueuedAttendanceMark &mark)
{
    using R = TeacherResult<std::monostate>;
    if (mark.sessionId < 0) {
        if (!doc.contains("journals") || !doc["journals"].contains(std::to_string(mark.sessionId)))
            return R::fail(TeacherFailure::state(attendanceNoJournalText()));
        Json &journal = doc["journals"][std::to_string(mark.sessionId)];
        if (!journal.is_object())
            return R::fail(TeacherFailure::state(attendanceNoJournalText()));
        // Once the import has been attempted the site may already hold it, and a mark written into
        // the journal now might never reach the site.
        if (attendanceFlag(journal, "attempted"))
            return R::fail(TeacherFailure::state(kImportSent));
        markEntries(journal, mark.userId, mark.status, mark.note);
        return R::ok({});
    }
    Json &queue = attendanceQueue(doc);
    const Json *earlier = nullptr;
    for (const Json &item : queue) {
        if (isMarkOf(item, mark.sessionId, mark.userId)) {
            earlier = &item;
            break;
        }
    }
    // The outcome of an attempted send is unknown, so its item must stay as it is until it has
    // been checked against the server.
    if (earlier && attendanceFlag(*earlier, "attempted"))
        return R::fail(TeacherFailure::state(kMarkSent));
    // A changed mark keeps the revision of the first one. If that was based on 3 and the view has
    // since loaded 5, the item stays at 3, so checkAttendanceMark() still notices what changed on
    // the server in between. It must be read before the loop below, which moves items out of the
    // queue that `earlier` points into.
    const qint64 base = earlier ? attendanceInteger(earlier->value("revision", Json())) : mark.revision;
    Json kept = Json::array();
    for (Json &item : queue) {
        if (!isMarkOf(item, mark.sessionId, mark.userId))
            kept.push_back(std::move(item));
    }
    // Built afresh, so a conflict or error on the replaced item is not carried over.
    kept.push_back(Json{{"key", jsonText(mark.key)},
                        {"kind", "mark"},
                        {"sessionid", mark.sessionId},
                        {"userid", mark.userId},
                        {"revision", base},
                        {"status", mark.status},
                        {"note", mark.note},
                        {"title", mark.title}});
    queue = std::move(kept);
    return R::ok({});
}

void confirmAttendanceItem(Json &doc, const QString &key, const Json &answer, bool import, qint64 journal,
                           const QString &saved)
{
    // The item leaves the queue even when the answer has no usable id; only the cache and the
    // journal's link to the server depend on that id.
    removeAttendanceItem(doc, key);
    const Json *id = json::present(answer, "id");
    if (!id || !id->is_number_integer())
        return;
    const qint64 sessionId = id->get<qint64>();
    if (!doc.contains("cache") || !doc["cache"].is_object())
        doc["cache"] = Json::object();
    // The answer is stored under the session's read key.
    doc["cache"][jsonText(TeacherCacheLifecyclePolicy::sessionReadKey(QString::number(sessionId)))] =
        Json{{"saved", jsonText(saved)}, {"data", answer}};
    // The journal itself stays in the document; "serverid" is what takes it out of
    // attendanceListWithJournals().
    if (import && doc.contains("journals") && doc["journals"].contains(std::to_string(journal))
        && doc["journals"][std::to_string(journal)].is_object())
        doc["journals"][std::to_string(journal)]["serverid"] = sessionId;
}

TeacherResult<std::monostate> resolveAttendanceConflict(Json &doc, const QString &key, bool keepMine)
{
    using R = TeacherResult<std::monostate>;
    Json *item = attendanceItem(doc, key);
    if (!item)
        return R::fail(TeacherFailure::argument(QStringLiteral("No queued write has the key %1.").arg(key)));
    if (!json::present(*item, "conflict"))
        return R::fail(TeacherFailure::state(kNoConflict));
    if (!keepMine) {
        // Giving up the queued mark is enough to accept the server's. `item` is dangling after
        // this call.
        removeAttendanceItem(doc, key);
        return R::ok({});
    }
    (*item)["revision"] = attendanceField((*item)["conflict"], "revision");
    // The conflict may go only now that its revision has been copied. A mark based on 4 against a
    // server at 6 now counts as based on 6, so the next check lets it be sent, unless the server
    // has moved on again, which gives a new conflict. Without "attempted", queueAttendanceMark()
    // accepts changes to the mark again.
    item->erase("conflict");
    item->erase("error");
    item->erase("attempted");
    return R::ok({});
}

} // namespace kelmor::teacher
