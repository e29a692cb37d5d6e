#pragma once

// A signed-in teacher account over the fakes on loopback: the live repository wrapped by
// the offline one, its vault in sealed files, its offline files under a temporary
// application directory.

#include "core/auth/sealed_secret_store.h"
#include "core/storage/app_storage_paths.h"
#include "support/in_memory_secure_store.h"
#include "support/temp_app_dir.h"
#include "teacher_app/data/teacher_offline_repository.h"
#include "teacher_live_test_support.h"

namespace kelmor::teacher::test {

class LiveAccountTest : public LiveTeacherTest {
protected:
    using Pointer = OfflineTeacherRepository::Pointer;

    void SetUp() override
    {
        LiveTeacherTest::SetUp();
        setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("support")),
                                               dir.filePath(QStringLiteral("cache/kelmor")),
                                               dir.filePath(QStringLiteral("cache"))});
        container.overrideWithValue(teacherVaultStoreProvider, store);
    }
    void TearDown() override
    {
        LiveTeacherTest::TearDown();
        setAppDirectoryRoots(std::nullopt);
    }

    // The demo teacher signed in and his account opened.
    Pointer account()
    {
        auto live = repository();
        const auto profiles = runTask(live->login(testing::kTeacherLogin, testing::kTeacherPassword));
        EXPECT_TRUE(profiles.isOk());
        const auto opened = runTask(OfflineTeacherRepository::connected({&container, dependencies()}, std::move(live),
                                                                        profiles.value(), testing::kTeacherLogin));
        EXPECT_TRUE(opened.isOk()) << (opened.isOk() ? "" : describe(opened.error()));
        return opened.isOk() ? opened.value() : nullptr;
    }

    // The fake's calls of `function`, oldest first.
    std::vector<sandbox::MoodleFake::Call> callsOf(const std::string &function) const
    {
        std::vector<sandbox::MoodleFake::Call> out;
        for (const auto &call : moodle->calls())
            if (call.function == function)
                out.push_back(call);
        return out;
    }

    kelmor::testing::TempAppDir dir;
    std::shared_ptr<SecureStore> store =
        std::make_shared<SealedSecretStore>(dir.filePath(QStringLiteral("vault")), std::make_shared<InMemorySecureStore>());
    state::ProviderContainer container;
};

} // namespace kelmor::teacher::test
