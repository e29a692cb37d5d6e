// The assistant export's timetable, deadline and announcement sections over the real
// store and metadata files in a temporary directory, the fake university API and the fake
// Moodle site on loopback.

#include "core/auth/auth_manager_notifier.h"
#include "core/auth/session_scope.h"
#include "core/state/core_providers.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/collection.h"
#include "core/storage/object_store.h"
#include "features/assistant_export/cabinet_export.h"
#include "features/assistant_export/export_model.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/client/moodle_metadata_store.h"
#include "features/settings/settings_notifier.h"
#include "features/timetable/timetable_schema.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/ardenta_fake.h"
#include "sandbox/services/moodle_fake.h"
#include "support/owner_ids.h"
#include "support/demo_student.h"
#include "support/fake_scheduler.h"
#include "support/in_memory_secure_store.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"

#include <gtest/gtest.h>

#include <QFile>

#include <map>


using namespace kelmor;
using namespace kelmor::testing;
using namespace Qt::StringLiterals;
using sandbox::ArdentaFake;
using sandbox::MoodleFake;

namespace {

// The Moodle function behind the deadlines section. The tests plan replies and count calls by this
// name, so it must match what the client sends.
const std::string kCalendar = "core_calendar_get_action_events_by_timesort";
// The forum list is asked for before the discussions. Failing this call fails the announcements
// section as a whole.
const std::string kForums = "mod_forum_get_forums_by_courses";
// Held open in the logout test, which puts the interruption after the forum list has already been
// answered.
const std::string kDiscussions = "mod_forum_get_forum_discussions_paginated";
// The university calendar request of the demo week.
const std::string kWeekPath = "/api/Calendar/48213/2024-10-13T00:00:00.000Z/2024-10-21T23:59:59.999Z/timetable";
// Wednesday 16 October 2024, 12:00 in Moscow.
const DateTime kNow = DateTime::utc(2024, 10, 16, 9, 0);
// kNow as Unix seconds, written out because Moodle counts time that way. The two must be changed
// together, along with the dates in the period texts below.
constexpr qint64 kNowSeconds = 1729069200;
// Length of the deadline window in seconds. Thirty days after 16 October 12:00 Moscow time is 15
// November 12:00, the end named in kDeadlinesPeriod.
constexpr qint64 kMonth = 30 * 86400;
// The window as printed for a run at kNow, in Moscow time, which is UTC+3. It moves with the
// clock: a run one hour later prints 13:00 at both ends.
const QString kDeadlinesPeriod =
    u"только события из календаря ЭОС с 2024-10-16 12:00 МСК по 2024-11-15 12:00 МСК, до 50 событий"_s;
// Monday to Sunday of the week that holds kNow. The request in kWeekPath reaches one day further
// on both sides, from the 13th to the 21st, but the period names just the week.
const QString kWeekPeriod = u"14.10.2024 – 20.10.2024, выбранные подгруппы"_s;
// Expected as soon as the calendar answers with a full page of 50, because the reply alone does
// not tell whether more events exist.
const QString kLimitNote = u"Достигнут лимит календаря ЭОС в 50 событий. Возможны другие сроки."_s;

// One sentence covers the different reasons for leaving an event out: no course, a date outside
// the period, or a refused name. The note gives the total and does not say which reason applied.
QString skippedEvents(int count)
{
    return u"Пропущено событий — "_s + QString::number(count)
         + u". Проверяются принадлежность к курсу, дата в выбранном периоде и безопасное название."_s;
}

// Counts lessons dropped because of their subject. Lessons hidden by the subgroup setting are not
// part of the number.
QString skippedLessons(int count)
{
    return u"Занятий пропущено из-за отсутствующего или небезопасного названия — "_s + QString::number(count) + u"."_s;
}

// A Moodle exception as the site sends it: HTTP 200 with the exception in the body.
MoodleFake::Reply moodleException(const std::string &exception, const std::string &code)
{
    // The texts are pasted into the JSON unescaped, so neither may contain a quote or a backslash.
    // The error code is what separates the two uses in these tests: "invalidtoken" for a refused
    // sign-in and "nopermissions" for a forbidden call.
    return MoodleFake::Reply{200, "application/json; charset=utf-8",
                             R"({"exception":")" + exception + R"(","errorcode":")" + code + R"(","message":"refused"})"};
}

// One lesson of the university calendar; empty texts are left out.
std::string lesson(const std::string &date, const std::string &subject, const std::string &type,
                   const std::string &extra = "")
{
    // Values go into the JSON unescaped. `extra` has to bring its own leading comma, as in
    // `,"Room":"305"`, because it is appended directly before the closing brace.
    std::string e = R"({"Category":"timetable","Date":")" + date + '"';
    if (!subject.empty())
        e += R"(,"Description":")" + subject + '"';
    if (!type.empty())
        e += R"(,"TypeWorkName":")" + type + '"';
    return e + extra + '}';
}

// Builds a calendar answer with a single day. The lessons carry their own dates, so the caller has
// to keep those in line with `day`.
std::string week(const std::string &day, const std::vector<std::string> &lessons)
{
    std::string answer = R"([{"Date":")" + day + R"(T00:00:00","Events":[)";
    // The comma goes before each lesson but the first, so an empty list still gives valid JSON
    // with an empty Events array.
    for (std::size_t i = 0; i < lessons.size(); ++i)
        answer += (i ? "," : "") + lessons[i];
    return answer + "]}]";
}

// A lesson in the shape the store gives back, where room and building share the one `room` text.
// Pass nullopt as the type to leave it out, since omitting the argument makes the lesson a
// lecture.
TimetableLesson storedLesson(std::optional<QString> time, QString subject, std::optional<QString> room,
                             std::optional<QString> teacher, std::optional<QString> type = u"Лекция"_s)
{
    TimetableLesson lesson;
    lesson.time = std::move(time);
    lesson.subject = std::move(subject);
    lesson.room = std::move(room);
    lesson.teacherName = std::move(teacher);
    lesson.type = std::move(type);
    return lesson;
}

// Reduces a time to whole seconds for comparison with kNowSeconds and drops the milliseconds. A
// missing time stays nullopt, so tables of cases can expect "unknown" with the same comparison.
std::optional<qint64> secondsOf(const std::optional<DateTime> &time)
{
    if (!time)
        return std::nullopt;
    return time->millisecondsSinceEpoch() / 1000;
}

