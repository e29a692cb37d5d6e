#pragma once

// Course HTML cut into the blocks the teacher's course HTML view lays out: flowing text as
// rich text for a QML Text (with its links listed, so the keyboard can reach them), tables
// as rows of cells that are blocks themselves, and pictures. The markup is parsed once;
// every cell is built from its part of that one tree.

#include <QString>
#include <QStringView>
#include <QVariantList>

#include <vector>

namespace kelmor::teacher {

struct MaterialLink {
    QString href;
    QString text;
    bool operator==(const MaterialLink &) const = default;
};

struct MaterialBlock {
    enum class Kind { Text, Table, Picture };
    Kind kind = Kind::Text;
    // Text: the rich text and the links in it, in order.
    QString richText;
    std::vector<MaterialLink> links;
    // Table: the column count and its rows, each padded to `columns` cells of blocks.
    int columns = 0;
    std::vector<std::vector<std::vector<MaterialBlock>>> rows;
    // Picture: its source (empty when it had none) and alternative text.
    QString src;
    QString alt;
};

struct MaterialBlockLimits {
    // Tables nest this deep at most; a deeper table shows as its plain text.
    int tableDepth = 8;
    // The cells of one view; a table that would pass it shows as its plain text.
    int cells = 4000;
};

// The caption of a picture that has no alternative text.
inline const QString kMaterialPictureCaption = QStringLiteral("Иллюстрация");

// The blocks of markup already made safe (teacherMaterialHtml); any markup is read
// without harm, but only safe markup may reach the screen.
std::vector<MaterialBlock> materialBlocksOfSafeHtml(QStringView safeHtml, MaterialBlockLimits limits = {});

// The blocks as QML reads them: {"kind": "text", "text", "links": [{"href", "text"}]},
// {"kind": "table", "columns", "rows": [[[blocks of a cell] …] …]}, {"kind": "picture", "src", "alt"}.
QVariantList materialBlocksView(const std::vector<MaterialBlock> &blocks);

} // namespace kelmor::teacher
