// The keys, identities and structure fingerprint of a large saved course: 100 sections of
// 10 modules with 10 file contents each (10,000 files), with the parameters and summaries
// Moodle sends. They are computed on the UI thread when a course is inspected or saved.
//
//   offline_keys_bench [--benchmark_filter=…]
//
// Goal (release build): keys, identities and fingerprint of the 10,000 files together in
// under 50 ms on the UI thread. They take longer (see docs/settled.md, "Saved courses"), so
// callers compute them on a worker (courseFileDigestsOffThread).

#include "features/offline_courses/offline_course_manifest.h"
#include "features/offline_courses/offline_course_policy.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

using namespace kelmor;

namespace {

constexpr int kSections = 100;
constexpr int kModules = 10;
constexpr int kContents = 10;

QList<CourseSection> largeCourse()
{
    QList<CourseSection> sections;
    qint64 module = 1000;
    for (int s = 0; s < kSections; ++s) {
        CourseSection section;
        section.id = 500 + s;
        section.section = s;
        section.name = QStringLiteral("Тема %1").arg(s);
        section.summary = QStringLiteral("<p>Материалы темы, см. https://eos.kelmor-univ.ru/mod/page/view.php?id=%1&amp;token=0a1b</p>").arg(s);
        for (int m = 0; m < kModules; ++m) {
            ModuleItem item;
            item.id = ++module;
            item.instance = module * 3;
            item.name = QStringLiteral("Лекция %1").arg(module);
            item.modname = QStringLiteral("resource");
            item.description = QStringLiteral("<p>Описание лекции %1</p>").arg(module);
            item.completiondata = Json{{"state", 0}, {"timecompleted", 0}};
            for (int c = 0; c < kContents; ++c) {
                ModuleContent content;
                content.type = QStringLiteral("file");
                content.filename = QStringLiteral("Лекция %1 часть %2.pdf").arg(module).arg(c);
                content.filepath = QStringLiteral("/");
                content.filesize = 1048576 + c;
                content.fileurl = QStringLiteral("https://eos.kelmor-univ.ru/webservice/pluginfile.php/") + QString::number(module)
                    + QStringLiteral("/mod_resource/content/") + QString::number(c)
                    + QStringLiteral("/%D0%9B%D0%B5%D0%BA%D1%86%D0%B8%D1%8F.pdf?forcedownload=1&token=0a1b2c3d4e5f");
                content.mimetype = QStringLiteral("application/pdf");
                content.timecreated = 1700000000 + c;
                content.timemodified = 1700000500 + c;
                item.contents.append(content);
            }
            section.modules.append(item);
        }
        sections.append(section);
    }
    return sections;
}

void BM_KeysIdentitiesAndFingerprint(benchmark::State &state)
{
    const QList<CourseSection> sections = largeCourse();
    for (auto _ : state) {
        const QStringList keys = courseRemoteFileKeys(sections);
        QStringList identities;
        identities.reserve(keys.size());
        for (const CourseSection &section : sections) {
            for (const ModuleItem &module : section.modules) {
                for (const ModuleContent &content : module.contents)
                    identities.append(offlineRemoteFileIdentity(content));
            }
        }
        const QString fingerprint = courseSectionsFingerprint(sections);
        benchmark::DoNotOptimize(keys);
        benchmark::DoNotOptimize(identities);
        benchmark::DoNotOptimize(fingerprint);
    }
    state.counters["files"] = kSections * kModules * kContents;
}
BENCHMARK(BM_KeysIdentitiesAndFingerprint)->Unit(benchmark::kMillisecond);

// The same in one pass, each address normalised once (courseFileDigests, which callers run
// on a worker with courseFileDigestsOffThread).
void BM_CourseFileDigests(benchmark::State &state)
{
    const QList<CourseSection> sections = largeCourse();
    for (auto _ : state)
        benchmark::DoNotOptimize(courseFileDigests(sections));
    state.counters["files"] = kSections * kModules * kContents;
}
BENCHMARK(BM_CourseFileDigests)->Unit(benchmark::kMillisecond);

void BM_NormalizedFileUrl(benchmark::State &state)
{
    const QString url = QStringLiteral("https://eos.kelmor-univ.ru/webservice/pluginfile.php/1001/mod_resource/content/3/"
                                       "%D0%9B%D0%B5%D0%BA%D1%86%D0%B8%D1%8F.pdf?forcedownload=1&token=0a1b2c3d4e5f");
    for (auto _ : state)
        benchmark::DoNotOptimize(_normalizedFileUrl(url));
}
BENCHMARK(BM_NormalizedFileUrl)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
