// Keeping gumbo's stack of open elements shallow.
//
// Each start tag makes gumbo search its stack of open elements, so markup nested tens of
// thousands of levels deep takes time that grows with the square of the depth. Before gumbo
// sees the markup, a light tokenizer follows the elements it opens and closes; where an
// element would open deeper than the limit, an end tag for the innermost open element goes in
// front of it, so that it opens beside that element instead of inside (as a browser places
// it), and the end tag that markup later writes for the element closed early is left out.
// Nothing else changes: all text stays where it was.
//
// The model of the stack is the tree builder's in brief: void elements, the elements whose
// start closes an open paragraph, list item or cell, raw text, comments, foreign content and
// the scope an end tag looks in. Where it differs from gumbo on odd markup, the tree builder
// still bounds the depth of our tree (see copyChildren).
//
// Closing early never changes how the new element and what follows are read: it opens in a
// place of the same kind, foreign content or HTML, so more than one element may close (a
// foreign root or an integration point with the element inside it). Left in HTML, an svg
// image would become a live img, and a MathML style an HTML one. Nor is a table part put
// beside the table element it belongs in (a cell beside its row): the parser would make a new
// row for it, and one more each time the markup of the tree is parsed again. Such an element
// opens inside, a level or a few past the limit, and the next one inside it goes beside it.

#include "core/html/tree_internal.h"

