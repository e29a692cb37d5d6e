// The attendance router of the offline teacher repository over the live one and the fake
// Moodle site's attendance plug-in on loopback: what each function does online and
// offline, the write-ahead open, local journals and their import, queued marks, conflicts
// and the sync's stops.

#include "teacher_app/data/teacher_attendance_queue.h"
#include "teacher_app/data/teacher_offline_repository.h"

#include "sandbox/services/moodle_attendance.h"
#include "teacher_app/domain/teacher_diagnostics.h"
#include "support/in_memory_secure_store.h"
#include "support/printers.h"
#include "teacher_fixture.h"
#include "teacher_live_test_support.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace kelmor::teacher::test {
namespace {

using kelmor::testing::StartedTask;
using Pointer = OfflineTeacherRepository::Pointer;
using sandbox::MoodleAttendance;

// Ids travel as decimal text because the router's parameters are name and text pairs. The dumped
// open item further down shows these two as 1911 and 401.
const QString kCourse = QString::number(MoodleAttendance::kCourse);
const QString kGroup = QString::number(MoodleAttendance::kFirstGroup); // students 5120, 5121, 5122
// What told() gives for a call refused through refuseNext with its default arguments: the "api"
// kind, then the message.
const char *const kUnavailable = "api: Сервер временно недоступен.";

// Keeps the order of the list. The open test depends on it, since it compares the queued item as
// text: courseid, title, requestid, duration, groupid.
AttendanceParams paramsOf(std::initializer_list<std::pair<const char *, QString>> list)
{
    AttendanceParams params;
    for (const auto &[name, value] : list)
        params.emplace_back(QString::fromUtf8(name), value);
    return params;
}

// The revision is the one the caller claims to have seen. Tests pass differing values for one
// student to show which of them the queue keeps.
AttendanceParams markOf(qint64 session, qint64 user, const char *status, const char *note, qint64 revision)
{
    return paramsOf({{"sessionid", QString::number(session)},
                     {"userid", QString::number(user)},
                     {"status", QString::fromUtf8(status)},
                     {"revision", QString::number(revision)},
                     {"note", QString::fromUtf8(note)}});
}

// The request id is what makes two opens the same open: repeating it must not create a second
// session or journal. The 300 duration is one the site accepts; the open test builds its own
// parameters to send 3600, which is refused.
AttendanceParams openOf(const char *request, const char *title = "Практика", const QString &group = kGroup)
{
    return paramsOf({{"courseid", kCourse},
                     {"title", QString::fromUtf8(title)},
                     {"requestid", QString::fromUtf8(request)},
                     {"duration", QStringLiteral("300")},
                     {"groupid", group}});
}

// The refusal's kind and text, as the screens would tell them apart.
std::string told(const AttendanceFailure &failure)
{
    // "reply" stands for a failure that is neither a transport failure, a refusal nor an argument
    // error. The expected texts in the tests carry this kind as their prefix, while the error
    // stored in a queued item is the bare message.
    std::string kind = "reply";
    if (const ApiFailure *api = failure.transportFailure())
        kind = api->kind() == ApiFailureKind::network ? "network" : "api";
    else if (const AttendanceRefusal *refusal = failure.refusal())
        kind = refusal->kind == AttendanceRefusal::Kind::state ? "state" : "unsupported";
    else if (failure.argumentError())
        kind = "argument";
    return kind + ": " + failure.message().toStdString();
}

// Success is flattened to "ok" and the value dropped, so rows with different result types can
// share one table of strings.
template <typename T>
std::string outcome(const AttendanceResult<T> &result)
{
    return result.isOk() ? "ok" : told(result.error());
}

// Signs in to the fake site and connects the offline repository over the live one. Tests switch
// the mode with setOffline, drive the router by function name or through the typed API, then
// compare three views: the queue, the site's stored sessions and the calls the site received.
class OfflineAttendanceTest : public LiveTeacherTest {
protected:
    void SetUp() override
    {
        // The base goes first because the plug-in is installed on the site object it provides. A
        // failed ASSERT here leaves SetUp early, and gtest then skips the test body.
        LiveTeacherTest::SetUp();
        plugin = MoodleAttendance::install(*moodle);
        // The override has to be in the container before connected() is given it, so that the
        // vault is kept in memory for the test.
        container.overrideWithValue(teacherVaultStoreProvider, std::shared_ptr<SecureStore>(memory));
        auto live = repository();
        // Login comes before the wrapping because connected() takes the profiles it returns as
        // well as the signed-in repository, which is moved away and not used here again.
        const auto profiles = runTask(live->login(testing::kTeacherLogin, testing::kTeacherPassword));
        ASSERT_TRUE(profiles.isOk());
        const auto opened = runTask(
            OfflineTeacherRepository::connected({&container, dependencies()}, std::move(live), profiles.value(), testing::kTeacherLogin));
        ASSERT_TRUE(opened.isOk()) << describe(opened.error());
        repo = opened.value();
    }

