/*
 * Checks the app's stored collections on a real object store: their names, properties and indexes,
 * which keys replace a row, how values read back, and what queries return. The fixture opens a
 * store with all registered schemas in a temporary directory, and its helpers write a row in a
 * transaction, count rows and read one back by id. Rows are tied to owners made from small
 * numbers, and several tests store the same key for two owners to show that one never reaches the
 * other's rows. The table of schemas and the cleaning of message text are tested without a store.
 */
#include "core/storage/app_database_provider.h"
#include "core/storage/collection.h"
#include "core/storage/database_maintenance.h"
#include "features/achievements/achievements_schema.h"
#include "features/education/education_schema.h"
#include "features/elearning/messenger/messenger_schema.h"
#include "features/offline_courses/offline_course_schema.h"
#include "features/exams/exams_schema.h"
#include "features/grades/grades_schema.h"
#include "features/grants/grants_schema.h"
#include "features/profile/profile_schema.h"
#include "features/semesters/semester_schema.h"
#include "features/social_docs/social_docs_schema.h"
#include "features/timetable/timetable_schema.h"

#include "support/owner_ids.h"
#include "support/sample_records.h"
#include "support/scoped_time_zone.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelmor;
using namespace kelmor::storage;

namespace {

// NaN is unequal to itself, so values stored from this are checked with isnan or as absent, not
// with ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each test opens its own store in its own directory, so the row counts start from zero.
class AppCollectionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto opened = ObjectStore::open(dir.path(), QStringLiteral("app-collections"), appCollectionSchemas());
        ASSERT_TRUE(opened) << opened.error().toString().toStdString();
        store = opened.value();
    }
    // The directory is a member and is destroyed only after TearDown, so the store is closed while
    // its files still exist.
    void TearDown() override { store->close(); }

    // Writes one row in its own transaction. The row is taken by non-const reference because the
    // store fills in its id, so loops over several rows copy each one first.
    template <typename T>
    void put(T &row)
    {
        auto r = store->writeTxn([&]() { return store->collection<T>().put(row); });
        ASSERT_TRUE(r) << r.error().toString().toStdString();
    }

    // Counts the rows of all owners together.
    template <typename T>
    qint64 count()
    {
        return store->collection<T>().count().value();
    }

    // Reads the stored copy by the row's id, so the row must have gone through put() before.
    template <typename T>
    T back(const T &row)
    {
        return store->collection<T>().get(row.id).value().value();
    }

    kelmor::testing::TempAppDir dir;
    std::shared_ptr<ObjectStore> store;
};

// The date is the key text and is stored as given. The weekday is the same for any date, since no
// check depends on it.
TimetableDay day(qint64 owner, const char *date)
{
    TimetableDay d;
    d.ownerStudentId = kelmor::testing::ownerOf(owner);
    d.dateStr = QString::fromLatin1(date);
    d.weekday = QStringLiteral("понедельник");
    return d;
}

