// Marks are always queued in the vault's "pending" and sent in order; an open made while
// the network is usable is queued ahead of its call ("open-" + request id) so that a lost
// answer is sent again with the same request id; an open made without it becomes a local
// journal (negative id) that a later sync imports. Every queue or journal change is one
// vault update; a refusal writes nothing.

#include "teacher_app/data/teacher_attendance_queue.h"

#include "core/json/json_reader.h"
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

const QString kOpen = QStringLiteral("local_kelmor_open_session");
const QString kMark = QStringLiteral("local_kelmor_set_mark");
const QString kGet = QStringLiteral("local_kelmor_get_session");
const QString kClose = QStringLiteral("local_kelmor_close_session");
const QString kCheckIn = QStringLiteral("local_kelmor_check_in");
const QString kImport = QStringLiteral("local_kelmor_import_session");
const QString kList = QStringLiteral("local_kelmor_list_sessions");
const QString kRoster = QStringLiteral("local_kelmor_get_roster");

const QString kNoJournal = QStringLiteral("Локальное занятие не найдено.");
const QString kCloseOffline = QStringLiteral(
    "Закрытие серверного кода требует связи. Он истечёт автоматически; локальные отметки сохранены.");
const QString kUnsupported = QStringLiteral("Use the student client or the explicit import queue.");
const QString kOpenQueued = QStringLiteral(
    "Создание уже отправлялось на сервер. Подключитесь и откройте синхронизацию, чтобы не создать два занятия.");
const QString kNoRoster = QStringLiteral(
    "Состав этой группы ещё не успел сохраниться. Он загрузится автоматически при доступном Moodle.");
const QString kChangedRepeat = QStringLiteral("Параметры повторного локального занятия изменились.");
const QString kLoadFirst = QStringLiteral("Сначала загрузите журнал.");
const QString kNotInJournal = QStringLiteral("Студент не входит в журнал.");
const QString kImportSent = QStringLiteral("Импорт уже отправлялся. Сначала подтвердите его синхронизацией.");
const QString kMarkSent = QStringLiteral("Предыдущая отправка ещё не подтверждена. Откройте синхронизацию.");
const QString kLeftJournal = QStringLiteral("Участника больше нет в серверном журнале.");
const QString kOtherMark = QStringLiteral("На сервере другая отметка. Выберите, какую сохранить.");
const QString kUnconfirmed = QStringLiteral("Не удалось подтвердить запись. Повторите синхронизацию.");
const QString kNoConflict = QStringLiteral("Сначала получите серверную отметку.");
const QString kSyncNotSaved =
    QStringLiteral("Не удалось сохранить состояние синхронизации. Очередь оставлена на устройстве.");

AttendanceFailure stateRefusal(QString message)
{
    return AttendanceRefusal{AttendanceRefusal::Kind::state, std::move(message)};
}

// A failure of the teacher side as the attendance client reports it: a backend's failure and
// the local refusals keep their kind and text; anything else is an answer that could not be
// confirmed.
AttendanceFailure attendanceFailure(const TeacherFailure &failure)
{
    if (failure.isApiFailure())
        return failure.apiFailure();
    if (failure.is(TeacherLocalError::Kind::state))
        return stateRefusal(failure.message());
    if (failure.is(TeacherLocalError::Kind::unsupported))
        return AttendanceRefusal{AttendanceRefusal::Kind::unsupported, failure.message()};
    return JsonModelError::formatError(failure.message());
}

TeacherFailure teacherFailure(const AttendanceFailure &failure)
{
    if (const ApiFailure *api = failure.transportFailure())
        return *api;
    if (const AttendanceRefusal *refusal = failure.refusal())
        return refusal->kind == AttendanceRefusal::Kind::state ? TeacherFailure::state(refusal->message)
                                                               : TeacherFailure::unsupported(refusal->message);
    if (const AttendanceArgumentError *argument = failure.argumentError())
        return TeacherFailure::argument(argument->message);
    return TeacherFailure::fromModelError(*failure.replyError());
}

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

