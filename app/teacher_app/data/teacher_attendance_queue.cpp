// Marks are always queued in the vault's "pending" and sent in order; an open made while
// the network is usable is queued ahead of its call ("open-" + request id) so that a lost
// answer is sent again with the same request id; an open made without it becomes a local
// journal (negative id) that a later sync imports. Every queue or journal change is one
// vault update; a refusal writes nothing.

#include "teacher_app/data/teacher_attendance_queue.h"

#include "core/json/json_reader.h"
#include "teacher_app/data/teacher_attendance_documents.h"
#include "teacher_app/data/teacher_cache_policies.h"
#include "teacher_app/data/teacher_offline_context.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/data/teacher_vault.h"

#include <nlohmann/json.hpp>

#include <QRandomGenerator>

#include <algorithm>

namespace kelmor::teacher {

namespace {

using Done = TeacherResult<std::monostate>;
using Answer = AttendanceResult<Json>;

// route() tells calls apart by these exact names; a function it does not match falls through to
// readAttendance() and is treated as a read.
const QString kOpen = QStringLiteral("local_kelmor_open_session");
const QString kMark = QStringLiteral("local_kelmor_set_mark");
const QString kGet = QStringLiteral("local_kelmor_get_session");
const QString kClose = QStringLiteral("local_kelmor_close_session");
const QString kCheckIn = QStringLiteral("local_kelmor_check_in");
const QString kImport = QStringLiteral("local_kelmor_import_session");
const QString kList = QStringLiteral("local_kelmor_list_sessions");
const QString kRoster = QStringLiteral("local_kelmor_get_roster");

// Closing is the one write with no offline form: route() answers with this text instead of
// queueing the call.
const QString kCloseOffline = QStringLiteral(
    "Закрытие серверного кода требует связи. Он истечёт автоматически; локальные отметки сохранены.");
// The answer of route() to a check-in or a direct import. Imports reach the site through
// sendItem(), which calls the backend without passing route().
const QString kUnsupported = QStringLiteral("Use the student client or the explicit import queue.");
// Used by createLocal() when an open with the same request id already waits in the queue.
const QString kOpenQueued = QStringLiteral(
    "Создание уже отправлялось на сервер. Подключитесь и откройте синхронизацию, чтобы не создать два занятия.");
const QString kNoRoster = QStringLiteral(
    "Состав этой группы ещё не успел сохраниться. Он загрузится автоматически при доступном Moodle.");
const QString kLoadFirst = QStringLiteral("Сначала загрузите журнал.");
const QString kNotInJournal = QStringLiteral("Студент не входит в журнал.");
// Stored on a queued item when its failure is neither a transport failure nor a state refusal, so
// sync() has no text of its own worth showing.
const QString kUnconfirmed = QStringLiteral("Не удалось подтвердить запись. Повторите синхронизацию.");
const QString kSyncNotSaved =
    QStringLiteral("Не удалось сохранить состояние синхронизации. Очередь оставлена на устройстве.");

// The state kind matters beyond this point: sync() keeps the message of such a refusal on the
// queued item, while other refusals are replaced by kUnconfirmed.
AttendanceFailure stateRefusal(QString message)
{
    return AttendanceRefusal{AttendanceRefusal::Kind::state, std::move(message)};
}

// A failure of the teacher side as the attendance client reports it: a backend's failure and
// the local refusals keep their kind and text; anything else is an answer that could not be
// confirmed.
AttendanceFailure attendanceFailure(const TeacherFailure &failure)
{
    // The API failure is passed on with its kind, because sync() decides from timeout, network or
    // server whether to stop the run.
    if (failure.isApiFailure())
        return failure.apiFailure();
    if (failure.is(TeacherLocalError::Kind::state))
        return stateRefusal(failure.message());
    if (failure.is(TeacherLocalError::Kind::unsupported))
        return AttendanceRefusal{AttendanceRefusal::Kind::unsupported, failure.message()};
    // As a format error this is neither transport nor refusal, so sync() shows it as kUnconfirmed.
    return JsonModelError::formatError(failure.message());
}

// The way back from attendanceFailure(), needed because TeacherOfflineContext::read() takes
// fetches that fail with a TeacherFailure. The API failure again keeps its kind.
TeacherFailure teacherFailure(const AttendanceFailure &failure)
{
    if (const ApiFailure *api = failure.transportFailure())
        return *api;
    if (const AttendanceRefusal *refusal = failure.refusal())
        return refusal->kind == AttendanceRefusal::Kind::state ? TeacherFailure::state(refusal->message)
                                                               : TeacherFailure::unsupported(refusal->message);
    if (const AttendanceArgumentError *argument = failure.argumentError())
        return TeacherFailure::argument(argument->message);
    // The dereference relies on the three tests above having ruled out the other forms of failure.
    return TeacherFailure::fromModelError(*failure.replyError());
}

// Returns the first parameter of that name. Absent and empty stay different here, which the
// first-page test in readAttendance() needs; paramText() merges the two.
std::optional<QString> param(const AttendanceParams &params, const QString &name)
{
    for (const auto &[key, value] : params) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

QString paramText(const AttendanceParams &params, const QString &name)
{
    return param(params, name).value_or(QString());
}

// Absent, malformed or overflowing text gives 0, since toLongLong() returns 0 on failure: " 57 "
// gives 57, "-3" gives -3 and "abc" gives 0.
qint64 paramInteger(const AttendanceParams &params, const QString &name)
{
    return paramText(params, name).trimmed().toLongLong();
}

// The form wireKey() takes. It serves to build the cache key; the call itself goes out with the
// original list.
MoodleParams moodleParams(const AttendanceParams &params)
{
    MoodleParams map;
    for (const auto &[key, value] : params)
        map.insert(key, value);
    return map;
}

std::string text(const QString &value)
{
    return json::toStd(value);
}

} // namespace

// --- The router -------------------------------------------------------------------------------

TeacherAttendanceQueue::TeacherAttendanceQueue(TeacherOfflineContext &account, std::shared_ptr<TeacherVault> vault,
                                               std::shared_ptr<const Clock> clock)
    : m_account(account)
    , m_vault(std::move(vault))
    , m_clock(std::move(clock))
{
}

// Entry point that sends each attendance call down its path: opens and marks through the vault,
// closing straight to the site, everything else as a read. Answers that show a session pass
// through overlay(), except the one openAhead() returns, which is the site's own.
QCoro::Task<AttendanceResult<Json>> TeacherAttendanceQueue::route(QString function, AttendanceParams params)
{
    // Held for the whole coroutine, because the members are used again after each suspension.
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    if (function == kCheckIn || function == kImport)
        co_return Answer::fail(AttendanceRefusal{AttendanceRefusal::Kind::unsupported, kUnsupported});
    // The network state at this moment picks the path: a queued call to the site, or a local
    // journal with a negative id.
    if (function == kOpen) {
        QCoro::Task<Answer> opening = m_account.networkAvailable() ? openAhead(std::move(params)) : createLocal(std::move(params));
        co_return co_await std::move(opening);
    }
    // Marks take the same path with or without the network; queueMark() itself starts a sync when
    // it can.
    if (function == kMark) {
        QCoro::Task<Answer> marking = queueMark(std::move(params));
        co_return co_await std::move(marking);
    }
    if (function == kGet) {
        const qint64 id = paramInteger(params, QStringLiteral("sessionid"));
        // Negative ids belong to local journals, which the site does not know, so they must be
        // settled before the ordinary read below.
        if (id < 0) {
            const std::optional<Json> journal = localJournal(id);
            if (!journal)
                co_return Answer::fail(stateRefusal(attendanceNoJournalText()));
            // An imported journal lives on under its server session: if journal -3 has serverid
            // 57, a read of -3 becomes a read of 57. Without a serverid the journal itself is the
            // answer.
            if (const Json *server = json::present(*journal, "serverid"); server && server->is_number_integer()) {
                QCoro::Task<Answer> reading =
                    route(kGet, {{QStringLiteral("sessionid"), QString::number(server->get<qint64>())}});
                co_return co_await std::move(reading);
            }
            co_return Answer::ok(overlay(*journal));
        }
    }
    if (function == kClose) {
        // The failure has the network kind, so the caller sees the same sort of error as for a
        // call that could not get through.
        if (!m_account.networkAvailable())
            co_return Answer::fail(ApiFailure(ApiFailureKind::network, kCloseOffline));
        QCoro::Task<Answer> closing = backendAttendance(function, std::move(params));
        Answer closed = co_await std::move(closing);
        if (closed.isError())
            co_return closed;
        // The result is ignored on purpose of order: the site has already closed the session, and
        // a failed local save must not turn that into an error.
        QCoro::Task<bool> remembering = rememberSession(closed.value());
        co_await std::move(remembering);
        co_return Answer::ok(overlay(closed.value()));
    }
    QCoro::Task<Answer> reading = readAttendance(std::move(function), std::move(params));
    co_return co_await std::move(reading);
}

// The direct way to the site, with no cache and no queue. Reads, sends and closing meet here, so
// the backend and identity checks hold for each of them.
QCoro::Task<AttendanceResult<Json>> TeacherAttendanceQueue::backendAttendance(QString function, AttendanceParams params)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    TeacherRepository *backend = m_account.backend();
    // Reported with the network kind, so a sync run that loses its backend stops instead of trying
    // the remaining items.
    if (!backend)
        co_return Answer::fail(ApiFailure(ApiFailureKind::network, QStringLiteral("Свежие данные Moodle сейчас недоступны.")));
    // The signed-in Moodle user must be the account's, as for every other write.
    if (Done identity = m_account.checkBackendIdentity(); identity.isError())
        co_return Answer::fail(attendanceFailure(identity.error()));
    // The local shared pointer keeps the transport alive until the call has finished.
    const std::shared_ptr<AttendanceTransport> transport = backend->attendance().transport();
    QCoro::Task<Answer> calling = transport->call(std::move(function), std::move(params));
    co_return co_await std::move(calling);
}

// Reads through the account's cache, with fetchFromBackend() as the source of fresh data, and adds
// local changes to the result afterwards. What the fetch hands to the account is the site's plain
// answer, without queued marks in it.
QCoro::Task<AttendanceResult<Json>> TeacherAttendanceQueue::readAttendance(QString function, AttendanceParams params)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    const QString key = TeacherOfflineContext::wireKey(function, moodleParams(params));
    // The fetch holds the owner weakly, so a fetch the account still keeps does not by itself keep
    // the owner alive.
    const std::weak_ptr<const void> weak = owner;
    // The lambda is a plain function that passes its captures as arguments. The coroutine it
    // starts has its own copies and does not depend on the lambda still existing.
    TeacherOfflineContext::Fetch fetch = [this, weak, function, params] {
        return fetchFromBackend(weak, this, function, params);
    };
    QCoro::Task<TeacherResult<Json>> reading = m_account.read(key, std::move(fetch));
    const TeacherResult<Json> result = co_await std::move(reading);
    if (result.isError())
        co_return Answer::fail(attendanceFailure(result.error()));
    Json value = result.value();
    if (function == kGet)
        co_return Answer::ok(overlay(value));
    // Local journals go on the first page alone, which is a request with no beforeid or with "0".
    // A request with beforeid "120" returns the site's list as it is, so journals are not repeated
    // on later pages.
    const std::optional<QString> before = param(params, QStringLiteral("beforeid"));
    if (function == kList && (!before || *before == QLatin1String("0")) && value.is_object())
        value = attendanceListWithJournals(std::move(value), m_vault->entry("journals"),
                                           paramText(params, QStringLiteral("courseid")));
    co_return Answer::ok(std::move(value));
}

