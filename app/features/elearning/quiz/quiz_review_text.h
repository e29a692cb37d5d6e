#pragma once
// A reviewed quiz question's HTML, as the site sends it, made into the rich text of its card.

#include <QString>

namespace kelmor {

// The colours of the ticks and crosses by a reviewed question's answers; none: the text's.
struct QuizReviewInks {
    QString right;
    QString wrong;
    QString partial;
};

// A reviewed question's HTML as QML rich text: the answers the review shows read-only (a
// ticked or empty box, a field's or a list's value, an essay's text) with the site's ticks
// and crosses by them, the controls that still take input, headings meant for screen
// readers and the question's header dropped, the outcome, the comment and the right answer
// set apart as tinted blocks.
QString quizReviewRichText(const QString &html, const QString &softColour, const QString &greenSoftColour,
                           const QuizReviewInks &inks = {});

} // namespace kelmor
