/*
 * Reads the HTML of one quiz question into a ParsedQuestion. parseQuestion parses the page, has
 * PageParts gather its controls and kind classes in one walk, and picks the reader that fits:
 * matching, cloze, radios, checkboxes, text input or textarea. The readers fill the options, field
 * names and present answers from borrowed nodes, so the document has to outlive them all.
 * readCloze also changes the document, putting markers in place of the fields, and therefore reads
 * the question text again afterwards.
 */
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
    // The text keeps its inner markup, unlike labels and options, which textOf reduces to plain
    // text. A page without a text block gets a general title.
    return qtext ? qtext->innerHtml().trimmed() : u"Вопрос"_s;
}

// The first label of the page for each id, indexed once per page: looking each choice's label
// up in the whole page would take time growing with the square of the number of choices. The
// ids come from the page, so they are matched as values, never spliced into selector text.
class Labels {
public:
    explicit Labels(const QList<const Node *> &labels)
    {
        m_first.reserve(labels.size());
        for (const Node *label : labels) {
            const QString id = label->attribute(u"for");
            // QHash::insert would replace an earlier entry; the test lets the first label for an
            // id win.
            if (!m_first.contains(id))
                m_first.insert(id, label);
        }
    }

    // The text of the first label for the input's id, or nothing.
    std::optional<QString> of(const Node *input) const
    {
        // An input without an id must not be looked up: it could otherwise be given the label
        // whose "for" is empty.
        if (m_first.isEmpty() || !input->hasAttribute(u"id"))
            return std::nullopt;
        const auto found = m_first.constFind(input->attribute(u"id"));
        return found != m_first.cend() ? std::optional<QString>(textOf(*found)) : std::nullopt;
    }

private:
    // The nodes belong to the document, so this index is valid only as long as the document is.
    QHash<QString, const Node *> m_first;
};

// Everything the parser looks for in a page, gathered in one walk over it: a page with tens of
// thousands of choices is walked once, not once per question.
struct PageParts {
    // Not const like the other nodes, because readCloze replaces fields inside it.
    Node *qtext = nullptr;
    QList<const Node *> hiddenInputs;
    // The first block of each question kind (`.que.<kind>`).
    const Node *matching = nullptr;
    bool cloze = false;
    bool multichoice = false;
    bool truefalse = false;
    bool shortanswer = false;
    bool numerical = false;
    bool essay = false;
    QList<const Node *> radios;
    QList<const Node *> checkboxes;
    const Node *textInput = nullptr;
    const Node *textarea = nullptr;
    QList<const Node *> labels; // with a "for"

    explicit PageParts(const html::Document &document)
    {
        for (Node *node : document.querySelectorAll(u"input, textarea, label[for], .qtext, .que"))
            take(node);
    }

private:
    void take(Node *node)
    {
        if (!qtext && node->hasClass(u"qtext"))
            qtext = node;
        if (node->hasClass(u"que")) {
            if (!matching && node->hasClass(u"matching"))
                matching = node;
            // The flags add up over all question blocks, and one block may set several. Which kind
            // wins is settled by the order of the tests in parseQuestion.
            cloze = cloze || node->hasClass(u"cloze");
            multichoice = multichoice || node->hasClass(u"multichoice");
            truefalse = truefalse || node->hasClass(u"truefalse");
            shortanswer = shortanswer || node->hasClass(u"shortanswer");
            numerical = numerical || node->hasClass(u"numerical");
            essay = essay || node->hasClass(u"essay");
        }
        if (node->isElement(u"input")) {
            // Inputs of other types, such as submit buttons, are left out. Of the text inputs the
            // first is kept, since a short answer is read from one field.
            const QString type = node->attribute(u"type");
            if (type == u"hidden")
                hiddenInputs.append(node);
            else if (type == u"radio")
                radios.append(node);
            else if (type == u"checkbox")
                checkboxes.append(node);
            else if (type == u"text" && !textInput)
                textInput = node;
        } else if (node->isElement(u"textarea")) {
            if (!textarea)
                textarea = node;
        } else if (node->isElement(u"label") && node->hasAttribute(u"for")) {
            labels.append(node);
        }
    }
};

