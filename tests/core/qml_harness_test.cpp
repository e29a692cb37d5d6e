/*
 * Tests the QML test harness itself: warnings raised while a view loads are collected, taking them
 * empties the list, and a harness left with untaken warnings fails the running test.
 */
#include "support/qml_harness.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QQuickItem>

using kelmor::testing::QmlHarness;

namespace {

QString probeUrl(const char *name)
{
    return QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/core/qml/") + QLatin1String(name)).toString();
}

// The harness lives and dies inside this function, so the failure it raises over untaken warnings
// falls within the statement that EXPECT_NONFATAL_FAILURE watches.
void loadWarningProbeAndLeave()
{
    QmlHarness harness;
    (void)harness.load(probeUrl("WarningProbe.qml"));
}

} // namespace

TEST(QmlHarnessTest, CollectsEveryKindOfQmlWarning)
{
    QmlHarness harness;
    ASSERT_NE(harness.load(probeUrl("WarningProbe.qml")), nullptr) << harness.errors().toStdString();
    // Takes the warnings rather than just reading them; otherwise the harness would fail this test
    // for warnings it was meant to provoke.
    const QString all = harness.takeWarnings().join(u'\n');
    const char *expected[] = {
        "Binding loop detected",        // binding loop
        "Unable to assign",             // value of the wrong type
        "notDeclaredAnywhere",          // unresolved name
        "the probe warns",              // console.warn
    };
    for (const char *text : expected)
        EXPECT_TRUE(all.contains(QLatin1String(text))) << text << " not in:\n" << all.toStdString();
    EXPECT_TRUE(harness.warnings().isEmpty()) << "taken warnings are gone";
}

TEST(QmlHarnessTest, AWarningLeftOverFailsTheTest)
{
    EXPECT_NONFATAL_FAILURE(loadWarningProbeAndLeave(), "QML warnings");
}

TEST(QmlHarnessTest, AViewWithoutWarningsPasses)
{
    QmlHarness harness;
    ASSERT_NE(harness.load(probeUrl("ThemeSample.qml"), {{QStringLiteral("dark"), false}, {QStringLiteral("terminal"), false}}),
              nullptr)
        << harness.errors().toStdString();
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(u'\n').toStdString();
}
