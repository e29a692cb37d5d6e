// The teacher's course HTML view: the block model of a 2 MiB course page of many tables
// (a timetable of topics, each row with a nested table of its hours), made safe and cut
// into blocks as the view does it on its worker.
//
//   material_blocks_bench [--benchmark_filter=…]
//
// Goal (release build): the whole page in under 1 s.

#include "teacher_app/presentation/materials/teacher_material_html_model.h"

#include <benchmark/benchmark.h>

#include <QString>

using namespace kelmor::teacher;

namespace {

QString coursePage(qsizetype size)
{
    QString page;
    int week = 0;
    while (page.size() < size) {
        ++week;
        page += QStringLiteral("<h3>Неделя %1</h3><p>Темы недели и <a href=\"/mod/page/view.php?id=%1\">конспект</a>.</p>"
                               "<table><tr><th>Тема</th><th>Часы</th><th>Форма</th></tr>")
                    .arg(week);
        for (int row = 0; row < 6; ++row)
            page += QStringLiteral("<tr><td>Тема %1.%2 <img src=\"pic%2.png\"></td><td><table><tr><td>лекция</td>"
                                   "<td>2</td></tr><tr><td>практика</td><td>2</td></tr></table></td><td>очно</td></tr>")
                        .arg(week)
                        .arg(row);
        page += QStringLiteral("</table>");
    }
    return page;
}

void BM_BlocksOfALargeCoursePage(benchmark::State &state)
{
    const QString page = coursePage(qsizetype(state.range(0)));
    for (auto _ : state) {
        const std::vector<MaterialBlock> blocks = teacherMaterialBlocks(page);
        benchmark::DoNotOptimize(materialBlocksView(blocks));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * page.size() * 2);
}
BENCHMARK(BM_BlocksOfALargeCoursePage)->Arg(2 * 1024 * 1024)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