QCoro::Task<TeacherResult<Json>> TeacherAttendanceQueue::fetchFromBackend(std::weak_ptr<const void> owner,
                                                                        TeacherAttendanceQueue *queue, QString function,
                                                                        AttendanceParams params)
{
    // The owner must be locked before `queue` is touched, since the pointer may no longer be valid
    // once the owner is gone. `held` then keeps it through the call.
    const std::shared_ptr<const void> held = owner.lock();
    if (!held)
        co_return TeacherResult<Json>::fail(TeacherFailure::state(QStringLiteral("Репозиторий закрыт.")));
    QCoro::Task<Answer> calling = queue->backendAttendance(std::move(function), std::move(params));
    const Answer answer = co_await std::move(calling);
    if (answer.isError())
        co_return TeacherResult<Json>::fail(teacherFailure(answer.error()));
    co_return TeacherResult<Json>::ok(answer.value());
}

// --- Opening ------------------------------------------------------------------------------------

QCoro::Task<AttendanceResult<Json>> TeacherAttendanceQueue::openAhead(AttendanceParams params)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    // The key comes from the request id, so request "ab12" gives "open-ab12" and repeating the
    // same open finds the item already queued.
    const QString key = QStringLiteral("open-") + paramText(params, QStringLiteral("requestid"));
    // Kept as an object of strings, from which sendItem() rebuilds the call with
    // attendanceOpenParams().
    Json parameters = Json::object();
    for (const auto &[name, value] : params)
        parameters[text(name)] = text(value);
    // When the item exists it is left untouched, with the parameters it was first queued with.
    QCoro::Task<TeacherDone> queueing = m_vault->update([key, parameters](Json &doc) {
        if (attendanceItem(doc, key))
            return;
        attendanceQueue(doc).push_back(Json{{"key", text(key)},
                                    {"kind", "open"},
                                    {"parameters", parameters},
                                    {"title", parameters.value("title", Json())}});
    });
    const TeacherDone queued = co_await std::move(queueing);
    // Without a saved item there must be no call: if its answer were lost, nothing would be left
    // to repeat it with the same request id.
    if (queued.isError())
        co_return Answer::fail(attendanceFailure(queued.error()));
    m_account.notify();
    QCoro::Task<Answer> calling = backendAttendance(kOpen, params);
    const Answer answer = co_await std::move(calling);
    // The item stays queued after a failure, so a later sync() sends the same request again.
    if (answer.isError())
        co_return answer;
    // Removes the item and stores the answer in one step. An open has no local journal, hence
    // false and 0.
    QCoro::Task<Done> confirming = confirmItem(key, answer.value(), false, 0);
    const Done confirmed = co_await std::move(confirming);
    if (confirmed.isError())
        co_return Answer::fail(attendanceFailure(confirmed.error()));
    // Saved at once, so the session reopens from the computer while the site is slow.
    QCoro::Task<bool> remembering = rememberSession(answer.value());
    co_await std::move(remembering);
    co_return answer;
}