// A leading choice letter ("a. ", "Б. ") of a Latin or Cyrillic alphabet, in any case.
QString withoutChoiceLetter(const QString &label)
{
    // "a. Paris" becomes "Paris", while "3. Paris" and "ab. Paris" stay whole. The shortest label
    // that can match has three characters: the letter, the dot and one white space.
    static const QRegularExpression letter(u"^[a-zа-я]\\.\\s+"_s, QRegularExpression::CaseInsensitiveOption
                                                                       | QRegularExpression::UseUnicodePropertiesOption);
    // Most labels are settled by their first characters: the expression only sees the few
    // that could match in a way these tests do not follow (a letter that folds into the two
    // alphabets, as the Kelvin sign into k, white space beyond ASCII).
    if (label.size() < 3 || label[1] != u'.')
        return label;
    const char16_t first = label[0].unicode();
    const bool plainLetter = (first >= u'a' && first <= u'z') || (first >= u'A' && first <= u'Z')
                             || (first >= u'а' && first <= u'я') || (first >= u'А' && first <= u'Я');
    if (!plainLetter) {
        // These few go to the expression, which decides. "ё. да" is such a case: the letter is
        // Cyrillic but lies outside а-я, so the label comes back unchanged.
        const bool mayFold = first == 0x017F || first == 0x212A || (first >= 0x0400 && first <= 0x04FF)
                             || (first >= 0x1C80 && first <= 0x1C8F);
        if (!mayFold)
            return label;
        QString text = label;
        return text.remove(letter);
    }
    // The range from tab to carriage return also holds line feed, vertical tab and form feed,
    // which \s matches too.
    const auto isAsciiSpace = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    // Starts behind the letter and the dot. In "a.  Rome" it moves from 2 to 4 and "Rome" is left;
    // in "a.Rome" it stays at 2, so the label is returned whole.
    qsizetype end = 2;
    while (end < label.size() && isAsciiSpace(label[end].unicode()))
        ++end;
    // The next character may be white space beyond ASCII, such as a no-break space, which \s
    // matches but the loop above does not. The expression then does the whole removal.
    if (end < label.size() && label[end].unicode() >= 0x80 && !label[end].isLetterOrNumber()) {
        QString text = label;
        return text.remove(letter);
    }
    return end == 2 ? label : label.sliced(end);
}

ParsedQuestionOption optionOf(const Node *option)
{
    return ParsedQuestionOption{option->attribute(u"value"), textOf(option), option->hasAttribute(u"selected")};
}