// Runs the real exporter inside a signed-in container. Timetable data comes from the fake
// university API, deadlines and announcements from the fake Moodle site, and the copies live in a
// temporary directory and an in-memory secure store. Tests arrange the replies or copies first,
// then call load() or loadOne(), and compare status, rows, notes and load time. The fake clock
// stays at kNow until a test moves it.
class CabinetExportTest : public ::testing::Test {
protected:
    // The order matters. The fakes must be running before the container is built, because it is
    // given their addresses, and the directory roots must be set before the database is opened in
    // them. The login follows once the database is ready, and the exporter comes last.
    void SetUp() override
    {
        scheduler = std::make_shared<FakeScheduler>();
        secureStore = std::make_shared<InMemorySecureStore>();
        ardenta = ArdentaFake::install(ardentaService);
        ASSERT_TRUE(ardentaService.start());
        moodle = MoodleFake::install(moodleService);
        ASSERT_TRUE(moodleService.start());
        setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(u"data"_s), dir.filePath(u"support"_s), dir.filePath(u"tmp"_s)});
        // Set before the login so that it already runs in the demo week. It is set again at the
        // end because the login moves the clock.
        scheduler->setNow(kNow);
        container = makeContainer({.ardenta = addressOf(ardentaService),
                                   .moodle = addressOf(moodleService),
                                   .scheduler = scheduler,
                                   .secureStore = secureStore,
                                   .preferences = openPreferences(dir.filePath(u"prefs.json"_s)),
                                   .logoutWithoutSteps = true});
        database = container->read(appDatabaseProvider);
        ASSERT_TRUE(runTask(database->future()).isOk());
        ASSERT_TRUE(runTask(container->get(authManagerNotifierProvider).login(kLogin, kPassword, true)));
        exporter = std::make_unique<CabinetExport>(*container, container->read(protectedExportStoreProvider), scheduler);
        // The sign-in let the clock run on.
        scheduler->setNow(kNow);
    }

    // Takes things down in reverse: the exporter before the container it was built on, then the
    // events still queued, then the store, and the services last. One test also calls this by hand
    // between its cases, so it must leave a state from which SetUp can start again.
    void TearDown() override
    {
        exporter.reset();
        container.reset();
        drainEvents();
        // The store is looked up by name because it can still be open after the container is gone.
        // Closing it lets the next SetUp open one afresh.
        if (auto open = storage::ObjectStore::instance(u"default"_s))
            open->close();
        moodleService.stop();
        ardentaService.stop();
        setAppDirectoryRoots(std::nullopt);
    }

    // The Moodle token as an earlier sign-in left it in the secure storage.
    void keepMoodleToken()
    {
        // Tests that leave this call out see the Moodle sections as "disconnected". SetUp creates
        // a new secure store, so the token has to be kept again after each SetUp.
        ASSERT_TRUE(runTask(secureStore->write(moodle_keys::wsToken, QString::fromStdString(moodle->tokenFor("sokolova.av"))))
                        .isOk());
    }

    SessionScope &scope() { return container->get(sessionScopeProvider); }
    // Taken anew at each call, so a load normally runs with the current session. A test that needs
    // an outdated snapshot must hold on to one itself.
    SessionSnapshot snapshot() { return scope().requireSnapshot(); }

    // For tests that expect an error result. A stale session does not arrive this way: it leaves
    // runTask as a StaleSessionException.
    ExportLoadResult loadResult(QList<ExportSection> selection)
    {
        return runTask(exporter->load(std::move(selection), snapshot()));
    }
    // For tests that expect success. On an error it records the failure and returns empty
    // sections, so the caller goes on to its own checks and does not read a value that is not
    // there.
    ExportSections load(QList<ExportSection> selection)
    {
        ExportLoadResult loaded = loadResult(std::move(selection));
        // GoogleTest evaluates the streamed message only when the expectation fails, so error() is
        // not called on a successful result.
        EXPECT_TRUE(loaded.isOk()) << loaded.error().message.toStdString();
        return loaded.isOk() ? std::move(loaded).value() : ExportSections{};
    }
    SectionData loadOne(ExportSection section) { return load({section}).value(section); }

    // The demo week's calendar answers `body` with `status`.
    void answerWeek(int status, std::string body) { ardenta->answerWith("GET", kWeekPath, ArdentaFake::Answer::of(status, std::move(body))); }
    // A server error for the week request, which sends the exporter to the days in the store.
    void failWeek() { answerWeek(500, R"({"Message":"boom"})"); }

    // Writes one day straight into the store, past the fetch. The owner is a parameter so that a
    // test can add days that must not be shown. The weekday text is the same for any key, and the
    // printed date comes from the key: "14.10.2024" becomes 2024-10-14.
    void storeDay(qint64 owner, const QString &key, QList<TimetableLesson> lessons)
    {
        TimetableDay day;
        day.ownerStudentId = kelmor::testing::ownerOf(owner);
        day.dateStr = key;
        day.weekday = u"понедельник"_s;
        day.lessons = std::move(lessons);
        storage::ObjectStore &store = *database->store();
        ASSERT_TRUE(store.writeTxn([&]() { return store.collection<TimetableDay>().put(day); }));
    }
    // Empties the whole collection and not just one owner's days, so a following storeDay() starts
    // from nothing.
    void clearDays()
    {
        storage::ObjectStore &store = *database->store();
        ASSERT_TRUE(store.writeTxn([&]() { return store.collection<TimetableDay>().clear(); }));
    }

    // Name under which the exporter remembers when the week was last loaded. It contains the owner
    // of the current session, so two students do not share a record.
    QString weekHint() { return u"week_"_s + ownerKey(snapshot()); }
    // Plants a raw record past the protected store, which would not write a malformed one. It
    // takes the final storage key from ProtectedExportStore::keyFor(), not the hint. The other
    // entries, such as the sign-in's, are kept because the whole map is read, changed and put
    // back.
    void replaceRecord(const QString &key, const QString &text)
    {
        QMap<QString, QString> values = secureStore->values();
        values.insert(key, text);
        secureStore->setValues(values);
    }

    // Saves a copy through the real metadata store for the current session, so it ends up where
    // the exporter will look for it.
    void writeMetadata(const QString &key, const Json &data)
    {
        MoodleMetadataStore &metadata = container->get(moodleMetadataStoreProvider);
        ASSERT_TRUE(runTask(metadata.write(key, data, snapshot())).isOk());
    }
    // A read error and a missing file both give nullopt, so callers that need data assert
    // has_value() first.
    std::optional<Json> storedData(const QString &key)
    {
        auto read = runTask(container->get(moodleMetadataStoreProvider).read(key));
        if (read.isError() || !read.value())
            return std::nullopt;
        return read.value()->data;
    }
    // Looks for the file itself and needs no session, so it also works after a logout.
    static bool metadataFileExists(const QString &key)
    {
        return QFile::exists(MoodleMetadataStore::filePath(kelmor::testing::ownerOf(kStudent), key).value());
    }
    // Removing a file that does not exist just returns false, which is ignored. Callers can
    // therefore list keys that may not have been written.
    static void forgetMetadata(const QStringList &keys)
    {
        for (const QString &key : keys)
            QFile::remove(MoodleMetadataStore::filePath(kelmor::testing::ownerOf(kStudent), key).value());
    }

    // Declared first and so destroyed last, after the members that may still have files open in
    // it.
    TempAppDir dir;
    // The two fakes listen on different loopback addresses, so one can be stopped while the other
    // goes on answering.
    sandbox::FakeService ardentaService{"ardenta", "127.0.0.2"};
    sandbox::FakeService moodleService{"moodle", "127.0.0.4"};
    std::shared_ptr<ArdentaFake> ardenta;
    std::shared_ptr<MoodleFake> moodle;
    std::shared_ptr<FakeScheduler> scheduler;
    std::shared_ptr<InMemorySecureStore> secureStore;
    std::unique_ptr<state::ProviderContainer> container;
    std::shared_ptr<AppDatabase> database;
    std::unique_ptr<CabinetExport> exporter;
};

} // namespace

