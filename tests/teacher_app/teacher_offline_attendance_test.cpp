// The attendance router of the offline teacher repository over a small attendance server
// kept in memory: what each function does online and offline, the write-ahead open, local
// journals and their import, queued marks, conflicts and the sync's stops.

#include "teacher_app/data/teacher_offline_repository.h"

#include "support/fake_scheduler.h"
#include "support/printers.h"
#include "support/run_task.h"
#include "teacher_fixture.h"
#include "teacher_offline_test_support.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace kelmor::teacher::test {
namespace {

using kelmor::testing::runTask;

using Pointer = OfflineTeacherRepository::Pointer;

// One course (12) with one group (7, "ИВТ-21"), two students and the sessions it holds.
// Every call is recorded; a function can be made to fail once before or after it applies.
class AttendanceServer final : public AttendanceTransport {
public:
    struct Call {
        QString function;
        AttendanceParams params;
        QString param(const char *name) const
        {
            for (const auto &[key, value] : params)
                if (key == QLatin1String(name))
                    return value;
            return {};
        }
    };

    std::vector<Call> calls;
    std::map<QString, ApiFailure> refuse;   // fails once, applying nothing
    std::map<QString, ApiFailure> loseAnswer; // applies, then fails once
    std::optional<std::pair<int, ApiFailure>> failOnCall; // the call with this number (from 1) fails
    std::map<qint64, Json> sessions;
    std::map<QString, qint64> byRequest;
    qint64 nextId = 100;

    AttendanceServer()
    {
        sessions[50] = session(50, QStringLiteral("Лекция 1"));
    }

    static Json entry(qint64 userId, const char *name)
    {
        return Json{{"userid", userId}, {"fullname", name}, {"status", "unknown"}, {"revision", 1}, {"note", ""}};
    }

    static Json session(qint64 id, const QString &title)
    {
        return Json{{"id", id},         {"courseid", 12},       {"title", json::toStd(title)}, {"groupid", 7},
                    {"groupname", "ИВТ-21"}, {"code", "AB12"},  {"closed", false},             {"expires", 2000000000},
                    {"timecreated", 1900000000},
                    {"entries", Json::array({entry(5, "Анна Белова"), entry(6, "Павел Орлов")})}};
    }

    int count(const QString &function) const
    {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const Call &c) { return c.function == function; }));
    }

    QCoro::Task<Result<Json, AttendanceFailure>> call(QString function, AttendanceParams params) override
    {
        using R = Result<Json, AttendanceFailure>;
        calls.push_back({function, params});
        const Call &c = calls.back();
        if (failOnCall && failOnCall->first == static_cast<int>(calls.size()))
            co_return R::fail(failOnCall->second);
        if (auto it = refuse.find(function); it != refuse.end()) {
            const ApiFailure failure = it->second;
            refuse.erase(it);
            co_return R::fail(failure);
        }
        Json answer = apply(c);
        if (auto it = loseAnswer.find(function); it != loseAnswer.end()) {
            const ApiFailure failure = it->second;
            loseAnswer.erase(it);
            co_return R::fail(failure);
        }
        if (answer.is_null())
            co_return R::fail(ApiFailure(ApiFailureKind::validation, QStringLiteral("Отметка устарела.")));
        co_return R::ok(answer);
    }