    // Goes to the queue's router by function name and returns the raw JSON, so tests can see
    // fields such as "pending" and "localonly" and send parameters the typed API would not build.
    AttendanceResult<Json> route(const char *function, AttendanceParams params)
    {
        return runTask(repo->attendanceQueue().route(QString::fromUtf8(function), std::move(params)));
    }

    // A session opened on the site through the router; its read is saved on the way.
    qint64 openOnline(const char *request)
    {
        // EXPECT is used because gtest's fatal assertions need a function returning void. On
        // failure the id is 0, so the test goes on with the failure already recorded.
        const auto opened = route("local_kelmor_open_session", openOf(request));
        EXPECT_TRUE(opened.isOk()) << (opened.isOk() ? "" : told(opened.error()));
        return opened.isOk() ? opened.value()["id"].get<qint64>() : 0;
    }

    // The roster of `group` and the options read while online, so that they are saved.
    void saveRosterAndOptions(const QString &group = kGroup)
    {
        // An offline open needs the roster for its entries and the options for the group's name. A
        // failed ASSERT returns from this helper alone; the calling test still continues.
        ASSERT_TRUE(route("local_kelmor_get_roster", paramsOf({{"courseid", kCourse}, {"groupid", group}})).isOk());
        ASSERT_TRUE(route("local_kelmor_get_options", paramsOf({{"courseid", kCourse}})).isOk());
    }

    // Kinds in queue order, repeats included, so a comparison checks the number of items as well
    // as their kinds.
    std::vector<std::string> queueKinds() const
    {
        std::vector<std::string> kinds;
        for (const Json &item : repo->pending())
            kinds.push_back(item["kind"].get<std::string>());
        return kinds;
    }

    // Finds the key that resolve() takes. Positions shift when an item leaves the queue, so keys
    // needed for several items must be read before the first one is settled.
    QString keyAt(std::size_t index) const
    {
        return QString::fromStdString(repo->pending().at(index)["key"].get<std::string>());
    }

    // The fields of the site's calls of `function`, in order.
    std::vector<sandbox::MoodleFake::Fields> sent(const std::string &function) const
    {
        std::vector<sandbox::MoodleFake::Fields> fields;
        for (const auto &call : moodle->calls()) {
            // Calls whose answer was lost or refused are also looked at here, which lets a test
            // tell a resend from a first send.
            if (call.function == function)
                fields.push_back(call.fields);
        }
        return fields;
    }

    // The "marks[…]" fields of one import call.
    static std::vector<std::pair<std::string, std::string>> marksOf(const sandbox::MoodleFake::Fields &fields)
    {
        std::vector<std::pair<std::string, std::string>> marks;
        for (const auto &field : fields.list) {
            // rfind with position 0 matches at the start of the name and nowhere else, so it is a
            // prefix test: "marks[0][userid]" is taken, "courseid" is not.
            if (field.first.rfind("marks[", 0) == 0)
                marks.push_back(field);
        }
        return marks;
    }

