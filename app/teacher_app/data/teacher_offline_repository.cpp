/*
 * Serves a teacher account's data from the network when a source can be reached and from the
 * account's vault when it cannot. Network reads go through read(), which runs a fetch against the
 * backend, stores a success with a time stamp and falls back to savedCopy() on an outage or an
 * expired sign-in. Generation counters captured before a fetch are compared after the awaits, so a
 * result overtaken by a clear, a denial or a Moodle reconnection is dropped. A forbidden answer
 * goes to recordDenial(), which blocks the affected keys in memory before it persists the block.
 * Instances come from connected() after a sign-in or restore() at start, and both bind the
 * listener that writes renewed sessions into the vault. Attendance, material files and maintenance
 * are forwarded to three helpers that use this object as their context.
 */
#include "teacher_app/data/teacher_offline_repository.h"

#include "core/attendance/attendance_api.h"
#include "teacher_app/data/teacher_attendance_queue.h"
#include "teacher_app/data/teacher_cache_codec.h"
#include "teacher_app/data/teacher_cache_policies.h"
#include "teacher_app/data/teacher_grading_definition_loader.h"
#include "teacher_app/data/teacher_maintenance.h"
#include "teacher_app/data/teacher_material_store.h"

#include <nlohmann/json.hpp>

#include <QMetaObject>
#include <QRegularExpression>

#include <algorithm>