TEST(AppCatalogueTest, CollectionsPropertiesAndIndexesAreTheStoredOnes)
{
    struct Entry {
        const char *collection;
        const char *properties; // in index order
        const char *indexes;    // name(unique marker)
    };
    // The rows follow the order of appCollectionSchemas() and are compared by index. A collection
    // that is added, moved or renamed has to be changed here as well, as does a property or an
    // index.
    const QList<Entry> catalogue = {
        {"DatabaseMaintenance", "ownerCleanupVersion", ""},
        {"TimetableDay", "dateStr lessons ownerStudentId weekday", "ownerStudentId dateStr_ownerStudentId!"},
        {"GradeSubject",
         "attestations controlType currentBall displayMode inMoodle isOutOfSession markDate markDescription markIcon "
         "markValue ownerStudentId semesterNumber subjectName totalBall totalBallExam workplanSubjectItemId",
         "ownerStudentId workplanSubjectItemId_ownerStudentId_semesterNumber! semesterNumber"},
        {"ExamItem",
         "buildingName examDate location ownerStudentId roomName semesterNumber sessionBegin sessionEnd subjectKafedra "
         "subjectName teacherFio workPlanSubjectItemId",
         "ownerStudentId workPlanSubjectItemId_ownerStudentId_semesterNumber! semesterNumber"},
        {"UserProfile",
         "academicStatus course courseNum email faculty firstName group kafedra lastName middleName ownerStudentId "
         "photoFetchedAt photoLastAttemptAt photoUrl qualification semestrNum specialty specialtyCode standardName "
         "studentNumber studyDurationMonth studyDurationYears studyForm studyFormTypeName wasTutorialShown",
         "ownerStudentId studentNumber wasTutorialShown"},
        {"GrantAssignment", "cost dateEnd dateStart direction grantId name ownerStudentId status", "ownerStudentId"},
        {"GrantPayment", "cost direction ownerStudentId paymentDate paymentId type", "ownerStudentId"},
        {"GrantCandidate", "candidateId category dateEnd journalDate name ownerStudentId", "ownerStudentId"},
        {"SocialScholarship", "category dateEnd dateRequest dateStart docId grantPeriod ownerStudentId",
         "ownerStudentId docId_ownerStudentId!"},
        {"MaterialAid", "category dateEnd dateRequest dateStart docId grantPeriod ownerStudentId",
         "ownerStudentId docId_ownerStudentId!"},
        {"AchievementDirection",
         "anketaUrl approvalPeriod directionId isPgasAccepting name ownerStudentId pgasRequestId pgasScore ratingPeriod "
         "submissionPeriod totalScore",
         "ownerStudentId directionId_ownerStudentId!"},
        {"Achievement",
         "contestName criterion dateEnd dateStart directionId documentUrl isActive note ownerStudentId score status "
         "subCriterion workId",
         "ownerStudentId workId_ownerStudentId!"},
        {"OfflineCourse", "contactsJson courseId downloadedAt fullname ownerStudentId sections shortname summary",
         "ownerStudentId courseId_ownerStudentId!"},
        {"StudyPlanItem",
         "alternativeCode baseStudyPlanId baseStudyPlanSubjectId blockName componentName componentOrder componentSName "
         "cycleName cycleSName cycleType dictComponentId dictCycleId hoursLab hoursLec hoursPrac hoursSelfWork "
         "hoursTotal investment kafedraName kafedraNameFull numBySelect numSemestr ownerStudentId subjectName "
         "subjectType subjectTypeControlName",
         "ownerStudentId"},
        {"OfflineConversation",
         "conversationId isRead lastMessageJson lastMessageTime membersJson ownerStudentId unreadCount",
         "ownerStudentId conversationId_ownerStudentId!"},
        {"OfflineMessage", "cleanText conversationId messageId ownerStudentId text timeCreated userIdFrom",
         "ownerStudentId messageId_ownerStudentId! conversationId"},
        {"CourseSemesterEntity", "blockName numCourse numSemester ownerStudentId",
         "ownerStudentId numSemester_ownerStudentId!"},
    };
    const auto &schemas = appCollectionSchemas();
    // An ASSERT, because the loop uses one index for both lists.
    ASSERT_EQ(schemas.size(), catalogue.size());
    for (qsizetype i = 0; i < schemas.size(); ++i) {
        const CollectionSchemaInfo &schema = *schemas[i];
        SCOPED_TRACE(catalogue[i].collection);
        EXPECT_EQ(schema.name, QLatin1String(catalogue[i].collection));
        QStringList properties;
        for (const PropertyInfo &p : schema.properties)
            properties << p.name;
        // Joining the names into one string makes order count too, so a moved property is a
        // difference.
        EXPECT_EQ(properties.join(u' '), QLatin1String(catalogue[i].properties));
        QStringList indexes;
        for (const IndexInfo &index : schema.indexes) {
            // An index is named after its properties, joined with an underscore, as in
            // dateStr_ownerStudentId.
            EXPECT_EQ(index.properties.join(u'_'), index.name);
            // A unique index is also a replacing one: a row with a key already stored takes the
            // old row's place instead of being refused. The tests of natural keys below build on
            // this.
            EXPECT_EQ(index.unique, index.replace);
            indexes << index.name + (index.unique ? QStringLiteral("!") : QString());
        }
        EXPECT_EQ(indexes.join(u' '), QLatin1String(catalogue[i].indexes));
    }
}

