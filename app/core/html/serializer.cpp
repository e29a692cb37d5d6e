// Markup from a tree, by the HTML serialisation rules: void elements have no end tag, text is
// escaped except inside the HTML raw-text elements (style inside svg or math is foreign, its
// text escaped like any other), attribute values are double-quoted and escaped.
//
// Parsing the output again gives the same tree, as far as markup can give it: a tree may hold
// what no markup builds at that place. The parser makes some of it from misnested markup (an
// HTML element foster-parented into a MathML text element or a paragraph, a form opened behind
// a scope edge while another is open) and changes in place make more. Written as it stands,
// such an element comes back as something else when read again: an HTML <mglyph> in <mtext>
// comes back as a MathML one, and an HTML <style> in it as a MathML <style> whose text is
// markup, so an inert "<img onerror>" in it becomes a live element. So each element is checked
// against the place it is written at, as the parser reads its start tag there:
//
// - Namespaces. Below an HTML element or an HTML integration point (svg foreignObject, desc,
//   title; MathML annotation-xml with encoding text/html or application/xhtml+xml) a start tag
//   makes an HTML element, save svg and math. Below a MathML text integration point (mi, mo,
//   mn, ms, mtext) the same, save mglyph and malignmark, which stay MathML. Below any other
//   annotation-xml svg makes an svg element and other tags MathML ones; below any other svg
//   or MathML element a tag makes an element of that namespace, save the tags that leave
//   foreign content in a page (b, div, img, p, table … and font with color, face or size; a
//   fragment keeps them). An element whose start tag would not give it back at its place is
//   left out with all it holds: an HTML element in svg or MathML outside an integration point,
//   an HTML mglyph or malignmark in a MathML text element, an svg or MathML element other than
//   an svg or math root below HTML, a foreign element named like a tag that leaves foreign
//   content (so that a fragment's markup reads the same as a page). So is a foreign element
//   named like a table part, select, template, html or frameset (no svg or MathML element is):
//   gumbo takes it for the HTML one when it works out its insertion mode again, which can fail
//   one of its checks, and the markup is then read without foreign content at all.
// - Ignored start tags. The parser ignores a form start tag while a form is open outside a
//   template, and a table part's (caption, colgroup, col, tbody, thead, tfoot, tr, td, th)
//   outside its table context: such an element is unwrapped, left out with its content written
//   in its place (and checked against that place).
// - Start tags that close open elements: a paragraph closer (div, li, table, h1 …) in a p in
//   button scope, an li in an li, a dd or dt in a dd or dt (through address, div, p and other
//   elements that are not special), a heading right in a heading, an option or optgroup right
//   in an option, an a in an a with no cell, caption or object between, a nobr or a button in
//   one in scope. The parser would close those elements at the start tag and, at their end
//   tags, make a new empty p or copy formatting elements again; so they are closed there, with
//   their end tags, and what follows in them is written after them, where the parser puts it.
// - plaintext: nothing ends it, so its text is written as it stands and nothing after it.
// - The text of a raw-text element (script, style, xmp, iframe, noembed, noframes) that would
//   end it early has "</" written as "<\/" where its own end tag would start; in a script whose
//   text would also take the end tag for text inside an escape ("<!--<script>") every "<!--"
//   becomes "<\!--" as well. A comment whose data would end it early (starting with ">" or
//   "->", holding "-->" or "--!>") gets a space before that ">".
// - An attribute whose name no start tag can carry (empty; blanks, "/" or ">" in it; "=" after
//   its first character) is left out.
//
// innerHtml and outerHtml read the node's content as at its place in its tree (its namespace,
// an open form), so that they are the part of the whole document's markup that the node
// covers; an element above the node is not closed by anything in it.
//
// A tree the parser builds itself mostly goes through unchanged, so the first serialisation
// and the second are equal; where one of the cases above changes it, and for the few trees no
// markup gives (a script whose text ends inside an escape), the second equals the third.

#include "core/html/html.h"
#include "core/html/tree_internal.h"

#include <optional>
#include <vector>