    std::shared_ptr<MoodleAttendance> plugin;
    std::shared_ptr<InMemorySecureStore> memory = std::make_shared<InMemorySecureStore>();
    // Declared before repo because connected() is given its address: members are destroyed in
    // reverse order, so the fixture lets go of repo first.
    state::ProviderContainer container;
    Pointer repo;
};

// One table is run twice, online and then offline, with an expected text for both modes. Its rows
// act on shared sessions, so their order and the order of the two passes matter.
TEST_F(OfflineAttendanceTest, EachFunctionOnlineAndOfflineAndTheRefusalsReachTheCallerUnchanged)
{
    // Two sessions are needed because the online pass closes one of them. The other stays open, so
    // it can still show its code and take marks.
    const qint64 shown = openOnline("r1");
    const qint64 closing = openOnline("r2");
    AttendanceApi &api = repo->attendance();
    const DateTime from = DateTime::utc(2026, 1, 1);
    const DateTime until = DateTime::utc(2026, 12, 31);
    const std::string unsupported = "unsupported: Use the student client or the explicit import queue.";
    // The calls are stored as functions and not as results, so that the same call can be made
    // again after the mode changes.
    const struct {
        const char *name;
        std::function<std::string()> run;
        std::string online;
        std::string offline;
    } rows[] = {
        {"options", [&] { return outcome(runTask(api.options(MoodleAttendance::kCourse))); }, "ok", "ok"},
        {"roster",
         [&] { return outcome(route("local_kelmor_get_roster", paramsOf({{"courseid", kCourse}, {"groupid", kGroup}}))); },
         "ok", "ok"},
        {"history", [&] { return outcome(runTask(api.history(MoodleAttendance::kCourse))); }, "ok", "ok"},
        {"session",
         [&] {
             // The code is what differs between the modes: the read made offline still succeeds
             // but comes back with an empty code.
             const auto read = runTask(api.get(shown));
             return read.isOk() ? (read.value().code.isEmpty() ? "without a code" : "with its code") : outcome(read);
         },
         "with its code", "without a code"},
        {"mark",
         [&] {
             // Student 5122 is the third of the group, which is why the check after the loop looks
             // at entry 2.
             AttendanceEntry entry;
             entry.userid = 5122;
             entry.fullname = QStringLiteral("Смирнова Мария Олеговна");
             const auto marked = runTask(api.setMark(shown, entry, AttendanceStatus::late, QStringLiteral("автобус")));
             // Both modes answer with success; the pending flag alone tells a mark that reached
             // the site from one that waits in the queue.
             return marked.isOk() ? (marked.value().pending ? "queued" : "sent") : outcome(marked);
         },
         "sent", "queued"},
        {"audit", [&] { return outcome(runTask(api.audit(shown, 0))); }, "ok", "ok"},
        {"report", [&] { return outcome(runTask(api.report(MoodleAttendance::kCourse, from, until, 0))); }, "ok", "ok"},
        {"check-in", [&] { return outcome(runTask(api.checkIn(shown, QStringLiteral("12345678")))); }, unsupported, unsupported},
        {"import", [&] { return outcome(route("local_kelmor_import_session", openOf("r3"))); }, unsupported, unsupported},
        {"missing journal", [&] { return outcome(runTask(api.get(-9))); }, "state: Локальное занятие не найдено.",
         "state: Локальное занятие не найдено."},
        {"close", [&] { return outcome(runTask(api.close(closing))); }, "ok",
         "network: Закрытие серверного кода требует связи. Он истечёт автоматически; локальные отметки сохранены."},
    };
    // Online has to go first: the offline pass makes no calls, so its reads can be answered from
    // nothing but what was saved before it.
    for (const bool offline : {false, true}) {
        repo->setOffline(offline);
        const std::size_t before = moodle->calls().size();
        for (const auto &row : rows) {
            SCOPED_TRACE(std::string(row.name) + (offline ? " offline" : " online"));
            EXPECT_EQ(row.run(), offline ? row.offline : row.online);
        }
        // The count taken before the pass must not move, which catches a row that gives the right
        // answer but still contacts the site.
        if (offline) {
            EXPECT_EQ(moodle->calls().size(), before);
        }
    }
    // Zero calls show that both functions are refused before anything is sent, even while online.
    EXPECT_EQ(moodle->callCount("local_kelmor_check_in"), 0u);
    EXPECT_EQ(moodle->callCount("local_kelmor_import_session"), 0u);
    EXPECT_EQ(plugin->session(closing)["closed"], true);
    EXPECT_EQ(plugin->session(shown)["entries"][2]["status"], "late");
    // The single item is the offline pass's mark. The online mark went straight through, and the
    // close refused offline was not queued for later.
    EXPECT_EQ(queueKinds(), std::vector<std::string>{"mark"});
}

// The open is written to the queue before the call, so a refusal or a lost answer leaves an item
// to send again. The request id keeps that second send from opening another session.
TEST_F(OfflineAttendanceTest, AnOpenIsQueuedAheadOfItsCallAndALostAnswerOpensOnce)
{
    plugin->refuseNext("local_kelmor_open_session");
    EXPECT_EQ(outcome(route("local_kelmor_open_session", openOf("r1"))), kUnavailable);
    ASSERT_EQ(repo->pendingCount(), 1);
    // The key is "open-" followed by the request id, and the parameters are kept as they were
    // given, which is what allows the sync to repeat the same call.
    EXPECT_EQ(dumped(repo->pending()[0]), R"({"key":"open-r1","kind":"open","parameters":{"courseid":"1911","title":"Практика",)"
                                          R"("requestid":"r1","duration":"300","groupid":"401"},"title":"Практика"})");
    EXPECT_EQ(plugin->sessionCount(), 0u);
    ASSERT_TRUE(runTask(repo->sync()).isOk());
    EXPECT_EQ(repo->pendingCount(), 0);
    EXPECT_EQ(plugin->sessionCount(), 1u);

    // The site opens the session but its answer is lost; the sync sends the open again
    // with the same request id, and the site answers the session it opened.
    plugin->loseNextAnswer("local_kelmor_open_session");
    // The caller sees an error although the site now holds two sessions. The item stays because
    // the app cannot know which of the two happened.
    EXPECT_TRUE(route("local_kelmor_open_session", openOf("r2", "Семинар")).isError());
    EXPECT_EQ(repo->pendingCount(), 1);
    EXPECT_EQ(plugin->sessionCount(), 2u);
    repo->setOffline(false);
    ASSERT_TRUE(runTask(repo->sync()).isOk());
    EXPECT_EQ(repo->pendingCount(), 0);
    EXPECT_EQ(plugin->sessionCount(), 2u);
    // A single "open" in the audit of session 2 shows that the repeated request was answered from
    // the existing session.
    EXPECT_EQ(plugin->auditActions(2), std::vector<std::string>{"open"});

    // An open the site keeps refusing stays queued with its error; the run goes on past it.
    EXPECT_EQ(outcome(route("local_kelmor_open_session", paramsOf({{"courseid", kCourse},
                                                                    {"title", QStringLiteral("Долгое")},
                                                                    {"requestid", QStringLiteral("r3")},
                                                                    {"duration", QStringLiteral("3600")},
                                                                    {"groupid", kGroup}}))),
              "api: Moodle отклонил запрос (invalidsession). Обновите данные; проверьте права на курс.");
    // The sync succeeds even though an item was refused. Success means that the run ended, so what
    // is left has to be read from the queue and the errors in its items.
    ASSERT_TRUE(runTask(repo->sync()).isOk());
    ASSERT_EQ(repo->pendingCount(), 1);
    EXPECT_EQ(repo->pending()[0]["error"], "Moodle отклонил запрос (invalidsession). Обновите данные; проверьте права на курс.");
    // A refusal by Moodle is an answer, so it does not count as a network failure.
    EXPECT_FALSE(repo->networkFailed());

    repo->setOffline(true);
    // The first answer for this session was lost and the test has not read it since, so the saved
    // copy found here comes from the sync that confirmed the open.
    const auto saved = route("local_kelmor_get_session", paramsOf({{"sessionid", QStringLiteral("2")}}));
    ASSERT_TRUE(saved.isOk());
    EXPECT_EQ(saved.value()["title"], "Семинар");
}

// Follows a journal from its offline creation through marks and a lost import answer to the site's
// session that replaces it, and then checks that its local id still works.
TEST_F(OfflineAttendanceTest, ALocalJournalIsKeptOfflineAndImportedOnceWithItsMarks)
{
    // Without a saved roster no journal can be made.
    repo->setOffline(true);
    EXPECT_EQ(outcome(route("local_kelmor_open_session", openOf("a"))),
              "network: Состав этой группы ещё не успел сохраниться. Он загрузится автоматически при доступном Moodle.");
    EXPECT_EQ(repo->pendingCount(), 0);

    repo->setOffline(false);
    // A session that exists on the site, so that the later listings can show where journals stand
    // next to the site's own sessions.
    const qint64 server = openOnline("s1");
    saveRosterAndOptions();
    saveRosterAndOptions(QStringLiteral("0")); // the whole course, which the options do not list as a group
    repo->setOffline(true);
    const auto first = route("local_kelmor_open_session", openOf("a"));
    ASSERT_TRUE(first.isOk()) << outcome(first);
    // Local journals take negative ids counting down from -1, which keeps them apart from the ids
    // the site gives. The group name comes from the saved options and the three entries from the
    // saved roster.
    EXPECT_EQ(first.value()["id"], -1);
    EXPECT_EQ(first.value()["groupname"], "ИВТ-22-1 / 1 подгруппа");
    EXPECT_EQ(first.value()["pending"], true);
    EXPECT_EQ(first.value()["localonly"], true);
    EXPECT_EQ(first.value()["entries"].size(), 3u);

    // The cases build on journal -1 and on one another. The repeat returns -1, the changed title
    // is refused, and the next new request gets -2, so neither of the first two used up a number.
    const struct {
        const char *name;
        AttendanceParams params;
        std::string expected; // the id, or the refusal
    } cases[] = {
        {"the same request again", openOf("a"), "-1"},
        {"the same request with another title", openOf("a", "Лекция"), "state: Параметры повторного локального занятия изменились."},
        {"a group the options do not list", openOf("b", "Практика", QStringLiteral("0")), "-2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = route("local_kelmor_open_session", c.params);
        EXPECT_EQ(result.isOk() ? dumped(result.value()["id"]) : outcome(result), c.expected);
    }
    // A group missing from the options does not prevent the journal; its name is left empty.
    EXPECT_EQ(dumped(repo->attendanceQueue().localJournal(-2)->at("groupname")), R"("")");
    EXPECT_EQ(queueKinds(), (std::vector<std::string>{"import", "import"}));

    // The first page of the course lists the journals newest first before the site's.
    const auto listed = [this](const char *before) {
        // A beforeid of "0" asks for the first page. With "30" the journals are left out,
        // otherwise they would appear again on later pages.
        const auto page = route("local_kelmor_list_sessions", paramsOf({{"courseid", kCourse}, {"beforeid", QString::fromUtf8(before)}}));
        std::vector<qint64> ids;
        for (const Json &s : page.value()["sessions"])
            ids.push_back(s["id"].get<qint64>());
        return ids;
    };
    repo->setOffline(false);
    EXPECT_EQ(listed("0"), (std::vector<qint64>{-2, -1, server}));
    EXPECT_EQ(listed("30"), (std::vector<qint64>{server}));

    // Marks offline change the journal in place and queue nothing.
    repo->setOffline(true);
    const auto marked = route("local_kelmor_set_mark", markOf(-1, 5121, "present", "вовремя", 0));
    ASSERT_TRUE(marked.isOk()) << outcome(marked);
    EXPECT_EQ(marked.value()["entries"][1]["status"], "present");
    // The waiting import will carry the journal's marks, so a separate mark item would send them
    // twice.
    EXPECT_EQ(queueKinds(), (std::vector<std::string>{"import", "import"}));
    EXPECT_EQ(outcome(route("local_kelmor_set_mark", markOf(-1, 9999, "present", "x", 0))), "state: Студент не входит в журнал.");

    // The first import reaches the site but its answer is lost: the run stops, the journal
    // takes no more marks, and the next run imports both journals, the first one once.
    repo->setOffline(false);
    // The site carries out this import and the app does not learn of it. From then on the journal
    // is frozen, because a changed mark would make the repeat differ from what the site may
    // already hold.
    plugin->loseNextAnswer("local_kelmor_import_session");
    ASSERT_TRUE(runTask(repo->sync()).isOk());
    EXPECT_TRUE(repo->networkFailed());
    EXPECT_EQ(repo->pendingCount(), 2);
    EXPECT_EQ(outcome(route("local_kelmor_set_mark", markOf(-1, 5120, "late", "поезд", 0))),
              "state: Импорт уже отправлялся. Сначала подтвердите его синхронизацией.");
    runTask(repo->attendanceQueue().retry());
    EXPECT_EQ(repo->pendingCount(), 0);
    // Three sessions: the one opened online and one for either journal. The repeated import added
    // none.
    EXPECT_EQ(plugin->sessionCount(), 3u);
    const std::vector<sandbox::MoodleFake::Fields> imports = sent("local_kelmor_import_session");
    // Three calls for two journals: the first journal's lost attempt, its repeat with the same
    // marks, then the second journal. Just student 5121 is sent from the first, as the two
    // unmarked students are left out, and the second journal has no marks to send.
    ASSERT_EQ(imports.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> marks = {
        {"marks[0][userid]", "5121"}, {"marks[0][status]", "present"}, {"marks[0][note]", "вовремя"}};
    EXPECT_EQ(marksOf(imports[0]), marks);
    EXPECT_EQ(marksOf(imports[1]), marks);
    EXPECT_TRUE(marksOf(imports[2]).empty());
    // The import stores the site's id in the journal. The lookups by -1 below depend on this link.
    const qint64 imported = repo->attendanceQueue().localJournal(-1)->at("serverid").get<qint64>();
    EXPECT_EQ(plugin->auditActions(imported), (std::vector<std::string>{"open", "import"}));
    EXPECT_EQ(plugin->session(imported)["entries"][1]["status"], "present");

    // An imported journal leaves the list and reads the site's session.
    EXPECT_EQ(listed("0"), (std::vector<qint64>{imported + 1, imported, server}));
    EXPECT_EQ(runTask(repo->attendance().get(-1)).value().id, imported);

    // Erasing the account's data restarts the numbering.
    ASSERT_TRUE(runTask(repo->vault()->update([](Json &doc) {
                    doc.erase("journals");
                    doc.erase("sequence");
                })).isOk());
    repo->setOffline(true);
    EXPECT_EQ(route("local_kelmor_open_session", openOf("c")).value()["id"], -1);
}

// Three stages on one session: changes merged while offline, a mark whose answer is lost, and
// marks made while a run is under way.
TEST_F(OfflineAttendanceTest, QueuedMarksKeepTheFirstRevisionAndAnAppliedMarkIsNotSentTwice)
{
    const qint64 session = openOnline("r1");
    repo->setOffline(true);
    // A mark can be queued only against a saved journal that contains the student. Session 77 was
    // never read and 9999 is not in the group.
    const std::pair<AttendanceParams, const char *> refusals[] = {
        {markOf(77, 5120, "present", "x", 0), "state: Сначала загрузите журнал."},
        {markOf(session, 9999, "present", "x", 0), "state: Студент не входит в журнал."},
    };
    for (const auto &[params, text] : refusals)
        EXPECT_EQ(outcome(route("local_kelmor_set_mark", params)), text);

    // Two changes of one student give one item with the first revision; the session shows
    // the latest, pending and without its code.
    ASSERT_TRUE(route("local_kelmor_set_mark", markOf(session, 5120, "late", "поезд", 0)).isOk());
    const auto shown = route("local_kelmor_set_mark", markOf(session, 5120, "present", "поезд", 4));
    ASSERT_TRUE(shown.isOk());
    EXPECT_EQ(shown.value()["entries"][0]["status"], "present");
    EXPECT_EQ(shown.value()["pending"], true);
    EXPECT_EQ(shown.value()["code"], "");
    ASSERT_EQ(repo->pendingCount(), 1);
    // The second change came with revision 4, but the item keeps 0 from the first. That is the
    // state the teacher started from, and a later value would hide a change made on the site in
    // between.
    EXPECT_EQ(repo->pending()[0]["revision"], 0);
    EXPECT_EQ(repo->pending()[0]["key"].get<std::string>().size(), 32u);

    // The site applies the mark and its answer is lost: the student's mark is refused until
    // a run finds it applied and drops it without sending it again.
    repo->setOffline(false);
    plugin->loseNextAnswer("local_kelmor_set_mark");
    ASSERT_TRUE(runTask(repo->sync()).isOk());
    ASSERT_EQ(repo->pendingCount(), 1);
    EXPECT_EQ(repo->pending()[0]["attempted"], true);
    // While it is unknown whether the first send was applied, replacing the item would lose what
    // is needed to check it, so the new mark is refused until a run has settled the old one.
    EXPECT_EQ(outcome(route("local_kelmor_set_mark", markOf(session, 5120, "absent", "ушёл", 1))),
              "state: Предыдущая отправка ещё не подтверждена. Откройте синхронизацию.");
    runTask(repo->attendanceQueue().retry());
    EXPECT_EQ(repo->pendingCount(), 0);
    // Still one call after two runs: the second run read the session, found the mark already there
    // and dropped the item.
    EXPECT_EQ(moodle->callCount("local_kelmor_set_mark"), 1u);
    EXPECT_EQ(plugin->session(session)["entries"][0]["status"], "present");

    // A mark made while a run hangs on the site is queued at once, answered with the
    // journal that shows it waiting, and sent once by the same run; a newer mark of a
    // student whose item the run has not reached yet replaces it and is the one sent.
    repo->setOffline(true);
    ASSERT_TRUE(route("local_kelmor_set_mark", markOf(session, 5121, "late", "автобус", 0)).isOk());
    repo->setOffline(false);
    const std::size_t marksBefore = moodle->callCount("local_kelmor_set_mark");
    // The run reads the session before it sends a mark, so holding that read stops it at a known
    // point, with 5121 still queued and nothing sent.
    const auto gate = plugin->hold("local_kelmor_get_session");
    StartedTask<TeacherResult<std::monostate>> syncing(repo->sync());
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return gate->arrived() == 1; }));
    const auto during = route("local_kelmor_set_mark", markOf(session, 5122, "absent", "x", 0));
    ASSERT_TRUE(during.isOk()) << outcome(during);
    EXPECT_EQ(during.value()["pending"], true);
    EXPECT_EQ(during.value()["entries"][2]["status"], "absent");
    // Replaces the "absent" queued just before, so two items remain, 5121 and 5122, and "absent"
    // never reaches the site.
    ASSERT_TRUE(route("local_kelmor_set_mark", markOf(session, 5122, "late", "y", 0)).isOk());
    const QString queued = keyAt(0);
    ASSERT_TRUE(runTask(repo->resolve(queued, false)).isOk()); // changes nothing while the run goes on
    EXPECT_EQ(repo->pendingCount(), 2);
    // The result below cannot arrive before this release, since the run is waiting for the held
    // read.
    gate->release();
    ASSERT_TRUE(syncing.result().isOk());
    EXPECT_EQ(repo->pendingCount(), 0);
    EXPECT_EQ(plugin->session(session)["entries"][1]["status"], "late");
    EXPECT_EQ(plugin->session(session)["entries"][2]["status"], "late");
    EXPECT_EQ(plugin->session(session)["entries"][2]["note"], "y");
    EXPECT_EQ(moodle->callCount("local_kelmor_set_mark"), marksBefore + 2) << "each student's mark sent once";
}

