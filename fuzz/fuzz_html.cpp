// The HTML toolkit on any markup: parsing a page and a fragment, the selectors, changes in
// place, serialising, plain text and the rich-text sanitiser, whose output must hold nothing
// that runs or loads when it is parsed again and whose links all name a web host.
//
// Serialising then parsing again is stable, as a page and as a fragment, for the tree as
// parsed and after changes in place: parse, serialise, parse, serialise reaches a fixed point
// (the second markup equals the third), and no parse of the markup adds an element of any
// name or an event handler that the tree before it did not have.

#include "core/html/html.h"
#include "core/html/rich_text.h"
#include "core/html/selector.h"

#include <QHash>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

using namespace kelmor;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

const char16_t *const kSelectors[] = {
    u"div", u".que.multichoice", u"input[type=\"radio\"]", u"label[for]", u"table.answer tr",
    u"div span", u"a[href], img", u"select option", u"form .qtext p", u"tr td, li, b i",
};

// Every node below `top` with its depth (`top` counts as 0), in no particular order.
std::vector<std::pair<html::Node *, int>> nodesBelow(const html::Node &top)
{
    std::vector<std::pair<html::Node *, int>> nodes;
    std::vector<std::pair<const html::Node *, int>> pending{{&top, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        for (const auto &child : node->children()) {
            nodes.emplace_back(child.get(), depth + 1);
            pending.emplace_back(child.get(), depth + 1);
        }
    }
    return nodes;
}

int depthBelow(const html::Node &top)
{
    int deepest = 0;
    for (const auto &[node, depth] : nodesBelow(top))
        deepest = std::max(deepest, depth);
    return deepest;
}

// An http or https address with a host, read as the browser launcher reads it.
bool isWebAddress(const QString &target)
{
    const QUrl url(target);
    return (target.startsWith(u"http://", Qt::CaseInsensitive) || target.startsWith(u"https://", Qt::CaseInsensitive))
           && url.isValid() && !url.host().isEmpty();
}

void checkRichText(const QString &rich)
{
    const auto again = html::parseFragment(rich);
    for (const auto &[element, depth] : nodesBelow(again->root())) {
        static const QStringView forbidden[] = {u"script", u"style", u"iframe", u"object", u"embed", u"img",
                                                u"svg",    u"math",  u"form",   u"input",  u"link",  u"meta",
                                                u"base",   u"noscript", u"template", u"textarea", u"title"};
        for (const QStringView tag : forbidden)
            check(!element->isElement(tag));
        for (const html::Attribute &attribute : element->attributes()) {
            check(!attribute.name.startsWith(u"on") && attribute.name != u"style" && attribute.name != u"src");
            if (attribute.name == u"href")
                check(isWebAddress(attribute.value));
        }
    }
    for (const QVariant &link : html::richTextLinks(rich))
        check(isWebAddress(link.toMap().value(QStringLiteral("url")).toString()));
}

// How many elements of each tag name, and event handlers of each name, a tree holds.
QHash<QString, int> censusOf(const html::Document &document)
{
    QHash<QString, int> census;
    for (const auto &[node, depth] : nodesBelow(document.root())) {
        if (!node->isElement())
            continue;
        ++census[node->tagName()];
        for (const html::Attribute &attribute : node->attributes()) {
            if (attribute.name.startsWith(u"on", Qt::CaseInsensitive))
                ++census[u'@' + attribute.name.toLower()];
        }
    }
    return census;
}

void checkNothingAdded(const html::Document &before, const html::Document &after)
{
    const QHash<QString, int> had = censusOf(before);
    const QHash<QString, int> has = censusOf(after);
    for (auto it = has.cbegin(); it != has.cend(); ++it)
        check(it.value() <= had.value(it.key()));
}

std::unique_ptr<html::Document> parseAs(const html::Document &kind, const QString &markup)
{
    return kind.isFragment() ? html::parseFragment(markup) : html::parse(markup);
}

// Serialise, parse, serialise, parse, serialise: the last two markups are equal, and no parse
// adds an element or a handler.
void checkRoundTrip(const html::Document &tree)
{
    const QString once = tree.toHtml();
    const auto second = parseAs(tree, once);
    checkNothingAdded(tree, *second);
    const QString twice = second->toHtml();
    const auto third = parseAs(tree, twice);
    checkNothingAdded(*second, *third);
    check(third->toHtml() == twice);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString markup = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const auto page = html::parse(markup);
    check(depthBelow(page->root()) <= html::kMaxTreeDepth);
    checkRoundTrip(*page);
    for (const char16_t *text : kSelectors) {
        const html::Selector selector{QStringView(text)};
        const QList<html::Node *> found = page->querySelectorAll(selector);
        if (!found.isEmpty())
            check(found.first() == page->querySelector(selector));
    }
    // Changes in place: every third element goes, every fifth becomes text, the rest get an
    // attribute; the tree still serialises and parses again.
    int index = 0;
    for (html::Node *element : page->querySelectorAll(u"div, span, p, a, td, tr, li, b, i, input, label, table")) {
        ++index;
        if (index % 3 == 0)
            element->remove();
        else if (index % 5 == 0)
            element->replaceWithText(element->textContent());
        else
            element->setAttribute(u"data-x", element->attribute(u"id") + u"\"<&>");
    }
    checkRoundTrip(*page);

    const auto fragment = html::parseFragment(markup);
    check(depthBelow(fragment->root()) <= html::kMaxTreeDepth);
    checkRoundTrip(*fragment);
    (void)fragment->root().innerHtml();
    (void)html::toPlainText(fragment->root());
    checkRichText(html::sanitizeForRichText(fragment->root()));
    (void)html::decodeEntities(markup);
    return 0;
}