namespace kelmor::html {
namespace detail {

namespace {

constexpr QStringView kVoidElements[] = {
    u"area", u"base",  u"basefont", u"bgsound", u"br",     u"col",    u"embed", u"frame",  u"hr",
    u"img",  u"input", u"keygen",   u"link",    u"meta",   u"param",  u"source", u"track", u"wbr"};

constexpr QStringView kRawTextElements[] = {u"iframe", u"noembed", u"noframes", u"plaintext",
                                            u"script", u"style",   u"xmp"};

// Start tags that close svg and MathML content in a page.
constexpr QStringView kLeaveForeignContent[] = {
    u"b",    u"big",  u"blockquote", u"body", u"br",     u"center", u"code",    u"dd",   u"div",
    u"dl",   u"dt",   u"em",         u"embed", u"h1",    u"h2",     u"h3",      u"h4",   u"h5",
    u"h6",   u"head", u"hr",         u"i",    u"img",    u"li",     u"listing", u"menu", u"meta",
    u"nobr", u"ol",   u"p",          u"pre",  u"ruby",   u"s",      u"small",   u"span", u"strong",
    u"strike", u"sub", u"sup",       u"table", u"tt",    u"u",      u"ul",      u"var"};

// Names that gumbo takes for the HTML elements when it works out its insertion mode again,
// whatever their namespace: an svg or MathML element so named can end the parse in one of its
// failed checks, after which the markup is read again without foreign content (parser.cpp).
constexpr QStringView kTakenForHtml[] = {u"caption", u"colgroup", u"frameset", u"html",  u"select", u"tbody",
                                         u"td",      u"template", u"tfoot",    u"th",    u"thead",  u"tr"};
constexpr QStringView kMathTextElements[] = {u"mi", u"mo", u"mn", u"ms", u"mtext"};
// The HTML elements where looking for an open element in scope stops (svg foreignObject, desc
// and title and the MathML text elements and annotation-xml stop it too).
constexpr QStringView kHtmlScopeEdges[] = {u"applet", u"caption", u"html",    u"table",   u"td",
                                           u"th",     u"marquee", u"object", u"template"};
constexpr QStringView kHtmlSpecial[] = {
    u"address",  u"applet",   u"area",     u"article",  u"aside",    u"base",     u"basefont", u"bgsound",
    u"blockquote", u"body",   u"br",       u"button",   u"caption",  u"center",   u"col",      u"colgroup",
    u"dd",       u"details",  u"dir",      u"div",      u"dl",       u"dt",       u"embed",    u"fieldset",
    u"figcaption", u"figure", u"footer",   u"form",     u"frame",    u"frameset", u"h1",       u"h2",
    u"h3",       u"h4",       u"h5",       u"h6",       u"head",     u"header",   u"hgroup",   u"hr",
    u"html",     u"iframe",   u"img",      u"input",    u"isindex",  u"li",       u"link",     u"listing",
    u"main",     u"marquee",  u"menu",     u"menuitem", u"meta",     u"nav",      u"noembed",  u"noframes",
    u"noscript", u"object",   u"ol",       u"p",        u"param",    u"plaintext", u"pre",     u"script",
    u"section",  u"select",   u"source",   u"style",    u"summary",  u"table",    u"tbody",    u"td",
    u"template", u"textarea", u"tfoot",    u"th",       u"thead",    u"title",    u"tr",       u"track",
    u"ul",       u"wbr",      u"xmp"};
// Start tags that close an open p in button scope first.
constexpr QStringView kParagraphClosers[] = {
    u"address", u"article", u"aside", u"blockquote", u"center", u"dd",   u"details", u"dialog", u"dir",
    u"div",     u"dl",      u"dt",    u"fieldset",   u"figcaption", u"figure", u"footer", u"form", u"h1",
    u"h2",      u"h3",      u"h4",    u"h5",         u"h6",     u"header", u"hgroup",  u"hr",     u"li",
    u"listing", u"main",    u"menu",  u"nav",        u"ol",     u"p",      u"plaintext", u"pre",  u"section",
    u"summary", u"table",   u"ul",    u"xmp"};
// Elements after which an a start tag no longer closes an open a.
constexpr QStringView kFormattingMarkers[] = {u"applet", u"caption", u"marquee", u"object", u"td", u"template", u"th"};
// Start tags that make an element only in their table context; elsewhere the parser ignores them.
constexpr QStringView kTableParts[] = {u"caption", u"col", u"colgroup", u"tbody", u"td",
                                       u"tfoot",   u"th",  u"thead",    u"tr"};
constexpr QStringView kSvgHtmlPoints[] = {u"foreignobject", u"desc", u"title"};

// A line feed right after these start tags is dropped by the parser, so one that the text
// really begins with needs a second in front of it.
bool dropsLeadingNewline(QStringView tag)
{
    return tag == u"pre" || tag == u"textarea" || tag == u"listing";
}

char16_t foldAscii(QChar c)
{
    const char16_t u = c.unicode();
    return u >= u'A' && u <= u'Z' ? char16_t(u - u'A' + u'a') : u;
}

// Equal when ASCII letters are taken without case, as the parser compares.
bool equalsAsciiFolded(QStringView text, QStringView lowerCase)
{
    if (text.size() != lowerCase.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (foldAscii(text[i]) != lowerCase[i].unicode())
            return false;
    }
    return true;
}

// Whether `text` has `lowerCase` at `at`, ASCII letters taken without case.
bool hasAsciiFoldedAt(QStringView text, qsizetype at, QStringView lowerCase)
{
    return at + lowerCase.size() <= text.size() && equalsAsciiFolded(text.sliced(at, lowerCase.size()), lowerCase);
}

bool endsTagName(QChar c)
{
    return isAsciiWhitespace(c) || c == u'/' || c == u'>';
}

// How the parser reads a start tag below an element.
enum class Reading : unsigned char {
    Html,          // HTML elements and the HTML integration points: svg, math, else HTML
    MathText,      // MathML text integration points: the same, save mglyph and malignmark
    AnnotationXml, // annotation-xml outside HTML: svg, else MathML
    Svg,           // other svg elements: svg, save the tags that leave foreign content
    MathMl,        // other MathML elements: MathML, save those tags
};

// What holds the next node written: how a start tag is read there and which open elements a
// start tag there may close. The open elements are numbered by their place in the writer's
// stack (the top of the output is 0, never closed); -1 is none.
struct Place {
    Reading reading = Reading::Html;
    bool inForm = false; // an open form, not behind a template
    int current = 0;     // the innermost element written and open
    int paragraph = -1;  // an open p in button scope
    int button = -1;     // an open button in scope
    int listItem = -1;   // an open li that an li start tag closes
    int definition = -1; // an open dd or dt that a dd or dt start tag closes
    int anchor = -1;     // an open a with no cell, caption, applet, object, marquee or template after it
    int nobr = -1;       // an open nobr in scope
};

// Whether a foreign element cannot stay foreign in the markup: its start tag would leave
// foreign content in a page, or gumbo would take it for the HTML element of its name.
bool leavesForeignContent(const Node &element)
{
    const QString &tag = element.tagName();
    if (tag == u"font")
        return element.hasAttribute(u"color") || element.hasAttribute(u"face") || element.hasAttribute(u"size");
    return isOneOf(tag, kLeaveForeignContent) || isOneOf(tag, kTakenForHtml);
}

// The namespace the parser gives the element's start tag at `place`; none when the tag closes
// the foreign content there instead.
std::optional<Namespace> namespaceAt(const Place &place, const Node &element)
{
    const QString &tag = element.tagName();
    switch (place.reading) {
    case Reading::MathText:
        if (tag == u"mglyph" || tag == u"malignmark")
            return Namespace::MathMl;
        [[fallthrough]];
    case Reading::Html:
        return tag == u"svg" ? Namespace::Svg : tag == u"math" ? Namespace::MathMl : Namespace::Html;
    case Reading::AnnotationXml:
        if (tag == u"svg")
            return Namespace::Svg;
        [[fallthrough]];
    case Reading::MathMl:
        return leavesForeignContent(element) ? std::nullopt : std::optional(Namespace::MathMl);
    case Reading::Svg:
        return leavesForeignContent(element) ? std::nullopt : std::optional(Namespace::Svg);
    }
    return std::nullopt;
}

Reading readingBelow(const Node &element)
{
    const QString &tag = element.tagName();
    switch (element.elementNamespace()) {
    case Namespace::Html:
        return Reading::Html;
    case Namespace::Svg:
        return isOneOf(tag, kSvgHtmlPoints) ? Reading::Html : Reading::Svg;
    case Namespace::MathMl:
        if (isOneOf(tag, kMathTextElements))
            return Reading::MathText;
        if (tag == u"annotation-xml") {
            const QString encoding = element.attribute(u"encoding");
            return equalsAsciiFolded(encoding, u"text/html") || equalsAsciiFolded(encoding, u"application/xhtml+xml")
                       ? Reading::Html
                       : Reading::AnnotationXml;
        }
        return Reading::MathMl;
    }
    return Reading::Html;
}

bool isHtml(const Node &element, QStringView tag)
{
    return element.elementNamespace() == Namespace::Html && element.tagName() == tag;
}

bool isHeading(QStringView tag)
{
    return tag.size() == 2 && tag[0] == u'h' && tag[1] >= u'1' && tag[1] <= u'6';
}

// The svg and MathML elements where looking for an open element stops, special too: the
// integration points and annotation-xml.
bool isForeignEdge(const Node &element)
{
    const QString &tag = element.tagName();
    switch (element.elementNamespace()) {
    case Namespace::Html:
        return false;
    case Namespace::MathMl:
        return isOneOf(tag, kMathTextElements) || tag == u"annotation-xml";
    case Namespace::Svg:
        return isOneOf(tag, kSvgHtmlPoints);
    }
    return false;
}

// Where looking for an open element stops ("has an element in scope").
bool isScopeEdge(const Node &element)
{
    return element.elementNamespace() == Namespace::Html ? isOneOf(element.tagName(), kHtmlScopeEdges)
                                                         : isForeignEdge(element);
}

// The parser's special elements, where an li, dd or dt start tag stops looking for one to close.
bool isSpecial(const Node &element)
{
    return element.elementNamespace() == Namespace::Html ? isOneOf(element.tagName(), kHtmlSpecial)
                                                         : isForeignEdge(element);
}

enum class Fate { Write, Unwrap, Drop };

// Whether a table part's start tag makes it below `parent` (the innermost element written,
// if any); elsewhere the parser ignores it.
bool tablePartFits(QStringView tag, const Node *parent)
{
    if (!parent || parent->elementNamespace() != Namespace::Html)
        return false;
    const QString &holder = parent->tagName();
    if (holder == u"template")
        return true;
    if (tag == u"col")
        return holder == u"colgroup";
    if (tag == u"tr")
        return holder == u"tbody" || holder == u"thead" || holder == u"tfoot";
    if (tag == u"td" || tag == u"th")
        return holder == u"tr";
    return holder == u"table";
}

Fate fateAt(const Place &place, const Node &element, const Node *current)
{
    const std::optional<Namespace> given = namespaceAt(place, element);
    if (!given || *given != element.elementNamespace())
        return Fate::Drop;
    if (*given != Namespace::Html)
        return Fate::Write;
    const QString &tag = element.tagName();
    if (tag == u"form" && place.inForm)
        return Fate::Unwrap;
    if (isOneOf(tag, kTableParts) && !tablePartFits(tag, current))
        return Fate::Unwrap;
    return Fate::Write;
}

// The place below an element written at `place` as open element number `index`.
Place placeBelow(const Place &place, const Node &element, int index)
{
    Place below = place;
    below.reading = readingBelow(element);
    below.current = index;
    const bool html = element.elementNamespace() == Namespace::Html;
    const QString &tag = element.tagName();
    if (html && tag == u"form")
        below.inForm = true;
    else if (html && tag == u"template")
        below.inForm = false;
    const bool edge = isScopeEdge(element);
    const bool stopsListItems = isSpecial(element) && !(html && (tag == u"address" || tag == u"div" || tag == u"p"));
    below.paragraph = html && tag == u"p" ? index : edge || (html && tag == u"button") ? -1 : place.paragraph;
    below.button = html && tag == u"button" ? index : edge ? -1 : place.button;
    below.listItem = html && tag == u"li" ? index : stopsListItems ? -1 : place.listItem;
    below.definition = html && (tag == u"dd" || tag == u"dt") ? index : stopsListItems ? -1 : place.definition;
    below.anchor = html && tag == u"a" ? index : html && isOneOf(tag, kFormattingMarkers) ? -1 : place.anchor;
    below.nobr = html && tag == u"nobr" ? index : edge ? -1 : place.nobr;
    return below;
}

// How the children of `node` are read when the whole tree is written: what its elements, from
// the top down, make of the place below the root. Open elements above `node` lie outside the
// output, so none of them counts as one a start tag could close.
Place placeOfChildren(const Node &node)
{
    std::vector<const Node *> chain;
    for (const Node *at = &node; at && at->isElement(); at = at->parent())
        chain.push_back(at);
    Place place;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const Node *parent = (*it)->parent();
        if (fateAt(place, **it, parent && parent->isElement() ? parent : nullptr) == Fate::Write)
            place = placeBelow(place, **it, 0);
    }
    return Place{place.reading, place.inForm};
}

// Whether a script's text followed by its end tag reads back as that text. The parser's
// script states, in brief: "<!--" opens an escape, in which "<script" opens a second one that
// only "</script" closes again, and "-->" closes both; "</script" and a blank, "/" or ">"
// ends the script anywhere but in the second escape. Nothing at the end of the text joins
// with the end tag written after it into more than that end tag.
bool scriptTextKeepsItsEnd(QStringView text)
{
    enum class State { Data, Escaped, DoubleEscaped };
    State state = State::Data;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (text[i] == u'-' && state != State::Data && text.sliced(i).startsWith(u"-->")) {
            state = State::Data;
            i += 2;
            continue;
        }
        if (text[i] != u'<')
            continue;
        if (state == State::Data && text.sliced(i).startsWith(u"<!--")) {
            // "<!-->" and "<!--->" close again at once.
            state = State::Escaped;
            i += 3;
            if (i + 1 < size && text[i + 1] == u'>')
                state = State::Data, i += 1;
            else if (i + 2 < size && text[i + 1] == u'-' && text[i + 2] == u'>')
                state = State::Data, i += 2;
            continue;
        }
        const bool endTag = i + 1 < size && text[i + 1] == u'/';
        const qsizetype name = endTag ? i + 2 : i + 1;
        if (!hasAsciiFoldedAt(text, name, u"script") || name + 6 >= size || !endsTagName(text[name + 6]))
            continue;
        if (endTag && state != State::DoubleEscaped)
            return false; // the script would end here
        if (endTag)
            state = State::Escaped;
        else if (state == State::Escaped)
            state = State::DoubleEscaped;
        i = name + 5;
    }
    return state != State::DoubleEscaped;
}

void appendRawText(QString &out, QStringView text, const QString &tag)
{
    const bool script = tag == u"script";
    if (script ? scriptTextKeepsItsEnd(text) : !text.contains(u"</"))
        return void(out += text);
    out.reserve(out.size() + text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'<' && i + 1 < text.size()) {
            if (text[i + 1] == u'/' && hasAsciiFoldedAt(text, i + 2, tag)
                && (script || (i + 2 + tag.size() < text.size() && endsTagName(text[i + 2 + tag.size()])))) {
                out += u"<\\";
                continue;
            }
            if (script && hasAsciiFoldedAt(text, i, u"<!--")) {
                out += u"<\\";
                continue;
            }
        }
        out += c;
    }
}