QCoro::Task<AttendanceResult<Json>> TeacherAttendanceQueue::createLocal(AttendanceParams params)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    const QString requestId = paramText(params, QStringLiteral("requestid"));
    // The site may already have made this session although its answer was lost. A local journal
    // imported later would then be a second session for one request.
    if (attendanceOpenQueued(m_vault->entry("pending"), requestId))
        co_return Answer::fail(stateRefusal(kOpenQueued));
    const QString course = paramText(params, QStringLiteral("courseid"));
    const QString group = paramText(params, QStringLiteral("groupid"));
    // The key must equal the one a roster read of this course and group was stored under, so
    // exactly these two parameters go into it.
    MoodleParams rosterParams;
    rosterParams.insert(QStringLiteral("courseid"), course);
    rosterParams.insert(QStringLiteral("groupid"), group);
    const std::optional<Json> roster = m_account.cached(TeacherOfflineContext::wireKey(kRoster, rosterParams));
    const std::optional<Json> entries = roster ? attendanceRosterEntries(*roster) : std::nullopt;
    // A journal takes its students from the cached roster; without one there would be nobody to
    // mark, so the open is refused.
    if (!entries)
        co_return Answer::fail(ApiFailure(ApiFailureKind::network, kNoRoster));

    QCoro::Task<AttendanceResult<AttendanceOptions>> reading = m_account.reads().attendance().options(course.toLongLong());
    const AttendanceResult<AttendanceOptions> options = co_await std::move(reading);
    if (options.isError())
        co_return Answer::fail(options.error());
    // Stays empty when the group is not in the options; that does not stop the journal from being
    // made.
    QString groupName;
    for (const AttendanceGroup &known : options.value().groups) {
        if (QString::number(known.id) == group)
            groupName = known.name;
    }

    // Microseconds cut down to whole seconds: 1,700,000,000,900,000 becomes 1,700,000,000.
    const qint64 now = m_clock->now().microsecondsSinceEpoch() / 1'000'000;
    const LocalJournalRequest request{requestId, course, group, groupName, paramText(params, QStringLiteral("title")),
                                      *entries, now, newKey()};
    // Carries the journal out of the vault update. Being shared, it stays valid for the lambda's
    // copy as well as for this coroutine.
    auto result = std::make_shared<Json>();
    // tryUpdate() lets addLocalJournal() refuse from inside the update. Both the journal and its
    // queued import are made in this single change, so neither is saved without the other.
    QCoro::Task<TeacherDone> writing = m_vault->tryUpdate([request, result](Json &doc) -> TeacherDone {
        TeacherResult<Json> journal = addLocalJournal(doc, request);
        if (journal.isError())
            return TeacherDone::fail(journal.error());
        *result = std::move(journal).value();
        return TeacherDone::ok();
    });
    const TeacherDone written = co_await std::move(writing);
    if (written.isError())
        co_return Answer::fail(attendanceFailure(written.error()));
    m_account.notify();
    co_return Answer::ok(overlay(*result));
}