qint64 paramInteger(const AttendanceParams &params, const QString &name)
{
    return paramText(params, name).trimmed().toLongLong();
}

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

QString textOf(const Json &value)
{
    if (value.is_string())
        return json::toQString(value.get_ref<const std::string &>());
    if (value.is_number_integer())
        return QString::number(value.get<qint64>());
    return {};
}

qint64 integerOf(const Json &value)
{
    return value.is_number_integer() ? value.get<qint64>() : 0;
}

Json &queueOf(Json &document)
{
    if (!document.contains("pending") || !document["pending"].is_array())
        document["pending"] = Json::array();
    return document["pending"];
}

Json *itemByKey(Json &document, const QString &key)
{
    for (Json &item : queueOf(document)) {
        if (item.is_object() && item.value("key", std::string()) == text(key))
            return &item;
    }
    return nullptr;
}

void removeKey(Json &document, const QString &key)
{
    Json &queue = queueOf(document);
    Json kept = Json::array();
    for (Json &item : queue) {
        if (!(item.is_object() && item.value("key", std::string()) == text(key)))
            kept.push_back(std::move(item));
    }
    queue = std::move(kept);
}

bool isKind(const Json &item, const char *kind)
{
    return item.is_object() && item.value("kind", std::string()) == kind;
}

// Every entry of `session` for `userId` takes `status` and `note`.
void markEntries(Json &session, qint64 userId, const Json &status, const Json &note)
{
    if (!session.contains("entries") || !session["entries"].is_array())
        return;
    for (Json &entry : session["entries"]) {
        if (entry.is_object() && integerOf(entry.value("userid", Json())) == userId) {
            entry["status"] = status;
            entry["note"] = note;
        }
    }
}

std::optional<qint64> sessionIdOf(const Json &answer)
{
    const Json *id = json::present(answer, "id");
    if (id && id->is_number_integer())
        return id->get<qint64>();
    return std::nullopt;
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

QCoro::Task<AttendanceResult<Json>> TeacherAttendanceQueue::route(QString function, AttendanceParams params)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    if (function == kCheckIn || function == kImport)
        co_return Answer::fail(AttendanceRefusal{AttendanceRefusal::Kind::unsupported, kUnsupported});
    if (function == kOpen) {
        QCoro::Task<Answer> opening = m_account.networkAvailable() ? openAhead(std::move(params)) : createLocal(std::move(params));
        co_return co_await std::move(opening);
    }
    if (function == kMark) {
        QCoro::Task<Answer> marking = queueMark(std::move(params));
        co_return co_await std::move(marking);
    }
    if (function == kGet) {
        const qint64 id = paramInteger(params, QStringLiteral("sessionid"));
        if (id < 0) {
            const std::optional<Json> journal = localJournal(id);
            if (!journal)
                co_return Answer::fail(stateRefusal(kNoJournal));
            if (const Json *server = json::present(*journal, "serverid"); server && server->is_number_integer()) {
                QCoro::Task<Answer> reading =
                    route(kGet, {{QStringLiteral("sessionid"), QString::number(server->get<qint64>())}});
                co_return co_await std::move(reading);
            }
            co_return Answer::ok(overlay(*journal));
        }
    }
    if (function == kClose) {
        if (!m_account.networkAvailable())
            co_return Answer::fail(ApiFailure(ApiFailureKind::network, kCloseOffline));
        QCoro::Task<Answer> closing = backendAttendance(function, std::move(params));
        Answer closed = co_await std::move(closing);
        if (closed.isError())
            co_return closed;
        QCoro::Task<bool> remembering = rememberSession(closed.value());
        co_await std::move(remembering);
        co_return Answer::ok(overlay(closed.value()));
    }
    QCoro::Task<Answer> reading = readAttendance(std::move(function), std::move(params));
    co_return co_await std::move(reading);
}