void appendComment(QString &out, QStringView data)
{
    out += u"<!--";
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (data[i] == u'>'
            && (i == 0 || (i == 1 && data[0] == u'-') || (i >= 2 && data.sliced(i - 2, 2) == u"--")
                || (i >= 3 && data.sliced(i - 3, 3) == u"--!")))
            out += u' ';
        out += data[i];
    }
    out += u"-->";
}

bool isWritableAttributeName(QStringView name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (isAsciiWhitespace(c) || c == u'/' || c == u'>' || (c == u'=' && i > 0))
            return false;
    }
    return true;
}

class MarkupWriter {
public:
    MarkupWriter(const Node *top, Place place) { m_open.push_back({top, place, false}); }

    bool enter(const Node &node)
    {
        if (m_ended)
            return false;
        switch (node.type()) {
        case NodeType::Document:
            m_open.push_back({&node, m_open.back().place, false});
            return true;
        case NodeType::Text:
            text(node);
            return false;
        case NodeType::Comment:
            appendComment(m_out, node.data());
            m_dropsNewline = false;
            return false;
        case NodeType::Element:
            break;
        }
        Fate fate = fateAt(m_open.back().place, node, currentElement());
        // A start tag that closes open elements: they are closed here, so that their end tags
        // do not come after it (and what follows in them goes after them).
        for (int closed = closedBy(node); fate == Fate::Write && closed > 0; closed = closedBy(node)) {
            closeFrom(closed);
            fate = fateAt(m_open.back().place, node, currentElement());
        }
        const Place place = m_open.back().place;
        switch (fate) {
        case Fate::Drop:
            return false;
        case Fate::Unwrap:
            m_open.push_back({&node, place, false});
            return true;
        case Fate::Write:
            break;
        }
        appendStartTag(m_out, node.tagName(), node.attributes());
        m_dropsNewline = false;
        if (isVoid(node))
            return false;
        if (isHtml(node, u"plaintext")) {
            // Nothing ends it: its text is the rest of the markup.
            for (const auto &child : node.children()) {
                if (child->isText())
                    m_out += child->data();
            }
            m_ended = true;
            return false;
        }
        m_dropsNewline = node.elementNamespace() == Namespace::Html && dropsLeadingNewline(node.tagName());
        const int index = int(m_open.size());
        m_open.push_back({&node, placeBelow(place, node, index), true});
        return true;
    }