// --- Marks --------------------------------------------------------------------------------------

QCoro::Task<AttendanceResult<Json>> TeacherAttendanceQueue::queueMark(AttendanceParams params)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    const qint64 sessionId = paramInteger(params, QStringLiteral("sessionid"));
    const qint64 userId = paramInteger(params, QStringLiteral("userid"));
    const QString readKey = TeacherCacheLifecyclePolicy::sessionReadKey(QString::number(sessionId));
    // A local journal is looked for first; server sessions are taken from the cache. The session
    // is needed before anything is queued, to check the student and to copy the title.
    std::optional<Json> session = localJournal(sessionId);
    if (!session) {
        if (const std::optional<Json> row = m_account.cached(readKey); row && row->contains("data") && (*row)["data"].is_object())
            session = (*row)["data"];
    }
    if (!session)
        co_return Answer::fail(stateRefusal(kLoadFirst));
    // A journal already imported no longer takes marks itself. With serverid 57, a mark for -3
    // starts over as a mark for 57, its other parameters unchanged, and then needs session 57 in
    // the cache.
    if (sessionId < 0) {
        if (const Json *server = json::present(*session, "serverid"); server && server->is_number_integer()) {
            AttendanceParams forwarded;
            for (const auto &[name, value] : params)
                forwarded.emplace_back(name, name == QLatin1String("sessionid") ? QString::number(server->get<qint64>()) : value);
            QCoro::Task<Answer> marking = queueMark(std::move(forwarded));
            co_return co_await std::move(marking);
        }
    }
    // Stays false when the session has no entry list, so such a mark is refused rather than queued
    // unchecked.
    bool known = false;
    if (session->contains("entries") && (*session)["entries"].is_array()) {
        for (const Json &entry : (*session)["entries"])
            known = known || (entry.is_object() && attendanceInteger(entry.value("userid", Json())) == userId);
    }
    if (!known)
        co_return Answer::fail(stateRefusal(kNotInJournal));

    const Json status = text(paramText(params, QStringLiteral("status")));
    const Json note = text(paramText(params, QStringLiteral("note")));
    // The revision the teacher was looking at. sendItem() later compares it with the site's entry
    // to notice a change made elsewhere.
    const qint64 revision = paramInteger(params, QStringLiteral("revision"));
    const Json title = session->value("title", Json());
    // The new key sets this mark apart from an earlier one of the same student: a sync still busy
    // with the earlier mark looks for the old key and does not take this one for it.
    const QueuedAttendanceMark mark{newKey(), sessionId, userId, revision, status, note, title};
    QCoro::Task<TeacherDone> writing =
        m_vault->tryUpdate([mark](Json &doc) -> TeacherDone { return queueAttendanceMark(doc, mark); });
    const TeacherDone written = co_await std::move(writing);
    if (written.isError())
        co_return Answer::fail(attendanceFailure(written.error()));
    m_account.notify();
    // A run already under way sends it after the items it set out with; otherwise the
    // mark starts a run and waits for it.
    if (m_account.networkAvailable() && !m_syncing) {
        // An error here means the vault could not record a failed send. A mark that the site
        // refused or that could not be sent is noted on its item, and the call still succeeds with
        // the mark pending.
        QCoro::Task<Done> syncing = sync();
        const Done synced = co_await std::move(syncing);
        if (synced.isError())
            co_return Answer::fail(attendanceFailure(synced.error()));
    }
    // Read again, because the sync may have stored a newer session in the meantime. If the cached
    // row has gone, the session read at the start is used.
    if (std::optional<Json> journal = localJournal(sessionId))
        co_return Answer::ok(overlay(*journal));
    const std::optional<Json> row = m_account.cached(readKey);
    co_return Answer::ok(overlay(row && row->contains("data") ? (*row)["data"] : *session));
}

