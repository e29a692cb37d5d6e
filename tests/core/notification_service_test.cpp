// The notification gateway over the recording facility.

#include "core/async/fire_and_forget.h"
#include "core/services/notification_service.h"
#include "core/storage/app_storage_paths.h"
#include "support/printers.h"
#include "support/recording_notifications.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <stdexcept>

using namespace kelmor;
using kelmor::testing::RecordingNotificationFacility;
using kelmor::testing::runTask;
using kelmor::testing::TempAppDir;
using namespace Qt::Literals::StringLiterals;

namespace {

// The bytes only have to arrive unchanged, so they need not decode as an image. The escape ends
// after one byte because P is not a hex digit.
const QByteArray kIconBytes = QByteArrayLiteral("\x89PNG icon");

// GoogleTest builds a new fixture for each TEST_F, so the temp folder, the facility's call counts
// and the list of asset reads start fresh every time.
class NotificationServiceTest : public ::testing::Test {
protected:
    // Builds a service that shares the fixture's facility, so a test can steer the facility and
    // inspect its records from outside. Nothing is initialised here; tests call init() or let
    // another call trigger it.
    std::unique_ptr<NotificationService> makeService(bool withAsset = true)
    {
        NotificationService::Dependencies deps;
        deps.facility = facility;
        deps.supportDirectory = dir.filePath(QStringLiteral("support"));
        // The reader captures the fixture by pointer, so a service must not outlive its test.
        // Services held as locals of the test body meet that, as they go before the fixture does.
        // The request is recorded before the answer is chosen, so a missing asset counts as a read
        // too.
        deps.readAsset = [withAsset, this](const QString &asset) -> std::optional<QByteArray> {
            assetsRead.append(asset);
            if (!withAsset)
                return std::nullopt;
            return kIconBytes;
        };
        return std::make_unique<NotificationService>(std::move(deps));
    }

    TempAppDir dir;
    std::shared_ptr<RecordingNotificationFacility> facility = std::make_shared<RecordingNotificationFacility>();
    QStringList assetsRead;
};

NotificationService::PayloadFilter acceptAll()
{
    return [](const NotificationService::Payload &) { return true; };
}

} // namespace

TEST_F(NotificationServiceTest, ConcurrentInitsInitialiseOnceWithTheToastIdentity)
{
    auto service = makeService();
    // Holding the facility keeps the first init() unfinished while the second is made. Without it
    // the first could complete at once and the calls would not overlap.
    facility->holdInitialize();
    auto first = service->init();
    auto second = service->init();
    // Checked before either task is awaited: the first init() has already reached the facility,
    // and the second joined it instead of starting its own.
    EXPECT_EQ(facility->initializeCalls, 1);
    facility->releaseInitialize();
    EXPECT_TRUE(runTask(std::move(first)).isOk());
    EXPECT_TRUE(runTask(std::move(second)).isOk());
    EXPECT_TRUE(service->isInitialized());

    // Once initialised, a call returns at once without asking the facility again.
    EXPECT_TRUE(runTask(service->init()).isOk());
    EXPECT_EQ(facility->initializeCalls, 1);

    const engine::NotificationSettings &settings = facility->settings;
    EXPECT_EQ(settings.appName, QStringLiteral("Кельмор"));
    EXPECT_EQ(settings.appUserModelId, QStringLiteral("ru.kelmor.mobile.kelmorMobile"));
    EXPECT_EQ(settings.toastActivatorGuid, QStringLiteral("D2D2F4EC-62BB-4C11-84F6-52236C7A7C02"));
    EXPECT_EQ(settings.iconPath, dir.filePath(QStringLiteral("support/app_icon.png")));
    EXPECT_EQ(dir.readFile(QStringLiteral("support/app_icon.png")), kIconBytes);
    // One entry after three init() calls: the icon is read only by the call that does the work.
    EXPECT_EQ(assetsRead, QStringList{QStringLiteral("assets/icons/app_icon_light.png")});
}

TEST_F(NotificationServiceTest, AFailedInitReachesEveryWaiterAndTheNextCallTriesAgain)
{
    auto service = makeService(/*withAsset=*/false);
    facility->setInitializeFailure(QStringLiteral("no notification server"));
    facility->holdInitialize();
    auto first = service->init();
    auto second = service->init();
    facility->releaseInitialize();
    const auto a = runTask(std::move(first));
    const auto b = runTask(std::move(second));
    ASSERT_TRUE(a.isError());
    ASSERT_TRUE(b.isError());
    EXPECT_EQ(a.error().message, QStringLiteral("no notification server"));
    // Both waiters get an equal error from the one failed attempt, not one attempt each.
    EXPECT_EQ(b.error(), a.error());
    EXPECT_EQ(facility->initializeCalls, 1);
    EXPECT_FALSE(service->isInitialized());

    // Whatever needs the facility fails with the same reason meanwhile.
    const auto cancelled = runTask(service->cancelAll());
    ASSERT_TRUE(cancelled.isError());
    // A failed attempt is not remembered: cancelAll() starts initialisation again, so the count
    // goes from 1 to 2, and the successful init() below makes it 3.
    EXPECT_EQ(facility->initializeCalls, 2);

    facility->setInitializeFailure(std::nullopt);
    EXPECT_TRUE(runTask(service->init()).isOk());
    EXPECT_EQ(facility->initializeCalls, 3);
    // Without the icon asset the notifications go without an icon.
    EXPECT_TRUE(facility->settings.iconPath.isEmpty());
}