    void leave(const Node &node)
    {
        const bool written = m_open.back().written;
        m_open.pop_back();
        if (written && !m_ended) {
            appendEndTag(m_out, node.tagName());
            m_dropsNewline = false;
        }
    }

    const QString &result() const { return m_out; }

private:
    struct Open {
        const Node *node;
        Place place; // of its children
        bool written;
    };

    const Node *currentElement() const
    {
        const Node *current = m_open[std::size_t(m_open.back().place.current)].node;
        return current && current->isElement() ? current : nullptr;
    }

    // The open element that the start tag of `element` (to be written as HTML at the current
    // place) closes, as the parser closes it; -1 when it closes none.
    int closedBy(const Node &element) const
    {
        const Place &place = m_open.back().place;
        if (place.reading != Reading::Html && place.reading != Reading::MathText)
            return -1;
        const QString &tag = element.tagName();
        if (tag == u"li" && place.listItem > 0)
            return place.listItem;
        if ((tag == u"dd" || tag == u"dt") && place.definition > 0)
            return place.definition;
        if (place.paragraph > 0 && isOneOf(tag, kParagraphClosers))
            return place.paragraph;
        if (const Node *current = currentElement(); current && place.current > 0) {
            if (isHeading(tag) && current->elementNamespace() == Namespace::Html && isHeading(current->tagName()))
                return place.current;
            if ((tag == u"option" || tag == u"optgroup") && isHtml(*current, u"option"))
                return place.current;
        }
        if (tag == u"a" && place.anchor > 0)
            return place.anchor;
        if (tag == u"nobr" && place.nobr > 0)
            return place.nobr;
        if (tag == u"button" && place.button > 0)
            return place.button;
        return -1;
    }