// Every registered collection has a sample in tests/support, and the store takes it.
TEST_F(AppCollectionsTest, EveryCollectionHasASampleTheStoreTakes)
{
    QStringList registered;
    for (const CollectionSchemaInfo *schema : appCollectionSchemas()) {
        // DatabaseMaintenance holds only a version number and no owner, so it has no sample per
        // owner. Comparing addresses works because schema() gives the same object as the one
        // registered.
        if (schema != &DatabaseMaintenance::schema())
            registered << schema->name;
    }
    QStringList sampled;
    for (const CollectionSchemaInfo *schema : kelmor::testing::sampledCollections())
        sampled << schema->name;
    // The two lists may be in different orders, so both are sorted. Equality then catches a
    // collection without a sample and a sample without a registered collection.
    registered.sort();
    sampled.sort();
    EXPECT_EQ(sampled, registered);

    kelmor::testing::putSampleRecords(*store, 1);
    // The same samples again for a second owner, to see whether they push out those of the first.
    kelmor::testing::putSampleRecords(*store, 2);
    for (const CollectionSchemaInfo *schema : kelmor::testing::sampledCollections()) {
        for (qint64 owner : {1, 2}) {
            QueryDefinition ofOwner;
            // The value is bound to the placeholder and not written into the condition. This works
            // for all sampled collections because each has an ownerStudentId.
            ofOwner.conditions.append({QStringLiteral("\"ownerStudentId\" = ?"), {QueryValue(owner)}});
            // Exactly one: if the second owner's row had replaced the first owner's, the count for
            // owner 1 would be 0.
            EXPECT_EQ(store->countRows(*schema, ofOwner).value(), 1) << schema->name.toStdString() << " of " << owner;
        }
    }
}

