// The main of every test executable: an offscreen Qt application around GoogleTest.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QQuickStyle>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Repeats every failed check once more after the summary. A long run's log is often read
// from its end only; without this the reason of a failure lies far above the list of names.
class FailureRecap : public ::testing::EmptyTestEventListener {
public:
    void OnTestPartResult(const ::testing::TestPartResult &result) override
    {
        if (!result.failed())
            return;
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string line = test ? std::string(test->test_suite_name()) + "." + test->name() : std::string("(setup)");
        line += " at ";
        line += result.file_name() ? result.file_name() : "?";
        line += ":" + std::to_string(result.line_number()) + "\n";
        std::string message = result.message();
        if (message.size() > kMessageLimit)
            message = message.substr(0, kMessageLimit) + " …";
        line += message;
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
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FailureRecap);
    return RUN_ALL_TESTS();
}
