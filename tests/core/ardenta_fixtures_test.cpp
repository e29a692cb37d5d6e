// The canned university API replies of the sandbox read through the application's readers
// and tell one consistent story about one student.

#include "core/network/models/api_dates.h"
#include "core/network/models/auth_models.h"
#include "core/network/models/calendar_models.h"
#include "core/network/models/course_semester.h"
#include "core/network/models/exam_models.h"
#include "core/network/models/grant_models.h"
#include "core/network/models/portfolio_models.h"
#include "core/network/models/progress_models.h"
#include "core/network/models/social_models.h"
#include "core/network/models/student_models.h"
#include "sandbox/fixtures.h"
#include "support/printers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QMap>
#include <QSet>

#include <algorithm>
#include <string>

namespace kelmor {
namespace {

// A missing parse result is recorded as a failure without stopping the test, and a default Json
// goes back, so the reader that gets it still runs and may add a failure of its own.
Json fixture(const char *name)
{
    const std::string text = sandbox::readFixture(std::string("ardenta/") + name);
    auto value = json::parse(QByteArray::fromStdString(text));
    if (!value)
        ADD_FAILURE() << name << " is not JSON";
    return value.value_or(Json());
}

// Unwraps a read result, or records the error text under the fixture's name and returns a default
// T. A function that returns a value can't use the fatal ASSERT macros, so callers must check
// HasFailure() before they rely on what they got.
template <typename T>
T readOrFail(const char *name, const ModelResult<T> &read)
{
    if (read.isError()) {
        ADD_FAILURE() << name << ": " << read.error().toString().toStdString();
        return T();
    }
    return read.value();
}

// M must offer a static listFromJson that takes a Json and yields a result holding a vector of M.
// A failed read comes back as an empty vector.
template <typename M>
std::vector<M> list(const char *name)
{
    return readOrFail(name, M::listFromJson(fixture(name)));
}

TEST(ArdentaFixtures, EveryReplyReadsAndTheyAgreeOnOneStudent)
{
    const auto profiles = list<StudentProfile>("profiles.json");
    const StudentInfo info = readOrFail("student_info.json", StudentInfo::fromJson(fixture("student_info.json")));
    const auto emails = list<StudentEmail>("emails.json");
    const auto semesters = list<CourseSemester>("course_semesters.json");
    const auto exams = list<ApiExamItem>("exams_semester_5.json");
    const auto grades = list<ProgressSemestrWithAtt>("progress_semester_5.json");
    const auto pastGrades = list<ProgressSemestrWithAtt>("progress_semester_4.json");
    const auto pastExams = list<ApiExamItem>("exams_semester_4.json");
    const auto portfolio = list<ApiPortfolioDirectionView>("portfolio.json");
    const auto pgas = readOrFail("pgas_request.json",
                                 ApiPGASRequestPeriodAndRequest::fromJson(fixture("pgas_request.json")));
    const auto grants = list<ApiGrant>("grants.json");
    const auto payments = list<ApiGrantPayment>("grant_payments.json");
    const auto social = list<ApiSocialRequest>("social_requests.json");
    // All reads run before this stop, so one run names every broken reply. Going on after a failed
    // read would index into empty vectors below.
    ASSERT_FALSE(HasFailure());

    // One student in one group.
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].studentId, 48213);
    EXPECT_EQ(profiles[0].group, info.groupName);
    ASSERT_TRUE(info.emails.has_value());
    ASSERT_EQ(info.emails->size(), emails.size());
    EXPECT_TRUE(emails[0].primary);
    // The list must end with the current semester, because its last entry is compared with the
    // student's own semester and course numbers.
    EXPECT_EQ(semesters.back().numSemestr, info.semestrNum);
    EXPECT_EQ(semesters.back().numCourse, info.courseNum);

