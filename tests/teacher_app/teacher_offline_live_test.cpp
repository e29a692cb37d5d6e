// The offline teacher repository over the live one, the fake university API and the fake
// Moodle site on loopback, its vault in sealed files: a signed-in teacher's reads are kept
// and served once the fakes stop, the account reopens without a network, a Moodle
// reconnection ends the reads under way, another Moodle user reaches nothing of it, and the
// agenda of the coming week is built from the fakes and then from the saved copies.

#include "teacher_app/data/teacher_attendance_queue.h"
#include "teacher_app/data/teacher_offline_repository.h"
#include "teacher_app/domain/teacher_agenda.h"

#include "core/auth/sealed_secret_store.h"
#include "support/in_memory_secure_store.h"
#include "support/printers.h"
#include "support/temp_app_dir.h"
#include "teacher_fixture.h"
#include "teacher_live_test_support.h"
#include "teacher_offline_test_support.h"

#include <gtest/gtest.h>

namespace kelmor::teacher::test {
namespace {

using kelmor::testing::StartedTask;
using Pointer = OfflineTeacherRepository::Pointer;

const QString kAnotherEosAccount =
    QStringLiteral("В ЭОС выбран другой аккаунт. Войдите в прежний аккаунт; сохранённые данные не изменены.");

class OfflineLiveTeacherTest : public LiveTeacherTest {
protected:
    void SetUp() override
    {
        LiveTeacherTest::SetUp();
        container.overrideWithValue(teacherVaultStoreProvider, store);
    }

    OfflineTeacherRepository::Environment environment() { return {&container, dependencies()}; }

    // The demo teacher signed in and his account opened.
    Pointer signedInAccount()
    {
        auto live = repository();
        const auto profiles = runTask(live->login(testing::kTeacherLogin, testing::kTeacherPassword));
        EXPECT_TRUE(profiles.isOk());
        const auto opened = runTask(OfflineTeacherRepository::connected(environment(), std::move(live), profiles.value(),
                                                                        testing::kTeacherLogin));
        EXPECT_TRUE(opened.isOk()) << (opened.isOk() ? "" : describe(opened.error()));
        return opened.isOk() ? opened.value() : nullptr;
    }

    Pointer restored()
    {
        const auto reopened = runTask(OfflineTeacherRepository::restore(environment()));
        EXPECT_TRUE(reopened.isOk());
        return reopened.isOk() ? reopened.value() : nullptr;
    }

    // The account's document written as it stands, remembered as the latest.
    void storeDocument(const std::string &document)
    {
        const QString key = TeacherVault::accountKey(testing::kTeacherLogin);
        ASSERT_TRUE(runTask(store->write(key, QString::fromStdString(document))).isOk());
        ASSERT_TRUE(runTask(store->write(TeacherVault::latestEntry(), key)).isOk());
    }

    std::size_t moodleCallsOf(const std::string &function) const
    {
        std::size_t count = 0;
        for (const auto &call : moodle->calls())
            count += call.function == function ? 1 : 0;
        return count;
    }

    kelmor::testing::TempAppDir dir;
    std::shared_ptr<SecureStore> store =
        std::make_shared<SealedSecretStore>(dir.filePath(QStringLiteral("vault")), std::make_shared<InMemorySecureStore>());
    state::ProviderContainer container;
};

TEST_F(OfflineLiveTeacherTest, ASignedInTeachersReadsAreServedWithTheirSavedTimeOnceTheServicesStop)
{
    const QDate week(2025, 10, 13);
    Pointer account = signedInAccount();
    ASSERT_TRUE(account);
    const auto courses = runTask(account->courses());
    ASSERT_TRUE(courses.isOk()) << describe(courses.error());
    const auto lessons = runTask(account->timetable(testing::kTeacherPerson, week));
    ASSERT_TRUE(lessons.isOk()) << describe(lessons.error());
    const std::optional<TeacherReadInfo> fresh = account->readInfo(QStringLiteral("courses"));
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->cached);
    EXPECT_TRUE(fresh->stored);
    ASSERT_TRUE(fresh->saved);
    const Json meta = account->vault()->data()["meta"];
    EXPECT_EQ(meta["moodleid"], testing::kTeacherMoodleUser);
    EXPECT_EQ(meta["profileids"], Json::array({testing::kTeacherPerson, testing::kTeacherSecondPerson}));
    EXPECT_TRUE(account->vault()->data()["auth"]["access"].is_string());