    // Ends the open elements from number `first` on, writing their end tags; what follows in
    // them is written at the place they were written at.
    void closeFrom(int first)
    {
        const Place outer = m_open[std::size_t(first - 1)].place;
        for (std::size_t k = m_open.size(); k-- > std::size_t(first);) {
            Open &open = m_open[k];
            if (open.written)
                appendEndTag(m_out, open.node->tagName());
            open.written = false;
            open.place = outer;
        }
        m_dropsNewline = false;
    }

    void text(const Node &node)
    {
        const Node *parent = node.parent();
        if (parent && parent->isElement() && holdsRawText(*parent)) {
            appendRawText(m_out, node.data(), parent->tagName());
        } else {
            if (m_dropsNewline && node.data().startsWith(u'\n'))
                m_out += u'\n';
            appendEscaped(m_out, node.data(), false);
        }
        m_dropsNewline = false;
    }

    QString m_out;
    std::vector<Open> m_open; // the top of the output, then each element entered and not left
    bool m_dropsNewline = false; // right after a start tag whose next line feed the parser drops
    bool m_ended = false;        // a plaintext element was written
};

// Writes `top` (when `withTop`) and everything below it.
QString serialize(const Node &top, bool withTop)
{
    const Node *parent = top.parent();
    MarkupWriter writer(withTop ? parent : &top,
                        withTop ? (parent ? placeOfChildren(*parent) : Place{}) : placeOfChildren(top));
    const auto enter = [&writer](const Node &node) { return writer.enter(node); };
    const auto leave = [&writer](const Node &node) { writer.leave(node); };
    if (withTop)
        walkFrom(top, enter, leave);
    else
        walkBelow(top, enter, leave);
    return writer.result();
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
        if (!isWritableAttributeName(attribute.name))
            continue;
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
