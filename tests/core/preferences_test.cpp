#include "core/config/preferences.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QThreadPool>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

using kelmor::Preferences;
using kelmor::PreferencesWrite;
using kelmor::testing::runTask;
using kelmor::testing::TempAppDir;

namespace {

std::shared_ptr<Preferences> openAt(const QString &path)
{
    auto opened = Preferences::open(path);
    if (!opened)
        ADD_FAILURE() << opened.error().message.toStdString();
    return opened ? opened.value() : nullptr;
}

void expectOk(const PreferencesWrite &outcome)
{
    EXPECT_TRUE(outcome.isOk()) << (outcome.isError() ? outcome.error().message.toStdString() : "");
}

// File writes run on the global thread pool, and the queue hands the next write to the
// pool the moment the one before it is done. The pool gets one thread, held until
// `open()`: writes asked for meanwhile wait their turn behind it in order, and a task
// started after the first write and before the second runs between the two, whatever
// the timing of the threads.
class OneHeldWorker {
public:
    OneHeldWorker() : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QThreadPool::globalInstance()->start([gate = m_gate]() { gate->acquire(); });
    }
    ~OneHeldWorker()
    {
        open();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(m_threads);
    }
    OneHeldWorker(const OneHeldWorker &) = delete;
    OneHeldWorker &operator=(const OneHeldWorker &) = delete;

    void open()
    {
        if (!m_opened)
            m_gate->release();
        m_opened = true;
    }

private:
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>();
    int m_threads;
    bool m_opened = false;
};

QCoro::Task<std::pair<PreferencesWrite, PreferencesWrite>> bothOf(QCoro::Task<PreferencesWrite> first,
                                                                 QCoro::Task<PreferencesWrite> second)
{
    const PreferencesWrite a = co_await std::move(first);
    const PreferencesWrite b = co_await std::move(second);
    co_return std::pair{a, b};
}

} // namespace

TEST(PreferencesTest, TypedValuesSurviveReopeningAndAbsentIsNotADefault)
{
    TempAppDir dir;
    const QString path = dir.filePath(QStringLiteral("nested/prefs.json"));
    {
        auto prefs = openAt(path);
        EXPECT_FALSE(QFile::exists(path)) << "opening alone writes nothing";
        expectOk(runTask(prefs->setBool("flag", false)));
        expectOk(runTask(prefs->setInt("count", -7)));
        expectOk(runTask(prefs->setDouble("ratio", 85.0)));
        expectOk(runTask(prefs->setString("name", QStringLiteral("Кельмор"))));
        expectOk(runTask(prefs->setStringList("tabs", {"timetable", "grades"})));
        expectOk(runTask(prefs->setInt("big", std::numeric_limits<qint64>::max())));
        expectOk(runTask(prefs->setBool("flag", true))); // replaced in place
    }
    EXPECT_TRUE(dir.readFile("nested/prefs.json").contains("85.0"));

    auto prefs = openAt(path);
    EXPECT_EQ(prefs->keys(), (QStringList{"flag", "count", "ratio", "name", "tabs", "big"}));
    EXPECT_EQ(prefs->getBool("flag"), true);
    EXPECT_EQ(prefs->getInt("count"), -7);
    EXPECT_EQ(prefs->getDouble("ratio"), 85.0);
    EXPECT_EQ(prefs->getString("name"), QStringLiteral("Кельмор"));
    EXPECT_EQ(prefs->getStringList("tabs"), (QStringList{"timetable", "grades"}));
    EXPECT_EQ(prefs->getInt("big"), std::numeric_limits<qint64>::max());

    // Absent and wrongly typed keys answer nothing; callers apply their own default.
    EXPECT_FALSE(prefs->contains("missing"));
    EXPECT_EQ(prefs->getBool("missing"), std::nullopt);
    EXPECT_EQ(prefs->getBool("count"), std::nullopt);
    EXPECT_EQ(prefs->getInt("ratio"), std::nullopt);
    EXPECT_EQ(prefs->getDouble("count"), -7.0);
    EXPECT_EQ(prefs->getString("flag"), std::nullopt);
    EXPECT_EQ(prefs->getStringList("name"), std::nullopt);
}

TEST(PreferencesTest, OddFilesAndValues)
{
    TempAppDir dir;
    dir.writeFile("prefs.json", R"({"list":["a",1],"n":1.5})");
    auto prefs = openAt(dir.filePath("prefs.json"));
    EXPECT_EQ(prefs->getStringList("list"), std::nullopt) << "a list with a non-text member";

    // A value JSON cannot hold is refused, and nothing is written.
    const QByteArray before = dir.readFile("prefs.json");
    const PreferencesWrite nan = runTask(prefs->setDouble("n", std::nan("")));
    EXPECT_TRUE(nan.isError());
    EXPECT_EQ(prefs->getDouble("n"), 1.5);
    EXPECT_EQ(dir.readFile("prefs.json"), before);

    // A damaged file is kept aside and the store starts empty.
    for (const QByteArray &damaged : {QByteArray("{\"half\": tr"), QByteArray("[1,2]")}) {
        TempAppDir other;
        other.writeFile("prefs.json", damaged);
        auto fresh = openAt(other.filePath("prefs.json"));
        ASSERT_TRUE(fresh);
        EXPECT_TRUE(fresh->keys().isEmpty());
        EXPECT_EQ(other.readFile("prefs.json.unreadable"), damaged);
        EXPECT_FALSE(QFile::exists(other.filePath("prefs.json")));
    }
}