// Both marks start from revision 0 and the site's copies then move to revision 1. The sync must
// notice this and send nothing until the teacher has chosen, once for either side.
TEST_F(OfflineAttendanceTest, AMarkChangedOnTheSiteIsAConflictTheTeacherSettles)
{
    const qint64 session = openOnline("r1");
    repo->setOffline(true);
    ASSERT_TRUE(route("local_kelmor_set_mark", markOf(session, 5120, "absent", "болел", 0)).isOk());
    ASSERT_TRUE(route("local_kelmor_set_mark", markOf(session, 5121, "present", "пришёл", 0)).isOk());
    plugin->changeMark(session, 5120, "excused", "справка");
    plugin->changeMark(session, 5121, "excused", "справка");
    // Keeping one's own mark needs the site's revision to send it over, and before a sync has
    // fetched the site's mark there is none.
    EXPECT_EQ(runTask(repo->resolve(keyAt(0), true)).error(),
              TeacherFailure::state(QStringLiteral("Сначала получите серверную отметку.")));

    repo->setOffline(false);
    ASSERT_TRUE(runTask(repo->sync()).isOk());
    EXPECT_EQ(moodle->callCount("local_kelmor_set_mark"), 0u);
    ASSERT_EQ(repo->pendingCount(), 2);
    for (const Json &item : repo->pending()) {
        EXPECT_EQ(item["error"], "На сервере другая отметка. Выберите, какую сохранить.");
        EXPECT_EQ(item["conflict"]["status"], "excused");
        EXPECT_EQ(item["conflict"]["revision"], 1);
    }

    // Keeping mine sends it over the site's revision; keeping the site's drops the item.
    const QString mine = keyAt(0);
    const QString theirs = keyAt(1);
    ASSERT_TRUE(runTask(repo->resolve(mine, true)).isOk());
    ASSERT_TRUE(runTask(repo->resolve(theirs, false)).isOk());
    ASSERT_TRUE(runTask(repo->sync()).isOk());
    EXPECT_EQ(repo->pendingCount(), 0);
    const std::vector<sandbox::MoodleFake::Fields> marks = sent("local_kelmor_set_mark");
    ASSERT_EQ(marks.size(), 1u);
    // The revision sent is the conflict's 1 and no longer the original 0. The site accepts it and
    // moves the entry to revision 2.
    EXPECT_EQ(marks[0].get("revision").value_or(""), "1");
    const Json stored = plugin->session(session);
    EXPECT_EQ(stored["entries"][0]["status"], "absent");
    EXPECT_EQ(stored["entries"][0]["revision"], 2);
    EXPECT_EQ(stored["entries"][1]["status"], "excused");
}