TEST_F(CabinetExportTest, TheDemoStudentsSectionsAreVerifiedThenReadFromTheirCopiesWithTheServicesStopped)
{
    keepMoodleToken();
    // With the second subgroup chosen, the laboratory work of the first one must vanish from the
    // rows without adding a note.
    ASSERT_TRUE(runTask(container->get(settingsProvider).setTimetableSubgroup(u"Операционные системы"_s, u"2 подгруппа"_s)));
    // Deliberately not in the order of the result: announcements are asked for first but come back
    // last.
    const QList<ExportSection> selection{ExportSection::announcements, ExportSection::timetable, ExportSection::deadlines};
    const ExportSections fresh = load(selection);
    ASSERT_EQ(fresh.keys(), (QList<ExportSection>{ExportSection::timetable, ExportSection::deadlines, ExportSection::announcements}));
    for (const SectionData &section : fresh) {
        EXPECT_EQ(sourceStatusName(section.status), u"verified"_s) << section.period.toStdString();
        // The load time is the fake clock's, which SetUp put back to kNow after the login. A
        // section that took the real time would fail here.
        EXPECT_EQ(secondsOf(section.loadedAt), kNowSeconds);
        EXPECT_FALSE(section.rows.isEmpty());
        EXPECT_TRUE(section.notes.isEmpty()) << section.notes.join(u'|').toStdString();
    }
    const SectionData &timetable = fresh[ExportSection::timetable];
    EXPECT_EQ(timetable.period, kWeekPeriod);
    EXPECT_EQ(timetable.rows.size(), 17) << "the other subgroup's laboratory work is left out";
    EXPECT_EQ(timetable.rows.first(), u"2024-10-14 · 08:30 - 10:00 МСК · Операционные системы · Лекция · аудитория — 305 · "
                                      u"корпус — Корпус 3 · преподаватель — Морозов Дмитрий Алексеевич"_s);
    EXPECT_TRUE(timetable.rows.filter(u"Операционные системы · Лабораторная работа, 1 подгруппа"_s).isEmpty());
    EXPECT_EQ(fresh[ExportSection::deadlines].period, kDeadlinesPeriod);
    EXPECT_EQ(fresh[ExportSection::announcements].period,
              u"общедоступные темы новостных форумов видимых текущих курсов ЭОС на 2024-10-16"_s);
    // The saved copy holds the finished rows as texts, so a later run without the service can
    // print them unchanged.
    const std::optional<Json> headings = storedData(u"assistant_news_headings"_s);
    ASSERT_TRUE(headings.has_value());
    // The first 19 characters are the date and time down to the second. Fractions and the zone are
    // not compared.
    EXPECT_EQ(headings->at("loadedAt").get<std::string>().substr(0, 19), "2024-10-16T09:00:00");
    QStringList keptRows;
    for (const Json &row : headings->at("headings"))
        keptRows << QString::fromStdString(row.get<std::string>());
    EXPECT_EQ(keptRows, fresh[ExportSection::announcements].rows);

    // Splitting into lines lets count() compare whole lines, so the expected 3 means one such line
    // for each of the three sections.
    const QStringList document = renderDocument(fresh, kNow).split(u'\n');
    EXPECT_EQ(document.count(u"Последняя успешная загрузка данных — 2024-10-16 12:00 МСК"_s), 3);
    EXPECT_EQ(document.count(u"Источник проверен."_s), 3);
    EXPECT_TRUE(document.contains(u"Период — "_s + kWeekPeriod));
    EXPECT_TRUE(document.contains(u"Период — "_s + kDeadlinesPeriod));

    // With both services gone, whatever the second load shows must come from the copies. Moving
    // the clock by an hour separates the time of the copies, 12:00, from the time of this run,
    // 13:00.
    ardentaService.stop();
    moodleService.stop();
    scheduler->setNow(kNow.add(std::chrono::hours(1)));
    const ExportSections cached = load(selection);
    for (const SectionData &section : cached) {
        EXPECT_EQ(sourceStatusName(section.status), u"cached"_s) << section.period.toStdString();
        EXPECT_TRUE(section.notes.isEmpty());
    }
    // Read back from the store, room and building are one text: other rows than at the
    // last load, so its time is not claimed for them.
    EXPECT_EQ(cached[ExportSection::timetable].rows.size(), 17);
    EXPECT_EQ(cached[ExportSection::timetable].rows.first(),
              u"2024-10-14 · 08:30 - 10:00 МСК · Операционные системы · Лекция · аудитория и корпус (общая запись) — "
              u"305, Корпус 3 · преподаватель — Морозов Дмитрий Алексеевич"_s);
    EXPECT_FALSE(cached[ExportSection::timetable].loadedAt.has_value());
    // The window now starts at 13:00, but no demo event lies in the hour that was dropped, so the
    // rows are the same.
    EXPECT_EQ(cached[ExportSection::deadlines].rows, fresh[ExportSection::deadlines].rows);
    EXPECT_EQ(secondsOf(cached[ExportSection::deadlines].loadedAt), kNowSeconds);
    // The period follows the current run while loadedAt stays with the copy. The two may differ in
    // one section.
    EXPECT_EQ(cached[ExportSection::deadlines].period,
              u"только события из календаря ЭОС с 2024-10-16 13:00 МСК по 2024-11-15 13:00 МСК, до 50 событий"_s);
    EXPECT_EQ(cached[ExportSection::announcements].rows, fresh[ExportSection::announcements].rows);
    EXPECT_EQ(secondsOf(cached[ExportSection::announcements].loadedAt), kNowSeconds);

    const QStringList again = renderDocument(cached, kNow.add(std::chrono::hours(1))).split(u'\n');
    EXPECT_EQ(again.count(u"Кэш. Обновление не удалось, сведения могут быть устаревшими или неполными."_s), 3);
    // The one unknown time is the timetable's. The two known times in the next check belong to
    // deadlines and announcements.
    EXPECT_EQ(again.count(u"Последняя успешная загрузка данных — время неизвестно"_s), 1);
    EXPECT_EQ(again.count(u"Последняя успешная загрузка данных — 2024-10-16 12:00 МСК"_s), 2);
}