// Takes the queue and the network state as they are at the moment of the call, so it has to be
// applied after the awaits and not before them.
Json TeacherAttendanceQueue::overlay(const Json &session) const
{
    return overlayAttendanceSession(session, m_vault->entry("pending"), m_account.networkAvailable());
}

// Answers from the computer without waiting for the site. Nothing is returned when the account is
// not open or the session has no stored object.
std::optional<Json> TeacherAttendanceQueue::storedSession(qint64 sessionId) const
{
    if (!m_account.open())
        return std::nullopt;
    qint64 id = sessionId;
    // An unimported journal is returned directly; an imported one is replaced by the stored copy
    // of its server session, so -3 with serverid 57 looks up 57.
    if (const std::optional<Json> journal = localJournal(id)) {
        const Json *server = json::present(*journal, "serverid");
        if (!server || !server->is_number_integer())
            return overlay(*journal);
        id = server->get<qint64>();
    }
    const QString key = TeacherCacheLifecyclePolicy::sessionReadKey(QString::number(id));
    const std::optional<Json> row = m_account.storedCopy(key);
    if (!row || !row->contains("data") || !(*row)["data"].is_object())
        return std::nullopt;
    return overlay((*row)["data"]);
}

// Returns a copy, which stays valid, but does not follow later vault changes; callers read it
// again after an await.
std::optional<Json> TeacherAttendanceQueue::localJournal(qint64 id) const
{
    return attendanceJournal(m_vault->entry("journals"), id);
}