QCoro::Task<AttendanceResult<Json>> TeacherAttendanceQueue::backendAttendance(QString function, AttendanceParams params)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    TeacherRepository *backend = m_account.backend();
    if (!backend)
        co_return Answer::fail(ApiFailure(ApiFailureKind::network, QStringLiteral("Свежие данные Moodle сейчас недоступны.")));
    // The signed-in Moodle user must be the account's, as for every other write.
    if (Done identity = m_account.checkBackendIdentity(); identity.isError())
        co_return Answer::fail(attendanceFailure(identity.error()));
    const std::shared_ptr<AttendanceTransport> transport = backend->attendance().transport();
    QCoro::Task<Answer> calling = transport->call(std::move(function), std::move(params));
    co_return co_await std::move(calling);
}

QCoro::Task<AttendanceResult<Json>> TeacherAttendanceQueue::readAttendance(QString function, AttendanceParams params)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    const QString key = TeacherOfflineContext::wireKey(function, moodleParams(params));
    const std::weak_ptr<const void> weak = owner;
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
    const std::optional<QString> before = param(params, QStringLiteral("beforeid"));
    if (function == kList && (!before || *before == QLatin1String("0")) && value.is_object()) {
        const QString course = paramText(params, QStringLiteral("courseid"));
        Json sessions = Json::array();
        const Json journals = m_vault->entry("journals");
        std::vector<std::pair<qint64, Json>> mine;
        if (journals.is_object()) {
            for (const auto &[id, journal] : journals.items()) {
                if (textOf(journal.value("courseid", Json())) == course && !json::present(journal, "serverid"))
                    mine.emplace_back(integerOf(journal.value("id", Json())), journal);
            }
        }
        // Ids fall as journals are made: the newest has the lowest.
        std::sort(mine.begin(), mine.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (auto &[id, journal] : mine)
            sessions.push_back(std::move(journal));
        if (value.contains("sessions") && value["sessions"].is_array()) {
            for (Json &session : value["sessions"])
                sessions.push_back(std::move(session));
        }
        value["sessions"] = std::move(sessions);
    }
    co_return Answer::ok(std::move(value));
}

