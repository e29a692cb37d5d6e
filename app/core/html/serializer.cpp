// Markup from a tree, by the HTML serialisation rules: void elements have no end tag, text is
// escaped except inside the HTML raw-text elements (style inside svg or math is foreign, its
// text escaped like any other), attribute values are double-quoted and escaped.
// Parsing the output gives the same tree again.

#include "core/html/html.h"
#include "core/html/tree_internal.h"

namespace kelmor::html {
namespace detail {

namespace {

constexpr QStringView kVoidElements[] = {
    u"area", u"base",  u"basefont", u"bgsound", u"br",     u"col",    u"embed", u"frame",  u"hr",
    u"img",  u"input", u"keygen",   u"link",    u"meta",   u"param",  u"source", u"track", u"wbr"};

constexpr QStringView kRawTextElements[] = {u"iframe", u"noembed", u"noframes", u"plaintext",
                                            u"script", u"style",   u"xmp"};

// A line feed right after these start tags is dropped by the parser, so one that the text
// really begins with needs a second in front of it.
bool dropsLeadingNewline(QStringView tag)
{
    return tag == u"pre" || tag == u"textarea" || tag == u"listing";
}

void appendNode(QString &out, const Node &node, bool entering)
{
    switch (node.type()) {
    case NodeType::Element:
        if (!entering) {
            appendEndTag(out, node.tagName());
            return;
        }
        appendStartTag(out, node.tagName(), node.attributes());
        if (node.elementNamespace() == Namespace::Html && dropsLeadingNewline(node.tagName()) && !node.children().empty() && node.children().front()->isText()
            && node.children().front()->data().startsWith(u'\n'))
            out += u'\n';
        return;
    case NodeType::Text: {
        const Node *parent = node.parent();
        if (parent && parent->isElement() && holdsRawText(*parent))
            out += node.data();
        else
            appendEscaped(out, node.data(), false);
        return;
    }
    case NodeType::Comment:
        out += u"<!--" + node.data() + u"-->";
        return;
    case NodeType::Document:
        return;
    }
}

// Writes `top` (when `withTop`) and everything below it.
QString serialize(const Node &top, bool withTop)
{
    QString out;
    const auto enter = [&out](const Node &node) {
        appendNode(out, node, true);
        return node.type() == NodeType::Document || (node.isElement() && !isVoid(node));
    };
    const auto leave = [&out](const Node &node) { appendNode(out, node, false); };
    if (withTop)
        walkFrom(top, enter, leave);
    else
        walkBelow(top, enter, leave);
    return out;
}

} // namespace

bool isVoidElement(QStringView tag)
{
    return isOneOf(tag, kVoidElements);
}

bool isRawTextElement(QStringView tag)
{
    return isOneOf(tag, kRawTextElements);
}

bool isVoid(const Node &element)
{
    return element.elementNamespace() == Namespace::Html && isVoidElement(element.tagName());
}

bool holdsRawText(const Node &element)
{
    return element.elementNamespace() == Namespace::Html && isRawTextElement(element.tagName());
}

void appendEscaped(QString &out, QStringView text, bool inAttribute)
{
    out.reserve(out.size() + text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        case 0xA0:
            out += u"&nbsp;";
            break;
        case u'"':
            if (inAttribute)
                out += u"&quot;";
            else
                out += c;
            break;
        default:
            out += c;
        }
    }
}

void appendStartTag(QString &out, const QString &tag, const QList<Attribute> &attributes)
{
    out += u'<';
    out += tag;
    for (const Attribute &attribute : attributes) {
        out += u' ';
        out += attribute.name;
        out += u"=\"";
        appendEscaped(out, attribute.value, true);
        out += u'"';
    }
    out += u'>';
}

void appendEndTag(QString &out, const QString &tag)
{
    out += u"</";
    out += tag;
    out += u'>';
}

} // namespace detail

QString Node::innerHtml() const
{
    return detail::serialize(*this, false);
}

QString Node::outerHtml() const
{
    return detail::serialize(*this, true);
}

QString Document::toHtml() const
{
    const QString tree = m_root->innerHtml();
    return m_doctype.isEmpty() ? tree : u"<!DOCTYPE " + m_doctype + u'>' + tree;
}

} // namespace kelmor::html
