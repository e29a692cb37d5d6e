/*
 * Holds the repository's pure rules for calendar windows and forum and group replies, none of
 * which sends a request here. A calendar read gets its day boundaries, its cleaned course ids and
 * a cache key built from both. For forum and group reads one table says which functions are
 * supported and which keys of their answers are kept. communicationSnapshot uses the table to
 * reduce an answer, and communicationReads lists its functions, so the two can't drift apart.
 */
#include "teacher_app/data/teacher_repository.h"

#include "teacher_app/data/teacher_live_replies.h"

#include <nlohmann/json.hpp>

#include <QStringList>

#include <algorithm>
#include <array>
#include <chrono>
#include <initializer_list>

namespace kelmor::teacher {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

struct SnapshotShape {
    const char *function;
    // Also the key under which the reduced rows are put back, so a snapshot has the same outer
    // form as the answer it came from.
    const char *listKey; // nullptr: the answer object itself is the one row
    std::vector<const char *> keys;
};

// A new row both allows the function as a read and sets what survives of its answer. A key not
// listed here is dropped without an error, so code that needs another field must have it added
// first.
const std::vector<SnapshotShape> &snapshotShapes()
{
    static const std::vector<SnapshotShape> shapes{
        {"core_group_get_course_groups", "data", {"id", "name"}},
        {"mod_forum_get_forums_by_courses", "data", {"id", "cmid", "course", "name", "type", "cancreatediscussions"}},
        {"mod_forum_get_forum_discussions",
         "discussions",
         {"id", "discussion", "name", "numreplies", "userfullname", "groupid"}},
        {"mod_forum_get_discussion_posts",
         "posts",
         {"id", "subject", "message", "isprivatereply", "author", "capabilities", "timecreated"}},
        {"core_group_get_activity_groupmode", nullptr, {"groupmode"}},
        {"core_group_get_activity_allowed_groups", "groups", {"id", "name"}},
    };
    return shapes;
}

Json keptKeys(const Json &row, const std::vector<const char *> &keys)
{
    Json kept = Json::object();
    for (const char *key : keys) {
        // A key the row lacks stays missing, while one that is null is kept as null; readers of a
        // snapshot must expect both.
        if (const auto it = row.find(key); it != row.end())
            kept[key] = *it;
    }
    return kept;
}

// `row[key]` reduced to its `inner` members: an empty object when the row has none.
TeacherResult<std::monostate> narrowObject(Json &row, const char *key, std::initializer_list<const char *> inner)
{
    const auto it = row.find(key);
    if (it == row.end()) {
        row[key] = Json::object();
        return TeacherResult<std::monostate>::ok();
    }
    // Null is not an object either, so a member that is there but null fails, while a missing one
    // became an empty object above.
    if (!it->is_object())
        return TeacherResult<std::monostate>::fail(
            TeacherFailure::type(QStringLiteral("%1: expected an object").arg(QLatin1String(key))));
    // Built apart and moved in after the loop, because the loop still reads from the object it
    // replaces.
    Json narrowed = Json::object();
    for (const char *name : inner) {
        if (const auto value = it->find(name); value != it->end())
            narrowed[name] = *value;
    }
    *it = std::move(narrowed);
    return TeacherResult<std::monostate>::ok();
}

TeacherFailure notAnObject(const char *what)
{
    return TeacherFailure::type(QStringLiteral("%1: expected an object").arg(QLatin1String(what)));
}

} // namespace

// Midnight in Moscow as a UTC instant, three hours before UTC midnight: any time on the 10th gives
// 21:00 UTC on the 9th. Only the year, month and day as the date reads them count; its hour and
// its UTC flag play no part.
DateTime TeacherRepository::calendarBoundary(const DateTime &date)
{
    return DateTime::utc(date.year(), date.month(), date.day()).subtract(std::chrono::hours(3));
}

TeacherResult<std::vector<qint64>> TeacherRepository::calendarCourseIds(const std::vector<qint64> &ids)
{
    if (std::any_of(ids.begin(), ids.end(), [](qint64 id) { return id < 1; }))
        return TeacherResult<std::vector<qint64>>::fail(
            TeacherFailure::argument(QStringLiteral("Expected positive course ids")));
    std::vector<qint64> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    // std::unique removes only neighbours that are equal, so the sort must come first: 7, 3, 7
    // becomes 3, 7, 7 and then 3, 7. An empty list passes and stays empty.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return TeacherResult<std::vector<qint64>>::ok(std::move(sorted));
}