// Four marks over two sessions are sent in queue order, so the point where the run stops can be
// read from which items are left.
TEST_F(OfflineAttendanceTest, ANetworkFailurePartWayStopsTheRunAndRetryingAnEmptyQueueDoesNothing)
{
    const qint64 first = openOnline("r1");
    const qint64 second = openOnline("r2");
    repo->setOffline(true);
    for (const auto &[session, user] :
         std::initializer_list<std::pair<qint64, qint64>>{{first, 5120}, {first, 5121}, {second, 5120}, {second, 5122}})
        ASSERT_TRUE(route("local_kelmor_set_mark", markOf(session, user, "late", "пробка", 0)).isOk());
    ASSERT_EQ(repo->pendingCount(), 4);

    // The third item's session read is refused: the first two are sent, the third keeps the
    // error, the fourth is untouched.
    const std::vector<Json> queued = repo->pending();
    repo->setOffline(false);
    // The 2 lets the earlier session reads through, so that the 503 falls on the third item.
    plugin->refuseNext("local_kelmor_get_session", 503, 2);
    ASSERT_TRUE(runTask(repo->sync()).isOk());
    EXPECT_TRUE(repo->networkFailed());
    const std::vector<Json> left = repo->pending();
    ASSERT_EQ(left.size(), 2u);
    // The expected item is the snapshot plus the error and nothing else. In particular it is not
    // flagged as attempted, because the read failed before its mark was sent.
    Json third = queued[2];
    third["error"] = "Сервер временно недоступен.";
    EXPECT_EQ(left[0], third);
    EXPECT_EQ(left[1], queued[3]);
    EXPECT_EQ(plugin->session(first)["entries"][1]["status"], "late");
    EXPECT_EQ(plugin->session(second)["entries"][0]["status"], "unknown");

    runTask(repo->attendanceQueue().retry());
    EXPECT_EQ(repo->pendingCount(), 0);
    EXPECT_FALSE(repo->networkFailed());
    EXPECT_EQ(plugin->session(second)["entries"][2]["status"], "late");

    // With nothing queued a retry does not even clear the network failure.
    plugin->refuseNext("local_kelmor_get_session");
    // The read succeeds although the site refused it, because the saved session answers instead.
    // The network failure flag is the remaining trace of the refusal.
    ASSERT_TRUE(route("local_kelmor_get_session", paramsOf({{"sessionid", QString::number(first)}})).isOk());
    ASSERT_TRUE(repo->networkFailed());
    const std::size_t calls = moodle->calls().size();
    runTask(repo->attendanceQueue().retry());
    EXPECT_TRUE(repo->networkFailed());
    EXPECT_EQ(moodle->calls().size(), calls);
}