    moodleService.stop();
    ardentaService.stop();
    const auto savedCourses = runTask(account->courses());
    ASSERT_TRUE(savedCourses.isOk()) << describe(savedCourses.error());
    ASSERT_EQ(savedCourses.value().size(), courses.value().size());
    EXPECT_EQ(savedCourses.value()[0].fullname, courses.value()[0].fullname);
    const auto savedLessons = runTask(account->timetable(testing::kTeacherPerson, week));
    ASSERT_TRUE(savedLessons.isOk()) << describe(savedLessons.error());
    EXPECT_EQ(savedLessons.value().size(), lessons.value().size());
    EXPECT_TRUE(account->networkFailed());
    EXPECT_FALSE(account->networkAvailable());
    const std::optional<TeacherReadInfo> served = account->readInfo(QStringLiteral("courses"));
    EXPECT_EQ(served, (TeacherReadInfo{true, fresh->saved, true}));
    EXPECT_EQ(account->savedAt(), fresh->saved);
    account->dispose();
    account.reset();

    // At the next start: the account reopens from the vault, its copies still there.
    Pointer again = restored();
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->offline());
    EXPECT_EQ(again->displayName(), QStringLiteral("Сергей Петров"));
    ASSERT_EQ(again->profiles().size(), 2u);
    const auto reopened = runTask(again->courses());
    ASSERT_TRUE(reopened.isOk()) << describe(reopened.error());
    EXPECT_TRUE(again->readInfo(QStringLiteral("courses"))->cached);
    again->dispose();

    // Without the stored session it opens offline and never asks the network.
    const auto vault = TeacherVault::device(container, TeacherVault::accountKey(testing::kTeacherLogin),
                                            std::shared_ptr<const Clock>(scheduler, &scheduler->clock()));
    ASSERT_TRUE(runTask(vault->load()).isOk());
    ASSERT_TRUE(runTask(vault->update([](Json &doc) { doc.erase("auth"); })).isOk());
    Pointer offline = restored();
    ASSERT_TRUE(offline);
    EXPECT_TRUE(offline->offline());
    EXPECT_TRUE(offline->needsLogin());
    const auto lessonsOffline = runTask(offline->timetable(testing::kTeacherPerson, week));
    ASSERT_TRUE(lessonsOffline.isOk()) << describe(lessonsOffline.error());
    EXPECT_TRUE(offline->readInfo(QStringLiteral("week:30577:2025-10-13"))->cached);
}

TEST_F(OfflineLiveTeacherTest, AMoodleConnectionEndsTheReadsUnderWayAndMovesTheGenerationTwice)
{
    const Pointer account = signedInAccount();
    ASSERT_TRUE(account);
    const qint64 before = account->moodleSessionGeneration();
    StartedTask<TeacherResult<std::vector<TeacherCourse>>> reading(account->courses());
    StartedTask<TeacherResult<std::monostate>> connecting(
        account->connectMoodleToken(QString::fromStdString(moodle->tokenFor("teacher.petrov"))));
    const auto read = reading.result();
    ASSERT_TRUE(read.isError());
    EXPECT_TRUE(isApiFailure(read.error(), ApiFailureKind::unauthorized,
                             QStringLiteral("Вход Moodle изменился во время загрузки. Обновите данные.")));
    EXPECT_TRUE(connecting.result().isOk());
    EXPECT_FALSE(account->vault()->data()["cache"].contains("courses"));
    EXPECT_EQ(account->moodleSessionGeneration(), before + 2);

    // A token of another person: refused as the live repository refuses it, nothing kept.
    const Json auth = account->vault()->data()["auth"];
    const auto foreign = runTask(account->connectMoodleToken(QString::fromStdString(moodle->tokenFor("sokolova.av"))));
    ASSERT_TRUE(foreign.isError());
    EXPECT_TRUE(isApiFailure(foreign.error(), ApiFailureKind::unauthorized, kAnotherEosAccount));
    EXPECT_EQ(account->moodleSessionGeneration(), before + 4);
    EXPECT_EQ(account->vault()->data()["auth"], auth);
    EXPECT_TRUE(runTask(account->courses()).isOk());
}

