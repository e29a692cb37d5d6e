#pragma once

#include <QString>

namespace kelmor {

// Matches cabinet subjects to Moodle courses by name. Its name normalisation is also the
// common key of subjects across the application (course links, lesson assessments).
class SubjectCourseMatcher {
public:
    // Lower case, "ё" as "е", academic-year tags such as "(2023/2024)" and the
    // punctuation «»"“”().,:;!?–—- as blanks, every run of white space as one blank,
    // trimmed.
    static QString normalize(const QString &text);
    // The key a subject is known by: normalize(name).
    static QString subjectKey(const QString &name) { return normalize(name); }
};

} // namespace kelmor
