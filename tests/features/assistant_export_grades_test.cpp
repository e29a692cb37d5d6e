// The assistant export's grades, archive and Moodle grades sections: the text routines
// as tables, the sections over a real store and metadata files, the fake university API
// and the fake Moodle site on loopback.

#include "core/auth/auth_manager_notifier.h"
#include "core/auth/session_scope.h"
#include "core/config/preferences.h"
#include "core/state/core_providers.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/collection.h"
#include "core/storage/object_store.h"
#include "features/assistant_export/assignment_export.h"
#include "features/assistant_export/cabinet_export.h"
#include "features/assistant_export/moodle_grades_export.h"
#include "features/assistant_export/session_export.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/eos_bridge/subject_course_matcher.h"
#include "features/profile/profile_schema.h"
#include "features/settings/settings_notifier.h"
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

#include <QRegularExpression>

#include <cmath>
#include <limits>

using namespace kelmor;
using namespace kelmor::testing;
using namespace Qt::StringLiterals;
using sandbox::ArdentaFake;
using sandbox::MoodleFake;

namespace {

namespace me = moodle_export;

// Base address the row builder puts in front of an assignment's page path. With cmid 77 the
// expected link is this address followed by /mod/assign/view.php?id=77.
const QUrl kSite(u"https://eos.example"_s);
// Stands in for a whole paragraph, not for the single word that gave it away, so two private
// paragraphs in a row leave two markers.
const QString kPrivacy = u"[фрагмент скрыт для приватности]"_s;
// The closing quotation mark is already part of this tail. Expected values of cut texts therefore
// add the opening mark only, while texts that fit carry both marks themselves.
const QString kCutTail = u"…» (сокращено, полный текст в ЭОС)"_s;
// Expected right after feedback known from the gradebook alone, where nothing ties it to an
// attempt or a submission time.
const QString kUnlinked = u"  Связь отзыва с последней версией не подтверждена."_s;
// Every ordinary comparison with NaN is false, so a range check written only as "below zero or
// above the maximum" would let it through. The attestation table uses it to pin that such a result
// still counts as invalid.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An absent argument stays absent in the record. The tables need that difference: a missing result
// reads as "not given", a result of 0 reads as points of unknown status.
GradeAttestation attestationOf(std::optional<qint64> number, std::optional<double> result, std::optional<double> maximum)
{
    GradeAttestation a;
    a.numAttestation = number;
    a.resultBall = result;
    a.maximumBall = maximum;
    return a;
}

// Owner and semester 5 are fixed because the tests pass the same owner and 5 to gradeRows. A test
// working with another semester has to overwrite semesterNumber afterwards, as the stored-records
// test does with 7. The mark, its date and its value stay separate, since their combination
// decides how a mark is worded.
GradeSubject subjectOf(QString name, std::optional<QString> description, std::optional<DateTime> date = std::nullopt,
                       std::optional<qint64> value = std::nullopt)
{
    GradeSubject s;
    s.ownerStudentId = kelmor::testing::ownerOf(kStudent);
    s.semesterNumber = 5;
    s.subjectName = std::move(name);
    s.controlType = u"Экзамен"_s;
    s.markDescription = std::move(description);
    s.markDate = date;
    s.markValue = value;
    return s;
}

// A pass or fail word with neither a date nor a nonzero value is reported as the card's word,
// unconfirmed; "незач." with value 0 is still unconfirmed. The same kind of word with a date is
// final. A worded grade with value 5 is final without a date and loses its dollar signs. Bare
// digits, full-width digits, dashes and a person's name give no mark at all, even when date and
// value are present.
TEST(SessionExportText, MarksReadAsFinalOrAsTheCardsWord)
{
    const DateTime day = DateTime::local(2025, 1, 20);
    const struct {
        std::optional<QString> description;
        std::optional<DateTime> date;
        std::optional<qint64> value;
        std::optional<QString> expected;
    } cases[] = {
        {u"Зачёт"_s, std::nullopt, std::nullopt, u"по карточке — зачтено (итог не подтверждён)"_s},
        {u"незач."_s, std::nullopt, 0, u"по карточке — не зачтено (итог не подтверждён)"_s},
        {u"Не зачтено"_s, day, std::nullopt, u"не зачтено"_s},
        {u"$Отлично$"_s, std::nullopt, 5, u"Отлично"_s},
        {u"5"_s, day, 5, std::nullopt},
        {u"５"_s, day, 5, std::nullopt},
        {u"—-"_s, day, 5, std::nullopt},
        {u"Иванов И. И."_s, day, 5, std::nullopt},
        {std::nullopt, day, 5, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SessionExport::mark(subjectOf(u"Сети"_s, c.description, c.date, c.value)), c.expected)
            << c.description.value_or(u"(none)"_s).toStdString();

    // When mark() yields nothing, the subject still keeps its row. The row ends by saying that the
    // grade is not given and does not print the digit 4.
    GradeSubject digits = subjectOf(u"Сети"_s, u"4"_s, day, 4);
    EXPECT_TRUE(SessionExport::gradeRows({digits}, kelmor::testing::ownerOf(kStudent), 5).first().endsWith(u" · оценка не указана"_s));
}

// A result over a positive maximum is shown with both numbers, so 45 of 40 can be compared by the
// reader. A negative result, a zero maximum or NaN hides the numbers behind the reconcile text.
// The sixth row shows that a bad maximum alone is not invalid: without a result there is nothing
// to doubt. Without a maximum only the result is printed.
TEST(SessionExportText, AttestationsAndPointsStateEveryDoubt)
{
    const QString reconcile = u" — баллы требуют сверки с ЛАРИ, исключены из расчётов"_s;
    const struct {
        GradeAttestation attestation;
        bool invalid;
        QString text;
    } cases[] = {
        {attestationOf(1, 45, 40), true,
         u"аттестация 1 — по ЛАРИ результат 45, верхняя граница 40 (расхождение, исключено из расчётов)"_s},
        {attestationOf(2, -1, 40), true, u"аттестация 2"_s + reconcile},
        {attestationOf(3, 0, 0), true, u"аттестация 3"_s + reconcile},
        {attestationOf(4, 5, 0), true, u"аттестация 4"_s + reconcile},
        {attestationOf(5, kNaN, 40), true, u"аттестация 5"_s + reconcile},
        {attestationOf(6, std::nullopt, -3), false, u"аттестация 6 — результат не указан"_s},
        {attestationOf(std::nullopt, 0, 40), false, u"аттестация — — 0 (статус оценивания неизвестен)"_s},
        {attestationOf(7, 37.5, 40), false, u"аттестация 7 — 37.5 из 40"_s},
        {attestationOf(8, 12, std::nullopt), false, u"аттестация 8 — 12"_s},
    };
    for (const auto &c : cases) {
        // The flag and the wording are checked on the same record, because gradeRows relies on
        // both: the wording goes into the row and an invalid attestation removes the subject's
        // summary points.
        EXPECT_EQ(SessionExport::invalid(c.attestation), c.invalid) << c.text.toStdString();
        EXPECT_EQ(SessionExport::attestation(c.attestation), c.text);
    }
    // Missing, zero and real points are three different statements. Zero gets a remark because it
    // can also mean that nothing has been assessed yet. Whole numbers lose their fraction, so 81.0
    // prints as 81, and very large ones fall back to exponent form.
    EXPECT_EQ(SessionExport::points(std::nullopt), u"нет данных"_s);
    EXPECT_EQ(SessionExport::points(0), u"0 (статус оценивания неизвестен)"_s);
    EXPECT_EQ(SessionExport::points(81.0), u"81"_s);
    EXPECT_EQ(exportNumber(1e21), u"1e+21"_s);

    // Its summary points of 45 are set on purpose and must not appear in the expected row: one
    // invalid attestation is enough to drop them, since they may include the doubtful result.
    GradeSubject above = subjectOf(u"Сети"_s, u"Хорошо"_s, DateTime::local(2025, 1, 20), 4);
    above.currentBall = 45;
    above.totalBall = 45;
    above.attestations = {attestationOf(1, 45, 40)};
    // The counterpart without attestations, so all three summary figures are printed. Its current
    // points of 0 also show that the "status unknown" remark applies to summary points as well.
    GradeSubject fine = subjectOf(u"Базы данных"_s, u"Отлично"_s, DateTime::local(2025, 1, 21), 5);
    fine.currentBall = 0;
    fine.totalBall = 91.5;
    fine.totalBallExam = 95;
    // A subject whose name reads as a person's full name gets no row, which is why three subjects
    // give two rows.
    GradeSubject nameless = subjectOf(u"Петрова Анна Сергеевна"_s, u"Отлично"_s);
    // The subjects go in as Сети, Базы данных and come out in name order, so the result does not
    // depend on the order of the records.
    EXPECT_EQ(SessionExport::gradeRows({above, fine, nameless}, kelmor::testing::ownerOf(kStudent), 5),
              (QStringList{u"Семестр 5 · Базы данных · Экзамен · Отлично · дата оценки 2025-01-21 · Результат — 0 (статус "
                           u"оценивания неизвестен) · За семестр — 91.5 · С экзаменом — 95"_s,
                           u"Семестр 5 · Сети · Экзамен · Хорошо · дата оценки 2025-01-20 · аттестация 1 — по ЛАРИ результат "
                           u"45, верхняя граница 40 (расхождение, исключено из расчётов)"_s}));
}

// Owner and semester are fixed to match the arguments of examRows. Room and building are separate
// optionals because filling one from the calendar depends on whether the other agrees.
ExamItem examOf(QString subject, DateTime at, std::optional<QString> room, std::optional<QString> building)
{
    ExamItem e;
    e.ownerStudentId = kelmor::testing::ownerOf(kStudent);
    e.semesterNumber = 5;
    e.subjectName = std::move(subject);
    e.examDate = at;
    e.roomName = std::move(room);
    e.buildingName = std::move(building);
    return e;
}

// Builds an entry the way the calendar reader keys it, with the subject name normalised for
// matching and the readable name kept beside it. The name is needed in three places, so it is
// copied, while the other arguments are moved. The stamp is ready text: a date with time and zone,
// or a date alone.
CalendarControl calendarOf(QString name, QString kind, QString stamp, std::optional<QString> room,
                           std::optional<QString> building, std::optional<QString> type = std::nullopt)
{
    TimetableLesson lesson;
    lesson.subject = name;
    lesson.rawRoom = std::move(room);
    lesson.rawBuilding = std::move(building);
    lesson.type = std::move(type);
    return CalendarControl{SubjectCourseMatcher::normalize(name), std::move(kind), lesson, name, std::move(stamp)};
}

// Five exams give three rows: the repeated Сети exam is merged and the one dated 1899 is dropped
// as having no real date. Rows are ordered by time, then by subject, so Операционные системы
// stands before Сети at the same hour.
TEST(SessionExportText, ExamRowsMergeDuplicatesAndFillOnlyFromOneMatchingEntry)
{
    const DateTime nine = DateTime::local(2025, 1, 15, 9, 0);
    // Midnight means that only the day is known. The row then shows 2025-01-20 without a time, and
    // the matching calendar stamps below are written without one too.
    const DateTime midnight = DateTime::local(2025, 1, 20);
    const QList<ExamItem> exams{
        examOf(u"Сети"_s, nine, std::nullopt, u"Корпус 3"_s),
        examOf(u"Сети"_s, nine, std::nullopt, u"Корпус 3"_s),
        examOf(u"Базы данных"_s, midnight, std::nullopt, std::nullopt),
        examOf(u"Операционные системы"_s, nine, u"101"_s, std::nullopt),
        examOf(u"Без даты"_s, DateTime::local(1899, 12, 31), u"1"_s, u"2"_s),
    };
    // The Сети entry is the one that may fill a gap: it is the single match for that day and hour
    // and its building agrees with the exam's, so room 305 is taken over.
    const QList<CalendarControl> calendar{
        calendarOf(u"Сети"_s, u"Экзамен"_s, u"2025-01-15 09:00 МСК"_s, u"305"_s, u"Корпус 3"_s),
        // two entries for one exam: neither is taken
        calendarOf(u"Базы данных"_s, u"Экзамен"_s, u"2025-01-20"_s, u"201"_s, std::nullopt),
        calendarOf(u"Базы данных"_s, u"Экзамен"_s, u"2025-01-20"_s, u"202"_s, std::nullopt),
        // a conflicting room: the building is not taken either
        calendarOf(u"Операционные системы"_s, u"Экзамен"_s, u"2025-01-15 09:00 МСК"_s, u"102"_s, u"Корпус 1"_s),
    };
    EXPECT_EQ(SessionExport::examRows(exams, kelmor::testing::ownerOf(kStudent), 5, calendar),
              (QStringList{
                  u"2025-01-15 09:00 МСК · Операционные системы · аудитория — 101 · корпус — не указан"_s,
                  u"2025-01-15 09:00 МСК · Сети · аудитория — 305 · корпус — Корпус 3"_s,
                  u"2025-01-20 · Базы данных · аудитория — не указана · корпус — не указан"_s,
              }));
    // With no calendar the first row is unchanged, which confirms that the conflicting entry above
    // had added nothing to it.
    EXPECT_EQ(SessionExport::examRows(exams, kelmor::testing::ownerOf(kStudent), 5, {}).first(),
              u"2025-01-15 09:00 МСК · Операционные системы · аудитория — 101 · корпус — не указан"_s);
}

// The study plan decides which credits exist and what they are called, the calendar only adds time
// and place. The calendar calls the Сети entry a plain "Зачёт", yet the row says "Зачёт с оценкой"
// because the plan does. Базы данных has no entry and is still listed, without a date and after
// the dated row.
TEST(SessionExportText, ControlRowsShowTheGradedCreditAndTheMissingDates)
{
    StudyPlanItem networks;
    networks.ownerStudentId = kelmor::testing::ownerOf(kStudent);
    networks.numSemestr = 5;
    networks.subjectName = u"Сети"_s;
    networks.subjectTypeControlName = u"Дифференцированный зачет"_s;
    StudyPlanItem databases = networks;
    databases.subjectName = u"Базы данных"_s;
    databases.subjectTypeControlName = u"Зачет"_s;
    // controlRows takes the plan as an argument and the view besides it, so the view is given the
    // same plan, semester and term start as the rest of the test data.
    LessonAssessments view;
    view.termStart = DateTime::local(2024, 9, 1);
    view.semester = 5;
    view.studyPlan = {networks, databases};
    // The doubled entry must give one row, and the exam of the same subject must give none here.
    // The subgroup is taken out of the lesson type, where it follows the word for the credit.
    const QList<CalendarControl> calendar{
        calendarOf(u"Сети"_s, u"Зачёт"_s, u"2024-12-20 10:10 МСК"_s, u"305"_s, u"Корпус 3"_s, u"Зачет, 1 подгруппа"_s),
        calendarOf(u"Сети"_s, u"Зачёт"_s, u"2024-12-20 10:10 МСК"_s, u"305"_s, u"Корпус 3"_s, u"Зачет, 1 подгруппа"_s),
        calendarOf(u"Сети"_s, u"Экзамен"_s, u"2025-01-15"_s, std::nullopt, std::nullopt),
    };
    EXPECT_EQ(SessionExport::controlRows(view.studyPlan, {}, calendar, view),
              (QStringList{u"2024-12-20 10:10 МСК · Зачёт с оценкой · Сети · 1 подгруппа · аудитория — 305 · корпус — Корпус 3"_s,
                           u"Зачёт · Базы данных · дата —"_s}));
}

// Paragraphs are joined with a space after markup, scripts, hidden blocks and lone dashes are
// gone; if nothing remains, the result is absent and not a pair of empty quotes. A link takes the
// comma behind it along, hence no comma after the second marker. A paragraph naming a student or
// mentioning a key or password is replaced whole, while standard numbers, years and the plain word
// for telephones survive.
TEST(MoodleExportText, CourseTextsLoseMarkupLinksAndPrivateFragmentsAndAreCut)
{
    const struct {
        std::string html;
        std::optional<QString> expected;
    } cases[] = {
        {"  \n ", std::nullopt},
        {"<p>Первый</p><p>Второй</p><script>alert(1)</script><div hidden>скрыто</div><p>-</p>", u"«Первый Второй»"_s},
        {"<p>См. https://kelmor.example/a?b=1 и www.site.org, а также портал.рф/вход</p>",
         u"«См. [ссылка скрыта] и [ссылка скрыта] а также [ссылка скрыта]»"_s},
        {"<p>Образец: студентка Иванова</p><p>Оформить по ГОСТ 7.32-2017 (2020)</p><p>Не работать на телефонах</p>",
         u"«"_s + kPrivacy + u" Оформить по ГОСТ 7.32-2017 (2020) Не работать на телефонах»"_s},
        {"<p>Ключ доступа: abc</p><p>Пароль к архиву</p>", u"«"_s + kPrivacy + u" "_s + kPrivacy + u"»"_s},
        {"<style>p{}</style>", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(me::courseText(Json(c.html)), c.expected) << c.html;

    // The limit is 2200 characters, and within a single paragraph the cut may fall inside a word:
    // 366 repeats of six characters make 2196, so the last four are "слов".
    const QString words = u"слово "_s.repeated(500); // 3000 characters in one paragraph
    const std::optional<QString> cut = me::courseText(Json(words.toStdString()));
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(*cut, u"«"_s + words.left(2200) + kCutTail);

    // 2150 characters, then a long paragraph: 49 are left, so that paragraph is dropped.
    const QString first = u"а"_s.repeated(2150);
    // The space that joins the paragraphs uses one character, which is why 49 remain and not 50.
    // The tail is still added, so the reader learns that something was left out.
    EXPECT_EQ(me::courseText(Json(QString(u"<p>"_s + first + u"</p><p>"_s + u"б"_s.repeated(300) + u"</p>"_s).toStdString())),
              u"«"_s + first + kCutTail);

    // The cut counts code points and never splits a surrogate pair.
    const QString smiles = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(300);
    // After 2000 letters and the joining space 199 places remain, enough for the second paragraph
    // to be cut and not dropped. Each emoji is one code point but two QChars, so a limit counted
    // with QString::size() would stop after about half as many.
    const std::optional<QString> emoji =
        me::courseText(Json(QString(u"<p>"_s + u"я"_s.repeated(2000) + u"</p><p>"_s + smiles + u"</p>"_s).toStdString()));
    ASSERT_TRUE(emoji.has_value());
    // Takes off the opening quotation mark and the tail, leaving only the course text for
    // counting.
    const QString inner = emoji->mid(1, emoji->size() - 1 - kCutTail.size());
    // 2000 letters, one space and 199 emoji give exactly 2200.
    EXPECT_EQ(inner.toUcs4().size(), 2200);
    // Half of a surrogate pair cannot be written as UTF-8 and would come back as a replacement
    // character, so an unchanged round trip shows that no pair was split.
    EXPECT_EQ(QString::fromUtf8(inner.toUtf8()), inner);
}

// Names are stricter than course texts: a doubtful one is refused as a whole and nothing is masked
// inside it. The same digits pass after the word ГОСТ and are refused without it. Outer spaces and
// the zero-width space are removed, 241 characters are too many, and a value that is not text is
// no name.
TEST(MoodleExportText, NamesTimesAndVisibility)
{
    EXPECT_EQ(me::taskName(Json("  Блок-схема по ГОСТ 19.701-90 (2020)\u200b ")), u"Блок-схема по ГОСТ 19.701-90 (2020)"_s);
    EXPECT_EQ(me::taskName(Json("Блок-схема по 19.701-90 (2020)")), std::nullopt);
    EXPECT_EQ(me::taskName(Json(std::string(241, 'a'))), std::nullopt);
    EXPECT_EQ(me::taskName(Json(7)), std::nullopt);

    // Only whole JSON numbers above zero and before the year 3000 in UTC are times. The last
    // accepted second, 32503679999, already reads 02:59 on 1 January 3000 because Moscow is three
    // hours ahead. Text and floating-point numbers are refused even when their value would be a
    // plausible time.
    const struct {
        Json value;
        std::optional<QString> expected;
    } times[] = {
        {Json(0), std::nullopt},
        {Json(-5), std::nullopt},
        {Json(1), u"1970-01-01 03:00 МСК"_s},
        {Json(32503679999LL), u"3000-01-01 02:59 МСК"_s},
        {Json(32503680000LL), std::nullopt},
        {Json("1700000000"), std::nullopt},
        {Json(1.7e9), std::nullopt},
    };
    for (const auto &c : times)
        EXPECT_EQ(me::timestamp(c.value), c.expected) << c.value.dump();

    // Flags arrive in several forms, and false, 0, the text "0" and null all mean "not set".
    EXPECT_TRUE(me::visibleGrade(Json{{"gradeishidden", false}, {"hidden", 0}, {"ishidden", "0"}, {"gradeisexcluded", nullptr}}));
    // Each flag is tried alone, so any one of them has to be enough to hide the grade.
    for (const char *flag : {"gradeishidden", "gradehiddenbydate", "gradeisexcluded", "hidden", "ishidden"})
        EXPECT_FALSE(me::visibleGrade(Json{{flag, 1}})) << flag;
}

// Name, points and maximum are passed as raw JSON so that a test can put null or text where a
// number belongs. The instance number is the key under which extra lines for an assignment are
// looked up. No cmid is set, so these items produce no link row unless a test adds one.
Json gradeItem(const char *module, Json name, Json raw, Json maximum, std::int64_t instance = 0)
{
    return Json{{"itemtype", "mod"}, {"itemmodule", module}, {"itemname", std::move(name)},
                {"graderaw", std::move(raw)}, {"grademax", std::move(maximum)}, {"iteminstance", instance}};
}

// The heading has to agree with the rows below it. Course totals and categories are never counted,
// even a category that carries an assignment module. A reference sum appears only when every item
// is shown with usable points and maximum: 8 and 7.5 make 15.5 of 20. One skipped, ungraded or
// doubtful item removes the sum.
TEST(MoodleExportText, ActivityRowsCountWhatTheyShow)
{
    const Json courseTotal{{"itemtype", "course"}, {"itemname", nullptr}, {"graderaw", 90}};
    const Json category{{"itemtype", "category"}, {"itemmodule", "assign"}, {"itemname", "Итог"}};
    // Together with the quiz whose name contains a link this makes the two skipped records of the
    // third case. Neither is counted in the "1 из 1" of the heading.
    Json hidden = gradeItem("assign", "Скрытое", 5, 10, 3);
    hidden["gradeishidden"] = true;
    // An assignment without a gradebook item is listed but stays out of the heading's counts, so
    // that case reads 1 of 1 although two activities are shown.
    Json outside{{"itemmodule", "assign"}, {"iteminstance", 9}, {"itemname", "Без журнала"}, {"outsideGradebook", true}};
    // Detail lines come already indented and are printed as they are, directly below the
    // assignment whose instance number is the key.
    const QHash<qint64, QStringList> details{{9, {u"  Сдача — черновик"_s}}};

    const struct {
        const char *what;
        QList<Json> items;
        QStringList rows;
    } cases[] = {
        {"totals and categories only", {courseTotal, category}, {u"В журнале нет элементов заданий."_s}},
        {"a reference sum",
         {gradeItem("assign", "ЛР 1", 8.0, 10.0), gradeItem("quiz", "Тест", 7.5, 10)},
         {u"С оценкой — 2 из 2 заданий в журнале · сумма по заданиям — 15.5 из 20 (справочно)"_s, u"• ЛР 1 — 8 из 10"_s,
          u"• Тест — 7.5 из 10"_s}},
        {"skipped records hide the sum",
         {gradeItem("assign", "ЛР 1", 8.0, 10.0), gradeItem("quiz", "Тест https://x.example", 1, 2), hidden},
         {u"С оценкой — 1 из 1 заданий в журнале"_s,
          u"Скрытых, исключённых или неподходящих для выгрузки записей — 2."_s, u"• ЛР 1 — 8 из 10"_s}},
        {"points above the maximum",
         {gradeItem("assign", "ЛР 1", 12, 10), gradeItem("assign", "ЛР 2", nullptr, 10)},
         {u"С оценкой — 0 из 2 заданий в журнале"_s, u"• ЛР 1 — баллы требуют сверки с ЭОС"_s,
          u"• ЛР 2 — нет доступной оценки"_s}},
        {"an assignment outside the gradebook",
         {gradeItem("assign", nullptr, 4, "x"), outside},
         {u"С оценкой — 1 из 1 заданий в журнале"_s, u"• Задание без доступного названия — 4"_s,
          u"• Без журнала — записи в журнале нет"_s, u"  Сдача — черновик"_s}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(me::moodleActivityRows(c.items, details, kSite), c.rows) << c.what;

    // Adds one by one what the plain items lack: a page id for the link, feedback and its time.
    // 1730390000 is 15:53 UTC, shown as 18:53 in Moscow.
    Json withPage = gradeItem("assign", "ЛР 3", 9, 10, 4);
    withPage["cmid"] = 77;
    withPage["feedback"] = "<p>Хорошо</p>";
    withPage["gradedategraded"] = 1730390000;
    EXPECT_EQ(me::moodleActivityRows({withPage}, {}, kSite),
              (QStringList{u"С оценкой — 1 из 1 заданий в журнале · сумма по заданиям — 9 из 10 (справочно)"_s,
                           u"• ЛР 3 — 9 из 10"_s, u"  Задание в ЭОС — https://eos.example/mod/assign/view.php?id=77"_s,
                           u"  Отзыв преподавателя (2024-10-31 18:53 МСК) — «Хорошо»"_s, kUnlinked}));
    // With the last argument false the five rows above shrink to three. The check is on the number
    // of rows only.
    EXPECT_EQ(me::moodleActivityRows({withPage}, {}, kSite, false).size(), 3);
}

// The two halves of a submission status reply: what the teacher gave and what the student handed
// in. Keeping them apart lets a test vary the attempt of one against the other.
Json statusWith(Json feedback, Json lastattempt)
{
    return Json{{"feedback", std::move(feedback)}, {"lastattempt", std::move(lastattempt)}};
}

// Wraps a teacher's comment as Moodle nests it, inside the editor fields of the comments plugin,
// next to the grade object that tells which attempt was graded and when.
Json commented(const char *text, Json grade)
{
    return Json{{"grade", std::move(grade)},
                {"plugins", Json::array({Json{{"type", "comments"},
                                              {"editorfields", Json::array({Json{{"text", text}}})}}})}};
}

// Feedback is compared with the submission in two ways. An earlier attempt number makes it older
// whatever the times say: attempt 0 against 1 is older although it was written later. Within the
// same attempt the time decides, so 1729000000 against a change at 1730000000 is older too. With
// no submission to compare, the link is called unconfirmed but the feedback is not marked older.
TEST(MoodleExportText, FeedbackSaysWhenItMayNotConcernTheLastSubmission)
{
    const Json submission{{"status", "submitted"}, {"timemodified", 1730000000}, {"attemptnumber", 1}};
    const struct {
        const char *what;
        Json submission;
        Json gradebook;
        std::optional<Json> status;
        std::optional<qint64> gradebookTime;
        QStringList lines;
        bool older;
    } cases[] = {
        {"gradebook only, no submission", nullptr, "<p>Хорошо</p>", std::nullopt, 1730390000,
         {u"  Отзыв преподавателя (2024-10-31 18:53 МСК) — «Хорошо»"_s, kUnlinked}, false},
        {"an earlier attempt", submission, nullptr,
         statusWith(commented("Исправить", Json{{"attemptnumber", 0}, {"timemodified", 1730100000}}), Json::object()),
         std::nullopt,
         {u"  Отзыв преподавателя (2024-10-28 10:20 МСК) — «Исправить»"_s,
          u"  Отзыв к предыдущей попытке. Проверка текущей попытки не подтверждена."_s},
         true},
        {"before the submission changed", submission, nullptr,
         statusWith(
             [] {
                 // The grade has the right attempt number but no time of its own, so the date has
                 // to come from gradeddate, which is set beside the grade and not within it.
                 Json given = commented("Исправить", Json{{"attemptnumber", 1}});
                 given["gradeddate"] = 1729000000;
                 return given;
             }(),
             Json::object()),
         std::nullopt,
         {u"  Отзыв преподавателя (2024-10-15 16:46 МСК) — «Исправить»"_s,
          u"  Отзыв оставлен до последнего изменения сдачи. Проверка после изменения не подтверждена."_s},
         true},
        {"the current version", submission, "<p>Исправить</p>",
         statusWith(commented("Исправить", Json{{"attemptnumber", 1}, {"timemodified", 1730100000}}), Json::object()),
         1730100000, {u"  Отзыв преподавателя (2024-10-28 10:20 МСК) — «Исправить»"_s}, false},
    };
    // The last case has the same words in the gradebook and in the comment; they must be printed
    // once, and without a doubt line, since attempt and time both fit.
    for (const auto &c : cases) {
        const me::Feedback given = me::feedback(c.gradebook, c.status, c.gradebookTime, c.submission);
        EXPECT_EQ(given.lines, c.lines) << c.what;
        EXPECT_EQ(given.older, c.older) << c.what;
    }

    // The check word follows the feedback, not the grading state alone.
    const Json assignment{{"duedate", 1730000000}, {"cutoffdate", 1730000000}, {"intro", "<p>Сделать отчёт</p>"}};
    // Graded, locked and extended at once, with the submission on attempt 1. The variants below
    // copy this object and change single fields, so each check differs from it in one respect.
    Json attempt{{"submission", submission}, {"gradingstatus", "graded"}, {"locked", true}, {"extensionduedate", 1731000000}};
    const Json earlier = statusWith(commented("Исправить", Json{{"attemptnumber", 0}}), attempt);
    // The 5 is the Moodle user the reply must belong to. Although the state says "graded" and
    // there are 8 points, the first line carries no word about checking, because the comment
    // belongs to attempt 0 and the submission to attempt 1.
    const QStringList lines = me::assignmentDetails(assignment, earlier, 5, nullptr, 8.0, std::nullopt, std::nullopt);
    EXPECT_EQ(lines.first(), u"  Сдача — отправлено · изменение 2024-10-27 06:33 МСК"_s);
    EXPECT_TRUE(lines.contains(u"  Изменения заблокированы в ЭОС."_s));
    EXPECT_TRUE(lines.contains(u"  Индивидуальный срок — 2024-11-07 20:20 МСК"_s));
    // The assignment's description comes after everything about the student's own work, so a long
    // text does not push the state out of sight.
    EXPECT_EQ(lines.last(), u"  Условие — «Сделать отчёт»"_s);

    // A team submission takes the place of the personal one and is labelled as such. Its user id
    // of 0 belongs to nobody and must not be taken for a foreign user. With no feedback at all,
    // the grading state does supply the word for checking.
    Json team = attempt;
    team["teamsubmission"] = Json{{"status", "submitted"}, {"userid", 0}, {"timemodified", 1730000000}};
    team["gradingstatus"] = "inmarking";
    EXPECT_EQ(me::assignmentDetails(assignment, Json{{"lastattempt", team}}, 5, nullptr, std::nullopt, std::nullopt,
                                    std::nullopt)
                  .first(),
              u"  Сдача (групповая) — отправлено · изменение 2024-10-27 06:33 МСК · на проверке"_s);

    // A submission of user 6 in a reply meant for user 5 means that the account changed
    // underneath. It has to end in an exception, since a skipped row would still leave another
    // person's data beside it.
    Json foreign = attempt;
    foreign["submission"]["userid"] = 6;
    EXPECT_THROW(me::assignmentDetails(assignment, Json{{"lastattempt", foreign}}, 5, nullptr, std::nullopt, std::nullopt,
                                       std::nullopt),
                 StaleSessionException);
}

// --- Over loopback ---------------------------------------------------------------------

// Wednesday 16 October 2024, 12:00 in Moscow.
const DateTime kGradesNow = DateTime::utc(2024, 10, 16, 9, 0);
const std::string kInfoPath = "/api/Student/GetInfo/48213";
const std::string kGradeItems = "gradereport_user_get_grade_items";
const std::string kTimeline = "core_course_get_enrolled_courses_by_timeline_classification";

// Moodle reports a refused call with HTTP 200 and an exception object in the body, so the client
// has to read the body to notice it. The code is pasted into the JSON without escaping and must
// not contain quotes or backslashes.
MoodleFake::Reply moodleRefusal(const std::string &code)
{
    return MoodleFake::Reply{200, "application/json; charset=utf-8",
                             R"({"exception":"moodle_exception","errorcode":")" + code + R"(","message":"refused"})"};
}
// The other kind of failure: an HTTP error without a Moodle answer. It may be retried or replaced
// by a stored copy, which a refusal is not.
const MoodleFake::Reply kUnavailable{503, "text/html", "<h1>Service Unavailable</h1>"};

// Runs the exporter against a real store in a temporary directory and two fake sites on separate
// loopback addresses, with a student signed in to both. Time comes from the fake scheduler, so
// dates and cache ages in the output are exact.
class GradesExportTest : public ::testing::Test {
protected:
    // The order matters. The fakes must listen before the container is given their addresses, and
    // the directory roots must be set before the database provider is read, or the store would
    // open outside the temporary directory. The login needs both.
    void SetUp() override
    {
        scheduler = std::make_shared<FakeScheduler>();
        secureStore = std::make_shared<InMemorySecureStore>();
        ardenta = ArdentaFake::install(ardentaService);
        ASSERT_TRUE(ardentaService.start());
        moodle = MoodleFake::install(moodleService);
        ASSERT_TRUE(moodleService.start());
        setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(u"data"_s), dir.filePath(u"support"_s), dir.filePath(u"tmp"_s)});
        scheduler->setNow(kGradesNow);
        preferences = openPreferences(dir.filePath(u"prefs.json"_s));
        container = makeContainer({.ardenta = addressOf(ardentaService),
                                   .moodle = addressOf(moodleService),
                                   .scheduler = scheduler,
                                   .secureStore = secureStore,
                                   .preferences = preferences,
                                   .logoutWithoutSteps = true});
        database = container->read(appDatabaseProvider);
        ASSERT_TRUE(runTask(database->future()).isOk());
        ASSERT_TRUE(runTask(container->get(authManagerNotifierProvider).login(kLogin, kPassword, true)));
        // The Moodle token is written straight to the secure store, so the tests start connected
        // without going through a Moodle sign-in.
        ASSERT_TRUE(runTask(secureStore->write(moodle_keys::wsToken, QString::fromStdString(moodle->tokenFor("sokolova.av"))))
                        .isOk());
        exporter = std::make_unique<CabinetExport>(*container, container->read(protectedExportStoreProvider), scheduler);
        // Set once more so that every test begins at the same instant, whatever the login did to
        // the clock.
        scheduler->setNow(kGradesNow);
    }

    // Takes things down against the order of their creation: the exporter was built from the
    // container and goes first. Events still queued are delivered before the store is closed, and
    // the store is closed by name so that the next test can open its own in a new directory. The
    // fakes stop only when nothing can call them.
    void TearDown() override
    {
        exporter.reset();
        container.reset();
        drainEvents();
        if (auto open = storage::ObjectStore::instance(u"default"_s))
            open->close();
        moodleService.stop();
        ardentaService.stop();
        setAppDirectoryRoots(std::nullopt);
    }

    SessionSnapshot snapshot() { return container->get(sessionScopeProvider).requireSnapshot(); }
    // A failed load is recorded as a test failure and gives empty sections, so the calling test
    // goes on to its own checks. The error is read only when the check fails, because the streamed
    // message is not evaluated otherwise.
    ExportSections load(QList<ExportSection> selection)
    {
        ExportLoadResult loaded = runTask(exporter->load(std::move(selection), snapshot()));
        EXPECT_TRUE(loaded.isOk()) << loaded.error().message.toStdString();
        return loaded.isOk() ? std::move(loaded).value() : ExportSections{};
    }
    SectionData loadOne(ExportSection section) { return load({section}).value(section); }

    // The choice is a stored setting and lasts until it is set again. The tests use 0 for "nothing
    // chosen".
    void chooseSemester(int semester)
    {
        ASSERT_TRUE(runTask(container->get(settingsProvider).set(setting::lastSelectedSemester, semester)));
    }
    // Clears all stored profiles before writing, so at most one exists afterwards; without a
    // semester the store is left with none. This is what the export falls back on when the
    // university does not confirm a semester.
    void keepProfile(std::optional<qint64> semester)
    {
        storage::ObjectStore &store = *database->store();
        ASSERT_TRUE(store.writeTxn([&]() { return store.collection<UserProfile>().clear(); }));
        if (!semester)
            return;
        UserProfile profile;
        profile.ownerStudentId = kelmor::testing::ownerOf(kStudent);
        profile.studentNumber = QString();
        profile.semestrNum = semester;
        ASSERT_TRUE(store.writeTxn([&]() { return store.collection<UserProfile>().put(profile); }));
    }
    // rfind with position 0 can match only at the very start, which makes it a prefix test. The
    // count covers requests since the last clearRequests.
    std::size_t requestsStartingWith(const std::string &prefix)
    {
        std::size_t count = 0;
        for (const sandbox::RecordedRequest &request : ardentaService.requests())
            count += request.path.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }

    // Declared first and therefore destroyed last, after the members that may still hold files
    // inside it.
    TempAppDir dir;
    sandbox::FakeService ardentaService{"ardenta", "127.0.0.2"};
    sandbox::FakeService moodleService{"moodle", "127.0.0.4"};
    std::shared_ptr<ArdentaFake> ardenta;
    std::shared_ptr<MoodleFake> moodle;
    std::shared_ptr<FakeScheduler> scheduler;
    std::shared_ptr<InMemorySecureStore> secureStore;
    std::shared_ptr<Preferences> preferences;
    std::unique_ptr<state::ProviderContainer> container;
    std::shared_ptr<AppDatabase> database;
    std::unique_ptr<CabinetExport> exporter;
};

TEST_F(GradesExportTest, TheDemoStudentsSectionsRenderRealRowsAndNothingFromACourseThatIsPrivate)
{
    // The chosen semester 4 differs from the current 5, so the grades section must ignore the
    // choice and the archive must follow it.
    chooseSemester(4);
    const QList<ExportSection> selection{ExportSection::grades, ExportSection::archive, ExportSection::moodleGrades};
    const ExportSections fresh = load(selection);
    const SectionData &grades = fresh[ExportSection::grades];
    EXPECT_EQ(grades.period, u"5-й семестр (текущий по профилю ЛАРИ)"_s);
    EXPECT_EQ(sourceStatusName(grades.status), u"verified"_s);
    EXPECT_FALSE(grades.rows.isEmpty());
    ASSERT_TRUE(grades.exams && grades.controls);
    EXPECT_FALSE(grades.exams->rows.isEmpty());
    EXPECT_FALSE(grades.controls->rows.isEmpty());
    EXPECT_EQ(sourceStatusName(grades.controls->status), u"verified"_s);
    EXPECT_TRUE(grades.controls->period.startsWith(u"5-й семестр (текущий по профилю ЛАРИ), календарь с 2024-09-01 по 2025-01-31"_s))
        << grades.controls->period.toStdString();
    const SectionData &archive = fresh[ExportSection::archive];
    EXPECT_EQ(archive.period, u"4-й семестр (архив)"_s);
    EXPECT_FALSE(archive.rows.isEmpty());
    EXPECT_FALSE(archive.controls);

    const SectionData &moodleGrades = fresh[ExportSection::moodleGrades];
    EXPECT_EQ(sourceStatusName(moodleGrades.status), u"verified"_s) << moodleGrades.notes.join(u'|').toStdString();
    EXPECT_EQ(moodleGrades.period, u"видимые текущие курсы Moodle на 2024-10-16"_s);
    EXPECT_FALSE(moodleGrades.rows.filter(u"Курс «"_s).isEmpty());
    EXPECT_FALSE(moodleGrades.rows.filter(u"  Сдача"_s).isEmpty());
    // The networks course holds the odd cases: hidden and excluded items, a quiz item, and a
    // team project without a grade item, locked, with a personal due date, feedback older
    // than the last change, and a description with links, a student's name and a long tail.
    const QString rows = moodleGrades.rows.join(u'\n');
    // Several of these fragments span line breaks. They check that the rows stand directly below
    // one another in this order, and not only that each text occurs somewhere.
    for (const QString &shown :
         {u"С оценкой — 0 из 2 заданий в журнале\n• Тест 1. Модель OSI — нет доступной оценки"_s,
          u"• Курсовой проект по ГОСТ 7.32-2017 — записи в журнале нет"_s,
          u"  Сдача (групповая) — отправлено · изменение 2024-12-18 08:33 МСК · оценки пока нет\n"
          "  Изменения заблокированы в ЭОС.\n  Индивидуальный срок — 2024-12-31 00:00 МСК"_s,
          u"  Отзыв оставлен до последнего изменения сдачи. Проверка после изменения не подтверждена."_s,
          u"  Условие — «Оформите пояснительную записку по ГОСТ 7.32-2017, образец — методичка и [ссылка скрыта] "
          "[фрагмент скрыт для приватности] Проект выполняется"_s,
          u"…» (сокращено, полный текст в ЭОС)"_s})
        EXPECT_TRUE(rows.contains(shown)) << shown.toStdString();
    // Texts of entries that must stay out, a surname and a host name. They are searched for in all
    // rows together, so it does not matter which row would have leaked them.
    for (const QString &kept : {u"Бонусные баллы"_s, u"Доклад на семинаре"_s, u"Соколова"_s, u"docs.kelmor"_s})
        EXPECT_FALSE(rows.contains(kept)) << kept.toStdString();

    const QString document = renderDocument(fresh, kGradesNow);
    // An access token would show up as an unbroken run of 30 or more Latin letters, digits,
    // underscores or hyphens. Cyrillic words are outside the class, so long Russian text does not
    // set it off.
    static const QRegularExpression tokenLike(u"[A-Za-z0-9_-]{30,}"_s);
    EXPECT_FALSE(tokenLike.match(document).hasMatch());
    // The links built for assignment pages are the only addresses allowed in the document. Any
    // other line containing "://" must have slipped past the masking of course texts.
    for (const QString &line : document.split(u'\n')) {
        if (line.contains(u"://"_s)) {
            EXPECT_TRUE(line.startsWith(u"  Задание в ЭОС — http"_s) && line.contains(u"/mod/assign/view.php?id="_s))
                << line.toStdString();
        }
    }

    // With Moodle gone the section must come from the copies of the first load. The clock moves on
    // an hour so that the copy's time, 12:00, can be told from the time of this run. Descriptions
    // and feedback are not repeated from a copy.
    moodleService.stop();
    scheduler->setNow(kGradesNow.add(std::chrono::hours(1)));
    const SectionData again = loadOne(ExportSection::moodleGrades);
    EXPECT_EQ(sourceStatusName(again.status), u"cached"_s);
    EXPECT_EQ(again.loadedAt, std::optional<DateTime>(kGradesNow));
    EXPECT_TRUE(again.notes.contains(u"Список курсов не обновился. Использован кэш."_s));
    EXPECT_FALSE(again.rows.filter(u"· кэш от 2024-10-16 12:00 МСК"_s).isEmpty());
    EXPECT_TRUE(again.rows.filter(u"  Условие —"_s).isEmpty());
    EXPECT_TRUE(again.rows.filter(u"  Отзыв"_s).isEmpty());
}

// Only a semester confirmed by the university leads to requests for progress and exams and to a
// controls part. A cached profile is enough to name the semesters but not to fetch them, and a
// choice of 4 without either source names nothing.
TEST_F(GradesExportTest, TheSemesterIsConfirmedByTheUniversityOrTakenFromTheCachedProfile)
{
    using Answer = ArdentaFake::Answer;
    // An absent info leaves the fake's own answer in place. Nothing in the loop takes an earlier
    // answer back, so the rows that rely on the fake's own answer stand before those that replace
    // it; a new row of that kind belongs at the top.
    const struct {
        const char *what;
        std::optional<Answer> info;
        std::optional<qint64> profile;
        int chosen;
        QString gradesPeriod;
        QString archivePeriod;
        bool fetched;
    } cases[] = {
        {"confirmed, a past choice", std::nullopt, std::nullopt, 4, u"5-й семестр (текущий по профилю ЛАРИ)"_s,
         u"4-й семестр (архив)"_s, true},
        {"confirmed, the current semester chosen", std::nullopt, std::nullopt, 5,
         u"5-й семестр (текущий по профилю ЛАРИ)"_s, u"не определён"_s, true},
        {"confirmed, nothing chosen", std::nullopt, std::nullopt, 0, u"5-й семестр (текущий по профилю ЛАРИ)"_s,
         u"не определён"_s, true},
        {"the lower-case key with text", Answer::of(200, R"({"semestrNum":"4"})"), std::nullopt, 3,
         u"4-й семестр (текущий по профилю ЛАРИ)"_s, u"3-й семестр (архив)"_s, true},
        {"no semester, a cached profile", Answer::of(200, R"({"SemestrNum":null})"), 5, 4,
         u"5-й семестр по кэшу профиля, текущий семестр не подтверждён"_s,
         u"4-й семестр по кэшу профиля, текущий семестр не подтверждён"_s, false},
        {"refused, a cached profile", Answer::of(403, R"({"Message":"no"})"), 5, 0,
         u"5-й семестр по кэшу профиля, текущий семестр не подтверждён"_s, u"не определён"_s, false},
        {"neither", Answer::of(200, R"({"SemestrNum":0})"), std::nullopt, 4, u"не определён"_s, u"не определён"_s, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.info)
            ardenta->answerWith("GET", kInfoPath, *c.info);
        keepProfile(c.profile);
        chooseSemester(c.chosen);
        // Without this the requests of earlier rows would be counted as well, and the unconfirmed
        // rows could never show zero.
        ardentaService.clearRequests();
        const ExportSections sections = load({ExportSection::archive, ExportSection::grades});
        const SectionData &grades = sections[ExportSection::grades];
        const SectionData &archive = sections[ExportSection::archive];
        EXPECT_EQ(grades.period, c.gradesPeriod);
        EXPECT_EQ(archive.period, c.archivePeriod);
        EXPECT_EQ(requestsStartingWith("/api/ProgressSemestr/") > 0, c.fetched);
        EXPECT_EQ(requestsStartingWith("/api/Exams/") > 0, c.fetched);
        EXPECT_EQ(bool(grades.controls), c.fetched);
        const bool confirmed = c.fetched;
        if (archive.period == u"не определён"_s) {
            // An undefined archive has two meanings. With a confirmed semester there is simply no
            // past semester chosen; without one it cannot be said what would count as past.
            EXPECT_EQ(sourceStatusName(archive.status), confirmed ? u"noArchive"_s : u"unknownSemester"_s);
        }
        if (grades.period == u"не определён"_s) {
            EXPECT_EQ(sourceStatusName(grades.status), u"unknownSemester"_s);
        }
    }
}

// The profile request fails and the cached profile says 7, so the section has only the stored
// records to work with. The helpers write semester 5, which is why each record is moved to 7
// before it is stored.
TEST_F(GradesExportTest, StoredRecordsOfAnUnconfirmedSemesterCountTheirDoubts)
{
    ardenta->answerWith("GET", kInfoPath, ArdentaFake::Answer::of(500, R"({"Message":"boom"})"));
    keepProfile(7);
    GradeSubject above = subjectOf(u"Сети"_s, u"Хорошо"_s, DateTime::local(2025, 1, 20), 4);
    above.semesterNumber = 7;
    // 45 over 40 and 5 over 0 make the two results above their bound in the note; -1 of 40 is not
    // above its bound.
    above.attestations = {attestationOf(1, 45, 40), attestationOf(2, -1, 40), attestationOf(3, 5, 0)};
    GradeSubject nameless = subjectOf(u"Петрова Анна Сергеевна"_s, u"Отлично"_s);
    nameless.semesterNumber = 7;
    ExamItem exam = examOf(u"Сети"_s, DateTime::local(2025, 1, 15, 9, 0), u"305"_s, std::nullopt);
    exam.semesterNumber = 7;
    storage::ObjectStore &store = *database->store();
    above.workplanSubjectItemId = 1;
    nameless.workplanSubjectItemId = 2;
    exam.workPlanSubjectItemId = 3;
    QList<GradeSubject> subjects{above, nameless};
    // Differs from the first exam only in its id, so the store holds two records. The section
    // shows one row and counts the other as a repeat.
    ExamItem repeated = exam;
    repeated.workPlanSubjectItemId = 4;
    QList<ExamItem> exams{exam, repeated};
    ASSERT_TRUE(store.writeTxn([&]() { return store.collection<GradeSubject>().putAll(subjects); }));
    ASSERT_TRUE(store.writeTxn([&]() { return store.collection<ExamItem>().putAll(exams); }));

    const SectionData grades = loadOne(ExportSection::grades);
    EXPECT_EQ(grades.rows.size(), 1);
    EXPECT_EQ(grades.notes,
              (QStringList{u"Пропущено дисциплин без допустимого названия — 1."_s,
                           u"Аттестаций с результатом выше верхней границы ЛАРИ — 2. Значения приведены для сверки. "
                           u"Сводные баллы по этим дисциплинам скрыты."_s,
                           u"Некорректных значений или максимумов — 1. Скрыты эти баллы и сводные показатели "
                           u"соответствующих дисциплин."_s}));
    EXPECT_EQ(sourceStatusName(grades.status), u"cached"_s);
    ASSERT_TRUE(grades.exams);
    EXPECT_EQ(grades.exams->rows, QStringList{u"2025-01-15 09:00 МСК · Сети · аудитория — 305 · корпус — не указан"_s});
    EXPECT_EQ(grades.exams->notes, QStringList{u"Записей без даты, допустимого названия или с повтором — 1."_s});
    EXPECT_FALSE(grades.controls);
}

// The first load fills the stored copies, the second runs with calendar and study plan both
// failing. The plan can come from its copy, but dates cannot be checked without the calendar, so
// the credits stay listed without one and no load time is claimed.
TEST_F(GradesExportTest, ControlsSayWhichSourceFailed)
{
    const SectionData first = loadOne(ExportSection::grades);
    ASSERT_TRUE(first.controls);
    std::string calendarPath;
    // The calendar path is taken from the request the first load really made, so the failing
    // answer is set for exactly the address the second load will ask for.
    for (const sandbox::RecordedRequest &request : ardentaService.requests()) {
        if (request.path.rfind("/api/Calendar/", 0) == 0)
            calendarPath = request.path;
    }
    ASSERT_FALSE(calendarPath.empty());
    ardenta->answerWith("GET", calendarPath, ArdentaFake::Answer::of(500, R"({"Message":"boom"})"));
    ardenta->answerWith("GET", "/api/BasicStudyPlan/48213", ArdentaFake::Answer::of(500, R"({"Message":"boom"})"));
    const SectionData failed = loadOne(ExportSection::grades);
    ASSERT_TRUE(failed.controls);
    EXPECT_EQ(failed.controls->notes, (QStringList{u"Расписание на семестр загрузить не удалось. Даты не проверены."_s,
                                                   u"Учебный план взят из кэша."_s}));
    EXPECT_FALSE(failed.controls->loadedAt.has_value());
    EXPECT_EQ(sourceStatusName(failed.controls->status), failed.controls->rows.isEmpty() ? u"failed"_s : u"cached"_s);
    EXPECT_FALSE(failed.controls->rows.filter(u" · дата —"_s).isEmpty()) << "credits of the plan without a date";
}

// Holding the gradebook replies freezes the run in the middle, which makes the number of courses
// in progress visible. The task is started and not awaited, since waiting for it here would never
// end.
TEST_F(GradesExportTest, CoursesAreReadThreeAtATimeInTheirOrder)
{
    moodle->setCourseCount("sokolova.av", 5);
    const std::shared_ptr<MoodleFake::Hold> hold = moodle->hold(kGradeItems);
    StartedTask<ExportLoadResult> running(exporter->load({ExportSection::moodleGrades}, snapshot()));
    ASSERT_TRUE(runUntil([&] { return hold->arrived() == 3; }));
    // Gives a fourth request every chance to arrive; without it the second count could pass merely
    // because nothing had been processed yet.
    drainEvents();
    EXPECT_EQ(hold->arrived(), 3u) << "the fourth course waits for the first three";
    hold->release();
    ASSERT_TRUE(runUntil([&] { return running.isDone(); }));
    const ExportLoadResult loaded = running.result();
    ASSERT_TRUE(loaded.isOk());
    // The courses are read side by side, but their headings must follow the course list and not
    // the order in which replies came in.
    const QStringList heads = loaded.value()[ExportSection::moodleGrades].rows.filter(u"Курс «"_s);
    EXPECT_EQ(heads, (QStringList{u"Курс «Курс 1»"_s, u"Курс «Курс 2»"_s, u"Курс «Курс 3»"_s, u"Курс «Курс 4»"_s,
                                  u"Курс «Курс 5»"_s}));
}

// Each planned reply answers one call, after which the fake answers normally again. The stages
// build on one another: the first load provides the copies and the reference values for the later
// ones.
TEST_F(GradesExportTest, MoodleFailuresEndInTheirStatesOrFallBackToTheCopies)
{
    const SectionData fresh = loadOne(ExportSection::moodleGrades);
    ASSERT_EQ(sourceStatusName(fresh.status), u"verified"_s);
    const qsizetype courses = fresh.rows.filter(u"Курс «"_s).size();
    // With no courses the filters and counts below would have nothing to count.
    ASSERT_GT(courses, 0);

    // A network failure of one submission status is retried once at once.
    moodle->planReply("mod_assign_get_submission_status", kUnavailable);
    // A single planned failure is used up by the first try, so the retry succeeds and leaves no
    // trace in the notes.
    EXPECT_EQ(loadOne(ExportSection::moodleGrades).notes, fresh.notes);

    // A course whose gradebook cannot be reached comes from its copy.
    moodle->planReply(kGradeItems, kUnavailable);
    // One failing gradebook affects one course: exactly one heading and one note speak of a copy,
    // and the section as a whole stays verified.
    const SectionData oneCopy = loadOne(ExportSection::moodleGrades);
    EXPECT_EQ(sourceStatusName(oneCopy.status), u"verified"_s);
    EXPECT_EQ(oneCopy.rows.filter(u" · кэш от "_s).size(), 1);
    EXPECT_EQ(oneCopy.notes.filter(u" — кэш. Условия и отзывы доступны в ЭОС."_s).size(), 1);

    // A refused submission status is a note; nothing is retried.
    const std::size_t statusCalls = moodle->callCount("mod_assign_get_submission_status");
    moodle->planReply("mod_assign_get_submission_status", moodleRefusal("nopermissions"));
    const SectionData refused = loadOne(ExportSection::moodleGrades);
    EXPECT_EQ(sourceStatusName(refused.status), u"verified"_s);
    EXPECT_EQ(refused.notes.filter(u" — Moodle не предоставил доступ."_s).size(), 1);
    // In the first load each assignment left one line, either about its submission or saying that
    // Moodle has no record. The same number of calls now means that the refused one was not
    // repeated.
    EXPECT_EQ(moodle->callCount("mod_assign_get_submission_status") - statusCalls,
              std::size_t(fresh.rows.filter(u"  Сдача"_s).size() + fresh.rows.filter(u"  В Moodle нет записи"_s).size()));

    moodle->planReply(kTimeline, moodleRefusal("nopermissions"));
    // Copies of the course list exist by now, yet they are not used: a refusal is an answer from
    // Moodle and not an outage.
    EXPECT_EQ(sourceStatusName(loadOne(ExportSection::moodleGrades).status), u"unsupported"_s);

    // One course, so that the refusals all reach its gradebook.
    moodle->setCourseCount("sokolova.av", 1);
    // Planned twice so that a repeated call would be refused as well and not get a normal answer.
    moodle->planReply(kGradeItems, moodleRefusal("invalidtoken"));
    moodle->planReply(kGradeItems, moodleRefusal("invalidtoken"));
    EXPECT_EQ(sourceStatusName(loadOne(ExportSection::moodleGrades).status), u"disconnected"_s);
}

// The user id is switched while a gradebook reply is held back, so the run begins as user 5 and
// continues as user 6. It must end with StaleSessionException instead of mixing two accounts in
// one export; the exception comes out when the result is taken.
TEST_F(GradesExportTest, AChangedMoodleUserEndsTheRun)
{
    ASSERT_TRUE(runTask(preferences->setInt(moodle_keys::userId, 5)).isOk());
    const std::shared_ptr<MoodleFake::Hold> hold = moodle->hold(kGradeItems);
    StartedTask<ExportLoadResult> running(exporter->load({ExportSection::moodleGrades}, snapshot()));
    // At least one and not exactly one, since several courses may be asked for at the same time.
    ASSERT_TRUE(runUntil([&] { return hold->arrived() >= 1; }));
    ASSERT_TRUE(runTask(preferences->setInt(moodle_keys::userId, 6)).isOk());
    hold->release();
    ASSERT_TRUE(runUntil([&] { return running.isDone(); }));
    EXPECT_THROW(running.result(), StaleSessionException);
}

} // namespace
