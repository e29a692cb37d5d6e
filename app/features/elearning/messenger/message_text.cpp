/*
 * Turns a message's HTML into trimmed plain text in a fixed order: entities, line breaks, then
 * tags.
 */
#include "features/elearning/messenger/message_text.h"

#include "features/elearning/client/moodle_values.h"

#include <QRegularExpression>

namespace kelmor {

QString messageCleanText(const std::optional<QString> &html)
{
    if (!html)
        return QString();
    QString text = moodle_values::replaceHtmlEntities(*html);
    // Must precede the tag removal below, which would otherwise delete these breaks too.
    text.replace(QStringLiteral("<br>"), QStringLiteral("\n"));
    text.replace(QStringLiteral("<br/>"), QStringLiteral("\n"));
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    text.remove(tag);
    return text.trimmed();
}

} // namespace kelmor