#include <QByteArrayView>

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmor::html::detail {

namespace {

using Name = std::string_view;

// The lists below name tags as gumbo knows them: a name it does not know (dialog) is an
// ordinary element to its tree builder, and so to this model too.

constexpr Name kVoid[] = {"area",  "base", "basefont", "bgsound", "br",    "col",   "embed",
                          "frame", "hr",   "img",      "input",   "keygen", "link",  "meta",
                          "param", "source", "track",  "wbr",     "image"};
// Start tags that close an open <p> first.
constexpr Name kClosesParagraph[] = {
    "address", "article", "aside", "blockquote", "center", "details", "dialog", "dir",       "div",
    "dl",      "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu",
    "nav",     "ol",       "p",          "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6",
    "pre",     "listing",  "form",       "plaintext", "table", "hr", "xmp"};
// Text up to the matching end tag, in the HTML namespace.
constexpr Name kRawText[] = {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"};
// Where an end tag stops looking for its element.
constexpr Name kScopeEdges[] = {"applet", "caption", "html", "marquee", "object", "table", "td", "th", "template"};
// Elements an end tag of an ordinary element does not close past.
constexpr Name kSpecial[] = {
    "address", "applet",   "area",     "article",  "aside",    "base",     "basefont", "bgsound", "blockquote",
    "body",    "br",       "button",   "caption",  "center",   "col",      "colgroup", "dd",      "details",
    "dir",     "div",      "dl",       "dt",       "embed",    "fieldset", "figcaption", "figure", "footer",
    "form",    "frame",    "frameset", "h1",       "h2",       "h3",       "h4",       "h5",      "h6",
    "head",    "header",   "hgroup",   "hr",       "html",     "iframe",   "img",      "input",   "keygen",
    "li",      "link",     "listing",  "main",     "marquee",  "menu",     "meta",     "nav",     "noembed",
    "noframes", "noscript", "object",  "ol",       "p",        "param",    "plaintext", "pre",    "script",
    "section", "select",   "source",   "style",    "summary",  "table",    "tbody",    "td",      "template",
    "textarea", "tfoot",   "th",       "thead",    "title",    "tr",       "track",    "ul",      "wbr",
    "xmp"};
constexpr Name kFormatting[] = {"a",     "b",      "big",    "code", "em", "font", "i",
                                "nobr",  "s",      "small",  "strike", "strong", "tt", "u"};
// Start tags that leave svg and math for HTML.
constexpr Name kBreaksOut[] = {"b",    "big", "blockquote", "body", "br",   "center", "code",   "dd",    "div",
                               "dl",   "dt",  "em",         "embed", "h1",  "h2",     "h3",     "h4",    "h5",
                               "h6",   "head", "hr",        "i",     "img", "li",     "listing", "menu", "meta",
                               "nobr", "ol",  "p",          "pre",   "ruby", "s",     "small",  "span",  "strong",
                               "strike", "sub", "sup",      "table", "tt",  "u",      "ul",     "var"};
// Foreign elements whose children are HTML again.
constexpr Name kIntegrationPoints[] = {"foreignobject", "desc", "title", "annotation-xml", "mi", "mo", "mn", "ms", "mtext"};
// Looking further down the stack than this for an end tag's element is left to gumbo.
constexpr std::size_t kEndTagReach = 64;

// What the lists above say of one tag name, looked up once per tag rather than list by list.
enum Kind : unsigned {
    kIsVoid = 1u << 0,
    kClosesAParagraph = 1u << 1,
    kIsRawText = 1u << 2,
    kIsScopeEdge = 1u << 3,
    kIsSpecial = 1u << 4,
    kIsFormatting = 1u << 5,
    kBreaksOutOfForeign = 1u << 6,
    kIsIntegrationPoint = 1u << 7,
};

unsigned kindsOf(GumboTag tag)
{
    static const std::array<unsigned, GUMBO_TAG_LAST + 1> table = [] {
        std::array<unsigned, GUMBO_TAG_LAST + 1> kinds{};
        const auto mark = [&kinds](const auto &names, Kind kind) {
            for (const Name name : names) {
                const GumboTag known = gumbo_tagn_enum(name.data(), unsigned(name.size()));
                if (known != GUMBO_TAG_UNKNOWN)
                    kinds[known] |= kind;
            }
        };
        mark(kVoid, kIsVoid);
        mark(kClosesParagraph, kClosesAParagraph);
        mark(kRawText, kIsRawText);
        mark(kScopeEdges, kIsScopeEdge);
        mark(kSpecial, kIsSpecial);
        mark(kFormatting, kIsFormatting);
        mark(kBreaksOut, kBreaksOutOfForeign);
        mark(kIntegrationPoints, kIsIntegrationPoint);
        return kinds;
    }();
    return table[tag];
}

bool isAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isTagSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// A tag name as it stands in the markup, with gumbo's number for it: names gumbo knows
// compare by number, others by their text without regard to ASCII case, as the tokenizer
// lowers ASCII letters only.
struct TagName {
    const char *text;
    int length;
    GumboTag tag;

    bool is(GumboTag known) const { return tag == known; }
    bool isHeading() const { return tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6; }
    bool operator==(const TagName &other) const
    {
        if (tag != other.tag || length != other.length)
            return false;
        if (tag != GUMBO_TAG_UNKNOWN)
            return true;
        for (int i = 0; i < length; ++i) {
            if (asciiLower(text[i]) != asciiLower(other.text[i]))
                return false;
        }
        return true;
    }
};

struct OpenElement {
    TagName name;
    unsigned kinds;
    bool closedEarly; // closed by an end tag put in front of a deeper element
    bool foreign;     // in svg or math, and not a place where HTML starts again
};

struct Tag {
    TagName name;
    unsigned kinds; // kindsOf(name)
    qsizetype end; // just after '>'; the markup's length when the tag never ends
    bool selfClosing;
    bool complete;
};

class DepthGuard {
public:
    DepthGuard(const QByteArray &markup, int limit)
        : m_in(markup)
        , m_limit(limit)
    {
    }

    std::optional<QByteArray> run()
    {
        qsizetype at = 0;
        const qsizetype size = m_in.size();
        while ((at = m_in.indexOf('<', at)) >= 0 && at + 1 < size) {
            const char next = m_in[at + 1];
            if (next == '!') {
                at = skipDeclaration(at);
            } else if (next == '?') {
                at = after('>', at + 2);
            } else if (next == '/') {
                if (at + 2 < size && isAsciiAlpha(m_in[at + 2])) {
                    const Tag tag = readTag(at + 2);
                    if (!tag.complete)
                        break;
                    endTag(tag, at);
                    at = tag.end;
                } else {
                    at = after('>', at + 2);
                }
            } else if (isAsciiAlpha(next)) {
                const Tag tag = readTag(at + 1);
                if (!tag.complete)
                    break;
                at = startTag(tag, at);
            } else {
                ++at;
            }
        }
        if (!m_changed)
            return std::nullopt;
        m_out.append(m_in.constData() + m_copied, std::size_t(m_in.size() - m_copied));
        return QByteArray(m_out.data(), qsizetype(m_out.size()));
    }

private:
    // Just after the next `c` from `from`, or the end.
    qsizetype after(char c, qsizetype from) const
    {
        const qsizetype found = m_in.indexOf(c, from);
        return found < 0 ? m_in.size() : found + 1;
    }

    qsizetype afterText(const char *text, qsizetype from) const
    {
        const qsizetype found = m_in.indexOf(text, from);
        return found < 0 ? m_in.size() : found + qsizetype(std::char_traits<char>::length(text));
    }

    qsizetype skipDeclaration(qsizetype at) const
    {
        const QByteArrayView rest = QByteArrayView(m_in).sliced(at);
        if (rest.startsWith("<!--")) {
            if (rest.startsWith("<!-->"))
                return at + 5;
            if (rest.startsWith("<!--->"))
                return at + 6;
            return afterText("-->", at + 4);
        }
        if (rest.startsWith("<![CDATA[") && inForeignContent())
            return afterText("]]>", at + 9);
        return after('>', at + 2);
    }

    // The tag whose name starts at `from`, read as the tokenizer reads it.
    Tag readTag(qsizetype from) const
    {
        const qsizetype size = m_in.size();
        const char *text = m_in.constData();
        qsizetype at = from;
        while (at < size && !isTagSpace(text[at]) && text[at] != '/' && text[at] != '>')
            ++at;
        // Longer than any name gumbo knows: gumbo's lookup is not asked.
        const int length = int(std::min<qsizetype>(at - from, 1 << 30));
        const GumboTag known = length <= 32 ? gumbo_tagn_enum(text + from, unsigned(length)) : GUMBO_TAG_UNKNOWN;
        Tag tag{{text + from, length, known}, kindsOf(known), size, false, false};
        while (at < size) {
            const char c = m_in[at];
            if (isTagSpace(c)) {
                ++at;
            } else if (c == '>') {
                tag.end = at + 1;
                tag.complete = true;
                return tag;
            } else if (c == '/') {
                ++at;
                if (at < size && m_in[at] == '>') {
                    tag.selfClosing = true;
                    tag.end = at + 1;
                    tag.complete = true;
                    return tag;
                }
            } else {
                at = skipAttribute(at);
            }
        }
        return tag;
    }

    qsizetype skipAttribute(qsizetype at) const
    {
        const qsizetype size = m_in.size();
        ++at; // the first character belongs to the name whatever it is
        while (at < size && !isTagSpace(m_in[at]) && m_in[at] != '/' && m_in[at] != '>' && m_in[at] != '=')
            ++at;
        qsizetype value = at;
        while (value < size && isTagSpace(m_in[value]))
            ++value;
        if (value >= size || m_in[value] != '=')
            return at;
        ++value;
        while (value < size && isTagSpace(m_in[value]))
            ++value;
        if (value >= size)
            return value;
        if (m_in[value] == '"' || m_in[value] == '\'')
            return after(m_in[value], value + 1);
        while (value < size && !isTagSpace(m_in[value]) && m_in[value] != '>')
            ++value;
        return value;
    }

    bool inForeignContent() const { return !m_open.empty() && m_open.back().foreign; }

    // Takes the innermost element off the model.
    void pop()
    {
        if (!m_open.back().closedEarly)
            m_inGumbo.pop_back();
        m_open.pop_back();
    }

    void popIfTop(GumboTag name)
    {
        if (!m_open.empty() && m_open.back().name.is(name))
            pop();
    }

    // Copies the markup up to `at`, where something goes in.
    void copyUpTo(qsizetype at)
    {
        if (!m_changed)
            m_out.reserve(std::size_t(m_in.size() + m_in.size() / 8));
        m_out.append(m_in.constData() + m_copied, std::size_t(at - m_copied));
        m_copied = at;
        m_changed = true;
    }

    void appendEndTag(const TagName &name)
    {
        m_out += "</";
        m_out.append(name.text, std::size_t(name.length));
        m_out += '>';
    }

    // Returns where to go on scanning.
    qsizetype startTag(const Tag &tag, qsizetype at)
    {
        bool foreign = false;
        if (inForeignContent()) {
            if (tag.kinds & kBreaksOutOfForeign) {
                while (inForeignContent())
                    pop();
            } else {
                foreign = true;
            }
        }
        if (foreign) {
            if (tag.selfClosing)
                return tag.end;
            open(tag, at, !(tag.kinds & kIsIntegrationPoint));
            return tag.end;
        }
        if (tag.name.is(GUMBO_TAG_HTML) || tag.name.is(GUMBO_TAG_HEAD) || tag.name.is(GUMBO_TAG_BODY)
            || tag.name.is(GUMBO_TAG_FRAMESET) || (tag.kinds & kIsVoid))
            return tag.end;
        closeImplied(tag);
        if (tag.name.is(GUMBO_TAG_SVG) || tag.name.is(GUMBO_TAG_MATH)) {
            if (tag.selfClosing)
                return tag.end;
            open(tag, at, true);
            return tag.end;
        }
        open(tag, at, false);
        if (tag.name.is(GUMBO_TAG_PLAINTEXT))
            return m_in.size();
        if (tag.kinds & kIsRawText)
            return endOfRawText(tag.name, tag.end);
        return tag.end;
    }

    // What the start of `tag` closes without an end tag, as far as the innermost element shows.
    void closeImplied(const Tag &tag)
    {
        const TagName &name = tag.name;
        if (tag.kinds & kClosesAParagraph)
            popIfTop(GUMBO_TAG_P);
        if (name.isHeading() && !m_open.empty() && m_open.back().name.isHeading())
            pop();
        switch (name.tag) {
        case GUMBO_TAG_LI:
            popIfTop(GUMBO_TAG_LI);
            break;
        case GUMBO_TAG_DT:
        case GUMBO_TAG_DD:
            popIfTop(GUMBO_TAG_DT);
            popIfTop(GUMBO_TAG_DD);
            break;
        case GUMBO_TAG_OPTION:
        case GUMBO_TAG_OPTGROUP:
            popIfTop(GUMBO_TAG_OPTION);
            break;
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
            popIfTop(GUMBO_TAG_TD);
            popIfTop(GUMBO_TAG_TH);
            break;
        case GUMBO_TAG_TR:
            popIfTop(GUMBO_TAG_TD);
            popIfTop(GUMBO_TAG_TH);
            popIfTop(GUMBO_TAG_TR);
            break;
        default:
            break;
        }
    }

    // The innermost element open in gumbo: not closed early. Null when there is none.
    const OpenElement *innermostOpen() const
    {
        return m_inGumbo.empty() ? nullptr : &m_open[m_inGumbo.back().element];
    }

    // Whether the parser puts this table part only in an element like the innermost open one:
    // closed in front of it, that element would come back as a new one the parser makes.
    bool needsInnermost(const Tag &tag) const
    {
        const OpenElement *innermost = innermostOpen();
        if (!innermost)
            return false;
        const GumboTag holder = innermost->name.tag;
        switch (tag.name.tag) {
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
            return holder == GUMBO_TAG_TR;
        case GUMBO_TAG_TR:
            return holder == GUMBO_TAG_TBODY || holder == GUMBO_TAG_THEAD || holder == GUMBO_TAG_TFOOT
                   || holder == GUMBO_TAG_TABLE;
        case GUMBO_TAG_COL:
            return holder == GUMBO_TAG_COLGROUP || holder == GUMBO_TAG_TABLE;
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_COLGROUP:
            return holder == GUMBO_TAG_TABLE;
        default:
            return false;
        }
    }

    // Past the limit the innermost open elements are closed so that the new one opens at the
    // limit, in a place read as the one it would have opened in: foreign content or HTML. A
    // place of the other kind would read its tag and what follows as something else (an
    // HTML style as a MathML one whose text is markup, an svg image as an HTML img). So more
    // may close than one level: the element and a foreign root or integration point around
    // it, or table parts that opened past the limit. Where no open element within the limit
    // gives such a place, the innermost elements past it close down to the nearest that
    // does, so that the element opens a level or a few past the limit, never further.
    void makeRoom(qsizetype at)
    {
        const bool readsForeign = m_open[m_inGumbo.back().element].foreign;
        const std::size_t top = m_inGumbo.size() - 1;
        std::size_t place = placeAtOrBelow(std::min(top, std::size_t(m_limit) - 1), readsForeign);
        if (place == kNoPlace) {
            place = placeAtOrBelow(top, readsForeign);
            if (place == kNoPlace || place < std::size_t(m_limit))
                return;
        }
        copyUpTo(at);
        while (m_inGumbo.size() > place) {
            OpenElement &element = m_open[m_inGumbo.back().element];
            appendEndTag(element.name);
            element.closedEarly = true;
            m_inGumbo.pop_back();
        }
    }

    // The highest place in gumbo's stack, at most `from`, where an element opens in foreign
    // content (or HTML): closing the elements from there up leaves an element of that kind
    // innermost. kNoPlace when there is none.
    std::size_t placeAtOrBelow(std::size_t from, bool foreign) const
    {
        return foreign ? m_inGumbo[from].foreignPlace : m_inGumbo[from].htmlPlace;
    }

    void open(const Tag &tag, qsizetype at, bool foreign)
    {
        if (int(m_inGumbo.size()) >= m_limit && !needsInnermost(tag))
            makeRoom(at);
        m_open.push_back({tag.name, tag.kinds, false, foreign});
        pushInGumbo(m_open.size() - 1);
    }

    void pushInGumbo(std::size_t element)
    {
        const std::size_t place = m_inGumbo.size();
        const bool belowForeign = place > 0 && m_open[m_inGumbo.back().element].foreign;
        const GumboPlace below = place > 0 ? m_inGumbo.back() : GumboPlace{0, kNoPlace, kNoPlace};
        m_inGumbo.push_back({element, belowForeign ? place : below.foreignPlace, belowForeign ? below.htmlPlace : place});
    }

    // Where the end tag of a raw-text element starts, or the end of the markup.
    qsizetype endOfRawText(const TagName &name, qsizetype from) const
    {
        const qsizetype size = m_in.size();
        qsizetype at = from;
        while ((at = m_in.indexOf("</", at)) >= 0) {
            const qsizetype nameEnd = at + 2 + qsizetype(name.length);
            if (nameEnd <= size) {
                bool same = true;
                for (int i = 0; i < name.length && same; ++i)
                    same = asciiLower(m_in[at + 2 + qsizetype(i)]) == asciiLower(name.text[i]);
                if (same && (nameEnd == size || isTagSpace(m_in[nameEnd]) || m_in[nameEnd] == '/' || m_in[nameEnd] == '>'))
                    return at;
            }
            at += 2;
        }
        return size;
    }

    void endTag(const Tag &tag, qsizetype at)
    {
        if (tag.name.is(GUMBO_TAG_HTML) || tag.name.is(GUMBO_TAG_HEAD) || tag.name.is(GUMBO_TAG_BODY))
            return;
        const bool scoped = (tag.kinds & (kIsSpecial | kIsFormatting)) != 0;
        std::size_t match = m_open.size();
        for (std::size_t looked = 0; looked < m_open.size() && looked < kEndTagReach; ++looked) {
            const OpenElement &element = m_open[m_open.size() - 1 - looked];
            if (element.name == tag.name) {
                match = m_open.size() - 1 - looked;
                break;
            }
            if (element.foreign)
                continue;
            if (element.kinds & (scoped ? kIsScopeEdge : kIsSpecial))
                break;
        }
        if (match == m_open.size())
            return;
        if (!m_open[match].closedEarly) {
            while (m_open.size() > match)
                pop();
            return;
        }
        // Its element was closed early: leave this tag out, closing what is open inside it.
        copyUpTo(at);
        while (m_open.size() > match + 1) {
            if (!m_open.back().closedEarly)
                appendEndTag(m_open.back().name);
            pop();
        }
        pop();
        m_copied = tag.end;
    }

    const QByteArray &m_in;
    const int m_limit;
    std::string m_out; // appended to once per element past the limit: cheaper than QByteArray
    qsizetype m_copied = 0;
    bool m_changed = false;
    std::vector<OpenElement> m_open;
    // The elements of m_open still open in gumbo (not closed early), innermost last, each with
    // what makeRoom asks of its place.
    static constexpr std::size_t kNoPlace = std::size_t(-1);
    struct GumboPlace {
        std::size_t element;      // in m_open
        std::size_t foreignPlace; // placeAtOrBelow(this place, true)
        std::size_t htmlPlace;    // placeAtOrBelow(this place, false)
    };
    std::vector<GumboPlace> m_inGumbo;
};

} // namespace

std::optional<QByteArray> limitNesting(const QByteArray &markup, int limit)
{
    return DepthGuard(markup, limit).run();
}

} // namespace kelmor::html::detail
