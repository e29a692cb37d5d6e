/*
 * Drives HTML from markup to tree and out again: parse or parseFragment builds a Document, and the
 * tests look at its nodes, its answers to selectors, the markup written from it, and the plain and
 * sanitised text made from fragments. Small helpers turn results into strings, so most tests are
 * tables of an input and the text expected for it. The serialiser tests lean on a round trip:
 * parse, write, parse what was written, then compare trees, text or element counts. Queries hand
 * out raw node pointers, so a test holds the document in a local while it uses them. The last part
 * feeds very deep, truncated and malformed pages, partly on a thread with a small stack.
 */
#include "core/html/entity_table.h"
#include "core/html/html.h"
#include "core/html/rich_text.h"
#include "core/html/selector.h"
#include "core/platform/url_launcher.h"
#include "support/printers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <stdexcept>

namespace kelmor::html {
namespace {

using ::testing::ElementsAre;
using namespace Qt::StringLiterals;

// Two question blocks as a Moodle quiz page sends them: a multiple-choice question and a
// matching question. One tag is written in upper case, one attribute value holds quotes and
// brackets.
const char16_t kQuestionPage[] = uR"(<!DOCTYPE html>
<html><body><form id="responseform">
<div id="question-12-3" class="que multichoice deferredfeedback notyetanswered">
  <div class="info"><h3 class="no">Вопрос <span class="qno">3</span></h3></div>
  <div class="content"><div class="formulation clearfix">
    <input type="hidden" name="q12:3_:sequencecheck" value="1">
    <input type="hidden" name="q12:3_:flagged" value="0">
    <div class="qtext"><p>Сколько будет 2&nbsp;+&nbsp;2?</p></div>
    <div class="ablock"><div class="answer">
      <div class="r0"><input type="radio" name="q12:3_answer" value="0" id="q12:3_answer0"><label for="q12:3_answer0">a. 3</label></div>
      <div class="r1"><input type="radio" name="q12:3_answer" value="1" id="q12:3_answer1" checked="checked"><label for="q12:3_answer1">b. 4</label></div>
    </div></div>
    <span class="flag" data-key='a"b[1]'>флаг</span>
  </div></div>
</div>
<div id="question-12-4" class="que matching deferredfeedback">
  <div class="content"><div class="formulation">
    <input type="hidden" name="q12:4_:sequencecheck" value="2">
    <div class="qtext"><p>Сопоставьте &laquo;столицы&raquo;</p></div>
    <table class="answer"><tbody>
      <tr class="r0"><td class="text"><p>Франция</p></td><td class="control"><select id="menuq12:4_sub0" name="q12:4_sub0" class="select custom-select"><option value="0">Выбрать...</option><option value="1" selected="selected">Париж</option></select></td></tr>
      <TR class="r1"><td class="text"><p>Италия</p></td><td class="control"><input type="text" name="q12:4_note" id="note"><select id="menuq12:4_sub1" name="q12:4_sub1"><option value="0">Выбрать...</option></select></td></TR>
    </tbody></table>
  </div></div>
</div>
</form></body></html>)";

// An element as the tables below name it: its id, else its name, else its tag and first class.
QString describe(const Node *node)
{
    // A query without a match yields a null node. Its name here must stay the same as the default
    // that the query tests take from an empty list of expected names.
    if (!node)
        return QStringLiteral("(none)");
    // The id goes first because names repeat: the two radio buttons of question 3 share the name
    // q12:3_answer, and their ids alone tell them apart in an expected list.
    if (node->hasAttribute(u"id"))
        return node->attribute(u"id");
    if (node->hasAttribute(u"name"))
        return node->attribute(u"name");
    // Just the first class is used, so an element with class "formulation clearfix" reads
    // div.formulation, and a label without id, name or class reads plain label.
    const QString classes = node->attribute(u"class");
    return classes.isEmpty() ? node->tagName() : node->tagName() + u'.' + classes.section(u' ', 0, 0);
}

// Keeps the order and the duplicates of the list, so comparing the result with a table row also
// checks document order and that no element is reported twice.
QStringList describe(const QList<Node *> &nodes)
{
    QStringList names;
    for (const Node *node : nodes)
        names.append(describe(node));
    return names;
}

// The tree in an indented outline: tags with their attributes, quoted text, comments.
void outline(const Node &node, int depth, QString &out)
{
    // Starts at the children, so the root itself leaves no line. The recursion goes one call deep
    // per level; the nesting tests use it on trees already held to kMaxTreeDepth, and the
    // 20000-level page is measured without it.
    for (const auto &child : node.children()) {
        out += QString(depth * 2, u' ');
        switch (child->type()) {
        case NodeType::Element:
            out += u'<' + child->tagName();
            // Attributes come out in the order the node holds them and with their decoded values,
            // unescaped. That is why an expected tree may hold value="a & b "c"" with bare quotes
            // inside.
            for (const Attribute &attribute : child->attributes())
                out += u' ' + attribute.name + u"=\"" + attribute.value + u'"';
            out += u'>';
            break;
        case NodeType::Text:
            out += u'"' + child->data() + u'"';
            break;
        case NodeType::Comment:
            out += u"<!--" + child->data() + u"-->";
            break;
        // The walk begins below the root, so this case prints nothing; a document node met here
        // would leave its indentation and a line feed.
        case NodeType::Document:
            break;
        }
        out += u'\n';
        outline(*child, depth + 1, out);
    }
}

// The doctype line is written even when the markup has none. Expected trees for such input
// therefore begin with "doctype " and its trailing space.
QString outline(const Document &document)
{
    QString out = u"doctype " + document.doctype() + u'\n';
    outline(document.root(), 0, out);
    return out;
}

// Both texts are read up to their terminating null, so a case that needs U+0000 inside its markup
// cannot be written in this form.
struct TextCase {
    const char16_t *input;
    const char16_t *expected;
};

// Checks `convert` on each case of a table.
template <typename Convert>
void expectEach(std::initializer_list<TextCase> cases, Convert convert)
{
    for (const TextCase &c : cases) {
        const QString input = QString::fromUtf16(c.input);
        // A failing row does not stop the table. The failure is reported at this line whichever
        // test called, so the printed input is what identifies the row.
        EXPECT_EQ(convert(input), QString::fromUtf16(c.expected)) << input;
    }
}

// ---------------------------------------------------------------------------------------
// Parsing

TEST(HtmlParse, BuildsTheTreeABrowserBuilds)
{
    // A page gains html, head and body even if the markup names none, while a fragment hangs its
    // nodes straight below the root. Two rows show the repairs: a td outside a table loses its tag
    // and leaves its text, and in "<b>1<p>2</b>3</p>" the b is closed inside the p, so the p gets
    // a b of its own around 2 and the 3 stands outside it.
    const struct {
        const char16_t *markup;
        bool fragment;
        const char16_t *tree;
    } cases[] = {
        {u"<!DOCTYPE html><title>T</title><P>x", false,
         u"doctype html\n<html>\n  <head>\n    <title>\n      \"T\"\n  <body>\n    <p>\n      \"x\"\n"},
        {u"<p>a<p>b", false, u"doctype \n<html>\n  <head>\n  <body>\n    <p>\n      \"a\"\n    <p>\n      \"b\"\n"},
        {u"<INPUT Type=\"text\" value=\"a &amp; b &quot;c&quot;\" data-X=&lt; checked>", true,
         u"doctype \n<input type=\"text\" value=\"a & b \"c\"\" data-x=\"<\" checked=\"\">\n"},
        {u"<td>cell</td><p>after", true, u"doctype \n\"cell\"\n<p>\n  \"after\"\n"},
        {u"a<!-- note -->b<Custom-Tag>c</custom-tag>", true,
         u"doctype \n\"a\"\n<!-- note -->\n\"b\"\n<custom-tag>\n  \"c\"\n"},
        {u"<table><tr><td>1</table>", true, u"doctype \n<table>\n  <tbody>\n    <tr>\n      <td>\n        \"1\"\n"},
        {u"<svg viewBox=\"0 0 1 1\"><a xlink:href=\"#x\"></a></svg>", true,
         u"doctype \n<svg viewBox=\"0 0 1 1\">\n  <a xlink:href=\"#x\">\n"},
        {u"<b>1<p>2</b>3</p>", true, u"doctype \n<b>\n  \"1\"\n<p>\n  <b>\n    \"2\"\n  \"3\"\n"},
        {u"", true, u"doctype \n"},
    };
    for (const auto &c : cases) {
        const QString markup = QString::fromUtf16(c.markup);
        const auto document = c.fragment ? parseFragment(markup) : parse(markup);
        EXPECT_EQ(outline(*document), QString::fromUtf16(c.tree)) << markup;
        EXPECT_EQ(document->isFragment(), c.fragment);
    }
}

TEST(HtmlParse, ReadsNodesAndAttributes)
{
    // The class value has stray spaces on purpose, at both ends and doubled in the middle, and the
    // input is a void element followed directly by the closing div.
    const auto document = parseFragment(u"<div id=d class=\" a  b \">x<b>y</b><!--c-->z<input disabled></div>");
    const Node *div = document->querySelector(u"div");
    ASSERT_TRUE(div);
    EXPECT_EQ(div->parent(), &document->root());
    // The text of an element joins the text below it, here x, the y inside b, and z. The comment's
    // c is left out, although the comment node gives it when asked itself further down.
    EXPECT_EQ(div->textContent(), u"xyz");
    EXPECT_EQ(div->attribute(u"ID"), u"d");
    // This comparison cannot tell a missing attribute from an empty one, since a null QString
    // equals an empty one. The valueless disabled below gives the same result, so code that cares
    // must ask hasAttribute.
    EXPECT_EQ(div->attribute(u"title"), QString());
    EXPECT_FALSE(div->hasAttribute(u"title"));
    EXPECT_TRUE(div->hasClass(u"a"));
    EXPECT_TRUE(div->hasClass(u"b"));
    // hasClass takes a single class name, matched against the names the value splits into. A piece
    // of the raw value with spaces in it matches nothing.
    EXPECT_FALSE(div->hasClass(u"a  b"));
    const Node *input = document->querySelector(u"input");
    EXPECT_TRUE(input->hasAttribute(u"disabled"));
    EXPECT_EQ(input->attribute(u"disabled"), QString());
    EXPECT_TRUE(input->children().empty());
    // Index 2 counts text nodes as well: x is 0, the b element 1, the comment 2, z 3 and the input
    // 4.
    const Node *comment = div->children()[2].get();
    EXPECT_EQ(comment->type(), NodeType::Comment);
    EXPECT_EQ(comment->textContent(), u"c");
}

// Names, values and text of every size, from a few bytes to far more than any block the parser
// asks for at a time, and a page with more distinct attribute names than it keeps converted.
TEST(HtmlParse, KeepsNamesValuesAndTextOfEverySize)
{
    // The sizes sit on and next to 16, 1024 and 8192, so a length that is off by one there shows.
    // The value uses a letter that takes two bytes in UTF-8, which makes its byte length differ
    // from the size counted here.
    for (const int size : {1, 15, 16, 17, 1000, 1024, 1025, 8192, 8193, 100'000}) {
        SCOPED_TRACE(size);
        const QString value = QString(u'я').repeated(size);
        const QString name = u"data-"_s + QString(u'n').repeated(size);
        const auto document = parseFragment(QString(u"<p " + name + u"=\"" + value + u"\" title=t>" + value + u"</p><p>x</p>"));
        const QList<Node *> paragraphs = document->querySelectorAll(u"p");
        ASSERT_EQ(paragraphs.size(), 2);
        EXPECT_THAT(paragraphs[0]->attributes(), ElementsAre(Attribute{name, value}, Attribute{u"title"_s, u"t"_s}));
        EXPECT_EQ(paragraphs[0]->textContent(), value);
        // The short paragraph after the long one shows that reading went on correctly behind a
        // large token.
        EXPECT_EQ(paragraphs[1]->textContent(), u"x");
    }

    // Each data-a name occurs once while class occurs a thousand times, so a rare and a repeated
    // name must both come back right. The values equal the index, which shows a name or value that
    // ended up on another element.
    QString markup;
    for (int i = 0; i < 1000; ++i)
        markup += u"<i data-a" + QString::number(i) + u"=" + QString::number(i) + u" class=c></i>";
    const auto document = parseFragment(markup);
    const QList<Node *> elements = document->querySelectorAll(u"i.c");
    ASSERT_EQ(elements.size(), 1000);
    for (int i = 0; i < 1000; ++i) {
        const QList<Attribute> expected{{u"data-a"_s + QString::number(i), QString::number(i)}, {u"class"_s, u"c"_s}};
        // Stops at the first mismatch, as a fault in the stored names could otherwise print up to
        // a thousand failures.
        ASSERT_EQ(elements[i]->attributes(), expected) << i;
    }
}

// ---------------------------------------------------------------------------------------
// Queries

TEST(HtmlQuery, AnswersTheSelectorSubsetInDocumentOrder)
{
    const auto page = parse(kQuestionPage);
    // The expected names are those given by describe. In "q12\3A 4_sub1" the hex escape is a colon
    // and the space ends it; without the space the 4 would be read as one more hex digit. "table
    // .answer" finds nothing because the table itself carries that class and an ancestor part
    // needs a different, outer element.
    const struct {
        const char16_t *selector;
        QStringList found;
    } cases[] = {
        {u".qtext", {"div.qtext", "div.qtext"}},
        {u".que.matching", {"question-12-4"}},
        {u".que.multichoice.matching", {}},
        {u"DIV.que", {"question-12-3", "question-12-4"}},
        {u"td.text", {"td.text", "td.text"}},
        {u"input[type=\"hidden\"]", {"q12:3_:sequencecheck", "q12:3_:flagged", "q12:4_:sequencecheck"}},
        {u"[TYPE='hidden'][value=\"0\"]", {"q12:3_:flagged"}},
        {u"input[type=radio]", {"q12:3_answer0", "q12:3_answer1"}},
        {u"[checked]", {"q12:3_answer1"}},
        {u"[ checked ]", {"q12:3_answer1"}},
        {u"input[type=\"radio\"][checked]", {"q12:3_answer1"}},
        {u"[name=\"q12:3_answer\"]", {"q12:3_answer0", "q12:3_answer1"}},
        {u"label[for=\"q12:3_answer1\"]", {"label"}},
        {u"[data-key='a\"b[1]']", {"span.flag"}},
        {u"[data-key=\"a\\\"b[1]\"]", {"span.flag"}},
        {u"select[name=q12\\:4_sub1]", {"menuq12:4_sub1"}},
        {u"select[name=q12\\3A 4_sub1]", {"menuq12:4_sub1"}},
        {u"table.answer tr", {"tr.r0", "tr.r1"}},
        {u".que.matching .qtext p", {"p"}},
        {u"form div.que .r1 label", {"label"}},
        {u"tr td.text p", {"p", "p"}},
        {u"table .answer", {}},
        {u"input[type=\"text\"], select", {"menuq12:4_sub0", "note", "menuq12:4_sub1"}},
        {u"select,input[type=\"text\"]", {"menuq12:4_sub0", "note", "menuq12:4_sub1"}},
        {u"select, .que select", {"menuq12:4_sub0", "menuq12:4_sub1"}},
        {u"  .flag  ", {"span.flag"}},
        {u"video", {}},
    };
    for (const auto &c : cases) {
        const QString selector = QString::fromUtf16(c.selector);
        // The order is that of the page, not of the selector: "input[type="text"], select" lists a
        // select first because it stands before the note field. An element matched by two parts of
        // a list, as in "select, .que select", appears once.
        EXPECT_EQ(describe(page->querySelectorAll(selector)), c.found) << selector;
        // The single query must agree with the head of the full list. Taking the default for an
        // empty list avoids indexing past its end and gives the name that a null node gets.
        EXPECT_EQ(describe(page->querySelector(selector)), c.found.value(0, QStringLiteral("(none)"))) << selector;
    }
}

TEST(HtmlQuery, AnElementSearchesOnlyBelowItself)
{
    const auto page = parse(kQuestionPage);
    Node *multichoice = page->querySelector(u".que.multichoice");
    Node *matching = page->querySelector(u".que.matching");
    Node *table = page->querySelector(u"table.answer");
    // The rows below hold these pointers and call through them, so a missing element has to end
    // the test here.
    ASSERT_TRUE(multichoice && matching && table);
    // The element searched from is not a candidate itself, which is why .que below a .que block
    // gives nothing. It can still serve as, or lie below, an ancestor named by the selector.
    const struct {
        const Node *scope;
        const char16_t *selector;
        QStringList found;
    } cases[] = {
        {multichoice, u"input[type=\"hidden\"]", {"q12:3_:sequencecheck", "q12:3_:flagged"}},
        {matching, u"input[type=\"hidden\"]", {"q12:4_:sequencecheck"}},
        {matching, u".qtext p", {"p"}},
        {matching, u".que", {}},
        {multichoice, u"select", {}},
        // An ancestor in the selector may lie above the element searched from.
        {table, u"div.que tr", {"tr.r0", "tr.r1"}},
        {table, u"table", {}},
    };
    for (const auto &c : cases) {
        const QString selector = QString::fromUtf16(c.selector);
        EXPECT_EQ(describe(c.scope->querySelectorAll(selector)), c.found) << describe(c.scope) << " " << selector;
    }
    // The page has an earlier .qtext in the first question, so this text shows that the search
    // began at the second block. It also shows the named references for the quotation marks
    // decoded.
    EXPECT_EQ(matching->querySelector(u".qtext")->textContent(), u"Сопоставьте «столицы»");
}

TEST(HtmlQuery, FindsAnyAttributeValueWithoutSelectorText)
{
    const auto page = parse(kQuestionPage);
    // The value is compared as it stands and is not read as selector syntax. The row with quotes,
    // brackets and a comma would select other elements if it were pasted into an [id="..."]
    // selector; here it finds nothing, as no element has that id. An empty tag accepts elements of
    // different kinds, so class r0 gives a div and a tr, and attribute and tag names match in
    // either case.
    const struct {
        const char16_t *name;
        const char16_t *value;
        const char16_t *tag;
        QStringList found;
    } cases[] = {
        {u"for", u"q12:3_answer1", u"label", {"label"}},
        {u"for", u"q12:3_answer1", u"input", {}},
        {u"id", u"q12:3_answer1", u"", {"q12:3_answer1"}},
        {u"data-key", u"a\"b[1]", u"", {"span.flag"}},
        {u"NAME", u"q12:3_answer", u"INPUT", {"q12:3_answer0", "q12:3_answer1"}},
        {u"id", u"menuq12:4_sub0\"], select, [id=\"", u"", {}},
        {u"class", u"r0", u"", {"div.r0", "tr.r0"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(describe(page->findAllByAttribute(c.name, c.value, c.tag)), c.found)
            << QString::fromUtf16(c.name) << "=" << QString::fromUtf16(c.value);
        EXPECT_EQ(describe(page->findByAttribute(c.name, c.value, c.tag)), c.found.value(0, QStringLiteral("(none)")));
    }
}

TEST(HtmlQuery, RefusesSelectorsOutsideTheSubsetAtOnce)
{
    const auto page = parse(kQuestionPage);
    // Some of these are sound CSS that the subset leaves out, such as *, #note, the child and
    // sibling combinators and the other attribute operators. Others are malformed: an empty part
    // in a list, an unclosed bracket or quote, a class name that starts with a digit, a raw line
    // feed in a quoted value.
    const char16_t *unsupported[] = {
        u"",         u"  ",         u"*",         u"#note",      u"div > p",    u"td + td",     u"td ~ td",
        u"a:hover",  u"p::before",  u"[type^=x]", u"[type~=x]",  u"[type|=x]",  u"[type*=x]",   u"[type$=x]",
        u"[type=x i]", u"[ns|type]", u"select,",   u", select",   u"a,,b",       u"[type",       u"[type=\"x]",
        u".",        u"..que",      u"div..que",  u".1st",       u"div.",       u"[=x]",        u"input[type=\"a\nb\"]",
    };
    for (const char16_t *text : unsupported) {
        const QString selector = QString::fromUtf16(text);
        // The braces matter: with parentheses this statement would declare a new variable called
        // selector instead of building a Selector from the text. Throwing, in the constructor as
        // in the query, keeps an unsupported selector from passing for one that simply matches
        // nothing.
        EXPECT_THROW(Selector{selector}, std::invalid_argument) << selector;
        EXPECT_THROW(page->querySelectorAll(selector), std::invalid_argument) << selector;
    }
}

// ---------------------------------------------------------------------------------------
// Serialising and editing

TEST(HtmlSerialize, EscapesByTheHtmlRules)
{
    // Quotes are escaped in attribute values but not in text, and script and style text is written
    // raw while that of textarea is escaped. A parser drops one line feed right after a pre start
    // tag, so the writer has to add one when the content begins with a line feed: the tree of
    // "<pre>\n\nline" holds "\nline" and is written with both again. "line\n" begins with no line
    // feed and gets none.
    expectEach(
        {
            {u"a &amp; b &lt;c&gt; \"d\" 'e'", u"a &amp; b &lt;c&gt; \"d\" 'e'"},
            {u"x&nbsp;y", u"x&nbsp;y"},
            {u"<p title='a&quot;b &amp; c<d>&nbsp;'>t</p>", u"<p title=\"a&quot;b &amp; c&lt;d&gt;&nbsp;\">t</p>"},
            {u"<a href='?a=1&b=2'>q</a>", u"<a href=\"?a=1&amp;b=2\">q</a>"},
            {u"<br><img src=x.png><hr/><input disabled>", u"<br><img src=\"x.png\"><hr><input disabled=\"\">"},
            {u"<script>if (a < b && c) {}</script>", u"<script>if (a < b && c) {}</script>"},
            {u"<style>p > a { content: \"&amp;\" }</style>", u"<style>p > a { content: \"&amp;\" }</style>"},
            {u"<textarea>&lt;b&gt; &amp;</textarea>", u"<textarea>&lt;b&gt; &amp;</textarea>"},
            {u"<pre>\n\nline</pre>", u"<pre>\n\nline</pre>"},
            {u"<pre>line\n</pre>", u"<pre>line\n</pre>"},
            {u"<!-- note --><p>a<p>b", u"<!-- note --><p>a</p><p>b</p>"},
            {u"<ul><li>a<li>b</ul>", u"<ul><li>a</li><li>b</li></ul>"},
            {u"<table><tr><td>1</td></tr></table>", u"<table><tbody><tr><td>1</td></tr></tbody></table>"},
        },
        [](const QString &fragment) { return parseFragment(fragment)->toHtml(); });
}

TEST(HtmlSerialize, ParsingTheOutputAgainGivesTheSameTree)
{
    // The second page collects what is easily lost on the way out: leading line feeds in pre and
    // textarea, an end tag inside a script string, a CDATA section and a prefixed attribute in
    // svg, template content and a cell without its row.
    const QString documents[] = {
        QString::fromUtf16(kQuestionPage),
        QStringLiteral("<!DOCTYPE html><html lang=ru><head><meta charset=utf-8><title>A &amp; B</title>"
                       "<style>td > p { color: red }</style><script>if (a<b) document.write('</p>')</script></head>"
                       "<body><!-- top --><pre>\nfirst line kept</pre><textarea>\n\nanswer</textarea>"
                       "<p title='say \"hi\"'>a&nbsp;b &lt;tag&gt;</p><svg viewBox='0 0 2 2'><![CDATA[x<y]]>"
                       "<a xlink:href='#t'>s</a></svg><template><td>t</td></template><table><td>x</table>"
                       "<math><mi>x</mi></math><img src=a.png alt=\"\"><br/>tail</body></html>"),
    };
    for (const QString &markup : documents) {
        const auto first = parse(markup);
        const auto second = parse(first->toHtml());
        // The trees are compared with each other and not with the source, because the first parse
        // already repairs the markup; the lone td, for one, gains a tbody and a tr. The second
        // comparison then checks that the written form no longer changes.
        EXPECT_EQ(outline(*second), outline(*first)) << first->toHtml();
        EXPECT_EQ(second->toHtml(), first->toHtml());
    }
}

TEST(HtmlSerialize, TextThatIsNotRawStaysTextWhenParsedAgain)
{
    // Whether text is written raw depends on the namespace of its element as well as on its name.
    // Written unescaped, the text of these style elements in math and svg would be read as tags
    // the next time.
    const struct {
        const char16_t *markup;
        const char16_t *html; // the serialised fragment
    } cases[] = {
        // The parser runs without scripting: noscript holds markup, its text is text.
        {u"<p><noscript>&lt;img src=x onerror=alert(1)&gt;<b>b</b></noscript></p>",
         u"<p><noscript>&lt;img src=x onerror=alert(1)&gt;<b>b</b></noscript></p>"},
        // style inside svg and math is foreign: its text is escaped like any other.
        {u"<math><style>&lt;/math&gt;&lt;img src=x onerror=alert(1)&gt;</style></math>",
         u"<math><style>&lt;/math&gt;&lt;img src=x onerror=alert(1)&gt;</style></math>"},
        {u"<svg><style>&lt;/style&gt;&lt;/svg&gt;&lt;img src=x&gt;</style></svg>",
         u"<svg><style>&lt;/style&gt;&lt;/svg&gt;&lt;img src=x&gt;</style></svg>"},
        // Foreign elements named like void HTML elements keep their content.
        {u"<svg><source><path></path></source></svg>", u"<svg><source><path></path></source></svg>"},
        {u"<svg><textarea>\n\nx</textarea></svg>", u"<svg><textarea>\n\nx</textarea></svg>"},
    };
    for (const auto &c : cases) {
        const QString markup = QString::fromUtf16(c.markup);
        const auto first = parseFragment(markup);
        const QString html = first->toHtml();
        EXPECT_EQ(html, QString::fromUtf16(c.html));
        const auto again = parseFragment(html);
        EXPECT_EQ(outline(*again), outline(*first)) << markup;
        // The img tags in these inputs are text, spelled with character references. An img element
        // in the second tree would mean that the text had been written unescaped.
        EXPECT_TRUE(again->querySelectorAll(u"img").isEmpty()) << html;
    }
    // Two elements with the same name get different namespaces by where they stand, and the
    // serialiser rules above depend on that difference.
    const auto svg = parseFragment(u"<svg><style>a</style></svg><style>b</style>");
    const QList<Node *> styles = svg->querySelectorAll(u"style");
    ASSERT_EQ(styles.size(), 2);
    EXPECT_EQ(styles[0]->elementNamespace(), Namespace::Svg);
    EXPECT_EQ(styles[1]->elementNamespace(), Namespace::Html);
}

// Elements with the given tag name, or event handlers (attributes named on...), in a tree.
qsizetype countOf(const Document &document, QStringView tag)
{
    // Walks with a list of its own instead of recursion, so depth costs no stack. Nodes are
    // visited out of document order, which does not matter for a count, and the root itself is not
    // counted.
    qsizetype count = 0;
    std::vector<const Node *> pending{&document.root()};
    while (!pending.empty()) {
        const Node *node = pending.back();
        pending.pop_back();
        for (const auto &child : node->children()) {
            pending.push_back(child.get());
            if (!child->isElement())
                continue;
            // "on" switches from counting elements to counting attributes, so an element with two
            // handlers adds two, and an element that was itself named on could not be counted.
            if (tag == u"on") {
                for (const Attribute &attribute : child->attributes())
                    count += attribute.name.startsWith(u"on") ? 1 : 0;
            } else {
                count += child->tagName() == tag ? 1 : 0;
            }
        }
    }
    return count;
}

TEST(HtmlSerialize, WhatTheParserWouldReadAsSomethingElseIsNotWrittenAsIt)
{
    const struct {
        const char16_t *markup;
        const char16_t *html; // the serialised fragment
    } cases[] = {
        // An HTML mglyph foster-parented into a MathML text element would come back as a MathML
        // one, its HTML style as a MathML style whose text is markup: both are left out.
        {u"<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>", u"<math><mtext><table></table></mtext></math>"},
        // A form opened behind a scope edge inside another: the parser ignores the inner form's
        // tag, so only what it holds is written, and the mglyph there is left out.
        {u"<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>",
         u"<form><math><mtext></mtext></math></form>"},
        {u"<form><math><mtext></form><form><b>kept</b>", u"<form><math><mtext><b>kept</b></mtext></math></form>"},
        // Foreign elements named like tags that leave svg in a page; HTML below svg outside an
        // integration point.
        {u"<svg><p>x</p><path></path></svg>", u"<svg><path></path></svg>"},
        {u"<svg><desc><b>x</b></desc><g><img src=x onerror=1></g></svg>", u"<svg><desc><b>x</b></desc><g></g></svg>"},
        {u"<math><mi><mglyph></mglyph></mi><annotation-xml><svg></svg><mi></mi></annotation-xml></math>",
         u"<math><mi><mglyph></mglyph></mi><annotation-xml><svg></svg><mi></mi></annotation-xml></math>"},
        // A list item foster-parented into another closes it when read: it is written after it.
        {u"<li><table><li>x", u"<li></li><li>x</li><table></table>"},
        // Nothing ends a plaintext element: nothing is written after it.
        {u"<table><plaintext>a</plaintext>b", u"<plaintext>a</plaintext>b"},
    };
    for (const auto &c : cases) {
        const QString markup = QString::fromUtf16(c.markup);
        SCOPED_TRACE(markup.toStdString());
        EXPECT_EQ(parseFragment(markup)->toHtml(), QString::fromUtf16(c.html));
        // The exact markup in the table is checked for the fragment parse. Both ways of parsing
        // must then keep two general rules: the written form reads back to itself, and reading it
        // creates no more images, styles, forms, mglyph elements or handlers than the first tree
        // had. Fewer is allowed, since the writer leaves some elements out.
        for (const bool fragment : {true, false}) {
            const auto first = fragment ? parseFragment(markup) : parse(markup);
            const QString once = first->toHtml();
            const auto again = fragment ? parseFragment(once) : parse(once);
            EXPECT_EQ(again->toHtml(), once);
            for (const QStringView tag : {u"img", u"style", u"mglyph", u"form", u"on"})
                EXPECT_LE(countOf(*again, tag), countOf(*first, tag)) << tag.toString().toStdString() << " in " << once.toStdString();
        }
    }
}

TEST(HtmlSerialize, TextCommentsAndNamesChangedInPlaceCannotEndTheirElement)
{
    // setData puts text into the tree without the parser, so it can hold what no parse would leave
    // there. The writer breaks up the sequence that would end the element: "</style>" gets a
    // backslash after the "<", and "-->" in a comment gets a space before the ">". A comment that
    // starts with ">" or "->" needs the space too, because the parser would end it right there.
    const struct {
        const char16_t *markup;
        const char16_t *data; // the new data of the first text or comment below the first element
        const char16_t *html;
    } cases[] = {
        {u"<style>a</style>", u"</style><img src=x onerror=alert(1)>", u"<style><\\/style><img src=x onerror=alert(1)></style>"},
        {u"<xmp>a</xmp>", u"</XMP\t><img src=x onerror=alert(1)>", u"<xmp><\\/XMP\t><img src=x onerror=alert(1)></xmp>"},
        {u"<script>a</script>", u"</script><img src=x onerror=alert(1)>", u"<script><\\/script><img src=x onerror=alert(1)></script>"},
        // An escape that would take the end tag for text.
        {u"<script>a</script>", u"<!--<script>", u"<script><\\!--<script></script>"},
        // Script text as the parser leaves it, escape and all, stays as it is.
        {u"<script>a</script>", u"<!--<script></script>-->", u"<script><!--<script></script>--></script>"},
        {u"<p><!--a--></p>", u"--><img src=x onerror=alert(1)>", u"<p><!---- ><img src=x onerror=alert(1)>--></p>"},
        {u"<p><!--a--></p>", u"--!><img src=x onerror=alert(1)>", u"<p><!----! ><img src=x onerror=alert(1)>--></p>"},
        {u"<p><!--a--></p>", u"><img src=x onerror=alert(1)>", u"<p><!-- ><img src=x onerror=alert(1)>--></p>"},
        {u"<p><!--a--></p>", u"-><img src=x onerror=alert(1)>", u"<p><!--- ><img src=x onerror=alert(1)>--></p>"},
    };
    for (const auto &c : cases) {
        const auto document = parseFragment(c.markup);
        Node *element = document->root().children().front().get();
        ASSERT_FALSE(element->children().empty());
        element->children().front()->setData(QString::fromUtf16(c.data));
        const QString html = document->toHtml();
        EXPECT_EQ(html, QString::fromUtf16(c.html));
        const auto again = parseFragment(html);
        // Had the new data ended its element, the remainder would stand beside it at the top
        // level, so a single child shows that the element still holds everything.
        EXPECT_EQ(again->root().children().size(), 1u) << html.toStdString();
        EXPECT_EQ(countOf(*again, u"img"), 0) << html.toStdString();
        // The added backslash or space must not grow with each pass: from the second tree on,
        // writing and reading gives the same markup.
        EXPECT_EQ(parseFragment(again->toHtml())->toHtml(), again->toHtml());
    }
    // An attribute name no start tag can carry is left out.
    const auto document = parseFragment(u"<p>x</p>");
    Node *p = document->querySelector(u"p");
    // Written as it is, this name would be read back as two attributes, x and onerror. A slash
    // ends a name in a start tag as well, so a/b is dropped too, while the ordinary title set
    // after them is written.
    p->setAttribute(u"x onerror", QStringLiteral("alert(1)"));
    p->setAttribute(u"a/b", QStringLiteral("1"));
    p->setAttribute(u"title", QStringLiteral("kept"));
    EXPECT_EQ(document->toHtml(), u"<p title=\"kept\">x</p>");
}

TEST(HtmlSerialize, EditsShowInTheMarkup)
{
    const auto document = parseFragment(
        u"<div class=\"qtext\"><p>Столица <input type=\"text\" name=\"q1:1_sub1_answer\" size=\"10\"> и "
        u"<select name=\"q1:1_sub2_answer\"><option value=\"\"></option><option value=\"1\">Рим</option></select>"
        u".</p><span class=\"hint\">x</span></div>");
    Node *qtext = document->querySelector(u".qtext");
    // The matches are collected before the first replacement, so changing the tree inside the loop
    // does not disturb the walk over them.
    const QList<Node *> fields = qtext->querySelectorAll(u"input[type=\"text\"], select");
    ASSERT_EQ(fields.size(), 2);
    for (Node *field : fields) {
        const QString kind = field->tagName() == u"input" ? QStringLiteral("input") : QStringLiteral("select");
        // Returns the new text node, which takes the element's place among its siblings. The
        // braces and colons are ordinary data here, used to make the result readable in the markup
        // below.
        Node *text = field->replaceWithText(u'{' + kind + u':' + field->attribute(u"name") + u'}');
        ASSERT_TRUE(text);
        EXPECT_EQ(text->parent(), qtext->querySelector(u"p"));
        // The replaced element lives on, detached, with what it held.
        EXPECT_EQ(field->parent(), nullptr);
        EXPECT_FALSE(field->attribute(u"name").isEmpty());
    }
    EXPECT_EQ(qtext->innerHtml(),
              u"<p>Столица {input:q1:1_sub1_answer} и {select:q1:1_sub2_answer}.</p><span class=\"hint\">x</span>");
    EXPECT_EQ(fields[1]->outerHtml(),
              u"<select name=\"q1:1_sub2_answer\"><option value=\"\"></option><option value=\"1\">Рим</option></select>");
    // The element was detached in the loop and has no parent to put a text into, so the second
    // call reports null and changes nothing.
    EXPECT_EQ(fields[0]->replaceWithText(QStringLiteral("again")), nullptr);

    Node *hint = qtext->querySelector(u".hint");
    // The name is stored in lower case. A new attribute goes to the end, whereas setting an
    // existing one changes its value in place, so class still comes before title in the result.
    hint->setAttribute(u"Title", QStringLiteral("a \"b\" & c"));
    hint->setAttribute(u"class", QStringLiteral("hint shown"));
    EXPECT_EQ(hint->outerHtml(), u"<span class=\"hint shown\" title=\"a &quot;b&quot; &amp; c\">x</span>");
    hint->removeAttribute(u"CLASS");
    // The argument is text and not markup: "<y>" becomes no element and is escaped when written.
    hint->children().front()->setData(QStringLiteral("<y>"));
    EXPECT_EQ(hint->outerHtml(), u"<span title=\"a &quot;b&quot; &amp; c\">&lt;y&gt;</span>");
    Node *p = qtext->querySelector(u"p");
    // The first child of the paragraph is a text node, so replaceWithText is not limited to
    // elements.
    p->children().front()->replaceWithText(QStringLiteral("A < B & "));
    hint->remove();
    // Removing a node that is already detached has no effect. The node can still name its document
    // afterwards, which the last check uses to see that the outer div is the one child left at the
    // top.
    hint->remove();
    EXPECT_EQ(qtext->innerHtml(), u"<p>A &lt; B &amp; {input:q1:1_sub1_answer} и {select:q1:1_sub2_answer}.</p>");
    EXPECT_EQ(hint->document().root().children().size(), 1u);
}

// ---------------------------------------------------------------------------------------
// Text

TEST(HtmlText, DecodesCharacterReferencesAsABrowserDoes)
{
    // Old names work without a semicolon and match by their longest known beginning, so "&notit;"
    // gives the sign for not followed by "it;". Names are case-sensitive, and an unknown one stays
    // as written. Numbers 128 to 159 go through the Windows-1252 table where it has an entry: 128
    // gives the euro sign, 0x81 stays. Zero, surrogates and numbers out of range, even one too
    // long for an integer, give U+FFFD. The result is not decoded again, so "&amp;amp;" stops at
    // "&amp;".
    expectEach(
        {
            {u"&amp;&lt;&gt;&quot;&apos;", u"&<>\"'"},
            {u"a&nbsp;b", u"a\u00A0b"},
            {u"&Aacute;&aacute", u"Áá"},
            {u"&Dcy;&dcy;&laquo;&raquo;&mdash;", u"Дд«»—"},
            {u"&notin; &notit; &not", u"∉ ¬it; ¬"},
            {u"&NotEqualTilde;&fjlig;", u"\u2242\u0338fj"},
            {u"&CounterClockwiseContourIntegral;", u"\u2233"},
            {u"&#65;&#x42;&#X43;&#0068", u"ABCD"},
            {u"&#128512;&#x1F600", u"😀😀"},
            {u"&#0;&#xD800;&#x110000;&#99999999999999999999;", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
            {u"&#128;&#x9F;&#x81;&#150;", u"€Ÿ\u0081–"},
            {u"&foo; &; & x &#; &#x; &#xG; &", u"&foo; &; & x &#; &#x; &#xG; &"},
            {u"&amp &ampfoo &am &lt3 &copy2024", u"& &foo &am <3 ©2024"},
            {u"&amp;amp; &AMP; &Amp;", u"&amp; & &Amp;"},
            {u"без ссылок", u"без ссылок"},
        },
        [](const QString &text) { return decodeEntities(text); });
}

TEST(HtmlText, KnowsEveryNamedReferenceTheParserKnows)
{
    // The parser has a table of its own; the two must agree on every name.
    EXPECT_EQ(detail::namedEntityCount(), 2125u);
    for (std::size_t i = 0; i < detail::namedEntityCount(); ++i) {
        const QString reference = u'&' + QString::fromLatin1(detail::namedEntityName(i)) + u';';
        const QString decoded = decodeEntities(reference);
        // Without this check a name unknown to both sides would pass, since both would leave the
        // reference as it was and the comparison below would still hold.
        EXPECT_NE(decoded, reference);
        EXPECT_EQ(decoded, parseFragment(QString(u"<p>" + reference + u"</p>"))->root().textContent()) << reference;
    }
}

TEST(HtmlText, TurnsAFragmentIntoItsVisibleText)
{
    // Block edges and br share their line feeds: "<p>a<br></p><p>b</p>" gives one, while a
    // paragraph holding just a br gives a blank line. Longer runs are cut to one blank line, so
    // four br become two line feeds. Other white space collapses to a single space outside pre,
    // but a no-break space stays. Cells of a row are joined without a separator.
    expectEach(
        {
            {u"<p>Hello&nbsp;world &amp; you</p>", u"Hello\u00A0world & you"},
            {u"a<br>b<BR>c<br/>d<br />e", u"a\nb\nc\nd\ne"},
            {u"line one<br>\nline two", u"line one\nline two"},
            {u"<p>one</p>\n<p>two</p>", u"one\ntwo"},
            {u"<div><p>one</p><ul><li>two</li><li>three <b>bold</b></li></ul></div>after", u"one\ntwo\nthree bold\nafter"},
            {u"text<div>block</div>more", u"text\nblock\nmore"},
            {u"<h2>Title</h2>body", u"Title\nbody"},
            {u"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", u"ab\nc"},
            {u"  <p>  spaced \n\t  out  </p>  ", u"spaced out"},
            {u"a<br><br><br><br>b", u"a\n\nb"},
            {u"<p>a<br></p><p>b</p>", u"a\nb"},
            {u"<p>a</p><p><br></p><p>b</p>", u"a\n\nb"},
            {u"<pre>  x\n    y</pre>z", u"x\n    y\nz"},
            {u"<script>var a;</script><style>p{}</style>text<!-- c -->", u"text"},
            {u"&lt;b&gt;not a tag&lt;/b&gt; &foo;", u"<b>not a tag</b> &foo;"},
            {u"<p>unclosed <b>bold", u"unclosed bold"},
            {u"", u""},
        },
        [](const QString &fragment) { return toPlainText(fragment); });
}

TEST(HtmlText, AnAnswerSavedAsLinesKeepsItsText)
{
    // The assignment screen saves its plain text escaped, with "<br>\n" at each line feed.
    const QString answer = QStringLiteral("Ответ: a < b && c > \"d\"\n\nвторая строка\nтретья");
    // Escaping has to come before the breaks are put in; the other way round the "<br>" itself
    // would be escaped and show up as text.
    QString saved = answer.toHtmlEscaped();
    // The line feed behind the tag must not count as a second break. The blank line in the answer
    // becomes "<br>\n<br>\n" and has to come back as exactly two line feeds.
    saved.replace(u'\n', QStringLiteral("<br>\n"));
    EXPECT_EQ(toPlainText(saved), answer);
}

// ---------------------------------------------------------------------------------------
// Rich text

TEST(HtmlRichText, KeepsOnlyWhatTextShowsAndNothingThatRuns)
{
    // Elements meet one of three fates. Script, forms, frames, media and svg go with their
    // content; span, font and label are unwrapped and leave their text; the rest shown here stay
    // with a few attributes, such as href, start, colspan, border and align. A refused link also
    // leaves its text. With no hook set, a relative link is refused and an image is replaced by
    // its trimmed alt text.
    expectEach(
        {
            {u"<p>Hi <b>there</b></p><script>alert(1)</script>", u"<p>Hi <b>there</b></p>"},
            {u"<div onclick=\"x()\" style=\"background:url(http://e/x)\" class=\"c\" id=\"i\">a</div>", u"<div>a</div>"},
            {u"<a href=\"javascript:alert(1)\">x</a>", u"x"},
            {u"<a href=\" JaVa&#x09;Script:alert(1)\">x</a><a href=\"data:text/html,x\">y</a>", u"xy"},
            {u"<a href=\"https://moodle.example/view.php?id=5&amp;x=1\" onmouseover=\"y()\" target=\"_blank\">p</a>",
             u"<a href=\"https://moodle.example/view.php?id=5&amp;x=1\">p</a>"},
            {u"<a href=\"HTTP://e.example/\">h</a><a href=\"/relative\">r</a><a name=\"top\">n</a>",
             u"<a href=\"HTTP://e.example/\">h</a>rn"},
            {u"<a href=\"https:\uFFFD//e.example/\">s</a><a href=\"http:/e.example/\">t</a>", u"st"},
            {u"<iframe src=\"https://x\"><p>fallback</p></iframe>after", u"after"},
            {u"<form action=\"/x\"><label>Имя <input name=\"n\"></label><button>Go</button></form>tail", u"tail"},
            {u"<label>Выбор <select><option>1</option></select><textarea>t</textarea></label>", u"Выбор "},
            {u"<video src=\"v\"><source src=\"y\">text</video><audio>a</audio><object data=\"o\"><embed src=\"e\"></object>",
             u""},
            {u"<link rel=\"stylesheet\" href=\"x\"><meta http-equiv=\"refresh\" content=\"0;url=x\">ok", u"ok"},
            {u"<style>p{}</style><span style=\"color:red\">inline</span><font color=\"red\">f</font>", u"inlinef"},
            {u"<svg><script>x</script><text>t</text></svg><noscript><p>n</p></noscript><template>t</template>ok",
             u"ok"},
            {u"<table border=\"1\" onclick=\"x\"><tr><td colspan=\"2\" bgcolor=\"red\">c</td></tr></table>",
             u"<table border=\"1\"><tbody><tr><td colspan=\"2\">c</td></tr></tbody></table>"},
            {u"<ul><li>a</li></ul><ol start=\"3\" reversed><li>b</li></ol><hr class=\"x\"><pre><code>x &lt; y</code></pre>"
             u"<blockquote>q</blockquote>",
             u"<ul><li>a</li></ul><ol start=\"3\"><li>b</li></ol><hr><pre><code>x &lt; y</code></pre>"
             u"<blockquote>q</blockquote>"},
            {u"<h2 align=\"center\">T</h2><p>a<br/>b <em>e</em> <i>i</i> <u>u</u> <sub>2</sub></p>",
             u"<h2 align=\"center\">T</h2><p>a<br>b <em>e</em> <i>i</i> <u>u</u> <sub>2</sub></p>"},
            {u"<img src=\"https://evil.example/x.png\" alt=\" Схема \" onerror=\"x()\">", u"Схема"},
            {u"<!-- c --><p>x &amp; &lt;y&gt;</p><xmp><b>raw</b></xmp>", u"<p>x &amp; &lt;y&gt;</p>&lt;b&gt;raw&lt;/b&gt;"},
        },
        [](const QString &fragment) { return sanitizeForRichText(fragment); });
}

TEST(HtmlRichText, AsksTheCallerAboutLinksImagesAndMoreElements)
{
    QStringList linksAsked;
    QStringList imagesAsked;
    // The hooks extend the built-in rules and do not replace them. The https link is kept and the
    // javascript one refused without acceptLink being asked, so the list of asked targets holds
    // just the relative and the mailto link.
    RichTextPolicy policy;
    policy.dropElements = {QStringLiteral("table")};
    policy.acceptLink = [&](const QString &target) {
        linksAsked.append(target);
        return target.startsWith(u"/pluginfile.php");
    };
    // The first member of the answer is a local path, the second a text to show instead. With a
    // path the image stays, pointing at a file URL; with an empty path the text takes its place.
    policy.image = [&](const Node &image) {
        imagesAsked.append(image.attribute(u"src") + u'|' + image.attribute(u"alt"));
        if (image.attribute(u"src").endsWith(u"saved.png"))
            return ImageReplacement{QStringLiteral("/tmp/курс/saved.png"), QString()};
        return ImageReplacement{QString(), QStringLiteral("Иллюстрация не сохранена")};
    };

    const QString sanitized = sanitizeForRichText(
        u"<p><a href=\"https://e.example/a\">web</a> <a href=\"\n/pluginfile.php/1/f.pdf \">file</a> "
        u"<a href=\"mailto:x@e.example\">mail</a> <a href=\"javascript:x()\">js</a></p>"
        u"<table><tr><td><img src=\"in-table.png\"></td></tr></table>"
        u"<img src=\"https://e.example/pluginfile.php/2/saved.png\" alt=\"Схема &amp; план\" width=\"40\" height=\"x\">"
        u"<img src=\"other.png\" alt=\"a\">",
        policy);

    // The path comes out percent-encoded and the alt text is kept from the source. The width 40
    // survives while the height "x", which is no number, is dropped.
    EXPECT_EQ(sanitized,
              u"<p><a href=\"https://e.example/a\">web</a> <a href=\"/pluginfile.php/1/f.pdf\">file</a> mail js</p>"
              u"<img src=\"file:///tmp/%D0%BA%D1%83%D1%80%D1%81/saved.png\" alt=\"Схема &amp; план\" width=\"40\">"
              u"Иллюстрация не сохранена");
    EXPECT_THAT(linksAsked, ElementsAre(u"/pluginfile.php/1/f.pdf", u"mailto:x@e.example"));
    // The image in the table is missing from this list because the policy drops the table with its
    // content before the hook could see it. The alt text arrives decoded, with a plain "&".
    EXPECT_THAT(imagesAsked,
                ElementsAre(u"https://e.example/pluginfile.php/2/saved.png|Схема & план", u"other.png|a"));
}

TEST(HtmlRichText, KeepsALinkOnlyWhenItNamesAWebHost)
{
    // The caller's hook accepts anything: an http or https target without a host never
    // reaches it.
    QStringList asked;
    RichTextPolicy policy;
    policy.acceptLink = [&asked](const QString &target) {
        asked.append(target);
        return true;
    };
    const struct {
        const char16_t *href;
        bool kept;
    } cases[] = {
        {u"https://moodle.example/mod/page/view.php?id=5", true},
        {u"HTTP://E.EXAMPLE", true},
        {u"https://student@moodle.example/x", true},
        {u"https://мгу.рф/", true},
        {u"https:/+x.org/", false},
        {u"https:x.org", false},
        {u"http:///evil.example", false},
        {u"HTTPS:x", false},
        {u"https://", false},
        {u"https://student@", false},
        {u"https:\\\\x.org", false},
        {u"https:/\\x.org", false},
        {u"https://x.org\\@evil.example/", false},
        {u"https:// x.org", false},
        {u"https://x .org/", false},
    };
    for (const auto &c : cases) {
        const QString href = QString::fromUtf16(c.href);
        SCOPED_TRACE(href.toStdString());
        QString markup = u"<p><a href=\"\">link</a></p>"_s;
        // Position 12 lies between the two quotes: "<p>" takes 3 characters and "<a href=""
        // another 9. Changing the markup around the link means changing this number.
        markup.insert(12, href.toHtmlEscaped());
        const QString safe = sanitizeForRichText(markup, policy);
        const QVariantList links = richTextLinks(safe);
        if (c.kept) {
            EXPECT_EQ(safe, u"<p><a href=\"" + href.toHtmlEscaped() + u"\">link</a></p>");
            ASSERT_EQ(links.size(), 1);
            const QString url = links.front().toMap().value(u"url"_s).toString();
            EXPECT_EQ(url, href);
            // What the sanitiser keeps must also be something the launcher accepts, otherwise the
            // reader would be shown a link that does nothing.
            EXPECT_TRUE(UrlLauncher::canLaunch(QUrl(url)));
        } else {
            EXPECT_EQ(safe, u"<p>link</p>");
            EXPECT_TRUE(links.isEmpty());
        }
    }
    // The hook says yes to whatever it is asked, so a target without a host that reached it would
    // have been kept. The links with a host are accepted without it, so the list stays empty in
    // both cases.
    EXPECT_TRUE(asked.isEmpty()) << asked.join(u' ').toStdString();
}

// ---------------------------------------------------------------------------------------
// Hostile shapes

// Runs `work` on a thread with a small stack: a walk that recursed once per level of a deeply
// nested page would overflow it.
template <typename Work>
void onSmallStack(Work work)
{
    std::unique_ptr<QThread> thread(QThread::create(work));
    // The stack size takes effect only if it is set before the thread starts.
    thread->setStackSize(256 * 1024);
    thread->start();
    // The caller's lambda writes to its locals by reference, so the thread has to be finished
    // before they are read or go out of scope. Waiting also lets the thread object be destroyed,
    // which must not happen while it runs.
    thread->wait();
}

TEST(HtmlHostile, ADeeplyNestedPageNeitherRecursesNorFails)
{
    constexpr int kDepth = 20000;
    const QString markup = QStringLiteral("<div><span>").repeated(kDepth / 2) + u"bottom";
    qsizetype found = 0;
    qsizetype htmlSize = 0;
    QString text;
    QString plain;
    QString rich;
    // The document is local to this lambda, so taking the tree apart happens on the small stack as
    // well as parsing, querying and writing it.
    onSmallStack([&] {
        const auto document = parseFragment(markup);
        found = document->querySelectorAll(u"div span").size();
        text = document->root().textContent();
        htmlSize = document->toHtml().size();
        plain = toPlainText(markup);
        rich = sanitizeForRichText(markup);
    });
    EXPECT_EQ(found, kDepth / 2);
    EXPECT_EQ(text, u"bottom");
    // The tags of one div and span pair take 11 + 13 = 24 characters, so 10000 pairs and the six
    // letters of "bottom" make 240006. A single end tag lost or doubled changes the sum.
    EXPECT_EQ(htmlSize, (QStringLiteral("<div><span>").size() + QStringLiteral("</span></div>").size()) * (kDepth / 2) + 6);
    EXPECT_EQ(plain, u"bottom");
    // Past the depth limit the divisions stand side by side, each of them kept.
    EXPECT_EQ(rich.count(u"<div>"), kDepth / 2);
    EXPECT_EQ(rich.count(u"</div>"), kDepth / 2);
    EXPECT_TRUE(rich.contains(u"bottom"));
}

// The deepest element below `node`, counting `node` as 0.
int depthBelow(const Node &node)
{
    // Text and comment nodes count as levels like elements do: in a page with a text in a
    // paragraph, html is 1, body 2, p 3 and the text 4. The list of pending nodes takes the place
    // of recursion.
    int deepest = 0;
    std::vector<std::pair<const Node *, int>> pending{{&node, 0}};
    while (!pending.empty()) {
        const auto [at, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (const auto &child : at->children())
            pending.emplace_back(child.get(), depth + 1);
    }
    return deepest;
}

TEST(HtmlHostile, NestingPastTheLimitPutsElementsSideBySideAndKeepsAllText)
{
    const struct {
        const char16_t *open;  // opened `levels` times, each followed by its level's text
        const char16_t *close; // written as often after the deepest text; may be empty
        int levels;
        bool bounded; // whether the limit applies: the deepest element lies past it
    } cases[] = {
        {u"<div>", u"</div>", kMaxTreeDepth - 20, false},
        {u"<div>", u"</div>", 5000, true},
        {u"<div>", u"", 5000, true},
        {u"<span class=s>", u"</span>", 5000, true},
        {u"<b>", u"</b>", 3000, true},
        {u"<table><tr><td>", u"</td></tr></table>", 2000, true},
        {u"<ul><li>", u"", 3000, true},
        {u"<svg><g>", u"</g></svg>", 3000, true},
        {u"<div/>", u"", 3000, true},
        {u"<x-a title='>'><!-- <p> -->", u"</x-a>", 3000, true},
    };
    for (const auto &c : cases) {
        const QString open = QString::fromUtf16(c.open);
        SCOPED_TRACE(open.toStdString());
        QString markup = u"<!DOCTYPE html><body>"_s;
        QString expectedText;
        for (int level = 0; level < c.levels; ++level) {
            // Each level gets its own number as text, so the joined text shows a piece that was
            // lost, doubled or moved out of order.
            markup += open + QString::number(level) + u' ';
            expectedText += QString::number(level) + u' ';
        }
        markup += QString::fromUtf16(c.close).repeated(c.levels) + u"<p id=after>after</p>";
        const auto document = parse(markup);
        EXPECT_EQ(document->root().textContent(), expectedText + u"after");
        EXPECT_LE(depthBelow(document->root()), kMaxTreeDepth);
        // Bounded trees must come close to the limit, not merely stay under it. The unbounded row
        // stays clear: html and body add 2 levels to its kMaxTreeDepth - 20 divisions and the text
        // adds 1, which ends at kMaxTreeDepth - 17.
        EXPECT_EQ(depthBelow(document->root()) > kMaxTreeDepth - 8, c.bounded);
        // Takes the name of the first tag in the opening markup: in "<span class=s>" the blank is
        // at index 5, so four characters from index 1 give span. For "<table><tr><td>" the tables
        // are counted.
        const QString tag = open.mid(1, open.indexOf(QRegularExpression(u"[ />]"_s)) - 1);
        // The limit moves elements to the side but must not drop them, so there are as many as
        // were opened.
        EXPECT_EQ(document->querySelectorAll(tag).size(), c.levels);
        if (!QString::fromUtf16(c.close).isEmpty()) {
            const Node *after = document->querySelector(u"p[id=after]");
            ASSERT_NE(after, nullptr);
            // The end tags must still match elements that were placed side by side; otherwise the
            // last paragraph would land inside one of them. Rows without end tags are left out, as
            // nothing closes their elements before it.
            EXPECT_TRUE(after->parent()->isElement(u"body"));
        }
        // The markup of the bounded tree parses into the same tree again (not for tables,
        // which a parser rebuilds around a table standing beside a cell).
        if (!open.startsWith(u"<table")) {
            EXPECT_EQ(outline(*parse(document->toHtml())), outline(*document));
        }
    }
}

TEST(HtmlHostile, ContentAtTheDepthLimitSettlesWhenWrittenAndParsedAgain)
{
    const struct {
        const char16_t *tail; // below divisions that bring it to the limit
        const char16_t *tag;  // of which a parse never has more than the one before it
    } cases[] = {
        // A cell that would open past the limit once had its row closed in front of it: the
        // parser built a new row for it, and one more each time the markup was read again.
        {u"<table><tbody><tr><td>x</td></tr><tr><td>y</td></tr></tbody></table>", u"tr"},
        // A foreign element closed in front of a deeper one left that one in HTML: an svg or
        // MathML image read back as a live img.
        {u"<math><p><style><image onerror=alert(1)>", u"img"},
        {u"<svg><p><style><image onerror=alert(1)>", u"img"},
    };
    for (const auto &c : cases) {
        // The range moves the limit through the tail level by level. At kMaxTreeDepth - 8 even the
        // deepest tail fits: html and body add 2, and table, tbody, tr, td and the text add 5,
        // which makes kMaxTreeDepth - 1. At the upper end the divisions alone pass the limit.
        for (int depth = kMaxTreeDepth - 8; depth <= kMaxTreeDepth + 1; ++depth) {
            const QString markup = u"<div>"_s.repeated(depth) + QString::fromUtf16(c.tail);
            for (const bool fragment : {true, false}) {
                SCOPED_TRACE(QStringLiteral("%1 at %2, fragment %3").arg(QString::fromUtf16(c.tail)).arg(depth).arg(fragment).toStdString());
                const auto read = [fragment](const QString &html) { return fragment ? parseFragment(html) : parse(html); };
                const auto first = read(markup);
                const auto second = read(first->toHtml());
                const auto third = read(second->toHtml());
                // The first writing may still differ from the second, because reading it can
                // rearrange what stood at the limit. From the second on the markup must stay the
                // same, and the counted elements may become fewer but not more.
                EXPECT_EQ(third->toHtml(), second->toHtml());
                EXPECT_LE(countOf(*second, c.tag), countOf(*first, c.tag));
                EXPECT_LE(countOf(*third, c.tag), countOf(*second, c.tag));
            }
        }
    }
}

TEST(HtmlHostile, ATruncatedPageParsesAndSerialisesAtEveryCut)
{
    const QString page = QString::fromUtf16(kQuestionPage);
    // Runs from the empty page to the whole one, so a cut falls inside tags, attribute values,
    // character references and the doctype.
    for (qsizetype cut = 0; cut <= page.size(); ++cut) {
        const QString truncated = page.first(cut);
        const auto document = parse(truncated);
        // Parsing the output again keeps every piece of text in its order.
        EXPECT_EQ(parse(document->toHtml())->root().textContent(), document->root().textContent()) << "cut at " << cut;
        EXPECT_NO_THROW(toPlainText(truncated));
        EXPECT_NO_THROW(sanitizeForRichText(truncated));
    }
    // These are Qt literals because their length comes from the array, which keeps the U+0000 in
    // the middle; reading up to a null would cut the second one short. The last entry splits a
    // surrogate pair with a tag, so each half stands alone.
    const QString odd[] = {QStringLiteral("<<>><</>>&&&#;<!--"), QStringLiteral("<p\u0000x>\u0000</p>"),
                           QStringLiteral("</div></div></table><td><tr>"), QStringLiteral("<!DOCTYPE"),
                           QString(QChar(0xD800)) + u"<b>" + QChar(0xDC00)};
    for (const QString &markup : odd) {
        const QString once = parse(markup)->toHtml();
        EXPECT_EQ(parse(once)->toHtml(), once) << markup;
    }
}

TEST(HtmlHostile, MarkupThatTripsTheParsersOwnChecksIsReadWithItsText)
{
    // Elements of math named like a table cell or a select, which the parser's reset of its
    // insertion mode took for HTML ones: its assertions ended the program.
    const struct {
        const char16_t *markup;
        const char16_t *text; // in the text of the tree, in this order
    } cases[] = {
        {u"<table><math><td><mtext><select></table>after", u"after"},
        {u"<p>before<table><td><math><select><mi><table>x</svg><table>y", u"beforexy"},
        {u"<TABLE><MATH><TD><MTEXT><SELECT></TABLE>upper", u"upper"},
    };
    for (const auto &c : cases) {
        const QString markup = QString::fromUtf16(c.markup);
        for (const bool fragment : {false, true}) {
            const auto document = fragment ? parseFragment(markup) : parse(markup);
            EXPECT_EQ(document->root().textContent(), QString::fromUtf16(c.text)) << markup << " fragment " << fragment;
        }
        // The plain text puts line feeds at block edges, which the tree's text does not have. With
        // them removed, both can be compared with the same expected text.
        EXPECT_EQ(toPlainText(markup).remove(u'\n'), QString::fromUtf16(c.text)) << markup;
        EXPECT_FALSE(sanitizeForRichText(markup).contains(u"<math")) << markup;
    }
    // The same parse on other threads at once, then a sound page, which keeps its math.
    std::vector<std::unique_ptr<QThread>> threads;
    // Four threads repeat the same difficult parse at the same time, so handling it on one thread
    // must not depend on, or disturb, what another is doing.
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back(QThread::create([] {
            for (int n = 0; n < 20; ++n)
                (void)parseFragment(u"<table><math><td><mtext><select></table>after");
        }));
        threads.back()->start();
    }
    // A QThread destroyed while still running ends the program, so the threads are waited for
    // before the vector goes away.
    for (const auto &thread : threads)
        thread->wait();
    // Shows that math is not dropped as a rule and that an ordinary parse works after the
    // difficult ones.
    const auto sound = parseFragment(u"<math><mi>x</mi></math>");
    const Node *math = sound->querySelector(u"math");
    ASSERT_TRUE(math);
    EXPECT_EQ(math->textContent(), u"x");
}

// Googletest runs suites whose names end in DeathTest before the others, so this one does not
// depend on the threads started by the test above.
TEST(HtmlHostileDeathTest, AnAbortOutsideAParseStillEndsTheProgram)
{
    (void)parseFragment(u"<table><math><td><mtext><select></table>after");
    // The difficult parse comes first, so whatever lets the program survive it must not stay in
    // force afterwards. The abort happens in a child process that googletest starts for this
    // statement, and the test run itself goes on.
    EXPECT_DEATH(std::abort(), "");
}

} // namespace
} // namespace kelmor::html