namespace kelmor::teacher {

namespace {

using Done = TeacherResult<std::monostate>;

// The two sources whose outages are tracked apart: m_failedSources holds these names, so a failure
// of one leaves reads of the other on the network.
const QString kUniversity = QStringLiteral("university");
const QString kMoodle = QStringLiteral("moodle");

const QString kOtherMoodleAtSignIn = QStringLiteral(
    "Moodle подтвердил другой аккаунт. Прежние офлайн-журналы сохранены и не будут отправлены от другого пользователя.");
const QString kProfilesChanged = QStringLiteral(
    "Учётная запись изменилась. Офлайн-данные прежнего профиля сохранены; автоматическое объединение запрещено.");
const QString kOtherMoodle =
    QStringLiteral("Moodle подтвердил другой аккаунт. Сохранённые данные прежнего преподавателя не изменены.");
const QString kAccountClosed = QStringLiteral("Аккаунт закрыт или удаляется.");
const QString kSessionNotSaved =
    QStringLiteral("Обновлённый вход не удалось сохранить. После перезапуска может потребоваться вход.");
const QString kRemoving = QStringLiteral("Данные аккаунта удаляются.");
const QString kNoFresh = QStringLiteral("Свежие данные Moodle сейчас недоступны.");
const QString kAccessChanged = QStringLiteral("Доступ изменился во время загрузки. Обновите данные.");
const QString kRevoked = QStringLiteral("Доступ к сохранённым данным отозван. Обновите их при доступной связи.");
const QString kCacheCleared = QStringLiteral("Кэш очищен во время загрузки.");
const QString kClosed = QStringLiteral("Репозиторий закрыт.");
const QString kNotSaved =
    QStringLiteral("Эти данные ещё не сохранены на компьютере. Загрузите их при доступном интернете.");
const QString kSaveFailed = QStringLiteral("Данные загружены, но сохранить их для офлайн не удалось.");
const QString kAllowFailed = QStringLiteral("Новые данные загружены, но разрешение для офлайн не сохранено.");
const QString kFilesLeft =
    QStringLiteral("Доступ отозван. Часть файлов не удалось удалить; повторите очистку сохранённых данных.");
// Used when the vault did not persist a denial. The block then lives in m_denials and ends with
// the process.
const QString kDenialNotSaved = QStringLiteral(
    "Доступ заблокирован в этой сессии, но сохранить запрет не удалось. После перезапуска защита не "
    "гарантируется. Освободите память и повторите обновление.");
// cache() adds this name to the stored function list once a calendar answer has been kept.
const QString kCalendarEventsFunction = QStringLiteral("core_calendar_get_calendar_events");

// The key prefix alone decides the source, and whatever does not match counts as Moodle. A new
// university key needs its prefix here, or it would be tied to the Moodle identity and session
// checks. For example "week:7:..." is university, while "courses" and "grading:..." are Moodle.
bool isUniversityRead(const QString &key)
{
    return key.startsWith(QLatin1String("week:")) || key.startsWith(QLatin1String("exams:"));
}

const QString &sourceOf(const QString &key)
{
    return isUniversityRead(key) ? kUniversity : kMoodle;
}

// A JSON null counts as absent. connected() stores "moodleid" as null while the user is unknown,
// and that must not be taken for an identity. A value that is not an object gives false, because
// find() then returns end().
bool present(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

// The identity failure when the session names another, an invalid or a missing Moodle user.
std::optional<TeacherFailure> moodleIdentityRefusal(const Json &meta, const Json &session)
{
    const bool hasStored = meta.is_object() && present(meta, "moodleid");
    const bool hasNext = session.is_object() && present(session, "moodleid");
    const auto refused = [] { return std::optional<TeacherFailure>(ApiFailure(ApiFailureKind::unauthorized, kOtherMoodle)); };
    if (hasNext) {
        const Json &next = session["moodleid"];
        // The id has to be a positive integer, even when nothing is stored to compare it with: 0,
        // -3 and the text "15" are refused.
        if (!next.is_number_integer() || next.get<qint64>() <= 0)
            return refused();
        // With 15 stored, 15 passes and 16 is refused. With nothing stored, the first valid id is
        // accepted and binds the account once it is written.
        if (hasStored && meta["moodleid"] != next)
            return refused();
    } else if (session.is_object() && present(session, "moodle")) {
        // The session carries a Moodle value but no id, so its user cannot be matched with the
        // stored one. A session with neither passes below, since it makes no claim about Moodle.
        return refused();
    }
    return std::nullopt;
}

// The text items of `names` that are known Moodle functions, in the order of `names`.
Json knownOf(const Json &names)
{
    // Anything other than an array gives an empty list. Repeated names stay repeated.
    Json known = Json::array();
    if (!names.is_array())
        return known;
    for (const Json &name : names) {
        // The type test has to come first: get_ref() throws when the item is not a string.
        if (name.is_string() && OfflineTeacherRepository::knownMoodleFunctions().contains(
                                    json::toQString(name.get_ref<const std::string &>())))
            known.push_back(name);
    }
    return known;
}

// Zero, negative numbers, text and null all give nullopt, so callers can treat a damaged id like a
// missing one.
std::optional<qint64> positiveId(const Json &value)
{
    if (value.is_number_integer() && value.get<qint64>() > 0)
        return value.get<qint64>();
    return std::nullopt;
}

// Adapts a typed backend call to the Json that read() stores. The fetched records are turned into
// rows here and decoded again in list(), so fresh and saved data pass through the same decoder.
// Both parameters are taken by value because the coroutine frame has to own them across the await.
template <typename T, typename Encode>
QCoro::Task<TeacherResult<Json>> encoded(QCoro::Task<TeacherResult<std::vector<T>>> fetching, Encode encode)
{
    TeacherResult<std::vector<T>> records = co_await std::move(fetching);
    if (records.isError())
        co_return TeacherResult<Json>::fail(records.error());
    co_return TeacherResult<Json>::ok(TeacherCacheCodec::writeRows(records.value(), encode));
}

// The timetable read, its stored variant and the reminders build the key here. They must agree on
// it, or a saved week would not be found.
QString weekKey(qint64 personId, QDate weekStart)
{
    return QStringLiteral("week:%1:%2").arg(personId).arg(OfflineTeacherRepository::dateKey(weekStart));
}

QString examsKey(qint64 personId, int studyYear)
{
    return QStringLiteral("exams:%1:%2").arg(personId).arg(studyYear);
}

// Group 0 means the whole course and leaves no suffix: course 5 gives "participants:5", and with
// group 3 "participants:5:group:3". Both keep the prefix that revocationKeys() matches.
QString participantsKey(qint64 courseId, qint64 groupId)
{
    return groupId == 0 ? QStringLiteral("participants:%1").arg(courseId)
                        : QStringLiteral("participants:%1:group:%2").arg(courseId).arg(groupId);
}

// The snapshot is taken before read() sees the answer, so what goes into the cache and what the
// caller gets are the same reduced value. An error passes through unchanged.
QCoro::Task<TeacherResult<Json>> snapshotOf(QCoro::Task<TeacherResult<Json>> fetching, QString function)
{
    TeacherResult<Json> answer = co_await std::move(fetching);
    if (answer.isError())
        co_return answer;
    co_return TeacherRepository::communicationSnapshot(function, answer.value());
}

QCoro::Task<TeacherResult<Json>> freshContext(QCoro::Task<TeacherResult<TeacherGradeContext>> fetching,
                                              TeacherGradeTarget target, bool requireFresh)
{
    TeacherResult<TeacherGradeContext> context = co_await std::move(fetching);
    if (context.isError())
        co_return TeacherResult<Json>::fail(context.error());
    // A context for another target is refused whatever the mode. One marked as cached is refused
    // only when the caller demanded a fresh one, because read() would stamp it with the current
    // time.
    if (!(context.value().target == target) || (requireFresh && context.value().cached))
        co_return TeacherResult<Json>::fail(
            ApiFailure(ApiFailureKind::contract, QStringLiteral("Не получен свежий контекст выбранной попытки.")));
    co_return TeacherResult<Json>::ok(context.value().toJson());
}

const QString kOtherAssignment = QStringLiteral("Критерии относятся к другому заданию. Обновите данные.");

// Course, assignment and module must all agree. The test is applied to the fresh answer and again
// to what comes back from storage.
bool sameAssignment(const TeacherGradingDefinition &definition, const TeachingAssignment &assignment)
{
    return definition.courseId() == assignment.course && definition.assignmentId() == assignment.id
           && definition.moduleId() == assignment.cmid;
}

// The network step of the offline definition read.
QCoro::Task<TeacherResult<Json>> freshDefinition(OfflineTeacherRepository::Pointer self, TeacherRepository *backend,
                                                 TeachingAssignment assignment, qint64 connection)
{
    using R = TeacherResult<Json>;
    QCoro::Task<TeacherResult<TeacherGradingDefinition>> loading = backend->gradingDefinition(assignment);
    const TeacherResult<TeacherGradingDefinition> loaded = co_await std::move(loading);
    if (loaded.isError()) {
        // Other failures go back untouched, and read() sorts them by kind.
        if (!isTeacherGradingDefinitionModuleDenied(loaded.error()))
            co_return R::fail(loaded.error());
        // The account may have been removed or Moodle reconnected during the await. A denial given
        // to the old connection must not revoke data under the new one, so both are ruled out
        // before anything is recorded.
        if (self->removing() || self->removed())
            co_return R::fail(TeacherFailure::state(kRemoving));
        if (self->moodleSessionGeneration() != connection)
            co_return R::fail(moodleSessionChangedFailure());
        // The denial is filed under the course contents rather than this definition. For course 5
        // the key is "contents:5", which revocationKeys() widens to the cached Moodle entries.
        QCoro::Task<> denying =
            self->recordDenial(QStringLiteral("contents:") + QString::number(assignment.course), loaded.error().apiFailure());
        co_await std::move(denying);
        co_return R::fail(loaded.error());
    }
    const TeacherGradingDefinition &definition = loaded.value();
    if (!sameAssignment(definition, assignment))
        co_return R::fail(ApiFailure(ApiFailureKind::contract, kOtherAssignment));
    // A definition the backend took from a cache would be stored as if it had just been confirmed,
    // so it does not count as a network answer.
    if (definition.fromCache())
        co_return R::fail(ApiFailure(ApiFailureKind::contract, QStringLiteral("Сервер не подтвердил актуальность критериев.")));
    co_return R::ok(definition.toJson());
}

// The schedule of the scheduler the live backend measures time with.
class SchedulerClock final : public Clock {
public:
    explicit SchedulerClock(std::shared_ptr<Scheduler> scheduler)
        : m_scheduler(std::move(scheduler))
    {
    }
    // Without a scheduler the system clock is used. With one, the stamps on saved data follow the
    // same time as the live backend.
    DateTime now() const override { return m_scheduler ? m_scheduler->now() : SystemClock().now(); }

private:
    std::shared_ptr<Scheduler> m_scheduler;
};

// The attendance client's transport: the repository's own router.
class RoutedAttendance final : public AttendanceTransport {
public:
    explicit RoutedAttendance(std::weak_ptr<OfflineTeacherRepository> repository)
        : m_repository(std::move(repository))
    {
    }

    QCoro::Task<Result<Json, AttendanceFailure>> call(QString function, AttendanceParams params) override
    {
        // The lock keeps the repository alive until the routed call has finished, even if its
        // owner lets go meanwhile.
        const std::shared_ptr<OfflineTeacherRepository> repository = m_repository.lock();
        if (!repository)
            co_return Result<Json, AttendanceFailure>::fail(
                AttendanceRefusal{AttendanceRefusal::Kind::state, QStringLiteral("Репозиторий закрыт.")});
        QCoro::Task<AttendanceResult<Json>> routing =
            repository->attendanceQueue().route(std::move(function), std::move(params));
        co_return co_await std::move(routing);
    }

private:
    // Weak on purpose: the repository owns the attendance client, which owns this transport. A
    // strong pointer would close the circle and the repository would not be destroyed.
    std::weak_ptr<OfflineTeacherRepository> m_repository;
};

} // namespace

// --- Construction ---------------------------------------------------------------------------

OfflineTeacherRepository::OfflineTeacherRepository(Environment environment, std::shared_ptr<TeacherVault> vault,
                                                   std::unique_ptr<TeacherRepository> backend, QString accountKey)
    : m_environment(std::move(environment))
    , m_site(TeacherMoodleSite::fromEndpoints(m_environment.live.endpoints))
    , m_clock(std::make_shared<SchedulerClock>(m_environment.live.scheduler))
    , m_vault(std::move(vault))
    , m_backend(std::move(backend))
    , m_accountKey(std::move(accountKey))
    , m_materials(std::make_unique<TeacherMaterialStore>(static_cast<TeacherOfflineContext &>(*this), m_vault, m_clock))
    , m_attendanceQueue(
          std::make_unique<TeacherAttendanceQueue>(static_cast<TeacherOfflineContext &>(*this), m_vault, m_clock))
    , m_maintenance(std::make_unique<TeacherMaintenance>(static_cast<TeacherOfflineContext &>(*this), *m_attendanceQueue,
                                                         *m_materials, m_clock, m_site))
{
}

// dispose() can be called twice without effect, so it does not matter whether the owner has
// already called it.
OfflineTeacherRepository::~OfflineTeacherRepository()
{
    dispose();
}

// The object has to live in a shared pointer, because its coroutines call shared_from_this().
// Session binding is left to the callers: inside the constructor weak_from_this() would still be
// empty.
OfflineTeacherRepository::Pointer OfflineTeacherRepository::make(Environment environment,
                                                                 std::shared_ptr<TeacherVault> vault,
                                                                 std::unique_ptr<TeacherRepository> backend,
                                                                 QString accountKey)
{
    return Pointer(new OfflineTeacherRepository(std::move(environment), std::move(vault), std::move(backend),
                                                std::move(accountKey)));
}

// The list limits which function names are recorded in the account's meta. connected() asks the
// backend about these names, and knownOf() drops others from a stored or received list. A function
// missing here is therefore not carried from either into the stored capabilities. The list is
// built once and returned by reference.
const QStringList &OfflineTeacherRepository::knownMoodleFunctions()
{
    static const QStringList names{
        QStringLiteral("core_group_get_course_groups"),
        QStringLiteral("mod_forum_get_forums_by_courses"),
        QStringLiteral("mod_forum_get_forum_discussions"),
        QStringLiteral("mod_forum_get_discussion_posts"),
        QStringLiteral("core_group_get_activity_allowed_groups"),
        QStringLiteral("core_group_get_activity_groupmode"),
        QStringLiteral("mod_forum_add_discussion"),
        QStringLiteral("mod_forum_add_discussion_post"),
        QStringLiteral("local_kelmor_open_session"),
        QStringLiteral("local_kelmor_get_session"),
        QStringLiteral("local_kelmor_check_in"),
        QStringLiteral("local_kelmor_set_mark"),
        QStringLiteral("local_kelmor_close_session"),
        QStringLiteral("local_kelmor_list_sessions"),
        QStringLiteral("local_kelmor_get_options"),
        QStringLiteral("local_kelmor_get_audit"),
        QStringLiteral("local_kelmor_get_report"),
        QStringLiteral("local_kelmor_my_sessions"),
        QStringLiteral("local_kelmor_get_roster"),
        QStringLiteral("local_kelmor_import_session"),
        QStringLiteral("core_enrol_get_users_courses"),
        QStringLiteral("core_enrol_get_enrolled_users"),
        QStringLiteral("mod_assign_get_submissions"),
        QStringLiteral("core_course_get_contents"),
        QStringLiteral("mod_quiz_get_quizzes_by_courses"),
        QStringLiteral("core_competency_get_scale_values"),
        QStringLiteral("core_calendar_get_calendar_events"),
        QStringLiteral("mod_assign_get_assignments"),
        QStringLiteral("core_course_get_course_module"),
        QStringLiteral("mod_assign_get_user_flags"),
        QStringLiteral("mod_assign_get_submission_status"),
        QStringLiteral("mod_assign_get_grades"),
        QStringLiteral("mod_assign_save_grade"),
        QStringLiteral("core_grading_get_definitions"),
    };
    return names;
}

// Builds a cache key from a call, so two calls with equal parameters share one entry however the
// map was filled: b=2, a=1 and a=1, b=2 both give the function name, a colon and an object with a
// first. Values stay text, so the number 1 and the text "1" cannot differ here.
QString TeacherOfflineContext::wireKey(const QString &function, const QMap<QString, QString> &params)
{
    // QMap iterates its keys in ascending order.
    Json sorted = Json::object();
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        sorted[json::toStd(it.key())] = json::toStd(it.value());
    return function + QLatin1Char(':') + QString::fromUtf8(json::dump(sorted));
}

// Month and day carry no leading zeros: month 9, day 2 ends in "-9-2". The text is part of stored
// keys, so changing the form would orphan the weeks already saved.
QString OfflineTeacherRepository::dateKey(QDate date)
{
    return QStringLiteral("%1-%2-%3").arg(date.year()).arg(date.month()).arg(date.day());
}

QCoro::Task<TeacherResult<OfflineTeacherRepository::Pointer>> OfflineTeacherRepository::connected(
    Environment environment, std::unique_ptr<TeacherRepository> backend, std::vector<TeacherProfile> profiles,
    QString account)
{
    using R = TeacherResult<Pointer>;
    // Everything below asks the backend for its state, so a null one is rejected before the vault
    // is touched.
    if (!backend)
        co_return R::fail(TeacherFailure::argument(QStringLiteral("A signed-in backend is required")));
    const QString key = TeacherVault::accountKey(account);
    const std::shared_ptr<TeacherVault> vault = TeacherVault::device(
        *environment.container, key, std::make_shared<SchedulerClock>(environment.live.scheduler));
    QCoro::Task<TeacherDone> loading = vault->load();
    const TeacherDone loaded = co_await std::move(loading);
    if (loaded.isError())
        co_return R::fail(loaded.error());

    const Json storedMeta = vault->entry("meta");
    // On a first sign-in there is no meta yet, and the two identity tests below have nothing to
    // compare and pass.
    const bool hasMeta = storedMeta.is_object();
    const Json stored = hasMeta ? storedMeta : Json::object();
    // Null for a backend that is not the live one. Such a backend contributes no Moodle id and no
    // session to store.
    auto *liveBackend = dynamic_cast<LiveTeacherRepository *>(backend.get());
    const std::optional<qint64> moodleUser = liveBackend ? liveBackend->moodleUserId() : std::nullopt;
    // This test and the profile test run before the first write, so a sign-in as someone else
    // leaves the stored account as it was. The ids are compared only when both are known.
    if (hasMeta && present(stored, "moodleid") && moodleUser && stored["moodleid"] != Json(*moodleUser))
        co_return R::fail(TeacherFailure::state(kOtherMoodleAtSignIn));

    std::vector<qint64> ids;
    for (const TeacherProfile &profile : profiles)
        ids.push_back(profile.personId);
    // Sorting makes the comparison independent of the order in which profiles arrive: 12, 7 and 7,
    // 12 are both stored as 7, 12.
    std::sort(ids.begin(), ids.end());
    Json idList = Json::array();
    for (qint64 id : ids)
        idList.push_back(id);
    // A profile added, dropped or replaced counts as another account, and so does stored meta
    // without a profile list. The comparison uses the dumped text of the two arrays.
    if (hasMeta && (!stored.contains("profileids") || json::dump(stored["profileids"]) != json::dump(idList)))
        co_return R::fail(TeacherFailure::state(kProfilesChanged));

    Json profileRows = Json::array();
    for (const TeacherProfile &profile : profiles)
        profileRows.push_back(Json{{"PersonId", profile.personId}, {"Login", json::toStd(profile.login)}});
    Json functions = Json::array();
    // A connected backend is asked afresh about each known function. Otherwise the stored list is
    // kept, so signing in while Moodle is away does not erase what the account could do.
    if (backend->moodleConnected()) {
        for (const QString &name : knownMoodleFunctions()) {
            if (backend->supports(name))
                functions.push_back(json::toStd(name));
        }
    } else {
        // contains() comes first because stored is const, and operator[] on a const object
        // requires the key to exist.
        functions = knownOf(stored.contains("functions") ? stored["functions"] : Json::array());
    }
    // When the backend names no Moodle user the earlier id is carried over. Dropping it would let
    // a later session bind the saved data to a different user.
    Json moodleId = moodleUser ? Json(*moodleUser) : (stored.contains("moodleid") ? stored["moodleid"] : Json());
    Json meta{{"profileids", idList},
              {"profiles", profileRows},
              {"name", json::toStd(backend->displayName())},
              {"functions", functions},
              {"moodleid", moodleId},
              {"account", json::toStd(account)},
              {"demo", backend->isDemo()}};
    // This replaces the meta as a whole, so every stored value that should survive has been copied
    // into the new object above.
    QCoro::Task<TeacherDone> writingMeta = vault->update([meta](Json &doc) { doc["meta"] = meta; });
    const TeacherDone metaWritten = co_await std::move(writingMeta);
    if (metaWritten.isError())
        co_return R::fail(metaWritten.error());
    // The snapshot is taken when the callback is created, before the write is awaited, so a
    // session renewed in between does not slip in half-way.
    if (liveBackend) {
        QCoro::Task<TeacherDone> writingAuth =
            vault->update([session = liveBackend->sessionSnapshot()](Json &doc) { doc["auth"] = session; });
        const TeacherDone authWritten = co_await std::move(writingAuth);
        if (authWritten.isError())
            co_return R::fail(authWritten.error());
    }
    // The account is remembered after its meta and session have been written. A sign-in that
    // failed earlier thus does not become the one restore() opens.
    QCoro::Task<TeacherDone> remembering = TeacherVault::remember(*environment.container, key);
    const TeacherDone remembered = co_await std::move(remembering);
    if (remembered.isError())
        co_return R::fail(remembered.error());

    // vault and key are used again here, while environment and backend are moved away and must not
    // be touched afterwards.
    Pointer repository = make(std::move(environment), vault, std::move(backend), key);
    repository->bindSession();
    co_return R::ok(repository);
}

// Success with a null pointer means that there is no account to restore, while an error means that
// storage could not be read. Callers have to tell these two apart before using the pointer.
QCoro::Task<TeacherResult<OfflineTeacherRepository::Pointer>> OfflineTeacherRepository::restore(Environment environment)
{
    using R = TeacherResult<Pointer>;
    QCoro::Task<TeacherResult<std::optional<QString>>> reading = TeacherVault::latestKey(*environment.container);
    const TeacherResult<std::optional<QString>> latest = co_await std::move(reading);
    if (latest.isError())
        co_return R::fail(latest.error());
    if (!latest.value())
        co_return R::ok(Pointer());
    const QString key = *latest.value();
    const std::shared_ptr<TeacherVault> vault = TeacherVault::device(
        *environment.container, key, std::make_shared<SchedulerClock>(environment.live.scheduler));
    QCoro::Task<TeacherDone> loading = vault->load();
    const TeacherDone loaded = co_await std::move(loading);
    if (loaded.isError())
        co_return R::fail(loaded.error());
    // A vault without meta holds no usable account, even if its key is remembered, so this too
    // ends in the null pointer.
    if (vault->entry("meta").is_null())
        co_return R::ok(Pointer());

    std::unique_ptr<TeacherRepository> backend;
    if (const Json session = vault->entry("auth"); !session.is_null()) {
        // A stored session that does not read leaves the account usable offline.
        TeacherResult<std::unique_ptr<LiveTeacherRepository>> rebuilt =
            LiveTeacherRepository::fromSession(environment.live, session);
        // On failure the backend stays null and the account opens with its saved data.
        // needsLogin() then reports true.
        if (rebuilt.isOk())
            backend = std::move(rebuilt).value();
    }
    // Noted before the move below, after which backend is null in either case.
    const bool withoutBackend = !backend;
    Pointer repository = make(std::move(environment), vault, std::move(backend), key);
    // With no backend there is nothing to reach, so the account starts in offline mode rather than
    // with a failed source.
    repository->m_offline = withoutBackend;
    repository->bindSession();
    co_return R::ok(repository);
}

// --- Account --------------------------------------------------------------------------------

Done OfflineTeacherRepository::checkAccountOpen() const
{
    // Coroutines here repeat this check after an await, because the account can be closed or
    // removed while they are suspended.
    if (!open())
        return Done::fail(TeacherFailure::state(kAccountClosed));
    return Done::ok();
}

// Returns a copy, with an empty object in place of missing or malformed meta, so callers can
// search it without testing its type. Changing the result does not change the vault.
Json OfflineTeacherRepository::meta() const
{
    Json stored = m_vault->entry("meta");
    return stored.is_object() ? stored : Json::object();
}

// Null both without a backend and with one of another kind, as a dynamic_cast of a null pointer
// gives null. Callers have to test the result.
LiveTeacherRepository *OfflineTeacherRepository::live() const
{
    return dynamic_cast<LiveTeacherRepository *>(m_backend.get());
}

// Signing in has to produce a vault and an identity check, which connected() does, so this
// inherited method refuses.
QCoro::Task<TeacherResult<std::vector<TeacherProfile>>> OfflineTeacherRepository::login(QString, QString)
{
    co_return TeacherResult<std::vector<TeacherProfile>>::fail(
        TeacherFailure::unsupported(QStringLiteral("Use the entry screen")));
}

// Read from the stored meta rather than the backend, which makes the list available offline. A row
// that does not decode is skipped and the others are still returned.
std::vector<TeacherProfile> OfflineTeacherRepository::profiles() const
{
    std::vector<TeacherProfile> result;
    const Json stored = meta();
    const auto rows = stored.find("profiles");
    if (rows == stored.end() || !rows->is_array())
        return result;
    for (const Json &row : *rows) {
        ModelResult<TeacherProfile> profile = TeacherProfile::fromJson(row);
        if (profile.isOk())
            result.push_back(profile.value());
    }
    return result;
}

// The backend's name wins unless it is empty, then the stored one, then a generic word, so the
// caller gets a name to show in every case except an empty stored string.
QString OfflineTeacherRepository::displayName() const
{
    if (m_backend && !m_backend->displayName().isEmpty())
        return m_backend->displayName();
    const Json stored = meta();
    if (const auto name = stored.find("name"); name != stored.end() && name->is_string())
        return json::toQString(name->get_ref<const std::string &>());
    return QStringLiteral("Преподаватель");
}

// The stored flag is consulted when there is no backend. A missing flag or one of another type
// counts as false.
bool OfflineTeacherRepository::isDemo() const
{
    if (m_backend)
        return m_backend->isDemo();
    const Json stored = meta();
    const auto demo = stored.find("demo");
    return demo != stored.end() && demo->is_boolean() && demo->get<bool>();
}

bool OfflineTeacherRepository::moodleConnected() const
{
    return m_backend && m_backend->moodleConnected();
}

std::optional<QString> OfflineTeacherRepository::moodleNotice() const
{
    return m_backend ? m_backend->moodleNotice() : std::nullopt;
}

// A missing backend needs a sign-in. A backend that is not live has no session that could expire,
// so it does not.
bool OfflineTeacherRepository::needsLogin() const
{
    if (!m_backend)
        return true;
    const LiveTeacherRepository *liveBackend = live();
    return liveBackend && liveBackend->expired();
}

// Stricter than canRead(): an outage of either source makes this false, while canRead() looks at
// the source of one key. The timetable can therefore still be loading while this reports no
// network.
bool OfflineTeacherRepository::networkAvailable() const
{
    return !m_removing && !m_removed && m_backend && !m_offline && !m_networkFailed;
}

// Switching in either direction forgets past failures, so the first reads after going online try
// both sources again. m_savedAt is reset as well, and the age of the data shown is gathered anew.
void OfflineTeacherRepository::setOffline(bool value)
{
    m_offline = value;
    m_networkFailed = false;
    m_recheckingNetwork = false;
    m_failedSources.clear();
    m_savedAt.reset();
    notify();
}

// Created on first use, since weak_from_this() works only once a shared pointer owns the
// repository. The returned reference is tied to the repository's lifetime.
AttendanceApi &OfflineTeacherRepository::attendance()
{
    if (!m_attendance)
        m_attendance = std::make_unique<AttendanceApi>(std::make_shared<RoutedAttendance>(weak_from_this()));
    return *m_attendance;
}

void OfflineTeacherRepository::dispose()
{
    if (m_disposed)
        return;
    // Set before the backend is told, so a call that comes back here returns at once. The backend
    // object is not released, which keeps the raw pointers captured by running reads valid.
    m_disposed = true;
    if (m_backend)
        m_backend->dispose();
}

void OfflineTeacherRepository::notify()
{
    // Calls made while a signal is already queued merge into it: ten changes in one pass of the
    // event loop give one changed().
    if (m_notifyScheduled || m_disposed)
        return;
    m_notifyScheduled = true;
    // Queued delivery keeps listeners from running in the middle of a state change. Qt drops the
    // call if this object is destroyed first, so capturing this is enough.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the signal, so a notify() from within a listener queues another round
            // instead of being lost.
            m_notifyScheduled = false;
            if (!m_disposed)
                Q_EMIT changed();
        },
        Qt::QueuedConnection);
}

