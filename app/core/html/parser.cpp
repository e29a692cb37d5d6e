// Parsing with gumbo, then copying its tree into ours.
//
// gumbo frees its tree recursively, one call per level, which a page nested deeply enough
// turns into a stack overflow. So its memory comes from an allocator of ours that keeps every
// block it hands out, and the tree goes by releasing them all, never by gumbo_destroy_output.
// Parse errors are not recorded: each one would copy the whole stack of open elements.
//
// gumbo has no limit on depth. Its own walks while parsing are iterative, but each start tag
// searches the stack of open elements, so the time would grow with the square of the depth
// (about a second for 20,000 levels). So the markup goes through limitNesting first, and the
// copy into our tree places anything deeper than kMaxTreeDepth beside the element at that depth.

#include "core/html/html.h"
#include "core/html/tree_internal.h"

#include <gumbo.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kelmor::html {

namespace {

// Every block gumbo asks for, linked into one list behind a small header: single blocks go
// back as gumbo frees them, the rest all at once at the end.
class Allocations {
public:
    Allocations() = default;
    Allocations(const Allocations &) = delete;
    Allocations &operator=(const Allocations &) = delete;
    ~Allocations()
    {
        while (m_head.next != &m_head)
            std::free(unlink(m_head.next));
    }

    static void *allocate(void *self, std::size_t size)
    {
        // Zeroed: parsing a fragment that holds a table, gumbo reads a field of its own that it
        // never set; this way it reads zero, not whatever the memory held before.
        auto *block = static_cast<Header *>(std::calloc(1, sizeof(Header) + size));
        if (!block)
            std::abort(); // gumbo has no way to report a failed allocation
        Header &head = static_cast<Allocations *>(self)->m_head;
        block->prev = &head;
        block->next = head.next;
        head.next->prev = block;
        head.next = block;
        return block + 1;
    }

    static void release(void *, void *memory)
    {
        if (memory)
            std::free(unlink(static_cast<Header *>(memory) - 1));
    }

private:
    struct alignas(std::max_align_t) Header {
        Header *prev;
        Header *next;
    };

    static Header *unlink(Header *block)
    {
        block->prev->next = block->next;
        block->next->prev = block->prev;
        return block;
    }

    Header m_head{&m_head, &m_head};
};

QString elementName(const GumboElement &element)
{
    static const std::array<QString, GUMBO_TAG_LAST> known = [] {
        std::array<QString, GUMBO_TAG_LAST> names;
        for (int tag = 0; tag < GUMBO_TAG_UNKNOWN; ++tag)
            names[tag] = QString::fromLatin1(gumbo_normalized_tagname(GumboTag(tag)));
        return names;
    }();
    if (element.tag != GUMBO_TAG_UNKNOWN && element.tag != GUMBO_TAG_LAST)
        return known[element.tag];
    GumboStringPiece original = element.original_tag;
    if (!original.data || original.length == 0)
        return QString();
    gumbo_tag_from_original_text(&original);
    return QString::fromUtf8(original.data, qsizetype(original.length)).toLower();
}

QString attributeName(const GumboAttribute &attribute)
{
    const QString name = QString::fromUtf8(attribute.name);
    switch (attribute.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
        return u"xlink:" + name;
    case GUMBO_ATTR_NAMESPACE_XML:
        return u"xml:" + name;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
        return name == u"xmlns" ? name : u"xmlns:" + name;
    case GUMBO_ATTR_NAMESPACE_NONE:
        break;
    }
    return name;
}

Namespace namespaceOf(const GumboElement &element)
{
    switch (element.tag_namespace) {
    case GUMBO_NAMESPACE_SVG:
        return Namespace::Svg;
    case GUMBO_NAMESPACE_MATHML:
        return Namespace::MathMl;
    case GUMBO_NAMESPACE_HTML:
        break;
    }
    return Namespace::Html;
}

std::unique_ptr<Node> makeElement(Document &document, const GumboElement &element)
{
    auto node = NodeAccess::makeNode(document, NodeType::Element);
    NodeAccess::setName(*node, elementName(element));
    NodeAccess::setNamespace(*node, namespaceOf(element));
    QList<Attribute> attributes;
    attributes.reserve(element.attributes.length);
    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto *attribute = static_cast<const GumboAttribute *>(element.attributes.data[i]);
        attributes.append({attributeName(*attribute), QString::fromUtf8(attribute->value)});
    }
    NodeAccess::setAttributes(*node, std::move(attributes));
    return node;
}

