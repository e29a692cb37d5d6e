#include "features/elearning/quiz/moodle_question_parser.h"

#include "core/html/html.h"

#include <QHash>
#include <QRegularExpression>

namespace kelmor {

using namespace Qt::StringLiterals;

namespace {

using html::Node;

QString textOf(const Node *node)
{
    return node->textContent().trimmed();
}

QString questionText(const Node *qtext)
{
    return qtext ? qtext->innerHtml().trimmed() : u"Вопрос"_s;
}

// The first label of the page for each id, read once per page: looking each choice's label up
// in the whole page would take time growing with the square of the number of choices. The ids
// come from the page, so they are matched as values, never spliced into selector text.
class Labels {
public:
    explicit Labels(const html::Document &document)
    {
        for (const Node *label : document.querySelectorAll(u"label[for]")) {
            const QString id = label->attribute(u"for");
            if (!m_first.contains(id))
                m_first.insert(id, label);
        }
    }

    // The text of the first label for the input's id, or nothing.
    std::optional<QString> of(const Node *input) const
    {
        if (!input->hasAttribute(u"id"))
            return std::nullopt;
        const auto found = m_first.constFind(input->attribute(u"id"));
        return found != m_first.cend() ? std::optional<QString>(textOf(*found)) : std::nullopt;
    }

private:
    QHash<QString, const Node *> m_first;
};

// A leading choice letter ("a. ", "Б. ") of a Latin or Cyrillic alphabet, in any case.
QString withoutChoiceLetter(const QString &label)
{
    static const QRegularExpression letter(u"^[a-zа-я]\\.\\s+"_s, QRegularExpression::CaseInsensitiveOption
                                                                       | QRegularExpression::UseUnicodePropertiesOption);
    QString text = label;
    return text.remove(letter);
}

ParsedQuestionOption optionOf(const Node *option)
{
    return ParsedQuestionOption{option->attribute(u"value"), textOf(option), option->hasAttribute(u"selected")};
}

void readRadios(const html::Document &document, ParsedQuestion &parsed, bool stripLetters)
{
    const Labels labels(document);
    const QList<Node *> radios = document.querySelectorAll(u"input[type=\"radio\"]");
    parsed.answerFieldName = radios.first()->attribute(u"name");
    for (const Node *radio : radios) {
        if (!radio->hasAttribute(u"value") || !radio->hasAttribute(u"id"))
            continue;
        const QString value = radio->attribute(u"value");
        QString label = labels.of(radio).value_or(value);
        if (stripLetters)
            label = withoutChoiceLetter(label);
        const bool checked = radio->hasAttribute(u"checked");
        parsed.options.append({value, label, checked});
        if (checked)
            parsed.currentValue = value;
    }
}

void readCheckboxes(const html::Document &document, ParsedQuestion &parsed, bool multichoiceBlock)
{
    const Labels labels(document);
    for (const Node *box : document.querySelectorAll(u"input[type=\"checkbox\"]")) {
        if (!box->hasAttribute(u"name") || !box->hasAttribute(u"id"))
            continue;
        const QString name = box->attribute(u"name");
        QString label;
        if (multichoiceBlock) {
            const QString fallback = box->hasAttribute(u"value") ? box->attribute(u"value") : u"1"_s;
            label = withoutChoiceLetter(labels.of(box).value_or(fallback));
        } else {
            label = labels.of(box).value_or(name);
        }
        parsed.options.append({name, label, box->hasAttribute(u"checked")});
    }
    parsed.displayType = QuestionDisplayType::multiChoice;
}

void readTextInput(const Node *input, ParsedQuestion &parsed)
{
    parsed.answerFieldName = input->attribute(u"name");
    parsed.currentValue = input->attribute(u"value");
}

void readTextarea(const Node *textarea, ParsedQuestion &parsed)
{
    parsed.answerFieldName = textarea->attribute(u"name");
    parsed.currentValue = textOf(textarea);
}

void readMatching(const Node *block, ParsedQuestion &parsed)
{
    if (const Node *select = block->querySelector(u"select")) {
        for (const Node *option : select->querySelectorAll(u"option")) {
            const QString value = option->attribute(u"value");
            if (value.isEmpty() || value == u"0" || value == u"-1")
                continue;
            parsed.options.append(optionOf(option));
        }
    }
    for (const Node *row : block->querySelectorAll(u"table.answer tr")) {
        const Node *cell = row->querySelector(u"td.text");
        const Node *select = row->querySelector(u"select");
        if (!cell || !select)
            continue;
        parsed.matchingRows.append({textOf(cell), select->attribute(u"name")});
    }
    parsed.displayType = QuestionDisplayType::matching;
}

void readCloze(Node *qtext, ParsedQuestion &parsed)
{
    if (qtext) {
        for (Node *field : qtext->querySelectorAll(u"input[type=\"text\"], select")) {
            const QString name = field->attribute(u"name");
            if (name.isEmpty())
                continue;
            if (field->isElement(u"input")) {
                parsed.clozeFields.append({name, field->attribute(u"value"), {}});
                field->replaceWithText(u"{input:"_s + name + u'}');
            } else if (field->isElement(u"select")) {
                ClozeSubQuestion sub{name, {}, {}};
                for (const Node *option : field->querySelectorAll(u"option")) {
                    sub.options.append(optionOf(option));
                    if (option->hasAttribute(u"selected"))
                        sub.value = option->attribute(u"value");
                }
                parsed.clozeFields.append(sub);
                field->replaceWithText(u"{select:"_s + name + u'}');
            }
        }
    }
    parsed.text = questionText(qtext);
    parsed.displayType = QuestionDisplayType::cloze;
}

} // namespace

ParsedQuestion MoodleQuestionParser::parseQuestion(const QuizQuestion &question)
{
    const std::unique_ptr<html::Document> document = html::parse(question.html);
    const html::Document &doc = *document;
    ParsedQuestion parsed;
    parsed.slot = question.slot;

    Node *qtext = doc.querySelector(u".qtext");
    parsed.text = questionText(qtext);
    for (const Node *hidden : doc.querySelectorAll(u"input[type=\"hidden\"]")) {
        if (hidden->hasAttribute(u"name"))
            parsed.hiddenFields.set(hidden->attribute(u"name"), hidden->attribute(u"value"));
    }

    const Node *matching = doc.querySelector(u".que.matching");
    const Node *cloze = doc.querySelector(u".que.cloze");
    const Node *multichoice = doc.querySelector(u".que.multichoice");
    const Node *truefalse = doc.querySelector(u".que.truefalse");
    const Node *shortanswer = doc.querySelector(u".que.shortanswer");
    const Node *numerical = doc.querySelector(u".que.numerical");
    const Node *essay = doc.querySelector(u".que.essay");

    const bool hasRadio = doc.querySelector(u"input[type=\"radio\"]") != nullptr;
    const bool hasCheckbox = doc.querySelector(u"input[type=\"checkbox\"]") != nullptr;
    const Node *textInput = doc.querySelector(u"input[type=\"text\"]");
    const Node *textarea = doc.querySelector(u"textarea");

    if (matching) {
        readMatching(matching, parsed);
    } else if (cloze) {
        readCloze(qtext, parsed);
    } else if (!multichoice && !truefalse) {
        if (shortanswer || numerical) {
            parsed.displayType = numerical ? QuestionDisplayType::numerical : QuestionDisplayType::shortAnswer;
            if (textInput)
                readTextInput(textInput, parsed);
        } else if (essay) {
            parsed.displayType = QuestionDisplayType::essay;
            if (textarea)
                readTextarea(textarea, parsed);
        } else if (hasRadio) {
            readRadios(doc, parsed, false);
            parsed.displayType = QuestionDisplayType::singleChoice;
        } else if (hasCheckbox) {
            readCheckboxes(doc, parsed, false);
        } else if (textInput) {
            parsed.displayType = QuestionDisplayType::shortAnswer;
            readTextInput(textInput, parsed);
        } else if (textarea) {
            parsed.displayType = QuestionDisplayType::essay;
            readTextarea(textarea, parsed);
        }
    } else if (hasRadio) {
        readRadios(doc, parsed, true);
        parsed.displayType = truefalse ? QuestionDisplayType::trueFalse : QuestionDisplayType::singleChoice;
    } else if (hasCheckbox) {
        readCheckboxes(doc, parsed, true);
    }
    return parsed;
}

} // namespace kelmor