TEST_F(NotificationServiceTest, EveryListenerHearsATapWhateverTheOthersDo)
{
    auto service = makeService();
    ASSERT_TRUE(runTask(service->init()).isOk());

    QStringList reports;
    // The hook is global and captures a local by reference, so it has to be cleared before this
    // test returns.
    async::setUnhandledFailureHook([&](const QString &label, const QString &what) { reports << label + u':' + what; });
    QStringList heard;
    // Both are declared ahead of the listeners because the remover listener refers to them.
    // removeLast is filled in only after that listener is added, which is in time as nothing runs
    // before the first tap.
    std::function<void()> removeLast;
    std::function<void()> removeLate;
    auto removeFirst = service->addPayloadListener([&](const auto &p) { heard << u"first:"_s + p.value_or(u"none"_s); });
    service->addPayloadListener([](const auto &) { throw std::runtime_error("listener broke"); });
    service->addPayloadListener([&](const auto &p) {
        heard << u"remover:"_s + p.value_or(u"none"_s);
        removeLast(); // removed during the tap: still hears this one
        // The guard keeps the second tap from adding another late listener. On that tap
        // removeLast() also runs again, with no effect.
        if (!removeLate)
            removeLate = service->addPayloadListener([&](const auto &q) { heard << u"late:"_s + q.value_or(u"none"_s); });
    });
    removeLast = service->addPayloadListener([&](const auto &p) { heard << u"last:"_s + p.value_or(u"none"_s); });

    facility->tap(QStringLiteral("chat:17"));
    // The throwing listener sits between "first" and "remover", yet those after it are still
    // called, in the order they were added. "late" is missing because a listener added during a
    // tap does not hear that tap.
    EXPECT_EQ(heard, (QStringList{u"first:chat:17"_s, u"remover:chat:17"_s, u"last:chat:17"_s}));
    EXPECT_EQ(reports, QStringList{u"notification payload listener:listener broke"_s});

    heard.clear();
    removeFirst();
    removeFirst(); // a second call is harmless
    facility->tap(std::nullopt);
    // By the second tap "first" and "last" are gone. "late" now takes part, and an absent payload
    // reaches listeners as an empty optional, printed here as "none".
    EXPECT_EQ(heard, (QStringList{u"remover:none"_s, u"late:none"_s}));
    async::setUnhandledFailureHook({});
}

TEST_F(NotificationServiceTest, TheLaunchPayloadGoesToTheFirstCallerThatAcceptsIt)
{
    auto service = makeService();
    facility->setLaunchDetails(engine::NotificationLaunchDetails{true, QStringLiteral("chat:17")});

    // This filter turns down exactly "chat:17". A rejection answers with an empty value, not an
    // error, and leaves the payload for the next caller.
    const auto rejected = runTask(service->getInitialPayload([](const auto &p) { return p != u"chat:17"_s; }));
    ASSERT_TRUE(rejected.isOk());
    EXPECT_EQ(rejected.value(), std::nullopt);
    const auto taken = runTask(service->getInitialPayload(acceptAll()));
    ASSERT_TRUE(taken.isOk());
    EXPECT_EQ(taken.value(), u"chat:17"_s);
    // The accepted payload was handed out by the call before, so even a filter that takes
    // everything now gets nothing.
    const auto again = runTask(service->getInitialPayload(acceptAll()));
    ASSERT_TRUE(again.isOk());
    EXPECT_EQ(again.value(), std::nullopt);
    EXPECT_EQ(facility->launchDetailsCalls, 1) << "the launch details are asked for once";
}

TEST_F(NotificationServiceTest, WithoutANotificationLaunchThereIsNoPayloadAndAFailedQueryIsAskedAgain)
{
    auto service = makeService();
    facility->setLaunchDetailsFailure(QStringLiteral("query failed"));
    const auto failed = runTask(service->getInitialPayload(acceptAll()));
    ASSERT_TRUE(failed.isError());
    EXPECT_EQ(failed.error().message, QStringLiteral("query failed"));

    facility->setLaunchDetailsFailure(std::nullopt);
    // The payload is set but the flag is false, so the service must go by the flag and ignore the
    // text.
    facility->setLaunchDetails(engine::NotificationLaunchDetails{false, QStringLiteral("chat:17")});
    // The second round shows that a successful "nothing" is remembered too. The failed query
    // counts 1, the first round makes it 2, and the second round asks nothing.
    for (int i = 0; i < 2; ++i) {
        const auto none = runTask(service->getInitialPayload(acceptAll()));
        ASSERT_TRUE(none.isOk());
        EXPECT_EQ(none.value(), std::nullopt);
    }
    EXPECT_EQ(facility->launchDetailsCalls, 2);
}