private:
    Json apply(const Call &c)
    {
        const QString f = c.function;
        if (f == QLatin1String("local_kelmor_get_options"))
            return js(R"({"version":3,"wholecourse":true,"groups":[{"id":7,"name":"ИВТ-21"}]})");
        if (f == QLatin1String("local_kelmor_get_roster"))
            return Json{{"entries", session(0, {})["entries"]}};
        if (f == QLatin1String("local_kelmor_list_sessions")) {
            Json list = Json::array();
            for (auto it = sessions.rbegin(); it != sessions.rend(); ++it)
                list.push_back(it->second);
            return Json{{"sessions", list}, {"nextbeforeid", 0}, {"servertime", 1900000000}};
        }
        if (f == QLatin1String("local_kelmor_get_session") || f == QLatin1String("local_kelmor_close_session"))
            return sessions[c.param("sessionid").toLongLong()];
        if (f == QLatin1String("local_kelmor_open_session") || f == QLatin1String("local_kelmor_import_session")) {
            const QString request = c.param("requestid");
            if (!byRequest.contains(request)) {
                const qint64 id = nextId++;
                Json made = session(id, c.param("title"));
                for (int n = 0; !c.param(QStringLiteral("marks[%1][userid]").arg(n).toUtf8().constData()).isEmpty(); ++n) {
                    const QString prefix = QStringLiteral("marks[%1][").arg(n);
                    for (Json &e : made["entries"])
                        if (e["userid"] == c.param((prefix + QStringLiteral("userid]")).toUtf8().constData()).toLongLong()) {
                            e["status"] = json::toStd(c.param((prefix + QStringLiteral("status]")).toUtf8().constData()));
                            e["note"] = json::toStd(c.param((prefix + QStringLiteral("note]")).toUtf8().constData()));
                        }
                }
                sessions[id] = made;
                byRequest[request] = id;
            }
            return sessions[byRequest[request]];
        }
        if (f == QLatin1String("local_kelmor_set_mark")) {
            Json &s = sessions[c.param("sessionid").toLongLong()];
            for (Json &e : s["entries"]) {
                if (e["userid"] != c.param("userid").toLongLong())
                    continue;
                if (e["revision"] != c.param("revision").toLongLong())
                    return Json();
                e["status"] = json::toStd(c.param("status"));
                e["note"] = json::toStd(c.param("note"));
                e["revision"] = e["revision"].get<qint64>() + 1;
            }
            return s;
        }
        return Json::object();
    }
};

AttendanceParams markOf(qint64 session, qint64 user, const char *status, const char *note, qint64 revision = 1)
{
    return {{QStringLiteral("sessionid"), QString::number(session)},
            {QStringLiteral("userid"), QString::number(user)},
            {QStringLiteral("status"), QString::fromUtf8(status)},
            {QStringLiteral("revision"), QString::number(revision)},
            {QStringLiteral("note"), QString::fromUtf8(note)}};
}

AttendanceParams openOf(const char *request, const char *title = "Практика", const char *group = "7")
{
    return {{QStringLiteral("courseid"), QStringLiteral("12")},
            {QStringLiteral("title"), QString::fromUtf8(title)},
            {QStringLiteral("requestid"), QString::fromUtf8(request)},
            {QStringLiteral("duration"), QStringLiteral("300")},
            {QStringLiteral("groupid"), QString::fromUtf8(group)}};
}

std::string outcome(const AttendanceResult<Json> &result)
{
    return result.isOk() ? dumped(result.value()) : result.error().message().toStdString();
}

class OfflineAttendanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        container.overrideWithValue(teacherVaultStoreProvider, std::shared_ptr<SecureStore>(memory));
        script->attendance = server;
        TeacherResult<Pointer> opened = runTask(OfflineTeacherRepository::connected(
            {&container, {scheduler, ServiceEndpoints::releaseDefaults()}},
            std::make_unique<ScriptedTeacherRepository>(script), {{30577, QStringLiteral("sokolova")}},
            QStringLiteral("sokolova")));
        ASSERT_TRUE(opened.isOk());
        repo = opened.value();
    }

    AttendanceResult<Json> route(const char *function, AttendanceParams params)
    {
        return runTask(repo->routeAttendance(QString::fromUtf8(function), std::move(params)));
    }

    // Reads the roster, the options and session 50 while online, so that they are saved.
    void warmUp()
    {
        ASSERT_TRUE(route("local_kelmor_get_roster", {{QStringLiteral("courseid"), QStringLiteral("12")},
                                                      {QStringLiteral("groupid"), QStringLiteral("7")}})
                        .isOk());
        ASSERT_TRUE(route("local_kelmor_get_options", {{QStringLiteral("courseid"), QStringLiteral("12")}}).isOk());
        ASSERT_TRUE(route("local_kelmor_get_session", {{QStringLiteral("sessionid"), QStringLiteral("50")}}).isOk());
    }

    std::vector<std::string> queueKinds() const
    {
        std::vector<std::string> kinds;
        for (const Json &item : repo->pending())
            kinds.push_back(item["kind"].get<std::string>());
        return kinds;
    }

    std::shared_ptr<InMemorySecureStore> memory = std::make_shared<InMemorySecureStore>();
    state::ProviderContainer container;
    std::shared_ptr<kelmor::testing::FakeScheduler> scheduler = std::make_shared<kelmor::testing::FakeScheduler>();
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<AttendanceServer> server = std::make_shared<AttendanceServer>();
    Pointer repo;
};