TEST_F(CabinetExportTest, TimetableRowsFollowTheSubgroupPlaceAndTeacherRules)
{
    // Subgroups are chosen per subject, so this affects the database lessons and leaves the others
    // alone.
    ASSERT_TRUE(runTask(container->get(settingsProvider).setTimetableSubgroup(u"Базы данных"_s, u"2 подгруппа"_s)));
    // A subject that reads like a person's full name is refused, and so is one that contains a
    // link. Both cost the whole lesson, whereas a refused room or teacher is merely printed as not
    // given.
    const QString refusedSubject = u"Петрова Анна Сергеевна"_s;
    const QString linkSubject = u"Курс на www.kelmor.example"_s;

    // Read back from the store (the week cannot be fetched): no separate room values.
    failWeek();
    // Six lessons give three rows. The time "8:00-9:35" is printed as it stands, while "8.00" and
    // the empty text are left out of the row. The teacher with a bracketed remark and the room
    // holding a phone number become "not given". The fourth lesson belongs to the other subgroup,
    // and the last two have refused subjects.
    storeDay(kStudent, u"14.10.2024"_s,
             {storedLesson(u"8:00-9:35"_s, u"Сети"_s, u"305, Корпус 3"_s, u"Кузнецова О. П."_s),
              storedLesson(u"8.00"_s, u"Сети"_s, std::nullopt, u"Иванов (совм.)"_s),
              storedLesson(u""_s, u"Сети"_s, u"Тел. 8 912 345 67 89"_s, std::nullopt, std::nullopt),
              storedLesson(u"10:10 - 11:40"_s, u"Базы данных"_s, u"301"_s, std::nullopt, u"Лабораторная работа, 1 подгруппа"_s),
              storedLesson(u"10:10 - 11:40"_s, refusedSubject, u"301"_s, std::nullopt),
              storedLesson(u"12:00"_s, linkSubject, u"301"_s, std::nullopt)});
    const SectionData stored = loadOne(ExportSection::timetable);
    EXPECT_EQ(stored.rows,
              (QStringList{
                  u"2024-10-14 · 8:00-9:35 МСК · Сети · Лекция · аудитория и корпус (общая запись) — 305, Корпус 3 · "
                  u"преподаватель — Кузнецова О. П."_s,
                  u"2024-10-14 · Сети · Лекция · аудитория — не указана · корпус — не указан · преподаватель — не указан"_s,
                  u"2024-10-14 · Сети · аудитория — не указана · корпус — не указан · преподаватель — не указан"_s,
              }));
    // 6 lessons − 3 rows − 1 of the other subgroup = 2 skipped.
    EXPECT_EQ(stored.notes, QStringList{skippedLessons(2)}) << "the other subgroup's lesson is not counted";
    EXPECT_EQ(sourceStatusName(stored.status), u"cached"_s);

    // Fetched: room and building as the university sent them.
    const std::string monday = "2024-10-14T08:30:00";
    // Room and building arrive as separate fields here, so a missing one is named on its own. The
    // first lesson has a TimeEnd and prints "08:30 - 10:00", while the second has none and prints
    // just its start. Of five lessons, one belongs to the other subgroup and one has a surname
    // with initials as its subject, which leaves three rows and one skipped.
    answerWeek(200, week("2024-10-14",
                         {lesson(monday, "Сети", "Лекция", R"(,"TimeEnd":"10:00:00","Room":"305","Fio":"Морозов Д. А.")"),
                          lesson("2024-10-14T10:10:00", "Сети", "Практика", R"(,"Building":"Корпус 3","Fio":"Морозов Д.А.")"),
                          lesson("2024-10-14T12:00:00", "Базы данных", "Лабораторная работа, 1 подгруппа", R"(,"Room":"216")"),
                          lesson("2024-10-14T12:00:00", "Базы данных", "Лабораторная работа, 2 подгруппа", R"(,"Room":"214")"),
                          lesson("2024-10-14T13:30:00", "Петрова А. С.", "Лекция", R"(,"Room":"1")")}));
    const SectionData fetched = loadOne(ExportSection::timetable);
    EXPECT_EQ(fetched.rows,
              (QStringList{
                  u"2024-10-14 · 08:30 - 10:00 МСК · Сети · Лекция · аудитория — 305 · корпус — не указан · "
                  u"преподаватель — Морозов Д. А."_s,
                  u"2024-10-14 · 10:10 МСК · Сети · Практика · аудитория — не указана · корпус — Корпус 3 · "
                  u"преподаватель — Морозов Д.А."_s,
                  u"2024-10-14 · 12:00 МСК · Базы данных · Лабораторная работа, 2 подгруппа · аудитория — 214 · "
                  u"корпус — не указан · преподаватель — не указан"_s,
              }));
    EXPECT_EQ(fetched.notes, QStringList{skippedLessons(1)});
    EXPECT_EQ(sourceStatusName(fetched.status), u"verified"_s);
    EXPECT_EQ(fetched.period, kWeekPeriod);

    // Both results are rendered in full, so the check below also covers notes and headings, not
    // just the rows compared above.
    const QString document = renderDocument({{ExportSection::timetable, stored}}, kNow)
                           + renderDocument({{ExportSection::timetable, fetched}}, kNow);
    for (const QString &refused : {refusedSubject, linkSubject, u"Петрова А. С."_s, u"912"_s})
        EXPECT_FALSE(document.contains(refused)) << refused.toStdString();
}