void OfflineTeacherRepository::bindSession()
{
    LiveTeacherRepository *liveBackend = live();
    if (!liveBackend)
        return;
    // A weak link: the backend belongs to this repository.
    std::weak_ptr<OfflineTeacherRepository> weak = weak_from_this();
    // The lambda is no coroutine itself. It passes a copy of the pointer to onSession(), whose
    // parameters live in the coroutine frame and do not depend on the lambda's captures.
    liveBackend->setSessionListener([weak](Json session) { return onSession(weak, std::move(session)); });
}

QCoro::Task<Done> OfflineTeacherRepository::onSession(std::weak_ptr<OfflineTeacherRepository> weak, Json session)
{
    // The strong pointer lasts until the session is stored. If the repository is already gone the
    // backend is told that the account is closed.
    const Pointer self = weak.lock();
    if (!self)
        co_return Done::fail(TeacherFailure::state(kAccountClosed));
    QCoro::Task<Done> storing = self->storeSession(std::move(session));
    co_return co_await std::move(storing);
}

// Replaces the stored session and, when it brings a Moodle user, the identity and capabilities in
// the meta. A refused identity is an error, but a plain storage failure is not: the renewed
// session still works in memory, so it becomes a warning.
QCoro::Task<Done> OfflineTeacherRepository::storeSession(Json session)
{
    const Pointer self = shared_from_this();
    if (Done open = checkAccountOpen(); open.isError())
        co_return open;
    if (std::optional<TeacherFailure> refused = moodleIdentityRefusal(meta(), session))
        co_return Done::fail(*refused);
    // The open and identity checks are repeated against the document being changed. Between the
    // first check and this callback another update may have bound the account to a different user.
    QCoro::Task<TeacherDone> writing = m_vault->tryUpdate([self, session](Json &doc) -> TeacherDone {
        if (Done open = self->checkAccountOpen(); open.isError())
            return open;
        Json stored = doc.contains("meta") && doc["meta"].is_object() ? doc["meta"] : Json::object();
        if (std::optional<TeacherFailure> refused = moodleIdentityRefusal(stored, session))
            return Done::fail(*refused);
        doc["auth"] = session;
        const auto token = session.find("moodle");
        const auto user = session.find("moodleid");
        // The meta changes only for a session with a non-empty Moodle token and an integer id. A
        // session without Moodle refreshes "auth" and leaves the earlier id and functions in place
        // for offline use.
        if (token != session.end() && token->is_string() && !token->get_ref<const std::string &>().empty()
            && user != session.end() && user->is_number_integer()) {
            stored["moodleid"] = *user;
            // The new list replaces the old one. A session that carries none stores an empty list,
            // so capabilities of the previous token do not linger.
            stored["functions"] = knownOf(session.contains("functions") ? session["functions"] : Json::array());
            if (const auto name = session.find("name"); name != session.end() && name->is_string())
                stored["name"] = *name;
            doc["meta"] = stored;
        }
        return Done::ok();
    });
    const TeacherDone written = co_await std::move(writing);
    // The failure may come from the callback's own refusals, so both conditions are tested again
    // to tell them from a storage error.
    if (written.isError()) {
        if (Done open = checkAccountOpen(); open.isError())
            co_return open;
        if (std::optional<TeacherFailure> refused = moodleIdentityRefusal(meta(), session))
            co_return Done::fail(*refused);
        m_storageWarning = kSessionNotSaved;
    }
    notify();
    co_return Done::ok();
}

