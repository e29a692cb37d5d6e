// The course bridge's pure parts: the subject-course matcher, the course score and the
// deadline values.

#include "features/eos_bridge/eos_bridge_models.h"
#include "features/eos_bridge/moodle_course_score.h"
#include "features/eos_bridge/subject_course_matcher.h"

#include <gtest/gtest.h>

#include <QLocale>

using namespace kelmor;
using namespace Qt::StringLiterals;

namespace {

// Sets the fields the matcher tests vary and leaves the rest at their defaults. A course's
// semester and specialty have no parameter here: they reach the matcher through the text of
// fullname, so a case that needs them writes the bracketed prefix there.
Course matcherCourse(qint64 id, const QString &fullname, const QStringList &teachers = {})
{
    Course course;
    course.id = id;
    course.fullname = fullname;
    // The contact's first field, its profile address, stays empty because teachers are compared by
    // name.
    for (const QString &teacher : teachers)
        course.contacts.append(CourseContact{QString(), teacher});
    return course;
}

// "<id> <score> <reason>·<reason>" per candidate, best first, joined by " | ".
QString describeCandidates(const QList<CourseCandidate> &candidates)
{
    // Two fixed decimals let sums of fractions be compared as text, without failing on the last
    // bits of a double. The order of the list is kept, so one string checks scores, reasons and
    // ranking together.
    QStringList parts;
    for (const CourseCandidate &candidate : candidates)
        parts << QString::number(candidate.course.id) + u' ' + QString::number(candidate.score, 'f', 2) + u' '
                     + candidate.reasons.join(u'·');
    return parts.join(u" | "_s);
}

} // namespace

