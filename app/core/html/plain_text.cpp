/*
 * Turns an HTML tree into readable plain text in one walk. enter handles a node on the way down,
 * writing its text or a line break and telling the walk whether to go into its children; leave
 * closes blocks on the way up. Both work on the state of the line being written, so white space
 * and block edges are settled across node borders, not per text node. result tidies the blank
 * lines once the walk is over.
 */
#include "core/html/html.h"
#include "core/html/tree_internal.h"

namespace kelmor::html {

namespace {

// Elements that end the line they are on and the line they started.
bool isLineBlock(QStringView tag)
{
    static constexpr QStringView blocks[] = {u"div", u"h1", u"h2", u"h3", u"h4", u"h5",
                                             u"h6",  u"li", u"p",  u"pre", u"tr"};
    return detail::isOneOf(tag, blocks);
}

// Elements whose content is never shown.
bool isHidden(QStringView tag)
{
    static constexpr QStringView hidden[] = {u"head", u"noscript", u"script", u"style", u"template", u"title"};
    return detail::isOneOf(tag, hidden);
}

class PlainTextWriter {
public:
    bool enter(const Node &node)
    {
        if (node.isText()) {
            text(node.data());
            return false;
        }
        if (!node.isElement() || isHidden(node.tagName()))
            return false;
        if (node.isElement(u"br")) {
            lineBreak();
            return false;
        }
        if (isLineBlock(node.tagName()))
            endLine();
        if (node.isElement(u"pre"))
            ++m_preformatted;
        return true;
    }

    void leave(const Node &node)
    {
        if (node.isElement(u"pre"))
            --m_preformatted;
        if (node.isElement() && isLineBlock(node.tagName()))
            endLine();
    }

    // Blank lines in runs of one at most, then trimmed.
    QString result() const
    {
        QString out;
        bool blank = false;
        for (const QStringView line : QStringView(m_out).split(u'\n')) {
            const bool isBlank = line.trimmed().isEmpty();
            if (isBlank && blank)
                continue;
            blank = isBlank;
            // A line of nothing but spaces, as pre can leave behind, becomes truly empty.
            out += isBlank ? QStringView() : line;
            out += u'\n';
        }
        return out.trimmed();
    }

private:
    void text(QStringView text)
    {
        for (const QChar c : text) {
            if (m_preformatted > 0) {
                if (c == u'\n')
                    lineBreak();
                else
                    put(c);
            } else if (detail::isAsciiWhitespace(c)) {
                m_pendingSpace = true;
            } else {
                // The space waits for a visible character, even one from a later text node: "a <b>
                // b</b>" gives "a b". Outside pre, white space at the start or end of a line is
                // thus not written.
                if (m_pendingSpace && !m_lineEmpty)
                    m_out += u' ';
                put(c);
            }
        }
    }

    void put(QChar c)
    {
        m_out += c;
        m_lineEmpty = false;
        m_pendingSpace = false;
    }

    void lineBreak()
    {
        m_out += u'\n';
        m_lineEmpty = true;
        m_pendingSpace = false;
    }

    // A block's edge breaks the line unless it is already empty.
    void endLine()
    {
        // Adjacent edges share one break: "<p>a</p><p>b</p>" gives "a", one break, "b".
        if (!m_lineEmpty)
            lineBreak();
        m_pendingSpace = false;
    }

    QString m_out;
    // A depth and not a flag, so that leaving an inner pre keeps the outer one preformatted.
    int m_preformatted = 0;
    bool m_lineEmpty = true;
    bool m_pendingSpace = false;
};

} // namespace

QString toPlainText(QStringView fragment)
{
    // The parsed document is a temporary that lives until the inner call has returned, so its root
    // stays valid throughout.
    return toPlainText(parseFragment(fragment)->root());
}

QString toPlainText(const Node &fragment)
{
    PlainTextWriter writer;
    detail::walkBelow(
        fragment, [&writer](const Node &node) { return writer.enter(node); },
        [&writer](const Node &node) { writer.leave(node); });
    return writer.result();
}

} // namespace kelmor::html
