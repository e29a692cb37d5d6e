#pragma once

// The HTML toolkit: markup as Moodle writes it, parsed the way a browser parses it into a
// small mutable tree of our own that answers a few CSS selectors, changes in place,
// serialises back to HTML and turns into plain text. The parser underneath never shows
// through these headers.
//
// Every walk over a tree is iterative, so a page nested tens of thousands of levels deep
// cannot exhaust the stack.

#include <QList>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <memory>
#include <vector>

namespace kelmor::html {

class Document;
class Selector;
struct NodeAccess;

enum class NodeType { Document, Element, Text, Comment };

// Where an element belongs: HTML, or the foreign content of <svg> and <math>.
enum class Namespace { Html, Svg, MathMl };

// How deeply elements nest in a parsed tree, as in a browser: an element that would lie
// deeper goes beside the element at this depth instead, and its content follows it there.
// The document's root is depth 0. Browsers set this limit at a few hundred; pages of the
// site nest well under 64, and each level allowed makes every start tag of hostile, deeply
// nested markup cost more to parse.
inline constexpr int kMaxTreeDepth = 128;

struct Attribute {
    QString name;
    QString value;

    bool operator==(const Attribute &other) const = default;
};

// One node of a parsed tree. Nodes belong to their Document: a node taken out of the tree
// (remove, replaceWithText) lives on, detached, until the document goes, so pointers from
// an earlier query never dangle while the document lives. Their memory is the document's
// too, and goes with it.
class Node {
public:
    ~Node();
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;

    // Only the document makes nodes, in its own memory; deleting one runs its destructor and
    // leaves the memory to the document.
    static void *operator new(std::size_t) = delete;
    static void *operator new(std::size_t, void *place) noexcept { return place; }
    static void operator delete(void *) noexcept {}

    NodeType type() const { return m_type; }
    bool isElement() const { return m_type == NodeType::Element; }
    bool isText() const { return m_type == NodeType::Text; }
    // An element with this (lower-case) tag name.
    bool isElement(QStringView tag) const { return m_type == NodeType::Element && m_name == tag; }

    Document &document() const { return *m_document; }
    Node *parent() const { return m_parent; }
    const std::vector<std::unique_ptr<Node>> &children() const { return m_children; }

    // Elements: the tag name in lower case (empty for other nodes) and the attributes in
    // source order, entities decoded. Attribute names compare without regard to ASCII case.
    const QString &tagName() const { return m_name; }
    // Elements: their namespace (HTML for other nodes).
    Namespace elementNamespace() const { return m_namespace; }
    const QList<Attribute> &attributes() const { return m_attributes; }
    bool hasAttribute(QStringView name) const;
    // The value, or the empty text when the element does not carry the attribute.
    QString attribute(QStringView name) const;
    // Replaces the value in place, or appends the attribute (its name in lower case).
    void setAttribute(QStringView name, const QString &value);
    void removeAttribute(QStringView name);
    // Whether the whitespace-separated "class" list holds `name` (case-sensitive).
    bool hasClass(QStringView name) const;

    // Text and comment nodes: their text, entities decoded.
    const QString &data() const { return m_data; }
    void setData(const QString &data);

    // A text or comment node's data; for any other node the text of all text nodes below it
    // in document order.
    QString textContent() const;
    // The markup of the children, and of the node itself with its children.
    QString innerHtml() const;
    QString outerHtml() const;

    // Elements below this node (never the node itself) that match, in document order. The
    // selector's ancestors may lie outside this node, as in a browser. Selector text outside
    // the supported subset (see Selector) throws std::invalid_argument.
    Node *querySelector(QStringView selector) const;
    QList<Node *> querySelectorAll(QStringView selector) const;
    Node *querySelector(const Selector &selector) const;
    QList<Node *> querySelectorAll(const Selector &selector) const;
    // Elements below this node whose attribute `name` equals `value` exactly, of the given tag
    // (any when empty): for values taken from a page (ids with colons, quotes, brackets),
    // which need no selector text.
    Node *findByAttribute(QStringView name, QStringView value, QStringView tag = {}) const;
    QList<Node *> findAllByAttribute(QStringView name, QStringView value, QStringView tag = {}) const;