// The expected scores are sums. An equal name gives 1.00, a name contained in the other 0.80, and
// otherwise 0.70 is multiplied by the share of common stems among all distinct stems of both
// names. An exact teacher adds 0.30, a similar one 0.15 and the same semester 0.15, while another
// semester takes away 0.40 and another specialty 0.20. So an equal name with an exact teacher in
// another semester gives 1.00 + 0.30 - 0.40 = 0.90.
TEST(SubjectCourseMatcherTest, RanksAndChoosesByTheNameThenTeacherSemesterAndSpecialty)
{
    struct Case {
        const char *name;
        QString subject;
        QStringList teachers;
        // Semester and specialty belong to the matcher, the teachers to the subject. With no
        // specialty given, the one in a course's prefix costs nothing.
        std::optional<qint64> semester;
        std::optional<QString> specialty;
        QList<Course> courses;
        QString ranked;
        // Zero can stand for no choice because the courses in the table are numbered from 1.
        qint64 chosen; // 0: nothing chosen
        // False blocks the choice but not the ranking: the last case still lists its course at
        // 1.00.
        std::optional<bool> inMoodle = std::nullopt;
    };
    const QString db = u"Базы данных"_s;
    // "Математический анализ" shares one of five distinct stems with the long subject name, 0.70 /
    // 5 = 0.14, too little to be listed. A matching teacher lifts it to 0.44, yet a course with no
    // common stem stays out even with that teacher. For the choice, 0.80 is too low and 0.90 is
    // enough, and the best must also stand apart from the second: 1.30 against 1.00 is chosen,
    // 1.00 against 1.00 is not.
    const Case cases[] = {
        {"stop words and a short word leave one stem each side", u"Основы программирования"_s, {}, {}, {},
         {matcherCourse(1, u"Введение в программирование"_s)}, u"1 0.70 Похожее название"_s, 0},
        {"containment counts from five characters; below that the stems decide", u"Химия"_s, {}, {}, {},
         {matcherCourse(1, u"Химия и жизнь"_s), matcherCourse(2, u"Органическая химия"_s)},
         u"1 0.80 Похожее название | 2 0.80 Похожее название"_s, 0},
        {"four characters never contain", u"Сети"_s, {}, {}, {}, {matcherCourse(1, u"Компьютерные сети"_s)},
         u"1 0.35 Похожее название"_s, 0},
        {"the same semester adds, another one takes away", db, {}, 5, {},
         {matcherCourse(1, u"(09.03.01_Информатика_3 сем) Базы данных"_s),
          matcherCourse(2, u"(09.03.01_Информатика_5 сем) Базы данных"_s)},
         u"2 1.15 Совпадает название·5 семестр | 1 0.60 Совпадает название·Другой семестр (3)"_s, 2},
        {"another semester and another specialty", db, {}, 5, u"09.03.02"_s,
         {matcherCourse(1, u"(09.03.01_Информатика_3 сем) Базы данных"_s)},
         u"1 0.40 Совпадает название·Другой семестр (3)·Другая специальность"_s, 0},
        {"an exact teacher lifts another semester to exactly 0.9", db, {u"Соколов О. В."_s}, 5, u"09.03.01"_s,
         {matcherCourse(1, u"(09.03.01_Информатика_4 сем) Базы данных"_s, {u"Соколов Олег Викторович"_s})},
         u"1 0.90 Совпадает название·Совпадает преподаватель·Другой семестр (4)"_s, 1},
        {"the surname alone is a similar teacher", db, {u"Соколов О.В."_s}, {}, {},
         {matcherCourse(1, db, {u"Соколов Игорь Петрович"_s})},
         u"1 1.15 Совпадает название·Похожий преподаватель"_s, 1},
        {"two equal names: nothing is chosen, the catalogue's order stays", db, {}, {}, {},
         {matcherCourse(1, db), matcherCourse(2, u"Базы данных (2023/2024)"_s)},
         u"1 1.00 Совпадает название | 2 1.00 Совпадает название"_s, 0},
        {"a teacher separates two equal names", db, {u"Громов А. И."_s}, {}, {},
         {matcherCourse(1, db), matcherCourse(2, db, {u"Громов Артём Игоревич"_s})},
         u"2 1.30 Совпадает название·Совпадает преподаватель | 1 1.00 Совпадает название"_s, 2},
        {"0.2 and below is no candidate; an empty course name never is", u"Теория вероятностей и математическая статистика"_s,
         {}, {}, {},
         {matcherCourse(1, u"Математический анализ"_s), matcherCourse(2, u"«—» (2023/2024)"_s),
          matcherCourse(3, u"Математика и статистика"_s)},
         u"3 0.35 Похожее название"_s, 0},
        {"a teacher adds to a weak name but never makes a candidate alone", u"Теория вероятностей и математическая статистика"_s,
         {u"Никитина Е. Ю."_s}, {}, {},
         {matcherCourse(1, u"Математический анализ"_s, {u"Никитина Елена Юрьевна"_s}),
          matcherCourse(2, u"Иностранный язык"_s, {u"Никитина Елена Юрьевна"_s})},
         u"1 0.44 Похожее название·Совпадает преподаватель"_s, 0},
        {"a prefix elsewhere than at the start is no prefix", db, {}, 5, u"09.03.02"_s,
         {matcherCourse(1, u"Базы данных (09.03.01_Информатика_3 сем)"_s)}, u"1 0.80 Похожее название"_s, 0},
        {"a subject the cabinet keeps out of Moodle is never chosen", db, {}, {}, {}, {matcherCourse(1, db)},
         u"1 1.00 Совпадает название"_s, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Semester and specialty are fixed at construction, so the matcher has to be built anew
        // for each case.
        const SubjectCourseMatcher matcher(c.semester, c.specialty);
        const CabinetSubject subject{c.subject, c.teachers, c.inMoodle};
        // Ranking and choice are checked apart because a filled ranking often goes with no choice.
        // A changed weight shows up here, a changed bar for choosing shows up in the check below.
        EXPECT_EQ(describeCandidates(matcher.rank(subject, c.courses)), c.ranked);
        const std::optional<CourseCandidate> chosen = matcher.autoMatch(subject, c.courses);
        EXPECT_EQ(chosen ? chosen->course.id : 0, c.chosen);
    }
}

TEST(SubjectCourseMatcherTest, StemsPrefixesAndPersonNames)
{
    // "Введение" is a stop word and "ИТ" is too short to count. Longer words are cut to five
    // letters, "данных" to "данны", so that case endings don't matter, while the four letters of
    // "базы" stay whole. The result is a set, so word order and repeats have no effect.
    EXPECT_EQ(SubjectCourseMatcher::stems(u"Введение в анализ и базы данных для ИТ"_s),
              (QSet<QString>{u"анали"_s, u"базы"_s, u"данны"_s}));
    // A name made of nothing but stop words and short words has no stems, so it offers nothing to
    // compare by stem.
    EXPECT_TRUE(SubjectCourseMatcher::stems(u"Основы и на по"_s).isEmpty());

    // A prefix needs a code of three two-digit groups, a non-empty middle part between
    // underscores, then the semester number and a lower-case "сем". Spaces before the bracket, a
    // missing space before "сем" and a tail such as "_доп" are accepted. A near miss gives no
    // prefix at all instead of a partly filled one.
    const struct {
        QString fullName;
        std::optional<CoursePrefix> prefix;
    } prefixes[] = {
        {u"(09.03.01_Информатика_3 сем) Базы данных"_s, CoursePrefix{u"09.03.01"_s, 3}},
        {u"  (09.03.04_Программная инженерия_12сем_доп) Практикум"_s, CoursePrefix{u"09.03.04"_s, 12}},
        {u"(09.03.01 5 сем) Базы данных"_s, std::nullopt},
        {u"(09.03.01__3 сем) Базы данных"_s, std::nullopt},
        {u"(09.03.01_Информатика_3 СЕМ) Базы данных"_s, std::nullopt},
        {u"(9.03.01_Информатика_3 сем) Базы данных"_s, std::nullopt},
    };
    for (const auto &p : prefixes)
        EXPECT_EQ(CoursePrefix::parse(p.fullName), p.prefix) << p.fullName.toStdString();

    // The comparison isn't symmetric: a is the possibly shortened name, b the fuller one. The
    // first words must be equal as surnames, and each further word of a must begin the word of b
    // in the same place. "О." begins "Олег", but "Олег" doesn't begin "О.", so swapping the
    // arguments changes the answer. Case and ё/е are ignored, and a second initial without a
    // counterpart in b fails the match.
    const struct {
        QString a;
        QString b;
        bool matches;
    } names[] = {
        {u"Соколов О. В."_s, u"Соколов Олег Викторович"_s, true},
        {u"Соколов Олег Викторович"_s, u"Соколов О. В."_s, false},
        {u"Соколов С."_s, u"Соколов Сергей"_s, true},
        {u"С. Соколов"_s, u"Соколов Сергей"_s, false},
        {u"Соколов"_s, u"Соколова Вера"_s, false},
        {u"Семёнов А.А."_s, u"семенов Андрей Аркадьевич"_s, true},
        {u"Семенов А. А."_s, u"Семенов Андрей"_s, false},
        {u" . "_s, u"Семенов"_s, false},
    };
    for (const auto &n : names)
        EXPECT_EQ(teacherNameMatches(n.a, n.b), n.matches) << n.a.toStdString() << " / " << n.b.toStdString();

    // Commas and semicolons both separate names, and the trailing comma leaves no empty entry
    // behind. Spaces inside a name are kept.
    EXPECT_EQ(splitTeacherNames(u"Соколов О.В.; Белов Е.Д., "_s), (QStringList{u"Соколов О.В."_s, u"Белов Е.Д."_s}));
    EXPECT_TRUE(splitTeacherNames(u" ;, "_s).isEmpty());
    EXPECT_TRUE(splitTeacherNames(std::nullopt).isEmpty());
}

namespace {

// An empty module marks a total instead of an activity. The default name is the one that makes
// such an item the total of the whole course; another name, as in the category case, doesn't.
MoodleGradeItem scoreItem(const QString &module, std::optional<double> raw, double max,
                          const QString &name = u"Итоговая оценка"_s)
{
    MoodleGradeItem item;
    item.itemname = name;
    item.itemmodule = module;
    item.graderaw = raw;
    item.grademax = max;
    return item;
}

} // namespace

TEST(MoodleCourseScoreTest, ActivitiesCountBeforeTheCourseTotal)
{
    // 90 of 100 is far from the activities' sums, so a total that leaked into them would show in
    // the label and in max.
    const MoodleGradeItem total = scoreItem(QString(), 90, 100);
    // The maximum counts ungraded activities too: 8 + 5 points stand against 10 + 10 + 10, hence
    // "13 из 30" with two of three graded. One activity is enough to set the course total aside,
    // even when it has no grade yet. A label taken from a total leaves both counts at zero.
    const struct {
        const char *name;
        QList<MoodleGradeItem> items;
        QString label;
        double max;
        int graded;
        int activities;
    } cases[] = {
        {"activities against a course total",
         {scoreItem(u"assign"_s, 8, 10, u"Лаб 1"_s), total, scoreItem(u"quiz"_s, 5, 10, u"Тест"_s),
          scoreItem(u"assign"_s, std::nullopt, 10, u"Лаб 2"_s)},
         u"13 из 30"_s, 30, 2, 3},
        {"nothing graded, the course total notwithstanding",
         {scoreItem(u"assign"_s, std::nullopt, 10, u"Лаб 1"_s), total}, u"—"_s, 10, 0, 1},
        {"only a course total", {scoreItem(QString(), 42.5, 100)}, u"42.5 из 100"_s, 100, 0, 0},
        {"two course totals: the later one", {total, scoreItem(QString(), 20, 50)}, u"20 из 50"_s, 50, 0, 0},
        {"a category total counts nowhere", {scoreItem(QString(), 5, 10, u"Категория"_s)}, u"—"_s, 0, 0, 0},
        {"nothing at all", {}, u"—"_s, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const MoodleCourseScore score = summarizeMoodleGrades(c.items);
        EXPECT_EQ(score.label(), c.label);
        EXPECT_EQ(score.max, c.max);
        EXPECT_EQ(score.gradedCount, c.graded);
        EXPECT_EQ(score.activityCount, c.activities);
    }
    // An item with no fields set passes as a course total. In the next check the module decides:
    // an activity isn't a total even under the total's name.
    EXPECT_TRUE(isMoodleCourseTotal(MoodleGradeItem{}));
    EXPECT_FALSE(isMoodleCourseTotal(scoreItem(u"assign"_s, 1, 1)));

    // A full stop whatever the locale.
    const QLocale before;
    // The Russian locale writes a decimal comma, so formatting through the default locale would
    // turn 7.5 into "7,5" and fail below.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    EXPECT_EQ(MoodleCourseScore::number(12.0), u"12"_s);
    EXPECT_EQ(MoodleCourseScore::number(7.5), u"7.5"_s);
    // Fractions are rounded to one digit, whole numbers carry none, and large values such as 1e15
    // are written out without an exponent.
    EXPECT_EQ(MoodleCourseScore::number(8.333), u"8.3"_s);
    EXPECT_EQ(MoodleCourseScore::number(-3.0), u"-3"_s);
    EXPECT_EQ(MoodleCourseScore::number(1e15), u"1000000000000000"_s);
    // The default locale is shared by the whole process, so it has to be put back for the tests
    // that run afterwards. The checks above are EXPECTs, which don't leave the test early.
    QLocale::setDefault(before);
}

namespace {

// Only course, time and name differ between the deadlines built here; the address, module and
// instance are filler.
EosDeadline deadlineAt(qint64 courseId, const DateTime &at, const QString &name = u"Лабораторная работа"_s)
{
    return EosDeadline{courseId, name, at, u"https://eos.example/mod/assign/view.php?id=1"_s, u"assign"_s, 6601};
}

} // namespace

TEST(EosDeadlineTest, ReadsEventsAndItsOwnFormToTheMillisecond)
{
    // The odd 123 milliseconds would be lost if the value passed through whole seconds on its way.
    const DateTime at = DateTime::fromMillisecondsSinceEpoch(1729101599123);
    EosDeadline quiz{2105, u"Тест 1. Модель OSI"_s, at, u"https://eos.example/q"_s, u"quiz"_s, 9121};
    const Json written = quiz.toJson();
    // Comparing the dumped text fixes the key names, their order and the time as a plain integer,
    // none of which the round trip below would notice.
    EXPECT_EQ(QString::fromUtf8(json::dump(written)),
              uR"({"courseId":2105,"name":"Тест 1. Модель OSI","at":1729101599123,"url":"https://eos.example/q","module":"quiz","instance":9121})"_s);
    const ModelResult<std::optional<EosDeadline>> read = EosDeadline::fromJson(written);
    // Success alone isn't enough: a readable document may still hold no deadline, and the lines
    // below dereference the inner value.
    ASSERT_TRUE(read.isOk() && read.value());
    EXPECT_EQ(*read.value(), quiz);
    EXPECT_EQ(read.value()->at.millisecondsSinceEpoch(), 1729101599123);
    EXPECT_TRUE(quiz.isQuiz());
    quiz.module.reset();
    quiz.instance.reset();
    EXPECT_FALSE(quiz.isQuiz());
    EXPECT_EQ(EosDeadline::fromJson(quiz.toJson()).value(), quiz) << "null module and instance come back as nothing";

    // Three outcomes are kept apart. Without an object holding a whole-number courseId and at
    // there is no deadline, but no error either. A module or instance of the wrong type is an
    // error. The name is lenient: a number is turned into text and a missing one becomes empty.
    const struct {
        const char *text;
        const char *outcome; // "none", "error" or the name read
    } forms[] = {
        {R"([1])", "none"},
        {R"({"courseId":1})", "none"},
        {R"({"courseId":1,"at":"1729101599123"})", "none"},
        {R"({"courseId":1.5,"at":1})", "none"},
        {R"({"courseId":1,"at":1,"name":5})", "5"},
        {R"({"courseId":1,"at":1})", ""},
        {R"({"courseId":1,"at":1,"module":7})", "error"},
        {R"({"courseId":1,"at":1,"instance":"9"})", "error"},
        {R"({"courseId":1,"at":1,"instance":9.5})", "error"},
    };
    for (const auto &f : forms) {
        SCOPED_TRACE(f.text);
        const ModelResult<std::optional<EosDeadline>> deadline = EosDeadline::fromJson(*json::parse(QByteArray(f.text)));
        // The error is asked for first, because value() may be read only on a successful result.
        const QString outcome = deadline.isError() ? u"error"_s : !deadline.value() ? u"none"_s : deadline.value()->name;
        EXPECT_EQ(outcome, QString::fromUtf8(f.outcome));
    }

    CalendarEvent event;
    event.name = u"Контрольная работа 1"_s;
    event.courseId = 2103;
    // Event times are in seconds, deadlines in milliseconds: 1729000000 becomes 1729000000000.
    event.timestart = 1729000000;
    event.modulename = u"assign"_s;
    event.instance = 6631;
    const std::optional<EosDeadline> fromStart = EosDeadline::fromEvent(event);
    ASSERT_TRUE(fromStart);
    EXPECT_EQ(fromStart->at, DateTime::fromMillisecondsSinceEpoch(1729000000000)) << "without a sort time the start counts";
    EXPECT_FALSE(fromStart->at.isUtc());
    // Once set, the sort time wins over the start, which still holds its earlier value.
    event.timesort = 1729100000;
    EXPECT_EQ(EosDeadline::fromEvent(event)->at.millisecondsSinceEpoch(), 1729100000000);
    event.courseId = 0;
    EXPECT_FALSE(EosDeadline::fromEvent(event)) << "an event without a course";
    // The course is restored so that the missing times are the sole reason for the empty result.
    event.courseId = 2103;
    event.timesort = 0;
    event.timestart = 0;
    EXPECT_FALSE(EosDeadline::fromEvent(event));
}

TEST(EosBridgeDataTest, UpcomingAndNextDeadlineKeepStrictBounds)
{
    const DateTime now = DateTime::local(2024, 10, 16, 12, 0);
    const DateTime week = now.add(days(7));
    EosBridgeData data;
    // The entries sit exactly on both bounds and one millisecond to either side of now, in order
    // of time. "now" and "week" drop out because a deadline must lie after now and before now plus
    // seven days.
    data.deadlines = {deadlineAt(1, now.subtract(milliseconds(1)), u"past"_s), deadlineAt(1, now, u"now"_s),
                      deadlineAt(2, now.add(milliseconds(1)), u"soon"_s),
                      deadlineAt(1, week.subtract(milliseconds(1)), u"last"_s), deadlineAt(1, week, u"week"_s)};
    QStringList names;
    for (const EosDeadline &deadline : data.upcoming(now))
        names << deadline.name;
    EXPECT_EQ(names, (QStringList{u"soon"_s, u"last"_s}));
    // Course 1 skips "past" and "now", and "soon" belongs to course 2. Moving the clock two
    // milliseconds back puts "past" one millisecond ahead, so it comes first.
    EXPECT_EQ(data.nextDeadline(1, now)->name, u"last"_s);
    EXPECT_EQ(data.nextDeadline(1, now.subtract(milliseconds(2)))->name, u"past"_s);
    EXPECT_FALSE(data.nextDeadline(3, now));

    data.courses = {matcherCourse(7, u"Базы данных"_s)};
    data.links = {{u"a"_s, SubjectLink{{u"A"_s, {}, {}}, CourseLinkState::unlinked, {}, {}}},
                  {u"b"_s, SubjectLink{{u"B"_s, {}, {}}, CourseLinkState::notFound, {}, {}}},
                  {u"c"_s, SubjectLink{{u"C"_s, {}, {}}, CourseLinkState::unlinked, {}, {}}}};
    // "B" is left out: notFound has no course either, but it isn't counted as unlinked.
    EXPECT_EQ(data.unlinkedCount(), 2);
    const EosBridgeData copy = data.copyWith({});
    EXPECT_TRUE(copy.deadlines.isEmpty());
    EXPECT_EQ(copy.copyWith(data.deadlines), data) << "only the deadlines differ";
    // The state's name is "auto", not the enumerator's spelling.
    EXPECT_EQ(courseLinkStateName(CourseLinkState::automatic), u"auto"_s);
}