TEST_F(OfflineLiveTeacherTest, AnotherMoodleUserReadsAndKeepsNothingOfTheAccount)
{
    const std::string token = moodle->tokenFor("teacher.petrov");
    const std::string meta =
        R"("meta":{"profileids":[30577,30578],"profiles":[],"name":"Петров","functions":[],"moodleid":42,"account":"teacher.petrov","demo":false})";

    // A stored session whose Moodle user is not the account's.
    storeDocument(R"({"version":1,)" + meta + R"(,"auth":{"access":"a","moodle":")" + token
                  + R"(","moodleid":3071,"functions":["core_enrol_get_users_courses","local_kelmor_open_session",)"
                  + R"("local_kelmor_get_session","local_kelmor_close_session"]}})");
    Pointer account = restored();
    ASSERT_TRUE(account);
    const auto courses = runTask(account->courses());
    ASSERT_TRUE(courses.isError());
    EXPECT_TRUE(isApiFailure(courses.error(), ApiFailureKind::unauthorized, kOtherMoodle));
    EXPECT_EQ(moodleCallsOf("core_enrol_get_users_courses"), 0u);
    EXPECT_FALSE(runTask(account->attendanceQueue().rememberSession(Json{{"id", 5}})));
    EXPECT_FALSE(account->vault()->data().contains("cache") && !account->vault()->data()["cache"].empty());
    // The attendance writes and reads go under the account's own Moodle user only, as every
    // other write: none reaches Moodle under the other person's token.
    EXPECT_TRUE(runTask(account->attendance().open(22, std::chrono::seconds(300), 0, QStringLiteral("k1"),
                                                   QStringLiteral("Лекция 1")))
                    .isError());
    EXPECT_TRUE(runTask(account->attendance().get(7001)).isError());
    EXPECT_TRUE(runTask(account->attendance().close(7001)).isError());
    for (const char *function : {"local_kelmor_open_session", "local_kelmor_get_session", "local_kelmor_close_session",
                                 "local_kelmor_set_mark", "local_kelmor_import_session"})
        EXPECT_EQ(moodleCallsOf(function), 0u) << function;
    account->dispose();

    // A stored session without a Moodle user adopts the other person's token: the listener
    // refuses it and the live repository puts its session back.
    storeDocument(R"({"version":1,)" + meta + R"(,"auth":{"access":"a","moodle":null,"moodleid":null}})");
    account = restored();
    ASSERT_TRUE(account);
    auto *live = dynamic_cast<LiveTeacherRepository *>(account->auth());
    ASSERT_NE(live, nullptr);
    const Json auth = account->vault()->data()["auth"];
    const auto adopted = runTask(live->connectMoodleToken(QString::fromStdString(token)));
    ASSERT_TRUE(adopted.isError());
    EXPECT_TRUE(isApiFailure(adopted.error(), ApiFailureKind::unauthorized, kOtherMoodle));
    EXPECT_FALSE(live->moodleConnected());
    EXPECT_EQ(live->moodleUserId(), std::nullopt);
    EXPECT_EQ(account->vault()->data()["auth"], auth);

    // Through the repository the stored user is expected from the start.
    const auto wrapped = runTask(account->connectMoodleToken(QString::fromStdString(token)));
    ASSERT_TRUE(wrapped.isError());
    EXPECT_TRUE(isApiFailure(wrapped.error(), ApiFailureKind::unauthorized, kAnotherEosAccount));
    EXPECT_FALSE(account->moodleConnected());
}