TEST_F(OfflineAttendanceTest, TheRouterRefusesWhatItNeverForwardsAndKeepsOfflineWorkLocal)
{
    warmUp();
    // Refusals reach the AttendanceApi caller as they are, online and offline alike.
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "online");
        repo->setOffline(offline);
        const AttendanceRefusal never{AttendanceRefusal::Kind::unsupported,
                                      QStringLiteral("Use the student client or the explicit import queue.")};
        const auto checkIn = runTask(repo->attendance().checkIn(50, QStringLiteral("AB12")));
        ASSERT_TRUE(checkIn.isError());
        EXPECT_EQ(checkIn.error(), AttendanceFailure(never));
        EXPECT_EQ(route("local_kelmor_import_session", {}).error(), AttendanceFailure(never));
        const auto missing = runTask(repo->attendance().get(-9));
        ASSERT_TRUE(missing.isError());
        EXPECT_EQ(missing.error(),
                  AttendanceFailure(AttendanceRefusal{AttendanceRefusal::Kind::state, QStringLiteral("Локальное занятие не найдено.")}));
    }
    EXPECT_EQ(server->count(QStringLiteral("local_kelmor_check_in")), 0);

    // Offline: close fails as a network failure; reads use the saved copy without its code.
    const int before = static_cast<int>(server->calls.size());
    const auto closed = runTask(repo->attendance().close(50));
    ASSERT_TRUE(closed.isError());
    ASSERT_TRUE(closed.error().transportFailure());
    EXPECT_EQ(closed.error().transportFailure()->kind(), ApiFailureKind::network);
    EXPECT_EQ(closed.error().message(), QStringLiteral("Закрытие серверного кода требует связи. Он истечёт автоматически; "
                                                       "локальные отметки сохранены."));
    const auto saved = route("local_kelmor_get_session", {{QStringLiteral("sessionid"), QStringLiteral("50")}});
    ASSERT_TRUE(saved.isOk());
    EXPECT_EQ(saved.value()["code"], "");
    EXPECT_EQ(saved.value()["pending"], false);
    EXPECT_EQ(static_cast<int>(server->calls.size()), before);

    // Online: close goes to the server and its answer is kept.
    repo->setOffline(false);
    EXPECT_TRUE(runTask(repo->attendance().close(50)).isOk());
    EXPECT_EQ(server->count(QStringLiteral("local_kelmor_close_session")), 1);
}

TEST_F(OfflineAttendanceTest, AnOpenIsQueuedAheadOfItsCallAndALostAnswerOpensOnce)
{
    server->refuse.insert_or_assign(QStringLiteral("local_kelmor_open_session"), ApiFailure(ApiFailureKind::network, QStringLiteral("нет сети")));
    EXPECT_EQ(outcome(route("local_kelmor_open_session", openOf("r1"))), "нет сети");
    ASSERT_EQ(repo->pendingCount(), 1);
    EXPECT_EQ(dumped(repo->pending()[0]), R"({"key":"open-r1","kind":"open","parameters":{"courseid":"12","title":"Практика",)"
                                          R"("requestid":"r1","duration":"300","groupid":"7"},"title":"Практика"})");

    // The server applies the open but its answer is lost; the sync sends it again with the
    // same request id, and the server opens one session.
    server->loseAnswer.insert_or_assign(QStringLiteral("local_kelmor_open_session"), ApiFailure(ApiFailureKind::timeout, QStringLiteral("тайм-аут")));
    EXPECT_TRUE(route("local_kelmor_open_session", openOf("r1")).isError());
    EXPECT_EQ(repo->pendingCount(), 1);
    ASSERT_TRUE(runTask(repo->sync()).isOk());
    EXPECT_EQ(repo->pendingCount(), 0);
    EXPECT_EQ(server->byRequest.size(), 1u);
    EXPECT_EQ(server->sessions.size(), 2u);
    const auto opened = route("local_kelmor_get_session", {{QStringLiteral("sessionid"), QStringLiteral("100")}});
    EXPECT_EQ(opened.value()["title"], "Практика");
}

