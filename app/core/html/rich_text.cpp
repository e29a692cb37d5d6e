/*
 * Rebuilds an HTML tree as new markup instead of editing the old one: an element's tag reaches the
 * output only through the list of kept elements, the link rule or the image rule. The walk calls
 * enter on the way down, which drops an element with its content, writes it, or passes over its
 * tags and keeps its children; leave then writes the end tags that are due. A stack with one entry
 * per element gone into ties the two together. richTextLinks parses the finished text again and
 * lists its links.
 */
#include "core/html/rich_text.h"

#include "core/html/html.h"
#include "core/html/tree_internal.h"

#include <QUrl>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace kelmor::html {

namespace {

// Gone with everything inside: what runs, plays, embeds, loads or asks for input.
constexpr QStringView kDropped[] = {
    u"applet",   u"area",     u"audio",    u"base",     u"button",   u"canvas",  u"datalist", u"embed",   u"form",
    u"frame",    u"frameset", u"head",     u"iframe",   u"input",    u"keygen",  u"link",     u"math",    u"meta",
    u"noembed",  u"noframes", u"noscript", u"object",   u"optgroup", u"option",  u"output",   u"param",   u"script",
    u"select",   u"source",   u"style",    u"svg",      u"template", u"textarea", u"title",   u"track",   u"video"};

// Kept as they are (with the attributes below); links and images have rules of their own.
constexpr QStringView kKept[] = {
    u"b",      u"big",    u"blockquote", u"br",    u"caption", u"cite",  u"code",  u"dd",     u"del",   u"dfn",
    u"div",    u"dl",     u"dt",         u"em",    u"h1",      u"h2",    u"h3",    u"h4",     u"h5",    u"h6",
    u"hr",     u"i",      u"ins",        u"kbd",   u"li",      u"ol",    u"p",     u"pre",    u"s",     u"samp",
    u"small",  u"strike", u"strong",     u"sub",   u"sup",     u"table", u"tbody", u"td",     u"tfoot", u"th",
    u"thead",  u"tr",     u"tt",         u"u",     u"ul",      u"var"};

// Layout attributes that survive, by element.
bool keepsAttribute(QStringView tag, QStringView name)
{
    const bool cell = tag == u"td" || tag == u"th";
    // Among the kept elements the two-letter test covers h1 to h6 and also hr.
    if (name == u"align")
        return cell || tag == u"p" || tag == u"div" || tag == u"table" || (tag.size() == 2 && tag[0] == u'h');
    if (name == u"valign" || name == u"colspan" || name == u"rowspan")
        return cell;
    if (name == u"border" || name == u"cellpadding" || name == u"cellspacing" || name == u"width")
        return tag == u"table";
    if (name == u"start" || name == u"type")
        return tag == u"ol";
    return false;
}

QList<Attribute> keptAttributes(const Node &element)
{
    QList<Attribute> kept;
    for (const Attribute &attribute : element.attributes()) {
        if (keepsAttribute(element.tagName(), attribute.name))
            kept.append(attribute);
    }
    return kept;
}

// The target as a browser reads it: no surrounding blanks or control characters, no tabs
// or line breaks anywhere.
QString cleanTarget(const QString &href)
{
    // These characters go before the scheme is read: schemeOf stops at a line break and would take
    // "java\nscript:x" for a relative reference, which goes on to the policy's hook.
    QString target;
    for (const QChar c : href) {
        if (c != u'\t' && c != u'\n' && c != u'\r')
            target += c;
    }
    qsizetype start = 0;
    qsizetype end = target.size();
    while (start < end && target[start].unicode() <= 0x20)
        ++start;
    while (end > start && target[end - 1].unicode() <= 0x20)
        --end;
    // A target of blanks alone leaves start equal to end and gives an empty string.
    return target.sliced(start, end - start);
}

// The scheme in lower case, or empty for a relative reference.
QString schemeOf(const QString &target)
{
    for (qsizetype i = 0; i < target.size(); ++i) {
        const QChar c = target[i];
        // A colon in first place names no scheme, so ":x" is relative. "x.org:80" has the scheme
        // "x.org", since dots and digits may follow the first letter.
        if (c == u':' && i > 0)
            return target.first(i).toLower();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        const bool other = (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
        // The first character that cannot be part of a scheme settles it: "a/b:c" stops at the
        // slash and is relative.
        if (!letter && !(i > 0 && other))
            return QString();
    }
    return QString();
}

// Whether a target with this http or https scheme names a web host: "//" right after the
// scheme and an authority whose host QUrl reads as not empty, as the browser launcher asks
// ("https:x.org", "https:/x.org", "http:///x", "https://user@" have none). A backslash in the
// authority is refused as well: a browser reads it as "/", QUrl as part of the authority, so
// the two would go to different hosts ("https:\\x.org", "https://x.org\@y.org").
bool namesWebHost(const QString &target, QStringView scheme)
{
    const QStringView rest = QStringView(target).sliced(scheme.size() + 1);
    if (!rest.startsWith(u"//"))
        return false;
    for (const QChar c : rest.sliced(2)) {
        if (c == u'/' || c == u'?' || c == u'#')
            break;
        if (c == u'\\')
            return false;
    }
    const QUrl url(target);
    return url.isValid() && !url.host().isEmpty();
}

// Collects the output of one walk. enter pushes onto m_closes exactly when it returns true, and
// leave pops once per element, so the walk must call leave only for elements whose enter returned
// true. A new early return in enter has to keep to this.
class RichTextWriter {
public:
    explicit RichTextWriter(const RichTextPolicy &policy)
        : m_policy(policy)
    {
    }

    bool enter(const Node &node)
    {
        if (node.isText()) {
            detail::appendEscaped(m_out, node.data(), false);
            return false;
        }
        if (!node.isElement())
            return false;
        const QString &tag = node.tagName();
        // This comes before the rules for images, links and kept elements, so the policy can also
        // drop "img", "a" or "table".
        if (detail::isOneOf(tag, kDropped) || m_policy.dropElements.contains(tag))
            return false;
        if (tag == u"img") {
            image(node);
            return false;
        }
        // Stays false for a link whose target is refused and for an element in neither list:
        // "<span>hi</span>" gives "hi", the children being walked as usual.
        bool closes = false;
        if (tag == u"a") {
            if (const auto target = linkTarget(node)) {
                detail::appendStartTag(m_out, tag, {{QStringLiteral("href"), *target}});
                closes = true;
            }
        } else if (detail::isOneOf(tag, kKept)) {
            detail::appendStartTag(m_out, tag, keptAttributes(node));
            // br and hr have no content and no end tag, so nothing is pushed for them.
            if (detail::isVoidElement(tag))
                return false;
            closes = true;
        }
        m_closes.push_back(closes);
        return true;
    }

    void leave(const Node &node)
    {
        if (!node.isElement())
            return;
        const bool closes = m_closes.back();
        m_closes.pop_back();
        if (closes)
            detail::appendEndTag(m_out, node.tagName());
    }

    const QString &result() const { return m_out; }

private:
    std::optional<QString> linkTarget(const Node &link) const
    {
        if (!link.hasAttribute(u"href"))
            return std::nullopt;
        const QString target = cleanTarget(link.attribute(u"href"));
        // Being in lower case, the scheme lets "HTTPS:" and "JavaScript:" meet the comparisons
        // below, while the returned target keeps its own spelling.
        const QString scheme = schemeOf(target);
        if (scheme == u"http" || scheme == u"https")
            return namesWebHost(target, scheme) ? std::optional(target) : std::nullopt;
        // Refused before the hook is asked, so that even a hook that accepts everything cannot let
        // these through.
        if (scheme == u"javascript" || scheme == u"vbscript" || scheme == u"data")
            return std::nullopt;
        // Relative references, "#top" and an empty href arrive here too, with an empty scheme.
        if (m_policy.acceptLink && m_policy.acceptLink(target))
            return target;
        return std::nullopt;
    }

    void image(const Node &image)
    {
        const ImageReplacement replacement =
            m_policy.image ? m_policy.image(image) : ImageReplacement{QString(), image.attribute(u"alt").trimmed()};
        if (replacement.localPath.isEmpty()) {
            detail::appendEscaped(m_out, replacement.text, false);
            return;
        }
        QList<Attribute> attributes{
            {QStringLiteral("src"), QUrl::fromLocalFile(replacement.localPath).toString(QUrl::FullyEncoded)}};
        // An empty "alt" is kept as well; only a missing one is left out.
        if (image.hasAttribute(u"alt"))
            attributes.append({QStringLiteral("alt"), image.attribute(u"alt")});
        // A default QSize is -1 by -1 and so not valid, which leads to the element's own numbers.
        if (replacement.size.isValid()) {
            attributes.append({QStringLiteral("width"), QString::number(replacement.size.width())});
            attributes.append({QStringLiteral("height"), QString::number(replacement.size.height())});
        } else {
            for (const QStringView size : {u"width", u"height"}) {
                const QString value = image.attribute(size);
                bool number = false;
                // Only positive whole numbers pass: "120" stays, while "50%", "12px" and "0" are
                // left out. Each side is judged alone, so one may remain without the other.
                if (value.toUInt(&number) > 0 && number)
                    attributes.append({size.toString(), value});
            }
        }
        detail::appendStartTag(m_out, QStringLiteral("img"), attributes);
    }

    // Held by reference: the policy must outlive the writer, which here lives only for one call.
    const RichTextPolicy &m_policy;
    QString m_out;
    std::vector<bool> m_closes; // per element entered: whether its end tag is written
};

} // namespace

QString sanitizeForRichText(QStringView fragment, const RichTextPolicy &policy)
{
    return sanitizeForRichText(parseFragment(fragment)->root(), policy);
}

QString sanitizeForRichText(const Node &fragment, const RichTextPolicy &policy)
{
    RichTextWriter writer(policy);
    detail::walkBelow(
        fragment, [&writer](const Node &node) { return writer.enter(node); },
        [&writer](const Node &node) { writer.leave(node); });
    return writer.result();
}

QVariantList richTextLinks(QStringView safeText)
{
    QVariantList links;
    // Owns the nodes that the anchors below point to, so it has to last until the loop ends.
    const std::unique_ptr<Document> parsed = parseFragment(safeText);
    for (const Node *anchor : parsed->root().querySelectorAll(u"a[href]")) {
        const QString url = anchor->attribute(u"href");
        // Line breaks and runs of blanks become single spaces. A link around nothing but an image
        // has no words and is listed by its address.
        const QString words = anchor->textContent().simplified();
        // A hook may accept an empty target; such a link stays in the text but has no address to
        // offer here.
        if (!url.isEmpty())
            links.append(QVariantMap{{QStringLiteral("text"), words.isEmpty() ? url : words}, {QStringLiteral("url"), url}});
    }
    return links;
}

} // namespace kelmor::html
