#pragma once

// One question block of an attempt page turned into what the attempt screen draws: the
// kind of control, the text, the choices, the answer field and the hidden fields the site
// expects back. Works on the HTML alone and never fails on odd markup.

#include "features/elearning/quiz/moodle_quiz_models.h"

#include <QList>
#include <QString>

#include <optional>

namespace kelmor {

enum class QuestionDisplayType {
    singleChoice,
    multiChoice,
    trueFalse,
    matching,
    cloze,
    shortAnswer,
    numerical,
    essay,
    fallbackHtml,
};

struct ParsedQuestionOption {
    QString value; // the radio's value; for a checkbox, its field name
    QString label;
    bool checked = false;
    bool operator==(const ParsedQuestionOption &) const = default;
};

struct MatchingSubQuestion {
    QString stemText;
    QString fieldName; // empty when the row's list has no name
    QString value;     // the option the site shows as chosen, empty for none
    bool operator==(const MatchingSubQuestion &) const = default;
};

struct ClozeSubQuestion {
    QString fieldName;
    QString value;
    QList<ParsedQuestionOption> options; // empty for a text field
    bool operator==(const ClozeSubQuestion &) const = default;
};

struct ParsedQuestion {
    qint64 slot = 0;
    QuestionDisplayType displayType = QuestionDisplayType::fallbackHtml;
    QString text; // inner HTML of the question text; cloze fields as "{input:…}"/"{select:…}"
    QList<ParsedQuestionOption> options;
    std::optional<QString> answerFieldName;
    std::optional<QString> currentValue;
    OrderedTextMap hiddenFields;
    QList<MatchingSubQuestion> matchingRows;
    QList<ClozeSubQuestion> clozeFields;
    bool operator==(const ParsedQuestion &) const = default;
};

class MoodleQuestionParser {
public:
    static ParsedQuestion parseQuestion(const QuizQuestion &question);
};

} // namespace kelmor
