#include "features/settings/settings_state.h"
#include "features/timetable/timetable_subgroups.h"

#include <gtest/gtest.h>

using namespace kelmor;
using namespace Qt::Literals::StringLiterals;

namespace {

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
    EXPECT_EQ(applySubgroupChoices(lessons, choices),
              (QList<TimetableLesson>{lessons[0], lessons[2], lessons[4], lessons[6], lessons[7], lessons[8]}));

    // A choice no lesson has hides every lesson of the subject that has a subgroup.
    EXPECT_EQ(applySubgroupChoices(lessons, SubgroupChoices{{u"Физика"_s, u"9"_s}}),
              (QList<TimetableLesson>{lessons[0], lessons[1], lessons[2], lessons[3], lessons[4], lessons[5],
                                      lessons[7], lessons[8]}));

    // Without choices the very same list comes back.
    const QList<TimetableLesson> same = applySubgroupChoices(lessons, SubgroupChoices());
    EXPECT_TRUE(same.isSharedWith(lessons));
}

} // namespace
