// The autostart entry: the Run keys over the in-memory registry, and the XDG autostart
// file in a temporary folder, each driven by real preference files.

#include "core/config/preferences.h"
#include "support/in_memory_user_registry.h"
#include "core/desktop/registry_autostart_controller.h"
#include "core/desktop/xdg_autostart_controller.h"
#include "features/settings/settings_repository.h"

#include "support/printers.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace kelmor;
using kelmor::testing::runTask;
using kelmor::testing::TempAppDir;
using namespace Qt::Literals::StringLiterals;
using Value = InMemoryUserRegistry::Value;

namespace {

// Windows starts what the Run value names, while the value of the same name under StartupApproved
// records whether that start is allowed. The tests check the two together because a change of
// settings has to keep them in step.
const QString kRun = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run"_s;
const QString kApproved = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run"_s;
const QString kProgram = u"C:\\Program Files\\Kelmor\\Kelmor.exe"_s;

class AutostartTest : public ::testing::Test {
protected:
    // The settings as stored; the preferences are opened afresh from the file.
    AutostartPlan stored(const QByteArray &json)
    {
        // EXPECT is used because gtest's ASSERT macros return without a value and so do not
        // compile in a function that returns a plan.
        EXPECT_TRUE(dir.writeFile(u"prefs.json"_s, json));
        return SettingsRepository(Preferences::open(dir.filePath(u"prefs.json"_s)).value()).getAutostartPlan();
    }

    TempAppDir dir;
};

class RegistryAutostartTest : public AutostartTest {
protected:
    // Both keys are made up front, so the controller meets empty keys and not missing ones. The
    // failure test builds its own registry for a missing StartupApproved key.
    void SetUp() override
    {
        registry->createKey(kRun);
        registry->createKey(kApproved);
    }
    // Each call states the whole settings file, so a setting left out of the JSON falls back to
    // its default and is not carried over from the previous call.
    void configure(const QByteArray &json) { runTask(controller.configureDesktopStartup(stored(json))); }
    std::optional<Value> run() const { return registry->value(kRun, u"Kelmor"_s); }
    std::optional<Value> approval() const { return registry->value(kApproved, u"Kelmor"_s); }

