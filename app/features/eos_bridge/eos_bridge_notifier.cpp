#include "features/eos_bridge/eos_bridge_notifier.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/auth/auth_manager_notifier.h"
#include "core/auth/session_scope.h"
#include "core/json/json_reader.h"
#include "core/network/app_error_mapper.h"
#include "core/state/core_providers.h"
#include "core/state/session_scoped.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/collection.h"
#include "core/storage/object_store.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/calendar/calendar_api.h"
#include "features/elearning/grades/grades_api.h"
#include "features/elearning/courses/course_api.h"
#include "features/elearning/client/moodle_metadata_store.h"
#include "features/elearning/client/moodle_values.h"
#include "features/elearning/messenger/messenger_schema.h"
#include "features/eos_bridge/moodle_course_score.h"
#include "features/eos_bridge/subject_course_matcher.h"
#include "features/exams/exams_schema.h"
#include "features/grades/grades_schema.h"
#include "features/profile/profile_schema.h"
#include "features/timetable/timetable_schema.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <type_traits>
#include <utility>

namespace kelmor {

namespace {

using BridgeResult = Result<EosBridgeData, AppError>;
using BridgeClient = std::shared_ptr<ElearningApiClient>;

const QString kBuildLabel = QStringLiteral("[EosBridge] Build");
const QString kRefreshLabel = QStringLiteral("[EosBridge] Deadline refresh");

// The deadline refresh looks this far ahead.
constexpr auto kDeadlineWindow = days(30);

// The cabinet's subjects by key, in the order they were first met.
class CabinetSubjects {
public:
    void add(const std::optional<QString> &name, const QStringList &teachers, std::optional<bool> moodle = std::nullopt)
    {
        const QString trimmed = name.value_or(QString()).trimmed();
        if (trimmed.isEmpty())
            return;
        const QString key = SubjectCourseMatcher::normalize(trimmed);
        auto it = m_subjects.find(key);
        if (it == m_subjects.end()) {
            m_keys.append(key);
            it = m_subjects.insert(key, CabinetSubject{trimmed, {}, std::nullopt});
        }
        for (const QString &teacher : teachers) {
            if (!it->teachers.contains(teacher))
                it->teachers.append(teacher);
        }
        if (moodle)
            it->inMoodle = moodle;
    }

