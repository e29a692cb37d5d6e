// Start-up against bare Qt Quick Material windows: how long until the first frame is
// drawn and until the login screen is drawn, and what the process holds in memory at the
// login, for the Kelmor program (startup_app: the real host with a probe) and for two
// anchors (startup_bare): a bare Material window of the same size, and the same window
// drawing a plain sign-in form right after its first frame (--login-form).
//
//   startup_bench [runs per side, default 21] [runs per side for the memory, default 7]
//
// Every run is a new process, offscreen with the software renderer, and the sides take
// turns run by run (the order rotating) so that whatever else the machine does falls on
// all of them. Times run from the moment the process is started to the frame's swap
// (steady clock, shared by the processes). Three starts of the program are measured:
//   first   a fresh profile every run (no preferences, no store)
//   later   a profile one earlier start left behind (a settled, empty store; nobody signed in)
//   50k     the same with 50,000 timetable days in the store
// Goals, each printed beside its figure:
//   first frame   at most 1.05 x the bare window's first frame
//   login drawn   at most 1.10 x the bare window's sign-in form drawn
//   memory        the resident set 3 s after the first frame, at the login on a first
//                 start, at most 1.30 x the bare sign-in form's at the same moment; and
//                 signed in (the first demo student, against the fake services of
//                 kelmor-sandbox), 5 s after the shell is drawn, at most 1.80 x the same
// The figures are medians of the runs; the ratios are of the medians.

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace {

long long steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Times {
    double firstFrameMs = 0;
    double loginMs = 0; // 0 for the bare window
    double objects = 0; // shared objects mapped at the first frame
    double rssKb = 0; // only when asked for
    double shellMs = 0; // only when signing in
};

QProcessEnvironment profileEnvironment(const QString &profile)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    env.insert(QStringLiteral("QSG_RENDER_LOOP"), QStringLiteral("basic"));
    env.insert(QStringLiteral("HOME"), profile);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), profile + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), profile + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), profile + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), profile + QStringLiteral("/run"));
    env.remove(QStringLiteral("KELMOR_ENDPOINTS"));
    env.remove(QStringLiteral("KELMOR_LOG"));
    return env;
}

