// Activity snapshots of the saved-course service: the capture of one activity through the
// web-service reads allowed for saving a course, and the reading back of saved, captured
// and observed copies.

#include "features/offline_courses/offline_course_service.h"

#include "core/async/stale_session_exception.h"
#include "core/json/json_reader.h"
#include "core/json/loose_values.h"
#include "features/elearning/client/activity_replies.h"
#include "features/elearning/client/moodle_metadata_store.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <functional>

namespace kelmor {

namespace {

// The first two texts travel as ApiFailure messages and reach the snapshot through capture(),
// which copies the message into the warning. The others are put into a warning directly.
const QString kNotVisible = QStringLiteral("Элемент недоступен этому пользователю Moodle.");
const QString kRestricted = QStringLiteral("Moodle ограничил доступ к содержимому элемента.");
const QString kIncomplete = QStringLiteral("Содержимое элемента получено не полностью.");
const QString kNoChapters = QStringLiteral("API не вернул главы книги.");
const QString kUnsupported =
    QStringLiteral("Для этого типа элемента нет поддерживаемого API чтения. Сохранено доступное описание.");
const QString kObserved = QStringLiteral("Сохранены ранее просмотренные данные. Полная копия активности не скачана.");

// A reply that does not have the shape the capture needs. Not a failure of Moodle: the
// snapshot then tells the student only that the content is incomplete.
MoodleFailure malformed(const QString &what)
{
    return MoodleFailure::plain(QStringLiteral("StateError"), what);
}

using Captured = std::optional<MoodleFailure>; // nothing: the capture went through

// What one capture gathers; shared by the steps of the capture.
struct Capture {
    // Always an object. capture() puts "intro" in before any read, so one member means that
    // nothing else was gathered; the choice between unavailable and partial rests on that count.
    Json data = Json::object();
    // Starts as complete and is only lowered for content that is known to be thin. A step that
    // fails returns its failure and leaves this alone, since capture() then derives the state
    // itself.
    QString state = QString::fromUtf16(activity_snapshot_states::complete);
    std::optional<QString> warning;
};

MoodleParams params(std::initializer_list<std::pair<QString, QString>> list)
{
    return MoodleParams(list);
}

QString number(qint64 value)
{
    return QString::number(value);
}

// One call under the rules every reply of a capture follows: warnings refuse the content.
QCoro::Task<MoodleResult<Json>> callActivity(CourseActivityReader::Call call, QString function, MoodleParams parameters)
{
    using R = MoodleResult<Json>;
    QCoro::Task<R> calling = call(std::move(function), std::move(parameters));
    R reply = co_await std::move(calling);
    if (reply.isError())
        co_return reply;
    // A non-empty list of warnings discards the whole reply, even when it also carries rows. An
    // empty list, as in "warnings": [], lets the reply through.
    const Json *warnings = json::present(reply.value(), "warnings");
    if (warnings && warnings->is_array() && !warnings->empty())
        co_return R::fail(ApiFailure(ApiFailureKind::forbidden, kRestricted));
    co_return reply;
}

// The rows under `key`: a list of objects, else "Missing <key>".
MoodleResult<QList<Json>> rowsOf(const Json &reply, const char *key)
{
    using R = MoodleResult<QList<Json>>;
    const Json *list = json::present(reply, key);
    if (!list || !list->is_array())
        return R::fail(malformed(QStringLiteral("Missing ") + QString::fromLatin1(key)));
    QList<Json> rows;
    // One row that is not an object fails the whole list, so later steps can look up members of a
    // row without checking its type again.
    for (const Json &row : *list) {
        if (!row.is_object())
            return R::fail(malformed(QStringLiteral("Missing ") + QString::fromLatin1(key)));
        rows.append(row);
    }
    return R::ok(rows);
}

// The activity's own row: the first whose "id" is the instance and whose "course", when
// it has one, is this course.
MoodleResult<Json> activityRow(const QList<Json> &rows, qint64 instance, qint64 courseId)
{
    // With instance 7 and course 3, a row {id: 7, course: 4} is passed over, while {id: 7, course:
    // 3} or a plain {id: 7} is taken. No match is a failure, not an empty result.
    for (const Json &row : rows) {
        const Json *id = json::present(row, "id");
        if (!id || activity_replies::integer(*id) != instance)
            continue;
        const Json *course = json::present(row, "course");
        if (!course || activity_replies::integer(*course) == courseId)
            return MoodleResult<Json>::ok(row);
    }
    return MoodleResult<Json>::fail(malformed(QStringLiteral("Missing activity")));
}

// Members already in the data are overwritten. That is how an "intro" in an activity row replaces
// the module description set beforehand, and why the order of calls matters to the callers.
void addFields(Json &data, const Json &row)
{
    for (auto it = row.begin(); it != row.end(); ++it)
        data[it.key()] = it.value();
}

// The rows under `key` of one call.
QCoro::Task<MoodleResult<QList<Json>>> callRows(CourseActivityReader::Call call, QString function, MoodleParams parameters,
                                                const char *key)
{
    QCoro::Task<MoodleResult<Json>> calling = callActivity(std::move(call), std::move(function), std::move(parameters));
    const MoodleResult<Json> reply = co_await std::move(calling);
    if (reply.isError())
        co_return MoodleResult<QList<Json>>::fail(reply.error());
    co_return rowsOf(reply.value(), key);
}

// The activity row of a "<function>_by_courses" read, its fields added to the data.
QCoro::Task<Captured> captureRow(CourseActivityReader::Call call, std::shared_ptr<Capture> capture, QString function,
                                 const char *key, qint64 courseId, qint64 instance)
{
    QCoro::Task<MoodleResult<QList<Json>>> reading = callRows(
        std::move(call), std::move(function), params({{QStringLiteral("courseids[0]"), number(courseId)}}), key);
    const MoodleResult<QList<Json>> rows = co_await std::move(reading);
    if (rows.isError())
        co_return rows.error();
    // Fields are merged only after the row has been found, so a failed call or a foreign row
    // leaves the data as it was.
    const MoodleResult<Json> row = activityRow(rows.value(), instance, courseId);
    if (row.isError())
        co_return row.error();
    addFields(capture->data, row.value());
    co_return std::nullopt;
}

// The rows of one call, set under the same key in the data.
QCoro::Task<Captured> captureRows(CourseActivityReader::Call call, std::shared_ptr<Capture> capture, QString function,
                                  MoodleParams parameters, const char *key)
{
    QCoro::Task<MoodleResult<QList<Json>>> reading = callRows(std::move(call), std::move(function), std::move(parameters), key);
    const MoodleResult<QList<Json>> rows = co_await std::move(reading);
    if (rows.isError())
        co_return rows.error();
    Json list = Json::array();
    for (const Json &row : rows.value())
        list.push_back(row);
    // Replaces whatever an activity row may have left under this key. A reply with no rows is a
    // success and stores an empty array.
    capture->data[key] = std::move(list);
    co_return std::nullopt;
}

// The activity row, then the rows of a second call set under their own key.
QCoro::Task<Captured> captureRowAndList(CourseActivityReader::Call call, std::shared_ptr<Capture> capture, qint64 courseId,
                                        qint64 instance, QString byCourses, const char *rowKey, QString listFunction,
                                        MoodleParams listParameters, const char *listKey,
                                        std::function<void(Json &data)> beforeList)
{
    // The row must come first: its fields are merged over the data and would otherwise overwrite a
    // list of the same name. When the list fails later, the row's fields stay and the snapshot
    // ends as partial.
    QCoro::Task<Captured> row = captureRow(call, capture, std::move(byCourses), rowKey, courseId, instance);
    Captured failed = co_await std::move(row);
    if (failed)
        co_return failed;
    // The last moment to rescue a row field that has the same name as the list, because
    // captureRows() is about to replace it.
    if (beforeList)
        beforeList(capture->data);
    QCoro::Task<Captured> list =
        captureRows(std::move(call), capture, std::move(listFunction), std::move(listParameters), listKey);
    co_return co_await std::move(list);
}

// Every discussion of the forum with its posts, page by page until an empty page.
QCoro::Task<Captured> captureForum(CourseActivityReader::Call call, std::shared_ptr<Capture> capture, qint64 forumId)
{
    // Set before the first page, so a forum without discussions still ends with an empty array
    // rather than no member.
    capture->data["discussions"] = Json::array();
    // Holds the ids from all pages so far, because the same discussion can turn up on more than
    // one page.
    QSet<qint64> seen;
    // Only an empty page ends the loop with success. A page shorter than the page size does not,
    // so a forum with one discussion takes two page calls: page 0 with the row and page 1 without
    // any.
    for (qint64 page = 0;; ++page) {
        QCoro::Task<MoodleResult<QList<Json>>> calling =
            callRows(call, QStringLiteral("mod_forum_get_forum_discussions_paginated"),
                     params({{QStringLiteral("forumid"), number(forumId)},
                             {QStringLiteral("page"), number(page)},
                             {QStringLiteral("perpage"), number(CourseActivityReader::forumPageSize)}}),
                     "discussions");
        const MoodleResult<QList<Json>> rows = co_await std::move(calling);
        if (rows.isError())
            co_return rows.error();
        if (rows.value().isEmpty())
            co_return std::nullopt;
        int added = 0;
        for (const Json &row : rows.value()) {
            // "discussion" wins over "id" when a row has both: {discussion: 12, id: 40} gives 12.
            // With neither the id becomes 0, which the check below refuses along with negative
            // ids.
            const Json *discussionMember = json::present(row, "discussion");
            const Json *idMember = discussionMember ? discussionMember : json::present(row, "id");
            const qint64 discussionId = idMember ? activity_replies::integer(*idMember) : 0;
            if (discussionId < 1)
                co_return malformed(QStringLiteral("Invalid discussion"));
            // A repeat is passed over without reading its posts again and without counting as
            // added, which the check after the page relies on.
            if (seen.contains(discussionId))
                continue;
            seen.insert(discussionId);
            ++added;
            Json discussion = row;
            // Written back as an integer even when the row only had "id", so every captured
            // discussion can be found by the same member.
            discussion["discussion"] = discussionId;
            discussion["posts"] = Json::array();
            // The discussion goes in with empty posts before its posts are requested. If that
            // request fails, the discussion itself is still part of the partial copy.
            Json &discussions = capture->data["discussions"];
            discussions.push_back(std::move(discussion));
            // The position is kept for use after the wait, and the entry is looked up again
            // through the capture, so no reference into the JSON has to stay valid across the
            // suspension.
            const std::size_t at = discussions.size() - 1;

            QCoro::Task<MoodleResult<QList<Json>>> reading =
                callRows(call, QStringLiteral("mod_forum_get_forum_discussion_posts"),
                         params({{QStringLiteral("discussionid"), number(discussionId)}}), "posts");
            const MoodleResult<QList<Json>> postRows = co_await std::move(reading);
            if (postRows.isError())
                co_return postRows.error();
            Json list = Json::array();
            for (const Json &post : postRows.value()) {
                // A post that names another discussion fails the capture, while a post that names
                // none is accepted as belonging to the one asked for.
                const Json *of = json::present(post, "discussion");
                if (of && activity_replies::integer(*of) != discussionId)
                    co_return malformed(QStringLiteral("Wrong discussion"));
                list.push_back(post);
            }
            capture->data["discussions"][at]["posts"] = std::move(list);
        }
        // A page with rows but nothing new means that paging makes no progress, and without this
        // check the loop could go on for ever. The limit is tested after a whole page, so a count
        // equal to it still passes and the page that crosses it has already been stored. Either
        // way the discussions gathered so far remain in the data.
        if (added == 0 || seen.size() > CourseActivityReader::maxForumDiscussions)
            co_return malformed(QStringLiteral("Incomplete forum pagination"));
    }
}

// Judges by the contents listed in the module, not by the reply of the book call, which only
// supplies the book's row. One entry is enough: a file name ending in .html in any letter case, or
// non-empty inline content.
bool bookHasChapters(const ModuleItem &module)
{
    return std::any_of(module.contents.begin(), module.contents.end(), [](const ModuleContent &content) {
        return content.filename.toLower().endsWith(QStringLiteral(".html")) || (content.content && !content.content->isEmpty());
    });
}

// Each branch writes into the shared capture and returns only its failure. The module is taken by
// value, so the reference to its kind stays valid across the waits of this coroutine.
QCoro::Task<Captured> captureByKind(CourseActivityReader::Call call, std::shared_ptr<Capture> capture, qint64 courseId,
                                    ModuleItem module)
{
    const QString &kind = module.modname;
    const qint64 instance = module.instance;
    const QString course = number(courseId);
    if (kind == u"forum") {
        QCoro::Task<Captured> reading = captureForum(call, capture, instance);
        co_return co_await std::move(reading);
    }
    if (kind == u"page" || kind == u"book") {
        const bool book = kind == u"book";
        QCoro::Task<Captured> reading =
            captureRow(call, capture,
                       book ? QStringLiteral("mod_book_get_books_by_courses") : QStringLiteral("mod_page_get_pages_by_courses"),
                       book ? "books" : "pages", courseId, instance);
        Captured captured = co_await std::move(reading);
        // Missing chapters are not a failure: the book's row was read, so the state and warning
        // are set here and capture() leaves them as they are. After a real failure this is
        // skipped, because capture() would override both.
        if (!captured && book && !bookHasChapters(module)) {
            capture->state = QString::fromUtf16(activity_snapshot_states::partial);
            capture->warning = kNoChapters;
        }
        co_return captured;
    }
    if (kind == u"feedback") {
        // One set of parameters serves both the items and the access call.
        const MoodleParams ofFeedback{{QStringLiteral("feedbackid"), number(instance)}, {QStringLiteral("courseid"), course}};
        QCoro::Task<Captured> reading = captureRowAndList(call, capture, courseId, instance,
                                                          QStringLiteral("mod_feedback_get_feedbacks_by_courses"), "feedbacks",
                                                          QStringLiteral("mod_feedback_get_items"), ofFeedback, "items", {});
        Captured failed = co_await std::move(reading);
        if (failed)
            co_return failed;
        // Asked last, so a refusal here still leaves the feedback's fields and items in a partial
        // snapshot. The reply is kept whole under "access".
        QCoro::Task<MoodleResult<Json>> asking =
            callActivity(call, QStringLiteral("mod_feedback_get_feedback_access_information"), ofFeedback);
        const MoodleResult<Json> access = co_await std::move(asking);
        if (access.isError())
            co_return access.error();
        capture->data["access"] = access.value();
        co_return std::nullopt;
    }
    if (kind == u"choice") {
        QCoro::Task<Captured> reading = captureRowAndList(
            call, capture, courseId, instance, QStringLiteral("mod_choice_get_choices_by_courses"), "choices",
            QStringLiteral("mod_choice_get_choice_options"), {{QStringLiteral("choiceid"), number(instance)}}, "options", {});
        co_return co_await std::move(reading);
    }
    if (kind == u"quiz") {
        // The row's "attempts" is the number allowed; the list of finished attempts takes its place.
        QCoro::Task<Captured> reading = captureRowAndList(
            call, capture, courseId, instance, QStringLiteral("mod_quiz_get_quizzes_by_courses"), "quizzes",
            QStringLiteral("mod_quiz_get_user_attempts"),
            {{QStringLiteral("quizid"), number(instance)}, {QStringLiteral("status"), QStringLiteral("finished")}},
            "attempts", [](Json &data) {
                // A row with "attempts": 3 gives "attemptLimit": 3, and the list then takes over
                // "attempts". Without the member the limit is null. If reading the list fails,
                // "attempts" is still the number, so readers must check for an array.
                const auto allowed = data.find("attempts");
                data["attemptLimit"] = allowed != data.end() ? *allowed : Json();
            });
        co_return co_await std::move(reading);
    }
    co_return std::nullopt; // label, url, resource, folder, assign: the description is all
}

// Kinds for which captureByKind() makes no call and reports success, so that their snapshot is
// complete with just the description.
bool isDescribedOnly(const QString &kind)
{
    static const QSet<QString> kinds{QStringLiteral("label"), QStringLiteral("url"), QStringLiteral("resource"),
                                     QStringLiteral("folder"), QStringLiteral("assign")};
    return kinds.contains(kind);
}

// Decides whether capture() calls captureByKind() at all. A kind given a branch there must be
// listed here too, or it is reported as unsupported; a kind listed here without a branch would
// count as complete with only its description.
bool isReadable(const QString &kind)
{
    static const QSet<QString> kinds{QStringLiteral("forum"), QStringLiteral("page"), QStringLiteral("book"),
                                     QStringLiteral("feedback"), QStringLiteral("choice"), QStringLiteral("quiz")};
    return kinds.contains(kind) || isDescribedOnly(kind);
}

} // namespace

// --- Capture --------------------------------------------------------------------------------

CourseActivityReader::CourseActivityReader(Call call)
    : m_call(std::move(call))
{
}

// Does not hand failures of the reads to its caller: they are folded into the state, the warning
// and the network flag of the snapshot, next to whatever was gathered before.
QCoro::Task<CourseActivitySnapshot> CourseActivityReader::capture(qint64 courseId, ModuleItem module) const
{
    auto capture = std::make_shared<Capture>();
    capture->data["intro"] = json::toStd(module.description);
    Captured failure;
    // Visibility is tested before the kind, so a hidden module of an unsupported kind is reported
    // as not visible. Neither of the first two branches sends a request.
    if (!module.uservisible) {
        failure = MoodleFailure(ApiFailure(ApiFailureKind::forbidden, kNotVisible));
    } else if (!isReadable(module.modname)) {
        capture->state = QString::fromUtf16(activity_snapshot_states::unsupported);
        capture->warning = kUnsupported;
    } else {
        QCoro::Task<Captured> capturing = captureByKind(m_call, capture, courseId, module);
        failure = co_await std::move(capturing);
    }

    // Built from the capture even after a failure, so the data read up to that point is not lost.
    // The block below then corrects the state and warning.
    CourseActivitySnapshot snapshot{.moduleId = module.id,
                                    .instance = module.instance,
                                    .kind = module.modname,
                                    .data = capture->data,
                                    .state = capture->state,
                                    .warning = capture->warning};
    if (failure) {
        snapshot.networkUnavailable = failure->toApiFailure().isRetryable();
        // Only an ApiFailure shows its own message. Failures made by malformed() get the general
        // text, and details such as "Missing posts" do not reach the snapshot.
        snapshot.warning = failure->isApiFailure() ? failure->apiFailure().message() : kIncomplete;
        // With only "intro" the size is 1 and the activity is unavailable. One more member, such
        // as "discussions", makes it 2 and the activity partial.
        snapshot.state = QString::fromUtf16(snapshot.data.size() < 2 ? activity_snapshot_states::unavailable
                                                                      : activity_snapshot_states::partial);
    }
    co_return snapshot;
}

// --- The service's activity operations ------------------------------------------------------

QCoro::Task<CourseActivitySnapshot> OfflineCourseService::captureActivity(qint64 courseId, ModuleItem module,
                                                                          bool persistMetadata)
{
    // Everything needed after a wait is taken before the first one: the session to compare with, a
    // guarded pointer to the service, and shares of the client and the scope that keep them alive
    // if the service is destroyed.
    const SessionSnapshot snapshot = m_scope->requireSnapshot();
    QPointer<OfflineCourseService> self(this);
    const std::shared_ptr<ElearningApiClient> client = m_client;
    const std::shared_ptr<SessionScope> scope = m_scope;

    const CourseActivityReader reader([client](QString function, MoodleParams parameters) {
        return client->readCourseActivityFunction(std::move(function), std::move(parameters));
    });
    QCoro::Task<CourseActivitySnapshot> capturing = reader.capture(courseId, module);
    CourseActivitySnapshot captured = co_await std::move(capturing);
    // Repeated after each wait, before self or the result is used, because the service or the
    // session may have ended in the meantime.
    ensureLive(self, *scope, snapshot);

    // The earlier copy has to be read before the caching step below, which writes under the same
    // key. A failure of this read is not reported; the new capture is then used as it is.
    QCoro::Task<MoodleResult<std::optional<CourseActivitySnapshot>>> reading = self->readActivity(courseId, module.id);
    const MoodleResult<std::optional<CourseActivitySnapshot>> previous = co_await std::move(reading);
    ensureLive(self, *scope, snapshot);
    if (captured.state != u"complete" && previous.isOk() && previous.value()) {
        const CourseActivitySnapshot &earlier = *previous.value();
        // The copy the student has is better than a capture that lost its way.
        if (earlier.instance == module.instance && earlier.kind == module.modname && earlier.data.size() > 1) {
            // Mixes both: the data and time are the earlier ones, the warning and network flag
            // come from the new attempt. The state is partial even if the earlier copy was
            // complete. Returning here also leaves the cached entry untouched.
            CourseActivitySnapshot kept = captured;
            kept.data = earlier.data;
            kept.capturedAt = earlier.capturedAt;
            kept.state = QString::fromUtf16(activity_snapshot_states::partial);
            co_return kept;
        }
    }

    if (module.modname == u"quiz") {
        Json reviews = Json::array();
        const Json *attempts = json::present(captured.data, "attempts");
        // "attempts" is still the allowed number when the list could not be read, so anything but
        // an array yields no reviews.
        if (attempts && attempts->is_array()) {
            for (const Json &attempt : *attempts) {
                if (!attempt.is_object())
                    continue;
                const Json *id = json::present(attempt, "id");
                // An attempt with id 15 is looked up as "quiz_review_15". A key the metadata store
                // does not accept is skipped like a review that was never stored.
                const QString key = QStringLiteral("quiz_review_") + (id ? json::textForm(*id) : QString());
                if (!MoodleMetadataStore::isValidKey(key))
                    continue;
                QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> readingReview = client->readMetadata(key);
                const MoodleResult<std::optional<MoodleMetadataSnapshot>> review = co_await std::move(readingReview);
                ensureLive(self, *scope, snapshot);
                // Absent or unreadable reviews are left out without a placeholder, so "reviews"
                // can be shorter than "attempts" and the two must not be paired by position.
                if (review.isOk() && review.value())
                    reviews.push_back(review.value()->data);
            }
        }
        captured.data["reviews"] = std::move(reviews);
    }

    if (persistMetadata) {
        // Uses the key that readActivity() looks up, and the session taken at the start, not one
        // that may have begun during the waits.
        QCoro::Task<MoodleResult<Unit>> caching =
            client->cacheReadMetadata(OfflineCourseService::activityKey(courseId, module.id), captured.toJson(), snapshot);
        const MoodleResult<Unit> cached = co_await std::move(caching);
        Q_UNUSED(cached); // a copy that could not be kept is only a missing copy
    }
    // Also covers the path without caching, so the result is checked against the session once more
    // before it is returned.
    ensureLive(self, *scope, snapshot);
    co_return captured;
}

// Chooses between two copies of one activity: the file of the saved course and the entry cached by
// captureActivity(). With savedSnapshotOnly the file alone is consulted.
QCoro::Task<MoodleResult<std::optional<CourseActivitySnapshot>>> OfflineCourseService::readActivity(qint64 courseId,
                                                                                                    qint64 moduleId,
                                                                                                    bool savedSnapshotOnly)
{
    using R = MoodleResult<std::optional<CourseActivitySnapshot>>;
    const SessionSnapshot snapshot = m_scope->requireSnapshot();
    QPointer<OfflineCourseService> self(this);
    const std::shared_ptr<ElearningApiClient> client = m_client;
    const std::shared_ptr<SessionScope> scope = m_scope;

    // Read without suspending, so the check that follows needs only the scope and not the guarded
    // pointer.
    const storage::StoreResult<std::optional<CourseActivitySnapshot>> saved =
        CourseActivityStore::read(snapshot, courseId, moduleId);
    scope->ensureCurrent(snapshot);
    // A missing or damaged file is not an error here: the store returns no copy for it, and an
    // error means that the path could not be determined.
    if (saved.isError())
        co_return R::fail(MoodleFailure::fromStoreError(saved.error()));
    if (courseId <= 0 || savedSnapshotOnly)
        co_return R::ok(saved.value());

    QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading = client->readMetadata(OfflineCourseService::activityKey(courseId, moduleId));
    const MoodleResult<std::optional<MoodleMetadataSnapshot>> entry = co_await std::move(reading);
    ensureLive(self, *scope, snapshot);
    if (entry.isError())
        co_return R::fail(entry.error());
    if (!entry.value())
        co_return R::ok(saved.value());
    const Result<CourseActivitySnapshot, QString> captured = CourseActivitySnapshot::fromJson(entry.value()->data);
    // A cached entry of the wrong shape is an error, unlike a damaged file, which counts as no
    // copy.
    if (captured.isError())
        co_return R::fail(MoodleFailure::plain(QStringLiteral("TypeError"), captured.error()));
    const std::optional<CourseActivitySnapshot> &file = saved.value();
    // The cached entry wins only if it is strictly newer. At equal times the file is returned.
    if (file && captured.value().capturedAt.microsecondsSinceEpoch() <= file->capturedAt.microsecondsSinceEpoch())
        co_return R::ok(file);
    co_return R::ok(captured.value());
}

// Assembles a snapshot from entries stored under "observed_" keys, for example "observed_page_7"
// for a page with instance 7. No entry means an empty result, not an error.
QCoro::Task<MoodleResult<std::optional<CourseActivitySnapshot>>> OfflineCourseService::readObservedActivity(qint64 courseId,
                                                                                                            ModuleItem module)
{
    using R = MoodleResult<std::optional<CourseActivitySnapshot>>;
    if (courseId <= 0)
        co_return R::ok(std::nullopt);
    const SessionSnapshot snapshot = m_scope->requireSnapshot();
    QPointer<OfflineCourseService> self(this);
    const std::shared_ptr<ElearningApiClient> client = m_client;
    const std::shared_ptr<SessionScope> scope = m_scope;

    // The key is made of the course's own data: a name the store would refuse is no copy.
    const QString key = QStringLiteral("observed_") + module.modname + u'_' + QString::number(module.instance);
    if (!MoodleMetadataStore::isValidKey(key))
        co_return R::ok(std::nullopt);
    QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading = client->readMetadata(key);
    const MoodleResult<std::optional<MoodleMetadataSnapshot>> entry = co_await std::move(reading);
    ensureLive(self, *scope, snapshot);
    if (entry.isError())
        co_return R::fail(entry.error());
    if (!entry.value())
        co_return R::ok(std::nullopt);

    // The description is only a default: an "intro" in the observed entry replaces it in the merge
    // below.
    Json data = Json::object();
    data["intro"] = json::toStd(module.description);
    addFields(data, entry.value()->data);
    if (module.modname == u"forum") {
        Json discussions = Json::array();
        const Json *observed = json::present(entry.value()->data, "discussions");
        if (observed && observed->is_array()) {
            for (const Json &row : *observed) {
                if (!row.is_object())
                    continue;
                Json discussion = row;
                const Json *id = json::present(row, "discussion");
                // Falls back to the row's "id", the same preference as in captureForum(), so
                // observed and captured discussions can be read alike.
                discussion["discussion"] = id ? *id : activity_replies::member(row, "id");
                Json posts = Json::array();
                const QString postsKey = QStringLiteral("observed_posts_") + json::textForm(discussion["discussion"]);
                // Posts are stored per discussion, for example under "observed_posts_12". Without
                // a usable entry the discussion keeps an empty list, but a failed read ends the
                // whole operation.
                if (MoodleMetadataStore::isValidKey(postsKey)) {
                    QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> readingPosts = client->readMetadata(postsKey);
                    const MoodleResult<std::optional<MoodleMetadataSnapshot>> stored = co_await std::move(readingPosts);
                    ensureLive(self, *scope, snapshot);
                    if (stored.isError())
                        co_return R::fail(stored.error());
                    const Json *list = stored.value() ? json::present(stored.value()->data, "posts") : nullptr;
                    if (list && list->is_array())
                        posts = *list;
                }
                discussion["posts"] = std::move(posts);
                discussions.push_back(std::move(discussion));
            }
        }
        // Replaces the merged member, so a forum always gets an array here, even if the entry had
        // no "discussions" or something else under that name.
        data["discussions"] = std::move(discussions);
    }
    ensureLive(self, *scope, snapshot);
    // Partial whatever was found, since only viewed data is known. The time is that of the stored
    // entry and not of this read, so the age of the copy stays visible.
    co_return R::ok(CourseActivitySnapshot{.moduleId = module.id,
                                           .instance = module.instance,
                                           .kind = module.modname,
                                           .data = std::move(data),
                                           .state = QString::fromUtf16(activity_snapshot_states::partial),
                                           .warning = kObserved,
                                           .capturedAt = entry.value()->savedAt,
                                           .networkUnavailable = false});
}

} // namespace kelmor
