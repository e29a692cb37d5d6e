/*
 * Tests the rules by which a student's chosen subgroups thin out a timetable. A lesson's subgroup
 * is read from its type text, after the first comma, and its subject is trimmed to form the key
 * under which a choice is looked up. The first test filters a plain list with these two values,
 * the third does the same inside a day, and the last gathers from several days the subjects that
 * offer a choice at all.
 */
#include "support/owner_ids.h"
#include "features/settings/settings_state.h"
#include "features/timetable/timetable_subgroups.h"

#include <gtest/gtest.h>

using namespace kelmor;
using namespace Qt::Literals::StringLiterals;

namespace {

// Sets only the two fields the subgroup rules read. A missing text stays std::nullopt, which the
// tests treat apart from an empty one.
TimetableLesson lesson(std::optional<QString> subject, std::optional<QString> type)
{
    TimetableLesson l;
    l.subject = std::move(subject);
    l.type = std::move(type);
    return l;
}

TEST(TimetableSubgroupsTest, OnlyLessonsOfAnotherChosenSubgroupGo)
{
    const QList<TimetableLesson> lessons = {
        lesson(u"Английский язык"_s, u"Практика, 1"_s),     // 0 chosen subgroup
        lesson(u"Английский язык"_s, u"Практика, 2"_s),     // 1 another subgroup: goes
        lesson(u"Английский язык  "_s, u"Лекция"_s),        // 2 no comma: no subgroup
        lesson(u"  Английский язык"_s, u"Практика,  2 "_s), // 3 trimmed subject and subgroup: goes
        lesson(u"Английский язык"_s, u"Практика,   "_s),    // 4 nothing after the comma
        lesson(u"Английский язык"_s, u"Практика, 1, доп"_s), // 5 subgroup "1, доп": goes
        lesson(u"Физика"_s, u"Лабораторная, 2"_s),          // 6 no choice for the subject
        lesson(std::nullopt, u"Практика, 3"_s),             // 7 subject "" chosen "3": stays
        lesson(std::nullopt, std::nullopt),                 // 8 nothing at all
    };
    const SubgroupChoices choices{{u"Английский язык"_s, u"1"_s}, {QString(), u"3"_s}};
    // List equality also compares positions, so the lessons that remain must keep their original
    // order.
    EXPECT_EQ(applySubgroupChoices(lessons, choices),
              (QList<TimetableLesson>{lessons[0], lessons[2], lessons[4], lessons[6], lessons[7], lessons[8]}));

    // A choice no lesson has hides every lesson of the subject that has a subgroup.
    EXPECT_EQ(applySubgroupChoices(lessons, SubgroupChoices{{u"Физика"_s, u"9"_s}}),
              (QList<TimetableLesson>{lessons[0], lessons[1], lessons[2], lessons[3], lessons[4], lessons[5],
                                      lessons[7], lessons[8]}));

    // Without choices the very same list comes back.
    const QList<TimetableLesson> same = applySubgroupChoices(lessons, SubgroupChoices());
    // Equal contents would not be enough here: isSharedWith demands the same buffer, so a filter
    // that detaches or rebuilds the list fails.
    EXPECT_TRUE(same.isSharedWith(lessons));
}

TEST(TimetableSubgroupsTest, TheSubgroupIsWhatFollowsTheFirstComma)
{
    const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
        {u"Лабораторная работа, 1 подгруппа"_s, u"1 подгруппа"_s},
        {u"Практика, 1, доп"_s, u"1, доп"_s},
        {u"Практика,   "_s, std::nullopt},
        {u"Лекция"_s, std::nullopt},
        // An event with a subgroup but no kind of class: the subgroup alone, no comma.
        {u"2 подгруппа"_s, std::nullopt},
        {u",2"_s, u"2"_s},
        {std::nullopt, std::nullopt},
    };
    // Nothing but blanks after the comma must give std::nullopt, not an empty text. Only the first
    // comma splits, so "Практика, 1, доп" yields "1, доп".
    for (const auto &[type, subgroup] : cases)
        EXPECT_EQ(lessonSubgroup(lesson(u"Физика"_s, type)), subgroup) << type.value_or(u"<null>"_s).toStdString();
    EXPECT_EQ(lessonSubjectKey(lesson(u"  Физика \t"_s, std::nullopt)), u"Физика"_s);
    // A lesson without a subject gets the empty key, which is why the choice stored under
    // QString() in the first test could concern such lessons.
    EXPECT_EQ(lessonSubjectKey(lesson(std::nullopt, std::nullopt)), QString());
}

TEST(TimetableSubgroupsTest, ADayKeepsItsIdentityAndLosesTheOtherSubgroups)
{
    TimetableDay day;
    day.id = 7;
    day.ownerStudentId = kelmor::testing::ownerOf(48213);
    day.dateStr = u"14.10.2024"_s;
    day.weekday = u"понедельник"_s;
    day.lessons = {lesson(u"Базы данных"_s, u"Лабораторная работа, 1 подгруппа"_s),
                   lesson(u"Базы данных"_s, u"Лабораторная работа, 2 подгруппа"_s),
                   lesson(u"Базы данных"_s, u"Лекция"_s)};

    const TimetableDay same = dayWithSubgroupChoices(day, SubgroupChoices());
    EXPECT_TRUE(same.lessons.isSharedWith(day.lessons));

    // The lesson of "1 подгруппа" goes, while the lecture stays because its type has no comma.
    const TimetableDay mine = dayWithSubgroupChoices(day, SubgroupChoices{{u"Базы данных"_s, u"2 подгруппа"_s}});
    EXPECT_EQ(mine.id, 7);
    EXPECT_EQ(mine.ownerStudentId, kelmor::testing::ownerOf(48213));
    EXPECT_EQ(mine.dateStr.value(), u"14.10.2024"_s);
    EXPECT_EQ(mine.weekday.value(), u"понедельник"_s);
    EXPECT_EQ(mine.lessons, (QList<TimetableLesson>{day.lessons[1], day.lessons[2]}));
}

TEST(TimetableSubgroupsTest, SubjectsWithTwoOrMoreSubgroupsAreListedInOrderOfAppearance)
{
    TimetableDay monday;
    monday.lessons = {lesson(u"Физика"_s, u"Лабораторная, 2"_s), lesson(u"Химия"_s, u"Практика, 1"_s),
                      lesson(u"Базы данных"_s, u"Лаб., б"_s)};
    TimetableDay tuesday;
    // Subgroups are collected across days: "Физика" has 2, then 1, then 2 again, and ends as 1, 2.
    // "Химия" has only one subgroup and drops out. The missing subject and " " both give the empty
    // key, and although they bring two subgroups together, no entry for them is expected.
    tuesday.lessons = {lesson(u"Физика  "_s, u"Лабораторная, 1"_s), lesson(u"Физика"_s, u"Лабораторная, 2"_s),
                       lesson(u"Базы данных"_s, u"Лаб., а"_s), lesson(std::nullopt, u"Лаб., 1"_s),
                       lesson(u" "_s, u"Лаб., 2"_s), lesson(u"Химия"_s, u"Лекция"_s)};
    const SubgroupsBySubject expected{{u"Физика"_s, {u"1"_s, u"2"_s}}, {u"Базы данных"_s, {u"а"_s, u"б"_s}}};
    EXPECT_EQ(subgroupsBySubject({monday, tuesday}), expected);
    EXPECT_TRUE(subgroupsBySubject({}).isEmpty());
}

} // namespace