// Without readable entries the run cannot compare the site's mark with the queued one, so it must
// keep the item and send nothing.
TEST_F(OfflineAttendanceTest, AJournalAnswerWithoutStudentEntriesKeepsTheMarkQueuedAndEndsTheRun)
{
    const qint64 session = openOnline("r1");
    repo->setOffline(true);
    ASSERT_TRUE(route("local_kelmor_set_mark", markOf(session, 5120, "late", "пробка", 0)).isOk());
    repo->setOffline(false);
    const std::string id = std::to_string(session);
    // Three malformed shapes: a list holding a number and an entry with no status, a plain string,
    // and an object in place of the list.
    for (const std::string entries : {R"([7, {"userid": 5120}])", R"("none")", "{}"}) {
        SCOPED_TRACE(entries);
        moodle->planReply("local_kelmor_get_session",
                          {200, "application/json", R"({"id": )" + id + R"(, "entries": )" + entries + "}"});
        ASSERT_TRUE(runTask(repo->sync()).isOk());
        ASSERT_EQ(repo->pendingCount(), 1);
        EXPECT_EQ(repo->pending()[0]["error"], "Не удалось подтвердить запись. Повторите синхронизацию.");
        // A run that broke on the reply without ending would still count as syncing here, and the
        // next pass of the loop could not start its own.
        EXPECT_FALSE(repo->attendanceQueue().syncing());
    }
    EXPECT_EQ(moodle->callCount("local_kelmor_set_mark"), 0u);
    // No reply is planned any more, so the site answers with the real session and the mark that
    // was kept goes through.
    runTask(repo->attendanceQueue().retry());
    EXPECT_EQ(repo->pendingCount(), 0);
    EXPECT_EQ(plugin->session(session)["entries"][0]["status"], "late");
}