QString newProfile(QTemporaryDir &root, int index)
{
    const QString profile = root.filePath(QStringLiteral("profile-%1").arg(index));
    QDir().mkpath(profile + QStringLiteral("/run"));
    QFile::setPermissions(profile + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return profile;
}

using Environment = QList<std::pair<QString, QString>>;

// `wrapper`: a command the program is run under (its arguments, then the program's).
std::optional<Times> runOnce(const QString &program, const QString &profile, const QStringList &arguments = {},
                             int rssAfterMs = 0, const Environment &extra = {}, const QStringList &wrapper = {})
{
    QProcess process;
    QProcessEnvironment env = profileEnvironment(profile);
    if (rssAfterMs > 0)
        env.insert(QStringLiteral("KELMOR_BENCH_RSS_AFTER_MS"), QString::number(rssAfterMs));
    for (const auto &[name, value] : extra)
        env.insert(name, value);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const long long started = steadyNowNs();
    if (wrapper.isEmpty())
        process.start(program, arguments);
    else
        process.start(wrapper.first(), wrapper.mid(1) + QStringList{program} + arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        std::fprintf(stderr, "%s did not finish\n", qPrintable(program));
        return std::nullopt;
    }
    Times times;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 2)
            continue;
        if (parts[0] == "objects") {
            times.objects = parts[1].toDouble();
            continue;
        }
        if (parts[0] == "rss") {
            times.rssKb = parts[1].toDouble();
            continue;
        }
        const double ms = double(parts[1].toLongLong() - started) / 1e6;
        if (parts[0] == "first_frame")
            times.firstFrameMs = ms;
        else if (parts[0] == "login")
            times.loginMs = ms;
        else if (parts[0] == "shell")
            times.shellMs = ms;
    }
    if (times.firstFrameMs <= 0) {
        std::fprintf(stderr, "%s reported no frame\n", qPrintable(program));
        return std::nullopt;
    }
    return times;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString findStore(const QString &profile)
{
    QDirIterator it(profile, {QStringLiteral("default.sqlite")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

bool fillStore(const QString &file, int rows)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(file.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    const QByteArray sql = QStringLiteral(
                               "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                               "INSERT INTO \"TimetableDay\" (\"dateStr\", \"lessons\", \"ownerStudentId\", \"weekday\") "
                               "SELECT 'day ' || i, '[{\"room\":\"А-101, корпус 2\",\"subject\":\"Математический "
                               "анализ\",\"teacherName\":\"Иванов Иван Иванович\",\"time\":\"08:30 - 10:00\","
                               "\"type\":\"Практика\"}]', 1 + i % 10, 'вторник' FROM n; COMMIT;")
                               .arg(rows)
                               .toUtf8();
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK)
        std::fprintf(stderr, "fill failed: %s\n", message ? message : "?");
    sqlite3_free(message);
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

// One side of the comparison: a program, its arguments and the profile of each run.
struct Side {
    QString program;
    QStringList arguments;
    std::function<QString()> profile;
    Environment environment = {};
    QStringList wrapper = {};
};

// Runs every side once per round, the order rotating round by round.
// A side's own rest before its resident set is taken, when it differs from the run's.
bool alternate(const std::vector<Side> &sides, int rounds, std::vector<int> rssAfterMs,
               std::vector<std::vector<Times>> &results)
{
    rssAfterMs.resize(sides.size(), rssAfterMs.empty() ? 0 : rssAfterMs.back());
    results.assign(sides.size(), {});
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < sides.size(); ++k) {
            const size_t side = (k + size_t(round)) % sides.size();
            const auto times = runOnce(sides[side].program, sides[side].profile(), sides[side].arguments,
                                       rssAfterMs[side], sides[side].environment, sides[side].wrapper);
            if (!times)
                return false;
            results[side].push_back(*times);
        }
    }
    return true;
}

double medianOf(const std::vector<Times> &runs, double Times::*field)
{
    std::vector<double> values;
    for (const Times &t : runs)
        values.push_back(t.*field);
    return median(values);
}

constexpr double kFrameGoal = 1.05;
constexpr double kLoginGoal = 1.10;
constexpr double kLoginRssGoal = 1.30;
constexpr double kSignedInRssGoal = 1.80;
constexpr int kRssAfterMs = 3000;
constexpr int kSignedInRestMs = 5000;

// The fake services, for the signed-in start: kelmor-sandbox beside the benchmark, its
// addresses in a file the program reads (KELMOR_ENDPOINTS).
class FakeServices {
public:
    bool start(const QString &bin, const QString &endpoints)
    {
        m_endpoints = endpoints;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(bin + QStringLiteral("/kelmor-sandbox"), {QStringLiteral("--endpoints"), endpoints});
        if (!m_process.waitForStarted(10000))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            if (QFile(endpoints).size() > 0)
                return true;
            if (m_process.waitForFinished(100))
                return false;
        }
        return false;
    }
    ~FakeServices()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    const QString &endpoints() const { return m_endpoints; }

private:
    QProcess m_process;
    QString m_endpoints;
};

