#pragma once

// The saved-course service of a signed-in student against the fake Moodle site: a real
// object store in the temporary application directory, the repository of saved courses, a
// fake free-space probe (plenty of room unless a test says otherwise) and file downloads
// over loopback.

#include "moodle_fixture.h"

#include "core/network/http_client.h"
#include "core/storage/collection_catalogue.h"
#include "core/storage/object_store.h"
#include "features/offline_courses/offline_course_repository.h"
#include "features/offline_courses/offline_course_service.h"
#include "support/fake_storage_space.h"

namespace kelmor::testing {

class OfflineCourseFixture : public MoodleFixture {
protected:
    static constexpr qint64 kPlenty = qint64(1) << 40;

    void SetUp() override
    {
        MoodleFixture::SetUp();
        signIn();
        auto opened = storage::ObjectStore::open(dir.filePath(QStringLiteral("store")), QStringLiteral("offline"),
                                                 storage::appCollectionSchemas());
        ASSERT_TRUE(opened) << opened.error().toString().toStdString();
        objectStore = opened.value();
        repository = std::make_shared<OfflineCourseRepository>([this]() { return objectStore; }, scope);
        space->bytes = kPlenty;
        service = makeService();
    }

    void TearDown() override
    {
        service.reset();
        moodleClient.reset();
        repository.reset();
        if (objectStore)
            objectStore->close();
        MoodleFixture::TearDown();
    }

    // A new Moodle client and a service over it, for the session of the moment.
    std::shared_ptr<OfflineCourseService> makeService()
    {
        moodleClient = makeClient();
        const std::shared_ptr<FakeStorageSpace> probe = space;
        const std::shared_ptr<FakeScheduler> clock = scheduler;
        return std::make_shared<OfflineCourseService>(
            moodleClient, repository, scope, [probe](QString path) { return probe->availableBytes(std::move(path)); },
            [clock]() { return std::make_shared<HttpClient>(clock); });
    }

    SessionSnapshot session() const { return scope->requireSnapshot(); }

    std::shared_ptr<FakeStorageSpace> space = std::make_shared<FakeStorageSpace>();
    std::shared_ptr<storage::ObjectStore> objectStore;
    std::shared_ptr<OfflineCourseRepository> repository;
    std::shared_ptr<ElearningApiClient> moodleClient;
    std::shared_ptr<OfflineCourseService> service;
};

} // namespace kelmor::testing
