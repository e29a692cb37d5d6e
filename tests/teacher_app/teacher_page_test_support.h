#pragma once

// What the course-work page tests share: a container with preferences and a fake clock,
// a page shown through RoutePageHost in one look, and the application's navigator over
// the root view for the tests that follow routes, and whether a page's bar there clears
// the window's title strip.

#include "core/config/preferences.h"
#include "core/navigation/navigator.h"
#include "core/state/core_providers.h"
#include "core/time/qml_one_shot.h"
#include "support/fake_scheduler.h"
#include "support/looks.h"
#include "support/qml_harness.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kelmor::teacher::test {

// Whether the app bar of the page `pageName`, shown in the application's root view, lies
// wholly below the window's title strip, so that the window's own buttons cover none of
// the bar's.
inline ::testing::AssertionResult barClearsTheTitleStrip(const testing::QmlHarness &app, const QString &pageName)
{
    QQuickItem *page = app.find(pageName);
    QQuickItem *strip = app.find(QStringLiteral("titleStrip"));
    QQuickItem *bar = page ? testing::QmlHarness::findInItemTree(page, QStringLiteral("teacherAppBar")) : nullptr;
    if (!page || !strip || !bar)
        return ::testing::AssertionFailure() << pageName.toStdString() << ": no page, strip or bar shown";
    const qreal stripBottom = strip->mapToScene(QPointF(0, strip->height())).y();
    const qreal barTop = bar->mapToScene(QPointF(0, 0)).y();
    if (barTop < stripBottom)
        return ::testing::AssertionFailure() << pageName.toStdString() << "'s bar begins at " << barTop
                                             << ", inside the title strip down to " << stripBottom;
    return ::testing::AssertionSuccess();
}

// The `key` of every row, as text.
inline QStringList valuesOf(const QVariantList &rows, const char *key)
{
    QStringList values;
    for (const QVariant &row : rows)
        values << row.toMap().value(QString::fromUtf8(key)).toString();
    return values;
}

class TeacherPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scheduler->setNow(DateTime::utc(2025, 10, 15, 9));
        container = testing::makeContainer(
            {.scheduler = scheduler, .preferences = testing::openPreferences(dir.filePath(QStringLiteral("prefs.json")))});
    }

    void TearDown() override
    {
        navigator.reset();
        harness.reset();
        appHarness.reset();
        testing::closeApplication(container);
    }

    // `page` of the module with `controller`, in `look`.
    QQuickItem *show(QObject *controller, const QString &page, const testing::Look &look)
    {
        harness = std::make_unique<testing::QmlHarness>(look.width, look.height);
        setQmlScheduler(harness->engine(), scheduler);
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/RoutePageHost.qml")).toString(),
            {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)},
             {QStringLiteral("page"), page},
             {QStringLiteral("dark"), look.dark},
             {QStringLiteral("terminal"), look.terminal}});
        EXPECT_NE(root, nullptr) << harness->errors().toStdString();
        harness->reduceMotion();
        return root;
    }

    // The application's root view, its navigator attached.
    void startApplication()
    {
        appHarness = std::make_unique<testing::QmlHarness>();
        setQmlScheduler(appHarness->engine(), scheduler);
        ASSERT_NE(appHarness->load(QStringLiteral("KelmorApp.qml")), nullptr) << appHarness->errors().toStdString();
        navigator = container->read(navigatorProvider);
        navigator->attach(appHarness->find(QStringLiteral("rootStack")));
    }

    // The controller of the page on top of the root view.
    template <typename T>
    T *topController(const QString &pageName) const
    {
        QQuickItem *page = appHarness->find(pageName);
        return page ? qobject_cast<T *>(page->property("controller").value<QObject *>()) : nullptr;
    }

    static bool visible(const testing::QmlHarness &on, const QString &name)
    {
        QQuickItem *item = on.find(name);
        return item && item->isVisible();
    }

    kelmor::testing::TempAppDir dir;
    std::shared_ptr<testing::FakeScheduler> scheduler = std::make_shared<testing::FakeScheduler>();
    std::unique_ptr<state::ProviderContainer> container;
    std::unique_ptr<testing::QmlHarness> harness;
    std::unique_ptr<testing::QmlHarness> appHarness;
    std::shared_ptr<Navigator> navigator;
};

} // namespace kelmor::teacher::test