TEST_F(OfflineAttendanceTest, LocalJournalsAreNumberedKeptAndImportedOnceWithTheirMarks)
{
    // Without a saved roster no journal can be made.
    repo->setOffline(true);
    EXPECT_EQ(outcome(route("local_kelmor_open_session", openOf("a"))),
              "Состав этой группы ещё не успел сохраниться. Он загрузится автоматически при доступном Moodle.");
    EXPECT_EQ(repo->pendingCount(), 0);

    repo->setOffline(false);
    warmUp();
    ASSERT_TRUE(route("local_kelmor_get_roster", {{QStringLiteral("courseid"), QStringLiteral("12")},
                                                  {QStringLiteral("groupid"), QStringLiteral("9")}})
                    .isOk());
    repo->setOffline(true);
    const auto first = route("local_kelmor_open_session", openOf("a"));
    ASSERT_TRUE(first.isOk()) << outcome(first);
    EXPECT_EQ(first.value()["id"], -1);
    EXPECT_EQ(first.value()["groupname"], "ИВТ-21");
    EXPECT_EQ(first.value()["pending"], true);
    EXPECT_EQ(first.value()["localonly"], true);

    const struct {
        const char *name;
        AttendanceParams params;
        std::string expected; // the id, or the refusal's text
    } cases[] = {
        {"the same request again", openOf("a"), "-1"},
        {"the same request with another title", openOf("a", "Лекция"), "Параметры повторного локального занятия изменились."},
        {"a group the options do not list", openOf("b", "Практика", "9"), "-2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = route("local_kelmor_open_session", c.params);
        EXPECT_EQ(result.isOk() ? dumped(result.value()["id"]) : outcome(result), c.expected);
    }
    EXPECT_EQ(dumped(repo->localJournal(-2)->at("groupname")), R"("")");
    EXPECT_EQ(queueKinds(), (std::vector<std::string>{"import", "import"}));

    // The first page of the course lists the journals newest first before the server's.
    repo->setOffline(false);
    const auto page = route("local_kelmor_list_sessions", {{QStringLiteral("courseid"), QStringLiteral("12")},
                                                          {QStringLiteral("beforeid"), QStringLiteral("0")}});
    std::vector<qint64> ids;
    for (const Json &s : page.value()["sessions"])
        ids.push_back(s["id"].get<qint64>());
    EXPECT_EQ(ids, (std::vector<qint64>{-2, -1, 50}));
    const auto later = route("local_kelmor_list_sessions", {{QStringLiteral("courseid"), QStringLiteral("12")},
                                                           {QStringLiteral("beforeid"), QStringLiteral("30")}});
    EXPECT_EQ(later.value()["sessions"].size(), 1u);

    // Marks offline change the journal in place; the import carries them, numbered over the
    // entries that are not "unknown". Journal -2 has no marks and is sent without any.
    repo->setOffline(true);
    const auto marked = route("local_kelmor_set_mark", markOf(-1, 6, "present", "вовремя"));
    ASSERT_TRUE(marked.isOk()) << outcome(marked);
    EXPECT_EQ(marked.value()["entries"][1]["status"], "present");
    EXPECT_EQ(queueKinds(), (std::vector<std::string>{"import", "import"}));
    EXPECT_EQ(outcome(route("local_kelmor_set_mark", markOf(-1, 99, "present", ""))), "Студент не входит в журнал.");

    repo->setOffline(false);
    ASSERT_TRUE(runTask(repo->sync()).isOk());
    EXPECT_EQ(repo->pendingCount(), 0);
    ASSERT_EQ(server->count(QStringLiteral("local_kelmor_import_session")), 2);
    std::vector<std::pair<QString, QString>> sent;
    for (const auto &c : server->calls)
        if (c.function == QLatin1String("local_kelmor_import_session"))
            for (const auto &p : c.params)
                if (p.first.startsWith(QLatin1String("marks[")))
                    sent.push_back(p);
    EXPECT_EQ(sent, (std::vector<std::pair<QString, QString>>{{QStringLiteral("marks[0][userid]"), QStringLiteral("6")},
                                                              {QStringLiteral("marks[0][status]"), QStringLiteral("present")},
                                                              {QStringLiteral("marks[0][note]"), QStringLiteral("вовремя")}}));
    EXPECT_EQ(repo->localJournal(-1)->at("serverid"), 100);
    // The imported journal reads as its server session and leaves the list.
    const auto read = route("local_kelmor_get_session", {{QStringLiteral("sessionid"), QStringLiteral("-1")}});
    EXPECT_EQ(read.value()["id"], 100);
    EXPECT_EQ(read.value()["entries"][1]["status"], "present");
    const auto after = route("local_kelmor_list_sessions", {{QStringLiteral("courseid"), QStringLiteral("12")}});
    EXPECT_EQ(after.value()["sessions"][0]["id"], 101);

    // Erasing the account's data restarts the numbering.
    ASSERT_TRUE(runTask(repo->vault()->update([](Json &doc) {
                    doc.erase("journals");
                    doc.erase("sequence");
                })).isOk());
    repo->setOffline(true);
    EXPECT_EQ(route("local_kelmor_open_session", openOf("c")).value()["id"], -1);
}

TEST_F(OfflineAttendanceTest, QueuedMarksKeepTheFirstRevisionAndSyncSettlesAppliedAndConflictingOnes)
{
    warmUp();
    repo->setOffline(true);
    const std::pair<AttendanceParams, const char *> refusals[] = {
        {markOf(77, 5, "present", "x"), "Сначала загрузите журнал."},
        {markOf(50, 99, "present", "x"), "Студент не входит в журнал."},
    };
    for (const auto &[params, text] : refusals)
        EXPECT_EQ(outcome(route("local_kelmor_set_mark", params)), text);

    ASSERT_TRUE(route("local_kelmor_set_mark", markOf(50, 5, "late", "поезд", 1)).isOk());
    const auto shown = route("local_kelmor_set_mark", markOf(50, 5, "present", "поезд", 4));
    ASSERT_TRUE(shown.isOk());
    EXPECT_EQ(shown.value()["entries"][0]["status"], "present");
    EXPECT_EQ(shown.value()["pending"], true);
    EXPECT_EQ(shown.value()["code"], "");
    ASSERT_EQ(repo->pendingCount(), 1);
    EXPECT_EQ(repo->pending()[0]["revision"], 1);
    EXPECT_EQ(repo->pending()[0]["key"].get<std::string>().size(), 32u);

    // Student 6: the server already holds the queued mark with a later revision.
    ASSERT_TRUE(route("local_kelmor_set_mark", markOf(50, 6, "absent", "")).isOk());
    server->sessions[50]["entries"][1]["status"] = "absent";
    server->sessions[50]["entries"][1]["revision"] = 2;
    // Student 5: the server changed the mark meanwhile.
    server->sessions[50]["entries"][0]["status"] = "excused";
    server->sessions[50]["entries"][0]["revision"] = 3;

    repo->setOffline(false);
    ASSERT_TRUE(runTask(repo->sync()).isOk());
    EXPECT_EQ(server->count(QStringLiteral("local_kelmor_set_mark")), 0);
    ASSERT_EQ(repo->pendingCount(), 1);
    const Json item = repo->pending()[0];
    EXPECT_EQ(item["userid"], 5);
    EXPECT_EQ(item["error"], "На сервере другая отметка. Выберите, какую сохранить.");
    EXPECT_EQ(item["conflict"]["status"], "excused");
    const QString key = QString::fromStdString(item["key"].get<std::string>());

    // Keeping mine sends it over the server's revision.
    ASSERT_TRUE(runTask(repo->resolve(key, true)).isOk());
    ASSERT_TRUE(runTask(repo->sync()).isOk());
    EXPECT_EQ(repo->pendingCount(), 0);
    EXPECT_EQ(server->sessions[50]["entries"][0]["status"], "present");
    EXPECT_EQ(server->calls.back().param("revision"), QStringLiteral("3"));

    // Keeping the server's drops the item; a mark without a conflict cannot be resolved.
    repo->setOffline(true);
    ASSERT_TRUE(route("local_kelmor_set_mark", markOf(50, 6, "late", "", 2)).isOk());
    const QString next = QString::fromStdString(repo->pending()[0]["key"].get<std::string>());
    EXPECT_EQ(runTask(repo->resolve(next, true)).error(), TeacherFailure::state(QStringLiteral("Сначала получите серверную отметку.")));
    server->sessions[50]["entries"][1]["revision"] = 5;
    repo->setOffline(false);
    ASSERT_TRUE(runTask(repo->sync()).isOk());
    ASSERT_TRUE(runTask(repo->resolve(next, false)).isOk());
    EXPECT_EQ(repo->pendingCount(), 0);
    EXPECT_EQ(server->sessions[50]["entries"][1]["status"], "absent");
}

TEST_F(OfflineAttendanceTest, ANetworkFailurePartWayStopsTheRunAndRetryingAnEmptyQueueDoesNothing)
{
    warmUp();
    repo->setOffline(true);
    for (const char *status : {"present", "late"})
        ASSERT_TRUE(route("local_kelmor_set_mark", markOf(50, std::string(status) == "present" ? 5 : 6, status, "")).isOk());
    server->sessions[51] = AttendanceServer::session(51, QStringLiteral("Лекция 2"));
    repo->setOffline(false);
    ASSERT_TRUE(route("local_kelmor_get_session", {{QStringLiteral("sessionid"), QStringLiteral("51")}}).isOk());
    repo->setOffline(true);
    for (qint64 user : {5, 6, 5})
        ASSERT_TRUE(route("local_kelmor_set_mark", markOf(51, user, user == 5 ? "absent" : "present", "")).isOk());
    ASSERT_EQ(repo->pendingCount(), 4); // two marks for 50, two for 51 (one student changed twice)

    // The third item's session read fails on the network: the first two are sent, the third
    // keeps the error, the fourth is untouched.
    const std::vector<Json> queued = repo->pending();
    repo->setOffline(false);
    server->failOnCall = {static_cast<int>(server->calls.size()) + 5, ApiFailure(ApiFailureKind::network, QStringLiteral("нет сети"))};
    ASSERT_TRUE(runTask(repo->sync()).isOk());
    EXPECT_TRUE(repo->networkFailed());
    const std::vector<Json> left = repo->pending();
    ASSERT_EQ(left.size(), 2u);
    Json third = queued[2];
    third["error"] = "нет сети";
    EXPECT_EQ(left[0], third);
    EXPECT_EQ(left[1], queued[3]);

    // A retry sends the rest.
    runTask(repo->retryQueued());
    EXPECT_EQ(repo->pendingCount(), 0);
    EXPECT_FALSE(repo->networkFailed());
    EXPECT_EQ(server->sessions[51]["entries"][0]["status"], "absent");

    // With nothing queued a retry does not even clear the network failure.
    server->refuse.insert_or_assign(QStringLiteral("local_kelmor_get_session"), ApiFailure(ApiFailureKind::network, QStringLiteral("нет сети")));
    ASSERT_TRUE(route("local_kelmor_get_session", {{QStringLiteral("sessionid"), QStringLiteral("51")}}).isOk());
    ASSERT_TRUE(repo->networkFailed());
    const int calls = static_cast<int>(server->calls.size());
    runTask(repo->retryQueued());
    EXPECT_TRUE(repo->networkFailed());
    EXPECT_EQ(static_cast<int>(server->calls.size()), calls);
}

} // namespace
} // namespace kelmor::teacher::test
