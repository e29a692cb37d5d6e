// The course HTML view's block model on any markup: it never fails, tables nest no deeper
// than the cap, the cells of one view stay within theirs, and every row has the table's
// column count.

#include "teacher_app/presentation/materials/teacher_material_blocks.h"

#include <QString>

#include <cstdlib>

using namespace kelmor::teacher;

namespace {

constexpr MaterialBlockLimits kLimits{4, 200};

int check(const std::vector<MaterialBlock> &blocks, int depth)
{
    int cells = 0;
    for (const MaterialBlock &block : blocks) {
        if (block.kind != MaterialBlock::Kind::Table)
            continue;
        if (depth >= kLimits.tableDepth || block.columns < 1 || block.rows.empty())
            std::abort();
        for (const auto &row : block.rows) {
            if (int(row.size()) != block.columns)
                std::abort();
            for (const auto &cell : row)
                cells += 1 + check(cell, depth + 1);
        }
    }
    return cells;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString markup = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::vector<MaterialBlock> blocks = materialBlocksOfSafeHtml(markup, kLimits);
    if (check(blocks, 0) > kLimits.cells)
        std::abort();
    (void)materialBlocksView(blocks);
    return 0;
}
