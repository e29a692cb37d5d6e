// Logout and the Moodle client: the application's coordinator clears the Moodle token,
// also when nobody has read the client in this run, and drops the client and its store.

#include "support/owner_ids.h"
#include "support/in_memory_secure_store.h"
#include "core/auth/owner_data_eraser.h"
#include "core/auth/session_logout_coordinator.h"
#include "core/auth/session_scope.h"
#include "core/config/preferences.h"
#include "core/config/service_endpoints.h"
#include "core/network/ardenta_api_client.h"
#include "core/services/notification_service.h"
#include "core/state/core_providers.h"
#include "features/elearning/client/elearning_api_client.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/moodle_fake.h"
#include "support/fake_scheduler.h"
#include "support/printers.h"
#include "support/recording_notifications.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"

#include <gtest/gtest.h>

using namespace kelmor;
using kelmor::testing::runTask;

namespace {

// Reports success for each owner and erases nothing. Logout therefore counts no failure from this
// step, and whatever the tests find gone was removed by another part of logout.
class KeepingEraser final : public OwnerDataEraser {
public:
    QCoro::Task<Result<Unit, QString>> eraseOwner(OwnerId) override { co_return Result<Unit, QString>::ok({}); }
};

// The container is declared last and so destroyed first, while the store, the preferences, the
// service and the directory that its objects may use still exist. Keep that order when adding
// members.
class MoodleLogoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        moodle = sandbox::MoodleFake::install(service);
        ASSERT_TRUE(service.start());
        preferences = kelmor::testing::openPreferences(dir.filePath(QStringLiteral("prefs.json")));
        ASSERT_TRUE(preferences);
        // The fakes and overrides go in before anything is taken from the container, so the
        // objects it builds are wired to them from the start.
        kelmor::testing::wire(container, {.moodle = kelmor::testing::addressOf(service),
                                          .scheduler = std::make_shared<kelmor::testing::FakeScheduler>(),
                                          .secureStore = secureStore,
                                          .preferences = preferences});
        container.overrideWithValue<OwnerDataEraser>(ownerDataEraserProvider, std::make_shared<KeepingEraser>());
        auto facility = std::make_shared<kelmor::testing::RecordingNotificationFacility>();
        const QString directory = dir.path();
        // The factory may run long after SetUp has returned, so it captures its own copies of the
        // facility and the directory path.
        container.overrideWith<NotificationService>(notificationServiceProvider, [facility, directory](state::ProviderContainer &) {
            return std::make_shared<NotificationService>(NotificationService::Dependencies{facility, directory, {}});
        });
        // These entries imitate what earlier use leaves in the preferences, including a quiz
        // draft, so that the tests can see logout remove them.
        for (const QString &key : {moodle_keys::wsToken, moodle_keys::userId, QStringLiteral("moodle_quiz_draft_7")})
            ASSERT_TRUE(runTask(preferences->setString(key, QStringLiteral("x"))).isOk());
        // The stored token exists without any client having fetched it in this run. The login and
        // password are there for the tests that need a working sign-in.
        secureStore->setValues({{moodle_keys::wsToken, QStringLiteral("from an earlier run")},
                                {QStringLiteral("ardenta_user_login"), QStringLiteral("sokolova.av")},
                                {QStringLiteral("ardenta_user_password"), QStringLiteral("kelmor-demo")}});
        // The activated number has to match the owner that logout() passes on.
        container.get(sessionScopeProvider).activate(48213);
    }

    // Returns the number of steps that failed: 0 after a clean logout, 2 when two steps could not
    // finish.
    int logout() { return runTask(container.get(sessionLogoutCoordinatorProvider).run(kelmor::testing::ownerOf(48213))); }

    kelmor::testing::TempAppDir dir;
    sandbox::FakeService service{"moodle", "127.0.0.4"};
    std::shared_ptr<sandbox::MoodleFake> moodle;
    std::shared_ptr<InMemorySecureStore> secureStore = std::make_shared<InMemorySecureStore>();
    std::shared_ptr<Preferences> preferences;
    state::ProviderContainer container;
};

} // namespace

TEST_F(MoodleLogoutTest, LogoutWithoutAClientStillClearsTheStoredToken)
{
    // exists() is used because reading the provider would create the very client whose absence is
    // the point of this test.
    ASSERT_FALSE(container.exists(elearningApiClientProvider));
    EXPECT_EQ(logout(), 0);
    EXPECT_FALSE(secureStore->values().contains(moodle_keys::wsToken));
    // Only the reminders' revision counter and the note that the keychain holds nothing of
    // the session outlive a logout.
    EXPECT_EQ(preferences->keys(),
              (QStringList{QStringLiteral("next_class_monitoring_revision"), ardenta_keys::keychainInUse}));
    EXPECT_EQ(preferences->getBool(ardenta_keys::keychainInUse), false);
    // Clearing the token must not leave a client or its store behind in the container as a side
    // effect.
    EXPECT_FALSE(container.exists(elearningApiClientProvider));
    EXPECT_FALSE(container.exists(moodleMetadataStoreProvider));
}

TEST_F(MoodleLogoutTest, TheClientOfTheClosingSessionIsClearedAndReplaced)
{
    // Holding the pointer keeps the old client alive after the container drops it, so its state
    // can be examined afterwards. It also rules out that a new client is built at the same
    // address, which the last comparison relies on.
    const std::shared_ptr<ElearningApiClient> before = container.read(elearningApiClientProvider);
    // Any call through the transport makes the client obtain a token; without one the check after
    // logout would prove nothing.
    ASSERT_TRUE(runTask(before->transport()(QStringLiteral("core_webservice_get_site_info"), {}, {})).isOk());
    ASSERT_TRUE(before->wsToken().has_value());
    const qint64 generation = before->generation();

    EXPECT_EQ(logout(), 0);
    // The old client moves on by exactly one generation, so work begun before the logout can be
    // told from work begun after it.
    EXPECT_EQ(before->generation(), generation + 1);
    EXPECT_FALSE(before->wsToken().has_value());
    EXPECT_FALSE(secureStore->values().contains(moodle_keys::wsToken));
    EXPECT_NE(container.read(elearningApiClientProvider), before);
}

TEST_F(MoodleLogoutTest, AClientThatCannotClearItsTokenStillLetsTheRestOfTheStepRun)
{
    // This reference is used again after the logout, so the test depends on the container keeping
    // the same university client.
    ArdentaApiClient &university = container.get(ardentaApiClientProvider);
    // Loading the credentials first gives the client a session to lose; otherwise hasSession()
    // could be false for the wrong reason.
    ASSERT_TRUE(runTask(university.ensureCredentialsLoaded()));
    const std::shared_ptr<ElearningApiClient> client = container.read(elearningApiClientProvider);
    // The stored token is read before the fault is switched on, so the fault meets the removal and
    // not a load still in progress.
    runTask(client->waitForStoredToken());
    // Only removal fails; reading and writing the store go on working.
    secureStore->failOperations(InMemorySecureStore::Operation::remove, QStringLiteral("keychain locked"));

    // Step 2 fails once, yet the university session still leaves memory and the
    // session's providers still go; step 5 fails on the same storage.
    EXPECT_EQ(logout(), 2);
    EXPECT_FALSE(university.hasSession());
    // Although its token could not be removed, the old client must not be handed to the next
    // session.
    EXPECT_NE(container.read(elearningApiClientProvider), client);
}