TEST_F(NotificationServiceTest, MessageNotificationsUseTheChannelAndSoundOfTheChoices)
{
    struct Case {
        bool sound;
        bool vibration;
        QString channel;
    };
    // The last two letters of the channel follow the two choices: s or n for sound, then v or n
    // for vibration. Sound without vibration gives "sn".
    const Case cases[] = {
        {true, true, u"messenger_channel_sv"_s},
        {true, false, u"messenger_channel_sn"_s},
        {false, true, u"messenger_channel_nv"_s},
        {false, false, u"messenger_channel_nn"_s},
    };
    auto service = makeService();
    int id = 1;
    for (const Case &c : cases) {
        // The first show initialises the facility itself.
        ASSERT_TRUE(runTask(service->showMessageNotification(id, u"Иван"_s, u"Привет"_s, u"chat:5"_s, c.sound,
                                                             c.vibration))
                        .isOk());
        // Taken anew in each round, since the next show adds to the list and could invalidate an
        // older reference.
        const auto &shown = facility->shown.back();
        EXPECT_EQ(shown.id, id);
        EXPECT_EQ(shown.payload, u"chat:5"_s);
        // Has to be an ASSERT: the next line dereferences the optional.
        ASSERT_TRUE(shown.details.channel.has_value());
        const engine::NotificationChannel &channel = *shown.details.channel;
        EXPECT_EQ(channel.id, c.channel);
        EXPECT_EQ(channel.name, u"Сообщения"_s);
        EXPECT_EQ(channel.description, u"Уведомления о новых сообщениях в мессенджере"_s);
        EXPECT_TRUE(channel.highImportance && channel.highPriority);
        EXPECT_EQ(channel.playSound, c.sound);
        EXPECT_EQ(channel.enableVibration, c.vibration);
        EXPECT_TRUE(shown.details.toastShortDuration);
        if (c.sound) {
            EXPECT_EQ(shown.details.toastAudio, std::nullopt) << "the system's own sound plays";
        } else {
            // Leaving the audio unset would let the system sound play, so the choice without sound
            // needs an explicit entry.
            EXPECT_EQ(shown.details.toastAudio,
                      (engine::ToastAudio{u"ms-winsoundevent:Notification.Default"_s, true, false}));
        }
        ++id;
    }
    EXPECT_EQ(facility->initializeCalls, 1);
}

// The service of the run: the application's support folder, the icon from the module's
// own resources, and no facility at all where the platform has none.
TEST(NotificationServiceOfTheRunTest, WritesTheRealIconIntoTheSupportFolderAndCancelsNothingWithoutAFacility)
{
    TempAppDir dir;
    // These roots apply outside this test as well, so they are pointed at the temp folder before
    // the container creates the service.
    setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(u"data"_s), dir.filePath(u"support"_s), dir.filePath(u"tmp"_s)});
    // Resets the roots on every way out, including an ASSERT that returns early. Being declared
    // after dir and before the containers, it runs once the containers are gone and while the temp
    // folder still exists.
    struct Restore {
        ~Restore() { setAppDirectoryRoots(std::nullopt); }
    } restore;

    state::ProviderContainer container;
    auto facility = std::make_shared<RecordingNotificationFacility>();
    // Only the facility is replaced; the support folder and the asset reader are the ones the
    // provider sets up itself.
    container.overrideWithValue<engine::NotificationFacility>(notificationFacilityProvider, facility);
    ASSERT_TRUE(runTask(container.read(notificationServiceProvider)->init()).isOk());
    const QString icon = dir.filePath(u"support/app_icon.png"_s);
    EXPECT_EQ(facility->settings.iconPath, icon);
    QFile resource(u":/qt/qml/Kelmor/assets/icons/app_icon_light.png"_s);
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly)) << "the icon is part of the module";
    EXPECT_EQ(dir.readFile(u"support/app_icon.png"_s), resource.readAll());
    const QImage image(icon);
    // The image is loaded from the written copy, so this also proves that the file in the support
    // folder decodes.
    EXPECT_EQ(image.size(), QSize(256, 256));
    EXPECT_TRUE(image.hasAlphaChannel());

    // No facility: nothing can be shown, so cancelling everything is done at once.
    state::ProviderContainer bare;
    // This container has no override, so the service gets whatever facility the provider itself
    // offers.
    NotificationService &without = bare.get(notificationServiceProvider);
    EXPECT_TRUE(runTask(without.init()).isError());
    // Differs from a facility that fails to initialise, where cancelAll() reports the error. With
    // no facility init() still fails, but cancelling succeeds.
    EXPECT_TRUE(runTask(without.cancelAll()).isOk());
}