    const QStringList &keys() const { return m_keys; }
    const CabinetSubject &subject(const QString &key) const { return *m_subjects.constFind(key); }

private:
    QStringList m_keys;
    QHash<QString, CabinetSubject> m_subjects;
};

struct StoredCabinet {
    std::optional<UserProfile> profile;
    CabinetSubjects subjects;
    qint64 unreadMessages = 0;
};

// The owner's rows in store order; of grades and exams only the semester's, when one is
// given. The semester comes by pointer: an empty std::optional copied in here made GCC 12
// report a read of its unset value in optimised builds, which stopped them with -Werror.
template <typename T>
storage::StoreResult<QList<T>> bridgeOwnerRows(storage::ObjectStore &store, OwnerId owner,
                                               const qint64 *semester = nullptr)
{
    auto query = store.collection<T>().query().ownerStudentIdEqualTo(owner);
    if constexpr (std::is_same_v<T, GradeSubject> || std::is_same_v<T, ExamItem>) {
        if (semester)
            query = query.semesterNumberEqualTo(*semester);
    }
    return query.sortBy(QStringLiteral("id")).findAll();
}

qint64 unreadIn(const QList<OfflineConversation> &conversations)
{
    qint64 unread = 0;
    for (const OfflineConversation &conversation : conversations)
        unread += conversation.unreadCount.value_or(0);
    return unread;
}

// The owner's subjects, profile and unread count from the store; the store's refusal as it
// came.
storage::StoreResult<StoredCabinet> readCabinet(storage::ObjectStore &store, OwnerId owner)
{
    using R = storage::StoreResult<StoredCabinet>;
    StoredCabinet cabinet;
    const auto profiles = bridgeOwnerRows<UserProfile>(store, owner);
    if (!profiles)
        return R::fail(profiles.error());
    if (!profiles.value().isEmpty())
        cabinet.profile = profiles.value().first();
    const qint64 *semester = cabinet.profile && cabinet.profile->semestrNum ? &*cabinet.profile->semestrNum : nullptr;

    const auto grades = bridgeOwnerRows<GradeSubject>(store, owner, semester);
    const auto days = bridgeOwnerRows<TimetableDay>(store, owner);
    const auto exams = bridgeOwnerRows<ExamItem>(store, owner, semester);
    const auto conversations = bridgeOwnerRows<OfflineConversation>(store, owner);
    for (const storage::StoreError *error : {grades.isError() ? &grades.error() : nullptr,
                                             days.isError() ? &days.error() : nullptr,
                                             exams.isError() ? &exams.error() : nullptr,
                                             conversations.isError() ? &conversations.error() : nullptr}) {
        if (error)
            return R::fail(*error);
    }
    for (const GradeSubject &row : grades.value())
        cabinet.subjects.add(row.subjectName.value(), {}, row.inMoodle);
    for (const TimetableDay &day : days.value()) {
        for (const TimetableLesson &lesson : day.lessons)
            cabinet.subjects.add(lesson.subject, splitTeacherNames(lesson.teacherName));
    }
    for (const ExamItem &row : exams.value())
        cabinet.subjects.add(row.subjectName.value(), splitTeacherNames(row.teacherFio));
    cabinet.unreadMessages = unreadIn(conversations.value());
    return R::ok(std::move(cabinet));
}

// The data of the owner's metadata value under `key`; nothing when none is stored or the
// read fails.
QCoro::Task<std::optional<Json>> bridgeMetadata(BridgeClient client, QString key)
{
    QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading = client->readMetadata(key);
    const MoodleResult<std::optional<MoodleMetadataSnapshot>> stored = co_await std::move(reading);
    if (stored.isError() || !stored.value())
        co_return std::nullopt;
    co_return stored.value()->data;
}

// The stored choices of "course_links" in stored order, subject key → course id (−1:
// none); members that are no whole number are left out, and nothing readable gives an
// empty object.
QCoro::Task<Json> bridgeStoredLinkObject(BridgeClient client)
{
    Json links = Json::object();
    try {
        QCoro::Task<std::optional<Json>> reading = bridgeMetadata(client, EosBridgeNotifier::linksKey);
        const std::optional<Json> data = co_await std::move(reading);
        const Json *stored = data ? json::present(*data, "links") : nullptr;
        if (!stored || !stored->is_object())
            co_return links;
        for (auto it = stored->begin(); it != stored->end(); ++it) {
            if (const std::optional<qint64> course = moodle_values::wholeNumber(it.value()))
                links[it.key()] = *course;
        }
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("[EosBridge] Reading the stored links"));
        links = Json::object();
    }
    co_return links;
}

// Subject key → the course id the student chose (−1: none), from "course_links".
QCoro::Task<QHash<QString, qint64>> bridgeStoredLinks(BridgeClient client)
{
    QCoro::Task<Json> reading = bridgeStoredLinkObject(client);
    const Json stored = co_await std::move(reading);
    QHash<QString, qint64> links;
    for (auto it = stored.begin(); it != stored.end(); ++it)
        links.insert(json::toQString(it.key()), it.value().get<qint64>());
    co_return links;
}

// The cached catalogue: the complete one ("catalog_library") when it holds a list, else the
// kept course list; nothing when neither reads.
QCoro::Task<QList<Course>> bridgeCachedCourses(BridgeClient client)
{
    try {
        QCoro::Task<std::optional<Json>> reading = bridgeMetadata(client, EosBridgeNotifier::catalogKey);
        const std::optional<Json> data = co_await std::move(reading);
        const Json *library = data ? json::present(*data, "courses") : nullptr;
        if (library && library->is_array()) {
            QList<Course> courses;
            for (const Json &element : *library) {
                if (!element.is_object())
                    continue;
                ModelResult<Course> course = Course::fromJson(element, client->site());
                if (course.isError())
                    co_return QList<Course>();
                courses.append(std::move(course).value());
            }
            co_return courses;
        }
        QCoro::Task<MoodleResult<std::optional<QList<Course>>>> readingKept = client->roomApi<CourseApi>().getCachedCourses();
        const MoodleResult<std::optional<QList<Course>>> kept = co_await std::move(readingKept);
        if (kept.isOk() && kept.value())
            co_return *kept.value();
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("[EosBridge] Reading the cached courses"));
    }
    co_return QList<Course>();
}

