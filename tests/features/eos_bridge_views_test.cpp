// What the course bridge's views show, over fixed values: the deadline texts, the score
// colours and pills, the plural forms of the summary, the link looks, the course picker's
// and the links screen's lists, and the teacher chips of a course.

#include "core/utils/russian_words.h"
#include "features/elearning/portal/course_teachers.h"
#include "features/elearning/portal/teacher_chip_controller.h"
#include "features/eos_bridge/course_links_controller.h"
#include "features/eos_bridge/course_picker_controller.h"
#include "features/eos_bridge/eos_bridge_presentation.h"
#include "features/eos_bridge/subject_course_matcher.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

using namespace kelmor;
using namespace Qt::StringLiterals;
namespace ep = kelmor::eos_presentation;

namespace {

// Unlike the matcher's tests, these need hidden courses, which the picker leaves out.
Course course(qint64 id, const QString &fullname, bool hidden = false, const QStringList &teachers = {})
{
    Course c;
    c.id = id;
    c.fullname = fullname;
    c.hidden = hidden;
    for (const QString &teacher : teachers)
        c.contacts.append(CourseContact{QString(), teacher});
    return c;
}

// The score is the same for all candidates, so the lists below can follow only the order in which
// a link holds them.
CourseCandidate candidate(const Course &c, const QStringList &reasons)
{
    return CourseCandidate{c, 1.0, reasons};
}

// The key goes through the matcher's normalize, as a lookup by subject name expects. A raw name as
// key would make a subject impossible to find by another spelling.
std::pair<QString, SubjectLink> link(const QString &name, CourseLinkState state, std::optional<Course> linked = {},
                                     QList<CourseCandidate> candidates = {})
{
    return {SubjectCourseMatcher::normalize(name), SubjectLink{CabinetSubject{name, {}, {}}, state, linked, candidates}};
}

// Six courses, one hidden, and a subject of every link state; the database course is
// shared by two subjects.
EosBridgeData fixtureBridge()
{
    const Course databases = course(1, u"Базы данных"_s, false, {u"Петрова А. С."_s});
    const Course algebra = course(2, u"Алгебра"_s);
    const Course knowledge = course(3, u"базы знаний"_s);
    const Course archive = course(4, u"Архив"_s, true);
    const Course apple = course(5, u"Яблоко"_s);
    const Course tree = course(6, u"Ёлка"_s);
    EosBridgeData data;
    // The catalogue is deliberately unsorted, so a list that comes out in order was sorted by the
    // code under test.
    data.courses = {databases, algebra, knowledge, archive, apple, tree};
    // Links are held by key, so the order written here doesn't survive: "базы данных" comes before
    // "базы данных и знаний" and both before "физика".
    data.links = {
        link(u"Физика"_s, CourseLinkState::confirmed, algebra),
        link(u"Базы данных"_s, CourseLinkState::automatic, databases,
             {candidate(databases, {u"название"_s, u"семестр"_s}), candidate(knowledge, {u"название"_s})}),
        link(u"Химия"_s, CourseLinkState::unlinked, std::nullopt, {candidate(apple, {u"преподаватель"_s})}),
        link(u"История"_s, CourseLinkState::none),
        link(u"Экономика"_s, CourseLinkState::notFound),
        link(u"Право"_s, CourseLinkState::notInMoodle),
        link(u"Базы данных и знаний"_s, CourseLinkState::confirmed, databases),
        link(u"Биология"_s, CourseLinkState::unlinked, std::nullopt, {candidate(tree, {})}),
    };
    return data;
}

// What a picker tile should show. current marks the course the subject is linked to, best the
// first of the ranked candidates.
struct TileWant {
    qint64 id;
    bool best;
    QString reason;
    bool current;
};

// A wrong size ends this helper at once, which keeps the indexing below in bounds. It ends the
// helper alone, so the calling test goes on with its next check.
void expectTiles(const QList<CoursePickerTile> &tiles, const QList<TileWant> &want)
{
    ASSERT_EQ(tiles.size(), want.size());
    for (qsizetype i = 0; i < tiles.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tiles[i].course.id, want[i].id);
        EXPECT_EQ(tiles[i].best, want[i].best);
        EXPECT_EQ(tiles[i].reason, want[i].reason);
        EXPECT_EQ(tiles[i].current, want[i].current);
    }
}

} // namespace

