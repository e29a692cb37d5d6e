#pragma once

// The stored form of a teacher's unfinished or just-published grade for one attempt, and
// the rules every grading step shares for the grade field, the grade's precision and the
// comment.

#include "core/json/json.h"
#include "core/network/models/model_error.h"
#include "core/time/date_time.h"
#include "teacher_app/data/teacher_grading.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace kelmor::teacher {

enum class TeacherGradeDraftState {
    draft,     // editable, nothing sent
    uncertain, // a save was tried with the attempted values; Moodle not yet seen holding them
    confirmed, // a read-back showed exactly the attempted grade, comment and scale
};

// "draft", "uncertain", "confirmed": also the stored form.
QString nameOf(TeacherGradeDraftState state);

struct TeacherGradeDraft {
    static constexpr qsizetype kMaxGradeInputLength = 64;
    static constexpr qsizetype kMaxCommentLength = 10000;

    TeacherGradeTarget target;
    QString gradeInput; // as typed
    QString comment;    // as typed
    std::optional<QString> baselineFingerprint;
    std::optional<TeacherGradeScale> baselineScale;
    qint64 revision = 1;
    TeacherGradeDraftState state = TeacherGradeDraftState::draft;
    DateTime savedAt; // UTC
    std::optional<double> attemptedGrade;
    std::optional<QString> attemptedComment;
    std::optional<QString> attemptedScaleFingerprint;

    std::optional<double> parsedGrade() const;

    // {"version": 1, "target", "gradeInput", "comment", "baselineFingerprint" (null for
    // none), "baselineScale" (left out without one), "revision", "state", "savedAt" (UTC
    // ISO-8601 with milliseconds, microseconds when not zero, "Z"), "attemptedGrade" and
    // "attemptedComment" (null for none), "attemptedScaleFingerprint" (left out without one)}.
    Json toJson() const;
    // Fails with the format error "Неизвестный формат черновика оценки." for another
    // version and "Не удалось прочитать состояние оценки." for an unknown state, a revision
    // below 1 or an uncertain or confirmed draft without its attempted grade and comment;
    // with a type error for a member of the wrong kind.
    static ModelResult<TeacherGradeDraft> fromJson(const Json &object);
};

// The grade field's text as a number: an optional sign, ASCII digits with "." or "," as the
// decimal separator (",5", "7," and "4,5" read), no exponent, no grouping; white space and
// byte-order marks around it ignored. Nothing for anything else or a value that is not finite.
std::optional<double> parseTeacherGradeInput(QStringView text);

// Finite, of magnitude at most 99999.99999 and with at most five decimals.
bool teacherGradeHasSupportedPrecision(double value);

// Line ends as line feeds, white space and byte-order marks trimmed at both ends.
QString normalizeTeacherGradeComment(QStringView text);

// `text` without the white space (Unicode) and byte-order marks at both ends.
QString teacherTrimmed(QStringView text);

} // namespace kelmor::teacher