// A copy in queue order, which is also the order of sending. A missing or malformed queue counts
// as empty, as in pendingCount().
std::vector<Json> TeacherAttendanceQueue::pending() const
{
    std::vector<Json> items;
    const Json queue = m_vault->entry("pending");
    if (queue.is_array()) {
        for (const Json &item : queue)
            items.push_back(item);
    }
    return items;
}

int TeacherAttendanceQueue::pendingCount() const
{
    const Json queue = m_vault->entry("pending");
    return queue.is_array() ? static_cast<int>(queue.size()) : 0;
}

QString TeacherAttendanceQueue::newKey()
{
    // Four 32-bit words are 16 bytes, written as 32 hexadecimal characters.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QByteArray bytes(reinterpret_cast<const char *>(words), sizeof words);
    return QString::fromLatin1(bytes.toHex());
}

// Stores a site answer under the key that queueMark() and storedSession() look up. An answer
// without an integer id has no such key, so it is not saved and the result is false.
QCoro::Task<bool> TeacherAttendanceQueue::rememberSession(Json session)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    const auto id = session.is_object() ? session.find("id") : session.end();
    if (!session.is_object() || id == session.end() || !id->is_number_integer())
        co_return false;
    const QString key = TeacherCacheLifecyclePolicy::sessionReadKey(QString::number(id->get<qint64>()));
    QCoro::Task<bool> keeping = m_account.keep(key, session);
    co_return co_await std::move(keeping);
}

// --- Sync ---------------------------------------------------------------------------------------

std::optional<Json> TeacherAttendanceQueue::queuedItem(const QString &key) const
{
    return queuedAttendanceItem(m_vault->entry("pending"), key);
}

std::vector<Json> TeacherAttendanceQueue::untriedItems(const std::set<QString> &tried) const
{
    return untriedAttendanceItems(m_vault->entry("pending"), tried);
}

// Sends the queue in order, one run at a time. The failures of single items are written to the
// items; the result is an error just when such a failure could not be saved.
QCoro::Task<TeacherResult<std::monostate>> TeacherAttendanceQueue::sync()
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    // Success here means nothing to do, not that the queue was sent: another run may be under way
    // or the network may be missing.
    if (m_syncing || !m_account.networkAvailable())
        co_return Done::ok();
    // Set before the first suspension, so a second call made during an await sees it. Both ways
    // out of the run below must clear it, or no later sync would start.
    m_syncing = true;
    m_account.notify();
    // Items queued while the run goes on (a mark made meanwhile) are sent by a further
    // pass; each item is tried once per run, in its current form.
    std::set<QString> tried;
    bool broken = false;
    while (!broken) {
        // A copy, since the queue may change while an item is being sent. The loop ends because
        // keys already in `tried` are left out, even when their items remain queued.
        const std::vector<Json> items = untriedItems(tried);
        if (items.empty())
            break;
        for (const Json &snapshot : items) {
            const QString key = attendanceText(attendanceField(snapshot, "key"));
            tried.insert(key);
            // Looked up again because earlier sends were awaited after the copy was made.
            const std::optional<Json> current = queuedItem(key);
            if (!current)
                continue; // replaced by a newer mark of the same student, or settled
            const Json &item = *current;
            QCoro::Task<Answer> sending = sendItem(item);
            const Answer answer = co_await std::move(sending);
            std::optional<AttendanceFailure> failure;
            if (answer.isOk()) {
                const bool import = isAttendanceItem(item, "import");
                // The session id is of use for an import, where it names the local journal that
                // gets the server's id; for the other kinds import is false.
                QCoro::Task<Done> confirming =
                    confirmItem(key, answer.value(), import, attendanceInteger(attendanceField(item, "sessionid")));
                const Done confirmed = co_await std::move(confirming);
                if (confirmed.isError())
                    failure = attendanceFailure(confirmed.error());
            } else {
                failure = answer.error();
            }
            if (!failure)
                continue;
            // Both pointers are into `failure`, which outlives their use in this pass of the loop.
            const ApiFailure *api = failure->transportFailure();
            const AttendanceRefusal *refusal = failure->refusal();
            const QString message =
                api || (refusal && refusal->kind == AttendanceRefusal::Kind::state) ? failure->message() : kUnconfirmed;
            // The item may have been replaced while it was being sent; then the error is dropped
            // and does not land on the newer mark.
            QCoro::Task<TeacherDone> recording = m_vault->update([key, message](Json &doc) {
                if (Json *queued = attendanceItem(doc, key))
                    (*queued)["error"] = text(message);
            });
            const TeacherDone recorded = co_await std::move(recording);
            // If the vault cannot even take the error text, the run stops, since the outcome of
            // further sends could not be kept either.
            if (recorded.isError()) {
                m_syncing = false;
                m_account.notify();
                co_return Done::fail(recorded.error());
            }
            // These kinds concern the connection and not the item, so the run ends. With A
            // refused, B timing out and C behind it, A and B get an error and C waits untouched;
            // after the refusal of A alone the run would have gone on.
            if (api && (api->kind() == ApiFailureKind::timeout || api->kind() == ApiFailureKind::network
                        || api->kind() == ApiFailureKind::server)) {
                m_account.markNetworkFailed();
                broken = true;
                break;
            }
        }
    }
    m_syncing = false;
    m_account.notify();
    co_return Done::ok();
}