const char *verdict(double ratio, double goal)
{
    return ratio <= goal ? "met" : "NOT met";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const int rssRuns = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const QString bin = QCoreApplication::applicationDirPath();
    const QString appProgram = bin + QStringLiteral("/startup_app");
    const QString bareProgram = bin + QStringLiteral("/startup_bare");
    const QStringList form{QStringLiteral("--login-form")};
    QTemporaryDir root;
    int profiles = 0;
    const auto fresh = [&root, &profiles]() { return newProfile(root, profiles++); };

    // One start prepares the profile that the later starts reuse: it stays at its login for
    // two seconds, as a person who looks at it and closes the program, so that it settles
    // what a start leaves behind (the store, the preferences).
    constexpr int kEarlierStartMs = 2000;
    const QString later = fresh();
    if (!runOnce(appProgram, later, {}, kEarlierStartMs))
        return 1;
    const QString large = fresh();
    if (!runOnce(appProgram, large, {}, kEarlierStartMs) || !fillStore(findStore(large), 50000))
        return 1;

    std::printf("%d runs per side, the program, the bare window and the bare sign-in form in turn; medians in ms "
                "from process start\n",
                runs);
    std::printf("%-6s %7s %7s %12s %9s %9s %12s %14s\n", "start", "bare", "frame", "ratio/goal", "bare form", "login",
                "ratio/goal", "objects b/f/a");
    bool met = true;
    for (const char *kind : {"first", "later", "50k"}) {
        const std::string_view k(kind);
        std::function<QString()> appProfile = fresh;
        if (k == "later")
            appProfile = [later]() { return later; };
        else if (k == "50k")
            appProfile = [large]() { return large; };
        std::vector<std::vector<Times>> results;
        if (!alternate({{appProgram, {}, appProfile}, {bareProgram, {}, fresh}, {bareProgram, form, fresh}}, runs, {0},
                       results))
            return 1;
        const double frame = medianOf(results[0], &Times::firstFrameMs);
        const double login = medianOf(results[0], &Times::loginMs);
        const double bare = medianOf(results[1], &Times::firstFrameMs);
        const double formDrawn = medianOf(results[2], &Times::loginMs);
        const double frameRatio = frame / bare;
        const double loginRatio = login / formDrawn;
        met = met && frameRatio <= kFrameGoal && loginRatio <= kLoginGoal;
        std::printf("%-6s %7.1f %7.1f %6.2f/%.2f %9.1f %9.1f %6.2f/%.2f %6.0f/%.0f/%.0f\n", kind, bare, frame,
                    frameRatio, kFrameGoal, formDrawn, login, loginRatio, kLoginGoal,
                    medianOf(results[1], &Times::objects), medianOf(results[2], &Times::objects),
                    medianOf(results[0], &Times::objects));
        std::fflush(stdout);
    }

    // Memory at rest: the resident set 3 s after the first frame, the program at the login
    // of a first start against the bare sign-in form.
    // Signed in: the first demo student on a first start against the fake services, 5 s
    // after the shell is drawn. The session's tokens go to the keychain, so the program runs
    // on a bus of its own with a secret service, as on a desktop.
    FakeServices services;
    if (!services.start(bin, root.filePath(QStringLiteral("endpoints.json")))) {
        std::fprintf(stderr, "kelmor-sandbox did not start\n");
        return 1;
    }
    const Environment signIn{{QStringLiteral("KELMOR_BENCH_ENDPOINTS"), services.endpoints()},
                             {QStringLiteral("KELMOR_BENCH_SIGN_IN"), QStringLiteral("sokolova.av:kelmor-demo")}};
    std::vector<std::vector<Times>> rss;
    const QStringList withKeyring{QStringLiteral("dbus-run-session"), QStringLiteral("--"), QStringLiteral("bash"),
                                  QStringLiteral(KELMOR_SOURCE_DIR "/scripts/with-keyring.sh")};
    if (!alternate({{appProgram, {}, fresh}, {bareProgram, form, fresh}, {appProgram, {}, fresh, signIn, withKeyring}},
                   rssRuns, {kRssAfterMs, kRssAfterMs, kSignedInRestMs}, rss))
        return 1;
    const double appRss = medianOf(rss[0], &Times::rssKb) / 1024;
    const double formRss = medianOf(rss[1], &Times::rssKb) / 1024;
    const double signedInRss = medianOf(rss[2], &Times::rssKb) / 1024;
    const double rssRatio = appRss / formRss;
    const double signedInRatio = signedInRss / formRss;
    met = met && rssRatio <= kLoginRssGoal && signedInRatio <= kSignedInRssGoal;
    std::printf("resident 3 s after the first frame (%d runs per side): bare form %.1f MB, login %.1f MB, "
                "ratio %.2f/%.2f %s\n",
                rssRuns, formRss, appRss, rssRatio, kLoginRssGoal, verdict(rssRatio, kLoginRssGoal));
    std::printf("resident 5 s after the shell, signed in (%d runs, shell drawn %.0f ms after the start): %.1f MB, "
                "ratio %.2f/%.2f %s\n",
                rssRuns, medianOf(rss[2], &Times::shellMs), signedInRss, signedInRatio, kSignedInRssGoal,
                verdict(signedInRatio, kSignedInRssGoal));
    std::printf("goals %s\n", met ? "met" : "NOT met");
    return 0;
}
