/*
 * Reads a small part of CSS selector syntax and tests elements against it. Reader turns the text
 * into alternatives, each a chain of compounds joined by the descendant combinator, and throws on
 * whatever it does not support, so a constructed Selector has been read in full. Matching takes
 * the alternatives in turn and follows a chain from its last compound up through the element's
 * ancestors. attributeEquals builds the same structure directly, without any selector text.
 */
#include "core/html/selector.h"

#include "core/html/html.h"
#include "core/html/tree_internal.h"

#include <stdexcept>
#include <string>

namespace kelmor::html {

namespace {

bool isWhitespace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// The value of a hexadecimal digit, or -1.
int hexValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

bool isNameChar(QChar c)
{
    // Everything from 0x80 up counts, so both halves of a surrogate pair pass and a character
    // beyond 16 bits stays whole. A no-break space is part of a name too, not white space.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_'
           || c.unicode() >= 0x80;
}

QString asciiLower(QString text)
{
    // Only A to Z change; a full Unicode lowering would also turn the Kelvin sign into "k".
    for (QChar &c : text) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    }
    return text;
}

} // namespace

// Reads selector text left to right; every refusal names the selector and the place.
class Selector::Reader {
public:
    explicit Reader(QStringView text)
        : m_text(text)
    {
    }

    QList<Chain> group()
    {
        QList<Chain> alternatives;
        while (true) {
            skipWhitespace();
            // Each round needs a compound, so empty text and a trailing comma, as in "h1,", are
            // both refused.
            alternatives.append(chain());
            if (atEnd())
                return alternatives;
            expect(u',');
        }
    }

private:
    Chain chain()
    {
        Chain compounds;
        compounds.append(compound());
        while (true) {
            const qsizetype before = m_pos;
            skipWhitespace();
            // White space before a comma or the end joins nothing: "ul li , p" gives the chains
            // "ul li" and "p".
            if (atEnd() || peek() == u',')
                return compounds;
            if (m_pos == before)
                fail("a combinator other than the descendant one");
            compounds.append(compound());
        }
    }

    // The type comes first if there is one, then classes and attribute tests in any order:
    // "a.b[href]" has the tag "a", one class and one test. Without a type the tag stays empty and
    // fits any element.
    Compound compound()
    {
        Compound compound;
        bool empty = true;
        if (!atEnd() && startsName()) {
            compound.tag = asciiLower(name());
            empty = false;
        }
        while (!atEnd()) {
            if (peek() == u'.') {
                ++m_pos;
                compound.classes.append(name());
            } else if (peek() == u'[') {
                ++m_pos;
                compound.attributes.append(attributeTest());
            } else {
                break;
            }
            empty = false;
        }
        // Also the refusal for "*", for "#x" and for the ">" in "a > b", where the blank has
        // already been read as a descendant combinator.
        if (empty)
            fail("a type, class or attribute");
        // Catches what follows a valid start directly, such as "a:hover", "a#x" or "[href]b".
        if (!atEnd() && !isWhitespace(peek()) && peek() != u',')
            fail("a type, class or attribute");
        return compound;
    }

    AttributeTest attributeTest()
    {
        AttributeTest test;
        skipWhitespace();
        test.name = asciiLower(name());
        skipWhitespace();
        if (!atEnd() && peek() == u'=') {
            ++m_pos;
            skipWhitespace();
            // Tells "[alt]", which asks only for presence, from "[alt='']", which asks for an
            // empty value.
            test.hasValue = true;
            // An unquoted value must be a name, so [width=5] is refused and [width="5"] is read.
            test.value = (!atEnd() && (peek() == u'"' || peek() == u'\'')) ? quoted() : name();
            skipWhitespace();
        }
        // Operators such as "~=" fail here, since only a plain "=" was looked for.
        expect(u']');
        return test;
    }

    bool startsName() const
    {
        const QChar c = peek();
        if (c == u'\\')
            return true;
        // A hyphen needs a name character other than a digit after it: "-a" and "--a" start a
        // name, "-1" and a lone "-" do not.
        if (c == u'-')
            return m_pos + 1 < m_text.size() && (isNameChar(m_text[m_pos + 1]) && !m_text[m_pos + 1].isDigit());
        return isNameChar(c) && !(c >= u'0' && c <= u'9');
    }

    QString name()
    {
        if (atEnd() || !startsName())
            fail("a name");
        QString out;
        while (!atEnd()) {
            const QChar c = peek();
            if (c == u'\\') {
                escape(out);
            } else if (isNameChar(c)) {
                out += c;
                ++m_pos;
            } else {
                break;
            }
        }
        return out;
    }

