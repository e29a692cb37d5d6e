#pragma once

// The course HTML view's model: markup made safe with teacherMaterialHtml, then cut into
// blocks (teacher_material_blocks.h), at once when short and on a worker when long.

#include "teacher_app/presentation/materials/teacher_material_blocks.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace kelmor::teacher {

// The blocks of course HTML as Moodle delivers it.
std::vector<MaterialBlock> teacherMaterialBlocks(QStringView html, MaterialBlockLimits limits = {});

// The blocks of one piece of course HTML for the view. Markup up to kInlineLength is cut at
// once; longer markup on a worker, while `building` is true.
class TeacherMaterialHtmlModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString html READ html WRITE setHtml NOTIFY htmlChanged)
    Q_PROPERTY(QVariantList blocks READ blocks NOTIFY blocksChanged)
    Q_PROPERTY(bool building READ building NOTIFY blocksChanged)

public:
    static constexpr qsizetype kInlineLength = 32 * 1024;

    explicit TeacherMaterialHtmlModel(QObject *parent = nullptr);

    QString html() const { return m_html; }
    void setHtml(const QString &html);
    QVariantList blocks() const { return m_blocks; }
    bool building() const { return m_building; }

Q_SIGNALS:
    void htmlChanged();
    void blocksChanged();

private:
    QString m_html;
    QVariantList m_blocks;
    bool m_building = false;
    qint64 m_generation = 0;
};

} // namespace kelmor::teacher
