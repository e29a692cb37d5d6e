#include "features/elearning/quiz/quiz_review_text.h"

#include "core/html/html.h"
#include "core/html/rich_text.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace kelmor {

namespace {

constexpr char16_t kQuizBlockMarker = 0xE000;
constexpr int kQuizMaxStyledBlocks = 256;

bool isQuizBlockMarker(QChar c)
{
    return c.unicode() >= kQuizBlockMarker && c.unicode() < kQuizBlockMarker + kQuizMaxStyledBlocks;
}

// Takes the markers out of every text and attribute value of the tree: the parser decodes
// them from character references ("&#xE000;"), which the raw text never shows.
void quizReviewStripMarkers(html::Node &root)
{
    std::vector<html::Node *> pending{&root};
    while (!pending.empty()) {
        html::Node *node = pending.back();
        pending.pop_back();
        if (std::any_of(node->data().cbegin(), node->data().cend(), isQuizBlockMarker))
            node->setData(QString(node->data()).removeIf(isQuizBlockMarker));
        const QList<html::Attribute> attributes = node->attributes();
        for (const html::Attribute &attribute : attributes) {
            if (std::any_of(attribute.value.cbegin(), attribute.value.cend(), isQuizBlockMarker))
                node->setAttribute(attribute.name, QString(attribute.value).removeIf(isQuizBlockMarker));
        }
        for (const std::unique_ptr<html::Node> &child : node->children())
            pending.push_back(child.get());
    }
}

// `text` with each marker replaced by its block, in one pass that never reads a block's
// text twice: a block goes in at its first marker only, and a marker it holds is looked at
// where it stands. So the result is never longer than the text and the blocks together,
// whatever markers their texts hold.
QString quizReviewExpandMarkers(const QString &text, const QStringList &blocks)
{
    QString out;
    std::vector<bool> placed(std::size_t(blocks.size()), false);
    struct Reading {
        QStringView text;
        qsizetype at;
    };
    std::vector<Reading> reading{{text, 0}};
    while (!reading.empty()) {
        Reading &top = reading.back();
        const auto end = top.text.cend();
        const auto marker = std::find_if(top.text.cbegin() + top.at, end, isQuizBlockMarker);
        out.append(top.text.mid(top.at, marker - (top.text.cbegin() + top.at)));
        if (marker == end) {
            reading.pop_back();
            continue;
        }
        top.at = marker - top.text.cbegin() + 1;
        const auto index = std::size_t(marker->unicode() - kQuizBlockMarker);
        if (index < placed.size() && !placed[index]) {
            placed[index] = true;
            reading.push_back({blocks.at(qsizetype(index)), 0});
        }
    }
    return out;
}

QString quizReviewInk(const QString &colour, const QString &text)
{
    if (colour.isEmpty())
        return text;
    return QStringLiteral("<font color=\"") + colour + QStringLiteral("\">") + text + QStringLiteral("</font>");
}

// What the student left in a control of a reviewed question, as rich text. A review draws
// the answers as disabled boxes and read-only fields; a control that still takes input, a
// hidden one or a password is no answer and shows nothing.
std::optional<QString> quizReviewAnswer(const html::Node &control, const QString &softColour)
{
    if (!control.hasAttribute(u"disabled") && !control.hasAttribute(u"readonly"))
        return std::nullopt;
    const auto field = [&softColour](const QString &value) -> QString {
        const QString shown = value.trimmed().isEmpty() ? QStringLiteral("—") : value.toHtmlEscaped();
        return QStringLiteral("<span style=\"background-color:") + softColour + QStringLiteral("\">&nbsp;") + shown
               + QStringLiteral("&nbsp;</span>");
    };
    if (control.isElement(u"input")) {
        const QString type = control.attribute(u"type").trimmed().toLower();
        const bool checked = control.hasAttribute(u"checked");
        if (type == u"radio")
            return checked ? QStringLiteral("◉ ") : QStringLiteral("○ ");
        if (type == u"checkbox")
            return checked ? QStringLiteral("☑ ") : QStringLiteral("☐ ");
        if (type.isEmpty() || type == u"text" || type == u"number")
            return field(control.attribute(u"value"));
        return std::nullopt;
    }
    if (control.isElement(u"select")) {
        for (const html::Node *option : control.querySelectorAll(u"option")) {
            if (option->hasAttribute(u"selected"))
                return field(option->textContent().simplified());
        }
        return field({});
    }
    return field(control.textContent()).replace(u'\n', QStringLiteral("<br>"));
}

// The first words under `node`, or nothing.
html::Node *quizReviewFirstWords(const html::Node &node)
{
    for (const std::unique_ptr<html::Node> &child : node.children()) {
        if (child->isText() && !child->data().trimmed().isEmpty())
            return child.get();
        if (child->isElement()) {
            if (html::Node *words = quizReviewFirstWords(*child))
                return words;
        }
    }
    return nullptr;
}

// The element after `node` among its parent's children, past blank text.
html::Node *quizReviewNextElement(const html::Node &node)
{
    if (!node.parent())
        return nullptr;
    const std::vector<std::unique_ptr<html::Node>> &siblings = node.parent()->children();
    bool past = false;
    for (const std::unique_ptr<html::Node> &sibling : siblings) {
        if (sibling.get() == &node) {
            past = true;
        } else if (past && sibling->isElement()) {
            return sibling.get();
        } else if (past && !(sibling->isText() && sibling->data().trimmed().isEmpty())) {
            return nullptr;
        }
    }
    return nullptr;
}

// A tick or a cross a review sets by an answer, in its colour; nothing for another icon.
std::optional<QString> quizReviewMark(const html::Node &icon, const QuizReviewInks &inks)
{
    if (icon.hasClass(u"text-success"))
        return quizReviewInk(inks.right, QStringLiteral(" ✓"));
    if (icon.hasClass(u"text-danger"))
        return quizReviewInk(inks.wrong, QStringLiteral(" ✗"));
    if (icon.hasClass(u"text-warning"))
        return quizReviewInk(inks.partial, QStringLiteral(" ✓"));
    return std::nullopt;
}

} // namespace