    QString quoted()
    {
        const QChar quote = m_text[m_pos++];
        QString out;
        while (true) {
            if (atEnd())
                fail("the closing quote");
            const QChar c = peek();
            if (c == quote) {
                ++m_pos;
                return out;
            }
            if (c == u'\n' || c == u'\r' || c == u'\f')
                fail("the closing quote");
            if (c == u'\\') {
                if (m_pos + 1 < m_text.size() && (m_text[m_pos + 1] == u'\n' || m_text[m_pos + 1] == u'\f')) {
                    m_pos += 2; // an escaped line break continues the string
                    continue;
                }
                escape(out);
                continue;
            }
            out += c;
            ++m_pos;
        }
    }

    // A backslash escape: up to six hex digits and one white space after them, or any other
    // character standing for itself.
    void escape(QString &out)
    {
        ++m_pos;
        if (atEnd() || peek() == u'\n' || peek() == u'\r' || peek() == u'\f')
            fail("an escaped character");
        if (hexValue(peek()) < 0) {
            // Copies one UTF-16 unit. If it is the first half of a pair, the caller's loop takes
            // the second half as an ordinary character.
            out += m_text[m_pos++];
            return;
        }
        char32_t code = 0;
        for (int digits = 0; digits < 6 && !atEnd() && hexValue(peek()) >= 0; ++digits)
            code = code * 16 + char32_t(hexValue(m_text[m_pos++]));
        // This white space ends the number and is not part of the text: "\31 a" is "1a", whereas
        // "\31a" is the single character 0x31A.
        if (!atEnd() && isWhitespace(peek()))
            ++m_pos;
        // Six digits reach at most 0xFFFFFF, so code cannot overflow, but values that are no
        // character still have to be replaced.
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            code = 0xFFFD;
        out += QString::fromUcs4(&code, 1);
    }

    void expect(QChar c)
    {
        // The message knows only "]" and ","; expecting another character would need its own
        // wording.
        if (atEnd() || peek() != c)
            fail(c == u']' ? "\"]\"" : "\",\"");
        ++m_pos;
    }

    void skipWhitespace()
    {
        while (!atEnd() && isWhitespace(peek()))
            ++m_pos;
    }

    bool atEnd() const { return m_pos >= m_text.size(); }
    // Does not check the range, so callers test atEnd first.
    QChar peek() const { return m_text[m_pos]; }

    [[noreturn]] void fail(const char *wanted) const
    {
        throw std::invalid_argument("unsupported CSS selector \"" + m_text.toString().toStdString() + "\": expected "
                                    + wanted + " at offset " + std::to_string(m_pos));
    }

    // A view, not a copy: the text must outlive the reader.
    QStringView m_text;
    qsizetype m_pos = 0;
};

Selector::Selector(QStringView text)
    : m_alternatives(Reader(text).group())
    , m_text(text.toString())
{
}

Selector Selector::attributeEquals(QStringView tag, QStringView name, QStringView value)
{
    Selector selector;
    Compound compound;
    compound.tag = asciiLower(tag.toString());
    // The value is taken literally, so quotes, brackets and backslashes in it need no escaping.
    // Tag and name are lowered just as Reader does.
    compound.attributes.append({asciiLower(name.toString()), value.toString(), true});
    selector.m_alternatives.append(Chain{compound});
    return selector;
}

bool Selector::matches(const Node &element) const
{
    if (!element.isElement())
        return false;
    // One fitting alternative is enough; with none at all, nothing matches.
    for (const Chain &chain : m_alternatives) {
        if (matches(chain, element))
            return true;
    }
    return false;
}

bool Selector::matches(const Compound &compound, const Node &element)
{
    if (!compound.tag.isEmpty() && element.tagName() != compound.tag)
        return false;
    for (const QString &name : compound.classes) {
        if (!element.hasClass(name))
            return false;
    }
    for (const AttributeTest &test : compound.attributes) {
        const Attribute *found = detail::findAttribute(element.attributes(), test.name);
        // Values are compared exactly, including case.
        if (!found || (test.hasValue && found->value != test.value))
            return false;
    }
    return true;
}

bool Selector::matches(const Chain &chain, const Node &element)
{
    // The chain must not be empty; Reader and attributeEquals both put at least one compound in
    // it.
    qsizetype i = chain.size() - 1;
    if (!matches(chain[i], element))
        return false;
    // With descendant combinators only, taking the nearest matching ancestor for each step
    // never misses a match that a farther one would give.
    const Node *ancestor = element.parent();
    for (--i; i >= 0; --i) {
        // The compound test does not check for an element itself, so other nodes on the way up are
        // skipped here.
        while (ancestor && !(ancestor->isElement() && matches(chain[i], *ancestor)))
            ancestor = ancestor->parent();
        if (!ancestor)
            return false;
        // One ancestor serves one step only: "div div p" needs two nested div elements above the
        // p.
        ancestor = ancestor->parent();
    }
    return true;
}

} // namespace kelmor::html