TEST_F(AppCollectionsTest, NaturalKeysReplaceOnlyWithinOneOwner)
{
    // Timetable days: one per date and owner.
    TimetableDay a1 = day(1, "01.09.2025");
    TimetableDay b1 = day(2, "01.09.2025");
    TimetableDay a2 = day(1, "01.09.2025");
    put(a1);
    put(b1);
    put(a2);
    // Three rows were put. The second of owner 1 replaced the first, and the one of owner 2 with
    // the same date stayed.
    EXPECT_EQ(count<TimetableDay>(), 2);
    // The replacement is a new row with a higher id, not an update in place, so an id kept from
    // the old row no longer leads to the day.
    EXPECT_GT(a2.id, a1.id);
    EXPECT_EQ(store->collection<TimetableDay>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(2)).findAll().value().size(), 1);

    // Grades: the key is per owner and semester; an absent work-plan item (0) never collapses.
    auto grade = [](qint64 owner, qint64 item, qint64 semester) {
        GradeSubject g;
        g.ownerStudentId = kelmor::testing::ownerOf(owner);
        g.workplanSubjectItemId = item;
        g.semesterNumber = semester;
        g.subjectName = QStringLiteral("Математика");
        g.controlType = QString();
        return g;
    };
    // Copies each row, because put() needs one it can write the id into.
    for (GradeSubject g : {grade(1, 5, 1), grade(1, 5, 1), grade(1, 5, 2), grade(2, 5, 1), grade(1, 0, 1),
                           grade(1, 0, 1)})
        put(g);
    // Six puts leave five rows. Only the repeated (1, 5, 1) replaces; another semester or owner
    // makes another key, and both rows with item 0 stay.
    EXPECT_EQ(count<GradeSubject>(), 5);
    // Owner 1 has in semester 1 the one row for item 5 and the two rows with item 0.
    EXPECT_EQ(store->collection<GradeSubject>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(1)).semesterNumberEqualTo(1).count().value(), 3);

    // Exams: the same key of one owner and semester replaces; a grade row never touches it.
    auto exam = [](qint64 owner, qint64 key) {
        ExamItem e;
        e.ownerStudentId = kelmor::testing::ownerOf(owner);
        e.workPlanSubjectItemId = key;
        e.semesterNumber = 1;
        e.subjectName = QStringLiteral("Физика");
        return e;
    };
    for (ExamItem e : {exam(1, 5), exam(1, 5), exam(2, 5)})
        put(e);
    EXPECT_EQ(count<ExamItem>(), 2);
    // The exams used the same numbers as the grades above, and the five grades are still there.
    EXPECT_EQ(count<GradeSubject>(), 5);

    // Profiles: one row per owner id; an equal (or empty) record-book number is no key.
    UserProfile p1;
    p1.id = 1;
    p1.ownerStudentId = kelmor::testing::ownerOf(1);
    p1.studentNumber = QString();
    // The copy shares the empty record-book number. The index on studentNumber is not unique, so
    // this is no conflict.
    UserProfile p2 = p1;
    p2.id = 2;
    p2.ownerStudentId = kelmor::testing::ownerOf(2);
    put(p1);
    put(p2);
    // The row keeps id 1, so this put overwrites the stored profile and the count stays at two.
    p1.firstName = QStringLiteral("Анна");
    put(p1);
    EXPECT_EQ(count<UserProfile>(), 2);
    EXPECT_EQ(back(p1).firstName, QStringLiteral("Анна"));

    // Social documents: a request id is per owner and per collection; id 0 never collapses.
    auto social = [](qint64 owner, qint64 docId) {
        SocialScholarship s;
        s.ownerStudentId = kelmor::testing::ownerOf(owner);
        s.docId = docId;
        s.category = QStringLiteral("Без категории");
        return s;
    };
    for (SocialScholarship s : {social(1, 42), social(2, 42), social(1, 42), social(1, 0), social(1, 0)})
        put(s);
    // Five puts leave four rows: request 42 once for each owner, and both rows with id 0.
    EXPECT_EQ(count<SocialScholarship>(), 4);
    // The same owner and request id as above, but in another collection.
    MaterialAid aid;
    aid.ownerStudentId = kelmor::testing::ownerOf(1);
    aid.docId = 42;
    aid.category = QStringLiteral("x");
    put(aid);
    EXPECT_EQ(count<SocialScholarship>(), 4);
    EXPECT_EQ(count<MaterialAid>(), 1);

    // Two-part keys of the other collections, and grant payments that have none.
    auto work = [](qint64 owner, qint64 id) {
        Achievement w;
        w.ownerStudentId = kelmor::testing::ownerOf(owner);
        w.workId = id;
        w.directionId = 1;
        w.contestName = QStringLiteral("c");
        w.status = QStringLiteral("s");
        w.isActive = true;
        return w;
    };
    for (Achievement w : {work(1, 9), work(1, 9), work(2, 9)})
        put(w);
    EXPECT_EQ(count<Achievement>(), 2);
    // The id is optional here: a message may have none, and then it has no key.
    auto message = [](qint64 owner, std::optional<qint64> id) {
        OfflineMessage m;
        m.ownerStudentId = kelmor::testing::ownerOf(owner);
        m.messageId = id;
        return m;
    };
    for (OfflineMessage m : {message(1, 7), message(1, 7), message(2, 7), message(1, std::nullopt),
                             message(1, std::nullopt)})
        put(m);
    // Message 7 is kept once for each owner, and the two messages without an id both stay: 1 + 1 +
    // 2 = 4.
    EXPECT_EQ(count<OfflineMessage>(), 4);
    auto semester = [](qint64 owner, qint64 n) {
        CourseSemesterEntity s;
        s.ownerStudentId = kelmor::testing::ownerOf(owner);
        s.numSemester = n;
        return s;
    };
    for (CourseSemesterEntity s : {semester(1, 3), semester(1, 3), semester(2, 3)})
        put(s);
    EXPECT_EQ(count<CourseSemesterEntity>(), 2);
    GrantPayment payment;
    payment.ownerStudentId = kelmor::testing::ownerOf(1);
    payment.paymentId = 5;
    payment.type = QStringLiteral("Стипендия");
    payment.cost = 100.0;
    // Copied before the first put, while the row has no id from the store yet. A copy made
    // afterwards would carry that id and overwrite the first row.
    GrantPayment same = payment;
    put(payment);
    put(same);
    // The collection has no unique index, so two payments with equal values are two rows.
    EXPECT_EQ(count<GrantPayment>(), 2);
}

