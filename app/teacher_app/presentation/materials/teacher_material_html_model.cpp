/*
 * Keeps the block list in step with the HTML it is given: short markup is cut during the setter,
 * long markup on a worker whose result is taken only if no newer HTML has arrived.
 */
#include "teacher_app/presentation/materials/teacher_material_html_model.h"

#include "core/async/fire_and_forget.h"
#include "core/storage/off_thread.h"
#include "teacher_app/data/teacher_material_html.h"

namespace kelmor::teacher {

std::vector<MaterialBlock> teacherMaterialBlocks(QStringView html, MaterialBlockLimits limits)
{
    return materialBlocksOfSafeHtml(teacherMaterialHtml(html), limits);
}

TeacherMaterialHtmlModel::TeacherMaterialHtmlModel(QObject *parent)
    : QObject(parent)
{
}

void TeacherMaterialHtmlModel::setHtml(const QString &html)
{
    if (html == m_html)
        return;
    m_html = html;
    Q_EMIT htmlChanged();
    // Counted for short markup too, so that a worker still busy with earlier long markup cannot
    // overwrite the newer blocks.
    const qint64 generation = ++m_generation;
    if (html.size() <= kInlineLength) {
        m_blocks = materialBlocksView(teacherMaterialBlocks(html));
        m_building = false;
        Q_EMIT blocksChanged();
        return;
    }
    m_blocks.clear();
    m_building = true;
    Q_EMIT blocksChanged();
    // The lambda captures nothing: its closure is gone once this call ends, while parameters are
    // kept in the coroutine's own frame across the wait.
    auto build = [](QPointer<TeacherMaterialHtmlModel> self, qint64 generation, QString html) -> QCoro::Task<> {
        QCoro::Task<QVariantList> building =
            storage::runOffThread([html] { return materialBlocksView(teacherMaterialBlocks(html)); });
        QVariantList blocks = co_await std::move(building);
        if (!self || self->m_generation != generation)
            co_return;
        self->m_blocks = std::move(blocks);
        self->m_building = false;
        Q_EMIT self->blocksChanged();
    };
    async::fireAndForget(build(QPointer<TeacherMaterialHtmlModel>(this), generation, html),
                         QStringLiteral("course html blocks"));
}

} // namespace kelmor::teacher