    // Every exam of the session is a graded subject of the semester, by its subject item.
    QMap<qint64, QString> subjects;
    for (const auto &subject : grades)
        subjects.insert(subject.workPlanSubjectItemId.value_or(0), subject.subjectName.value_or(QString()));
    // Storage keys must differ from exam to exam. The set swallows duplicates, so its size falls
    // below the number of exams if two of them share a key.
    QSet<int> keys;
    int scheduled = 0;
    for (const ApiExamItem &exam : exams) {
        // The two fallbacks differ on purpose in effect: a graded subject without an id is stored
        // under 0, while an exam without one looks up -1, so two missing ids don't pair up.
        EXPECT_EQ(subjects.value(exam.workPlanSubjectItemId.value_or(-1)), exam.subjectName);
        keys.insert(exam.storageKey());
        // Both ends of the session are dereferenced below, so their absence has to end the test
        // here.
        ASSERT_TRUE(exam.sessionBegin && exam.sessionEnd);
        if (!exam.examDate) {
            EXPECT_EQ(exam.location(), std::nullopt); // not scheduled yet
            continue;
        }
        ++scheduled;
        // Written as "not before" and "not after", the check lets an exam fall exactly on either
        // end of the session.
        EXPECT_TRUE(!exam.examDate->isBefore(*exam.sessionBegin) && !exam.examDate->isAfter(*exam.sessionEnd));
        EXPECT_TRUE(exam.location().has_value());
    }
    // Exactly one exam must still be without a date, so that both branches of the loop are
    // exercised.
    EXPECT_EQ(scheduled, int(exams.size()) - 1);
    EXPECT_EQ(keys.size(), qsizetype(exams.size()));
    for (const auto &subject : pastGrades)
        EXPECT_TRUE(subject.markValue.has_value());
    // The past session's exams were held on the days their marks were given.
    ASSERT_EQ(pastExams.size(), 2u);
    for (const ApiExamItem &exam : pastExams) {
        const auto subject = std::find_if(pastGrades.begin(), pastGrades.end(), [&exam](const auto &graded) {
            return graded.workPlanSubjectItemId == exam.workPlanSubjectItemId;
        });
        // A fatal check, since the iterator is dereferenced right after it.
        ASSERT_NE(subject, pastGrades.end());
        EXPECT_EQ(subject->subjectName, exam.subjectName);
        ASSERT_TRUE(exam.examDate && subject->markDate);
        // Ten characters cover a date written as yyyy-MM-dd, so the exam and its mark may differ
        // in the time of day but not in the day.
        EXPECT_EQ(exam.examDate->toString().left(10), subject->markDate->left(10));
    }

    EXPECT_EQ(pgas.statusName(), QStringLiteral("Рассмотрена"));
    // The request is matched with the first portfolio direction only, so the order of entries in
    // portfolio.json matters.
    EXPECT_EQ(pgas.directionName(), portfolio[0].direction);
    ASSERT_TRUE(portfolio[0].works.has_value());
    EXPECT_EQ(portfolio[0].works->front().statusName(), QStringLiteral("Одобрено"));
    EXPECT_FALSE(grants.empty());
    EXPECT_FALSE(payments.empty());
    EXPECT_FALSE(social.empty());
}

TEST(ArdentaFixtures, TheCalendarWeekRunsFromTheSundayBeforeToTheMondayAfter)
{
    const auto days = list<ApiCalendarView>("calendar_week.json");
    const auto weekTypes = list<ApiCalendarEventExists>("calendar_event_exists.json");
    const auto grades = list<ProgressSemestrWithAtt>("progress_semester_5.json");
    ASSERT_FALSE(HasFailure());

    QSet<QString> gradedSubjects;
    for (const auto &subject : grades)
        gradedSubjects.insert(subject.subjectName.value_or(QString()));

    // Pins the length first, so that front() and back() further down have something to refer to.
    ASSERT_EQ(days.size(), 9u);
    int lessons = 0;
    for (std::size_t i = 0; i < days.size(); ++i) {
        const ApiCalendarView &day = days[i];
        ASSERT_TRUE(day.date.has_value());
        // Days must be consecutive and in order: index 0 is Sunday 13 October 2024 and index 8 is
        // Monday 21 October.
        EXPECT_EQ(day.date->toString(), DateTime::local(2024, 10, 13 + int(i)).toString());
        for (const ApiCalendarEvent &event : day.events) {
            ++lessons;
            // Adds the lesson's description to any failure message from this pass of the loop,
            // which otherwise wouldn't show which lesson was wrong.
            SCOPED_TRACE(event.fullDescription.value_or(QString()).toStdString());
            ASSERT_TRUE(event.date.has_value());
            // Comparing the day of the month is enough here, as the nine days run from 13 to 21
            // within one month.
            EXPECT_EQ(event.date->day(), day.date->day());
            // The displayed time must begin with the event's own clock time, five characters long,
            // so the text and the date can't drift apart.
            EXPECT_EQ(formatClockTime(event.date), event.timeDisplay()->left(5));
            // Ties the calendar to the grades: a lesson may only name a subject that the semester
            // 5 progress reply also lists.
            EXPECT_TRUE(gradedSubjects.contains(*event.subject()));
            EXPECT_TRUE(event.teacherName() && event.roomDisplay() && event.typeDisplay());
        }
    }
    EXPECT_TRUE(days.front().events.empty());
    EXPECT_FALSE(days.back().events.empty());
    // Counts lessons over all nine days, the closing Monday included, so adding or removing one in
    // the fixture means changing this number.
    EXPECT_EQ(lessons, 20);

    ASSERT_EQ(weekTypes.size(), 7u);
    for (const auto &type : weekTypes)
        EXPECT_EQ(type.weekTypeName, QStringLiteral("Красная неделя"));
}

} // namespace
} // namespace kelmor