TEST_F(AppCollectionsTest, TimetableLookupsKeepPositionsAndStayWithTheOwner)
{
    TimetableDay stored = day(1, "01.09.2025");
    TimetableLesson lesson;
    lesson.subject = QStringLiteral("Алгебра");
    lesson.room = QStringLiteral("101, корпус 2");
    lesson.rawRoom = QStringLiteral("101");
    lesson.rawBuilding = QStringLiteral("корпус 2");
    // The second lesson is left empty to show that it keeps its place in the day.
    stored.lessons = {lesson, TimetableLesson{}};
    TimetableDay other = day(2, "02.09.2025");
    // A stored day with no lessons must not look like a day that is not stored.
    TimetableDay empty = day(1, "03.09.2025");
    put(stored);
    put(other);
    put(empty);

    auto found = getAllByDateStr(store->collection<TimetableDay>(), kelmor::testing::ownerOf(1),
                                 {QStringLiteral("02.09.2025"), QStringLiteral("01.09.2025"), QStringLiteral("1.9.2025"),
                                  QStringLiteral("03.09.2025")});
    ASSERT_TRUE(found);
    // The reply has one entry for each asked key, in the order asked, with an empty one where
    // nothing was found. Callers can therefore match days to dates by position.
    ASSERT_EQ(found.value().size(), 4);
    EXPECT_FALSE(found.value()[0].has_value()); // another owner's day
    ASSERT_TRUE(found.value()[1].has_value());
    EXPECT_FALSE(found.value()[2].has_value()); // keys compare character by character
    ASSERT_TRUE(found.value()[3].has_value());
    EXPECT_TRUE(found.value()[3]->lessons.isEmpty());

    const TimetableDay read = *found.value()[1];
    ASSERT_EQ(read.lessons.size(), 2);
    EXPECT_EQ(read.lessons[0].subject, QStringLiteral("Алгебра"));
    EXPECT_EQ(read.lessons[0].room, QStringLiteral("101, корпус 2"));
    // The raw room and building were set before the put but are not stored, so they come back
    // absent while the room itself is kept.
    EXPECT_EQ(read.lessons[0].rawRoom, std::nullopt);
    EXPECT_EQ(read.lessons[0].rawBuilding, std::nullopt);
    EXPECT_EQ(read.lessons[1], TimetableLesson{});

    // Both ends belong to the range, and it runs across the end of a month: 29 March to 1 April
    // gives four keys, with two digits for day and month.
    EXPECT_EQ(timetableDayKeys(QDate(2025, 3, 29), QDate(2025, 4, 1)),
              (QStringList{"29.03.2025", "30.03.2025", "31.03.2025", "01.04.2025"}));
}

TEST_F(AppCollectionsTest, ValuesReadBackByTheirKindsRules)
{
    // Sets the time zone so that the result does not depend on the machine.
    const kelmor::test::ScopedTimeZone zone("Europe/Moscow");
    // The zone must differ from UTC, or a mix-up of local time and UTC would go unnoticed.
    // Midnight in Moscow is 21:00 UTC of the day before, so the hour check below would fail.
    ASSERT_NE(DateTime::local(2024, 1, 15).timeZoneOffset().count(), 0);
    GradeSubject g;
    g.ownerStudentId = kelmor::testing::ownerOf(1);
    g.workplanSubjectItemId = 7;
    g.subjectName = QStringLiteral("s");
    g.controlType = QStringLiteral("Экзамен");
    g.markDate = DateTime::local(2024, 1, 15);
    // One attestation with defaults and one with values, to show that embedded lists keep both.
    g.attestations = {GradeAttestation{}, GradeAttestation{100.0, 0.0, 1, 55.5}};
    put(g);
    const GradeSubject gBack = back(g);
    // Compares the whole row, including the id that put() wrote into g.
    EXPECT_EQ(gBack, g);
    // A field never set reads back as absent and not as 0.
    EXPECT_EQ(gBack.currentBall, std::nullopt);
    EXPECT_EQ(gBack.markDate->hour(), 0);

    GrantAssignment assignment;
    assignment.ownerStudentId = kelmor::testing::ownerOf(1);
    assignment.grantId = 1;
    assignment.name = QStringLiteral("Стипендия");
    assignment.cost = kNaN;
    put(assignment);
    // For this collection a NaN cost reads back as absent. The payment below shows the other rule,
    // where NaN stays NaN.
    EXPECT_EQ(back(assignment).cost, std::nullopt);

    GrantPayment payment;
    payment.ownerStudentId = kelmor::testing::ownerOf(1);
    payment.paymentId = 0;
    payment.type = QStringLiteral("t");
    payment.cost = kNaN;
    // The last arguments are below a second, so the comparison also covers the fine part of the
    // time.
    payment.paymentDate = DateTime::local(2024, 2, 3, 4, 5, 6, 7, 8);
    put(payment);
    EXPECT_TRUE(std::isnan(back(payment).cost.value()));
    EXPECT_EQ(back(payment).paymentDate, payment.paymentDate);

    AchievementDirection direction;
    direction.ownerStudentId = kelmor::testing::ownerOf(1);
    direction.directionId = 3;
    direction.name = QStringLiteral("Направление 3");
    direction.totalScore = 0.0;
    direction.pgasScore = kNaN;
    direction.isPgasAccepting = false;
    put(direction);
    const AchievementDirection dBack = back(direction);
    EXPECT_TRUE(std::isnan(dBack.pgasScore.value()));
    // An unset request id stays absent.
    EXPECT_EQ(dBack.pgasRequestId, std::nullopt);
    // A stored false is a value of its own and must not turn into absent.
    EXPECT_FALSE(dBack.isPgasAccepting.value());

    OfflineCourse course;
    course.ownerStudentId = kelmor::testing::ownerOf(1);
    // Course ids may be negative, and the sign must survive.
    course.courseId = -3;
    course.fullname = QStringLiteral("Курс");
    course.shortname = QString();
    course.summary = QStringLiteral("<p>summary</p>");
    course.downloadedAt = DateTime::local(2025, 2, 1, 10, 0, 0, 0, 1);
    // Builds three levels: three sections with two modules each, and one file in each module.
    for (int s = 0; s < 3; ++s) {
        OfflineCourseSection section;
        section.name = QStringLiteral("Раздел %1").arg(s);
        section.section = s;
        // Runs from 100 down to 98 while the section number runs from 0 to 2, so swapping the two
        // fields would show.
        section.sectionId = 100 - s;
        section.summary = QString();
        // Only the middle section is hidden, so a flag that always read back the same would be
        // noticed.
        section.userVisible = s != 1;
        for (int m = 0; m < 2; ++m) {
            OfflineModuleItem module;
            module.instance = m;
            module.modicon = QString();
            module.modname = QStringLiteral("resource");
            // Gives ids that differ across the course: 0 and 1, then 10 and 11, then 20 and 21.
            module.moduleId = s * 10 + m;
            module.name = QStringLiteral("m%1").arg(m);
            module.userVisible = true;
            OfflineModuleContent content;
            content.filename = QStringLiteral("f%1.pdf").arg(m);
            content.filepath = QStringLiteral("/");
            content.filesize = 1 << 20;
            content.fileurl = QStringLiteral("local-course://-3/%1/0").arg(module.moduleId.value());
            content.localPath = QStringLiteral("/data/f.pdf");
            content.mimetype = QStringLiteral("application/pdf");
            content.timecreated = 1700000000;
            content.timemodified = 1700000001;
            content.type = QStringLiteral("file");
            module.contents = {content};
            section.modules.append(module);
        }
        course.sections.append(section);
    }
    put(course);
    // Equality goes through all nested levels, so a lost or moved module or file fails here.
    EXPECT_EQ(back(course), course);

    StudyPlanItem plan;
    plan.ownerStudentId = kelmor::testing::ownerOf(1);
    // One number and one text that look alike. The remaining fields stay unset and must come back
    // that way.
    plan.investment = 2.0;
    plan.numBySelect = QStringLiteral("2");
    put(plan);
    EXPECT_EQ(back(plan), plan);
}