TEST_F(CabinetExportTest, TimetableStatusFollowsTheFetchAndTheRememberedTime)
{
    // Lessons without room values read the same fetched and stored.
    answerWeek(200, week("2024-10-14", {lesson("2024-10-14T08:30:00", "Сети", "Лекция")}));
    const QString row = u"2024-10-14 · 08:30 МСК · Сети · Лекция · аудитория — не указана · корпус — не указан · "
                        u"преподаватель — не указан"_s;
    // This load also saves the week to the store. The first case below relies on that and arranges
    // nothing itself.
    const SectionData fresh = loadOne(ExportSection::timetable);
    EXPECT_EQ(sourceStatusName(fresh.status), u"verified"_s);
    EXPECT_EQ(fresh.rows, QStringList{row});
    EXPECT_EQ(secondsOf(fresh.loadedAt), kNowSeconds);
    // The record is a JSON array of two texts: a fingerprint of what was shown and the time of
    // that load.
    const auto record = runTask(container->read(protectedExportStoreProvider)->read(weekHint()));
    ASSERT_TRUE(record.isOk() && record.value());
    const Json remembered = Json::parse(record.value()->toStdString());
    EXPECT_EQ(remembered.at(1).get<std::string>().substr(0, 19), "2024-10-16T09:00:00");
    // The fingerprint covers the period and the rows together. A change in either gives another
    // digest, and the remembered time then no longer applies.
    EXPECT_EQ(QString::fromStdString(remembered.at(0).get<std::string>()),
              digest(QString::fromUtf8(json::dump(Json::array({kWeekPeriod.toStdString(), Json::array({row.toStdString()})})))));

    failWeek();
    // Two hours later, a loadedAt equal to kNowSeconds can come only from the remembered record
    // and not from the clock.
    scheduler->setNow(kNow.add(std::chrono::hours(2)));
    // Starts at 09:00 where the fetched lesson started at 08:30. That is enough to change the row
    // and its fingerprint.
    const TimetableLesson changed = storedLesson(u"09:00"_s, u"Сети"_s, std::nullopt, std::nullopt);
    // The cases run in order on one store, and each starts from what the previous one left.
    // Unchanged rows keep their load time. A changed row is still shown as cached, but without a
    // time. With no days of this student the section fails, and days of someone else count as
    // none.
    const struct {
        const char *name;
        std::function<void()> arrange;
        const char *status;
        std::optional<qint64> loadedAt;
        qsizetype rows;
    } cases[] = {
        {"the stored rows are those of the last load", [] {}, "cached", kNowSeconds, 1},
        {"the stored rows changed since",
         [&] { clearDays(); storeDay(kStudent, u"14.10.2024"_s, {changed}); }, "cached", std::nullopt, 1},
        {"no stored days", [&] { clearDays(); }, "failed", std::nullopt, 0},
        {"only another owner's days under the same keys",
         [&] {
             // Same key as the student's own Monday, so only the owner tells the two apart.
             storeDay(kStudent + 1, u"14.10.2024"_s, {storedLesson(u"09:00"_s, u"Чужая Пара Другого"_s, std::nullopt, std::nullopt)});
             storeDay(kStudent + 1, u"15.10.2024"_s, {changed});
         },
         "failed", std::nullopt, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const SectionData section = loadOne(ExportSection::timetable);
        EXPECT_EQ(sourceStatusName(section.status), QString::fromUtf8(c.status));
        EXPECT_EQ(secondsOf(section.loadedAt), c.loadedAt);
        EXPECT_EQ(section.rows.size(), c.rows);
        EXPECT_TRUE(section.notes.isEmpty()) << section.notes.join(u'|').toStdString();
        // The period is that of the requested week and is given even when the section has failed
        // and has no rows.
        EXPECT_EQ(section.period, kWeekPeriod);
    }
    // A failed fetch remembers nothing new.
    EXPECT_EQ(runTask(container->read(protectedExportStoreProvider)->read(weekHint())).value(), record.value());
}

TEST_F(CabinetExportTest, StoreFailuresAndUnreadableRecordsEndTheRun)
{
    // A successful load first, so that there are stored days and a genuine record for the cases to
    // work on.
    answerWeek(200, week("2024-10-14", {lesson("2024-10-14T08:30:00", "Сети", "Лекция")}));
    ASSERT_EQ(sourceStatusName(loadOne(ExportSection::timetable).status), u"verified"_s);
    // The secure store does not use the hint as its key. keyFor() turns it into the one actually
    // used.
    const QString key = ProtectedExportStore::keyFor(weekHint());
    ASSERT_TRUE(secureStore->values().contains(key));
    // Taken from the genuine record so that a planted one can match the stored rows. Without a
    // match the time in the record would not be looked at.
    const QString fingerprint =
        QString::fromStdString(Json::parse(secureStore->values().value(key).toStdString()).at(0).get<std::string>());

    // `fetched` chooses the path: the time is written after a successful fetch and read after a
    // failed one, so the two keychain failures need different arrangements. The last case uses the
    // right fingerprint with the number 5 as its time, which gets past the comparison and fails on
    // the time itself.
    const struct {
        const char *name;
        bool fetched;
        InMemorySecureStore::Operations failing;
        std::optional<QString> record; // replaces the remembered one
        QString message;
    } cases[] = {
        {"the remembered time cannot be written", true, InMemorySecureStore::Operation::write, std::nullopt, u"keychain locked"_s},
        {"the remembered time cannot be read", false, InMemorySecureStore::Operation::read, std::nullopt, u"keychain locked"_s},
        {"the record is not JSON", false, {}, u"[\"x\""_s, u"Запись времени загрузки не является JSON."_s},
        {"its time is not a text", false, {}, u"[\""_s + fingerprint + u"\",5]"_s,
         u"Время загрузки в записи не является текстом."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fetched)
            answerWeek(200, week("2024-10-14", {lesson("2024-10-14T08:30:00", "Сети", "Лекция")}));
        else
            failWeek();
        if (c.record)
            replaceRecord(key, *c.record);
        // The failure is switched on just for the load and cleared straight after, so later access
        // to the secure store works again.
        secureStore->failOperations(c.failing, u"keychain locked"_s);
        const ExportLoadResult loaded = loadResult({ExportSection::timetable, ExportSection::deadlines});
        secureStore->clearFailures();
        // The error belongs to the run as a whole. It does not turn into a "failed" timetable
        // section next to others that succeeded.
        ASSERT_TRUE(loaded.isError());
        EXPECT_EQ(loaded.error().message, c.message);
    }
    EXPECT_FALSE(metadataFileExists(u"assistant_calendar_events"_s)) << "the run ended before the deadlines";

    // A record of other rows, or of another shape, only leaves the time unknown.
    const QStringList others{u"[\"abc\",\"2024-10-16T09:00:00.000Z\"]"_s, u"{\"a\":1}"_s,
                             u"[\""_s + fingerprint + u"\",\"soon\"]"_s};
    for (const QString &other : others) {
        replaceRecord(key, other);
        const SectionData section = loadOne(ExportSection::timetable);
        EXPECT_EQ(sourceStatusName(section.status), u"cached"_s) << other.toStdString();
        EXPECT_FALSE(section.loadedAt.has_value()) << other.toStdString();
    }
}

TEST_F(CabinetExportTest, DeadlinesKeepTheirWindowAndCountWhatTheyLeaveOut)
{
    keepMoodleToken();
    // Placed exactly on the first and the last second of the window. Both must be kept, so the
    // window includes its two ends.
    moodle->addCalendarEvent(kNowSeconds, "Начало окна", 2102);
    moodle->addCalendarEvent(kNowSeconds + kMonth, "Конец окна", 2103);
    // An event with course id 0 belongs to no course. It is left out of the rows but stays in the
    // saved copy.
    moodle->addCalendarEvent(kNowSeconds + 3600, "Без курса", 0);
    // A link in the name keeps the event out of both the rows and the saved copy.
    moodle->addCalendarEvent(kNowSeconds + 7200, "Сдать на www.kelmor.example", 2102);

    const SectionData section = loadOne(ExportSection::deadlines);
    // Reads the most recent Moodle call, so the calendar request has to be the last one the
    // section makes.
    const auto fields = moodle->calls().back().fields;
    EXPECT_EQ(fields.get("timesortfrom"), std::to_string(kNowSeconds));
    EXPECT_EQ(fields.get("timesortto"), std::to_string(kNowSeconds + kMonth));
    EXPECT_EQ(sourceStatusName(section.status), u"verified"_s);
    EXPECT_EQ(section.period, kDeadlinesPeriod);
    EXPECT_EQ(secondsOf(section.loadedAt), kNowSeconds);
    // Four demo events and four added ones make eight. The one without a course and the one with a
    // link drop out, which leaves six rows and a note of two skipped.
    ASSERT_EQ(section.rows.size(), 6);
    EXPECT_EQ(section.rows.first(), u"2024-10-16 12:00 МСК · Начало окна"_s);
    EXPECT_EQ(section.rows.last(), u"2024-11-15 12:00 МСК · Конец окна"_s);
    // Rows begin with year, month, day and time, so sorting them as text is the same as sorting
    // them by time.
    QStringList sorted = section.rows;
    sorted.sort();
    EXPECT_EQ(section.rows, sorted);
    EXPECT_EQ(section.notes, QStringList{skippedEvents(2)});

    const std::optional<Json> kept = storedData(u"assistant_calendar_events"_s);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->at("loadedAt").get<std::string>().substr(0, 19), "2024-10-16T09:00:00");
    // Eight events less the one with a link. The course is checked when rows are made and not when
    // the copy is written.
    ASSERT_EQ(kept->at("events").size(), 7u) << "every event whose name passes, the one of no course too";
    QList<qint64> courses;
    for (const Json &event : kept->at("events")) {
        // An event is cut down to four fields: name, course, timesort and timestart. Nothing else
        // from Moodle's reply reaches the file.
        EXPECT_EQ(event.size(), 4u);
        EXPECT_EQ(event.at("timesort"), event.at("timestart"));
        courses << event.at("course").at("id").get<qint64>();
    }
    EXPECT_TRUE(courses.contains(0));
    // The name is checked before the copy is saved, so the refused text is neither on disk nor in
    // the document.
    EXPECT_FALSE(kept->dump().find("kelmor.example") != std::string::npos);
    EXPECT_FALSE(renderDocument({{ExportSection::deadlines, section}}, kNow).contains(u"kelmor.example"_s));
}