    // Puts a new text node in this node's place and returns it; nothing happens (null) when
    // the node has no parent.
    Node *replaceWithText(const QString &text);
    // Takes the node out of its parent; nothing happens when it has none.
    void remove();

private:
    friend struct NodeAccess;
    Node(Document *document, NodeType type);

    // This node's place among its parent's children.
    std::vector<std::unique_ptr<Node>>::iterator placeInParent() const;

    NodeType m_type;
    Namespace m_namespace = Namespace::Html;
    Document *m_document;
    Node *m_parent = nullptr;
    QString m_name;
    QString m_data;
    QList<Attribute> m_attributes;
    std::vector<std::unique_ptr<Node>> m_children;
};

// A parsed document or fragment. Its root node (type Document) holds <html> with the
// elements a browser adds (head, body), or the fragment's top-level nodes.
class Document {
public:
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    bool isFragment() const { return m_fragment; }
    Node &root() const { return *m_root; }
    // The doctype's name ("html"), empty when the markup had none.
    const QString &doctype() const { return m_doctype; }

    // The whole markup: the doctype when there was one, then the tree.
    QString toHtml() const;

    Node *querySelector(QStringView selector) const { return m_root->querySelector(selector); }
    QList<Node *> querySelectorAll(QStringView selector) const { return m_root->querySelectorAll(selector); }
    Node *querySelector(const Selector &selector) const { return m_root->querySelector(selector); }
    QList<Node *> querySelectorAll(const Selector &selector) const { return m_root->querySelectorAll(selector); }
    Node *findByAttribute(QStringView name, QStringView value, QStringView tag = {}) const
    {
        return m_root->findByAttribute(name, value, tag);
    }
    QList<Node *> findAllByAttribute(QStringView name, QStringView value, QStringView tag = {}) const
    {
        return m_root->findAllByAttribute(name, value, tag);
    }

private:
    friend class Node;
    friend struct NodeAccess;
    explicit Document(bool fragment);
    // Memory for one more node.
    void *nodeMemory();

    // The memory of every node, in blocks (before the nodes, so that it goes after them).
    std::vector<std::unique_ptr<std::byte[]>> m_nodeBlocks;
    std::size_t m_nodesInLastBlock = 0;
    std::unique_ptr<Node> m_root;
    std::vector<std::unique_ptr<Node>> m_detached;
    QString m_doctype;
    bool m_fragment;
};

// A whole page. Bad markup never fails: it is repaired as a browser repairs it, and nests no
// deeper than kMaxTreeDepth. The time grows with the length of the markup alone; callers that
// take markup from outside bound its length themselves (kMaxMarkupLength).
std::unique_ptr<Document> parse(QStringView markup);
// The nodes a <body> would hold when given this markup.
std::unique_ptr<Document> parseFragment(QStringView markup);

// Every named and numeric character reference decoded as a browser decodes text; unknown and
// incomplete references stay as they are.
QString decodeEntities(QStringView text);

// The visible text of a fragment: entities decoded, white space collapsed as a browser does
// (kept inside <pre>), a line feed at <br> and at the ends of paragraphs, divisions, list
// items, headings and table rows, the contents of script and style left out, other tags
// dropped, runs of blank lines collapsed into one, trimmed.
QString toPlainText(QStringView fragment);
// The same for a fragment already parsed (its root, or any node of a tree).
QString toPlainText(const Node &fragment);

// The longest markup (in UTF-16 code units) that the application parses from a reply or a
// downloaded page: far more than any real page, small enough to parse in well under a second.
inline constexpr qsizetype kMaxMarkupLength = 16 * 1024 * 1024;

} // namespace kelmor::html