void appendText(Document &document, Node &parent, NodeType type, const char *text)
{
    // Adjacent text comes back as one node, as a second parse of the serialised tree gives it.
    if (type == NodeType::Text && !parent.children().empty() && parent.children().back()->isText()) {
        NodeAccess::data(*parent.children().back()) += QString::fromUtf8(text);
        return;
    }
    auto node = NodeAccess::makeNode(document, type);
    NodeAccess::data(*node) = QString::fromUtf8(text);
    NodeAccess::append(parent, std::move(node));
}

// Copies the nodes of `children` into `target` (at `depth` in our tree), level by level
// without recursion. An element that would lie deeper than kMaxTreeDepth goes beside the
// element at that depth, and its children after it.
void copyChildren(Document &document, const GumboVector &children, Node &target, int depth)
{
    struct Frame {
        const GumboVector *children;
        unsigned next;
        Node *target;
        int depth; // of target
    };
    std::vector<Frame> stack{{&children, 0, &target, depth}};
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next == frame.children->length) {
            stack.pop_back();
            continue;
        }
        const auto *node = static_cast<const GumboNode *>(frame.children->data[frame.next++]);
        Node &parent = *frame.target;
        switch (node->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            Node &element = NodeAccess::append(parent, makeElement(document, node->v.element));
            if (frame.depth < kMaxTreeDepth - 1)
                stack.push_back({&node->v.element.children, 0, &element, frame.depth + 1});
            else
                stack.push_back({&node->v.element.children, 0, &parent, frame.depth});
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            appendText(document, parent, NodeType::Text, node->v.text.text);
            break;
        case GUMBO_NODE_COMMENT:
            appendText(document, parent, NodeType::Comment, node->v.text.text);
            break;
        case GUMBO_NODE_DOCUMENT:
            break;
        }
    }
}

std::unique_ptr<Document> parseWith(QStringView markup, bool fragment)
{
    QByteArray utf8 = markup.toUtf8();
    // Below <html> and <body>, or the fragment's stand-in <html>.
    if (std::optional<QByteArray> limited = detail::limitNesting(utf8, kMaxTreeDepth - 2))
        utf8 = std::move(*limited);
    Allocations allocations;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &Allocations::allocate;
    options.deallocator = &Allocations::release;
    options.userdata = &allocations;
    options.max_errors = 0;
    if (fragment) {
        options.fragment_context = GUMBO_TAG_BODY;
        options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    }
    const GumboOutput *output = gumbo_parse_with_options(&options, utf8.constData(), std::size_t(utf8.size()));

    auto document = NodeAccess::makeDocument(fragment);
    if (fragment) {
        // The fragment's nodes hang below a stand-in <html> element.
        if (output->root->type == GUMBO_NODE_ELEMENT)
            copyChildren(*document, output->root->v.element.children, document->root(), 0);
    } else {
        const GumboDocument &parsed = output->document->v.document;
        if (parsed.has_doctype)
            NodeAccess::setDoctype(*document, QString::fromUtf8(parsed.name));
        copyChildren(*document, parsed.children, document->root(), 0);
    }
    return document;
}

} // namespace

std::unique_ptr<Document> parse(QStringView markup)
{
    return parseWith(markup, false);
}

std::unique_ptr<Document> parseFragment(QStringView markup)
{
    return parseWith(markup, true);
}

} // namespace kelmor::html
