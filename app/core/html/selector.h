#pragma once

// The CSS selectors the toolkit answers: a type (`td`), one or more classes (`.que.matching`),
// attribute presence (`[checked]`) and exact value (`[type="hidden"]`, quoted with " or ', or
// a bare identifier), their compounds (`input[type="text"]`), the descendant combinator
// (`table.answer tr`) and groups (`input[type="text"], select`), whose matches come in one list
// in document order. CSS escapes work in names and values. Anything else (`*`, `#id`, `>`,
// pseudo-classes, other attribute operators) is a programming error: the constructor throws
// std::invalid_argument naming the selector and the place, never matching nothing in silence.
//
// Type and attribute names compare without regard to ASCII case; classes and attribute values
// compare exactly.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace kelmor::html {

class Node;

class Selector {
public:
    explicit Selector(QStringView text);
    // Elements of `tag` (any when empty) whose attribute `name` equals `value` exactly.
    static Selector attributeEquals(QStringView tag, QStringView name, QStringView value);

    bool matches(const Node &element) const;
    const QString &text() const { return m_text; }

private:
    struct AttributeTest {
        QString name;
        QString value;
        bool hasValue = false;
    };
    struct Compound {
        QString tag; // empty: any element
        QStringList classes;
        QList<AttributeTest> attributes;
    };
    // Compounds from the outermost ancestor to the subject, joined by descendant combinators.
    using Chain = QList<Compound>;

    Selector() = default;
    static bool matches(const Compound &compound, const Node &element);
    static bool matches(const Chain &chain, const Node &element);

    class Reader;

    QList<Chain> m_alternatives;
    QString m_text;
};

} // namespace kelmor::html
