// Saving a course with its files from the fake Moodle site over loopback: 2 000 files of
// 16 KiB and 20 files of 20 MiB. For each the save is timed as a whole, then the same
// files are fetched again the way the engine fetches them (one request after the other,
// the body streamed to a ".part" file that is then renamed) and that transfer time is
// taken off: what is left is the engine's own work per file (keys, the course row, the
// manifest, progress). The resident memory is sampled while the save runs; its peak above
// the level before the save shows whether bodies are held in memory.
//
//   course_save_bench [--benchmark_filter=…]
//
// Goals (release build): under 5 ms of the engine's own work per file at 2 000 files;
// the memory peak flat in file size and count (bodies are streamed, never held).

// The application headers name JSON values; they need the whole type here.
#include <nlohmann/json.hpp>

#include "core/auth/session_scope.h"
#include "core/config/preferences.h"
#include "core/config/service_endpoints.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/http_client.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/collection_catalogue.h"
#include "core/storage/object_store.h"
#include "core/time/scheduler.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/client/moodle_metadata_store.h"
#include "features/offline_courses/offline_course_repository.h"
#include "features/offline_courses/offline_course_service.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/ardenta_fake.h"
#include "sandbox/services/moodle_fake.h"
#include "support/demo_student.h"
#include "support/in_memory_secure_store.h"
#include "support/run_task.h"
#include "support/student_clients.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace kelmor;
using kelmor::sandbox::MoodleFake;
using kelmor::testing::runTask;

namespace {

constexpr qint64 kCourseBase = 90000;

// The resident set of the process in bytes, from /proc/self/statm.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// The demo student signed in to the fake university and Moodle sites, with a saved-course
// service over a real object store in a temporary application directory.
class Site {
public:
    Site()
    {
        setAppDirectoryRoots(AppDirectoryRoots{m_dir.filePath(QStringLiteral("data")), m_dir.filePath(QStringLiteral("support")),
                                               m_dir.filePath(QStringLiteral("tmp"))});
        sandbox::ArdentaFake::install(m_ardentaService);
        moodle = MoodleFake::install(m_moodleService);
        if (!m_ardentaService.start() || !m_moodleService.start())
            { std::fprintf(stderr, "%s\n", "the fake sites did not start"); std::abort(); }
        ServiceEndpoints endpoints = ServiceEndpoints::releaseDefaults();
        endpoints.ardenta = QUrl(QString::fromStdString(m_ardentaService.baseUrl()));
        endpoints.moodle = QUrl(QString::fromStdString(m_moodleService.baseUrl()));
        const std::shared_ptr<Preferences> preferences = Preferences::open(m_dir.filePath(QStringLiteral("prefs.json"))).value();
        m_http = std::make_shared<HttpClient>(m_scheduler);

        const testing::StudentClientWiring wiring{m_http, m_secureStore, m_scheduler, endpoints};
        m_university = testing::makeUniversityClient(wiring);
        m_scope->activate(testing::kStudent);
        if (runTask(m_university->loginAndLoadProfile(testing::kLogin, testing::kPassword, true)).isError())
            { std::fprintf(stderr, "%s\n", "the demo student could not sign in"); std::abort(); }

        client = testing::makeMoodleClient(wiring, preferences, m_university, m_scope,
                                           std::make_shared<MoodleMetadataStore>(m_scope, m_scheduler));

        auto opened = storage::ObjectStore::open(m_dir.filePath(QStringLiteral("store")), QStringLiteral("offline"),
                                                 storage::appCollectionSchemas());
        if (!opened)
            { std::fprintf(stderr, "%s\n", "the object store did not open"); std::abort(); }
        m_objectStore = opened.value();
        const std::shared_ptr<storage::ObjectStore> objects = m_objectStore;
        auto repository = std::make_shared<OfflineCourseRepository>([objects]() { return objects; }, m_scope);
        const std::shared_ptr<Scheduler> clock = m_scheduler;
        service = std::make_shared<OfflineCourseService>(
            client, repository, m_scope, [](QString) { return plenty(); },
            [clock]() { return std::make_shared<HttpClient>(clock); });
    }

