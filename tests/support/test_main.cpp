// The main of every test executable: an offscreen Qt application around GoogleTest.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QDir>
#include <QQuickStyle>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Repeats every failed check once more after the summary. A long run's log is often read
// from its end only; without this the reason of a failure lies far above the list of names.
class FailureRecap : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo &test) override
    {
        m_current = std::string(test.test_suite_name()) + "." + test.name();
    }

    void OnTestEnd(const ::testing::TestInfo &) override { m_current.clear(); }

    void OnTestPartResult(const ::testing::TestPartResult &result) override
    {
        if (!result.failed())
            return;
        // Not UnitTest::current_test_info(): GoogleTest calls this with its own lock held,
        // which that takes again, so a failed check would hang the program.
        std::string line = m_current.empty() ? std::string("(setup)") : m_current;
        line += " at ";
        line += result.file_name() ? result.file_name() : "?";
        line += ':';
        line += std::to_string(result.line_number());
        line += '\n';
        // Appended piece by piece: GCC 12 at -O2 takes a temporary string built with
        // `+` for an overflow (-Warray-bounds) and stops an optimised build.
        const std::string_view message = result.message();
        line.append(message.substr(0, kMessageLimit));
        if (message.size() > kMessageLimit)
            line += " …";
        m_failures.push_back(std::move(line));
    }

    void OnTestProgramEnd(const ::testing::UnitTest &) override
    {
        if (m_failures.empty())
            return;
        std::fprintf(stderr, "\nFailed checks (%zu):\n", m_failures.size());
        for (const std::string &failure : m_failures)
            std::fprintf(stderr, "- %s\n", failure.c_str());
        std::fflush(stderr);
    }

private:
    static constexpr std::size_t kMessageLimit = 1200;
    std::string m_current;
    std::vector<std::string> m_failures;
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        QFile::setPermissions(runtimeDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
    }
    qputenv("QT_QUICK_CONTROLS_STYLE", "Material");
    // Nothing a test does may land in the user's real application directories.
    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FailureRecap);
    return RUN_ALL_TESTS();
}
