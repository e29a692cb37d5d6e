// The grades' calls of the Moodle client (GradesApi): the tolerant read with its kept copy,
// the copy itself, and the strict read of the student's own rows.

#include "features/elearning/grades/grades_api.h"

#include "core/async/stale_session_exception.h"
#include "core/json/json_reader.h"
#include "features/elearning/client/moodle_values.h"

namespace kelmor {

namespace {

const QString kGradesFunction = QStringLiteral("gradereport_user_get_grade_items");
const QString kNoGrades = QStringLiteral("Moodle не вернул оценки курса.");
const QString kGradesNotConfirmed = QStringLiteral("ЭОС не подтвердила оценки студента в этом курсе.");

MoodleParams gradeParams(qint64 courseId, qint64 userId)
{
    return {{QStringLiteral("courseid"), QString::number(courseId)}, {QStringLiteral("userid"), QString::number(userId)}};
}

// getGradeItems writes and getCachedGradeItems reads under this key, so both must build it here;
// course 42 gives "grades_42". Changing the form leaves existing copies unfound.
QString gradesKey(qint64 courseId)
{
    return QStringLiteral("grades_") + QString::number(courseId);
}

// Every element of `items` read as a grade item; `list` names the list in a failure.
MoodleResult<QList<MoodleGradeItem>> readGradeItems(const Json &items, const QString &list)
{
    using R = MoodleResult<QList<MoodleGradeItem>>;
    QList<MoodleGradeItem> read;
    qsizetype index = 0;
    for (const Json &element : items) {
        // The index moves on while the path is built, so the first element is named [0] and each
        // later return already has its own position.
        const QString where = list + u'[' + QString::number(index++) + u']';
        // Unlike the forum lists, which skip such elements, one element that is not an object
        // fails the whole read.
        if (!element.is_object())
            return R::fail(MoodleFailure::typeError(where, QStringLiteral("object"), element));
        ModelResult<MoodleGradeItem> item = MoodleGradeItem::fromJson(element);
        if (item.isError())
            return R::fail(MoodleFailure::fromModelError(item.error().within(where)));
        read.append(std::move(item).value());
    }
    return R::ok(read);
}

} // namespace

GradesApi::GradesApi(ElearningApiClient &client)
    : m_client(client)
{
}

QCoro::Task<MoodleResult<QList<MoodleGradeItem>>> GradesApi::getGradeItems(qint64 courseId)
{
    using R = MoodleResult<QList<MoodleGradeItem>>;
    // The client may be destroyed while this coroutine waits. The pointer then becomes null, so it
    // has to be tested after a wait and before m_client is used again.
    QPointer<ElearningApiClient> self(&m_client);
    // Taken before the first wait: the copy belongs to the session the call began in.
    const std::optional<SessionSnapshot> snapshot = m_client.currentSnapshot();
    // The coroutine holds its own share of the scope, so the session can still be checked after
    // the waits without going through the client.
    const std::shared_ptr<SessionScope> scope = m_client.dependencies().sessionScope;
    // From here on, exceptions, including the stale-session ones thrown below, end in the catch
    // and reach the caller as an ApiFailure.
    try {
        QCoro::Task<MoodleResult<std::optional<qint64>>> asking = m_client.getCurrentUserId();
        const MoodleResult<std::optional<qint64>> user = co_await std::move(asking);
        if (user.isError())
            co_return R::fail(user.error().toApiFailure());
        if (!user.value())
            co_return R::ok({});
        // The returns above use only local values; the next step calls the client, so it must
        // still exist.
        if (!self)
            throw StaleSessionException::instance();

        QCoro::Task<MoodleResult<Json>> calling = m_client.postMoodleFunction(kGradesFunction, gradeParams(courseId, *user.value()), {});
        const MoodleResult<Json> reply = co_await std::move(calling);
        if (reply.isError())
            co_return R::fail(reply.error().toApiFailure());
        const Json *usergrades = json::present(reply.value(), "usergrades");
        // At least one entry is needed and only the first is read. getOwnGradeRows is stricter and
        // accepts exactly one.
        if (!usergrades || !usergrades->is_array() || usergrades->empty())
            co_return R::fail(ApiFailure(ApiFailureKind::contract, kNoGrades));
        const Json &first = usergrades->front();
        if (!first.is_object())
            co_return R::fail(MoodleFailure::typeError(QStringLiteral("usergrades[0]"), QStringLiteral("object"), first).toApiFailure());
        Json raw = Json::array();
        // A missing or null "gradeitems" leaves `raw` an empty array: the call succeeds with no
        // items and that empty list is kept as well. Another type is a failure.
        if (const Json *gradeitems = json::present(first, "gradeitems")) {
            if (!gradeitems->is_array())
                co_return R::fail(
                    MoodleFailure::typeError(QStringLiteral("usergrades[0].gradeitems"), QStringLiteral("array"), *gradeitems).toApiFailure());
            raw = *gradeitems;
        }
        // The items are read before anything is stored, so a reply that does not parse cannot
        // replace the copy kept earlier.
        MoodleResult<QList<MoodleGradeItem>> items = readGradeItems(raw, QStringLiteral("usergrades[0].gradeitems"));
        if (items.isError())
            co_return R::fail(items.error().toApiFailure());

        // Without a snapshot there is no session to store for, so the items are returned and
        // nothing is kept.
        if (snapshot) {
            // The session may have changed during the request. No result is taken here, so only an
            // exception can stop the write, and the catch below turns it into a failure. The
            // client is tested next, before it is called.
            scope->ensureCurrent(*snapshot);
            if (!self)
                throw StaleSessionException::instance();
            // The inner pair makes an object with one member, "items", the shape
            // getCachedGradeItems looks for. `raw` is moved from here and must not be used
            // afterwards.
            QCoro::Task<MoodleResult<Unit>> caching =
                m_client.cacheReadMetadata(gradesKey(courseId), Json{{"items", std::move(raw)}}, snapshot);
            const MoodleResult<Unit> cached = co_await std::move(caching);
            // A failed write fails the whole call, even though the items were already read.
            if (cached.isError())
                co_return R::fail(cached.error().toApiFailure());
        }
        co_return items;
    } catch (...) {
        co_return R::fail(ApiFailure::fromException(std::current_exception()));
    }
}

QCoro::Task<MoodleResult<std::optional<QList<MoodleGradeItem>>>> GradesApi::getCachedGradeItems(qint64 courseId)
{
    using R = MoodleResult<std::optional<QList<MoodleGradeItem>>>;
    QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading = m_client.readMetadata(gradesKey(courseId));
    const MoodleResult<std::optional<MoodleMetadataSnapshot>> stored = co_await std::move(reading);
    if (stored.isError())
        co_return R::fail(stored.error());
    // No copy is told apart from a copy without items: the first gives an empty optional, the
    // second an optional holding an empty list.
    if (!stored.value())
        co_return R::ok(std::nullopt);
    const Json &data = stored.value()->data;
    const auto items = data.find("items");
    // find() gives end() when the data is not an object too. A missing "items" is reported as if
    // it were null, because there is no element to describe.
    if (items == data.end() || !items->is_array())
        co_return R::fail(MoodleFailure::typeError(QStringLiteral("items"), QStringLiteral("array"),
                                    items == data.end() ? Json(nullptr) : *items));
    MoodleResult<QList<MoodleGradeItem>> read = readGradeItems(*items, QStringLiteral("items"));
    if (read.isError())
        co_return R::fail(read.error());
    co_return R::ok(std::move(read).value());
}

QCoro::Task<MoodleResult<QList<Json>>> GradesApi::getOwnGradeRows(qint64 courseId, qint64 userId)
{
    using R = MoodleResult<QList<Json>>;
    // There is no try block in this method, so stale-session exceptions reach the awaiting caller
    // as such, unlike in getGradeItems.
    if (userId <= 0)
        throw StaleSessionException::instance();
    QPointer<ElearningApiClient> self(&m_client);
    QCoro::Task<MoodleResult<std::optional<qint64>>> asking = m_client.getCurrentUserId();
    const MoodleResult<std::optional<qint64>> current = co_await std::move(asking);
    if (current.isError())
        co_return R::fail(current.error());
    // The optional is tested before it is dereferenced, and the client is tested here because the
    // next step calls it.
    if (!current.value() || *current.value() != userId || !self)
        throw StaleSessionException::instance();

    QCoro::Task<MoodleResult<Json>> calling =
        m_client.postMoodleFunction(kGradesFunction, gradeParams(courseId, userId), MoodleCallOptions{false, false});
    const MoodleResult<Json> reply = co_await std::move(calling);
    if (reply.isError())
        co_return R::fail(reply.error());

    // find() on a value that is not an object gives end(), so a reply of another shape ends as
    // "not confirmed" in the first test.
    const Json &value = reply.value();
    const ApiFailure notConfirmed(ApiFailureKind::contract, kGradesNotConfirmed);
    const auto usergrades = value.find("usergrades");
    if (usergrades == value.end() || !usergrades->is_array() || usergrades->size() != 1 || !usergrades->front().is_object())
        co_return R::fail(notConfirmed);
    // A missing "warnings" or an empty array passes. Anything else refuses the rows, including
    // null, which throwFirstWarning in the forum code lets through.
    if (const auto warnings = value.find("warnings");
        warnings != value.end() && !(warnings->is_array() && warnings->empty()))
        co_return R::fail(notConfirmed);
    const Json &row = usergrades->front();
    const auto rowUser = row.find("userid");
    // An empty optional never equals a number, so a user id that cannot be read as a whole number
    // is refused like a wrong one.
    if (rowUser == row.end() || moodle_values::wholeNumber(*rowUser) != userId)
        co_return R::fail(notConfirmed);
    // The course id is checked only when given: missing or null passes, a different or unreadable
    // one does not.
    if (const Json *rowCourse = json::present(row, "courseid"); rowCourse && moodle_values::wholeNumber(*rowCourse) != courseId)
        co_return R::fail(notConfirmed);
    const auto gradeitems = row.find("gradeitems");
    // A missing list is refused here, where getGradeItems takes it as empty; an empty array is
    // still accepted and gives no rows.
    if (gradeitems == row.end() || !gradeitems->is_array())
        co_return R::fail(notConfirmed);

    QList<Json> rows;
    qsizetype index = 0;
    for (const Json &element : *gradeitems) {
        if (!element.is_object())
            co_return R::fail(MoodleFailure::typeError(QStringLiteral("gradeitems[") + QString::number(index) + u']',
                                        QStringLiteral("object"), element));
        // Rows are copied as they came, without MoodleGradeItem, so the caller sees the members
        // exactly as Moodle sent them.
        rows.append(element);
        ++index;
    }
    co_return R::ok(rows);
}

} // namespace kelmor