// Passes when either side does not know its Moodle user. It runs before Moodle fetches, inside the
// cache write and before publications, so data of two users is not mixed under one account.
Done OfflineTeacherRepository::checkBackendIdentity() const
{
    const LiveTeacherRepository *liveBackend = live();
    if (!liveBackend || !liveBackend->moodleUserId())
        return Done::ok();
    const Json stored = meta();
    if (present(stored, "moodleid") && stored["moodleid"] != Json(*liveBackend->moodleUserId()))
        return Done::fail(ApiFailure(ApiFailureKind::unauthorized, kOtherMoodle));
    return Done::ok();
}

QCoro::Task<Done> OfflineTeacherRepository::connectMoodleToken(QString token)
{
    const Pointer self = shared_from_this();
    if (Done open = checkAccountOpen(); open.isError())
        co_return open;
    if (!live())
        co_return Done::fail(TeacherFailure::state(QStringLiteral("Сначала войдите в аккаунт ЛАРИ.")));
    // One connection at a time: a second run would share the flag and clear it while the first is
    // still waiting.
    if (m_connectingMoodle)
        co_return Done::fail(TeacherFailure::state(QStringLiteral("Подключение Moodle уже выполняется.")));
    // While this is set canRead() turns Moodle reads away from the network, so ordinary ones are
    // served from the vault. University reads go on as usual.
    m_connectingMoodle = true;
    // Raised here and again after the attempt. If it was 4, it becomes 5 and then 6, so a result
    // captured under 4 or 5 no longer matches. This separates the data of the two connections even
    // when the attempt fails.
    ++m_moodleSessionGeneration;
    notify();
    QCoro::Task<Done> connecting = connectMoodle(std::move(token));
    Done outcome = co_await std::move(connecting);
    ++m_moodleSessionGeneration;
    m_connectingMoodle = false;
    notify();
    co_return outcome;
}

QCoro::Task<Done> OfflineTeacherRepository::connectMoodle(QString token)
{
    const Pointer self = shared_from_this();
    const Json stored = meta();
    // The id the account is bound to, handed to the backend so that it can compare while
    // connecting. It is empty for an account that has had no Moodle user.
    const std::optional<qint64> expected =
        stored.contains("moodleid") && stored["moodleid"].is_number_integer()
            ? std::optional<qint64>(stored["moodleid"].get<qint64>())
            : std::nullopt;
    QCoro::Task<Done> connecting = live()->connectMoodleToken(std::move(token), expected);
    Done connected = co_await std::move(connecting);
    if (connected.isError())
        co_return connected;
    // The account may have been closed during the await, and the backend is looked up again below
    // for the same reason.
    if (Done open = checkAccountOpen(); open.isError())
        co_return open;
    LiveTeacherRepository *liveBackend = live();
    if (!liveBackend)
        co_return Done::fail(TeacherFailure::state(kAccountClosed));
    // The identity is checked on the resulting session as well, against the meta as it stands now
    // and not the copy read at the start.
    if (std::optional<TeacherFailure> refused = moodleIdentityRefusal(meta(), liveBackend->sessionSnapshot()))
        co_return Done::fail(*refused);
    // A fresh connection is a reason to try the network again, so the sources marked as failed
    // under the old one are released.
    retryReadSources();
    co_return Done::ok();
}

// --- Reads ----------------------------------------------------------------------------------

std::optional<TeacherReadInfo> OfflineTeacherRepository::readInfo(const QString &key) const
{
    // Empty for a key that was not read yet or whose latest read failed, because read() removes
    // the entry when it starts.
    const auto it = m_readInfo.find(key);
    if (it == m_readInfo.end())
        return std::nullopt;
    return *it;
}

void OfflineTeacherRepository::retryReadSources()
{
    // Worked out before the marks are cleared, since they tell whether there was an outage to
    // recheck. The flag stays set until the next fetch has answered or failed, and is left alone
    // if it was already set.
    m_recheckingNetwork = m_recheckingNetwork || m_networkFailed || !m_failedSources.isEmpty();
    m_failedSources.clear();
    m_networkFailed = false;
}

// "courses" stands in for a Moodle key in general. When canRead() holds there is a backend, which
// makes the dereference valid. In other cases the stored list answers, so the features offered
// offline match the last known ones.
bool OfflineTeacherRepository::supports(const QString &function) const
{
    if (canRead(QStringLiteral("courses")) && !needsLogin() && m_backend->moodleConnected())
        return m_backend->supports(function);
    return storedMoodleSupports(function);
}

bool OfflineTeacherRepository::storedMoodleSupports(const QString &function) const
{
    const Json stored = meta();
    const auto functions = stored.find("functions");
    if (functions == stored.end() || !functions->is_array())
        return false;
    const std::string name = json::toStd(function);
    return std::any_of(functions->begin(), functions->end(),
                       [&name](const Json &item) { return item.is_string() && item.get_ref<const std::string &>() == name; });
}

// The live id comes first. The stored one is used only if it is a positive integer, so a null left
// by a sign-in without Moodle gives nullopt.
std::optional<qint64> OfflineTeacherRepository::moodleUserId() const
{
    if (const LiveTeacherRepository *liveBackend = live(); liveBackend && liveBackend->moodleUserId())
        return liveBackend->moodleUserId();
    const Json stored = meta();
    return stored.contains("moodleid") ? positiveId(stored["moodleid"]) : std::nullopt;
}

