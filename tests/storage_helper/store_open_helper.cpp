// Opens the application store in the directory given as the first argument, the way a
// second process (the background task) does, and reports what it found:
//   "opening" before it asks for the store, then "opened rows=<n>" with the number of
//   timetable days of owner 7, or "failed <error>".

#include "core/storage/app_database_provider.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/object_store.h"
#include "features/timetable/timetable_schema.h"
#include "support/owner_ids.h"
#include "support/run_task.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString root = QString::fromLocal8Bit(argv[1]);
    kelmor::setAppDirectoryRoots(kelmor::AppDirectoryRoots{root + QStringLiteral("/data"),
                                                           root + QStringLiteral("/support"),
                                                           root + QStringLiteral("/tmp")});
    std::fputs("opening\n", stdout);
    std::fflush(stdout);
    auto opened = kelmor::testing::runTask(kelmor::openAppDatabase());
    if (!opened) {
        std::printf("failed %s\n", qPrintable(opened.error().toString()));
        return 1;
    }
    auto store = opened.value();
    const auto rows = store->collection<kelmor::TimetableDay>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(7)).count();
    std::printf("opened rows=%lld\n", static_cast<long long>(rows ? rows.value() : -1));
    std::fflush(stdout);
    store->close();
    return 0;
}