// Sends one item according to its kind; what is neither an open nor an import is handled as a
// mark. A successful answer tells sync() that the item is settled and may be removed, even where
// no write was made.
QCoro::Task<AttendanceResult<Json>> TeacherAttendanceQueue::sendItem(Json item)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    const QString key = attendanceText(attendanceField(item, "key"));
    if (isAttendanceItem(item, "open")) {
        AttendanceParams params = attendanceOpenParams(item);
        QCoro::Task<Answer> opening = backendAttendance(kOpen, std::move(params));
        co_return co_await std::move(opening);
    }
    if (isAttendanceItem(item, "import")) {
        const qint64 id = attendanceInteger(attendanceField(item, "sessionid"));
        // The journal is read at sending time, so marks applied to it since it was queued go along
        // with the import.
        const std::optional<Json> journal = localJournal(id);
        if (!journal)
            co_return Answer::fail(stateRefusal(attendanceNoJournalText()));
        // The attempt is saved before the call goes out, so it is on record even if the answer is
        // lost. Journals are keyed by their id as text, "-3" for -3.
        QCoro::Task<TeacherDone> marking = m_vault->update([id](Json &doc) {
            doc["journals"][std::to_string(id)]["attempted"] = true;
        });
        const TeacherDone marked = co_await std::move(marking);
        if (marked.isError())
            co_return Answer::fail(attendanceFailure(marked.error()));
        AttendanceParams params = attendanceImportParams(*journal);
        QCoro::Task<Answer> importing = backendAttendance(kImport, std::move(params));
        co_return co_await std::move(importing);
    }
    // A mark: read the server's entry first.
    const QString sessionId = attendanceText(attendanceField(item, "sessionid"));
    // Goes straight to the backend and not through the cache, because a stale revision would make
    // the comparison below meaningless.
    QCoro::Task<Answer> reading = backendAttendance(kGet, {{QStringLiteral("sessionid"), sessionId}});
    const Answer session = co_await std::move(reading);
    if (session.isError())
        co_return session;
    const AttendanceMarkCheck check = checkAttendanceMark(session.value(), item);
    using Verdict = AttendanceMarkCheck::Verdict;
    // Tested before the session is saved, so an incomplete answer does not replace a good stored
    // journal.
    if (check.verdict == Verdict::incomplete)
        co_return Answer::fail(JsonModelError::formatError(QStringLiteral("Сервер вернул неполный журнал.")));
    // The fresh journal is kept before the verdict is acted on, so the teacher also sees it when
    // the mark is then refused.
    QCoro::Task<bool> remembering = rememberSession(session.value());
    co_await std::move(remembering);
    if (check.verdict == Verdict::leftJournal)
        co_return Answer::fail(stateRefusal(attendanceLeftJournalText()));
    // The case after a send whose answer was lost: the site already has the mark. Returning the
    // session lets sync() remove the item without writing the mark twice.
    if (check.verdict == Verdict::applied)
        co_return session;
    if (check.verdict == Verdict::conflict) {
        // The site's entry is saved on the item for resolve() to work with. The state refusal that
        // follows puts its text on the item, and the run continues with the next one.
        QCoro::Task<TeacherDone> recording = m_vault->update([key, conflict = check.conflict](Json &doc) {
            if (Json *queued = attendanceItem(doc, key))
                (*queued)["conflict"] = conflict;
        });
        const TeacherDone recorded = co_await std::move(recording);
        if (recorded.isError())
            co_return Answer::fail(attendanceFailure(recorded.error()));
        co_return Answer::fail(stateRefusal(attendanceOtherMarkText()));
    }
    // A newer mark of the same student may have replaced this one while the server's
    // entry was read: then nothing is sent for it (the newer one goes in its place).
    auto stillQueued = std::make_shared<bool>(false);
    // Looking for the item and marking it as attempted share one update, so no newer mark can slip
    // in between the two.
    QCoro::Task<TeacherDone> attempting = m_vault->update([key, stillQueued](Json &doc) {
        if (Json *queued = attendanceItem(doc, key)) {
            (*queued)["attempted"] = true;
            *stillQueued = true;
        }
    });
    const TeacherDone attempted = co_await std::move(attempting);
    if (attempted.isError())
        co_return Answer::fail(attendanceFailure(attempted.error()));
    // Counts as settled under the old key. The newer mark has its own key, which is not in
    // `tried`, so a further pass of the run picks it up.
    if (!*stillQueued)
        co_return session;
    // The revision is the queued one, not the one just read, so the site can judge the mark by
    // what the teacher saw.
    const AttendanceParams mark{
        {QStringLiteral("sessionid"), sessionId},
        {QStringLiteral("userid"), QString::number(attendanceInteger(attendanceField(item, "userid")))},
        {QStringLiteral("revision"), QString::number(attendanceInteger(attendanceField(item, "revision")))},
        {QStringLiteral("status"), attendanceText(attendanceField(item, "status"))},
        {QStringLiteral("note"), attendanceText(attendanceField(item, "note"))}};
    QCoro::Task<Answer> marking = backendAttendance(kMark, mark);
    co_return co_await std::move(marking);
}

