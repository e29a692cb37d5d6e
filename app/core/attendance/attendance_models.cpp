/*
 * Reads the JSON replies of the attendance functions into models and derives the counts shown from
 * them. Each fromJson reads its fields through a JsonReader, tests the reader before relying on
 * them, and only then converts times, statuses and nested arrays. Errors are returned as values,
 * and one bad item fails the session, report or page around it. The status names in statusName()
 * serve three ways: as values sent, as values read and as the keys of the report's counts.
 */
#include "core/attendance/attendance_models.h"

#include "core/network/models/model_reading.h"

#include <cmath>
#include <limits>

namespace kelmor {

using namespace model_reading;

namespace {

constexpr auto kExact = json::KeyMatch::Exact;

const QString &statusName(AttendanceStatus status)
{
    // Indexed by the numeric value of the status, so the order here must follow the enumerators.
    // The array is static, which keeps the returned references valid.
    static const std::array<QString, 6> names = {
        QStringLiteral("unknown"), QStringLiteral("present"), QStringLiteral("partial"),
        QStringLiteral("late"),    QStringLiteral("excused"), QStringLiteral("absent"),
    };
    return names[std::size_t(status)];
}

// True for the value true and for the number 1 (1.0 included); false for anything else.
bool trueOrOne(const Json *value)
{
    // A null pointer stands for a missing key and counts as false.
    if (!value)
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    // A string such as "1" is not a number and gives false.
    return value->is_number() && value->get<double>() == 1.0;
}

// True only for the value true.
bool strictlyTrue(const Json *value)
{
    return value && value->is_boolean() && value->get<bool>();
}

// Whole seconds since the epoch as an instant; nothing when the microseconds would not fit.
std::optional<DateTime> fromEpochSeconds(qint64 seconds, bool utc)
{
    // Tested before the multiplication, since signed overflow is undefined. The limit is
    // 9'223'372'036'854 seconds either way; one more is refused.
    constexpr qint64 limit = std::numeric_limits<qint64>::max() / 1'000'000;
    if (seconds > limit || seconds < -limit)
        return std::nullopt;
    return DateTime::fromMicrosecondsSinceEpoch(seconds * 1'000'000, utc);
}

JsonModelError outOfRange(const char *key)
{
    return JsonModelError{JsonModelError::Kind::format, QString::fromLatin1(key),
                          QStringLiteral("seconds out of range")};
}

// Every item of the array under `key` read with `read`.
template <typename T, typename Read>
ModelResult<std::vector<T>> itemsOf(const Json &array, const char *key, Read read)
{
    return readItems<T>(array, QString::fromLatin1(key), read);
}

} // namespace

QString nameOf(AttendanceStatus status)
{
    return statusName(status);
}

// The switch names each status without a default; a value outside the enumerators falls through to
// the empty text at the end.
QString labelOf(AttendanceStatus status)
{
    switch (status) {
    case AttendanceStatus::unknown:
        return QStringLiteral("Не отмечен");
    case AttendanceStatus::present:
        return QStringLiteral("Присутствует");
    case AttendanceStatus::partial:
        return QStringLiteral("Часть пары");
    case AttendanceStatus::late:
        return QStringLiteral("Опоздал");
    case AttendanceStatus::excused:
        return QStringLiteral("Уважительная причина");
    case AttendanceStatus::absent:
        return QStringLiteral("Отсутствует");
    }
    return QString();
}

std::optional<AttendanceStatus> attendanceStatusFromName(const QString &name)
{
    // The comparison is exact and case-sensitive: "late" is found, "Late" is not.
    for (const AttendanceStatus status : allAttendanceStatuses) {
        if (statusName(status) == name)
            return status;
    }
    return std::nullopt;
}

ModelResult<AttendanceEntry> AttendanceEntry::fromJson(const Json &object)
{
    using R = ModelResult<AttendanceEntry>;
    json::JsonReader r(object, kExact);
    AttendanceEntry entry;
    entry.userid = r.requireInt("userid");
    entry.fullname = r.requireString("fullname");
    const QString status = r.requireString("status");
    entry.revision = r.requireInt("revision");
    entry.note = r.optString("note").value_or(QString());
    // One test covers all the reads above, so none of their values may be relied on before it.
    if (!r.ok())
        return R::fail(errorOf(r));
    const auto known = attendanceStatusFromName(status);
    // A name outside the table is an error and is not turned into AttendanceStatus::unknown, which
    // has a name of its own. It therefore fails the whole session that holds the entry.
    if (!known) {
        return R::fail(JsonModelError{JsonModelError::Kind::format, QStringLiteral("status"),
                                      QStringLiteral("unknown attendance status \"") + status + u'"'});
    }
    entry.status = *known;
    return R::ok(std::move(entry));
}

// Counts present, late and partial marks; excused, absent and unknown ones are left out.
int AttendanceSession::confirmed() const
{
    return int(std::count_if(entries.begin(), entries.end(), [](const AttendanceEntry &entry) {
        return entry.status == AttendanceStatus::present || entry.status == AttendanceStatus::late
               || entry.status == AttendanceStatus::partial;
    }));
}

ModelResult<AttendanceSession> AttendanceSession::fromJson(const Json &object)
{
    using R = ModelResult<AttendanceSession>;
    json::JsonReader r(object, kExact);
    AttendanceSession session;
    session.id = r.requireInt("id");
    // The course id is demanded of the reply but not kept in the session.
    r.requireInt("courseid");
    session.title = r.requireString("title");
    const qint64 expires = r.requireInt("expires");
    // `closed` may arrive as true or as 1, whereas `localonly` and `pending` below accept only
    // true. A missing key means false for all three.
    session.closed = trueOrOne(r.find("closed"));
    session.code = r.optString("code").value_or(QString());
    session.localonly = strictlyTrue(r.find("localonly"));
    session.pending = strictlyTrue(r.find("pending"));
    r.optInt("groupid");
    session.groupname = r.optString("groupname").value_or(QString());
    session.coursename = r.optString("coursename").value_or(QString());
    r.optInt("timecreated");
    const std::optional<qint64> servertime = r.optInt("servertime");
    const Json &entries = r.requireArray("entries");
    // `entries` is a reference obtained from the reader, so it is not walked until this test has
    // shown that the array was there.
    if (!r.ok())
        return R::fail(errorOf(r));

    const auto expiresAt = fromEpochSeconds(expires, true);
    if (!expiresAt)
        return R::fail(outOfRange("expires"));
    session.expires = *expiresAt;
    // A missing server time leaves the field empty and is no error, but one that is present and
    // out of range fails the session.
    if (servertime) {
        session.servertime = fromEpochSeconds(*servertime, true);
        if (!session.servertime)
            return R::fail(outOfRange("servertime"));
    }
    auto items = itemsOf<AttendanceEntry>(entries, "entries", &AttendanceEntry::fromJson);
    if (!items)
        return R::fail(items.error());
    session.entries = std::move(items).value();
    return R::ok(std::move(session));
}

ModelResult<AttendanceGroup> AttendanceGroup::fromJson(const Json &object)
{
    json::JsonReader r(object, kExact);
    AttendanceGroup group;
    group.id = r.requireInt("id");
    group.name = r.requireString("name");
    if (!r.ok())
        return ModelResult<AttendanceGroup>::fail(errorOf(r));
    return ModelResult<AttendanceGroup>::ok(std::move(group));
}

ModelResult<AttendanceOptions> AttendanceOptions::fromJson(const Json &object)
{
    using R = ModelResult<AttendanceOptions>;
    json::JsonReader r(object, kExact);
    // The version is judged before `groups` is read, so an outdated module gets the request to
    // update and not a complaint about a missing array. A missing version counts as 0 and is
    // refused as well.
    const qint64 version = r.optInt("version").value_or(0);
    if (!r.ok())
        return R::fail(errorOf(r));
    if (version < 2)
        return R::fail(JsonModelError::formatError(QStringLiteral("Обновите модуль посещаемости Moodle.")));

    AttendanceOptions options;
    const Json &groups = r.requireArray("groups");
    if (!r.ok())
        return R::fail(errorOf(r));
    auto items = itemsOf<AttendanceGroup>(groups, "groups", &AttendanceGroup::fromJson);
    if (!items)
        return R::fail(items.error());
    options.groups = std::move(items).value();
    options.wholeCourse = trueOrOne(r.find("wholecourse"));
    // Version 2 is accepted without partial marks; from version 3 on they are supported.
    options.supportsPartial = version > 2;
    return R::ok(std::move(options));
}

ModelResult<AttendanceAudit> AttendanceAudit::fromJson(const Json &object)
{
    using R = ModelResult<AttendanceAudit>;
    json::JsonReader r(object, kExact);
    AttendanceAudit audit;
    audit.id = r.requireInt("id");
    audit.actor = r.requireString("actor");
    audit.student = r.requireString("student");
    audit.action = r.requireString("action");
    audit.oldstatus = r.requireString("oldstatus");
    audit.newstatus = r.requireString("newstatus");
    audit.note = r.requireString("note");
    const qint64 timecreated = r.requireInt("timecreated");
    if (!r.ok())
        return R::fail(errorOf(r));
    // Passes false for `utc`, unlike the times of a session, which are made with true.
    const auto at = fromEpochSeconds(timecreated, false);
    if (!at)
        return R::fail(outOfRange("timecreated"));
    audit.timecreated = *at;
    return R::ok(std::move(audit));
}

// With 5 present, 2 late, 1 partial, 2 absent, 1 excused and 3 unknown, attended() gives 8,
// evaluated() 10 and total() 14.
qint64 AttendanceReportRow::attended() const
{
    return count(AttendanceStatus::present) + count(AttendanceStatus::late) + count(AttendanceStatus::partial);
}

// Excused and unknown marks stay out of this sum. It can be 0, so a share computed from it needs a
// test first.
qint64 AttendanceReportRow::evaluated() const
{
    return attended() + count(AttendanceStatus::absent);
}

qint64 AttendanceReportRow::total() const
{
    qint64 sum = 0;
    for (const qint64 value : counts)
        sum += value;
    return sum;
}

ModelResult<AttendanceReportRow> AttendanceReportRow::fromJson(const Json &object)
{
    using R = ModelResult<AttendanceReportRow>;
    json::JsonReader r(object, kExact);
    AttendanceReportRow row;
    row.userid = r.requireInt("userid");
    row.fullname = r.requireString("fullname");
    // The status names double as the keys of the counts, so a status added to the list is read
    // here without further code.
    for (const AttendanceStatus status : allAttendanceStatuses) {
        const std::string key = statusName(status).toStdString();
        // Integers as they are, so that large counts keep every digit; reals truncated.
        const Json *value = r.find(key);
        // A double holds whole numbers exactly only up to 2^53, so an integer must not take the
        // path through optReal below.
        if (value && value->is_number_integer()) {
            row.counts[std::size_t(status)] = r.optInt(key).value_or(0);
            continue;
        }
        const std::optional<double> real = r.optReal(key);
        // No number under this key leaves the count at its initial value.
        if (!real)
            continue;
        // 3.7 becomes 3. A real too large for a whole number ends the row at once, with the status
        // name as the key of the error.
        const auto whole = wholeNumber(std::trunc(*real));
        if (!whole) {
            return R::fail(JsonModelError{JsonModelError::Kind::format, statusName(status),
                                          QStringLiteral("count out of range")});
        }
        row.counts[std::size_t(status)] = *whole;
    }
    // Comes after the loop so that it covers the counts as well as the id and the name.
    if (!r.ok())
        return R::fail(errorOf(r));
    return R::ok(std::move(row));
}

ModelResult<AttendanceReport> AttendanceReport::fromJson(const Json &object)
{
    using R = ModelResult<AttendanceReport>;
    json::JsonReader r(object, kExact);
    AttendanceReport report;
    report.sessions = r.requireInt("sessions");
    const Json &rows = r.requireArray("rows");
    if (!r.ok())
        return R::fail(errorOf(r));
    auto items = itemsOf<AttendanceReportRow>(rows, "rows", &AttendanceReportRow::fromJson);
    if (!items)
        return R::fail(items.error());
    report.rows = std::move(items).value();
    return R::ok(std::move(report));
}

ModelResult<AttendancePage<AttendanceSession>> readAttendanceSessionPage(const Json &object)
{
    using R = ModelResult<AttendancePage<AttendanceSession>>;
    json::JsonReader r(object, kExact);
    AttendancePage<AttendanceSession> page;
    const Json &sessions = r.requireArray("sessions");
    // The key may be missing here and then gives 0, while the audit page requires it.
    page.nextBeforeId = r.optInt("nextbeforeid").value_or(0);
    const std::optional<QString> saved = r.optString("offline_saved");
    if (!r.ok())
        return R::fail(errorOf(r));
    // The result is stored without a test, so a text that does not parse does not fail the page.
    if (saved)
        page.offlineSaved = DateTime::tryParse(*saved);
    auto items = itemsOf<AttendanceSession>(sessions, "sessions", &AttendanceSession::fromJson);
    if (!items)
        return R::fail(items.error());
    page.items = std::move(items).value();
    return R::ok(std::move(page));
}

ModelResult<AttendancePage<AttendanceAudit>> readAttendanceAuditPage(const Json &object)
{
    using R = ModelResult<AttendancePage<AttendanceAudit>>;
    json::JsonReader r(object, kExact);
    AttendancePage<AttendanceAudit> page;
    const Json &events = r.requireArray("events");
    page.nextBeforeId = r.requireInt("nextbeforeid");
    if (!r.ok())
        return R::fail(errorOf(r));
    auto items = itemsOf<AttendanceAudit>(events, "events", &AttendanceAudit::fromJson);
    if (!items)
        return R::fail(items.error());
    // Assigned only once every event has been read; a page is returned whole or not at all.
    page.items = std::move(items).value();
    return R::ok(std::move(page));
}

} // namespace kelmor
