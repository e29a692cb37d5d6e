// The question page parser on any markup: one question block as an attempt reply carries it,
// and the same block as a review carries it, made into its card's rich text. The runs give
// each input a time limit (-timeout), so a page that makes either slow fails too.

#include "features/elearning/quiz/moodle_question_parser.h"
#include "features/elearning/quiz/quiz_review_text.h"

using namespace kelmor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QuizQuestion question;
    question.slot = 1;
    question.html = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const ParsedQuestion parsed = MoodleQuestionParser::parseQuestion(question);
    (void)parsed;
    const QString reviewed = quizReviewRichText(question.html, QStringLiteral("#eeeeee"), QStringLiteral("#ddffdd"),
                                                {QStringLiteral("#00aa00"), QStringLiteral("#cc0000"), QStringLiteral("#ffaa00")});
    (void)reviewed;
    return 0;
}
