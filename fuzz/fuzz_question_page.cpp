// The question page parser on any markup: one question block as an attempt reply carries it.
// The runs give each input a time limit (-timeout), so a page that makes it slow fails too.

#include "features/elearning/quiz/moodle_question_parser.h"

using namespace kelmor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QuizQuestion question;
    question.slot = 1;
    question.html = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const ParsedQuestion parsed = MoodleQuestionParser::parseQuestion(question);
    (void)parsed;
    return 0;
}