TEST(PreferencesTest, ReloadSeesWhatAnotherProcessWrote)
{
    TempAppDir dir;
    const QString path = dir.filePath("prefs.json");
    auto mine = openAt(path);
    expectOk(runTask(mine->setBool("settings_run_on_startup", true)));

    // Another process has its own copy of the file.
    auto theirs = openAt(path);
    expectOk(runTask(theirs->setInt("nav_bar_version", 2)));
    expectOk(runTask(theirs->remove("settings_run_on_startup")));

    EXPECT_EQ(mine->getInt("nav_bar_version"), std::nullopt) << "not seen before reload";
    expectOk(runTask(mine->reload()));
    EXPECT_EQ(mine->getInt("nav_bar_version"), 2);
    EXPECT_FALSE(mine->contains("settings_run_on_startup"));

    // A file that went bad in the meantime: reload fails and keeps what it had.
    dir.writeFile("prefs.json", "not json");
    EXPECT_TRUE(runTask(mine->reload()).isError());
    EXPECT_EQ(mine->getInt("nav_bar_version"), 2);
}

TEST(PreferencesTest, AFailedWriteLeavesTheOldFileAndTheOldValues)
{
    TempAppDir dir;
    const QString path = dir.filePath("prefs.json");
    auto prefs = openAt(path);
    expectOk(runTask(prefs->setString("settings_theme_mode", "dark")));
    const QByteArray before = dir.readFile("prefs.json");

    // Something in the way of "<file>.part" makes the write fail before the move.
    ASSERT_TRUE(QDir().mkpath(path + ".part/blocker"));
    const PreferencesWrite failed = runTask(prefs->setString("settings_theme_mode", "light"));
    ASSERT_TRUE(failed.isError());
    EXPECT_TRUE(failed.error().message.contains("prefs.json.part"));
    EXPECT_EQ(dir.readFile("prefs.json"), before);
    EXPECT_EQ(prefs->getString("settings_theme_mode"), QStringLiteral("dark"));

    ASSERT_TRUE(QDir(path + ".part").removeRecursively());
    expectOk(runTask(prefs->setString("settings_theme_mode", "light")));
    EXPECT_EQ(openAt(path)->getString("settings_theme_mode"), QStringLiteral("light"));
    EXPECT_FALSE(QFile::exists(path + ".part"));
}

// A read sees every write already asked for; a write that fails takes its value back,
// unless a later write of the same key replaced it, and the writes after it still land.
TEST(PreferencesTest, ReadsSeeQueuedWritesAndAFailedOneLeavesNoTrace)
{
    TempAppDir dir;
    const QString path = dir.filePath("prefs.json");
    auto prefs = openAt(path);
    expectOk(runTask(prefs->setString("settings_theme_mode", "dark")));
    const QString part = path + ".part/blocker";

    struct Case {
        const char *name;
        QString laterKey; // written after the failing write
        QString expected; // the theme once both are done
    };
    const QList<Case> cases = {
        {"another key after it", QStringLiteral("settings_accent"), QStringLiteral("dark")},
        {"the same key after it", QStringLiteral("settings_theme_mode"), QStringLiteral("system")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(part));
        OneHeldWorker worker;
        auto failing = prefs->setString("settings_theme_mode", "light");
        EXPECT_EQ(prefs->getString("settings_theme_mode"), QStringLiteral("light")) << "seen before it is written";
        auto later = prefs->setString(c.laterKey, "system");
        EXPECT_EQ(prefs->getString(c.laterKey), QStringLiteral("system"));

        // The blocker goes as soon as the first write has failed, before the second runs.
        QThreadPool::globalInstance()->start([blocker = path + ".part"]() { QDir(blocker).removeRecursively(); });
        worker.open();
        const auto [failed, written] = runTask(bothOf(std::move(failing), std::move(later)));
        ASSERT_TRUE(failed.isError());
        EXPECT_TRUE(failed.error().message.contains("prefs.json.part"));
        expectOk(written);
        EXPECT_EQ(prefs->getString("settings_theme_mode"), c.expected);
        EXPECT_EQ(prefs->getString(c.laterKey), QStringLiteral("system"));
        auto reopened = openAt(path);
        EXPECT_EQ(reopened->getString("settings_theme_mode"), c.expected);
        EXPECT_EQ(reopened->getString(c.laterKey), QStringLiteral("system"));
        expectOk(runTask(prefs->setString("settings_theme_mode", "dark")));
        expectOk(runTask(prefs->remove("settings_accent")));
    }
}

TEST(PreferencesTest, OverlappingWritesAndPrefixRemovalAllLand)
{
    TempAppDir dir;
    const QString path = dir.filePath("prefs.json");
    auto prefs = openAt(path);

    // Started together, none waiting for another: every one is kept.
    auto first = prefs->setString("moodle_token_owner", "1");
    auto second = prefs->setBool("moodle_cache_ready", true);
    auto third = prefs->setInt("settings_last_selected_semester", 3);
    expectOk(runTask(std::move(third)));
    expectOk(runTask(std::move(first)));
    expectOk(runTask(std::move(second)));
    EXPECT_EQ(openAt(path)->keys(),
              (QStringList{"moodle_token_owner", "moodle_cache_ready", "settings_last_selected_semester"}));

    expectOk(runTask(prefs->removeWithPrefix("moodle_")));
    EXPECT_EQ(prefs->keys(), QStringList{"settings_last_selected_semester"});
    EXPECT_EQ(openAt(path)->keys(), QStringList{"settings_last_selected_semester"});
}

TEST(PreferencesTest, SharedPrefsMustBeInstalledBeforeUse)
{
    kelmor::state::ProviderContainer container;
    EXPECT_THROW(container.read(kelmor::sharedPrefsProvider), std::logic_error);

    TempAppDir dir;
    auto prefs = openAt(dir.filePath("prefs.json"));
    kelmor::installSharedPrefs(container, prefs);
    EXPECT_EQ(container.read(kelmor::sharedPrefsProvider), prefs);
}