QCoro::Task<TeacherResult<std::monostate>> TeacherAttendanceQueue::confirmItem(QString key, Json answer, bool import,
                                                                                 qint64 journal)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    const QString saved = m_clock->now().toLocal().toIso8601String();
    // Removing the item, storing the answer and naming an import's server session are one update:
    // if it fails, the item is still queued and can be sent again.
    QCoro::Task<TeacherDone> writing = m_vault->update([key, answer, import, journal, saved](Json &doc) {
        confirmAttendanceItem(doc, key, answer, import, journal, saved);
    });
    const TeacherDone written = co_await std::move(writing);
    if (written.isOk())
        m_account.notify();
    co_return written;
}

// --- Conflicts and retries ------------------------------------------------------------

std::optional<QString> TeacherAttendanceQueue::teacherDecision(const Json &item)
{
    return attendanceTeacherDecision(item);
}

QCoro::Task<TeacherResult<std::monostate>> TeacherAttendanceQueue::resolve(QString key, bool keepMine)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    // A run may be working on this very item, so nothing is changed and the call still reports
    // success; the conflict stays until it is asked for again.
    if (m_syncing)
        co_return Done::ok();
    // Settling a conflict changes the vault alone. The mark goes out with a later sync(), which is
    // not started here.
    QCoro::Task<TeacherDone> writing = m_vault->tryUpdate(
        [key, keepMine](Json &doc) -> TeacherDone { return resolveAttendanceConflict(doc, key, keepMine); });
    const TeacherDone written = co_await std::move(writing);
    if (written.isOk())
        m_account.notify();
    co_return written;
}

QCoro::Task<> TeacherAttendanceQueue::retry()
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    // Checked first so that read sources are not tried again when there is nothing to send or
    // nowhere to send it.
    if (m_account.offline() || !m_account.backend() || m_account.disposed() || pendingCount() == 0 || m_syncing)
        co_return;
    // Has to come before sync(), which returns at once while the account reports no usable
    // network.
    m_account.retryReadSources();
    QCoro::Task<Done> syncing = sync();
    const Done synced = co_await std::move(syncing);
    // Items that failed carry their own error; what arrives here is a failed vault write, so the
    // warning is about storage.
    if (synced.isError()) {
        m_account.warnStorage(kSyncNotSaved);
        m_account.notify();
    }
}

} // namespace kelmor::teacher