// The stored "calendar_upcoming" deadlines, ascending; nothing at all when one element is
// malformed.
QCoro::Task<QList<EosDeadline>> bridgeCachedDeadlines(BridgeClient client)
{
    QList<EosDeadline> deadlines;
    try {
        QCoro::Task<std::optional<Json>> reading = bridgeMetadata(client, EosBridgeNotifier::deadlinesKey);
        const std::optional<Json> data = co_await std::move(reading);
        const Json *events = data ? json::present(*data, "events") : nullptr;
        if (!events || !events->is_array())
            co_return deadlines;
        for (const Json &element : *events) {
            const ModelResult<std::optional<EosDeadline>> deadline = EosDeadline::fromJson(element);
            if (deadline.isError())
                co_return QList<EosDeadline>();
            if (deadline.value())
                deadlines.append(*deadline.value());
        }
        std::stable_sort(deadlines.begin(), deadlines.end(),
                         [](const EosDeadline &a, const EosDeadline &b) { return a.at.isBefore(b.at); });
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("[EosBridge] Reading the stored deadlines"));
        deadlines.clear();
    }
    co_return deadlines;
}

// The score label of a course's kept grade items, when something in it is graded.
QCoro::Task<std::optional<QString>> bridgeCourseTotal(BridgeClient client, qint64 courseId)
{
    try {
        QCoro::Task<MoodleResult<std::optional<QList<MoodleGradeItem>>>> reading = client->roomApi<GradesApi>().getCachedGradeItems(courseId);
        const MoodleResult<std::optional<QList<MoodleGradeItem>>> items = co_await std::move(reading);
        if (items.isError() || !items.value() || items.value()->isEmpty())
            co_return std::nullopt;
        const MoodleCourseScore score = summarizeMoodleGrades(*items.value());
        if (score.earned)
            co_return score.label();
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("[EosBridge] Reading a course's grade items"));
    }
    co_return std::nullopt;
}

SubjectLink decideLink(const CabinetSubject &subject, std::optional<qint64> stored,
                       const QHash<qint64, Course> &byId, const SubjectCourseMatcher &matcher,
                       const QList<MatchableCourse> &visible)
{
    if (stored && *stored < 0)
        return SubjectLink{subject, CourseLinkState::none, std::nullopt, {}};
    if (stored && *stored > 0) {
        const auto course = byId.constFind(*stored);
        if (course != byId.constEnd())
            return SubjectLink{subject, CourseLinkState::confirmed, *course, {}};
    }
    if (subject.inMoodle == false)
        return SubjectLink{subject, CourseLinkState::notInMoodle, std::nullopt, {}};
    QList<CourseCandidate> ranked = matcher.rank(subject, visible);
    if (const std::optional<CourseCandidate> chosen = SubjectCourseMatcher::choose(subject, ranked)) {
        const Course course = chosen->course;
        return SubjectLink{subject, CourseLinkState::automatic, course, std::move(ranked)};
    }
    const CourseLinkState state = ranked.isEmpty() ? CourseLinkState::notFound : CourseLinkState::unlinked;
    return SubjectLink{subject, state, std::nullopt, std::move(ranked)};
}