TEST_F(AppCollectionsTest, SortsProjectionsAndMessengerHelpers)
{
    auto payment = [](std::optional<DateTime> date) {
        GrantPayment p;
        p.ownerStudentId = kelmor::testing::ownerOf(1);
        p.paymentId = 1;
        p.type = QStringLiteral("t");
        p.cost = 1.0;
        p.paymentDate = date;
        return p;
    };
    // The payment without a date is put between the others, so its last place below comes from the
    // sort and not from the order of writing.
    for (GrantPayment p : {payment(DateTime::local(2024, 1, 1)), payment(std::nullopt), payment(DateTime::local(2024, 3, 1))})
        put(p);
    QList<std::optional<DateTime>> dates;
    const auto payments = store->collection<GrantPayment>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(1)).sortByPaymentDateDesc().findAll();
    for (const GrantPayment &p : payments.value())
        dates << p.paymentDate;
    // In descending order the absent date comes after all real ones.
    EXPECT_EQ(dates, (QList<std::optional<DateTime>>{DateTime::local(2024, 3, 1), DateTime::local(2024, 1, 1), std::nullopt}));

    auto saved = [](qint64 courseId, int day) {
        OfflineCourse c;
        c.ownerStudentId = kelmor::testing::ownerOf(1);
        c.courseId = courseId;
        c.fullname = c.shortname = c.summary = QString();
        c.downloadedAt = DateTime::local(2025, 1, day);
        return c;
    };
    // The order of writing (10, -4, 30), the order of ids and the order of dates all differ, so
    // only sorting by date can give the list below.
    for (OfflineCourse c : {saved(10, 2), saved(-4, 9), saved(30, 5)})
        put(c);
    // Reads a single column, and the values keep the order of the sorted rows.
    auto ids = store->collection<OfflineCourse>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(1)).sortByDownloadedAtDesc().courseIdProperty().findAll();
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids.value(), (QList<qint64>{-4, 30, 10}));
    // An owner without courses gets an empty list and not an error.
    EXPECT_TRUE(store->collection<OfflineCourse>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(2)).courseIdProperty().findAll().value().isEmpty());

    auto conversation = [](qint64 owner, qint64 id, qint64 time) {
        OfflineConversation c;
        c.ownerStudentId = kelmor::testing::ownerOf(owner);
        c.conversationId = id;
        c.lastMessageTime = time;
        return c;
    };
    for (OfflineConversation c : {conversation(1, 100, 5), conversation(2, 200, 9), conversation(1, 300, 7)})
        put(c);
    // Ids and owners are two lists matched by position, so the owner is repeated three times.
    auto lookup = getAllByConversationIdOwnerStudentId(store->collection<OfflineConversation>(), {300, 200, 100},
                                                       QList<OwnerId>(3, kelmor::testing::ownerOf(1)));
    ASSERT_TRUE(lookup);
    ASSERT_EQ(lookup.value().size(), 3);
    // The answers follow the asked order of ids and not the stored one.
    EXPECT_EQ(lookup.value()[0]->conversationId, 300);
    // Conversation 200 exists but belongs to owner 2, so its place stays empty.
    EXPECT_FALSE(lookup.value()[1].has_value());
    EXPECT_EQ(lookup.value()[2]->conversationId, 100);

    auto msg = [](qint64 owner, qint64 id, qint64 conversationId, qint64 time) {
        OfflineMessage m;
        m.ownerStudentId = kelmor::testing::ownerOf(owner);
        m.messageId = id;
        m.conversationId = conversationId;
        m.timeCreated = time;
        return m;
    };
    // The last message is in the same conversation number but belongs to owner 2. Its time of 40
    // would come first if the owner were ignored.
    for (OfflineMessage m : {msg(1, 1, 100, 10), msg(1, 2, 100, 20), msg(1, 3, 100, 30), msg(2, 1, 100, 40)})
        put(m);
    // The time bound includes its own value: the message at 20 is kept and the one at 10 is left
    // out. The owner is an argument of the conversation condition, so the query cannot be written
    // without one.
    auto fromTwenty = store->collection<OfflineMessage>()
                          .query()
                          .conversationIdEqualTo(kelmor::testing::ownerOf(1), 100)
                          .timeCreatedGreaterThan(20)
                          .sortByTimeCreatedDesc()
                          .findAll();
    QList<qint64> times;
    for (const OfflineMessage &m : fromTwenty.value())
        times << m.timeCreated.value();
    EXPECT_EQ(times, (QList<qint64>{30, 20}));
}