    ~Site()
    {
        service.reset();
        client.reset();
        m_objectStore->close();
        m_moodleService.stop();
        m_ardentaService.stop();
        setAppDirectoryRoots(std::nullopt);
    }

    // Course `id` lists `count` files of `size` bytes in one folder; the site serves them.
    // Returns the files' addresses on the site.
    QStringList publish(qint64 id, int count, qint64 size)
    {
        const std::string site = moodle->siteUrl();
        const std::string body(std::size_t(size), 'x');
        MoodleFake::Json files = MoodleFake::Json::array();
        QStringList addresses;
        for (int i = 1; i <= count; ++i) {
            // Appended step by step: GCC 12 warns (wrongly) about "literal" + std::string here.
            std::string name = "file";
            name += std::to_string(i);
            name += ".pdf";
            std::string path = "/";
            path += std::to_string(id);
            path += "/mod_folder/content/0/";
            path += name;
            moodle->addFile(path, body, "application/pdf");
            addresses.append(QString::fromStdString(site + "/webservice/pluginfile.php" + path));
            files.push_back(MoodleFake::Json{{"type", "file"},
                                             {"filename", name},
                                             {"filepath", "/"},
                                             {"filesize", size},
                                             {"fileurl", addresses.back().toStdString()},
                                             {"mimetype", "application/pdf"},
                                             {"timecreated", 1690000000},
                                             {"timemodified", 1700000000}});
        }
        MoodleFake::Json module{{"id", id + 1}, {"url", site + "/mod/folder/view.php"}, {"name", "Материалы"},
                                {"instance", id}, {"modname", "folder"},              {"modicon", ""},
                                {"visible", 1},   {"uservisible", true},              {"contents", files}};
        m_listed[id] = MoodleFake::Json::array({MoodleFake::Json{{"id", id + 2},
                                                                 {"name", "Общее"},
                                                                 {"summary", ""},
                                                                 {"section", 0},
                                                                 {"visible", 1},
                                                                 {"uservisible", true},
                                                                 {"modules", MoodleFake::Json::array({module})}}});
        std::shared_ptr<std::map<qint64, MoodleFake::Json>> listed = std::make_shared<std::map<qint64, MoodleFake::Json>>(m_listed);
        moodle->function(
            "core_course_get_contents",
            [listed](const MoodleFake::Call &call, const MoodleFake::User &) {
                const auto found = listed->find(std::stoll(call.fields.get("courseid").value_or("0")));
                return found == listed->end() ? MoodleFake::Json::array() : found->second;
            },
            {"courseid"});
        return addresses;
    }

    // The files fetched as the engine fetches them, into `directory`; false on a failure.
    bool transfer(const QStringList &addresses, const QString &directory)
    {
        for (qsizetype i = 0; i < addresses.size(); ++i) {
            const QString target = QDir(directory).filePath(QString::number(i) + QStringLiteral(".pdf"));
            const QString part = target + QStringLiteral(".part");
            QFile file(part);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return false;
            HttpRequest request;
            request.url = QUrl(client->getAuthenticatedFileUrl(addresses[i]));
            request.receiveTimeout = seconds(120);
            request.bodySink = [&file](const QByteArray &piece) { return file.write(piece) == piece.size(); };
            const HttpResult answer = runTask(m_http->send(std::move(request)));
            file.close();
            if (answer.isError() || !answer.value().isSuccess() || !QFile::rename(part, target))
                return false;
        }
        return true;
    }

    std::shared_ptr<MoodleFake> moodle;
    std::shared_ptr<ElearningApiClient> client;
    std::shared_ptr<OfflineCourseService> service;

private:
    static QCoro::Task<std::optional<qint64>> plenty() { co_return qint64(1) << 40; }

