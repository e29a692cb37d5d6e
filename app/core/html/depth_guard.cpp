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

#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

namespace kelmor::html::detail {

namespace {

using Name = std::string_view;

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

unsigned kindsOf(Name name)
{
    static const std::unordered_map<Name, unsigned> table = [] {
        std::unordered_map<Name, unsigned> kinds;
        const auto mark = [&kinds](const auto &names, Kind kind) {
            for (const Name name : names)
                kinds[name] |= kind;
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
    const auto found = table.find(name);
    return found == table.end() ? 0u : found->second;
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

struct OpenElement {
    std::string name;
    unsigned kinds;
    bool closedEarly; // closed by an end tag put in front of a deeper element
    bool foreign;     // in svg or math, and not a place where HTML starts again
};

struct Tag {
    std::string name;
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
        m_out += QByteArrayView(m_in).sliced(m_copied);
        return m_out;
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
        Tag tag{{}, 0, size, false, false};
        qsizetype at = from;
        while (at < size && !isTagSpace(m_in[at]) && m_in[at] != '/' && m_in[at] != '>')
            tag.name += asciiLower(m_in[at++]);
        tag.kinds = kindsOf(tag.name);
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
            --m_depth;
        m_open.pop_back();
    }

    void popIfTop(Name name)
    {
        if (!m_open.empty() && m_open.back().name == name)
            pop();
    }

    // Copies the markup up to `at`, where something goes in.
    void copyUpTo(qsizetype at)
    {
        if (!m_changed)
            m_out.reserve(m_in.size() + m_in.size() / 8);
        m_out += QByteArrayView(m_in).sliced(m_copied, at - m_copied);
        m_copied = at;
        m_changed = true;
    }

    void appendEndTag(const std::string &name)
    {
        m_out += "</";
        m_out += QByteArrayView(name.data(), qsizetype(name.size()));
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
        if (tag.name == "html" || tag.name == "head" || tag.name == "body" || tag.name == "frameset"
            || (tag.kinds & kIsVoid))
            return tag.end;
        closeImplied(tag);
        if (tag.name == "svg" || tag.name == "math") {
            if (tag.selfClosing)
                return tag.end;
            open(tag, at, true);
            return tag.end;
        }
        open(tag, at, false);
        if (tag.name == "plaintext")
            return m_in.size();
        if (tag.kinds & kIsRawText)
            return endOfRawText(tag.name, tag.end);
        return tag.end;
    }

    // What the start of `tag` closes without an end tag, as far as the innermost element shows.
    void closeImplied(const Tag &tag)
    {
        const std::string &name = tag.name;
        if (tag.kinds & kClosesAParagraph)
            popIfTop("p");
        if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6' && !m_open.empty()) {
            const std::string &top = m_open.back().name;
            if (top.size() == 2 && top[0] == 'h' && top[1] >= '1' && top[1] <= '6')
                pop();
        }
        if (name == "li") {
            popIfTop("li");
        } else if (name == "dt" || name == "dd") {
            popIfTop("dt");
            popIfTop("dd");
        } else if (name == "option" || name == "optgroup") {
            popIfTop("option");
        } else if (name == "td" || name == "th") {
            popIfTop("td");
            popIfTop("th");
        } else if (name == "tr") {
            popIfTop("td");
            popIfTop("th");
            popIfTop("tr");
        }
    }

    // The innermost element open in gumbo: not closed early. Null when there is none.
    const OpenElement *innermostOpen() const
    {
        for (auto it = m_open.rbegin(); it != m_open.rend(); ++it) {
            if (!it->closedEarly)
                return &*it;
        }
        return nullptr;
    }

    // Whether the parser puts this table part only in an element like the innermost open one:
    // closed in front of it, that element would come back as a new one the parser makes.
    bool needsInnermost(const Tag &tag) const
    {
        const OpenElement *innermost = innermostOpen();
        if (!innermost)
            return false;
        const std::string &name = tag.name;
        const std::string &holder = innermost->name;
        if (name == "td" || name == "th")
            return holder == "tr";
        if (name == "tr")
            return holder == "tbody" || holder == "thead" || holder == "tfoot" || holder == "table";
        if (name == "col")
            return holder == "colgroup" || holder == "table";
        if (name == "tbody" || name == "thead" || name == "tfoot" || name == "caption" || name == "colgroup")
            return holder == "table";
        return false;
    }

    // The open element nearest below number `from` that is not closed early, if any.
    std::optional<std::size_t> openBelow(std::size_t from) const
    {
        for (std::size_t k = from; k-- > 0;) {
            if (!m_open[k].closedEarly)
                return k;
        }
        return std::nullopt;
    }

    // Past the limit the innermost open elements are closed so that the new one opens at the
    // limit, in a place read as the one it would have opened in: foreign content or HTML. A
    // place of the other kind would read its tag and what follows as something else (an
    // HTML style as a MathML one whose text is markup, an svg image as an HTML img). So more
    // may close than one level: the element and a foreign root or integration point around
    // it, or table parts that opened past the limit. Where no open element gives such a
    // place, nothing closes and the element opens a level past the limit.
    void makeRoom(qsizetype at)
    {
        std::optional<std::size_t> innermost = openBelow(m_open.size());
        const bool readsForeign = innermost && m_open[*innermost].foreign;
        int depth = m_depth;
        for (std::optional<std::size_t> k = innermost; k; k = openBelow(*k)) {
            --depth;
            const std::optional<std::size_t> below = openBelow(*k);
            if (depth >= m_limit || (below && m_open[*below].foreign) != readsForeign)
                continue;
            copyUpTo(at);
            for (std::size_t close = m_open.size(); close-- > *k;) {
                if (m_open[close].closedEarly)
                    continue;
                appendEndTag(m_open[close].name);
                m_open[close].closedEarly = true;
                --m_depth;
            }
            return;
        }
    }

    void open(const Tag &tag, qsizetype at, bool foreign)
    {
        if (m_depth >= m_limit && !needsInnermost(tag))
            makeRoom(at);
        m_open.push_back({tag.name, tag.kinds, false, foreign});
        ++m_depth;
    }

    // Where the end tag of a raw-text element starts, or the end of the markup.
    qsizetype endOfRawText(const std::string &name, qsizetype from) const
    {
        const qsizetype size = m_in.size();
        qsizetype at = from;
        while ((at = m_in.indexOf("</", at)) >= 0) {
            const qsizetype nameEnd = at + 2 + qsizetype(name.size());
            if (nameEnd <= size) {
                bool same = true;
                for (std::size_t i = 0; i < name.size() && same; ++i)
                    same = asciiLower(m_in[at + 2 + qsizetype(i)]) == name[i];
                if (same && (nameEnd == size || isTagSpace(m_in[nameEnd]) || m_in[nameEnd] == '/' || m_in[nameEnd] == '>'))
                    return at;
            }
            at += 2;
        }
        return size;
    }

    void endTag(const Tag &tag, qsizetype at)
    {
        if (tag.name == "html" || tag.name == "head" || tag.name == "body")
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
    QByteArray m_out;
    qsizetype m_copied = 0;
    bool m_changed = false;
    std::vector<OpenElement> m_open;
    int m_depth = 0; // the elements open in gumbo: those not closed early
};

} // namespace

std::optional<QByteArray> limitNesting(const QByteArray &markup, int limit)
{
    return DepthGuard(markup, limit).run();
}

} // namespace kelmor::html::detail
