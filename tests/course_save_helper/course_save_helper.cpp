// Saves one Moodle course the way the program does, in a process of its own that a test
// may kill at any moment: the demo student's session, the store and the application
// folders under the root given, the Moodle site at the address given, its token.
//
//   course_save_helper <root> <moodle address> <token> <course id>
//
// Prints "saving" before the save starts, then "saved <downloaded>/<total>" or "failed".

#include "core/config/preferences.h"
#include "core/config/service_endpoints.h"
#include "core/network/http_client.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/collection_catalogue.h"
#include "core/storage/object_store.h"
#include "core/time/scheduler.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/client/moodle_metadata_store.h"
#include "features/offline_courses/offline_course_repository.h"
#include "features/offline_courses/offline_course_service.h"
#include "support/demo_student.h"
#include "support/in_memory_secure_store.h"
#include "support/run_task.h"
#include "support/student_clients.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

using namespace kelmor;

// Exit codes: 2 when fewer than four arguments are given, 1 when the store does not open or the
// save ends in an error, 0 once a course is saved.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 5)
        return 2;
    const QDir root(QString::fromLocal8Bit(argv[1]));
    const QUrl site(QString::fromLocal8Bit(argv[2]));
    const QString token = QString::fromLocal8Bit(argv[3]);
    // Text that is not a number becomes 0 here without stopping the program.
    const qint64 courseId = QByteArray(argv[4]).toLongLong();
    // Set before the store, the preferences and the clients are made, so that application folders
    // they ask for already lie under the given root.
    setAppDirectoryRoots(AppDirectoryRoots{root.filePath(QStringLiteral("data")), root.filePath(QStringLiteral("support")),
                                           root.filePath(QStringLiteral("tmp"))});

    auto opened = storage::ObjectStore::open(root.filePath(QStringLiteral("store")), QStringLiteral("offline"),
                                             storage::appCollectionSchemas());
    if (!opened) {
        std::puts("failed to open the store");
        return 1;
    }
    const std::shared_ptr<storage::ObjectStore> store = opened.value();
    const auto scope = std::make_shared<SessionScope>();
    scope->activate(testing::kStudent);
    const auto scheduler = std::make_shared<SystemScheduler>();
    // The token is put straight under its key in memory, so no Moodle sign-in is done here and the
    // system's keychain is not needed.
    const auto secureStore = std::make_shared<InMemorySecureStore>(QMap<QString, QString>{{moodle_keys::wsToken, token}});
    const auto http = std::make_shared<HttpClient>(scheduler);
    // The Moodle address is replaced; the other endpoints keep their release values.
    ServiceEndpoints endpoints = ServiceEndpoints::releaseDefaults();
    endpoints.moodle = site;

    const testing::StudentClientWiring wiring{http, secureStore, scheduler, endpoints};
    const auto client = testing::makeMoodleClient(
        wiring, Preferences::open(root.filePath(QStringLiteral("helper-prefs.json"))).value(),
        testing::makeUniversityClient(wiring), scope, std::make_shared<MoodleMetadataStore>(scope, scheduler));
    const auto repository = std::make_shared<OfflineCourseRepository>([store]() { return store; }, scope);
    // The first function answers a constant 2^40 = 1,099,511,627,776, so the run does not depend
    // on the machine. The 1 is widened to qint64 first, because shifting a 32-bit int by 40 is
    // undefined. The second makes a new HttpClient at each call, apart from the one in the wiring
    // but on the same scheduler.
    OfflineCourseService service(
        client, repository, scope,
        [](QString) -> QCoro::Task<std::optional<qint64>> { co_return std::optional<qint64>(qint64(1) << 40); },
        [scheduler]() { return std::make_shared<HttpClient>(scheduler); });

    // Filled in by hand rather than fetched: the id comes from the command line, the names are
    // fixed.
    Course course;
    course.id = courseId;
    course.fullname = QStringLiteral("Базы данных");
    course.shortname = QStringLiteral("БД");
    std::puts("saving");
    // Output to a pipe is buffered in blocks: without the flush a waiting test would not see the
    // line in time, and a killed process would lose it.
    std::fflush(stdout);
    const OfflineCourseDownload saved = testing::runTask(service.downloadAndSaveCourse(course));
    if (saved.isError()) {
        std::puts("failed");
        return 1;
    }
    std::printf("saved %lld/%lld\n", static_cast<long long>(saved.value().downloadedFiles),
                static_cast<long long>(saved.value().totalFiles));
    // Reached after a successful save. The "saved" line may still sit in the output buffer at this
    // point; returning from main flushes it.
    store->close();
    return 0;
}