// A non-empty function list or a valid id is enough on its own to count as having used Moodle.
bool OfflineTeacherRepository::hasStoredMoodleCapabilities() const
{
    const Json stored = meta();
    const auto functions = stored.find("functions");
    if (functions != stored.end() && functions->is_array() && !functions->empty())
        return true;
    return stored.contains("moodleid") && positiveId(stored["moodleid"]).has_value();
}

// Tells whether an ordinary read may try the network. It does not test for an expired sign-in:
// read() learns of that from the unauthorized answer and then serves the saved copy.
bool OfflineTeacherRepository::canRead(const QString &key) const
{
    if (m_removing || m_removed || !m_backend || m_offline)
        return false;
    if (!isUniversityRead(key) && m_connectingMoodle)
        return false;
    return !m_failedSources.contains(sourceOf(key));
}

std::optional<TeacherFailure> OfflineTeacherRepository::checkReadGeneration(const QString &key, qint64 generation) const
{
    // A key that was not denied in this run counts as 0. A read that started at 0 and finds 1 was
    // overtaken by a denial, and gets that denial if it is still recorded or a general message if
    // it has been lifted.
    if (m_readGenerations.value(key, 0) == generation)
        return std::nullopt;
    if (const auto denial = m_denials.find(key); denial != m_denials.end())
        return TeacherFailure(denial->second);
    return TeacherFailure(ApiFailure(ApiFailureKind::forbidden, kAccessChanged));
}

// Compares the captured counters with the present ones and skips those left empty. The order sets
// which reason is reported: a reconnection first, then a denial of this key, then a wider
// revocation. The cache counter counts only with withCache, as read() tests it itself together
// with the removal flags.
std::optional<TeacherFailure> OfflineTeacherRepository::moved(const Generations &captured, bool withCache) const
{
    if (captured.moodleSession && *captured.moodleSession != m_moodleSessionGeneration)
        return TeacherFailure(moodleSessionChangedFailure());
    if (captured.read) {
        if (std::optional<TeacherFailure> failure = checkReadGeneration(captured.read->first, captured.read->second))
            return failure;
    }
    if (captured.access && *captured.access != m_accessGeneration)
        return TeacherFailure(ApiFailure(ApiFailureKind::forbidden, kRevoked));
    if (withCache && captured.cache && *captured.cache != m_cacheGeneration)
        return TeacherFailure::state(kCacheCleared);
    return std::nullopt;
}

// The common path of network reads. Without requireFresh an outage or an expired sign-in falls
// back to the saved copy. With it these failures are returned and the vault is not used as a
// substitute.
QCoro::Task<TeacherResult<Json>> OfflineTeacherRepository::read(QString key, Fetch fetch, bool requireFresh)
{
    using R = TeacherResult<Json>;
    const Pointer self = shared_from_this();
    // Removed at once, so a read that fails does not leave the previous outcome in place.
    m_readInfo.remove(key);
    if (!open())
        co_return R::fail(TeacherFailure::state(kRemoving));
    const bool moodle = !isUniversityRead(key);
    // Captured before the first suspension. For university keys the access and session counters
    // stay empty, so reconnecting Moodle does not discard a timetable that is on its way.
    Generations captured;
    captured.cache = m_cacheGeneration;
    if (moodle) {
        captured.access = m_accessGeneration;
        captured.moodleSession = m_moodleSessionGeneration;
    }
    // An earlier outage is not among these conditions: a fresh read tries again a source that is
    // marked as failed, which is how the mark gets lifted.
    if (requireFresh && (!m_backend || m_offline || needsLogin() || m_connectingMoodle))
        co_return R::fail(ApiFailure(ApiFailureKind::network, kNoFresh));

    if (requireFresh || canRead(key)) {
        // The backend's Moodle user is not this account's: nothing of it is read or kept.
        if (moodle) {
            if (Done identity = checkBackendIdentity(); identity.isError())
                co_return R::fail(identity.error());
        }
        // Taken immediately before the fetch, so a denial recorded during it raises the counter
        // and shows up as a difference.
        captured.read = std::make_pair(key, m_readGenerations.value(key, 0));
        // By now a backend is certain to exist. The callers' lambdas capture its raw pointer even
        // when it is null, so fetch must not be invoked outside this branch.
        QCoro::Task<R> fetching = fetch();
        R fetched = co_await std::move(fetching);
        if (m_recheckingNetwork) {
            // Answered or failed, the servers' state is known again.
            m_recheckingNetwork = false;
            notify();
        }
        if (fetched.isError()) {
            const TeacherFailure failure = fetched.error();
            // Failures that did not come from an API, and those seen after disposal, are returned
            // as they are: the saved copy is not a substitute for them.
            if (!failure.isApiFailure() || m_disposed)
                co_return R::fail(failure);
            // The failure belongs to the previous connection. Handling it further could record a
            // denial or an outage against the new one.
            if (moodle && *captured.moodleSession != m_moodleSessionGeneration)
                co_return R::fail(moodleSessionChangedFailure());
            switch (failure.apiFailure().kind()) {
            // The saved copy is withheld too: the server has said that this user may not see the
            // data.
            case ApiFailureKind::forbidden: {
                QCoro::Task<> denying = recordDenial(key, failure.apiFailure());
                co_await std::move(denying);
                co_return R::fail(failure);
            }
            // The source is marked, so later ordinary reads skip it and are answered from the
            // vault without another wait. The switch is then left towards the saved copy.
            case ApiFailureKind::timeout:
            case ApiFailureKind::network:
            case ApiFailureKind::server:
                m_networkFailed = true;
                m_failedSources.insert(sourceOf(key));
                if (requireFresh)
                    co_return R::fail(failure);
                break;
            // An expired sign-in is no outage, so the source is not marked and the next read tries
            // again. The saved copy is still served.
            case ApiFailureKind::unauthorized:
                if (requireFresh)
                    co_return R::fail(failure);
                break;
            default:
                co_return R::fail(failure);
            }
        } else {
            if (m_disposed)
                co_return R::fail(TeacherFailure::state(kClosed));
            // The await may have let a denial, a revocation or a reconnection through. The value
            // is dropped before it reaches the vault.
            if (std::optional<TeacherFailure> failure = moved(captured, false))
                co_return R::fail(*failure);
            const Json value = fetched.value();
            QCoro::Task<bool> caching = cache(key, value, captured);
            // False means that the data could not be kept, which is no reason to withhold it: the
            // value is still returned, and its info says it is not stored.
            const bool written = co_await std::move(caching);
            if (std::optional<TeacherFailure> failure = moved(captured, false))
                co_return R::fail(*failure);
            // A clear or a removal that ran during the write wins, so the caller does not receive
            // data the user has just asked to delete.
            if (captured.cache != m_cacheGeneration || m_removing || m_removed)
                co_return R::fail(TeacherFailure::state(kCacheCleared));
            if (written) {
                // The server has granted the key again, so its persisted revocation is lifted.
                // Until then cached() would hide the row just written. This comes after the write,
                // so an old copy is not released.
                QCoro::Task<TeacherDone> allowing = m_vault->allow(key);
                const TeacherDone allowed = co_await std::move(allowing);
                if (allowed.isError())
                    m_storageWarning = kAllowFailed;
                Generations again = captured;
                // The wide access counter is left out this time. A denial elsewhere may have
                // raised it during the await without touching this key, and one that covers the
                // key still shows in its own read generation.
                again.access.reset();
                if (std::optional<TeacherFailure> failure = moved(again, false))
                    co_return R::fail(*failure);
                // The block in memory goes only when the vault no longer lists the key as revoked.
                // If allow() failed to lift it, both stay in force together.
                if (!m_vault->revocations().contains(key))
                    m_denials.erase(key);
            }
            if (captured.cache != m_cacheGeneration || m_removing || m_removed)
                co_return R::fail(TeacherFailure::state(kCacheCleared));
            // Read back through cached() instead of assumed, so a row still hidden by a revocation
            // or dropped by the cache policy is reported as not stored.
            const std::optional<Json> entry = written ? cached(key) : std::nullopt;
            TeacherReadInfo info;
            info.cached = false;
            info.stored = entry.has_value();
            if (entry && entry->contains("saved") && (*entry)["saved"].is_string())
                info.saved = DateTime::tryParse(json::toQString((*entry)["saved"].get_ref<const std::string &>()));
            m_readInfo.insert(key, info);
            // A fresh answer of Moodle: its reads may use the network again, and the account
            // is online once no source is marked failed.
            if (requireFresh && moodle) {
                m_failedSources.remove(kMoodle);
                if (m_failedSources.isEmpty())
                    m_networkFailed = false;
                notify();
            }
            co_return R::ok(value);
        }
    }
    // Reached when the network was not tried, or after an outage or expired sign-in in a read that
    // does not insist on fresh data.
    QCoro::Task<R> serving = savedCopy(key);
    co_return co_await std::move(serving);
}

// Serves a key from the vault and records its age. Blocks are checked before the data, first the
// ones in memory and then the persisted ones, so a denial holds even if saving it failed.
QCoro::Task<TeacherResult<Json>> OfflineTeacherRepository::savedCopy(QString key)
{
    using R = TeacherResult<Json>;
    const Pointer self = shared_from_this();
    if (const auto denial = m_denials.find(key); denial != m_denials.end())
        co_return R::fail(denial->second);
    if (m_vault->revocations().contains(key))
        co_return R::fail(ApiFailure(ApiFailureKind::forbidden, kRevoked));
    const std::optional<Json> entry = cached(key);
    notify();
    // Reported as a network failure, because going online and loading the data is what helps the
    // user.
    if (!entry)
        co_return R::fail(ApiFailure(ApiFailureKind::network, kNotSaved));
    const auto stamp = entry->find("saved");
    const std::optional<DateTime> saved = stamp != entry->end() && stamp->is_string()
                                              ? DateTime::tryParse(json::toQString(stamp->get_ref<const std::string &>()))
                                              : std::nullopt;
    // Without a readable stamp the age cannot be shown, so the entry is treated as damaged storage
    // and not served undated.
    if (!saved)
        co_return R::fail(TeacherFailure::format(QStringLiteral("Не удалось прочитать офлайн-хранилище.")));
    m_readInfo.insert(key, TeacherReadInfo{true, saved, true});
    // Keeps the oldest stamp among the copies served since the mode was last switched: copies one
    // hour and three days old leave the three-day stamp.
    if (!m_savedAt || *saved < *m_savedAt)
        m_savedAt = saved;
    notify();
    // A copy of its own: the caller may change it freely.
    const auto data = entry->find("data");
    // An entry without data gives JSON null, which the callers' decoders then have to accept or
    // refuse.
    co_return R::ok(data == entry->end() ? Json() : Json(*data));
}

