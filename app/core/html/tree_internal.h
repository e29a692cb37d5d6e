#pragma once

// Inside the HTML toolkit: building trees, walking them without recursion, and the pieces of
// the serialiser that the sanitiser shares.

#include "core/html/html.h"

#include <QString>
#include <QStringView>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kelmor::html {

struct NodeAccess {
    static std::unique_ptr<Document> makeDocument(bool fragment);
    static void setDoctype(Document &document, const QString &name) { document.m_doctype = name; }

    static std::unique_ptr<Node> makeNode(Document &document, NodeType type)
    {
        return std::unique_ptr<Node>(new (document.nodeMemory()) Node(&document, type));
    }
    static void setName(Node &node, QString name) { node.m_name = std::move(name); }
    static void setNamespace(Node &node, Namespace ns) { node.m_namespace = ns; }
    static void setAttributes(Node &node, QList<Attribute> attributes) { node.m_attributes = std::move(attributes); }
    static QString &data(Node &node) { return node.m_data; }
    static void reserveChildren(Node &node, std::size_t count) { node.m_children.reserve(count); }
    static Node &append(Node &parent, std::unique_ptr<Node> child)
    {
        child->m_parent = &parent;
        parent.m_children.push_back(std::move(child));
        return *parent.m_children.back();
    }
};

namespace detail {

// Walks the nodes below `top` in document order. `enter(node)` is called on the way down and
// returns whether to go into the node's children; `leave(node)` follows after the children of
// each node that was entered that way.
template <typename Enter, typename Leave>
void walkBelow(const Node &top, Enter &&enter, Leave &&leave)
{
    struct Frame {
        const Node *node;
        std::size_t next;
    };
    std::vector<Frame> stack;
    stack.push_back({&top, 0});
    while (!stack.empty()) {
        Frame &frame = stack.back();
        const auto &children = frame.node->children();
        if (frame.next == children.size()) {
            const Node *done = frame.node;
            stack.pop_back();
            if (!stack.empty())
                leave(*done);
            continue;
        }
        const Node *child = children[frame.next++].get();
        if (enter(*child))
            stack.push_back({child, 0});
    }
}

// The same walk over `top` itself and everything below it.
template <typename Enter, typename Leave>
void walkFrom(const Node &top, Enter &&enter, Leave &&leave)
{
    if (!enter(top))
        return;
    walkBelow(top, enter, leave);
    leave(top);
}

// Calls `visit(element)` for each element below `top` in document order until it returns true.
template <typename Visit>
void forEachElementBelow(const Node &top, Visit &&visit)
{
    bool stopped = false;
    walkBelow(
        top,
        [&](const Node &node) {
            if (stopped)
                return false;
            if (node.isElement() && visit(node))
                stopped = true;
            return !stopped && !node.children().empty();
        },
        [](const Node &) {});
}

// Attribute names compare without regard to ASCII case.
inline bool sameAttributeName(QStringView a, QStringView b)
{
    // Case folding maps one UTF-16 unit to one, so names of different lengths never match;
    // most names differ in length, and the parser's are in lower case like the callers'.
    return a.size() == b.size() && (a == b || a.compare(b, Qt::CaseInsensitive) == 0);
}

inline const Attribute *findAttribute(const QList<Attribute> &attributes, QStringView name)
{
    for (const Attribute &attribute : attributes) {
        if (sameAttributeName(attribute.name, name))
            return &attribute;
    }
    return nullptr;
}

// HTML's white space: space, tab, line feed, carriage return, form feed.
inline bool isAsciiWhitespace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

template <std::size_t N>
bool isOneOf(QStringView tag, const QStringView (&tags)[N])
{
    return std::find(std::begin(tags), std::end(tags), tag) != std::end(tags);
}

bool isVoidElement(QStringView tag);
// HTML elements whose text the parser takes as it stands, so the serialiser writes it
// unescaped. Not noscript: the parser runs without scripting, so its content is markup.
bool isRawTextElement(QStringView tag);
// The same two questions of an element, whose namespace decides: foreign elements are
// neither void nor raw text.
bool isVoid(const Node &element);
bool holdsRawText(const Node &element);

// Text escaped for element content (&, <, >, no-break space) or for a double-quoted attribute
// value (&, ", <, >, no-break space).
void appendEscaped(QString &out, QStringView text, bool inAttribute);
void appendStartTag(QString &out, const QString &tag, const QList<Attribute> &attributes);
void appendEndTag(QString &out, const QString &tag);

// The UTF-8 markup changed so that its elements nest no deeper than `limit` below the
// document's <body> (depth_guard.cpp), or nothing when they never do.
std::optional<QByteArray> limitNesting(const QByteArray &markup, int limit);

} // namespace detail
} // namespace kelmor::html