    QTemporaryDir m_dir;
    sandbox::FakeService m_ardentaService{"ardenta", "127.0.0.2"};
    sandbox::FakeService m_moodleService{"moodle", "127.0.0.4"};
    std::shared_ptr<Scheduler> m_scheduler = std::make_shared<SystemScheduler>();
    std::shared_ptr<InMemorySecureStore> m_secureStore = std::make_shared<InMemorySecureStore>();
    std::shared_ptr<HttpClient> m_http;
    std::shared_ptr<SessionScope> m_scope = std::make_shared<SessionScope>();
    std::shared_ptr<ArdentaApiClient> m_university;
    std::shared_ptr<storage::ObjectStore> m_objectStore;
    std::map<qint64, MoodleFake::Json> m_listed;
};

Site &site()
{
    static Site shared;
    return shared;
}

// state.range(0) files of state.range(1) bytes, a new course each iteration.
void BM_SaveCourse(benchmark::State &state)
{
    const int count = int(state.range(0));
    const qint64 size = state.range(1);
    static qint64 nextCourse = kCourseBase;
    double engineSeconds = 0;
    double totalSeconds = 0;
    qint64 peakAbove = 0;
    qint64 transferPeakAbove = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const qint64 id = nextCourse += 10;
        const QStringList addresses = site().publish(id, count, size);
        Course course;
        course.id = id;
        course.fullname = QStringLiteral("Курс ") + QString::number(id);
        course.shortname = QString::number(id);
        const qint64 before = residentBytes();
        qint64 peak = before;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&peak]() { peak = std::max(peak, residentBytes()); });
        sampler.start(5);
        state.ResumeTiming();

        QElapsedTimer saving;
        saving.start();
        const OfflineCourseDownload saved = runTask(site().service->downloadAndSaveCourse(course));
        const double saveSeconds = double(saving.nsecsElapsed()) / 1e9;

        state.PauseTiming();
        sampler.stop();
        peak = std::max(peak, residentBytes());
        if (saved.isError() || saved.value().downloadedFiles != count) {
            state.SkipWithError("the course was not saved whole");
            return;
        }
        QTemporaryDir scratch;
        // The fake site serves from this process, so its own buffers are in the sample: the
        // same peak taken while the files are fetched alone tells them from the engine's.
        const qint64 beforeTransfer = residentBytes();
        qint64 transferPeak = beforeTransfer;
        QObject::disconnect(&sampler, nullptr, nullptr, nullptr);
        QObject::connect(&sampler, &QTimer::timeout,
                         [&transferPeak]() { transferPeak = std::max(transferPeak, residentBytes()); });
        sampler.start(5);
        QElapsedTimer transferring;
        transferring.start();
        if (!site().transfer(addresses, scratch.path())) {
            state.SkipWithError("the files could not be fetched again");
            return;
        }
        const double transferSeconds = double(transferring.nsecsElapsed()) / 1e9;
        sampler.stop();
        transferPeak = std::max(transferPeak, residentBytes());
        transferPeakAbove = std::max(transferPeakAbove, transferPeak - beforeTransfer);
        totalSeconds += saveSeconds;
        engineSeconds += std::max(0.0, saveSeconds - transferSeconds);
        peakAbove = std::max(peakAbove, peak - before);
        state.ResumeTiming();
    }
    const double runs = double(state.iterations());
    state.counters["engine_ms_per_file"] = engineSeconds * 1000 / runs / count;
    state.counters["save_ms_per_file"] = totalSeconds * 1000 / runs / count;
    state.counters["peak_rss_above_MiB"] = double(peakAbove) / (1024 * 1024);
    state.counters["fetch_alone_peak_rss_above_MiB"] = double(transferPeakAbove) / (1024 * 1024);
}

BENCHMARK(BM_SaveCourse)
    ->Args({2000, 16 * 1024})
    ->Args({20, 20 * 1024 * 1024})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
