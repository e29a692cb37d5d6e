// The teacher's support snapshot: what it derives from the repository the screen holds,
// and the report, which says nothing personal.

#include "teacher_app/domain/teacher_diagnostics.h"

#include "support/fake_scheduler.h"
#include "support/printers.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "teacher_fixture.h"
#include "teacher_offline_test_support.h"

#include <gtest/gtest.h>

namespace kelmor::teacher::test {
namespace {

using kelmor::testing::runTask;

using R = TeacherDiagnosticReadState;
using C = TeacherDiagnosticCapabilityState;

TEST(TeacherDiagnosticsRules, VersionsAndBuildsThatAreNotPlainNumbersAreNotReported)
{
    // Three dotted numbers pass, alone or with a suffix such as "-beta.3" or "-internal". A
    // leading "v", an "-rc1" suffix and a four-digit number after "-alpha." turn the whole text
    // into the placeholder; nothing is trimmed to fit.
    const struct {
        const char *version;
        bool kept;
    } versions[] = {{"1.4.2-beta.3", true}, {"10.0.1", true}, {"2.0.0-internal", true}, {"1.4.2-rc1", false},
                    {"v1.4.2", false},      {"", false},      {"1.4.2-alpha.1234", false}};
    for (const auto &c : versions) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(TeacherDiagnostics::safeVersion(QString::fromUtf8(c.version)),
                  c.kept ? QString::fromUtf8(c.version) : QStringLiteral("неизвестна"));
    }
    // Digits alone are not enough for a version: a run of 49 ones is replaced as well.
    EXPECT_EQ(TeacherDiagnostics::safeVersion(QString(49, QLatin1Char('1'))), QStringLiteral("неизвестна"));
    // A build is one to nine digits, so "123456789" is kept and one digit more is refused. Its
    // placeholder has a different ending from the version's, as the Russian nouns differ in
    // gender.
    const struct {
        const char *build;
        bool kept;
    } builds[] = {{"7", true}, {"123456789", true}, {"1234567890", false}, {"", false}, {"12a", false}};
    for (const auto &c : builds) {
        SCOPED_TRACE(c.build);
        EXPECT_EQ(TeacherDiagnostics::safeBuild(QString::fromUtf8(c.build)),
                  c.kept ? QString::fromUtf8(c.build) : QStringLiteral("неизвестен"));
    }
    // Asks for the platform the test really runs on, so this line holds only on Linux. The
    // captures further down pass the platform explicitly.
    EXPECT_EQ(labelOf(runningPlatform()), QStringLiteral("Linux"));
}

TEST(TeacherDiagnosticsRules, ReadStatesFollowWhatTheSessionsReadsDid)
{
    // The flags stand for saved data used, fresh data loaded and a read failed, in that order.
    // Saved and fresh together give mixed even with a failure, and saved data with a failure still
    // counts as cached. A failure with nothing saved gives unavailable, even if another read was
    // fresh. No record and a record with no flag set both mean unknown.
    const struct {
        std::optional<TeacherDiagnosticReads> reads;
        R state;
    } cases[] = {
        {std::nullopt, R::unknown},
        {TeacherDiagnosticReads{}, R::unknown},
        {TeacherDiagnosticReads{true, true, true}, R::mixed},
        {TeacherDiagnosticReads{true, false, true}, R::cached},
        {TeacherDiagnosticReads{false, false, true}, R::unavailable},
        {TeacherDiagnosticReads{false, true, true}, R::unavailable},
        {TeacherDiagnosticReads{false, true, false}, R::fresh},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TeacherDiagnostics::readStateOf(c.reads), c.state);
}

class TeacherDiagnosticsTest : public ::testing::Test {
protected:
    // The in-memory vault has to be in place before a repository is opened through the container,
    // because wrap() and restore() both reach their storage that way.
    void SetUp() override { container.overrideWithValue(teacherVaultStoreProvider, std::shared_ptr<SecureStore>(memory)); }

    // Built anew on each call, but around the one fake scheduler of the fixture, so all
    // repositories of a test share the same clock.
    LiveTeacherRepository::Dependencies live() { return {scheduler, ServiceEndpoints::releaseDefaults()}; }