TEST_F(AppCollectionsTest, KeyHelpersReachOnlyTheirOwnersRows)
{
    // Owners 1 and 2 keep the same conversation and the same day; owner 3 keeps nothing.
    auto message = [](qint64 owner, qint64 id) {
        OfflineMessage m;
        m.ownerStudentId = kelmor::testing::ownerOf(owner);
        m.messageId = id;
        m.conversationId = 100;
        return m;
    };
    for (OfflineMessage m : {message(1, 1), message(1, 2), message(2, 3)})
        put(m);
    for (TimetableDay d : {day(1, "01.09.2025"), day(2, "01.09.2025")})
        put(d);

    struct Case {
        qint64 owner;
        qsizetype messages;
        qsizetype days;
    };
    // Owner 1 has two messages and owner 2 one in the same conversation, each has one day, and
    // owner 3 must get empty lists without an error.
    const QList<Case> cases = {{1, 2, 1}, {2, 1, 1}, {3, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.owner);
        const auto messages = store->collection<OfflineMessage>().query().conversationIdEqualTo(kelmor::testing::ownerOf(c.owner), 100).findAll();
        ASSERT_TRUE(messages);
        EXPECT_EQ(messages.value().size(), c.messages);
        // The count alone could be right with the wrong rows, so the owner of each row is checked
        // too.
        for (const OfflineMessage &m : messages.value())
            EXPECT_EQ(m.ownerStudentId, kelmor::testing::ownerOf(c.owner));
        const auto days = store->collection<TimetableDay>().query().dateStrEqualTo(kelmor::testing::ownerOf(c.owner), QStringLiteral("01.09.2025")).findAll();
        ASSERT_TRUE(days);
        EXPECT_EQ(days.value().size(), c.days);
        for (const TimetableDay &d : days.value())
            EXPECT_EQ(d.ownerStudentId, kelmor::testing::ownerOf(c.owner));
    }

    // Deleting through the helpers removes the one owner's rows and nobody else's.
    auto deleted = store->writeTxn([&]() {
        store->collection<OfflineMessage>().query().conversationIdEqualTo(kelmor::testing::ownerOf(2), 100).deleteAll();
        store->collection<TimetableDay>().query().dateStrEqualTo(kelmor::testing::ownerOf(2), QStringLiteral("01.09.2025")).deleteAll();
        // Owner 3 has no rows. Deleting nothing must not make the transaction fail.
        store->collection<OfflineMessage>().query().conversationIdEqualTo(kelmor::testing::ownerOf(3), 100).deleteAll();
        store->collection<TimetableDay>().query().dateStrEqualTo(kelmor::testing::ownerOf(3), QStringLiteral("01.09.2025")).deleteAll();
    });
    ASSERT_TRUE(deleted);
    // Owner 1 still has both messages and the day, though the deleted rows had the same
    // conversation and date.
    EXPECT_EQ(store->collection<OfflineMessage>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(1)).count().value(), 2);
    EXPECT_EQ(store->collection<OfflineMessage>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(2)).count().value(), 0);
    EXPECT_EQ(store->collection<TimetableDay>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(1)).count().value(), 1);
    EXPECT_EQ(store->collection<TimetableDay>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(2)).count().value(), 0);
}

