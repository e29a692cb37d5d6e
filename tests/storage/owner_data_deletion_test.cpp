#include "core/async/deferred.h"
#include "core/auth/owner_data_eraser.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/collection.h"
#include "core/storage/database_maintenance.h"
#include "core/storage/owner_cache_service.h"
#include "features/achievements/achievements_schema.h"
#include "features/education/education_schema.h"
#include "features/elearning/data/messenger_schema.h"
#include "features/elearning/data/offline_course_schema.h"
#include "features/exams/exams_schema.h"
#include "features/grades/grades_schema.h"
#include "features/grants/grants_schema.h"
#include "features/profile/profile_schema.h"
#include "features/semesters/semester_schema.h"
#include "features/social_docs/social_docs_schema.h"
#include "features/timetable/timetable_schema.h"

#include "support/run_task.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <sqlite3.h>

using namespace kelmor;
using namespace kelmor::storage;
using kelmor::testing::runTask;

namespace {

// One row of every owner-scoped collection, all with the same natural keys for every owner.
void putOneOfEach(ObjectStore &store, qint64 owner)
{
    auto r = store.writeTxn([&]() {
        TimetableDay day;
        day.ownerStudentId = owner;
        day.dateStr = QStringLiteral("01.09.2025");
        day.weekday = QStringLiteral("понедельник");
        store.collection<TimetableDay>().put(day);
        GradeSubject grade;
        grade.ownerStudentId = owner;
        grade.workplanSubjectItemId = 11;
        grade.subjectName = grade.controlType = QStringLiteral("x");
        store.collection<GradeSubject>().put(grade);
        ExamItem exam;
        exam.ownerStudentId = owner;
        exam.workPlanSubjectItemId = 12;
        exam.subjectName = QStringLiteral("x");
        store.collection<ExamItem>().put(exam);
        CourseSemesterEntity semester;
        semester.ownerStudentId = owner;
        semester.numSemester = 1;
        store.collection<CourseSemesterEntity>().put(semester);
        UserProfile profile;
        profile.id = owner;
        profile.ownerStudentId = owner;
        profile.studentNumber = QStringLiteral("123");
        store.collection<UserProfile>().put(profile);
        GrantAssignment assignment;
        assignment.ownerStudentId = owner;
        assignment.grantId = 1;
        assignment.name = QStringLiteral("x");
        store.collection<GrantAssignment>().put(assignment);
        GrantPayment payment;
        payment.ownerStudentId = owner;
        payment.paymentId = 1;
        payment.type = QStringLiteral("x");
        payment.cost = 1.0;
        store.collection<GrantPayment>().put(payment);
        GrantCandidate candidate;
        candidate.ownerStudentId = owner;
        candidate.candidateId = 1;
        candidate.name = candidate.category = QStringLiteral("x");
        store.collection<GrantCandidate>().put(candidate);
        SocialScholarship scholarship;
        scholarship.ownerStudentId = owner;
        scholarship.docId = 42;
        scholarship.category = QStringLiteral("x");
        store.collection<SocialScholarship>().put(scholarship);
        MaterialAid aid;
        aid.ownerStudentId = owner;
        aid.docId = 42;
        aid.category = QStringLiteral("x");
        store.collection<MaterialAid>().put(aid);
        AchievementDirection direction;
        direction.ownerStudentId = owner;
        direction.directionId = 1;
        direction.name = QStringLiteral("x");
        direction.totalScore = direction.pgasScore = 0.0;
        direction.isPgasAccepting = false;
        store.collection<AchievementDirection>().put(direction);
        Achievement work;
        work.ownerStudentId = owner;
        work.workId = 1;
        work.directionId = 1;
        work.contestName = work.status = QStringLiteral("x");
        work.isActive = true;
        store.collection<Achievement>().put(work);
        StudyPlanItem plan;
        plan.ownerStudentId = owner;
        store.collection<StudyPlanItem>().put(plan);
        OfflineCourse course;
        course.ownerStudentId = owner;
        course.courseId = 77;
        course.fullname = course.shortname = course.summary = QStringLiteral("x");
        course.downloadedAt = DateTime::local(2025, 1, 1);
        store.collection<OfflineCourse>().put(course);
        OfflineConversation conversation;
        conversation.ownerStudentId = owner;
        conversation.conversationId = 5;
        store.collection<OfflineConversation>().put(conversation);
        OfflineMessage message;
        message.ownerStudentId = owner;
        message.messageId = 9;
        message.conversationId = 5;
        store.collection<OfflineMessage>().put(message);
    });
    ASSERT_TRUE(r) << r.error().toString().toStdString();
}

// The owner's row count of each owner-scoped collection, in catalogue order.
QList<qint64> rowsOf(ObjectStore &store, qint64 owner)
{
    QList<qint64> counts;
    QueryDefinition ofOwner;
    ofOwner.conditions.append({QStringLiteral("\"ownerStudentId\" = ?"), {QueryValue(owner)}});
    for (const CollectionSchemaInfo *schema : appCollectionSchemas()) {
        if (schema->propertyIndex(QStringLiteral("ownerStudentId")) >= 0)
            counts << store.countRows(*schema, ofOwner).value();
    }
    return counts;
}

const QList<qint64> kOneEach = QList<qint64>(16, 1);
const QList<qint64> kNone = QList<qint64>(16, 0);

class OwnerDeletionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setAppDirectoryRoots(AppDirectoryRoots{path(QStringLiteral("data")), path(QStringLiteral("support")),
                                               path(QStringLiteral("tmp"))});
        auto opened = ObjectStore::open(path(QStringLiteral("data")), QStringLiteral("owners"), appCollectionSchemas());
        ASSERT_TRUE(opened);
        store = opened.value();
        putOneOfEach(*store, 5);
        putOneOfEach(*store, 6);
        ASSERT_TRUE(store->writeTxn([&]() {
            DatabaseMaintenance m;
            m.ownerCleanupVersion = 2;
            store->collection<DatabaseMaintenance>().put(m);
        }));
        for (const char *owner : {"5", "6"}) {
            for (const QString &file : ownerFiles(QString::fromLatin1(owner)))
                ASSERT_TRUE(root.writeFile(file, "data"));
        }
    }
    void TearDown() override
    {
        store->close();
        setAppDirectoryRoots(std::nullopt);
    }

    static QStringList ownerFiles(const QString &owner)
    {
        return {QStringLiteral("data/moodle_courses_v2/%1/courses/77/manifest.json").arg(owner),
                QStringLiteral("data/moodle_metadata_v1/%1/courses.json").arg(owner),
                QStringLiteral("support/course_exports/%1/course.zip").arg(owner),
                QStringLiteral("tmp/moodle_downloads_v1/%1/file.pdf").arg(owner)};
    }
    static QStringList ownerDirectories(const QString &owner)
    {
        return {QStringLiteral("data/moodle_courses_v2/") + owner, QStringLiteral("data/moodle_metadata_v1/") + owner,
                QStringLiteral("support/course_exports/") + owner, QStringLiteral("tmp/moodle_downloads_v1/") + owner};
    }
    QString path(const QString &relative) const { return root.filePath(relative); }
    bool exists(const QString &relative) const { return QFileInfo::exists(path(relative)); }
    StoreResult<Unit> deleteOwner(qint64 owner, OwnerOperationWaits waits = {})
    {
        return runTask(OwnerCacheService::deleteOwnerData(store, owner, waits));
    }

    kelmor::testing::TempAppDir root;
    std::shared_ptr<ObjectStore> store;
};