TEST(EosBridgeTextsTest, DeadlinesReadInTheLocalZoneByCalendarDays)
{
    // 20:30 UTC on 16 October is 06:30 on the 17th in Vladivostok (and still the 16th in
    // Moscow): the days count in the device's zone.
    const test::ScopedTimeZone zone("Asia/Vladivostok");
    // The zone set above has to be in force before the texts are made, and it stays so until the
    // test ends.
    const DateTime now = DateTime::utc(2024, 10, 16, 20, 30);
    // The zone is ten hours ahead of UTC, so 13:59 UTC on the 17th is 23:59 that day, still today,
    // and the same time on the 18th is tomorrow. Yesterday has no word of its own and gets its
    // date. A time half an hour ago still reads as today, and a date in another year is written
    // without the year.
    const struct {
        DateTime at;
        const char *text;
    } cases[] = {
        {DateTime::utc(2024, 10, 16, 23, 5), "сегодня в 09:05"},
        {DateTime::utc(2024, 10, 17, 13, 59), "сегодня в 23:59"},
        {DateTime::utc(2024, 10, 18, 13, 59), "завтра в 23:59"},
        {DateTime::utc(2025, 5, 1, 4, 0), "1 мая, 14:00"},
        {DateTime::utc(2024, 10, 19, 0, 0), "19 окт, 10:00"},
        {DateTime::utc(2024, 10, 15, 23, 0), "16 окт, 09:00"},
        {DateTime::utc(2024, 10, 16, 20, 0), "сегодня в 06:00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ep::formatDeadline(c.at, now), QString::fromUtf8(c.text));
    }
    // The clock alone goes through the same local zone: 23:05 UTC becomes 09:05.
    EXPECT_EQ(ep::deadlineClock(DateTime::utc(2024, 10, 16, 23, 5)), u"09:05"_s);
}

TEST(EosBridgeTextsTest, SoonIsUnderADayOrPastAndTheChipReachesExactlyAWeek)
{
    const DateTime now = DateTime::local(2024, 10, 16, 12, 0);
    // The two bounds differ: exactly 24 hours ahead is no longer soon, while exactly seven days
    // ahead still gets a chip. One microsecond more loses it, so the comparison can't work in
    // whole days or milliseconds. The chip range also differs from upcoming(), which leaves out
    // the seven-day point and everything past.
    const struct {
        Duration ahead;
        bool soon;
        bool chip;
    } cases[] = {
        {hours(23) + minutes(59), true, true},
        {hours(24), false, true},
        {-hours(1), true, true},
        {days(7), false, true},
        {days(7) + microseconds(1), false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ahead.count());
        EXPECT_EQ(ep::isDeadlineSoon(now.add(c.ahead), now), c.soon);
        EXPECT_EQ(ep::isWithinChipRange(now.add(c.ahead), now), c.chip);
    }
}

TEST(EosBridgeTextsTest, ScoresTakeTheColourOfTheirBandAndPillsTheirText)
{
    // Each band includes its lower bound: 0.7 is green and 0.4 blue, and the values just below
    // fall into the next band. No fraction at all is muted, whereas a real zero is amber.
    const struct {
        std::optional<double> fraction;
        const char *role;
    } bands[] = {
        {std::nullopt, "muted"}, {1.0, "green"}, {0.7, "green"}, {0.6999, "blueText"},
        {0.4, "blueText"},       {0.3999, "amber"}, {0.0, "amber"},
    };
    for (const auto &b : bands) {
        SCOPED_TRACE(b.role);
        EXPECT_EQ(ep::scoreColorRole(b.fraction), QString::fromUtf8(b.role));
    }

    // The role comes from raw divided by max through the same bands: 3.5 of 10 is 0.35, hence
    // amber. graded depends on raw alone, so a grade without a maximum still counts as graded,
    // though its text says "из 0" and its colour is muted. Fractions are shown with one digit,
    // 8.25 as 8.3.
    const struct {
        std::optional<double> raw;
        std::optional<double> max;
        const char *text;
        const char *role;
        bool graded;
    } pills[] = {
        {7, 10, "7 из 10", "green", true},
        {3.5, 10, "3.5 из 10", "amber", true},
        {4, 10, "4 из 10", "blueText", true},
        {12, 10, "12 из 10", "green", true},  // clamped to the maximum
        {5, 0, "5 из 0", "muted", true},      // no maximum, no fraction
        {std::nullopt, 10, "Нет оценки", "muted", false},
        {8.25, std::nullopt, "8.3 из 0", "muted", true},
    };
    for (const auto &p : pills) {
        SCOPED_TRACE(p.text);
        const ep::GradePillLook look = ep::gradePillLook(p.raw, p.max);
        EXPECT_EQ(look.text, QString::fromUtf8(p.text));
        EXPECT_EQ(look.colorRole, QString::fromUtf8(p.role));
        EXPECT_EQ(look.graded, p.graded);
    }
}

TEST(EosBridgeTextsTest, SummaryPillsTakeTheRussianPluralForms)
{
    // The last digit picks the form, 1 for the first and 2 to 4 for the second, unless the last
    // two digits are 11 to 14, which take the third. So 21 goes with 1, but 111 goes with 11. The
    // values stand on both sides of that exception.
    const struct {
        qint64 n;
        const char *deadlines;
        const char *messages;
    } cases[] = {
        {1, "1 срок", "1 новое сообщение"},       {21, "21 срок", "21 новое сообщение"},
        {101, "101 срок", "101 новое сообщение"}, {3, "3 срока", "3 новых сообщения"},
        {22, "22 срока", "22 новых сообщения"},   {34, "34 срока", "34 новых сообщения"},
        {5, "5 сроков", "5 новых сообщений"},     {11, "11 сроков", "11 новых сообщений"},
        {12, "12 сроков", "12 новых сообщений"},  {14, "14 сроков", "14 новых сообщений"},
        {111, "111 сроков", "111 новых сообщений"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        // The number is part of the returned text, so a caller passes the bare word forms and adds
        // no number itself.
        EXPECT_EQ(russian_words::plural(c.n, u"срок"_s, u"срока"_s, u"сроков"_s), QString::fromUtf8(c.deadlines));
        EXPECT_EQ(russian_words::plural(c.n, u"новое сообщение"_s, u"новых сообщения"_s, u"новых сообщений"_s),
                  QString::fromUtf8(c.messages));
    }
}

TEST(EosBridgeTextsTest, EveryLinkStateHasItsLookAndEveryUnlinkedOneItsMessage)
{
    // Colours are given as role names, not as values. The two linked states have an empty message
    // because there is nothing to explain; the other four say why the subject has no course. Of
    // these, unlinked alone is red.
    const struct {
        CourseLinkState state;
        const char *label;
        const char *background;
        const char *text;
        const char *message;
    } cases[] = {
        {CourseLinkState::automatic, "связано автоматически", "blueSoft", "blueText", ""},
        {CourseLinkState::confirmed, "подтверждено", "greenSoft", "green", ""},
        {CourseLinkState::none, "курса нет в ЭОС", "background", "muted", "Вы отметили, что курса в ЭОС нет."},
        {CourseLinkState::unlinked, "не связан", "redSoft", "red",
         "Курс не найден автоматически — выберите его, и связь запомнится."},
        {CourseLinkState::notFound, "курс не найден", "background", "muted",
         "Похожего курса в ЭОС нет. Если он есть, выберите его."},
        {CourseLinkState::notInMoodle, "не ведётся в ЭОС", "background", "muted",
         "По данным кабинета предмет не ведётся в ЭОС."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const ep::CourseLinkLook look = ep::courseLinkLook(c.state);
        EXPECT_EQ(look.label, QString::fromUtf8(c.label));
        EXPECT_EQ(look.backgroundRole, QString::fromUtf8(c.background));
        EXPECT_EQ(look.textRole, QString::fromUtf8(c.text));
        EXPECT_EQ(ep::unlinkedMessage(c.state), QString::fromUtf8(c.message));
    }
}

TEST(CoursePickerListsTest, CandidatesInRankThenOtherVisibleCoursesByCodeUnits)
{
    // The candidates of a subject don't appear again among the others, so a course is offered
    // once.
    const EosBridgeData data = fixtureBridge();

    // Another spelling of an automatic link: the ranked candidates, the best first, its
    // course outlined; then the visible rest, "Ё" before "А" and capitals before small
    // letters, the hidden archive left out.
    CoursePickerLists lists = coursePickerLists(data, u"БАЗЫ  данных!"_s);
    // The key ignores case, repeated spaces and punctuation, so this spelling finds the "Базы
    // данных" link. The reasons are joined with a spaced dot. canReset is false because the
    // program made this link and there is no decision of the student to undo.
    expectTiles(lists.candidates, {{1, true, u"название · семестр"_s, true}, {3, false, u"название"_s, false}});
    expectTiles(lists.others, {{6, false, {}, false}, {2, false, {}, false}, {5, false, {}, false}});
    EXPECT_FALSE(lists.canReset);

    // A confirmed link: no candidates, its course outlined among the others; it can go back.
    lists = coursePickerLists(data, u"Физика"_s);
    EXPECT_TRUE(lists.candidates.isEmpty());
    // By code units "Ё" comes before "А", and the small "б" of "базы знаний" after the capital
    // "Я", so course 3 is last although its name starts like that of course 1. A sort by the rules
    // of the language would give another order.
    expectTiles(lists.others,
                {{6, false, {}, false}, {2, false, {}, true}, {1, false, {}, false}, {5, false, {}, false}, {3, false, {}, false}});
    EXPECT_TRUE(lists.canReset);

    // The other states: only "none" is the student's own decision.
    const struct {
        QString subject;
        qsizetype candidates;
        bool canReset;
    } states[] = {
        {u"История"_s, 0, true},   {u"Химия"_s, 1, false},      {u"Экономика"_s, 0, false},
        {u"Право"_s, 0, false},     {u"Астрономия"_s, 0, false}, // no link at all
    };
    for (const auto &s : states) {
        SCOPED_TRACE(s.subject.toStdString());
        lists = coursePickerLists(data, s.subject);
        EXPECT_EQ(lists.candidates.size(), s.candidates);
        EXPECT_EQ(lists.canReset, s.canReset);
        // Six courses less the hidden one make five. The sum shows that a visible course isn't
        // lost or listed twice, whichever way the candidates split them: one and four for "Химия",
        // none and five for the rest.
        EXPECT_EQ(lists.others.size() + lists.candidates.size(), 5);
    }

    // A bridge without a course catalogue lists nothing.
    EosBridgeData empty = data;
    // The links stay, including the confirmed one of "Физика" to a course. The empty result shows
    // that the others come from the catalogue and not from the links.
    empty.courses.clear();
    lists = coursePickerLists(empty, u"Физика"_s);
    EXPECT_TRUE(lists.others.isEmpty());
}

TEST(CourseLinksListTest, UnlinkedSubjectsLeadThenEveryOtherByNameAlone)
{
    const EosBridgeData data = fixtureBridge();
    QStringList names;
    // Unlinked subjects come first, sorted by name among themselves. After them the state no
    // longer matters, so a subject marked notFound waits for its place in the alphabet like a
    // confirmed one.
    for (const SubjectLink *l : sortedCourseLinks(data))
        names << l->subject.name;
    EXPECT_EQ(names, (QStringList{u"Биология"_s, u"Химия"_s, u"Базы данных"_s, u"Базы данных и знаний"_s, u"История"_s,
                                  u"Право"_s, u"Физика"_s, u"Экономика"_s}));

    // Lookups: by name through the subject key, by course in map order.
    ASSERT_NE(data.linkFor(u" физика "_s), nullptr);
    // Spaces around the name and the small first letter are evened out by the key, and a subject
    // without a link gives null.
    EXPECT_EQ(data.linkFor(u" физика "_s)->subject.name, u"Физика"_s);
    EXPECT_EQ(data.linkFor(u"Астрономия"_s), nullptr);
    ASSERT_NE(data.linkForCourse(1), nullptr);
    // Two subjects share course 1. The first in key order is returned, here the automatic link,
    // although the other one is confirmed.
    EXPECT_EQ(data.linkForCourse(1)->subject.name, u"Базы данных"_s);
    // The archive is in the catalogue, but no subject is linked to it.
    EXPECT_EQ(data.linkForCourse(4), nullptr);
}

TEST(CourseTeachersTest, ContactsBecomeChipsWithTheirProfileIds)
{
    Course c = course(7, u"Сети"_s);
    // The second address has no id, the third contact has a blank name, and the last carries both
    // userid and id. The two contacts named "Петров" differ by address alone.
    c.contacts = {
        {u"https://eos.example/user/profile.php?id=42&course=7"_s, u"  Иванов И. И. "_s},
        {u"https://eos.example/user/profile.php?course=7"_s, u"Петров"_s},
        {u"https://eos.example/user/profile.php?id=9"_s, u"   "_s},
        {u"https://eos.example/user/view.php?userid=5&id=43"_s, u"Петров"_s},
    };
    const QList<TeacherChipEntry> chips = courseTeacherChips(c);
    // The key joins address and name exactly as received, spaces included, while the shown name is
    // trimmed. The blank contact yields no chip. The user id comes from the id parameter, so
    // userid=5 is passed over for 43, and an address without id leaves it empty. Both "Петров"
    // chips stay, told apart by their keys.
    const QList<TeacherChipEntry> want = {
        {u"teacher-https://eos.example/user/profile.php?id=42&course=7-  Иванов И. И. "_s, u"Иванов И. И."_s, 42},
        {u"teacher-https://eos.example/user/profile.php?course=7-Петров"_s, u"Петров"_s, std::nullopt},
        {u"teacher-https://eos.example/user/view.php?userid=5&id=43-Петров"_s, u"Петров"_s, 43},
    };
    EXPECT_EQ(chips, want);

    // An imported copy's contacts carry no user id, whatever their address holds.
    c.id = -3;
    // A negative course id marks the imported copy. The contacts are unchanged, and the first
    // address still holds id=42, so the course id alone decides here.
    for (const TeacherChipEntry &chip : courseTeacherChips(c))
        EXPECT_FALSE(chip.userId.has_value()) << chip.key.toStdString();
    c.contacts.clear();
    EXPECT_TRUE(courseTeacherChips(c).isEmpty());

    // Leading spaces are skipped and the letter is made a capital, with "ё" kept as "Ё" and not
    // turned into "Е". A blank or missing name has no initial.
    const struct {
        QString name;
        QString initial;
    } initials[] = {{u"  иванов иван"_s, u"И"_s}, {u"ёжиков"_s, u"Ё"_s}, {u"   "_s, QString()}, {QString(), QString()}};
    for (const auto &i : initials)
        EXPECT_EQ(TeacherChipController::initialOf(i.name), i.initial) << i.name.toStdString();
}
