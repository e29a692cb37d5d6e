/*
 * Cuts a parsed tree of course HTML into an ordered list of text, picture and table blocks, and
 * turns that list into variants for QML. A first pass marks the elements that hold a table or a
 * picture; a recursive walk then steps into the marked ones and copies the rest as markup into a
 * pending run of text. A picture or a table block closes the run, so blocks keep document order.
 * Table cells go through the same walk, and one cell budget is shared by the whole tree.
 */
#include "teacher_app/presentation/materials/teacher_material_blocks.h"

#include "core/html/html.h"

#include <QSet>

#include <memory>

namespace kelmor::teacher {

namespace {

// Wrapper elements around a table or a picture are opened this deep at most; below, their
// content goes on as plain text.
constexpr int kMaxWrapperDepth = 64;

// Serves one tree: it keeps raw node pointers, so the tree must outlive it, and its cell budget
// only shrinks.
class BlockBuilder {
public:
    BlockBuilder(const html::Node &root, MaterialBlockLimits limits)
        : m_cellsLeft(limits.cells)
        , m_tableDepth(limits.tableDepth)
    {
        // Every element that holds a table or a picture somewhere below it is opened; any
        // other element goes into the text as it stands.
        for (const html::Node *element : root.querySelectorAll(u"table, img")) {
            // Climbing can stop at the first marked ancestor, because marking a node also marks
            // everything above it.
            for (const html::Node *up = element->parent(); up && !m_opened.contains(up); up = up->parent())
                m_opened.insert(up);
        }
    }

    // Used for the root and again for each table cell. Wrapper depth starts at 0 each time, so the
    // table limit and the wrapper limit together bound the recursion.
    std::vector<MaterialBlock> flow(const html::Node &container, int tableDepth)
    {
        Run run;
        flowInto(container, tableDepth, 0, run);
        run.flush();
        // The list is a member of a local, which a plain return would copy.
        return std::move(run.blocks);
    }

private:
    struct Run {
        std::vector<MaterialBlock> blocks;
        QString text;
        std::vector<MaterialLink> links;

        void flush()
        {
            // White space between two tables would otherwise become a blank text block.
            if (!text.trimmed().isEmpty()) {
                MaterialBlock block;
                block.richText = text;
                block.links = std::move(links);
                blocks.push_back(std::move(block));
            }
            text.clear();
            // The links may have been moved from just above; clearing puts the vector into a known
            // state for the next run.
            links.clear();
        }
        void addPlain(const QString &plain)
        {
            if (plain.trimmed().isEmpty())
                return;
            // Escaping must come before the line breaks are replaced, or the inserted break tags
            // would show as characters.
            text += QStringLiteral("<p>") + plain.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"))
                    + QStringLiteral("</p>");
        }
    };

    void flowInto(const html::Node &container, int tableDepth, int wrapperDepth, Run &run)
    {
        for (const auto &child : container.children()) {
            const html::Node &node = *child;
            // Tables are tested before m_opened, since a table that holds a picture is marked too
            // and would be walked as a mere wrapper.
            if (node.isElement(u"table")) {
                // The run stays open here: table() closes it only when the table becomes a block,
                // while a table shown as plain text joins the current run.
                table(node, tableDepth, run);
            } else if (node.isElement(u"img")) {
                // Text A, a picture and text B must give three blocks in that order, so A is
                // pushed before the picture.
                run.flush();
                MaterialBlock block;
                block.kind = MaterialBlock::Kind::Picture;
                block.src = node.attribute(u"src");
                block.alt = node.attribute(u"alt");
                run.blocks.push_back(std::move(block));
            } else if (m_opened.contains(&node)) {
                // Counting from 0, 64 nested wrappers are opened and the 65th is reduced to plain
                // text, so tables and pictures below it make no blocks.
                if (wrapperDepth >= kMaxWrapperDepth)
                    run.addPlain(html::toPlainText(node));
                else
                    flowInto(node, tableDepth, wrapperDepth + 1, run);
            } else {
                appendMarkup(node, run);
            }
        }
    }

    static void appendMarkup(const html::Node &node, Run &run)
    {
        // A comment's markup is not blank, so keeping it would let flush() make a text block with
        // nothing to see.
        if (node.type() == html::NodeType::Comment)
            return;
        if (node.isElement()) {
            auto collect = [&run](const html::Node &anchor) {
                const QString href = anchor.attribute(u"href");
                if (!href.isEmpty())
                    run.links.push_back({href, anchor.textContent().simplified()});
            };
            // The search below covers the node's descendants, so a node that is itself a link is
            // collected first, which also keeps the links in order.
            if (node.isElement(u"a"))
                collect(node);
            for (const html::Node *anchor : node.querySelectorAll(u"a[href]"))
                collect(*anchor);
        }
        run.text += node.outerHtml();
    }