QCoro::Task<> waitFor(async::Deferred<void> done, QStringList *log, QString name, qint64 owner)
{
    log->append(name + QString::number(owner));
    co_await done;
}

QCoro::Task<StoreResult<Unit>> deleteAfterPendingWrites(std::shared_ptr<ObjectStore> store, async::Deferred<void> metadata,
                                                        QStringList *log, QList<qint64> *rowsWhileWaiting)
{
    OwnerOperationWaits waits;
    waits.metadataOperations = [metadata, log](qint64 owner) {
        return waitFor(metadata, log, QStringLiteral("metadata "), owner);
    };
    waits.savedCourseOperations = [log, store, rowsWhileWaiting](qint64 owner) {
        *rowsWhileWaiting = rowsOf(*store, owner); // the metadata wait is over; no row is gone yet
        async::Deferred<void> none;
        none.complete();
        return waitFor(none, log, QStringLiteral("courses "), owner);
    };
    auto deleting = OwnerCacheService::deleteOwnerData(store, 5, waits);
    auto deleted = co_await std::move(deleting);
    co_return deleted;
}

TEST_F(OwnerDeletionTest, RemovesOneOwnersRowsInOneTransactionAndItsDirectories)
{
    QSignalSpy commits(store.get(), &ObjectStore::committed);
    async::Deferred<void> metadata;
    QStringList log;
    QList<qint64> rowsWhileWaiting;
    auto task = deleteAfterPendingWrites(store, metadata, &log, &rowsWhileWaiting);
    kelmor::testing::drainEvents();
    EXPECT_EQ(log, QStringList{QStringLiteral("metadata 5")});
    EXPECT_EQ(rowsOf(*store, 5), kOneEach);
    metadata.complete();
    auto deleted = runTask(std::move(task));
    ASSERT_TRUE(deleted) << deleted.error().toString().toStdString();
    EXPECT_EQ(log, (QStringList{QStringLiteral("metadata 5"), QStringLiteral("courses 5")}));
    EXPECT_EQ(rowsWhileWaiting, kOneEach);

    EXPECT_EQ(rowsOf(*store, 5), kNone);
    EXPECT_EQ(rowsOf(*store, 6), kOneEach);
    EXPECT_EQ(store->collection<DatabaseMaintenance>().get(1).value()->ownerCleanupVersion, 2);
    ASSERT_EQ(commits.count(), 1);
    EXPECT_EQ(commits.first().first().toStringList().size(), 16);
    for (const QString &dir : ownerDirectories(QStringLiteral("5")))
        EXPECT_FALSE(exists(dir)) << dir.toStdString();
    for (const QString &file : ownerFiles(QStringLiteral("6")))
        EXPECT_TRUE(exists(file)) << file.toStdString();

    // Nothing left: the next run succeeds and changes nothing.
    EXPECT_TRUE(deleteOwner(5));
    EXPECT_EQ(commits.count(), 1);
}