TEST_F(CabinetExportTest, AFullCalendarPageAddsTheLimitNote)
{
    keepMoodleToken();
    // With the four events of the demo courses, exactly one page of 50.
    for (int i = 0; i < 46; ++i)
        moodle->addCalendarEvent(kNowSeconds + 600 + i, "Задание " + std::to_string(i + 1), 2102);
    const SectionData full = loadOne(ExportSection::deadlines);
    EXPECT_EQ(full.rows.size(), 50);
    EXPECT_EQ(full.notes, QStringList{kLimitNote});

    // There are now 51 events for a page of 50. This one is due after 60 seconds, ahead of the
    // added tasks, so it takes a place on the page and is then dropped for having no course. That
    // leaves 49 rows.
    moodle->addCalendarEvent(kNowSeconds + 60, "Без курса", 0);
    const SectionData over = loadOne(ExportSection::deadlines);
    EXPECT_EQ(over.rows.size(), 49);
    // The limit note depends on the size of the page as received, before events are left out. It
    // therefore stays even though fewer than 50 rows are shown, and it comes before the count of
    // skipped ones.
    EXPECT_EQ(over.notes, (QStringList{kLimitNote, skippedEvents(1)}));
}

TEST_F(CabinetExportTest, WithoutAMoodleTokenTheMoodleSectionsAreDisconnected)
{
    // Every section is requested and no Moodle token was kept. The university's sections must load
    // regardless of the missing Moodle sign-in.
    const ExportSections sections = load(exportSections());
    EXPECT_EQ(sections.keys(), exportSections());
    const struct {
        ExportSection section;
        const char *status;
    } expected[] = {
        {ExportSection::timetable, "verified"},    {ExportSection::grades, "verified"},
        {ExportSection::moodleGrades, "disconnected"}, {ExportSection::archive, "noArchive"},
        {ExportSection::deadlines, "disconnected"}, {ExportSection::announcements, "disconnected"},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(exportSectionName(e.section).toStdString());
        const SectionData &section = sections[e.section];
        EXPECT_EQ(sourceStatusName(section.status), QString::fromUtf8(e.status));
        if (e.section == ExportSection::deadlines || e.section == ExportSection::announcements) {
            EXPECT_TRUE(section.rows.isEmpty());
            EXPECT_FALSE(section.loadedAt.has_value());
            // A section without rows or notes still describes itself, in four lines, so the reader
            // of the document learns why it is empty.
            const QStringList lines = section.describe(exportSectionTitle(e.section));
            EXPECT_EQ(lines.size(), 4) << lines.join(u'|').toStdString();
        }
    }
    EXPECT_EQ(sections[ExportSection::deadlines].period, kDeadlinesPeriod);
    // The missing token is noticed before the site is asked, so neither function may have been
    // called.
    EXPECT_EQ(moodle->callCount(kCalendar), 0u);
    EXPECT_EQ(moodle->callCount(kForums), 0u);
}