    // The rows whose nearest table is `table`: nested tables keep theirs.
    static std::vector<const html::Node *> rowsOf(const html::Node &table)
    {
        std::vector<const html::Node *> rows;
        // An explicit stack keeps deeply nested markup off the call stack. Children are pushed
        // last to first, so they are popped, and rows are found, in document order.
        std::vector<const html::Node *> stack;
        for (auto it = table.children().rbegin(); it != table.children().rend(); ++it)
            stack.push_back(it->get());
        while (!stack.empty()) {
            const html::Node *node = stack.back();
            stack.pop_back();
            if (!node->isElement() || node->isElement(u"table"))
                continue;
            if (node->isElement(u"tr")) {
                // The search stops at a row; tables inside its cells are handled when flow() walks
                // those cells.
                rows.push_back(node);
                continue;
            }
            for (auto it = node->children().rbegin(); it != node->children().rend(); ++it)
                stack.push_back(it->get());
        }
        return rows;
    }

    void table(const html::Node &node, int tableDepth, Run &run)
    {
        std::vector<std::vector<const html::Node *>> cells;
        int columns = 0;
        int count = 0;
        for (const html::Node *row : rowsOf(node)) {
            std::vector<const html::Node *> rowCells;
            for (const auto &child : row->children())
                if (child->isElement(u"td") || child->isElement(u"th"))
                    rowCells.push_back(child.get());
            columns = std::max(columns, int(rowCells.size()));
            count += int(rowCells.size());
            cells.push_back(std::move(rowCells));
        }
        if (columns == 0)
            return;
        // Short rows are charged at full width, because they are padded later: rows of 3 and 1
        // cells cost 2 × 3 = 6.
        const int padded = columns * int(cells.size());
        if (tableDepth >= m_tableDepth || padded > m_cellsLeft) {
            run.addPlain(html::toPlainText(node));
            return;
        }
        // Charged before the cells are built, so nested tables draw on the rest: after a table of
        // 6 out of 4000, 3994 remain.
        m_cellsLeft -= padded;
        run.flush();
        MaterialBlock block;
        block.kind = MaterialBlock::Kind::Table;
        block.columns = columns;
        for (const auto &rowCells : cells) {
            std::vector<std::vector<MaterialBlock>> row;
            for (const html::Node *cell : rowCells)
                row.push_back(flow(*cell, tableDepth + 1));
            row.resize(std::size_t(columns));
            block.rows.push_back(std::move(row));
        }
        run.blocks.push_back(std::move(block));
    }

    QSet<const html::Node *> m_opened;
    int m_cellsLeft;
    int m_tableDepth;
};

QVariantList linksView(const std::vector<MaterialLink> &links)
{
    QVariantList out;
    for (const MaterialLink &link : links)
        out.append(QVariantMap{{QStringLiteral("href"), link.href}, {QStringLiteral("text"), link.text}});
    return out;
}

} // namespace

std::vector<MaterialBlock> materialBlocksOfSafeHtml(QStringView safeHtml, MaterialBlockLimits limits)
{
    if (safeHtml.trimmed().isEmpty())
        return {};
    // The tree lives until this function returns, which the builder's node pointers need; the
    // blocks hold strings and do not point into it.
    const std::unique_ptr<html::Document> document = html::parseFragment(safeHtml);
    // Preformatted text wraps like ordinary text.
    for (html::Node *pre : document->querySelectorAll(u"pre"))
        pre->setAttribute(u"style", QStringLiteral("white-space: pre-wrap"));
    BlockBuilder builder(document->root(), limits);
    return builder.flow(document->root(), 0);
}

QVariantList materialBlocksView(const std::vector<MaterialBlock> &blocks)
{
    QVariantList out;
    for (const MaterialBlock &block : blocks) {
        switch (block.kind) {
        case MaterialBlock::Kind::Text:
            out.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("text")},
                                   {QStringLiteral("text"), block.richText},
                                   {QStringLiteral("links"), linksView(block.links)}});
            break;
        case MaterialBlock::Kind::Picture:
            out.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("picture")},
                                   {QStringLiteral("src"), block.src},
                                   {QStringLiteral("alt"), block.alt}});
            break;
        case MaterialBlock::Kind::Table: {
            QVariantList rows;
            for (const auto &row : block.rows) {
                QVariantList cells;
                // The cell's list is wrapped in a QVariant because appending a list to a list
                // joins them: a cell of two blocks would otherwise count as two cells.
                for (const auto &cell : row)
                    cells.append(QVariant(materialBlocksView(cell)));
                rows.append(QVariant(cells));
            }
            out.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("table")},
                                   {QStringLiteral("columns"), block.columns},
                                   {QStringLiteral("rows"), rows}});
            break;
        }
        }
    }
    return out;
}

} // namespace kelmor::teacher