TEST_F(OwnerDeletionTest, NoOwnerMeansNothingIsWaitedForOrDeleted)
{
    int waited = 0;
    OwnerOperationWaits waits;
    waits.metadataOperations = [&waited](qint64) {
        ++waited;
        async::Deferred<void> never;
        return waitFor(never, nullptr, QString(), 0);
    };
    for (qint64 owner : {qint64(0), qint64(-5)})
        EXPECT_TRUE(deleteOwner(owner, waits));
    EXPECT_EQ(waited, 0);
    EXPECT_EQ(rowsOf(*store, 5), kOneEach);
}

TEST_F(OwnerDeletionTest, AFailedRowDeletionRollsBackAndTouchesNoDirectory)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(store->path().toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER keep BEFORE DELETE ON \"OfflineMessage\" "
                           "BEGIN SELECT RAISE(ABORT, 'messages are kept'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    auto failed = deleteOwner(5);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.contains(QStringLiteral("messages are kept")));
    EXPECT_EQ(rowsOf(*store, 5), kOneEach);
    for (const QString &file : ownerFiles(QStringLiteral("5")))
        EXPECT_TRUE(exists(file)) << file.toStdString();

    ASSERT_EQ(sqlite3_exec(db, "DROP TRIGGER keep;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_TRUE(deleteOwner(5));
    EXPECT_EQ(rowsOf(*store, 5), kNone);
}

TEST_F(OwnerDeletionTest, LinksAwayFromTheOwnersDirectoryAreRefused)
{
    kelmor::testing::TempAppDir elsewhere;
    ASSERT_TRUE(elsewhere.writeFile(QStringLiteral("precious.txt"), "keep"));
    ASSERT_TRUE(QDir(path(QStringLiteral("tmp/moodle_downloads_v1/5"))).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere.path(), path(QStringLiteral("tmp/moodle_downloads_v1/5"))));

    auto refused = deleteOwner(5);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StoreError::Kind::State);
    EXPECT_EQ(refused.error().message, QStringLiteral("Refusing to delete a download cache outside its owner directory"));
    EXPECT_EQ(elsewhere.readFile(QStringLiteral("precious.txt")), QByteArray("keep"));
    EXPECT_EQ(rowsOf(*store, 5), kNone);
    EXPECT_FALSE(exists(QStringLiteral("support/course_exports/5"))); // deleted before the refusal

    // An owner directory that leads to another owner's directory is refused as well.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("tmp/moodle_downloads_v1/5"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("data/moodle_metadata_v1/6")), path(QStringLiteral("data/moodle_metadata_v1/5"))));
    auto again = deleteOwner(5);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, QStringLiteral("Refusing to delete a directory outside app data"));
    EXPECT_TRUE(exists(QStringLiteral("data/moodle_metadata_v1/6/courses.json")));

    ASSERT_TRUE(QFile::remove(path(QStringLiteral("data/moodle_metadata_v1/5"))));
    EXPECT_TRUE(deleteOwner(5));
    for (const QString &file : ownerFiles(QStringLiteral("6")))
        EXPECT_TRUE(exists(file)) << file.toStdString();
}