TEST_F(CabinetExportTest, MoodleFailuresBecomeStatesOrFallBackToTheCopies)
{
    keepMoodleToken();
    // Two different copies of the calendar are involved: this one is written by the export, while
    // `ownKey` is the Moodle client's own cache.
    const QString deadlinesKey = u"assistant_calendar_events"_s;
    const QString headingsKey = u"assistant_news_headings"_s;
    const QString ownKey = u"calendar_events"_s;
    // Due one day after kNow, which prints as 2024-10-17 12:00 in Moscow time.
    const Json inWindow{{"name", "Курсовая работа"}, {"course", {{"id", 2102}}}, {"timesort", kNowSeconds + 86400},
                        {"timestart", kNowSeconds + 86400}};
    // Due one minute before kNow. It is in the copy but outside the window, so it must not become
    // a row. The cached case also expects no note about it.
    const Json past{{"name", "Прошедшее"}, {"course", {{"id", 2102}}}, {"timesort", kNowSeconds - 60}, {"timestart", kNowSeconds - 60}};
    const Json copyOfEvents{{"loadedAt", "2024-10-10T08:00:00.000Z"}, {"events", Json::array({inWindow, past})}};
    const Json copyOfHeadings{{"loadedAt", "2024-10-10T08:00:00.000Z"},
                              {"headings", Json::array({"2024-10-09 10:00 МСК · Сети · «Консультация»"})}};
    // Six days and one hour before kNowSeconds, so a time taken from the copy cannot be confused
    // with the time of the run.
    const qint64 copyTime = 1728547200; // 2024-10-10 08:00 UTC
    const QString deadlineRow = u"2024-10-17 12:00 МСК · Курсовая работа"_s;
    const QString headingRow = u"2024-10-09 10:00 МСК · Сети · «Консультация»"_s;

    enum class Failure { unauthorized, forbidden, network };
    // A refused token gives "disconnected" and a missing permission "unsupported", and both ignore
    // an existing copy. Only the network failure falls back to one. Deadlines prefer the export's
    // copy to the client's: the case with both has an empty client copy and still expects a row.
    // One malformed item makes the whole copy unusable, while a malformed loadedAt is replaced by
    // the time the file was saved.
    const struct {
        const char *name;
        ExportSection section;
        Failure failure;
        std::map<QString, Json> copies;
        const char *status;
        QStringList rows;
        std::optional<qint64> loadedAt; // -1: the copy's saved time
    } cases[] = {
        {"deadlines forbidden", ExportSection::deadlines, Failure::forbidden, {{deadlinesKey, copyOfEvents}}, "unsupported", {}, std::nullopt},
        {"deadlines network, no copy", ExportSection::deadlines, Failure::network, {}, "failed", {}, std::nullopt},
        {"deadlines network, the export's copy", ExportSection::deadlines, Failure::network,
         {{deadlinesKey, copyOfEvents}, {ownKey, Json{{"events", Json::array()}}}}, "cached", {deadlineRow}, copyTime},
        {"deadlines network, the client's own copy", ExportSection::deadlines, Failure::network,
         {{ownKey, Json{{"events", Json::array({inWindow})}}}}, "cached", {deadlineRow}, -1},
        {"deadlines network, a copy without its time", ExportSection::deadlines, Failure::network,
         {{deadlinesKey, Json{{"loadedAt", 5}, {"events", Json::array({inWindow})}}}}, "cached", {deadlineRow}, -1},
        {"deadlines network, an item that is not an event", ExportSection::deadlines, Failure::network,
         {{deadlinesKey, Json{{"loadedAt", "2024-10-10T08:00:00.000Z"}, {"events", Json::array({inWindow, 5})}}}}, "failed", {}, std::nullopt},
        {"deadlines network, an event that does not read", ExportSection::deadlines, Failure::network,
         {{deadlinesKey, Json{{"events", Json::array({Json{{"timesort", "soon"}}})}}}}, "failed", {}, std::nullopt},
        {"deadlines network, events that are not a list", ExportSection::deadlines, Failure::network,
         {{deadlinesKey, Json{{"events", Json::object()}}}}, "failed", {}, std::nullopt},
        {"announcements forbidden", ExportSection::announcements, Failure::forbidden, {{headingsKey, copyOfHeadings}}, "unsupported", {}, std::nullopt},
        {"announcements network, no copy", ExportSection::announcements, Failure::network, {}, "failed", {}, std::nullopt},
        {"announcements network, the copy", ExportSection::announcements, Failure::network, {{headingsKey, copyOfHeadings}}, "cached", {headingRow}, copyTime},
        {"announcements network, an item that is not a text", ExportSection::announcements, Failure::network,
         {{headingsKey, Json{{"headings", Json::array({"a", 5})}}}}, "failed", {}, std::nullopt},
        // Last: the client forgets its refused token.
        {"deadlines unauthorized", ExportSection::deadlines, Failure::unauthorized, {{deadlinesKey, copyOfEvents}}, "disconnected", {}, std::nullopt},
        {"announcements unauthorized", ExportSection::announcements, Failure::unauthorized, {{headingsKey, copyOfHeadings}}, "disconnected", {}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case left, so that a case with no copies really has none.
        forgetMetadata({deadlinesKey, headingsKey, ownKey});
        for (const auto &[key, data] : c.copies)
            writeMetadata(key, data);
        // The announcements fail at their first step, the list of forums, so no discussions are
        // needed in these cases.
        const std::string function = c.section == ExportSection::deadlines ? kCalendar : kForums;
        switch (c.failure) {
        case Failure::unauthorized:
            // Refused again after the client asked for a new token.
            moodle->planReply(function, moodleException("moodle_exception", "invalidtoken"));
            // Two refusals are planned because the client tries once more with a new token. With
            // just one, the second attempt would succeed and the section would not be
            // disconnected.
            moodle->planReply(function, moodleException("moodle_exception", "invalidtoken"));
            break;
        case Failure::forbidden:
            moodle->planReply(function, moodleException("required_capability_exception", "nopermissions"));
            break;
        case Failure::network:
            // An HTTP error with an HTML body, in contrast to the Moodle exceptions above, which
            // arrive with status 200.
            moodle->planReply(function, MoodleFake::Reply{503, "text/html", "<h1>Service Unavailable</h1>"});
            break;
        }
        const SectionData section = loadOne(c.section);
        EXPECT_EQ(sourceStatusName(section.status), QString::fromUtf8(c.status));
        EXPECT_EQ(section.rows, c.rows);
        EXPECT_TRUE(section.notes.isEmpty());
        // The time at which the file was saved is not fixed by the case, so only its presence is
        // checked.
        if (c.loadedAt == -1) {
            EXPECT_TRUE(section.loadedAt.has_value());
        } else {
            EXPECT_EQ(secondsOf(section.loadedAt), c.loadedAt);
        }
        if (c.section == ExportSection::deadlines) {
            EXPECT_EQ(section.period, kDeadlinesPeriod);
        } else {
            // The announcements' period names the day the headings were loaded: the copy's date
            // when a copy is shown and today's otherwise. The deadlines' period follows the
            // current run in both situations.
            EXPECT_EQ(section.period, u"общедоступные темы новостных форумов видимых текущих курсов ЭОС на "_s
                                          + (c.loadedAt == copyTime ? u"2024-10-10"_s : u"2024-10-16"_s));
        }
        // The copy stays as it was.
        const QString key = c.section == ExportSection::deadlines ? deadlinesKey : headingsKey;
        // Showing a copy must not rewrite it. The past event, for instance, is missing from the
        // rows but must still be in the file.
        if (c.copies.count(key)) {
            EXPECT_EQ(storedData(key), c.copies.at(key));
        }
        // The client drops a token that was refused, so it is put back for the next case.
        keepMoodleToken();
    }
}

TEST_F(CabinetExportTest, ALogoutWhileACallIsHeldEndsTheRunWithoutWriting)
{
    // The calls held are the ones whose answer would be followed by a write. For announcements
    // that is the discussions call, after the forum list has gone through.
    const struct {
        ExportSection section;
        std::string function;
        QString key;
    } cases[] = {
        {ExportSection::deadlines, kCalendar, u"assistant_calendar_events"_s},
        {ExportSection::announcements, kDiscussions, u"assistant_news_headings"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.function);
        // The logout ends the session, so each case needs a new fixture. GoogleTest has already
        // run SetUp once, which is why TearDown comes first.
        TearDown();
        SetUp();
        keepMoodleToken();
        moodle->holdForever(c.function);
        // Starts the load without waiting for it, so that the test can act while the load is under
        // way. The timetable goes first and finishes before the held call.
        StartedTask<ExportLoadResult> running(exporter->load({ExportSection::timetable, c.section}, snapshot()));
        // Waits until the request has reached Moodle. Logging out earlier would test the check at
        // the start of the run, which the last part of this test covers.
        ASSERT_TRUE(runUntil([&] { return moodle->callCount(c.function) > 0; }));
        // The logout begins before the service stops. The held call then breaks off in a session
        // that is already over, and the run must end as stale instead of treating this as a
        // network failure and showing a copy.
        scope().beginLogout();
        moodleService.stop();
        EXPECT_THROW(running.result(), StaleSessionException);
        EXPECT_FALSE(metadataFileExists(c.key));
        // The client's own cache must stay unwritten too, not just the export's copy.
        EXPECT_FALSE(metadataFileExists(u"calendar_events"_s));
    }

    // A snapshot that is no longer current stops the run before anything is asked.
    TearDown();
    SetUp();
    // Signing in the same student again still makes this snapshot stale: what counts is the
    // session and not who owns it.
    const SessionSnapshot old = snapshot();
    scope().activate(kStudent);
    // Forgets the requests made by the login, so the count of zero below speaks for the load
    // alone.
    ardentaService.clearRequests();
    EXPECT_THROW(runTask(exporter->load({ExportSection::timetable}, old)), StaleSessionException);
    EXPECT_EQ(ardentaService.requestCount(), 0u);
    // Looks for the export's records by a part of their key. The stale run must not have
    // remembered a load time either.
    EXPECT_TRUE(secureStore->values().keys().filter(u"assistant_v1_"_s).isEmpty());
}