QCoro::Task<BridgeResult> loadBridge(QPointer<state::ProviderContainer> container,
                                     std::optional<QList<EosDeadline>> deadlines)
{
    if (!container)
        throw StaleSessionException::instance();
    const std::optional<OwnerId> student = container->get(sessionScopeProvider).currentOwner();
    const std::shared_ptr<AppDatabase> database = container->read(appDatabaseProvider);
    QCoro::Task<AppStoreResult> opening = database->future();
    const AppStoreResult opened = co_await std::move(opening);
    if (opened.isError())
        co_return BridgeResult::fail(appErrorFromStoreError(opened.error()));
    if (!container)
        throw StaleSessionException::instance();
    const BridgeClient client = container->read(elearningApiClientProvider);

    StoredCabinet cabinet;
    if (student) {
        storage::StoreResult<StoredCabinet> read = readCabinet(*opened.value(), *student);
        if (read.isError())
            co_return BridgeResult::fail(appErrorFromStoreError(read.error()));
        cabinet = std::move(read).value();
    }

    QCoro::Task<QList<Course>> readingCourses = bridgeCachedCourses(client);
    const QList<Course> courses = co_await std::move(readingCourses);
    QCoro::Task<QHash<QString, qint64>> readingLinks = bridgeStoredLinks(client);
    const QHash<QString, qint64> stored = co_await std::move(readingLinks);

    std::optional<qint64> semester;
    if (cabinet.profile && cabinet.profile->semestrNum)
        semester = *cabinet.profile->semestrNum;
    const SubjectCourseMatcher matcher(semester, cabinet.profile ? cabinet.profile->specialtyCode : std::nullopt);
    QList<Course> visibleCourses;
    QHash<qint64, Course> byId;
    for (const Course &course : courses) {
        if (!course.hidden)
            visibleCourses.append(course);
        byId.insert(course.id, course);
    }
    const QList<MatchableCourse> visible = SubjectCourseMatcher::prepare(visibleCourses);

    EosBridgeData data;
    data.semester = semester;
    data.courses = courses;
    data.unreadMessages = cabinet.unreadMessages;
    for (const QString &key : cabinet.subjects.keys()) {
        const auto link = stored.constFind(key);
        const std::optional<qint64> storedLink = link == stored.constEnd() ? std::nullopt : std::optional<qint64>(*link);
        data.links.append({key, decideLink(cabinet.subjects.subject(key), storedLink, byId, matcher, visible)});
    }

    QSet<qint64> totalled;
    for (const auto &[key, link] : std::as_const(data.links)) {
        if (!link.course || totalled.contains(link.course->id))
            continue;
        totalled.insert(link.course->id);
        QCoro::Task<std::optional<QString>> totalling = bridgeCourseTotal(client, link.course->id);
        const std::optional<QString> total = co_await std::move(totalling);
        if (total)
            data.courseTotals.insert(link.course->id, *total);
    }

    if (deadlines) {
        data.deadlines = *deadlines;
    } else {
        QCoro::Task<QList<EosDeadline>> readingDeadlines = bridgeCachedDeadlines(client);
        data.deadlines = co_await std::move(readingDeadlines);
    }
    co_return BridgeResult::ok(std::move(data));
}

} // namespace