TEST_F(OwnerDeletionTest, DeletingInsideAppDataChecksThePathComponentByComponent)
{
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("data-suffix/x"))));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("outside/x"))));
    const QString data = path(QStringLiteral("data"));
    struct Case {
        const char *name;
        QString directory;
        bool accepted;
        QString gone; // relative to the test root, when accepted
    };
    const QList<Case> cases = {
        {"the data directory itself", data, false, {}},
        {"the data directory spelt with a trailing separator", data + QStringLiteral("/"), false, {}},
        {"a sibling sharing the prefix", path(QStringLiteral("data-suffix")), false, {}},
        {"a way out through ..", data + QStringLiteral("/../outside"), false, {}},
        {"a directory that does not exist", data + QStringLiteral("/../nowhere"), true, {}},
        {"a sub-directory spelt with extra separators", data + QStringLiteral("//moodle_metadata_v1/./6/"), true,
         QStringLiteral("data/moodle_metadata_v1/6")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = runTask(OwnerCacheService::deleteDirectoryInsideAppData(c.directory));
        EXPECT_EQ(bool(r), c.accepted) << (r ? "" : r.error().toString().toStdString());
        if (!r) {
            EXPECT_EQ(r.error().message, QStringLiteral("Refusing to delete a directory outside app data"));
        }
        if (!c.gone.isEmpty()) {
            EXPECT_FALSE(exists(c.gone));
        }
    }
    EXPECT_TRUE(exists(QStringLiteral("data")));
    EXPECT_TRUE(exists(QStringLiteral("data-suffix/x")));
    EXPECT_TRUE(exists(QStringLiteral("outside/x")));

    // A link met inside is removed, not followed.
    kelmor::testing::TempAppDir elsewhere;
    ASSERT_TRUE(elsewhere.writeFile(QStringLiteral("precious.txt"), "keep"));
    ASSERT_TRUE(QFile::link(elsewhere.path(), path(QStringLiteral("data/moodle_courses_v2/5/courses/link"))));
    ASSERT_TRUE(runTask(OwnerCacheService::deleteDirectoryInsideAppData(path(QStringLiteral("data/moodle_courses_v2/5")))));
    EXPECT_FALSE(exists(QStringLiteral("data/moodle_courses_v2/5")));
    EXPECT_EQ(elsewhere.readFile(QStringLiteral("precious.txt")), QByteArray("keep"));
}


// Logout erases through the application's store, opened on demand.
TEST(OwnerDataEraserTest, LogoutErasesOneOwnerThroughTheApplicationStore)
{
    kelmor::testing::TempAppDir root;
    setAppDirectoryRoots(AppDirectoryRoots{root.filePath(QStringLiteral("data")), root.filePath(QStringLiteral("support")),
                                           root.filePath(QStringLiteral("tmp"))});
    {
        state::ProviderContainer container;
        auto database = container.read(appDatabaseProvider);
        database->build();
        auto opened = runTask(database->future());
        ASSERT_TRUE(opened);
        auto store = opened.value();
        putOneOfEach(*store, 5);
        putOneOfEach(*store, 6);

        auto erased = runTask(container.read(ownerDataEraserProvider)->eraseOwner(5));
        ASSERT_TRUE(erased.isOk()) << erased.error().toStdString();
        EXPECT_EQ(rowsOf(*store, 5), kNone);
        EXPECT_EQ(rowsOf(*store, 6), kOneEach);
        store->close();
    }
    setAppDirectoryRoots(std::nullopt);
}

} // namespace
