#pragma once

// How one Moodle assignment is graded: the method, whether its criteria can be shown, and
// for a rubric or a marking guide the criteria with their levels or maximum scores and
// the frequent comments. Every record is built through its validating factory, so a
// record that exists is consistent and bounded in size whichever path built it (the
// loader from Moodle's answers, or the vault's saved JSON copy).

#include "core/json/json.h"
#include "core/time/date_time.h"
#include "teacher_app/data/teacher_failure.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kelmor::teacher {

// The value names are the JSON forms.
enum class TeacherGradingMethod { unknown, simple, rubric, guide, unsupported };
enum class TeacherGradingDefinitionState { ready, simple, draft, unavailable, unsupported };

QString nameOf(TeacherGradingMethod method);
QString nameOf(TeacherGradingDefinitionState state);

class TeacherRubricLevel {
public:
    // id above zero, a finite score; else a format error "Некорректный уровень рубрики.".
    static TeacherResult<TeacherRubricLevel> create(qint64 id, double score, QString description);
    // Strict: "id" an integer, "score" any number, "description" a text.
    static TeacherResult<TeacherRubricLevel> fromJson(const Json &object);
    Json toJson() const;

    qint64 id() const { return m_id; }
    double score() const { return m_score; }
    const QString &description() const { return m_description; }
    bool operator==(const TeacherRubricLevel &other) const = default;

private:
    TeacherRubricLevel() = default;
    qint64 m_id = 0;
    double m_score = 0;
    QString m_description;
};

class TeacherGradingCriterion {
public:
    static constexpr int kMaxLevels = 128;

    struct Fields {
        qint64 id = 0;
        QString title;
        QString description;
        QString markerDescription;
        std::optional<double> maxScore;
        std::vector<TeacherRubricLevel> levels;
    };
    // id above zero, a title not blank, at most 128 levels with distinct ids, a present
    // maximum score finite and not negative; else "Некорректный критерий оценивания.".
    static TeacherResult<TeacherGradingCriterion> create(Fields fields);
    static TeacherResult<TeacherGradingCriterion> fromJson(const Json &object);
    Json toJson() const;

    qint64 id() const { return m_fields.id; }
    const QString &title() const { return m_fields.title; }
    const QString &description() const { return m_fields.description; }
    const QString &markerDescription() const { return m_fields.markerDescription; }
    const std::optional<double> &maxScore() const { return m_fields.maxScore; }
    const std::vector<TeacherRubricLevel> &levels() const { return m_fields.levels; }
    bool operator==(const TeacherGradingCriterion &other) const;

private:
    explicit TeacherGradingCriterion(Fields fields) : m_fields(std::move(fields)) {}
    Fields m_fields;
};

class TeacherGradingDefinition {
public:
    static constexpr int kMaxCriteria = 128;
    static constexpr int kMaxComments = 256;
    static constexpr qsizetype kMaxText = 131072;
    static constexpr qsizetype kMaxTotalText = 524288;
    static constexpr int kMaxTotalLevels = 4096;

    struct Fields {
        qint64 courseId = 0;
        qint64 assignmentId = 0;
        qint64 moduleId = 0;
        TeacherGradingMethod method = TeacherGradingMethod::unknown;
        TeacherGradingDefinitionState state = TeacherGradingDefinitionState::unavailable;
        QString name;
        QString description;
        QString message;
        std::optional<qint64> definitionId;
        std::optional<DateTime> modifiedAt;
        std::vector<TeacherGradingCriterion> criteria;
        QStringList frequentComments;
        bool fromCache = false;
        std::optional<DateTime> savedAt;
    };
    // Validates in a fixed order, the first failure winning: the ids and counts ("Некорректное
    // определение оценивания."), what a ready or another state may hold (the same text),
    // the criteria against the method ("Критерии не соответствуют методу оценивания."), the
    // texts' and levels' size ("Определение оценивания слишком большое.").
    static TeacherResult<TeacherGradingDefinition> create(Fields fields);
    // Strict reading of toJson's form; fromCache false and no savedAt.
    static TeacherResult<TeacherGradingDefinition> fromJson(const Json &object);
    // The members in their fixed order; fromCache and savedAt are never written.
    Json toJson() const;
    // The same record served from its saved copy of `savedAt`.
    TeacherResult<TeacherGradingDefinition> asCached(const DateTime &savedAt) const;

    const Fields &fields() const { return m_fields; }
    qint64 courseId() const { return m_fields.courseId; }
    qint64 assignmentId() const { return m_fields.assignmentId; }
    qint64 moduleId() const { return m_fields.moduleId; }
    TeacherGradingMethod method() const { return m_fields.method; }
    TeacherGradingDefinitionState state() const { return m_fields.state; }
    const QString &name() const { return m_fields.name; }
    const QString &description() const { return m_fields.description; }
    const QString &message() const { return m_fields.message; }
    const std::optional<qint64> &definitionId() const { return m_fields.definitionId; }
    const std::optional<DateTime> &modifiedAt() const { return m_fields.modifiedAt; }
    const std::vector<TeacherGradingCriterion> &criteria() const { return m_fields.criteria; }
    const QStringList &frequentComments() const { return m_fields.frequentComments; }
    bool fromCache() const { return m_fields.fromCache; }
    const std::optional<DateTime> &savedAt() const { return m_fields.savedAt; }

    // The whole definition as plain text for reading: the name, the description, each
    // criterion with its levels or maximum score, the comments; or the message.
    QString readableText() const;

private:
    explicit TeacherGradingDefinition(Fields fields) : m_fields(std::move(fields)) {}
    Fields m_fields;
};

} // namespace kelmor::teacher
