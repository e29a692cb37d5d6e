/*
 * Reduces course markup to the elements and few attributes a reader needs, and refuses downloads
 * that are not material. A downloaded document passes the size, encoding, JSON and sign-in checks
 * in turn, and only then is its text cleaned. Cleaning parses the markup into a tree, takes out
 * whole elements, rebuilds the attributes of those left and writes the tree back as HTML. Plain
 * text is taken from the cleaned HTML, so both forms drop the same content.
 */
#include "teacher_app/data/teacher_material_html.h"

#include "core/html/html.h"
#include "core/html/selector.h"
#include "teacher_app/data/teacher_urls.h"

#include <QList>
#include <QStringDecoder>

#include <vector>

namespace kelmor::teacher {

namespace {

// Every element below `root`, in document order.
QList<html::Node *> materialElements(const html::Node &root)
{
    QList<html::Node *> elements;
    // An explicit stack replaces recursion, so deeply nested markup cannot exhaust the call stack
    // here. Children go on in reverse so that the first is popped first: for a holding b, followed
    // by c, the result is a, b, c.
    std::vector<const html::Node *> pending{&root};
    while (!pending.empty()) {
        const html::Node *node = pending.back();
        pending.pop_back();
        if (node != &root && node->isElement())
            elements.append(const_cast<html::Node *>(node));
        const auto &children = node->children();
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.push_back(child->get());
    }
    return elements;
}

// The address an attribute may keep, or nothing.
std::optional<QString> materialAddress(const QString &value)
{
    const std::optional<QUrl> url = teacherStrippedUrl(value);
    if (!url)
        return std::nullopt;
    const QString scheme = url->scheme().toLower();
    // A relative address has no scheme and is kept; "mailto:" or "data:" gives nothing.
    if (!scheme.isEmpty() && scheme != u"https" && scheme != u"http")
        return std::nullopt;
    return url->toString(QUrl::FullyEncoded);
}

} // namespace

QString teacherMaterialHtml(QStringView markup)
{
    // Nothing to parse: most of a course's sections and modules have no text, and a reply
    // may list thousands of them.
    if (markup.size() > html::kMaxMarkupLength || markup.isEmpty())
        return QString();
    const std::unique_ptr<html::Document> fragment = html::parseFragment(markup);
    const QList<html::Node *> removed = fragment->querySelectorAll(
        u"script,style,iframe,object,embed,form,input,button,link,meta,svg");
    for (html::Node *node : removed)
        node->remove();

    for (html::Node *element : materialElements(fragment->root())) {
        // The list is held apart from the element because the old values are still read after
        // every attribute is removed.
        const QList<html::Attribute> attributes = element->attributes();
        for (const html::Attribute &attribute : attributes)
            element->removeAttribute(attribute.name);
        for (const QStringView name : {QStringView(u"href"), QStringView(u"src")}) {
            for (const html::Attribute &attribute : attributes) {
                if (attribute.name.compare(name, Qt::CaseInsensitive) != 0)
                    continue;
                if (const std::optional<QString> address = materialAddress(attribute.value))
                    element->setAttribute(name, *address);
                // The first match decides, even when its address was refused; the element then
                // stays without that attribute.
                break;
            }
        }
        if (element->isElement(u"img")) {
            // The default stands only when there is no alt at all; an empty alt is kept as it is.
            QString alt = QStringLiteral("Иллюстрация");
            for (const html::Attribute &attribute : attributes) {
                if (attribute.name.compare(u"alt", Qt::CaseInsensitive) == 0) {
                    alt = attribute.value;
                    break;
                }
            }
            element->setAttribute(u"alt", alt);
        }
    }
    return fragment->root().innerHtml();
}

QString teacherMaterialText(QStringView markup)
{
    const QString safe = teacherMaterialHtml(markup);
    return html::parseFragment(safe)->root().textContent();
}

QString teacherMaterialDocumentTooLarge()
{
    // The size is written out here, so it must change together with kTeacherMaterialDocumentLimit.
    return QStringLiteral("Текст материала больше 2 МБ.");
}

TeacherResult<QString> teacherMaterialDocument(const QByteArray &bytes)
{
    using R = TeacherResult<QString>;
    // Checked before decoding, on bytes rather than characters; exactly 2097152 bytes still pass.
    if (bytes.size() > kTeacherMaterialDocumentLimit)
        return R::fail(TeacherFailure::state(teacherMaterialDocumentTooLarge()));
    // Stateless makes a sequence cut off at the end an error instead of waiting for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens on conversion to QString, so the type must stay explicit for hasError to
    // see the outcome.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return R::fail(TeacherFailure::format(QStringLiteral("Материал не в кодировке UTF-8.")));
    const QString notMaterial = QStringLiteral("Moodle вернул ошибку или форму входа вместо материала.");
    if (text.trimmed().startsWith(u'{'))
        return R::fail(ApiFailure(ApiFailureKind::contract, notMaterial));
    static const html::Selector refused(
        QStringLiteral("input[type=\"password\"], form[id=\"login\"], .errorcode, .errormessage"));
    const std::unique_ptr<html::Document> document = html::parse(text);
    // Must look at the uncleaned page: cleaning drops the forms, inputs, ids and classes this
    // selector matches.
    if (document->querySelector(refused))
        return R::fail(ApiFailure(ApiFailureKind::contract, notMaterial));
    return R::ok(teacherMaterialHtml(text));
}

} // namespace kelmor::teacher