TEST(MessageCleanTextTest, DecodesTheFewEntitiesThenDropsTags)
{
    // Decoding first means that an escaped "<b>" becomes a tag and is dropped, leaving two spaces,
    // while "5 < 6" has no closing bracket and stays. Only the exact forms <br> and <br/> give a
    // line break; <BR> and <br /> just vanish. "&amp;lt;tag&gt;" is decoded twice, to "&lt;tag>"
    // and then "<tag>", and so disappears. Blanks at both ends are cut.
    const QList<std::pair<std::optional<QString>, QString>> cases = {
        {QStringLiteral("Hello&nbsp;world"), QStringLiteral("Hello world")},
        {QStringLiteral("a<br>b<br/>c"), QStringLiteral("a\nb\nc")},
        {QStringLiteral("<p>Hi <b>there</b></p>"), QStringLiteral("Hi there")},
        {QStringLiteral("x &lt;b&gt; y"), QStringLiteral("x  y")},
        {QStringLiteral("5 &lt; 6"), QStringLiteral("5 < 6")},
        {QStringLiteral("Line<BR>Next"), QStringLiteral("LineNext")},
        {QStringLiteral("a<br />b"), QStringLiteral("ab")},
        {QStringLiteral("&amp;lt;tag&gt; &quot;q&quot; &#39;s&#39;"), QStringLiteral("\"q\" 's'")},
        {QStringLiteral("  <i> </i>\n<span></span> "), QString()},
        {std::nullopt, QString()},
    };
    // An empty and a null QString compare equal, so the rows with QString() only ask for an empty
    // text.
    for (const auto &[html, plain] : cases)
        EXPECT_EQ(messageCleanText(html), plain) << html.value_or(QStringLiteral("<null>")).toStdString();
}

TEST_F(AppCollectionsTest, MessagesStoreTheirPlainTextOnEveryWrite)
{
    OfflineMessage m;
    m.ownerStudentId = kelmor::testing::ownerOf(1);
    m.messageId = 1;
    m.text = QStringLiteral("<p>Привет&nbsp;мир</p>");
    // A message without text must still get an empty plain text.
    OfflineMessage empty;
    empty.ownerStudentId = kelmor::testing::ownerOf(1);
    empty.messageId = 2;
    put(m);
    put(empty);
    // Reads the stored column itself, without building the messages, so this shows what was
    // written and not what could be worked out on reading.
    auto stored = store->collection<OfflineMessage>().query().sortBy(QStringLiteral("messageId")).property<QString>(QStringLiteral("cleanText")).findAll();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored.value(), (QStringList{QStringLiteral("Привет мир"), QString()}));
    // The message read back as a whole gives the same plain text through its method.
    EXPECT_EQ(back(m).cleanText(), QStringLiteral("Привет мир"));
}

} // namespace