// Helpers know this object only as a context reference. The untyped shared pointer lets them keep
// it alive across their own awaits.
std::shared_ptr<const void> OfflineTeacherRepository::holdOwner() const
{
    return shared_from_this();
}

// A synchronous look into the vault that starts no fetch, records no read info and sends no
// signal. A closed account, a denial and a missing entry all look the same to the caller.
std::optional<Json> OfflineTeacherRepository::storedCopy(const QString &key) const
{
    if (!open() || m_denials.contains(key))
        return std::nullopt;
    return cached(key);
}

// Covers persisted revocations only. The denials in memory are tested by savedCopy(), storedCopy()
// and reminderTimetable() before they come here, and a new caller has to do the same.
std::optional<Json> OfflineTeacherRepository::cached(const QString &key) const
{
    if (m_vault->revocations().contains(key))
        return std::nullopt;
    std::optional<Json> row = m_vault->cacheRow(key);
    if (!row || !row->is_object())
        return std::nullopt;
    return row;
}

// Writes one entry and tells whether it was kept. Failure is not passed on as an error: it raises
// the failure count and sets the warning, and the caller decides what it means.
QCoro::Task<bool> OfflineTeacherRepository::cache(QString key, Json data, Generations captured)
{
    const Pointer self = shared_from_this();
    const QString saved = m_clock->now().toLocal().toIso8601String();
    // The checks sit inside the callback so that they hold at the moment of writing. Made earlier,
    // they could pass and then be overtaken by a clear or a denial. The captured self keeps the
    // repository alive until then.
    QCoro::Task<TeacherDone> writing = m_vault->tryUpdate([self, key, data, captured, saved](Json &doc) -> TeacherDone {
        if (!self->open())
            return TeacherDone::fail(TeacherFailure::state(kRemoving));
        if (std::optional<TeacherFailure> failure = self->moved(captured, true))
            return TeacherDone::fail(*failure);
        // The identity test concerns Moodle data only. A timetable is stored whichever Moodle user
        // the backend has.
        if (!isUniversityRead(key)) {
            if (Done identity = self->checkBackendIdentity(); identity.isError())
                return identity;
        }
        if (!doc.contains("cache") || !doc["cache"].is_object())
            doc["cache"] = Json::object();
        // The earlier entry of the key is replaced as a whole, so its stamp and data belong
        // together.
        doc["cache"][json::toStd(key)] = Json{{"saved", json::toStd(saved)}, {"data", data}};
        // A calendar answer shows that the function works, so its name is entered in the stored
        // capabilities and supports() can report it offline. The search prevents a second entry on
        // the next read.
        if (key.startsWith(QLatin1String("calendar:"))) {
            if (!doc.contains("meta") || !doc["meta"].is_object())
                doc["meta"] = Json::object();
            Json &meta = doc["meta"];
            if (!meta.contains("functions") || !meta["functions"].is_array())
                meta["functions"] = Json::array();
            Json &functions = meta["functions"];
            const std::string name = json::toStd(kCalendarEventsFunction);
            if (std::find(functions.begin(), functions.end(), Json(name)) == functions.end())
                functions.push_back(name);
        }
        // The policy runs after the new entry is in place and over the whole cache, so it weighs
        // the new submissions together with the old ones.
        if (key.startsWith(QLatin1String("submissions:")))
            doc["cache"] = TeacherSubmissionCachePolicy::apply(doc["cache"]);
        return TeacherDone::ok();
    });
    const TeacherDone written = co_await std::move(writing);
    if (written.isOk()) {
        // A successful write withdraws an earlier warning, whichever operation had set it.
        m_storageWarning.reset();
        co_return true;
    }
    ++m_storageFailures;
    m_storageWarning = kSaveFailed;
    notify();
    co_return false;
}

// Empty generations leave moved() nothing to compare, so no clear or denial stops this write. The
// open and identity checks inside cache() still apply.
QCoro::Task<bool> OfflineTeacherRepository::keep(QString key, Json data)
{
    return cache(std::move(key), std::move(data), Generations{});
}

// Reads rows by key and decodes them. A decoding error fails the read even when the data came
// fresh and is already stored. requireFresh keeps its default, so the lists can fall back to saved
// rows.
template <typename T>
QCoro::Task<TeacherResult<std::vector<T>>> OfflineTeacherRepository::list(
    QString key, Fetch fetch, std::function<ModelResult<T>(const Json &)> decode)
{
    using R = TeacherResult<std::vector<T>>;
    const Pointer self = shared_from_this();
    QCoro::Task<TeacherResult<Json>> reading = read(std::move(key), std::move(fetch));
    const TeacherResult<Json> rows = co_await std::move(reading);
    if (rows.isError())
        co_return R::fail(rows.error());
    ModelResult<std::vector<T>> records = TeacherCacheCodec::readRows<T>(rows.value(), decode);
    if (records.isError())
        co_return R::fail(TeacherFailure::fromModelError(records.error()));
    co_return R::ok(records.value());
}

// The pointer may be null here. It is used inside the fetch, which read() does not run without a
// backend, so the saved courses are still available.
QCoro::Task<TeacherResult<std::vector<TeacherCourse>>> OfflineTeacherRepository::courses()
{
    TeacherRepository *backend = m_backend.get();
    return list<TeacherCourse>(
        QStringLiteral("courses"), [backend] { return encoded(backend->courses(), &TeacherCacheCodec::course); },
        &TeacherCourse::fromJson);
}

QCoro::Task<TeacherResult<std::vector<TeacherCourseSection>>> OfflineTeacherRepository::contents(qint64 courseId)
{
    TeacherRepository *backend = m_backend.get();
    return list<TeacherCourseSection>(
        QStringLiteral("contents:%1").arg(courseId),
        [backend, courseId] { return encoded(backend->contents(courseId), &TeacherCacheCodec::section); },
        &TeacherCourseSection::fromJson);
}

QCoro::Task<TeacherResult<std::vector<CourseParticipant>>> OfflineTeacherRepository::participants(qint64 courseId,
                                                                                                  qint64 groupId)
{
    TeacherRepository *backend = m_backend.get();
    return list<CourseParticipant>(
        participantsKey(courseId, groupId),
        [backend, courseId, groupId] {
            return encoded(backend->participants(courseId, groupId), &TeacherCacheCodec::participant);
        },
        &CourseParticipant::fromJson);
}

QCoro::Task<TeacherResult<std::vector<TeachingAssignment>>> OfflineTeacherRepository::assignments(qint64 courseId)
{
    TeacherRepository *backend = m_backend.get();
    return list<TeachingAssignment>(
        QStringLiteral("assignments:%1").arg(courseId),
        [backend, courseId] { return encoded(backend->assignments(courseId), &TeacherCacheCodec::assignment); },
        &TeachingAssignment::fromJson);
}

QCoro::Task<TeacherResult<std::vector<TeachingSubmission>>> OfflineTeacherRepository::submissions(qint64 assignmentId)
{
    TeacherRepository *backend = m_backend.get();
    // A copy goes into the decoder, which runs after the await, when a reference to a local would
    // be dead.
    const TeacherMoodleSite site = m_site;
    return list<TeachingSubmission>(
        QStringLiteral("submissions:%1").arg(assignmentId),
        [backend, assignmentId] {
            return encoded(backend->submissions(assignmentId), &TeacherCacheCodec::submission);
        },
        [site](const Json &row) { return TeachingSubmission::fromJson(row, site); });
}

// The synchronous counterpart of list(). A missing stamp, missing data or a row set that does not
// decode gives nullopt, so the caller handles one empty case and no errors.
template <typename T>
std::optional<OfflineTeacherRepository::StoredRows<T>> OfflineTeacherRepository::storedRows(
    QString key, const std::function<ModelResult<T>(const Json &)> &decode) const
{
    const std::optional<Json> entry = storedCopy(key);
    if (!entry)
        return std::nullopt;
    const auto stamp = entry->find("saved");
    const auto data = entry->find("data");
    if (stamp == entry->end() || !stamp->is_string() || data == entry->end())
        return std::nullopt;
    const std::optional<DateTime> saved = DateTime::tryParse(json::toQString(stamp->get_ref<const std::string &>()));
    if (!saved)
        return std::nullopt;
    ModelResult<std::vector<T>> rows = TeacherCacheCodec::readRows<T>(*data, decode);
    if (rows.isError())
        return std::nullopt;
    // The key is moved out last, after the lookup has used it. It travels with the rows and their
    // time, so a consumer can tell which read they belong to.
    return StoredRows<T>{std::move(rows).value(), *saved, std::move(key)};
}

std::optional<OfflineTeacherRepository::StoredRows<TeachingSubmission>> OfflineTeacherRepository::storedSubmissions(
    qint64 assignmentId) const
{
    const TeacherMoodleSite site = m_site;
    // Capturing by reference is enough here, unlike in submissions(): the decoder finishes before
    // this function returns.
    return storedRows<TeachingSubmission>(QStringLiteral("submissions:%1").arg(assignmentId),
                                          [&site](const Json &row) { return TeachingSubmission::fromJson(row, site); });
}

