// Start-up against a bare window: how long until the first frame is drawn, and until the
// login screen is drawn, for the Kelmor program (startup_app: the real host with a
// probe) and for a bare Qt Quick Material window of the same size (startup_bare).
//
//   startup_bench [runs per side, default 21]
//
// Every run is a new process, offscreen with the software renderer, and the two sides
// alternate so that whatever else the machine does falls on both. Times run from the
// moment the process is started to the frame's swap (steady clock, shared by the
// processes). Three starts of the program are measured:
//   first   a fresh profile every run (no preferences, no store)
//   later   a profile one earlier start left behind (a settled, empty store)
//   50k     the same with 50,000 timetable days in the store
// Goals: the first frame at most 1.15 × the bare window's; the login screen drawn at
// most 1.4 × the bare window's first frame. A last line shows the floor under the second
// goal: the bare window making a plain Material login form right after its first frame.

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
#include <optional>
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

std::optional<Times> runOnce(const QString &program, const QString &profile, const QStringList &arguments = {})
{
    QProcess process;
    process.setProcessEnvironment(profileEnvironment(profile));
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const long long started = steadyNowNs();
    process.start(program, arguments);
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
        const double ms = double(parts[1].toLongLong() - started) / 1e6;
        if (parts[0] == "first_frame")
            times.firstFrameMs = ms;
        else if (parts[0] == "login")
            times.loginMs = ms;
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const QString bin = QCoreApplication::applicationDirPath();
    const QString appProgram = bin + QStringLiteral("/startup_app");
    const QString bareProgram = bin + QStringLiteral("/startup_bare");
    QTemporaryDir root;
    int profiles = 0;

    // One start prepares the profile that the later starts reuse.
    const QString later = newProfile(root, profiles++);
    if (!runOnce(appProgram, later))
        return 1;
    const QString large = newProfile(root, profiles++);
    if (!runOnce(appProgram, large) || !fillStore(findStore(large), 50000))
        return 1;

    std::printf("%d runs per side, alternating; medians in ms from process start\n", runs);
    std::printf("%-8s %12s %12s %12s %14s %14s %14s\n", "start", "bare frame", "app frame", "app login", "frame ratio",
                "login ratio", "objects b/app");
    for (const char *kind : {"first", "later", "50k"}) {
        std::vector<double> bareFrames, appFrames, appLogins, bareObjects, appObjects;
        for (int i = 0; i < 2 * runs; ++i) {
            // Which side goes first alternates too.
            const bool appTurn = (i % 2 == 0) == ((i / 2) % 2 == 0);
            const QString profile = std::string_view(kind) == "first" ? newProfile(root, profiles++)
                : std::string_view(kind) == "later"                   ? later
                                                                      : large;
            const auto times = runOnce(appTurn ? appProgram : bareProgram, profile);
            if (!times)
                return 1;
            if (appTurn) {
                appFrames.push_back(times->firstFrameMs);
                appLogins.push_back(times->loginMs);
                appObjects.push_back(times->objects);
            } else {
                bareFrames.push_back(times->firstFrameMs);
                bareObjects.push_back(times->objects);
            }
        }
        const double bare = median(bareFrames);
        const double frame = median(appFrames);
        const double login = median(appLogins);
        std::printf("%-8s %12.1f %12.1f %12.1f %9.2f/1.15 %9.2f/1.40 %8.0f/%.0f\n", kind, bare, frame, login,
                    frame / bare, login / bare, median(bareObjects), median(appObjects));
        std::fflush(stdout);
    }

    // The floor under the login goal: a bare window that makes a plain Material login form
    // once its first frame is drawn, nothing else and no other frame before it.
    std::vector<double> bareFrames, formLogins;
    for (int i = 0; i < 2 * runs; ++i) {
        const bool formTurn = (i % 2 == 0) == ((i / 2) % 2 == 0);
        const auto times = runOnce(bareProgram, newProfile(root, profiles++),
                                   formTurn ? QStringList{QStringLiteral("--login-form")} : QStringList{});
        if (!times)
            return 1;
        if (formTurn)
            formLogins.push_back(times->loginMs);
        else
            bareFrames.push_back(times->firstFrameMs);
    }
    const double bare = median(bareFrames);
    std::printf("bare window with a login form made after its first frame: bare frame %.1f, form drawn %.1f, "
                "ratio %.2f/1.40\n",
                bare, median(formLogins), median(formLogins) / bare);
    return 0;
}