QString quizReviewRichText(const QString &html, const QString &softColour, const QString &greenSoftColour,
                           const QuizReviewInks &inks)
{
    QString source = html;
    // The markers below stand for whole blocks; the question's own text never holds one.
    source.removeIf(isQuizBlockMarker);
    const std::unique_ptr<html::Document> document = html::parseFragment(source);
    if (!document)
        return {};
    quizReviewStripMarkers(document->root());
    // Moodle's headings for screen readers ("Текст вопроса") and the question's own header
    // ("Вопрос 1", its state and mark, which the card shows itself) are not part of the text.
    for (html::Node *hidden : document->querySelectorAll(u".accesshide, .visually-hidden, .sr-only, .info")) {
        if (!hidden->hasClass(u"info") || (hidden->parent() && hidden->parent()->hasClass(u"que")))
            hidden->remove();
    }
    QStringList rendered;
    // A box of an answer whose words stand in a block of their own (the site's answer
    // label) marks those words, so that both read on one line.
    for (html::Node *box : document->querySelectorAll(u"input")) {
        const QString type = box->attribute(u"type").trimmed().toLower();
        html::Node *label = type == u"radio" || type == u"checkbox" ? quizReviewNextElement(*box) : nullptr;
        html::Node *words = label && label->isElement(u"div") ? quizReviewFirstWords(*label) : nullptr;
        const std::optional<QString> mark = words ? quizReviewAnswer(*box, softColour) : std::nullopt;
        if (!mark)
            continue;
        words->setData(*mark + words->data());
        box->remove();
    }
    // The student's answers, and the marks by them, stand where the site draws them.
    for (html::Node *control : document->querySelectorAll(u"input, select, textarea, i.icon")) {
        if (rendered.size() >= kQuizMaxStyledBlocks || !control->parent())
            break;
        const std::optional<QString> shown =
            control->isElement(u"i") ? quizReviewMark(*control, inks) : quizReviewAnswer(*control, softColour);
        if (!shown)
            continue;
        control->replaceWithText(QString(QChar(char16_t(kQuizBlockMarker + rendered.size()))));
        rendered.append(*shown);
    }
    // Innermost first, so that an outer block holds the marker of an inner one.
    QList<html::Node *> blocks = document->querySelectorAll(u".qtext, .outcome, .comment, .rightanswer");
    std::reverse(blocks.begin(), blocks.end());
    for (html::Node *block : blocks) {
        if (rendered.size() >= kQuizMaxStyledBlocks || !block->parent())
            break;
        const QString inner = html::sanitizeForRichText(*block);
        QString wrapped;
        if (block->hasClass(u"qtext")) {
            wrapped = QStringLiteral("<div style=\"font-weight:500; margin-bottom:12px\">") + inner + QStringLiteral("</div>");
        } else if (block->hasClass(u"rightanswer")) {
            wrapped = QStringLiteral("<table width=\"100%\" cellpadding=\"10\" style=\"margin-top:8px; background-color:")
                      + greenSoftColour + QStringLiteral("\"><tr><td>") + inner + QStringLiteral("</td></tr></table>");
        } else {
            wrapped = QStringLiteral("<table width=\"100%\" cellpadding=\"10\" style=\"margin-top:12px; background-color:")
                      + softColour + QStringLiteral("\"><tr><td>") + inner + QStringLiteral("</td></tr></table>");
        }
        block->replaceWithText(QString(QChar(char16_t(kQuizBlockMarker + rendered.size()))));
        rendered.append(wrapped);
    }
    // Outer blocks were written last and hold the inner ones' markers.
    return quizReviewExpandMarkers(html::sanitizeForRichText(document->root()), rendered);
}

} // namespace kelmor