std::optional<OfflineTeacherRepository::StoredRows<TeacherCourse>> OfflineTeacherRepository::storedCourses() const
{
    return storedRows<TeacherCourse>(QStringLiteral("courses"), &TeacherCourse::fromJson);
}

std::optional<OfflineTeacherRepository::StoredRows<TeacherLesson>> OfflineTeacherRepository::storedWeek(
    qint64 personId, QDate weekStart) const
{
    return storedRows<TeacherLesson>(weekKey(personId, weekStart), &TeacherCacheCodec::readLesson);
}

std::optional<OfflineTeacherRepository::StoredRows<TeacherLesson>> OfflineTeacherRepository::storedExams(
    qint64 personId, int studyYear) const
{
    return storedRows<TeacherLesson>(examsKey(personId, studyYear), &TeacherCacheCodec::readLesson);
}

std::optional<OfflineTeacherRepository::StoredRows<TeachingAssignment>> OfflineTeacherRepository::storedAssignments(
    qint64 courseId) const
{
    return storedRows<TeachingAssignment>(QStringLiteral("assignments:%1").arg(courseId), &TeachingAssignment::fromJson);
}

std::optional<OfflineTeacherRepository::StoredRows<CourseParticipant>> OfflineTeacherRepository::storedParticipants(
    qint64 courseId, qint64 groupId) const
{
    return storedRows<CourseParticipant>(participantsKey(courseId, groupId), &CourseParticipant::fromJson);
}

std::optional<Json> OfflineTeacherRepository::storedMoodleRead(const QString &function, const MoodleParams &params) const
{
    // The same list guards communicationRead(), so a function that cannot be read live cannot be
    // looked up in the vault either.
    if (!communicationReads().contains(function))
        return std::nullopt;
    const std::optional<Json> entry = storedCopy(wireKey(function, params));
    if (!entry)
        return std::nullopt;
    const auto data = entry->find("data");
    // The object requirement matches the one communicationRead() places on its result.
    if (data == entry->end() || !data->is_object())
        return std::nullopt;
    return Json(*data);
}

QCoro::Task<TeacherResult<std::vector<TeacherQuiz>>> OfflineTeacherRepository::quizzes(qint64 courseId)
{
    TeacherRepository *backend = m_backend.get();
    return list<TeacherQuiz>(
        QStringLiteral("quizzes:%1").arg(courseId),
        [backend, courseId] { return encoded(backend->quizzes(courseId), &TeacherCacheCodec::quiz); },
        &TeacherQuiz::fromJson);
}

// The "week:" key makes this a university read, which continues while Moodle is being connected or
// is down.
QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> OfflineTeacherRepository::timetable(qint64 personId,
                                                                                          QDate weekStart)
{
    TeacherRepository *backend = m_backend.get();
    return list<TeacherLesson>(
        weekKey(personId, weekStart),
        [backend, personId, weekStart] {
            return encoded(backend->timetable(personId, weekStart), &TeacherCacheCodec::lesson);
        },
        &TeacherCacheCodec::readLesson);
}

QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> OfflineTeacherRepository::exams(qint64 personId, int studyYear)
{
    TeacherRepository *backend = m_backend.get();
    return list<TeacherLesson>(
        examsKey(personId, studyYear),
        [backend, personId, studyYear] {
            return encoded(backend->exams(personId, studyYear), &TeacherCacheCodec::lesson);
        },
        &TeacherCacheCodec::readLesson);
}

QCoro::Task<TeacherResult<std::vector<TeacherCalendarEvent>>> OfflineTeacherRepository::calendarEvents(
    std::vector<qint64> courseIds, DateTime from, DateTime until)
{
    using R = TeacherResult<std::vector<TeacherCalendarEvent>>;
    const Pointer self = shared_from_this();
    // The key is built first, and its errors end the call before a fetch or a lookup in the vault.
    const TeacherResult<QString> key = calendarCacheKey(courseIds, from, until);
    if (key.isError())
        co_return R::fail(key.error());
    const TeacherResult<std::vector<qint64>> ids = calendarCourseIds(courseIds);
    if (ids.isError())
        co_return R::fail(ids.error());
    // No courses means no events, and this is answered without touching the network or the cache.
    // No read info is recorded for the key.
    if (ids.value().empty())
        co_return R::ok(std::vector<TeacherCalendarEvent>());
    TeacherRepository *backend = m_backend.get();
    QCoro::Task<R> reading = list<TeacherCalendarEvent>(
        key.value(),
        [backend, sorted = ids.value(), from, until] {
            // The backend gets the list returned by calendarCourseIds(), not the one the caller
            // passed in.
            return encoded(backend->calendarEvents(sorted, from, until), &TeacherCacheCodec::calendarEvent);
        },
        &TeacherCalendarEvent::fromJson);
    co_return co_await std::move(reading);
}

QCoro::Task<TeacherResult<TeacherGradeContext>> OfflineTeacherRepository::gradingContext(TeacherGradeTarget target,
                                                                                        bool requireFresh)
{
    using R = TeacherResult<TeacherGradeContext>;
    const Pointer self = shared_from_this();
    // publishGrade() uses the same form of key when a save is forbidden, so a refused publication
    // also blocks the context read here.
    const QString key = QStringLiteral("grading:") + target.key();
    TeacherRepository *backend = m_backend.get();
    QCoro::Task<TeacherResult<Json>> reading = read(
        key, [backend, target, requireFresh] { return freshContext(backend->gradingContext(target, requireFresh), target, requireFresh); },
        requireFresh);
    const TeacherResult<Json> value = co_await std::move(reading);
    if (value.isError())
        co_return R::fail(value.error());
    ModelResult<TeacherGradeContext> context = TeacherGradeContext::fromJson(value.value());
    if (context.isError())
        co_return R::fail(TeacherFailure::fromModelError(context.error()));
    // freshContext() has checked a network answer already. This second test covers a context that
    // came from the vault.
    if (!(context.value().target == target))
        co_return R::fail(
            ApiFailure(ApiFailureKind::contract, QStringLiteral("Сохранённый контекст относится к другой попытке.")));
    const std::optional<TeacherReadInfo> info = readInfo(key);
    // The context is marked when it was served from storage, so that the caller can distinguish it
    // from a confirmed one.
    if (info && info->cached)
        co_return R::ok(context.value().asCached());
    co_return R::ok(context.value());
}

QCoro::Task<TeacherResult<TeacherGradingDefinition>> OfflineTeacherRepository::gradingDefinition(TeachingAssignment assignment)
{
    using R = TeacherResult<TeacherGradingDefinition>;
    const Pointer self = shared_from_this();
    // The three ids form the cache key and are compared with the answer later. A zero or negative
    // one is refused before a key is made of it.
    if (assignment.course <= 0 || assignment.cmid <= 0 || assignment.id <= 0)
        co_return R::fail(
            ApiFailure(ApiFailureKind::validation, QStringLiteral("Не удалось определить задание для просмотра критериев.")));
    const QString key = QStringLiteral("gradingDefinition:%1:%2:%3").arg(assignment.course).arg(assignment.cmid).arg(assignment.id);
    // Captured before the read starts, so that freshDefinition() can tell whether a module denial
    // still belongs to the present connection.
    const qint64 connection = m_moodleSessionGeneration;
    TeacherRepository *backend = m_backend.get();
    // The lambda holds a strong pointer because the fetch may call back into the repository to
    // record a denial.
    QCoro::Task<TeacherResult<Json>> reading =
        read(key, [self, backend, assignment, connection] { return freshDefinition(self, backend, assignment, connection); });
    const TeacherResult<Json> value = co_await std::move(reading);
    if (value.isError())
        co_return R::fail(value.error());
    TeacherResult<TeacherGradingDefinition> definition = TeacherGradingDefinition::fromJson(value.value());
    if (definition.isError())
        co_return definition;
    if (!sameAssignment(definition.value(), assignment))
        co_return R::fail(ApiFailure(ApiFailureKind::contract, kOtherAssignment));
    const std::optional<TeacherReadInfo> info = readInfo(key);
    // The definition carries the time it was saved, which savedCopy() has set for every copy it
    // serves.
    if (info && info->cached && info->saved)
        co_return definition.value().asCached(*info->saved);
    co_return definition;
}

// May be answered from the vault; freshMoodleRead() is the variant that fails instead.
QCoro::Task<TeacherResult<Json>> OfflineTeacherRepository::moodleRead(QString function, MoodleParams params)
{
    return communicationRead(std::move(function), std::move(params), false);
}

QCoro::Task<TeacherResult<Json>> OfflineTeacherRepository::freshMoodleRead(QString function, MoodleParams params)
{
    return communicationRead(std::move(function), std::move(params), true);
}

QCoro::Task<TeacherResult<Json>> OfflineTeacherRepository::communicationRead(QString function, MoodleParams params,
                                                                            bool requireFresh)
{
    using R = TeacherResult<Json>;
    const Pointer self = shared_from_this();
    // Names outside the permitted reads are refused before the backend is called, which keeps
    // writing functions out of the read path and the cache.
    if (!communicationReads().contains(function))
        co_return R::fail(TeacherFailure::argument(QStringLiteral("Not a supported read")));
    TeacherRepository *backend = m_backend.get();
    QCoro::Task<R> reading = read(
        wireKey(function, params),
        [backend, function, params] { return snapshotOf(backend->moodleRead(function, params), function); }, requireFresh);
    R value = co_await std::move(reading);
    // The value may come from the vault, so its shape is checked after the read and not just in
    // the fetch.
    if (value.isOk() && !value.value().is_object())
        co_return R::fail(TeacherFailure::type(QStringLiteral("read: expected a map")));
    co_return value;
}

