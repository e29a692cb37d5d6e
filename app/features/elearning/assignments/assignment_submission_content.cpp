/*
 * Chooses the online text to send: nothing, the stored HTML as it is, or the field's plain text
 * converted to HTML.
 */
#include "features/elearning/assignments/assignment_submission_content.h"

namespace kelmor {

namespace {

QString escapedHtml(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // One pass over the input keeps the "&" of an inserted reference from being escaped again:
    // "a<b" becomes "a&lt;b".
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QStringLiteral("&amp;");
            break;
        case u'<':
            out += QStringLiteral("&lt;");
            break;
        case u'>':
            out += QStringLiteral("&gt;");
            break;
        case u'"':
            out += QStringLiteral("&quot;");
            break;
        case u'\'':
            out += QStringLiteral("&#39;");
            break;
        case u'/':
            out += QStringLiteral("&#47;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

std::optional<QString> assignmentOnlineTextForSave(bool edited, const QString &text, bool allowed,
                                                   const std::optional<QString> &storedHtml)
{
    if (!allowed)
        return std::nullopt;
    if (!edited && storedHtml)
        return storedHtml;
    // Escaping comes before the breaks are inserted, or the "<br>" tags would be escaped too.
    QString html = escapedHtml(text);
    // CR LF is folded first, so that no CR is left before the inserted tag.
    html.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    html.replace(u'\n', QStringLiteral("<br>\n"));
    return html;
}

} // namespace kelmor