// Takes the report with one mark waiting offline, so that the queue holds a student's data that
// could leak into the text.
TEST_F(OfflineAttendanceTest, TheSupportReportOfAnAccountWithQueuedMarksTellsItsStatesAndNothingPersonal)
{
    const qint64 session = openOnline("r1");
    repo->setOffline(true);
    ASSERT_TRUE(route("local_kelmor_set_mark", markOf(session, 5120, "late", "поезд", 0)).isOk());

    // Version, build, time and platform are passed in, so the report does not depend on the clock
    // or on how the test was built.
    const TeacherDiagnostics d = TeacherDiagnostics::capture(*repo, QStringLiteral("1.4.2"), QStringLiteral("77"),
                                                             DateTime::local(2026, 12, 16, 9, 30), runningPlatform());
    const QStringList lines = d.reportText().split(QLatin1Char('\n'));
    // The exact line count makes a line added to the report fail here, a prompt to check the new
    // line for personal data as well.
    ASSERT_EQ(lines.size(), 36);
    for (const QString &line : {QStringLiteral("Режим: рабочий"), QStringLiteral("Режим без сети: включён"),
                                QStringLiteral("Ожидают отправки: 1"), QStringLiteral("Список курсов: Есть в списке сервиса")})
        EXPECT_TRUE(lines.contains(line)) << line.toStdString();
    EXPECT_EQ(d.capabilityEvidence(), TeacherDiagnosticEvidence::verifiedThisSession);

    const std::string report = d.reportText().toStdString();
    // The words looked for include the login, parts of names, the queued mark's note, the access
    // token and both services' hosts. "http" catches an address in any form.
    for (const std::string &personal :
         {testing::kTeacherLogin.toStdString(), std::string("Петров"), std::string("Сергей"), std::string("Соколова"),
          std::string("поезд"), moodle->tokenFor(testing::kTeacherLogin.toStdString()), moodleService.host(),
          ardentaService.host(), std::string("http")})
        EXPECT_EQ(report.find(personal), std::string::npos) << personal;
}

} // namespace
} // namespace kelmor::teacher::test
