// The courses' calls of the Moodle client (CourseApi): the course catalog, hidden courses
// and course contents.

#include "features/elearning/courses/course_api.h"

#include "core/async/stale_session_exception.h"
#include "core/json/json_reader.h"
#include "features/elearning/client/moodle_values.h"

#include <map>
#include <vector>

namespace kelmor {

namespace {

const QString kEnrolledCoursesFunction = QStringLiteral("core_course_get_enrolled_courses_by_timeline_classification");
// This name and kPreferencesFunction serve twice: they are looked up in the site's capabilities
// and then posted, so the check and the request cannot drift apart.
const QString kCoursesByFieldFunction = QStringLiteral("core_course_get_courses_by_field");
const QString kPreferencesFunction = QStringLiteral("core_user_update_user_preferences");
const QString kContentsFunction = QStringLiteral("core_course_get_contents");

const QString kIncompleteCourseList = QStringLiteral("Moodle не вернул полный список курсов.");
const QString kInvalidCourse = QStringLiteral("Некорректный курс Moodle.");
const QString kRepeatedPage = QStringLiteral("Moodle повторил страницу каталога.");
const QString kInvalidPaging = QStringLiteral("Некорректная пагинация курсов Moodle.");
const QString kChestNotAllowed = QStringLiteral("Moodle не разрешает изменение сундука через API.");
const QString kNoContents = QStringLiteral("Moodle не вернул содержимое курса.");

// Sent as "limit" with each request. A page shorter than this without a "nextoffset" is taken as
// the last one, so the request and the end test in fetchEnrolledCourses must use the same value.
constexpr qsizetype kPageSize = 100;
constexpr int kMaxPages = 10000;
constexpr std::size_t kMaxCourses = 10000;
constexpr int kMaxRepeatedPages = 2;

// Builds the failure for a reply whose content cannot be used. The kind matters to
// getCompleteCourseCatalog: a validation failure starts its fallback to two separate lists, while
// a contract failure goes straight back to the caller.
ApiFailure contract(QString message)
{
    return ApiFailure(ApiFailureKind::contract, std::move(message));
}

// Elements that are not objects are skipped, so a malformed contact costs one teacher entry and
// not the whole course.
QList<CourseContact> contactsOf(const Json &list, const QUrl &site)
{
    QList<CourseContact> contacts;
    for (const Json &contact : list) {
        if (contact.is_object())
            contacts.append(CourseContact::fromJson(contact, site));
    }
    return contacts;
}

// The objects of a reply's or cache's "courses" list by their integer "id".
std::map<qint64, const Json *> indexById(const Json *courses)
{
    // The map points into the given JSON, so the reply or snapshot must stay alive and unchanged
    // while the index is in use. A null or non-array argument gives an empty index, and with a
    // repeated id emplace keeps the first course.
    std::map<qint64, const Json *> index;
    if (!courses || !courses->is_array())
        return index;
    for (const Json &course : *courses) {
        if (!course.is_object())
            continue;
        if (const Json *id = json::present(course, "id")) {
            if (const std::optional<qint64> whole = moodle_values::wholeNumber(*id))
                index.emplace(*whole, &course);
        }
    }
    return index;
}

// One course without contacts is enough to trigger the extra lookup for the whole list. An empty
// list gives false, so no request is made for it.
bool anyWithoutContacts(const QList<Course> &courses)
{
    return std::any_of(courses.begin(), courses.end(), [](const Course &c) { return c.contacts.isEmpty(); });
}

} // namespace

// The client is held by reference and not owned. The coroutines below that use it again after a
// suspension therefore watch it through a QPointer.
CourseApi::CourseApi(ElearningApiClient &client)
    : m_client(client)
{
}

// --- Enrolled courses -------------------------------------------------------------------

QCoro::Task<MoodleResult<QList<Course>>> CourseApi::getEnrolledCourses(QString classification)
{
    // The key is built from the state at the time of the call. Without a session and with client
    // generation 3, the "all" list has the key "null/null/3/all", so different classifications
    // also stay apart.
    const std::optional<SessionSnapshot> snapshot = m_client.currentSnapshot();
    const QString owner = snapshot ? snapshot->owner().toString() : QStringLiteral("null");
    const QString sessionGeneration = snapshot ? QString::number(snapshot->generation()) : QStringLiteral("null");
    // Both generations in the key: a request of an earlier session or client is never shared.
    const QString key = owner + u'/' + sessionGeneration + u'/' + QString::number(m_client.generation()) + u'/' + classification;
    const async::SharedTask<MoodleResult<QList<Course>>> shared =
        m_enrolledCourseRequests.join(key, [this, classification]() { return fetchEnrolledCourses(classification); });
    MoodleResult<QList<Course>> courses = co_await shared;
    co_return courses;
}

// Reads the list page by page, merges the pages by course id, turns the merged objects into models
// and stores the raw objects under "catalog_" plus the classification. The classification is taken
// by value because the coroutine still needs it after its suspensions.
QCoro::Task<MoodleResult<QList<Course>>> CourseApi::fetchEnrolledCourses(QString classification)
{
    using R = MoodleResult<QList<Course>>;
    QPointer<ElearningApiClient> self(&m_client);
    const std::optional<SessionSnapshot> snapshot = m_client.currentSnapshot();
    const std::shared_ptr<SessionScope> scope = m_client.dependencies().sessionScope;
    const QUrl siteBase = m_client.site();

    // The vector keeps the order in which ids first appeared and the map keeps the course objects.
    // The objects are copied because each page's reply is destroyed at the end of its pass.
    std::vector<qint64> order;
    std::map<qint64, Json> byId;
    qint64 offset = 0;
    int pages = 0;
    int repeats = 0;
    while (true) {
        // The client may have been destroyed while the previous page was awaited, so this has to
        // come before every new use of m_client in the loop.
        if (!self)
            throw StaleSessionException::instance();
        QCoro::Task<MoodleResult<Json>> asking = m_client.postMoodleFunction(kEnrolledCoursesFunction,
                                                                   {{QStringLiteral("classification"), classification},
                                                                    {QStringLiteral("offset"), QString::number(offset)},
                                                                    {QStringLiteral("limit"), QString::number(kPageSize)},
                                                                    {QStringLiteral("sort"), QStringLiteral("id ASC")}},
                                                                   {});
        const MoodleResult<Json> reply = co_await std::move(asking);
        if (reply.isError())
            co_return R::fail(reply.error());
        const Json &page = reply.value();
        const Json *courses = json::present(page, "courses");
        const Json *warnings = json::present(page, "warnings");
        // Any warning fails the whole read, even when courses came with it: a partial list would
        // otherwise be cached and shown as the full one.
        if (!courses || !courses->is_array() || (warnings && warnings->is_array() && !warnings->empty()))
            co_return R::fail(contract(kIncompleteCourseList));

        const std::size_t known = order.size();
        for (const Json &course : *courses) {
            const Json *id = json::present(course, "id");
            const std::optional<qint64> whole = id ? moodle_values::wholeNumber(*id) : std::nullopt;
            if (!course.is_object() || !whole)
                co_return R::fail(contract(kInvalidCourse));
            // A course that turns up on two pages keeps its first position but takes the data of
            // the later page, so overlapping pages add no duplicates.
            if (byId.find(*whole) == byId.end())
                order.push_back(*whole);
            byId[*whole] = course;
        }

        const bool empty = courses->empty();
        const Json *next = json::present(page, "nextoffset");
        const std::optional<qint64> nextOffset = next ? moodle_values::wholeNumber(*next) : std::nullopt;
        // Two ways to finish: a page of, say, 37 courses with no "nextoffset", or an empty page
        // whose "nextoffset" equals the offset just asked for. A full page of 100 without
        // "nextoffset" does not end the loop; it fails below as invalid paging, since more courses
        // may follow.
        if ((!next && qsizetype(courses->size()) < kPageSize) || (empty && nextOffset == offset))
            break;
        // Counts consecutive non-empty pages that brought no new id. Two are tolerated and the
        // third fails; a page with a new course, or an empty one, sets the count back to 0.
        repeats = (!empty && order.size() == known) ? repeats + 1 : 0;
        if (repeats > kMaxRepeatedPages)
            co_return R::fail(contract(kRepeatedPage));
        if (++pages > kMaxPages)
            co_return R::fail(contract(kRepeatedPage));
        // The offset must grow strictly, otherwise the same page would be asked for again. A
        // "nextoffset" that is not a whole number ends here too. The course limit is tested only
        // when another page would follow.
        if (!nextOffset || *nextOffset <= offset || byId.size() > kMaxCourses)
            co_return R::fail(contract(kInvalidPaging));
        offset = *nextOffset;
    }

    QList<Course> result;
    Json raw = Json::array();
    // Models are built only after paging has finished. One unreadable course fails the whole list,
    // and nothing is cached in that case.
    for (const qint64 id : order) {
        const Json &course = byId[id];
        ModelResult<Course> read = Course::fromJson(course, siteBase);
        if (read.isError())
            co_return R::fail(MoodleFailure::fromModelError(read.error()));
        result.append(std::move(read).value());
        raw.push_back(course);
    }
    // The pages took several suspensions, so the session is checked again before the list is
    // written for it. Without a session the courses are returned uncached; with one, a failed
    // cache write fails the call although the courses were read.
    if (snapshot) {
        scope->ensureCurrent(*snapshot);
        if (!self)
            throw StaleSessionException::instance();
        QCoro::Task<MoodleResult<Unit>> caching =
            m_client.cacheReadMetadata(QStringLiteral("catalog_") + classification, Json{{"courses", std::move(raw)}}, snapshot);
        const MoodleResult<Unit> cached = co_await std::move(caching);
        if (cached.isError())
            co_return R::fail(cached.error());
    }
    co_return R::ok(result);
}

// --- Complete catalog -------------------------------------------------------------------

QCoro::Task<MoodleResult<QList<Course>>> CourseApi::getCompleteCourseCatalog()
{
    using R = MoodleResult<QList<Course>>;
    // The site address and session scope are taken before the first suspension, so later steps can
    // use them without touching the client.
    QPointer<ElearningApiClient> self(&m_client);
    const std::optional<SessionSnapshot> snapshot = m_client.currentSnapshot();
    const std::shared_ptr<SessionScope> scope = m_client.dependencies().sessionScope;
    const QUrl siteBase = m_client.site();
    // Must run after a suspension and before the next use of m_client, also when that use is
    // hidden inside getEnrolledCourses.
    const auto alive = [&self]() {
        if (!self)
            throw StaleSessionException::instance();
    };

    // The previous library is read first because the end of this method overwrites the same entry.
    // Its contacts are the last resort for courses whose teachers the site does not supply this
    // time.
    QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> readingPrevious =
        m_client.readMetadata(QStringLiteral("catalog_library"));
    const MoodleResult<std::optional<MoodleMetadataSnapshot>> previous = co_await std::move(readingPrevious);
    if (previous.isError())
        co_return R::fail(previous.error());
    alive();

    QCoro::Task<R> readingAll = getEnrolledCourses(QStringLiteral("allincludinghidden"));
    R everything = co_await std::move(readingAll);
    QList<Course> courses;
    if (everything.isOk()) {
        courses = everything.value();
    } else if (everything.error().kind() == ApiFailureKind::validation) {
        // A site that does not know the classification: the visible ones, then the hidden ones over them.
        alive();
        QCoro::Task<R> readingVisible = getEnrolledCourses(QStringLiteral("all"));
        const R visible = co_await std::move(readingVisible);
        if (visible.isError())
            co_return visible;
        alive();
        QCoro::Task<R> readingHidden = getEnrolledCourses(QStringLiteral("hidden"));
        const R hidden = co_await std::move(readingHidden);
        if (hidden.isError())
            co_return hidden;
        courses = visible.value();
        // Iterates over copies so that the flag can be set. With visible courses 1, 2 and hidden
        // courses 2, 5 the result is 1, 2, 5: the hidden 2 replaces the visible one in its place
        // and 5 is appended.
        for (Course course : hidden.value()) {
            course.hidden = true;
            const auto same = std::find_if(courses.begin(), courses.end(), [&course](const Course &c) { return c.id == course.id; });
            if (same != courses.end())
                *same = course;
            else
                courses.append(course);
        }
    } else {
        co_return everything;
    }

    // Filling in contacts is optional: if the site info or the lookup fails, or the site lacks the
    // function, the catalog goes on with what it has.
    if (anyWithoutContacts(courses)) {
        alive();
        QCoro::Task<MoodleResult<Json>> asking = m_client.getSiteInfo();
        const MoodleResult<Json> info = co_await std::move(asking);
        if (info.isOk() && MoodleCapabilities::fromSiteInfo(info.value()).supports(kCoursesByFieldFunction)) {
            alive();
            // All ids are asked for in one comma-separated value such as "12,15,40", including
            // courses that already have contacts; an array in the answer replaces those as well.
            QStringList ids;
            for (const Course &course : std::as_const(courses))
                ids << QString::number(course.id);
            QCoro::Task<MoodleResult<Json>> looking = m_client.postMoodleFunction(
                kCoursesByFieldFunction, {{QStringLiteral("field"), QStringLiteral("ids")}, {QStringLiteral("value"), ids.join(u',')}},
                {});
            const MoodleResult<Json> found = co_await std::move(looking);
            if (found.isOk()) {
                const std::map<qint64, const Json *> index = indexById(json::present(found.value(), "courses"));
                for (Course &course : courses) {
                    const auto entry = index.find(course.id);
                    const Json *contacts = entry != index.end() ? json::present(*entry->second, "contacts") : nullptr;
                    if (contacts && contacts->is_array())
                        course.contacts = contactsOf(*contacts, siteBase);
                }
            }
        }
    }

    // Fills only the courses that still have no contacts, so fresh data is never replaced by saved
    // data. The index points into the previous snapshot, which lives until the coroutine ends.
    if (previous.value()) {
        const std::map<qint64, const Json *> earlier = indexById(json::present(previous.value()->data, "courses"));
        for (Course &course : courses) {
            if (!course.contacts.isEmpty())
                continue;
            const auto entry = earlier.find(course.id);
            const Json *contacts = entry != earlier.end() ? json::present(*entry->second, "contacts") : nullptr;
            if (contacts && contacts->is_array())
                course.contacts = contactsOf(*contacts, siteBase);
        }
    }

    // The checks are repeated right before the write because a login change or the client's end
    // during the requests must not store this catalog for the wrong session.
    if (snapshot)
        scope->ensureCurrent(*snapshot);
    alive();
    // Unlike the per-classification caches, which hold the site's raw objects, this entry is
    // written from the merged models. It therefore includes the hidden flags and the filled-in
    // contacts, which the next run can fall back on.
    Json library = Json::array();
    for (const Course &course : std::as_const(courses))
        library.push_back(course.toJson());
    QCoro::Task<MoodleResult<Unit>> caching =
        m_client.cacheReadMetadata(QStringLiteral("catalog_library"), Json{{"courses", std::move(library)}, {"complete", true}}, snapshot);
    const MoodleResult<Unit> cached = co_await std::move(caching);
    if (cached.isError())
        co_return R::fail(cached.error());
    co_return R::ok(courses);
}

// Reads the entry that fetchEnrolledCourses writes for the classification "inprogress", without
// any request for courses. No entry gives an empty optional, which differs from a saved list with
// no courses.
QCoro::Task<MoodleResult<std::optional<QList<Course>>>> CourseApi::getCachedCourses()
{
    using R = MoodleResult<std::optional<QList<Course>>>;
    const QUrl siteBase = m_client.site();
    QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading = m_client.readMetadata(QStringLiteral("catalog_inprogress"));
    const MoodleResult<std::optional<MoodleMetadataSnapshot>> cached = co_await std::move(reading);
    if (cached.isError())
        co_return R::fail(cached.error());
    if (!cached.value())
        co_return R::ok(std::nullopt);
    const Json *list = json::present(cached.value()->data, "courses");
    // A damaged entry is reported as a failure, not as a missing cache. When the member is absent,
    // an empty Json stands in so that the message can still name a kind.
    if (!list || !list->is_array())
        co_return R::fail(MoodleFailure::fromModelError(JsonModelError::typeError(
            QStringLiteral("courses"), QStringLiteral("expected array, got ") + json::kindName(list ? *list : Json()))));
    QList<Course> courses;
    qsizetype index = 0;
    for (const Json &element : *list) {
        // The position goes into the error path: a bad third element is reported as "courses[2]".
        const QString where = QStringLiteral("courses[") + QString::number(index++) + u']';
        if (!element.is_object())
            co_return R::fail(MoodleFailure::fromModelError(
                JsonModelError::typeError(where, QStringLiteral("expected object, got ") + json::kindName(element))));
        ModelResult<Course> course = Course::fromJson(element, siteBase);
        if (course.isError())
            co_return R::fail(MoodleFailure::fromModelError(course.error().within(where)));
        courses.append(std::move(course).value());
    }
    co_return R::ok(courses);
}

// --- Hiding and contents ----------------------------------------------------------------

QCoro::Task<MoodleResult<Unit>> CourseApi::setCourseHidden(qint64 courseId, bool hidden)
{
    using R = MoodleResult<Unit>;
    QPointer<ElearningApiClient> self(&m_client);
    // The site info is asked first so that a site without the preference function gives a clear
    // forbidden failure and no update is sent.
    QCoro::Task<MoodleResult<Json>> asking = m_client.getSiteInfo();
    const MoodleResult<Json> info = co_await std::move(asking);
    if (info.isError())
        co_return R::fail(info.error());
    if (!MoodleCapabilities::fromSiteInfo(info.value()).supports(kPreferencesFunction))
        co_return R::fail(ApiFailure(ApiFailureKind::forbidden, kChestNotAllowed));
    if (!self)
        throw StaleSessionException::instance();
    // Each course has its own preference; for course 42 the name ends in "_course_42".
    MoodleParams params{{QStringLiteral("preferences[0][type]"),
                         QStringLiteral("block_myoverview_hidden_course_") + QString::number(courseId)}};
    // Showing sends the preference without a value, which removes it on the site.
    if (hidden)
        params.append({QStringLiteral("preferences[0][value]"), QStringLiteral("1")});
    QCoro::Task<MoodleResult<Json>> sending = m_client.postMoodleFunction(kPreferencesFunction, params, {});
    const MoodleResult<Json> sent = co_await std::move(sending);
    if (sent.isError())
        co_return R::fail(sent.error());
    co_return R::ok({});
}

QCoro::Task<MoodleResult<QList<CourseSection>>> CourseApi::getCourseContents(qint64 courseId)
{
    using R = MoodleResult<QList<CourseSection>>;
    QCoro::Task<MoodleResult<Json>> asking =
        m_client.postMoodleFunction(kContentsFunction, {{QStringLiteral("courseid"), QString::number(courseId)}}, {});
    const MoodleResult<Json> reply = co_await std::move(asking);
    if (reply.isError())
        co_return R::fail(reply.error());
    // The sections are expected as an array in the reply's "data" member. An empty array is a
    // valid course without sections, while a missing or differently typed member fails.
    const Json *data = json::present(reply.value(), "data");
    if (!data || !data->is_array())
        co_return R::fail(contract(kNoContents));
    QList<CourseSection> sections;
    qsizetype index = 0;
    // Reading is strict: one bad section fails the whole course, with its position such as "[3]"
    // in the error path.
    for (const Json &element : *data) {
        const QString where = u'[' + QString::number(index++) + u']';
        if (!element.is_object())
            co_return R::fail(MoodleFailure::fromModelError(
                JsonModelError::typeError(where, QStringLiteral("expected object, got ") + json::kindName(element))));
        ModelResult<CourseSection> section = CourseSection::fromJson(element);
        if (section.isError())
            co_return R::fail(MoodleFailure::fromModelError(section.error().within(where)));
        sections.append(std::move(section).value());
    }
    co_return R::ok(sections);
}

} // namespace kelmor