    // The registry must be declared before the controller, since members are initialised in order
    // of declaration and the controller is built from this pointer. Sharing it lets run() and
    // approval() read what the controller wrote.
    std::shared_ptr<InMemoryUserRegistry> registry = std::make_shared<InMemoryUserRegistry>();
    RegistryAutostartController controller{registry, kProgram};
};

const Value kEnabled = Value::binary(QByteArray::fromHex("020000000000000000000000"));

TEST_F(RegistryAutostartTest, TheRunValueFollowsBothSettings)
{
    // First start: nothing stored means autostart on, shown.
    configure("{}");
    // The quotes are part of the stored value. The program path contains a space, and Windows
    // could otherwise split the command there.
    EXPECT_EQ(run(), Value::string(u"\"C:\\Program Files\\Kelmor\\Kelmor.exe\""_s));
    EXPECT_EQ(approval(), kEnabled);

    configure(R"({"settings_hide_to_tray_on_startup": true})");
    // The flag stands after the closing quote, which makes it an argument and not part of the
    // path.
    EXPECT_EQ(run(), Value::string(u"\"C:\\Program Files\\Kelmor\\Kelmor.exe\" --kelmor-hide-to-tray"_s));
    EXPECT_EQ(approval(), kEnabled);

    // Autostart off wins over the hide setting: both values go, although hiding to the tray is
    // still on.
    configure(R"({"settings_run_on_startup": false, "settings_hide_to_tray_on_startup": true})");
    EXPECT_EQ(run(), std::nullopt);
    EXPECT_EQ(approval(), std::nullopt);

    // Switching off again, with nothing left to delete, is fine.
    configure(R"({"settings_run_on_startup": false})");
    EXPECT_EQ(run(), std::nullopt);
}

TEST_F(RegistryAutostartTest, AFailureStopsTheRestQuietlyAndKeepsWhatWasDone)
{
    // This leaves an unflagged Run value and an approval in the shared registry; the last part of
    // the test compares against them.
    configure("{}");
    ASSERT_TRUE(approval().has_value());

    // Without the StartupApproved key the Run value is still deleted.
    InMemoryUserRegistry withoutApproved;
    withoutApproved.createKey(kRun);
    auto partial = std::make_shared<InMemoryUserRegistry>(withoutApproved);
    // An old value is planted so that its absence after switching off proves a deletion.
    ASSERT_TRUE(partial->setString(kRun, u"Kelmor"_s, u"old"_s));
    RegistryAutostartController partialController(partial, kProgram);
    EXPECT_NO_THROW(runTask(partialController.configureDesktopStartup(stored(R"({"settings_run_on_startup": false})"))));
    EXPECT_EQ(partial->value(kRun, u"Kelmor"_s), std::nullopt);
    // Switching on writes the Run value first, so it is in place even though the approval has no
    // key to go to.
    EXPECT_NO_THROW(runTask(partialController.configureDesktopStartup(stored("{}"))));
    EXPECT_EQ(partial->value(kRun, u"Kelmor"_s), Value::string(u"\"C:\\Program Files\\Kelmor\\Kelmor.exe\""_s));

    // A refused Run value leaves the approval as it was.
    registry->failOperation(InMemoryUserRegistry::Operation::setString, u"access denied"_s);
    // Only setString was told to fail, so this deletion still works. With the approval gone
    // beforehand, finding none afterwards shows that the controller stopped at the refused Run
    // value.
    ASSERT_TRUE(registry->deleteValue(kApproved, u"Kelmor"_s));
    EXPECT_NO_THROW(configure(R"({"settings_hide_to_tray_on_startup": true})"));
    // The value is still the one from the first configure call, without the flag that the latest
    // settings ask for.
    EXPECT_EQ(run(), Value::string(u"\"C:\\Program Files\\Kelmor\\Kelmor.exe\""_s));
    EXPECT_EQ(approval(), std::nullopt);
}

class XdgAutostartTest : public AutostartTest {
protected:
    // The folder sits below "config" so that a plain file of that name can block it in the
    // unwritable case.
    QString autostartDir() const { return dir.filePath(u"config/autostart"_s); }
    QString entry() const { return autostartDir() + u"/kelmor.desktop"_s; }
    QByteArray entryText() const
    {
        QFile file(entry());
        // A missing entry reads as empty text, so the comparisons fail cleanly.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Everything in the autostart folder.
    QStringList folder() const { return QDir(autostartDir()).entryList(QDir::Files | QDir::Hidden); }
};

TEST_F(XdgAutostartTest, TheEntryIsWrittenWholeAndRemovedWhenOff)
{
    XdgAutostartController controller(autostartDir(), u"/opt/kelmor/kelmor"_s);
    EXPECT_EQ(controller.entryPath(), entry());

    runTask(controller.configureDesktopStartup(stored("{}")));
    // The whole text is compared, so the order of the lines and the final newline count too. The
    // icon path is derived from the program's folder: /opt/kelmor/kelmor gives
    // /opt/kelmor/data/assets/icons/app_icon.png.
    EXPECT_EQ(entryText(), QByteArray("[Desktop Entry]\n"
                                      "Type=Application\n"
                                      "Name=Кельмор\n"
                                      "Icon=/opt/kelmor/data/assets/icons/app_icon.png\n"
                                      "Exec=\"/opt/kelmor/kelmor\"\n"
                                      "X-GNOME-Autostart-enabled=true\n"));
    EXPECT_EQ(folder(), QStringList{u"kelmor.desktop"_s});

    runTask(controller.configureDesktopStartup(stored(R"({"settings_hide_to_tray_on_startup": true})")));
    // The newlines on both sides pin the complete line, so nothing may come before Exec or after
    // the flag.
    EXPECT_TRUE(entryText().contains("\nExec=\"/opt/kelmor/kelmor\" --kelmor-hide-to-tray\n"));
    EXPECT_EQ(folder(), QStringList{u"kelmor.desktop"_s}) << "no .part left behind";

    runTask(controller.configureDesktopStartup(stored(R"({"settings_run_on_startup": false})")));
    EXPECT_TRUE(folder().isEmpty());
    // Already absent: still fine.
    EXPECT_NO_THROW(runTask(controller.configureDesktopStartup(stored(R"({"settings_run_on_startup": false})"))));
}

TEST_F(XdgAutostartTest, TheProgramPathIsQuotedForTheExecLine)
{
    // Quoting escapes " ` $ \ with a backslash and doubles %; the file's string escapes
    // then double every backslash once more.
    struct Case {
        QString program;
        QByteArray exec;
    };
    // Traced for one quote: a"b becomes a\"b by quoting and a\\"b by the string escapes. One
    // backslash becomes two and then four. 100% becomes 100%% and stays so, since the second step
    // touches backslashes only. Spaces and Cyrillic letters pass unchanged inside the quotes.
    const std::vector<Case> cases = {
        {u"/home/ann/Мои программы/kelmor"_s, "\"/home/ann/Мои программы/kelmor\""},
        {u"/opt/a\"b/kelmor"_s, R"("/opt/a\\"b/kelmor")"},
        {u"/opt/$HOME/kelmor"_s, R"("/opt/\\$HOME/kelmor")"},
        {u"/opt/`id`/kelmor"_s, R"("/opt/\\`id\\`/kelmor")"},
        {u"/opt/back\\slash/kelmor"_s, R"("/opt/back\\\\slash/kelmor")"},
        {u"/opt/100%/kelmor"_s, R"("/opt/100%%/kelmor")"},
    };
    for (const Case &c : cases) {
        XdgAutostartController controller(autostartDir(), c.program);
        // All cases write the same entry file, so each check sees the text of its own case. The
        // hide setting is on to show that the flag stays outside the quoted path.
        runTask(controller.configureDesktopStartup(stored(R"({"settings_hide_to_tray_on_startup": true})")));
        EXPECT_TRUE(entryText().contains(QByteArray("\nExec=" + c.exec + " --kelmor-hide-to-tray\n")))
            << c.program << "\n" << entryText().toStdString();
    }
}

TEST_F(XdgAutostartTest, AnUnwritableFolderIsLoggedNotThrown)
{
    // With a plain file named "config" in the way, the folder config/autostart cannot be created,
    // whatever rights the user running the tests has.
    ASSERT_TRUE(dir.writeFile(u"config"_s, "a file where the folder should be"));
    XdgAutostartController controller(autostartDir(), u"/opt/kelmor/kelmor"_s);
    EXPECT_NO_THROW(runTask(controller.configureDesktopStartup(stored("{}"))));
    EXPECT_FALSE(QFile::exists(entry()));
}

TEST(XdgAutostartDirectoryTest, TestsOfTheWholeApplicationNeverRegisterItForTheUser)
{
    // The tests run in QStandardPaths' test mode: the default folder is a private one.
    const QString folder = XdgAutostartController::defaultDirectory();
    EXPECT_TRUE(folder.endsWith(u"/autostart"_s)) << folder;
    // Outside test mode the usual default on Linux is this folder in the user's home, and an entry
    // written there would start the program at the next login.
    EXPECT_NE(folder, QDir::homePath() + u"/.config/autostart"_s);
}

} // namespace