QCoro::Task<TeacherResult<Json>> TeacherAttendanceQueue::fetchFromBackend(std::weak_ptr<const void> owner,
                                                                        TeacherAttendanceQueue *queue, QString function,
                                                                        AttendanceParams params)
{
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
    const QString key = QStringLiteral("open-") + paramText(params, QStringLiteral("requestid"));
    Json parameters = Json::object();
    for (const auto &[name, value] : params)
        parameters[text(name)] = text(value);
    QCoro::Task<TeacherDone> queueing = m_vault->update([key, parameters](Json &doc) {
        if (itemByKey(doc, key))
            return;
        queueOf(doc).push_back(Json{{"key", text(key)},
                                    {"kind", "open"},
                                    {"parameters", parameters},
                                    {"title", parameters.value("title", Json())}});
    });
    const TeacherDone queued = co_await std::move(queueing);
    if (queued.isError())
        co_return Answer::fail(attendanceFailure(queued.error()));
    m_account.notify();
    QCoro::Task<Answer> calling = backendAttendance(kOpen, params);
    const Answer answer = co_await std::move(calling);
    if (answer.isError())
        co_return answer;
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
    for (const Json &item : pending()) {
        const Json *parameters = json::present(item, "parameters");
        const Json *queuedRequest = parameters ? json::present(*parameters, "requestid") : nullptr;
        if (isKind(item, "open") && queuedRequest && textOf(*queuedRequest) == requestId)
            co_return Answer::fail(stateRefusal(kOpenQueued));
    }
    const QString course = paramText(params, QStringLiteral("courseid"));
    const QString group = paramText(params, QStringLiteral("groupid"));
    MoodleParams rosterParams;
    rosterParams.insert(QStringLiteral("courseid"), course);
    rosterParams.insert(QStringLiteral("groupid"), group);
    const std::optional<Json> roster = m_account.cached(TeacherOfflineContext::wireKey(kRoster, rosterParams));
    if (!roster || !roster->contains("data") || !(*roster)["data"].is_object())
        co_return Answer::fail(ApiFailure(ApiFailureKind::network, kNoRoster));
    // The roster is the site's answer: only its student entries go into the journal.
    Json entries = Json::array();
    if (const Json *listed = json::present((*roster)["data"], "entries"); listed && listed->is_array()) {
        for (const Json &entry : *listed) {
            if (entry.is_object())
                entries.push_back(entry);
        }
    }

    QCoro::Task<AttendanceResult<AttendanceOptions>> reading = m_account.reads().attendance().options(course.toLongLong());
    const AttendanceResult<AttendanceOptions> options = co_await std::move(reading);
    if (options.isError())
        co_return Answer::fail(options.error());
    QString groupName;
    for (const AttendanceGroup &known : options.value().groups) {
        if (QString::number(known.id) == group)
            groupName = known.name;
    }

    const qint64 now = m_clock->now().microsecondsSinceEpoch() / 1'000'000;
    const QString title = paramText(params, QStringLiteral("title"));
    auto result = std::make_shared<Json>();
    QCoro::Task<TeacherDone> writing = m_vault->tryUpdate([=](Json &doc) -> TeacherDone {
        if (!doc.contains("journals") || !doc["journals"].is_object())
            doc["journals"] = Json::object();
        for (const auto &[id, journal] : doc["journals"].items()) {
            if (textOf(journal.value("requestid", Json())) != requestId)
                continue;
            if (textOf(journal.value("courseid", Json())) == course && textOf(journal.value("groupid", Json())) == group
                && textOf(journal.value("title", Json())) == title) {
                *result = journal;
                return TeacherDone::ok();
            }
            return TeacherDone::fail(TeacherFailure::state(kChangedRepeat));
        }
        const qint64 seq = integerOf(doc.value("sequence", Json()));
        const qint64 id = -(seq + 1);
        doc["sequence"] = seq + 1;
        Json journal = {{"id", id},
                        {"courseid", course.toLongLong()},
                        {"title", text(title)},
                        {"requestid", text(requestId)},
                        {"groupid", group.toLongLong()},
                        {"groupname", text(groupName)},
                        {"expires", now},
                        {"timecreated", now},
                        {"closed", true},
                        {"code", ""},
                        {"localonly", true},
                        {"pending", true},
                        {"entries", entries}};
        doc["journals"][std::to_string(id)] = journal;
        queueOf(doc).push_back(Json{{"key", text(newKey())}, {"kind", "import"}, {"sessionid", id}, {"title", text(title)}});
        *result = std::move(journal);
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
    std::optional<Json> session = localJournal(sessionId);
    if (!session) {
        if (const std::optional<Json> row = m_account.cached(readKey); row && row->contains("data") && (*row)["data"].is_object())
            session = (*row)["data"];
    }
    if (!session)
        co_return Answer::fail(stateRefusal(kLoadFirst));
    if (sessionId < 0) {
        if (const Json *server = json::present(*session, "serverid"); server && server->is_number_integer()) {
            AttendanceParams forwarded;
            for (const auto &[name, value] : params)
                forwarded.emplace_back(name, name == QLatin1String("sessionid") ? QString::number(server->get<qint64>()) : value);
            QCoro::Task<Answer> marking = queueMark(std::move(forwarded));
            co_return co_await std::move(marking);
        }
    }
    bool known = false;
    if (session->contains("entries") && (*session)["entries"].is_array()) {
        for (const Json &entry : (*session)["entries"])
            known = known || (entry.is_object() && integerOf(entry.value("userid", Json())) == userId);
    }
    if (!known)
        co_return Answer::fail(stateRefusal(kNotInJournal));

    const Json status = text(paramText(params, QStringLiteral("status")));
    const Json note = text(paramText(params, QStringLiteral("note")));
    const qint64 revision = paramInteger(params, QStringLiteral("revision"));
    const Json title = session->value("title", Json());
    const QString key = newKey();
    QCoro::Task<TeacherDone> writing = m_vault->tryUpdate([=](Json &doc) -> TeacherDone {
        if (sessionId < 0) {
            if (!doc.contains("journals") || !doc["journals"].contains(std::to_string(sessionId)))
                return TeacherDone::fail(TeacherFailure::state(kNoJournal));
            Json &journal = doc["journals"][std::to_string(sessionId)];
            if (journal.value("attempted", false) == true)
                return TeacherDone::fail(TeacherFailure::state(kImportSent));
            markEntries(journal, userId, status, note);
            return TeacherDone::ok();
        }
        Json &queue = queueOf(doc);
        const Json *earlier = nullptr;
        for (const Json &item : queue) {
            if (isKind(item, "mark") && integerOf(item.value("sessionid", Json())) == sessionId
                && integerOf(item.value("userid", Json())) == userId) {
                earlier = &item;
                break;
            }
        }
        if (earlier && earlier->value("attempted", false) == true)
            return TeacherDone::fail(TeacherFailure::state(kMarkSent));
        const qint64 base = earlier ? integerOf(earlier->value("revision", Json())) : revision;
        Json kept = Json::array();
        for (Json &item : queue) {
            if (!(isKind(item, "mark") && integerOf(item.value("sessionid", Json())) == sessionId
                  && integerOf(item.value("userid", Json())) == userId))
                kept.push_back(std::move(item));
        }
        kept.push_back(Json{{"key", text(key)},
                            {"kind", "mark"},
                            {"sessionid", sessionId},
                            {"userid", userId},
                            {"revision", base},
                            {"status", status},
                            {"note", note},
                            {"title", title}});
        queue = std::move(kept);
        return TeacherDone::ok();
    });
    const TeacherDone written = co_await std::move(writing);
    if (written.isError())
        co_return Answer::fail(attendanceFailure(written.error()));
    m_account.notify();
    // A run already under way sends it after the items it set out with; otherwise the
    // mark starts a run and waits for it.
    if (m_account.networkAvailable() && !m_syncing) {
        QCoro::Task<Done> syncing = sync();
        const Done synced = co_await std::move(syncing);
        if (synced.isError())
            co_return Answer::fail(attendanceFailure(synced.error()));
    }
    if (std::optional<Json> journal = localJournal(sessionId))
        co_return Answer::ok(overlay(*journal));
    const std::optional<Json> row = m_account.cached(readKey);
    co_return Answer::ok(overlay(row && row->contains("data") ? (*row)["data"] : *session));
}

Json TeacherAttendanceQueue::overlay(const Json &session) const
{
    Json copy = session;
    if (!copy.is_object())
        return copy;
    const qint64 id = integerOf(copy.value("id", Json()));
    bool queued = false;
    const Json queue = m_vault->entry("pending");
    if (queue.is_array()) {
        for (const Json &item : queue) {
            if (isKind(item, "mark") && integerOf(item.value("sessionid", Json())) == id) {
                markEntries(copy, integerOf(item.value("userid", Json())), item.value("status", Json()),
                            item.value("note", Json()));
                queued = true;
            }
        }
    }
    copy["pending"] = queued || copy.value("localonly", false) == true;
    if (!m_account.networkAvailable())
        copy["code"] = "";
    return copy;
}

std::optional<Json> TeacherAttendanceQueue::storedSession(qint64 sessionId) const
{
    if (!m_account.open())
        return std::nullopt;
    qint64 id = sessionId;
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

std::optional<Json> TeacherAttendanceQueue::localJournal(qint64 id) const
{
    if (id >= 0)
        return std::nullopt;
    const Json journals = m_vault->entry("journals");
    const std::string name = std::to_string(id);
    if (!journals.is_object() || !journals.contains(name) || !journals[name].is_object())
        return std::nullopt;
    return journals[name];
}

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
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QByteArray bytes(reinterpret_cast<const char *>(words), sizeof words);
    return QString::fromLatin1(bytes.toHex());
}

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
    const Json queue = m_vault->entry("pending");
    if (queue.is_array()) {
        for (const Json &item : queue) {
            if (textOf(item.value("key", Json())) == key)
                return item;
        }
    }
    return std::nullopt;
}

std::vector<Json> TeacherAttendanceQueue::untriedItems(const std::set<QString> &tried) const
{
    std::vector<Json> items;
    for (Json &item : pending()) {
        if (!tried.contains(textOf(item.value("key", Json()))))
            items.push_back(std::move(item));
    }
    return items;
}

QCoro::Task<TeacherResult<std::monostate>> TeacherAttendanceQueue::sync()
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    if (m_syncing || !m_account.networkAvailable())
        co_return Done::ok();
    m_syncing = true;
    m_account.notify();
    // Items queued while the run goes on (a mark made meanwhile) are sent by a further
    // pass; each item is tried once per run, in its current form.
    std::set<QString> tried;
    bool broken = false;
    while (!broken) {
        const std::vector<Json> items = untriedItems(tried);
        if (items.empty())
            break;
        for (const Json &snapshot : items) {
            const QString key = textOf(snapshot.value("key", Json()));
            tried.insert(key);
            const std::optional<Json> current = queuedItem(key);
            if (!current)
                continue; // replaced by a newer mark of the same student, or settled
            const Json &item = *current;
            QCoro::Task<Answer> sending = sendItem(item);
            const Answer answer = co_await std::move(sending);
            std::optional<AttendanceFailure> failure;
            if (answer.isOk()) {
                const bool import = isKind(item, "import");
                QCoro::Task<Done> confirming =
                    confirmItem(key, answer.value(), import, integerOf(item.value("sessionid", Json())));
                const Done confirmed = co_await std::move(confirming);
                if (confirmed.isError())
                    failure = attendanceFailure(confirmed.error());
            } else {
                failure = answer.error();
            }
            if (!failure)
                continue;
            const ApiFailure *api = failure->transportFailure();
            const AttendanceRefusal *refusal = failure->refusal();
            const QString message =
                api || (refusal && refusal->kind == AttendanceRefusal::Kind::state) ? failure->message() : kUnconfirmed;
            QCoro::Task<TeacherDone> recording = m_vault->update([key, message](Json &doc) {
                if (Json *queued = itemByKey(doc, key))
                    (*queued)["error"] = text(message);
            });
            const TeacherDone recorded = co_await std::move(recording);
            if (recorded.isError()) {
                m_syncing = false;
                m_account.notify();
                co_return Done::fail(recorded.error());
            }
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

QCoro::Task<AttendanceResult<Json>> TeacherAttendanceQueue::sendItem(Json item)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    const QString key = textOf(item.value("key", Json()));
    if (isKind(item, "open")) {
        AttendanceParams params;
        if (item.contains("parameters") && item["parameters"].is_object()) {
            for (const auto &[name, value] : item["parameters"].items())
                params.emplace_back(json::toQString(name), textOf(value));
        }
        QCoro::Task<Answer> opening = backendAttendance(kOpen, std::move(params));
        co_return co_await std::move(opening);
    }
    if (isKind(item, "import")) {
        const qint64 id = integerOf(item.value("sessionid", Json()));
        const std::optional<Json> journal = localJournal(id);
        if (!journal)
            co_return Answer::fail(stateRefusal(kNoJournal));
        QCoro::Task<TeacherDone> marking = m_vault->update([id](Json &doc) {
            doc["journals"][std::to_string(id)]["attempted"] = true;
        });
        const TeacherDone marked = co_await std::move(marking);
        if (marked.isError())
            co_return Answer::fail(attendanceFailure(marked.error()));
        AttendanceParams params{{QStringLiteral("courseid"), textOf(journal->value("courseid", Json()))},
                                {QStringLiteral("groupid"), textOf(journal->value("groupid", Json()))},
                                {QStringLiteral("title"), textOf(journal->value("title", Json()))},
                                {QStringLiteral("requestid"), textOf(journal->value("requestid", Json()))},
                                {QStringLiteral("occurredat"), textOf(journal->value("timecreated", Json()))}};
        int n = 0;
        for (const Json &entry : journal->value("entries", Json::array())) {
            if (!entry.is_object() || textOf(entry.value("status", Json())) == QLatin1String("unknown"))
                continue;
            const QString prefix = QStringLiteral("marks[%1][").arg(n++);
            params.emplace_back(prefix + QStringLiteral("userid]"), textOf(entry.value("userid", Json())));
            params.emplace_back(prefix + QStringLiteral("status]"), textOf(entry.value("status", Json())));
            params.emplace_back(prefix + QStringLiteral("note]"), textOf(entry.value("note", Json())));
        }
        QCoro::Task<Answer> importing = backendAttendance(kImport, std::move(params));
        co_return co_await std::move(importing);
    }
    // A mark: read the server's entry first.
    const QString sessionId = textOf(item.value("sessionid", Json()));
    QCoro::Task<Answer> reading = backendAttendance(kGet, {{QStringLiteral("sessionid"), sessionId}});
    const Answer session = co_await std::move(reading);
    if (session.isError())
        co_return session;
    const Json *entries = session.value().is_object() ? json::present(session.value(), "entries") : nullptr;
    if (!entries || !entries->is_array()
        || !std::all_of(entries->begin(), entries->end(), [](const Json &entry) { return entry.is_object(); }))
        co_return Answer::fail(JsonModelError::formatError(QStringLiteral("Сервер вернул неполный журнал.")));
    QCoro::Task<bool> remembering = rememberSession(session.value());
    co_await std::move(remembering);
    const qint64 userId = integerOf(item.value("userid", Json()));
    std::optional<Json> server;
    for (const Json &entry : *entries) {
        if (integerOf(entry.value("userid", Json())) == userId) {
            server = entry;
            break;
        }
    }
    if (!server)
        co_return Answer::fail(stateRefusal(kLeftJournal));
    const qint64 mine = integerOf(item.value("revision", Json()));
    const qint64 theirs = integerOf(server->value("revision", Json()));
    if (server->value("status", Json()) == item.value("status", Json()) && server->value("note", Json()) == item.value("note", Json())
        && theirs > mine)
        co_return session;
    if (theirs != mine) {
        Json conflict = Json::object();
        for (const char *name : {"userid", "fullname", "status", "revision", "note"})
            conflict[name] = server->value(name, Json());
        QCoro::Task<TeacherDone> recording = m_vault->update([key, conflict](Json &doc) {
            if (Json *queued = itemByKey(doc, key))
                (*queued)["conflict"] = conflict;
        });
        const TeacherDone recorded = co_await std::move(recording);
        if (recorded.isError())
            co_return Answer::fail(attendanceFailure(recorded.error()));
        co_return Answer::fail(stateRefusal(kOtherMark));
    }
    // A newer mark of the same student may have replaced this one while the server's
    // entry was read: then nothing is sent for it (the newer one goes in its place).
    auto stillQueued = std::make_shared<bool>(false);
    QCoro::Task<TeacherDone> attempting = m_vault->update([key, stillQueued](Json &doc) {
        if (Json *queued = itemByKey(doc, key)) {
            (*queued)["attempted"] = true;
            *stillQueued = true;
        }
    });
    const TeacherDone attempted = co_await std::move(attempting);
    if (attempted.isError())
        co_return Answer::fail(attendanceFailure(attempted.error()));
    if (!*stillQueued)
        co_return session;
    QCoro::Task<Answer> marking = backendAttendance(kMark, {{QStringLiteral("sessionid"), sessionId},
                                                             {QStringLiteral("userid"), QString::number(userId)},
                                                             {QStringLiteral("revision"), QString::number(mine)},
                                                             {QStringLiteral("status"), textOf(item.value("status", Json()))},
                                                             {QStringLiteral("note"), textOf(item.value("note", Json()))}});
    co_return co_await std::move(marking);
}

QCoro::Task<TeacherResult<std::monostate>> TeacherAttendanceQueue::confirmItem(QString key, Json answer, bool import,
                                                                                 qint64 journal)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    const std::optional<qint64> id = sessionIdOf(answer);
    const QString saved = m_clock->now().toLocal().toIso8601String();
    QCoro::Task<TeacherDone> writing = m_vault->update([=](Json &doc) {
        removeKey(doc, key);
        if (!id)
            return;
        if (!doc.contains("cache") || !doc["cache"].is_object())
            doc["cache"] = Json::object();
        doc["cache"][text(TeacherCacheLifecyclePolicy::sessionReadKey(QString::number(*id)))] =
            Json{{"saved", text(saved)}, {"data", answer}};
        if (import && doc.contains("journals") && doc["journals"].contains(std::to_string(journal)))
            doc["journals"][std::to_string(journal)]["serverid"] = *id;
    });
    const TeacherDone written = co_await std::move(writing);
    if (written.isOk())
        m_account.notify();
    co_return written;
}

// --- Conflicts and retries ------------------------------------------------------------

std::optional<QString> TeacherAttendanceQueue::teacherDecision(const Json &item)
{
    if (!isKind(item, "mark"))
        return std::nullopt;
    // A conflict stays until the teacher settles it, whatever a later run's error says.
    if (json::present(item, "conflict"))
        return kOtherMark;
    if (textOf(item.value("error", Json())) == kLeftJournal)
        return kLeftJournal;
    return std::nullopt;
}

QCoro::Task<TeacherResult<std::monostate>> TeacherAttendanceQueue::resolve(QString key, bool keepMine)
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    if (m_syncing)
        co_return Done::ok();
    QCoro::Task<TeacherDone> writing = m_vault->tryUpdate([key, keepMine](Json &doc) -> TeacherDone {
        Json *item = itemByKey(doc, key);
        if (!item)
            return TeacherDone::fail(TeacherFailure::argument(QStringLiteral("No queued write has the key %1.").arg(key)));
        if (!json::present(*item, "conflict"))
            return TeacherDone::fail(TeacherFailure::state(kNoConflict));
        if (!keepMine) {
            removeKey(doc, key);
            return TeacherDone::ok();
        }
        (*item)["revision"] = (*item)["conflict"].value("revision", Json());
        item->erase("conflict");
        item->erase("error");
        item->erase("attempted");
        return TeacherDone::ok();
    });
    const TeacherDone written = co_await std::move(writing);
    if (written.isOk())
        m_account.notify();
    co_return written;
}

QCoro::Task<> TeacherAttendanceQueue::retry()
{
    const std::shared_ptr<const void> owner = m_account.holdOwner();
    if (m_account.offline() || !m_account.backend() || m_account.disposed() || pendingCount() == 0 || m_syncing)
        co_return;
    m_account.retryReadSources();
    QCoro::Task<Done> syncing = sync();
    const Done synced = co_await std::move(syncing);
    if (synced.isError()) {
        m_account.warnStorage(kSyncNotSaved);
        m_account.notify();
    }
}

} // namespace kelmor::teacher