EosBridgeNotifier::EosBridgeNotifier(state::ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_scheduler(container.read(schedulerProvider))
{
}

EosBridgeNotifier::~EosBridgeNotifier() = default;

void EosBridgeNotifier::build()
{
    if (m_built)
        return;
    m_built = true;
    async::fireAndForget(runBuild(QPointer<EosBridgeNotifier>(this)), kBuildLabel);
}

void EosBridgeNotifier::dispose()
{
    m_disposed = true;
    m_firstRefresh.cancel();
}

QCoro::Task<Result<EosBridgeData, AppError>> EosBridgeNotifier::load(std::optional<QList<EosDeadline>> deadlines)
{
    return loadBridge(m_container, std::move(deadlines));
}

QCoro::Task<> EosBridgeNotifier::runBuild(QPointer<EosBridgeNotifier> self)
{
    QCoro::Task<BridgeResult> loading = self->load();
    BridgeResult loaded = co_await std::move(loading);
    if (!self || self->m_disposed)
        co_return;
    const bool hasValue = loaded.isOk();
    self->publish(std::move(loaded));
    if (!hasValue)
        co_return;
    self->watchUnread();
    // The stored deadlines are out; fresh ones follow as a task of their own.
    self->m_firstRefresh = self->m_scheduler->singleShot(Duration::zero(), self, [self]() {
        if (self && !self->m_disposed)
            async::fireAndForget(self->refreshDeadlines(), kRefreshLabel);
    });
}

void EosBridgeNotifier::publish(Result<EosBridgeData, AppError> next)
{
    if (next.isOk()) {
        m_value = std::move(next).value();
        m_error.reset();
        m_status = Status::data;
    } else {
        m_error = std::move(next).error();
        m_value.reset();
        m_status = Status::error;
    }
    Q_EMIT stateChanged();
}

void EosBridgeNotifier::watchUnread()
{
    if (!m_container || m_unreadWatch.isActive())
        return;
    const std::shared_ptr<storage::ObjectStore> store = m_container->read(appDatabaseProvider)->store();
    const std::optional<OwnerId> student = m_container->get(sessionScopeProvider).currentOwner();
    if (!store || !student)
        return;
    m_unreadWatch = store->collection<OfflineConversation>().query().ownerStudentIdEqualTo(*student).watch(
        this, [this](const QList<OfflineConversation> &conversations) {
            const qint64 unread = unreadIn(conversations);
            if (m_disposed || !m_value || m_value->unreadMessages == unread)
                return;
            m_value->unreadMessages = unread;
            Q_EMIT stateChanged();
        });
}

QCoro::Task<> EosBridgeNotifier::refreshDeadlines()
{
    if (m_deadlineRefresh.isRunning(0))
        co_return;
    QPointer<EosBridgeNotifier> self(this);
    async::SharedTask<void> running = m_deadlineRefresh.join(0, [self]() { return runDeadlineRefresh(self); });
    co_await running;
}

QCoro::Task<> EosBridgeNotifier::runDeadlineRefresh(QPointer<EosBridgeNotifier> self)
{
    QCoro::Task<> refreshing = refreshDeadlinesOnce(self);
    co_await std::move(refreshing);
    if (self)
        Q_EMIT self->deadlineRefreshFinished();
}

QCoro::Task<> EosBridgeNotifier::refreshDeadlinesOnce(QPointer<EosBridgeNotifier> self)
{
    try {
        if (!self || self->m_disposed || !self->m_container)
            co_return;
        state::ProviderContainer &container = *self->m_container;
        // The session the stored copy belongs to, taken before anything is read.
        const std::optional<SessionSnapshot> snapshot = container.get(sessionScopeProvider).currentSnapshot();
        if (!snapshot)
            co_return;
        const BridgeClient client = container.read(elearningApiClientProvider);
        const std::shared_ptr<MoodleMetadataStore> metadata = container.read(moodleMetadataStoreProvider);
        const std::shared_ptr<Scheduler> scheduler = self->m_scheduler;

        QCoro::Task<> loadingToken = client->waitForStoredToken();
        co_await std::move(loadingToken);
        if (!client->wsToken())
            co_return;

        const DateTime now = scheduler->now();
        const qint64 from = now.millisecondsSinceEpoch() / 1000;
        const qint64 to = now.add(kDeadlineWindow).millisecondsSinceEpoch() / 1000;
        QCoro::Task<MoodleResult<QList<CalendarEvent>>> reading = client->roomApi<CalendarApi>().getCalendarEvents(from, to, true);
        const MoodleResult<QList<CalendarEvent>> events = co_await std::move(reading);
        if (events.isError())
            co_return;

        QList<EosDeadline> deadlines;
        for (const CalendarEvent &event : events.value()) {
            if (std::optional<EosDeadline> deadline = EosDeadline::fromEvent(event))
                deadlines.append(std::move(*deadline));
        }
        std::stable_sort(deadlines.begin(), deadlines.end(),
                         [](const EosDeadline &a, const EosDeadline &b) { return a.at.isBefore(b.at); });
        Json stored = Json::array();
        for (const EosDeadline &deadline : std::as_const(deadlines))
            stored.push_back(deadline.toJson());
        QCoro::Task<storage::StoreResult<Unit>> writing =
            metadata->write(deadlinesKey, Json{{"events", std::move(stored)}}, *snapshot);
        const storage::StoreResult<Unit> written = co_await std::move(writing);
        if (written.isError() || !self || self->m_disposed || !self->m_value)
            co_return;
        self->publish(BridgeResult::ok(self->m_value->copyWith(std::move(deadlines))));
    } catch (...) {
        async::reportCaughtFailure(kRefreshLabel);
    }
}

QCoro::Task<Result<Unit, AppError>> EosBridgeNotifier::setLink(QString subjectName, std::optional<Course> course)
{
    return storeLink(QPointer<EosBridgeNotifier>(this), std::move(subjectName),
                     course ? course->id : qint64(-1));
}

QCoro::Task<Result<Unit, AppError>> EosBridgeNotifier::resetLink(QString subjectName)
{
    return storeLink(QPointer<EosBridgeNotifier>(this), std::move(subjectName), std::nullopt);
}

QCoro::Task<Result<Unit, AppError>> EosBridgeNotifier::storeLink(QPointer<EosBridgeNotifier> self, QString subjectName,
                                                                 std::optional<qint64> value)
{
    using Out = Result<Unit, AppError>;
    const AppError noSession = AppError::storage(QStringLiteral("Связь не сохранена: вход не выполнен"));
    if (!self || self->m_disposed || !self->m_container)
        co_return Out::fail(noSession);
    state::ProviderContainer &container = *self->m_container;
    // The session the choice belongs to, taken before anything is read.
    const std::optional<SessionSnapshot> snapshot = container.get(sessionScopeProvider).currentSnapshot();
    if (!snapshot)
        co_return Out::fail(noSession);
    const BridgeClient client = container.read(elearningApiClientProvider);
    const std::shared_ptr<MoodleMetadataStore> metadata = container.read(moodleMetadataStoreProvider);

    QCoro::Task<Json> reading = bridgeStoredLinkObject(client);
    Json links = co_await std::move(reading);
    const std::string key = SubjectCourseMatcher::normalize(subjectName).toStdString();
    if (value)
        links[key] = *value;
    else
        links.erase(key);
    try {
        QCoro::Task<storage::StoreResult<Unit>> writing = metadata->write(linksKey, Json{{"links", std::move(links)}}, *snapshot);
        const storage::StoreResult<Unit> written = co_await std::move(writing);
        if (written.isError())
            co_return Out::fail(appErrorFromStoreError(written.error()));
    } catch (const StaleSessionException &) {
        co_return Out::fail(noSession);
    }
    if (!self || self->m_disposed)
        co_return Out::fail(noSession);

    // The deadlines shown now stay; the rest is read again with the new choice.
    std::optional<QList<EosDeadline>> deadlines;
    if (self->m_value)
        deadlines = self->m_value->deadlines;
    QCoro::Task<BridgeResult> loading = self->load(std::move(deadlines));
    BridgeResult loaded = co_await std::move(loading);
    if (!self || self->m_disposed)
        co_return Out::fail(noSession);
    if (loaded.isError())
        co_return Out::fail(loaded.error());
    self->publish(std::move(loaded));
    co_return Out::ok(Unit{});
}

QList<EosDeadline> EosBridgeNotifier::upcoming() const
{
    return m_value ? m_value->upcoming(m_scheduler->now()) : QList<EosDeadline>();
}

std::optional<EosDeadline> EosBridgeNotifier::nextDeadline(qint64 courseId) const
{
    return m_value ? m_value->nextDeadline(courseId, m_scheduler->now()) : std::nullopt;
}

const state::Provider<EosBridgeNotifier> eosBridgeProvider = state::sessionScoped(state::Provider<EosBridgeNotifier>{
    QStringLiteral("eosBridgeProvider"),
    [](state::ProviderContainer &c) {
        auto notifier = std::make_shared<EosBridgeNotifier>(c);
        notifier->build();
        return notifier;
    },
    true,
    [](EosBridgeNotifier &notifier) { notifier.dispose(); },
});

} // namespace kelmor