// The caller must have found at least one radio, as the first one is read without a test. A
// checked radio with value "2" and the label "b. Rome" gives the option "2", "Rome" when letters
// are stripped, and "2" as the present answer.
void readRadios(const PageParts &page, ParsedQuestion &parsed, bool stripLetters)
{
    const Labels labels(page.labels);
    // The radios are treated as one group that shares a single field, so the first one's name
    // serves for all of them.
    parsed.answerFieldName = page.radios.first()->attribute(u"name");
    parsed.options.reserve(page.radios.size());
    for (const Node *radio : page.radios) {
        // Without a value there is no answer to choose, and without an id no label can be matched.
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

// Here each box is a field of its own, so the option's value holds the box's name, and
// answerFieldName and currentValue stay unset. A reader of multiChoice options has to treat them
// differently from radio options.
void readCheckboxes(const PageParts &page, ParsedQuestion &parsed, bool multichoiceBlock)
{
    const Labels labels(page.labels);
    for (const Node *box : page.checkboxes) {
        if (!box->hasAttribute(u"name") || !box->hasAttribute(u"id"))
            continue;
        const QString name = box->attribute(u"name");
        QString label;
        if (multichoiceBlock) {
            // The label falls back to the box's value, or to "1" without one. Outside a
            // multichoice block the fallback is the field name, and no letter is stripped.
            const QString fallback = box->hasAttribute(u"value") ? box->attribute(u"value") : u"1"_s;
            label = withoutChoiceLetter(labels.of(box).value_or(fallback));
        } else {
            label = labels.of(box).value_or(name);
        }
        parsed.options.append({name, label, box->hasAttribute(u"checked")});
    }
    // Set here because both callers want the same type; readRadios leaves it to its callers, as
    // true/false questions use it too.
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
    // The choices are read from the first select of the block alone and serve for all rows.
    if (const Node *select = block->querySelector(u"select")) {
        for (const Node *option : select->querySelectorAll(u"option")) {
            const QString value = option->attribute(u"value");
            // Entries that stand for no choice are not offered as answers.
            if (value.isEmpty() || value == u"0" || value == u"-1")
                continue;
            parsed.options.append(optionOf(option));
        }
    }
    for (const Node *row : block->querySelectorAll(u"table.answer tr")) {
        const Node *cell = row->querySelector(u"td.text");
        const Node *select = row->querySelector(u"select");
        // A row lacking either the text cell or the select, such as a heading, is no pair to
        // match.
        if (!cell || !select)
            continue;
        // Stays empty when no option is marked as selected, which means that the row is not
        // answered yet.
        QString chosen;
        for (const Node *option : select->querySelectorAll(u"option")) {
            if (option->hasAttribute(u"selected")) {
                chosen = option->attribute(u"value");
                break;
            }
        }
        // Moodle's "Выбрать..." entry (0 or -1) is no choice.
        if (chosen == u"0" || chosen == u"-1")
            chosen.clear();
        parsed.matchingRows.append({textOf(cell), select->attribute(u"name"), chosen});
    }
    parsed.displayType = QuestionDisplayType::matching;
}

void readCloze(Node *qtext, ParsedQuestion &parsed)
{
    if (qtext) {
        // Each named field becomes a marker at its place in the text. An input named "q3_a" that
        // holds "7" is kept as a field with the value "7", and the text shows "{input:q3_a}"
        // there.
        for (Node *field : qtext->querySelectorAll(u"input[type=\"text\"], select")) {
            const QString name = field->attribute(u"name");
            // A field without a name could not be tied to its marker or its answer, so it is left
            // as it is.
            if (name.isEmpty())
                continue;
            if (field->isElement(u"input")) {
                parsed.clozeFields.append({name, field->attribute(u"value"), {}});
                field->replaceWithText(u"{input:"_s + name + u'}');
            } else if (field->isElement(u"select")) {
                ClozeSubQuestion sub{name, {}, {}};
                // The options and the value are read before replaceWithText takes the select out
                // of the text.
                for (const Node *option : field->querySelectorAll(u"option")) {
                    sub.options.append(optionOf(option));
                    // If several options are marked, the last one counts; with none the value
                    // stays empty.
                    if (option->hasAttribute(u"selected"))
                        sub.value = option->attribute(u"value");
                }
                parsed.clozeFields.append(sub);
                field->replaceWithText(u"{select:"_s + name + u'}');
            }
        }
    }
    // Read again because parseQuestion took the text before the fields were replaced; that first
    // reading still holds the raw controls.
    parsed.text = questionText(qtext);
    parsed.displayType = QuestionDisplayType::cloze;
}

} // namespace

ParsedQuestion MoodleQuestionParser::parseQuestion(const QuizQuestion &question)
{
    // Owns all nodes that PageParts, Labels and the readers point to, so it has to live until the
    // end of this method.
    const std::unique_ptr<html::Document> document = html::parse(question.html);
    const html::Document &doc = *document;
    ParsedQuestion parsed;
    parsed.slot = question.slot;

    const PageParts page(doc);
    Node *qtext = page.qtext;
    parsed.text = questionText(qtext);
    // Collected for every kind of question, before the kind is known.
    for (const Node *hidden : page.hiddenInputs) {
        if (hidden->hasAttribute(u"name"))
            parsed.hiddenFields.set(hidden->attribute(u"name"), hidden->attribute(u"value"));
    }

    const Node *matching = page.matching;
    const bool hasRadio = !page.radios.isEmpty();
    const bool hasCheckbox = !page.checkboxes.isEmpty();
    const Node *textInput = page.textInput;
    const Node *textarea = page.textarea;

    // Matching and cloze come first because their blocks hold ordinary controls as well: a cloze
    // page with a text input would otherwise end up as a short answer.
    if (matching) {
        readMatching(matching, parsed);
    } else if (page.cloze) {
        readCloze(qtext, parsed);
    } else if (!page.multichoice && !page.truefalse) {
        // A kind named by the page goes before a guess from its controls. If both classes occur,
        // numerical wins. The type is set even when the expected input is absent; the field name
        // then stays empty.
        if (page.shortanswer || page.numerical) {
            parsed.displayType = page.numerical ? QuestionDisplayType::numerical : QuestionDisplayType::shortAnswer;
            if (textInput)
                readTextInput(textInput, parsed);
        } else if (page.essay) {
            parsed.displayType = QuestionDisplayType::essay;
            if (textarea)
                readTextarea(textarea, parsed);
        } else if (hasRadio) {
            // The page names no known kind here, so the type follows from the controls: radios
            // first, then checkboxes, a text input and a textarea. A leading "a. " is kept, since
            // it may belong to the answer itself.
            readRadios(page, parsed, false);
            parsed.displayType = QuestionDisplayType::singleChoice;
        } else if (hasCheckbox) {
            readCheckboxes(page, parsed, false);
        } else if (textInput) {
            parsed.displayType = QuestionDisplayType::shortAnswer;
            readTextInput(textInput, parsed);
        } else if (textarea) {
            parsed.displayType = QuestionDisplayType::essay;
            readTextarea(textarea, parsed);
        }
    } else if (hasRadio) {
        // The block is multichoice or true/false here, so the leading letters are numbering and
        // are stripped.
        readRadios(page, parsed, true);
        parsed.displayType = page.truefalse ? QuestionDisplayType::trueFalse : QuestionDisplayType::singleChoice;
    } else if (hasCheckbox) {
        readCheckboxes(page, parsed, true);
    }
    // When no branch found a control to read, displayType keeps its default, and the result still
    // carries the slot, the text and the hidden fields.
    return parsed;
}

} // namespace kelmor
