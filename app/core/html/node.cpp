/*
 * Reads, searches and edits a node tree, and hands out the memory its nodes live in. Text
 * selectors and attribute lookups both end as a Selector object tested against the elements below
 * a node. Edits unhook a node from its parent's child list but move its ownership to the
 * document's detached list, so earlier pointers stay valid until the document goes. Both edits
 * rely on the parent link and the parent's child list agreeing, and so clear the link last.
 */
#include "core/html/html.h"
#include "core/html/selector.h"
#include "core/html/tree_internal.h"

#include <algorithm>

namespace kelmor::html {

Node::Node(Document *document, NodeType type)
    : m_type(type)
    , m_document(document)
{
}

Node::~Node()
{
    // Take the subtree apart from its last leaf up, so that no destructor below runs with
    // children: a deep tree would otherwise recurse once per level. The parent links lead back
    // up, so the walk needs no memory of its own.
    Node *node = this;
    while (true) {
        while (!node->m_children.empty())
            node = node->m_children.back().get();
        if (node == this)
            return;
        // `node` is a leaf here, so popping it runs a destructor that returns at once. The step up
        // comes first because the pop ends the leaf's life.
        node = node->m_parent;
        node->m_children.pop_back();
    }
}

bool Node::hasAttribute(QStringView name) const
{
    return detail::findAttribute(m_attributes, name) != nullptr;
}

QString Node::attribute(QStringView name) const
{
    const Attribute *found = detail::findAttribute(m_attributes, name);
    // A missing attribute and an empty one both read as empty text; only hasAttribute tells them
    // apart.
    return found ? found->value : QString();
}

void Node::setAttribute(QStringView name, const QString &value)
{
    for (Attribute &attribute : m_attributes) {
        if (detail::sameAttributeName(attribute.name, name)) {
            attribute.value = value;
            return;
        }
    }
    // Only an added name is lowered; a replaced value leaves the stored name and its position
    // alone.
    m_attributes.append({name.toString().toLower(), value});
}

void Node::removeAttribute(QStringView name)
{
    m_attributes.removeIf(
        [name](const Attribute &attribute) { return detail::sameAttributeName(attribute.name, name); });
}

bool Node::hasClass(QStringView name) const
{
    const Attribute *classes = detail::findAttribute(m_attributes, u"class");
    if (!classes || name.isEmpty())
        return false;
    const QStringView list(classes->value);
    qsizetype i = 0;
    while (i < list.size()) {
        while (i < list.size() && detail::isAsciiWhitespace(list[i]))
            ++i;
        const qsizetype start = i;
        while (i < list.size() && !detail::isAsciiWhitespace(list[i]))
            ++i;
        // Whole words are compared, so "btn" does not match in "btn-large". Trailing white space
        // leaves `i` equal to `start`, which is no word.
        if (i > start && list.sliced(start, i - start) == name)
            return true;
    }
    return false;
}

void Node::setData(const QString &data)
{
    m_data = data;
}

QString Node::textContent() const
{
    if (m_type == NodeType::Text || m_type == NodeType::Comment)
        return m_data;
    QString text;
    detail::walkBelow(
        *this,
        [&text](const Node &node) {
            if (node.isText())
                text += node.data();
            return !node.children().empty();
        },
        [](const Node &) {});
    return text;
}

Node *Node::querySelector(QStringView selector) const
{
    // The text becomes a new Selector on each call; for repeated queries, build one and pass it
    // in.
    return querySelector(Selector(selector));
}

QList<Node *> Node::querySelectorAll(QStringView selector) const
{
    return querySelectorAll(Selector(selector));
}

Node *Node::querySelector(const Selector &selector) const
{
    const Node *found = nullptr;
    detail::forEachElementBelow(*this, [&](const Node &element) {
        if (!selector.matches(element))
            return false;
        found = &element;
        return true;
    });
    return const_cast<Node *>(found);
}

QList<Node *> Node::querySelectorAll(const Selector &selector) const
{
    QList<Node *> found;
    detail::forEachElementBelow(*this, [&](const Node &element) {
        if (selector.matches(element))
            found.append(const_cast<Node *>(&element));
        return false;
    });
    return found;
}

Node *Node::findByAttribute(QStringView name, QStringView value, QStringView tag) const
{
    return querySelector(Selector::attributeEquals(tag, name, value));
}

QList<Node *> Node::findAllByAttribute(QStringView name, QStringView value, QStringView tag) const
{
    return querySelectorAll(Selector::attributeEquals(tag, name, value));
}

std::vector<std::unique_ptr<Node>>::iterator Node::placeInParent() const
{
    // Needs a parent, and scans its children one by one. Callers dereference the result unchecked,
    // since a node with a parent is in that parent's list.
    auto &siblings = m_parent->m_children;
    return std::find_if(siblings.begin(), siblings.end(), [this](const auto &child) { return child.get() == this; });
}

Node *Node::replaceWithText(const QString &text)
{
    if (!m_parent)
        return nullptr;
    auto replacement = NodeAccess::makeNode(*m_document, NodeType::Text);
    replacement->m_data = text;
    replacement->m_parent = m_parent;
    Node *inserted = replacement.get();
    // The exchange fills the old node's slot directly, so no sibling moves. The new text stays a
    // separate node even beside other text.
    m_document->m_detached.push_back(std::exchange(*placeInParent(), std::move(replacement)));
    m_parent = nullptr;
    return inserted;
}

void Node::remove()
{
    if (!m_parent)
        return;
    const auto place = placeInParent();
    m_document->m_detached.push_back(std::move(*place));
    // The move left a null pointer in the slot, and erasing closes the gap. This invalidates
    // iterators into the parent's children, so a loop over them must not go on after a removal.
    m_parent->m_children.erase(place);
    m_parent = nullptr;
}

// ---------------------------------------------------------------------------------------

Document::Document(bool fragment)
    : m_root(NodeAccess::makeNode(*this, NodeType::Document))
    , m_fragment(fragment)
{
}

Document::~Document() = default;

void *Document::nodeMemory()
{
    // One allocation for many nodes, and far fewer to give back: blocks from 16 nodes (a
    // short fragment) growing to a few hundred.
    const auto nodesInBlock = [](std::size_t block) { return std::size_t(16) << std::min<std::size_t>(block, 4); };
    // Block sizes follow from their index: 16, 32, 64, 128, then 256 each. The 17th node finds
    // block 0 full and opens block 1 with 32 places.
    if (m_nodeBlocks.empty() || m_nodesInLastBlock == nodesInBlock(m_nodeBlocks.size() - 1)) {
        m_nodeBlocks.push_back(std::make_unique_for_overwrite<std::byte[]>(nodesInBlock(m_nodeBlocks.size()) * sizeof(Node)));
        m_nodesInLastBlock = 0;
    }
    return m_nodeBlocks.back().get() + sizeof(Node) * m_nodesInLastBlock++;
}

std::unique_ptr<Document> NodeAccess::makeDocument(bool fragment)
{
    return std::unique_ptr<Document>(new Document(fragment));
}

} // namespace kelmor::html