    OfflineTeacherRepository::Pointer wrap(std::unique_ptr<TeacherRepository> backend)
    {
        // Opens the offline wrapper for one account, with id 30577 and login "sokolova", and hands
        // the backend over to it. Both values are searched for in the report later, so change them
        // together with that list.
        auto opened = runTask(OfflineTeacherRepository::connected({&container, live()}, std::move(backend),
                                                                  {{30577, QStringLiteral("sokolova")}},
                                                                  QStringLiteral("sokolova")));
        // EXPECT and not ASSERT, because a fatal assertion compiles only in a function that
        // returns void.
        EXPECT_TRUE(opened.isOk());
        return opened.value();
    }

    std::unique_ptr<LiveTeacherRepository> liveFrom(const char *session)
    {
        auto made = LiveTeacherRepository::fromSession(live(), js(session));
        EXPECT_TRUE(made.isOk());
        // The result is moved from, since the unique_ptr inside it cannot be copied.
        return std::move(made).value();
    }

    static std::vector<C> states(const TeacherDiagnostics &d)
    {
        std::vector<C> all;
        for (const auto &capability : d.capabilities())
            all.push_back(capability.state);
        return all;
    }

    std::shared_ptr<InMemorySecureStore> memory = std::make_shared<InMemorySecureStore>();
    state::ProviderContainer container;
    std::shared_ptr<kelmor::testing::FakeScheduler> scheduler = std::make_shared<kelmor::testing::FakeScheduler>();
    std::shared_ptr<Script> script = std::make_shared<Script>();
    // A fixed moment instead of the real clock keeps the captures repeatable.
    const DateTime now = DateTime::local(2026, 12, 16, 9, 30);
};

TEST_F(TeacherDiagnosticsTest, CaptureReadsOnlyWhatTheHeldRepositoryAlreadyKnows)
{
    auto demoScript = std::make_shared<Script>();
    // The demo flag is what turns the evidence into "demo" in the first case; the fixture's own
    // script leaves it unset.
    demoScript->demo = true;
    ScriptedTeacherRepository demo(demoScript);
    // Only the course list function is named, which is why the first capability is listed and the
    // last one is not.
    auto signedIn = liveFrom(R"({"access":"a","moodle":"t","moodleid":42,"functions":["core_enrol_get_users_courses"]})");
    auto withoutMoodle = liveFrom(R"({"access":"a"})");
    // Must come before the restore below: connecting stores the account in the shared vault, and
    // restore() finds it there.
    auto wrapped = wrap(std::make_unique<ScriptedTeacherRepository>(script));
    // The same account reopened at start without a session: no backend at all.
    const auto reopened = runTask(OfflineTeacherRepository::restore({&container, live()}));
    ASSERT_TRUE(reopened.isOk());
    const OfflineTeacherRepository::Pointer bare = reopened.value();
    // A successful restore may still hold a null pointer, so the pointer is tested before auth()
    // is asked.
    ASSERT_TRUE(bare && !bare->auth());

    // The pending count separates "nothing waits" from "not known": the wrappers report 0, while a
    // bare repository has no count at all. The last row shows that the wrapper answers from what
    // it stored, as the capabilities stay listed without a backend.
    const struct {
        const char *name;
        // Not owned: the repositories are locals above and outlive the table.
        TeacherRepository *repository;
        TeacherDiagnosticUniversity university;
        TeacherDiagnosticEvidence evidence;
        TeacherDiagnosticMoodleIssue issue;
        C firstCapability; // "Список курсов"
        C lastCapability;  // "Ответы в обсуждениях"
        std::optional<int> pending;
    } cases[] = {
        {"demo", &demo, TeacherDiagnosticUniversity::unknown, TeacherDiagnosticEvidence::demo,
         TeacherDiagnosticMoodleIssue::none, C::listed, C::unlisted, std::nullopt},
        {"live with a stored Moodle token", signedIn.get(), TeacherDiagnosticUniversity::storedSession,
         TeacherDiagnosticEvidence::stored, TeacherDiagnosticMoodleIssue::none, C::listed, C::unlisted, std::nullopt},
        // A stored session without a Moodle token is restored with the "credentials" issue.
        {"live restored without Moodle", withoutMoodle.get(), TeacherDiagnosticUniversity::storedSession,
         TeacherDiagnosticEvidence::unknown, TeacherDiagnosticMoodleIssue::credentials, C::unknown, C::unknown,
         std::nullopt},
        {"wrapper over a backend that is not live", wrapped.get(), TeacherDiagnosticUniversity::unknown,
         TeacherDiagnosticEvidence::stored, TeacherDiagnosticMoodleIssue::unknown, C::listed, C::unlisted, 0},
        {"wrapper without a backend", bare.get(), TeacherDiagnosticUniversity::missing, TeacherDiagnosticEvidence::stored,
         TeacherDiagnosticMoodleIssue::unknown, C::listed, C::unlisted, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Version, time and platform are passed in, so the snapshot depends on the repository
        // alone and not on the machine.
        const TeacherDiagnostics d = TeacherDiagnostics::capture(*c.repository, QStringLiteral("1.4.2"),
                                                                 QStringLiteral("77"), now, TeacherDiagnosticPlatform::linux);
        EXPECT_EQ(d.university(), c.university);
        EXPECT_EQ(d.capabilityEvidence(), c.evidence);
        EXPECT_EQ(d.moodleIssue(), c.issue);
        // Fatal on a mismatch, because front() and back() need a filled list.
        ASSERT_EQ(d.capabilities().size(), 14u);
        EXPECT_EQ(d.capabilities().front().state, c.firstCapability);
        EXPECT_EQ(d.capabilities().back().state, c.lastCapability);
        EXPECT_EQ(d.pendingWrites(), c.pending);
        ASSERT_EQ(d.sources().size(), 2u);
    }
}

TEST_F(TeacherDiagnosticsTest, TheReportListsTheConnectionStatesInUtcAndNothingPersonal)
{
    // The session carries tokens, a numeric id and a full name on purpose, so that the search at
    // the end has something to find if the report leaks. The two functions named here account for
    // the two capabilities reported as present, the course list and the saving of a grade.
    auto repo = wrap(liveFrom(R"({"access":"secret-access","moodle":"secret-token","moodleid":42,"name":"Ирина Соколова",)"
                              R"("moodleIssue":"timeout","functions":["core_enrol_get_users_courses","mod_assign_save_grade"]})"));
    // Moodle: one fresh read and one saved; the university: one failed read, nothing saved.
    const auto fresh = [] { return []() -> QCoro::Task<TeacherResult<Json>> { co_return TeacherResult<Json>::ok(Json::array()); }; };
    ASSERT_TRUE(runTask(repo->read(QStringLiteral("courses"), fresh())).isOk());
    // This online read leaves a saved copy under its key. The same key is read again offline below
    // and succeeds from that copy, which sets the saved-data flag.
    ASSERT_TRUE(runTask(repo->read(QStringLiteral("contents:12"), fresh())).isOk());
    repo->setOffline(true);
    ASSERT_TRUE(runTask(repo->read(QStringLiteral("contents:12"), fresh())).isOk());
    // Back online before the failing read, so that its loader is really tried. It also makes the
    // report say that offline mode is off.
    repo->setOffline(false);
    // A loader itself, unlike fresh, which has to be called to produce one; hence it is passed to
    // read() without parentheses.
    const auto failing = []() -> QCoro::Task<TeacherResult<Json>> {
        co_return TeacherResult<Json>::fail(ApiFailure(ApiFailureKind::network, QStringLiteral("нет сети")));
    };
    // The key's prefix decides the source: "week:" counts for the university, while "courses" and
    // "contents:" count for Moodle. Nothing was saved under this key, so the failure reaches the
    // caller.
    EXPECT_TRUE(runTask(repo->read(QStringLiteral("week:30577:2026-12-14"), failing)).isError());
    const auto reads = repo->diagnosticReadStates();
    // Flags in the order saved, fresh, failed. By the rules tested above, Moodle comes out as
    // mixed and the university as unavailable, and the report words them so.
    EXPECT_EQ(reads.at(QStringLiteral("moodle")), (TeacherDiagnosticReads{true, true, false}));
    EXPECT_EQ(reads.at(QStringLiteral("university")), (TeacherDiagnosticReads{false, false, true}));

    // Set before the local time below is built. The zone is five hours ahead of UTC, so 04:05 on
    // 16 December becomes 23:05 on the 15th and the report's date changes too.
    const kelmor::test::ScopedTimeZone zone("Asia/Yekaterinburg");
    // The build "x1" is not a number, so the report must show the placeholder in its place.
    const TeacherDiagnostics d = TeacherDiagnostics::capture(*repo, QStringLiteral("1.4.2-beta.3"), QStringLiteral("x1"),
                                                             DateTime::local(2026, 12, 16, 4, 5),
                                                             TeacherDiagnosticPlatform::linux);
    // The whole text is fixed line by line, blank separators included, so any change in wording or
    // order has to be repeated here. The fourteen capability lines keep the order in which the
    // snapshot lists them.
    const QStringList expected = {
        QStringLiteral("Кельмор для преподавателя — сведения для поддержки"),
        QStringLiteral("Формат отчёта: 1"),
        QStringLiteral("Версия: 1.4.2-beta.3; сборка: неизвестен"),
        QStringLiteral("Платформа: Linux"),
        QStringLiteral("Сформирован (UTC): 2026-12-15T23:05:00.000Z"),
        QStringLiteral("Режим: рабочий"),
        QStringLiteral("ЛАРИ: Вход сохранён"),
        QStringLiteral("Moodle: сессия сохранена"),
        QStringLiteral("Подключение Moodle: Moodle не ответил вовремя"),
        QStringLiteral("Режим без сети: не включён"),
        QStringLiteral("Ожидают отправки: 0"),
        QStringLiteral("Ошибка сохранения: не зарегистрирована"),
        QString(),
        QStringLiteral("Последние чтения в текущем сеансе:"),
        QStringLiteral("Расписание ЛАРИ: Последняя загрузка не удалась; была ошибка загрузки"),
        QStringLiteral("Электронные курсы Moodle: Есть загруженные и сохранённые данные"),
        QString(),
        QStringLiteral("Возможности Moodle: Ранее сохранённый список"),
        QStringLiteral("Список курсов: Есть в списке сервиса"),
        QStringLiteral("Материалы курсов: Не указана в списке сервиса"),
        QStringLiteral("Участники курса: Не указана в списке сервиса"),
        QStringLiteral("Задания: Не указана в списке сервиса"),
        QStringLiteral("Работы студентов: Не указана в списке сервиса"),
        QStringLiteral("Оценки: Не указана в списке сервиса"),
        QStringLiteral("Шкалы оценивания: Не указана в списке сервиса"),
        QStringLiteral("Критерии оценивания: Не указана в списке сервиса"),
        QStringLiteral("Сохранение оценки: Есть в списке сервиса"),
        QStringLiteral("Календарь курсов: Не указана в списке сервиса"),
        QStringLiteral("Группы: Не указана в списке сервиса"),
        QStringLiteral("Форумы: Не указана в списке сервиса"),
        QStringLiteral("Объявления и обсуждения: Не указана в списке сервиса"),
        QStringLiteral("Ответы в обсуждениях: Не указана в списке сервиса"),
        QString(),
        QStringLiteral("Отчёт описывает известное приложению состояние. Новая проверка сети и входа не выполнялась."),
        QStringLiteral("Список функций Moodle не подтверждает права на конкретный курс."),
        QStringLiteral("Отчёт не содержит логинов, имён, паролей, токенов, адресов или учебных данных."),
    };
    const QStringList lines = d.reportText().split(QLatin1Char('\n'));
    // Fatal on a mismatch, as the loop below indexes both lists by the same position.
    ASSERT_EQ(lines.size(), expected.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
    // "secret" covers both tokens, and the numbers are the account and Moodle ids. They are
    // matched as plain substrings, so sample values must not contain them by chance: "1.4.2"
    // passes, a version with "42" in it would not.
    for (const char *personal : {"secret", "Соколова", "sokolova", "30577", "42", "eos."})
        EXPECT_FALSE(d.reportText().contains(QString::fromUtf8(personal))) << personal;
}

} // namespace
} // namespace kelmor::teacher::test
