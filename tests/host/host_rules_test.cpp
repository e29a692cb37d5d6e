// The host's pure rules and the Linux side of its platform layer: launch arguments, the
// first-frame and activation rules, the window's DPI arithmetic and the legacy
// autostart clean-up.

#include "host_entry.h"
#include "platform/activation_gate.h"
#include "platform/autostart.h"
#include "platform/launch.h"
#include "platform/names.h"
#include "platform/window_geometry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <unistd.h>

using namespace kelmor::host;
using namespace kelmor::host::platform;

namespace {

// Lays the arguments out as Linux does in /proc/self/cmdline: every argument ends with a NUL, the
// last one too. {"kelmor", "a b"} becomes "kelmor\0a b\0", so a space never separates arguments
// and an empty argument is a lone NUL.
std::string cmdline(std::initializer_list<std::string_view> arguments)
{
    std::string raw;
    for (std::string_view argument : arguments) {
        raw.append(argument);
        raw.push_back('\0');
    }
    return raw;
}

} // namespace

// The switch counts only as a whole argument after the program name, at any position and in exact
// case; longer spellings around it do not count. It is not taken out of the launch arguments, so a
// hidden start still lists it there.
TEST(LaunchArgumentsTest, SwitchAndArgumentsFollowTheCommandLine)
{
    struct Case {
        std::string raw;
        bool hidden;
        // Expected launch arguments, without the program name.
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases = {
        {cmdline({"kelmor"}), false, {}},
        {cmdline({"kelmor", "--kelmor-hide-to-tray"}), true, {"--kelmor-hide-to-tray"}},
        {cmdline({"kelmor", "a b", "--kelmor-hide-to-tray", "c"}), true, {"a b", "--kelmor-hide-to-tray", "c"}},
        {cmdline({"kelmor", "--KELMOR-HIDE-TO-TRAY"}), false, {"--KELMOR-HIDE-TO-TRAY"}},
        {cmdline({"kelmor", "--kelmor-hide-to-tray=1"}), false, {"--kelmor-hide-to-tray=1"}},
        {cmdline({"kelmor", "x--kelmor-hide-to-tray"}), false, {"x--kelmor-hide-to-tray"}},
        {cmdline({"kelmor", "--kelmor-hide-to-tray-x"}), false, {"--kelmor-hide-to-tray-x"}},
        {cmdline({"--kelmor-hide-to-tray"}), false, {}}, // the program name is not examined
        {cmdline({"kelmor", "", "Кельмор"}), false, {"", "Кельмор"}},
        // Not UTF-8 (an encoded surrogate, a broken pair, an overlong slash): empty.
        {cmdline({"kelmor", "a", "\xED\xA0\x80", "\xC3\x28", "\xC0\xAF", "b"}), false, {"a", "", "", "", "b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw);
        const auto split = splitCommandLine(c.raw);
        // ASSERT rather than EXPECT, because the lines below dereference the optional.
        ASSERT_TRUE(split.has_value());
        EXPECT_EQ(hasHideToTraySwitch(*split), c.hidden);
        EXPECT_EQ(collectLaunchArguments(*split), c.arguments);
    }
    // Empty input gives no value at all, unlike a command line holding just the program name,
    // which splits well and yields an empty argument list.
    EXPECT_FALSE(splitCommandLine({}).has_value());
    EXPECT_EQ(toUtf8String(static_cast<const char *>(nullptr)), "");
    // The empty string keeps its place in the list: three items go in and three come out.
    EXPECT_EQ(toStringList({"Кельмор", "", "--kelmor-hide-to-tray"}),
              QStringList({QStringLiteral("Кельмор"), QString(), QStringLiteral("--kelmor-hide-to-tray")}));

    // This very process was started without the switch; its own arguments are read.
    EXPECT_FALSE(hasHideToTraySwitch());
    ASSERT_TRUE(processArguments().has_value());
    // The difference of one is the program name. A test run with a single flag has two process
    // arguments and one launch argument.
    EXPECT_EQ(collectLaunchArguments().size(), processArguments()->size() - 1);
}

// The gate keeps what came first. An activation before the frame yields None but is remembered,
// and the frame then yields BringToFront even for a hidden start. Once the frame has come, each
// activation yields BringToFront at once.
TEST(ActivationGateTest, FirstFrameAndActivationsDecideWhatTheWindowDoes)
{
    using Action = ActivationGate::Action;
    enum Event { Frame, Activation };
    struct Case {
        const char *what;
        bool startHidden;
        std::vector<Event> events;
        // One expected action per event, at the same index.
        std::vector<Action> actions;
    };
    const Case cases[] = {
        {"normal start", false, {Frame}, {Action::Show}},
        {"hidden start stays hidden", true, {Frame}, {Action::None}},
        {"hidden start, then a second start", true, {Frame, Activation}, {Action::None, Action::BringToFront}},
        {"early activation waits for the frame", false, {Activation, Frame}, {Action::None, Action::BringToFront}},
        {"early activation wins over the switch", true, {Activation, Frame}, {Action::None, Action::BringToFront}},
        {"every later activation", false, {Frame, Activation, Activation},
         {Action::Show, Action::BringToFront, Action::BringToFront}},
        {"the first frame counts once", false, {Frame, Frame}, {Action::Show, Action::None}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh gate for each case, since it remembers the frame and earlier activations.
        ActivationGate gate;
        std::vector<Action> actions;
        for (Event event : c.events)
            actions.push_back(event == Frame ? gate.firstFrame(c.startHidden) : gate.activation());
        EXPECT_EQ(actions, c.actions);
    }
}

// Each of the four numbers is multiplied by dpi / 96 and loses its fraction. At 120 DPI the factor
// is 1.25, so the width 480 becomes 600 and the height 1067.5 becomes 1067.
TEST(WindowGeometryTest, LogicalUnitsScaleWithTheMonitorAndTruncate)
{
    // At 96 DPI the factor is 1, so the first row below also pins these four constants: changing
    // one of them means recalculating the whole table.
    const WindowRect logical{kWindowOriginX, kWindowOriginY, kWindowWidth, kWindowHeight};
    struct Case {
        unsigned dpi;
        WindowRect pixels;
    };
    const Case cases[] = {
        {96, {80, 40, 480, 854}},
        {120, {100, 50, 600, 1067}}, // 854 × 1.25 = 1067.5
        {144, {120, 60, 720, 1281}},
        {168, {140, 70, 840, 1494}}, // 854 × 1.75 = 1494.5
        {192, {160, 80, 960, 1708}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dpi);
        EXPECT_EQ(scaleToDpi(logical, c.dpi), c.pixels);
    }
    // Towards zero, also left of and above the primary monitor.
    EXPECT_EQ(scaleToDpi({-81, -41, 1, 1}, 120), (WindowRect{-101, -51, 1, 1}));
}

// Leading blanks are skipped; then the program name runs to the closing quote if it is quoted,
// otherwise to the next blank or the end. That name must equal the executable's path in full, so
// neither a longer nor a shorter path matches.
TEST(CommandLaunchesExecutableTest, PathMustBeTheWholeProgramName)
{
    const std::string exe = "/opt/kelmor/kelmor";
    const struct {
        std::string command;
        bool launches;
    } cases[] = {
        {exe, true},
        {"  \"" + exe + "\" --kelmor-hide-to-tray", true},
        {"\t" + exe + "\t--x", true},
        {"\"" + exe + "\"", true},
        {exe + "-beta", false},                            // a longer file name
        {"\"" + exe + " --kelmor-hide-to-tray", false},    // no closing quote
        {"\"" + exe + "x\"", false},
        {"/opt/Kelmor/kelmor", false},                     // Linux names are case-sensitive
        {"/usr/bin/other " + exe, false},
        {"/opt/kelmor/kel", false},
        {"   ", false},
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(commandLaunchesExecutable(c.command, exe), c.launches);
    }
    // An empty path is a prefix of every command, so it needs a rule of its own to match nothing.
    EXPECT_FALSE(commandLaunchesExecutable(exe, ""));
}

TEST(LegacyAutostartTest, RemovesOnlyTheEntryThatStartsThisProgram)
{
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    // From here on the clean-up looks in the temporary directory, so the autostart entries of
    // whoever runs the test stay untouched.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QDir(config.path()).mkpath(QStringLiteral("autostart"));
    // The two names differ in script, Cyrillic against Latin, so both files can exist side by
    // side.
    const QString legacy = config.filePath(QStringLiteral("autostart/Кельмор.desktop"));
    const QString current = config.filePath(QStringLiteral("autostart/Kelmor.desktop"));
    // Resolves to the test binary: "this program" is whichever executable runs the clean-up, so
    // the matching cases must be built from this path.
    const QByteArray self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe")).toUtf8();

    const auto entry = [](const QByteArray &exec) -> QByteArray {
        return "[Desktop Entry]\nType=Application\nName=Кельмор\nExec=" + exec + "\n";
    };
    struct Case {
        const char *what;
        QByteArray contents;
        bool removed;
    };
    const Case cases[] = {
        {"quoted path with the switch", entry("  \"" + self + "\" --kelmor-hide-to-tray"), true},
        {"bare path", entry(self), true},
        {"longer file name", entry(self + "-old --kelmor-hide-to-tray"), false},
        {"another program", entry("/usr/bin/true " + self), false},
        {"quoted path without closing quote", entry("\"" + self + " --kelmor-hide-to-tray"), false},
        {"Exec in another group",
         "[Desktop Action x]\nExec=" + self + "\n[Desktop Entry]\nExec=/usr/bin/true\n", false},
        {"no Exec", "[Desktop Entry]\nName=Кельмор\n", false},
        {"empty file", QByteArray(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, because the one before may have removed it; Truncate leaves
        // no tail of a longer entry behind.
        QFile file(legacy);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.contents);
        file.close();
        QFile other(current);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // This entry starts the same executable as the matching cases, so nothing but its file
        // name keeps it from being removed.
        other.write(entry(self));
        other.close();

        removeLegacyAutostartEntry();

        EXPECT_EQ(QFile::exists(legacy), !c.removed);
        EXPECT_TRUE(QFile::exists(current)) << "the module's own entry is never touched";
    }

    // A link named like the entry is not followed, nor removed.
    QFile::remove(legacy);
    // The target would be removed if it stood at the legacy path as a plain file, so its contents
    // cannot be what saves it.
    const QString target = config.filePath(QStringLiteral("target.desktop"));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(entry(self));
    file.close();
    // QFile::link() does not overwrite, which is why the legacy file had to be removed first.
    ASSERT_TRUE(QFile::link(target, legacy));
    removeLegacyAutostartEntry();
    EXPECT_TRUE(QFileInfo(legacy).isSymLink());
    EXPECT_TRUE(QFile::exists(target));

    // A null array means the variable was unset, which is not the same as set to an empty value.
    if (previous.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", previous);
}