TEST_F(OfflineLiveTeacherTest, TheComingWeeksAgendaBuildsStepByStepAndThenFromTheSavedCopies)
{
    using namespace Qt::StringLiterals;
    Pointer account = signedInAccount();
    ASSERT_TRUE(account);
    // The fake Moodle counts its events from today's Moscow date.
    const DateTime from =
        teacherMoscowDay(DateTime::fromMillisecondsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), true));
    const DateTime until = from.add(days(7));
    TeacherAgendaLoader loader(account);
    std::vector<TeacherAgendaSnapshot> published;
    TeacherAgendaRequest request;
    request.from = from;
    request.until = until;
    request.personId = testing::kTeacherPerson;
    request.onUpdate = [&published](const TeacherAgendaSnapshot &snapshot) { published.push_back(snapshot); };
    const TeacherResult<TeacherAgendaSnapshot> fresh = runTask(loader.load(request));
    ASSERT_TRUE(fresh.isOk()) << describe(fresh.error());

    ASSERT_GT(published.size(), 3u) << "one snapshot per step";
    for (const TeacherAgendaSource &source : published.front().sources)
        EXPECT_EQ(source.state, TeacherAgendaSourceState::loading);
    QStringList kinds;
    for (const TeacherAgendaSource &source : fresh.value().sources) {
        kinds << source.key.section(u':', 0, 0);
        EXPECT_EQ(source.state, TeacherAgendaSourceState::fresh) << source.key.toStdString();
        EXPECT_TRUE(source.hasCache) << source.key.toStdString();
        EXPECT_TRUE(source.saved) << source.key.toStdString();
        EXPECT_FALSE(source.message) << source.key.toStdString();
    }
    kinds.removeDuplicates();
    EXPECT_EQ(kinds, (QStringList{u"week"_s, u"exams"_s, u"courses"_s, u"moodle-calendar"_s}));
    QStringList moodle;
    for (const TeacherAgendaItem &item : fresh.value().items) {
        EXPECT_FALSE(item.day.isBefore(from)) << item.title.toStdString();
        EXPECT_TRUE(item.day.isBefore(until)) << item.title.toStdString();
        if (item.event)
            moodle << item.id;
    }
    // The lab's deadline in five days and the consultation in two; the hidden draft is not listed.
    moodle.sort();
    EXPECT_EQ(moodle, (QStringList{u"moodle:event:61001"_s, u"moodle:event:61002"_s}));

    // Without the services the same agenda comes from the saved copies, with their time.
    moodleService.stop();
    ardentaService.stop();
    request.previous = fresh.value().sources;
    const TeacherResult<TeacherAgendaSnapshot> saved = runTask(loader.load(request));
    ASSERT_TRUE(saved.isOk()) << describe(saved.error());
    ASSERT_EQ(saved.value().sources.size(), fresh.value().sources.size());
    for (std::size_t i = 0; i < saved.value().sources.size(); ++i) {
        const TeacherAgendaSource &source = saved.value().sources[i];
        EXPECT_EQ(source.state, TeacherAgendaSourceState::cache) << source.key.toStdString();
        EXPECT_EQ(source.saved, fresh.value().sources[i].saved) << source.key.toStdString();
    }
    EXPECT_EQ(saved.value().items.size(), fresh.value().items.size());
}

// The fake university lists the session's exams both in the teacher's calendar and in
// the exam list, each written its own way; the agenda shows each exam once.
TEST_F(OfflineLiveTeacherTest, AnExamInTheCalendarAndTheExamListIsOneAgendaItem)
{
    Pointer account = signedInAccount();
    ASSERT_TRUE(account);
    TeacherAgendaLoader loader(account);
    TeacherAgendaRequest request;
    request.from = DateTime::utc(2025, 1, 20);
    request.until = request.from.add(days(7));
    request.personId = testing::kTeacherPerson;
    const TeacherResult<TeacherAgendaSnapshot> agenda = runTask(loader.load(request));
    ASSERT_TRUE(agenda.isOk()) << describe(agenda.error());
    QStringList exams;
    for (const TeacherAgendaItem &item : agenda.value().items)
        if (item.kind == TeacherAgendaKind::exam)
            exams << item.title + QStringLiteral(" · ") + item.time + QStringLiteral(" · ") + item.source;
    EXPECT_EQ(exams, QStringList{QStringLiteral("Проектирование алгоритмов · 10:00 · ЛАРИ · экзамены")});
}

} // namespace
} // namespace kelmor::teacher::test