TeacherResult<QString> TeacherRepository::calendarCacheKey(const std::vector<qint64> &ids, const DateTime &from,
                                                           const DateTime &until)
{
    // The sorted ids without repeats go into the key, so the same courses in another order find
    // the same cache entry.
    TeacherResult<std::vector<qint64>> courseIds = calendarCourseIds(ids);
    if (courseIds.isError())
        return TeacherResult<QString>::fail(courseIds.error());
    const qint64 start = calendarBoundary(from).microsecondsSinceEpoch() / 1000000;
    const qint64 end = calendarBoundary(until).microsecondsSinceEpoch() / 1000000;
    // Both boundaries lie at the same hour of a UTC day, so the division leaves no rest. The end
    // date is not part of the window: from the 10th until the 17th is seven days, and the same
    // date twice is 0 and refused, as is an end before the start.
    const qint64 days = (end - start) / kSecondsPerDay;
    if (days < 1 || days > 7)
        return TeacherResult<QString>::fail(
            TeacherFailure::argument(QStringLiteral("Calendar window must contain one to seven Moscow dates")));
    QStringList idTexts;
    for (qint64 id : courseIds.value())
        idTexts.append(QString::number(id));
    return TeacherResult<QString>::ok(QStringLiteral("calendar:%1:%2:%3").arg(idTexts.join(u','))
                                          .arg(start)
                                          .arg(end));
}

// Checks in order that the function is in the table, that the answer is an object and that it is
// within bounds, and only then copies anything. One bad row fails the whole snapshot, so a caller
// never takes a shortened list for a full one.
TeacherResult<Json> TeacherRepository::communicationSnapshot(const QString &function, const Json &result)
{
    using R = TeacherResult<Json>;
    const std::string name = json::toStd(function);
    const auto shape = std::find_if(snapshotShapes().begin(), snapshotShapes().end(),
                                    [&](const SnapshotShape &s) { return name == s.function; });
    if (shape == snapshotShapes().end())
        return R::fail(TeacherFailure::argument(QStringLiteral("Not a supported read")));
    if (!result.is_object())
        return R::fail(notAnObject("result"));
    if (!live_replies::withinBounds(result))
        return R::fail(live_replies::beyondBounds(shape->listKey ? shape->listKey : "result"));
    if (!shape->listKey)
        return R::ok(keptKeys(result, shape->keys));

    Json rows = Json::array();
    // A missing or null list is read as no rows; the snapshot still gets the key with an empty
    // array.
    if (const auto list = result.find(shape->listKey); list != result.end() && !list->is_null()) {
        if (!list->is_array())
            return R::fail(TeacherFailure::type(QStringLiteral("%1: expected a list").arg(QLatin1String(shape->listKey))));
        const bool posts = name == "mod_forum_get_discussion_posts";
        for (const Json &row : *list) {
            if (!row.is_object())
                return R::fail(notAnObject(shape->listKey));
            Json kept = keptKeys(row, shape->keys);
            if (posts) {
                // The author's id and the time a post was stored let a check of a send
                // tell the teacher's new post from an older one of the same text.
                TeacherResult<std::monostate> narrowed = narrowObject(kept, "author", {"fullname", "id"});
                // The second narrowing runs only if the first went well, so that an error about
                // the author is not overwritten.
                if (narrowed.isOk())
                    narrowed = narrowObject(kept, "capabilities", {"reply"});
                if (narrowed.isError())
                    return R::fail(narrowed.error());
            }
            rows.push_back(std::move(kept));
        }
    }
    Json snapshot = Json::object();
    snapshot[shape->listKey] = std::move(rows);
    if (name == "core_group_get_activity_allowed_groups") {
        const auto all = result.find("canaccessallgroups");
        // Null stands for an answer without this flag, so the key is there in each snapshot of
        // this function and "not told" stays apart from false.
        snapshot["canaccessallgroups"] = all == result.end() ? Json() : *all;
    }
    return R::ok(std::move(snapshot));
}

const QStringList &TeacherRepository::communicationReads()
{
    static const QStringList reads = [] {
        QStringList names;
        for (const SnapshotShape &shape : snapshotShapes())
            names.append(QLatin1String(shape.function));
        return names;
    }();
    return reads;
}

// Kept apart from the table of reads: neither name is in it, so communicationSnapshot refuses
// both.
const QStringList &TeacherRepository::communicationWrites()
{
    static const QStringList writes{QStringLiteral("mod_forum_add_discussion"),
                                    QStringLiteral("mod_forum_add_discussion_post")};
    return writes;
}

// Fails at once with an unsupported error and ignores the assignment. The co_return makes it a
// coroutine, so callers await it and handle the failure like any other result.
QCoro::Task<TeacherResult<TeacherGradingDefinition>> TeacherRepository::gradingDefinition(TeachingAssignment)
{
    co_return TeacherResult<TeacherGradingDefinition>::fail(
        TeacherFailure::unsupported(QStringLiteral("Grading definitions are not read by this backend")));
}

} // namespace kelmor::teacher