// Reverses the order of read(): a saved week is returned at once, and the network is tried only
// when there is none. Reminders thus work without a connection, at the price of possibly older
// lessons. Denials and revocations still apply.
QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> OfflineTeacherRepository::reminderTimetable(qint64 personId,
                                                                                                  QDate weekStart)
{
    using R = TeacherResult<std::vector<TeacherLesson>>;
    const Pointer self = shared_from_this();
    if (Done open = checkAccountOpen(); open.isError())
        co_return R::fail(open.error());
    const QString key = weekKey(personId, weekStart);
    if (const auto denial = m_denials.find(key); denial != m_denials.end())
        co_return R::fail(denial->second);
    // An entry whose data is not an array is passed over and leads to timetable(). Rows that are
    // an array but do not decode end in an error instead.
    if (const std::optional<Json> entry = cached(key); entry && entry->contains("data") && (*entry)["data"].is_array()) {
        ModelResult<std::vector<TeacherLesson>> lessons =
            TeacherCacheCodec::readRows<TeacherLesson>((*entry)["data"], &TeacherCacheCodec::readLesson);
        if (lessons.isError())
            co_return R::fail(TeacherFailure::fromModelError(lessons.error()));
        co_return R::ok(lessons.value());
    }
    QCoro::Task<R> reading = timetable(personId, weekStart);
    co_return co_await std::move(reading);
}

// --- Attendance -------------------------------------------------------------------------------

bool OfflineTeacherRepository::syncing() const
{
    // This and the methods down to storedSession() forward to the queue, the same object that
    // routes the calls made through attendance().
    return m_attendanceQueue->syncing();
}

std::vector<Json> OfflineTeacherRepository::pending() const
{
    return m_attendanceQueue->pending();
}

int OfflineTeacherRepository::pendingCount() const
{
    return m_attendanceQueue->pendingCount();
}

QCoro::Task<Done> OfflineTeacherRepository::sync()
{
    return m_attendanceQueue->sync();
}

// The task is returned directly, so the queue's own coroutine does the work and no extra frame is
// created here.
QCoro::Task<Done> OfflineTeacherRepository::resolve(QString key, bool keepMine)
{
    return m_attendanceQueue->resolve(std::move(key), keepMine);
}

std::optional<Json> OfflineTeacherRepository::storedSession(qint64 sessionId) const
{
    return m_attendanceQueue->storedSession(sessionId);
}

// --- Course preparation and maintenance --------------------------------------------------------

bool OfflineTeacherRepository::savingOffline() const
{
    // The maintenance helper was built with this repository's queue and material store, so it
    // works on the same state as the methods around it.
    return m_maintenance->savingOffline();
}

QCoro::Task<QStringList> OfflineTeacherRepository::prepareCourse(qint64 courseId, bool downloadFiles)
{
    return m_maintenance->prepareCourse(courseId, downloadFiles);
}

QCoro::Task<Done> OfflineTeacherRepository::maintainAutomatically()
{
    return m_maintenance->maintainAutomatically();
}

// --- Material files ---------------------------------------------------------------------------

QCoro::Task<TeacherResult<std::optional<QString>>> OfflineTeacherRepository::localMaterial(
    qint64 courseId, qint64 moduleId, TeacherCourseFile file, std::optional<QString> identityScope)
{
    return m_materials->localCopy(courseId, moduleId, std::move(file), std::move(identityScope));
}

// The file description and scope are moved into the store's coroutine, which must own them while
// it waits.
QCoro::Task<TeacherResult<QString>> OfflineTeacherRepository::saveMaterial(qint64 courseId, qint64 moduleId,
                                                                          TeacherCourseFile file,
                                                                          std::optional<QString> identityScope)
{
    return m_materials->save(courseId, moduleId, std::move(file), std::move(identityScope));
}

// --- Denials --------------------------------------------------------------------------------

QStringList OfflineTeacherRepository::revocationKeys(const QString &key) const
{
    // Compiled once and kept. The colon in the pattern makes it match whole key kinds and not mere
    // beginnings of words.
    static const QRegularExpression courseLevel(QStringLiteral("^(contents|quizzes|assignments|participants):"));
    QStringList keys{key};
    // A denial of the course list, of course-level data or of a grading target spreads to the
    // cached Moodle entries of other courses too. For example "quizzes:5" also covers
    // "assignments:8" and "submissions:9", but not "week:..." keys. A denied "submissions:9"
    // covers itself alone.
    const bool wide = key == QLatin1String("courses") || key.startsWith(QLatin1String("grading:"))
                      || courseLevel.match(key).hasMatch();
    const bool calendar = key.startsWith(QLatin1String("calendar:"));
    if (!wide && !calendar)
        return keys;
    const QStringList cachedKeys = m_vault->cacheKeys();
    for (const QString &cachedKey : cachedKeys) {
        // A calendar denial stays within the calendar: its entries differ by courses and period
        // but depend on the same permission.
        const bool covered = wide ? !isUniversityRead(cachedKey) : cachedKey.startsWith(QLatin1String("calendar:"));
        if (covered && !keys.contains(cachedKey))
            keys.append(cachedKey);
    }
    return keys;
}

QCoro::Task<> OfflineTeacherRepository::recordDenial(QString key, ApiFailure failure)
{
    const Pointer self = shared_from_this();
    // Everything in memory first, so that any read resuming after this sees the denial.
    if (!isUniversityRead(key))
        ++m_accessGeneration;
    // The list holds the denied key and keys that are already cached. A first read still in flight
    // has no cached entry to be found by, and the access counter raised above is what stops it.
    const QStringList keys = revocationKeys(key);
    for (const QString &covered : keys) {
        m_readInfo.remove(covered);
        m_denials.insert_or_assign(covered, failure);
        // Raising the counter makes a read of this key that is already under way fail its
        // generation check, even after the denial itself has been lifted.
        m_readGenerations[covered] = m_readGenerations.value(covered, 0) + 1;
    }
    QCoro::Task<bool> revoking = m_vault->revokeAll(keys);
    const bool persisted = co_await std::move(revoking);
    // The files go after the revocation has been attempted, and whether or not it was persisted.
    // The key is moved here because nothing below needs it.
    QCoro::Task<Done> removingFiles = m_materials->removeRevoked(std::move(key));
    const Done filesRemoved = co_await std::move(removingFiles);
    if (filesRemoved.isError())
        m_storageWarning = kFilesLeft;
    // Set last, so this warning replaces the one about leftover files: a block that will not
    // survive a restart is the more serious of the two.
    if (!persisted) {
        ++m_storageFailures;
        m_storageWarning = kDenialNotSaved;
    }
    notify();
}

// --- Writes ---------------------------------------------------------------------------------

QCoro::Task<Done> OfflineTeacherRepository::saveGrade(TeacherGradeCommand command)
{
    const Pointer self = shared_from_this();
    // The lambda holds copies of the pointer and the command, so both stay valid for as long as
    // the publication needs them.
    QCoro::Task<Done> publishing =
        withGradingPublication<std::monostate>([self, command] { return self->publishGrade(command); });
    co_return co_await std::move(publishing);
}

QCoro::Task<Done> OfflineTeacherRepository::publishGrade(TeacherGradeCommand command)
{
    const Pointer self = shared_from_this();
    // An earlier network failure does not block publishing a grade, unlike in moodleWrite(): the
    // attempt is made and its own result is reported.
    if (!m_backend || m_offline || needsLogin())
        co_return Done::fail(
            ApiFailure(ApiFailureKind::network, QStringLiteral("Для публикации оценки нужен действующий вход и связь с Moodle.")));
    if (Done identity = checkBackendIdentity(); identity.isError())
        co_return identity;
    QCoro::Task<Done> saving = m_backend->saveGrade(command);
    Done saved = co_await std::move(saving);
    // A forbidden save means that access to grading has changed, so the saved Moodle data is
    // blocked as after a forbidden read. The caller still gets the original failure.
    if (saved.isError() && saved.error().isApiFailure() && saved.error().apiFailure().kind() == ApiFailureKind::forbidden) {
        QCoro::Task<> denying = recordDenial(QStringLiteral("grading:") + command.target.key(), saved.error().apiFailure());
        co_await std::move(denying);
    }
    co_return saved;
}

QCoro::Task<TeacherResult<Json>> OfflineTeacherRepository::moodleWrite(QString function, MoodleParams params)
{
    using R = TeacherResult<Json>;
    const Pointer self = shared_from_this();
    // Publications have their own list of permitted functions, so a reading function is refused
    // here just as a writing one is in communicationRead().
    if (!communicationWrites().contains(function))
        co_return R::fail(TeacherFailure::argument(QStringLiteral("Not a supported publication")));
    // Nothing is queued for later. The failure goes straight back and the caller has to publish
    // again once the connection and the sign-in are in order.
    if (m_removing || m_removed || !m_backend || m_offline || m_networkFailed || needsLogin())
        co_return R::fail(TeacherFailure::state(QStringLiteral("Черновик сохранён. Для публикации нужна связь и действующий вход.")));
    if (Done identity = checkBackendIdentity(); identity.isError())
        co_return R::fail(identity.error());
    QCoro::Task<R> writing = m_backend->moodleWrite(std::move(function), std::move(params));
    co_return co_await std::move(writing);
}

// --- Diagnostics ------------------------------------------------------------------------------

std::map<QString, TeacherDiagnosticReads> OfflineTeacherRepository::diagnosticReadStates() const
{
    // Both sources are entered first, so one without a single read still appears, with its flags
    // at their defaults.
    std::map<QString, TeacherDiagnosticReads> states{{kUniversity, {}}, {kMoodle, {}}};
    for (auto it = m_readInfo.cbegin(); it != m_readInfo.cend(); ++it) {
        // One source can have both flags set, for instance after fresh courses and a saved list of
        // quizzes.
        TeacherDiagnosticReads &reads = states[sourceOf(it.key())];
        (it.value().cached ? reads.cached : reads.fresh) = true;
    }
    // The failure mark comes from m_failedSources and not from the reads, so it also shows when
    // the failed read left no info behind.
    for (auto &[source, reads] : states)
        reads.lastReadFailed = m_failedSources.contains(source);
    return states;
}

} // namespace kelmor::teacher
