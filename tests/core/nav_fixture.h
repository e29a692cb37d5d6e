#pragma once

#include "app_sections.h"
#include "core/config/preferences.h"
#include "core/state/core_providers.h"
#include "core/state/provider_container.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/object_store.h"
#include "support/fake_scheduler.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"

#include <gtest/gtest.h>

#include <memory>

namespace kelmor::testing {

// A container over a real preferences file and a real store directory, on fake time.
class NavFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(QStringLiteral("data")),
                                               dir.filePath(QStringLiteral("support")),
                                               dir.filePath(QStringLiteral("tmp"))});
    }
    void TearDown() override
    {
        settleWrites();
        container.reset();
        prefs.reset();
        if (auto open = storage::ObjectStore::instance(QStringLiteral("default")))
            open->close();
        setAppDirectoryRoots(std::nullopt);
    }

    QString prefsPath() const { return dir.filePath(QStringLiteral("prefs.json")); }

    // A new container whose sharedPrefs is the file holding `json`, with the
    // application's sections.
    void start(const QByteArray &json = "{}")
    {
        settleWrites(); // a late write of the previous run must not land in this one
        container.reset();
        prefs.reset();
        ASSERT_TRUE(dir.writeFile(QStringLiteral("prefs.json"), json));
        prefs = openPreferences(prefsPath());
        ASSERT_TRUE(prefs);
        container = makeContainer({.scheduler = scheduler, .preferences = prefs});
        installAppSections(*container);
    }

    // The file as a later run reads it, once the writes queued so far are done.
    std::shared_ptr<Preferences> onDisk()
    {
        settleWrites();
        return Preferences::open(prefsPath()).value();
    }

    // Waits for the writes queued on the current preferences.
    void settleWrites()
    {
        if (prefs)
            (void)runTask(prefs->reload());
    }

    TempAppDir dir;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> prefs;
    std::unique_ptr<state::ProviderContainer> container;
};

} // namespace kelmor::testing
