#pragma once

// The pieces of the live grading read that stand on their own: the grade and comment
// readers, the reader of the six replies (GradingRead), the blocked context and the texts
// the read and the save report. Defined in teacher_grading_replies.cpp, apart from the
// requests (teacher_grading_read.cpp), so that the fuzz target reaches them alone.

#include "core/json/json.h"
#include "teacher_app/data/teacher_failure.h"
#include "teacher_app/data/teacher_grading.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace kelmor::teacher::grading_read {

// The one failure of a reply whose structure does not match the attempt (kind contract).
inline const QString kContract =
    QStringLiteral("Moodle вернул неполный контекст оценивания. Откройте работу в Moodle.");
inline const QString kClosed = QStringLiteral("Репозиторий закрыт.");
inline const QString kBadCommand = QStringLiteral("Некорректный адресат или оценка.");
inline const QString kChanged =
    QStringLiteral("Работа или оценка изменились. Обновите данные и подтвердите публикацию снова.");
inline const QString kOutOfScale = QStringLiteral("Оценка выходит за пределы шкалы.");

// The block reasons, in the order the read can meet them.
namespace reason {
inline const QString notIndividual =
    QStringLiteral("Нативное оценивание доступно только для индивидуальной работы с подтверждённой попыткой.");
inline const QString functionsMissing =
    QStringLiteral("Сервис Moodle не предоставляет все функции для безопасного оценивания. Откройте работу в Moodle.");
inline const QString gradeType = QStringLiteral("Для этой шкалы оценивание доступно в Moodle.");
inline const QString markingSettings =
    QStringLiteral("Настройки групповой, анонимной или поэтапной проверки требуют Moodle.");
inline const QString reopenMethod =
    QStringLiteral("Правило открытия новой попытки не поддерживается. Откройте Moodle.");
inline const QString markersOrPenalty = QStringLiteral("Множественное оценивание или штрафы требуют Moodle.");
inline const QString feedbackPlugin = QStringLiteral("Дополнительный плагин обратной связи требует Moodle.");
inline const QString submissionPlugin = QStringLiteral("Дополнительный плагин задания требует Moodle.");
inline const QString unknownPlugin = QStringLiteral("Неизвестные настройки плагина требуют Moodle.");
inline const QString commentsDisabled = QStringLiteral("Комментарии преподавателя недоступны в этом задании.");
inline const QString notSimple =
    QStringLiteral("Простое оценивание не подтверждено: настройка расширенного оценивания недоступна.");
inline const QString lockedOrAllocated =
    QStringLiteral("Работа заблокирована или назначена определённому проверяющему. Откройте Moodle.");
inline const QString scaleFunctionMissing =
    QStringLiteral("Moodle не предоставляет значения шкалы. Оцените работу на сайте.");
inline const QString scaleForbidden = QStringLiteral("Moodle не разрешил прочитать шкалу. Оцените работу на сайте.");
inline const QString submissionChanged =
    QStringLiteral("Адресат, состояние работы или текущая попытка изменились. Обновите данные.");
inline const QString noSubmission = QStringLiteral("Текущая сданная работа не найдена. Обновите список попыток.");
inline const QString gradeChanged =
    QStringLiteral("Оценка изменилась между ответами Moodle. Обновите данные перед публикацией.");
inline const QString gradeOffScale =
    QStringLiteral("Текущая оценка не соответствует шкале Moodle. Проверьте её на сайте.");
inline const QString commentFiles = QStringLiteral("Комментарий содержит вложения. Измените его в Moodle.");
inline const QString commentFormatted =
    QStringLiteral("Комментарий содержит форматирование или ссылки. Сохраните его через Moodle.");
inline const QString commentUnconfirmed = QStringLiteral("Состояние комментария не подтверждено. Откройте Moodle.");
inline const QString otherFeedback = QStringLiteral("Дополнительная обратная связь требует Moodle.");
} // namespace reason

// A grade as Moodle sends it: null is none; a number, or a decimal text (white space
// around it and an exponent allowed). Exactly -1 means no grade and gives none. A text
// that is not a decimal number is a format error; another kind, a value that is not
// finite or one below -1 the contract failure.
TeacherResult<std::optional<double>> rawGrade(const Json &value);

// The comment as plain text, or none when it cannot be shown as such: formats 0 and 1
// may hold only paragraph and line-break tags and the common entities (decoded in one
// pass; a numeric entity of a surrogate or beyond the code range stays as written),
// format 2 is plain already; "@@PLUGINFILE@@" and any other format give none.
std::optional<QString> plainGradeFeedback(const QString &text, qint64 format);

// A context that only carries `reason`; its fingerprint is the compact JSON of
// [target JSON, reason].
TeacherGradeContext blockedGradeContext(const TeacherGradeTarget &target, const QString &reason);

// The text a grade is sent as: the shortest decimal form that reads back the same value,
// with at least one fractional digit ("15.0", "87.5").
QString gradeText(double grade);

// The comment as Moodle's editor field takes it: normalised, "&", "<", ">" escaped, line
// feeds as "<br>".
QString gradeCommentHtml(const QString &feedback);

// Whether the target is one student's own attempt, the only kind graded here.
bool individualTarget(const TeacherGradeTarget &target);

using Step = TeacherResult<std::monostate>;

// One grading read: each step takes one reply, checks it against the target and records
// what it found. Never shared between reads. A reply beyond the bounds of
// live_replies::withinBounds is the contract failure.
class GradingRead {
public:
    explicit GradingRead(TeacherGradeTarget target) : m_target(std::move(target)) {}

    const std::optional<qint64> &scaleId() const { return m_scaleId; }

    QString block(const QString &reason);

    bool emptyAuthorised(const Json &reply, bool &authorised) const;

    Step assignment(const Json &reply);

    Step module(const Json &reply);

    Step flags(const Json &reply);

    Step scaleValues(const Json &reply);

    TeacherResult<TeacherGradeContext> finish(const Json &status, const Json &grades);

private:
    // The one row of a per-assignment reply ("assignments": [{"assignmentid", `rowsKey`:
    // [...]}]) that `matches`, null when none does. An empty "assignments" list stands only
    // with the warning that explains it; a second entry, another assignment or a second
    // matching row is the contract failure.
    TeacherResult<Json> recordOf(const Json &reply, const char *rowsKey,
                                 const std::function<bool(const Json &)> &matches) const;

    // The one object of `list` whose `key` is `id`; nothing when none or several.
    static const Json *single(const Json &list, const char *key, qint64 id);

    TeacherResult<Json> identity(const Json &record) const;

    // The comment of the one comments plugin; records the feedback part.
    TeacherResult<QString> commentOf(const Json &plugin, Json &feedbackPart);

    TeacherGradeTarget m_target;
    std::optional<QString> m_blockReason;
    double m_maxGrade = 0;
    std::optional<qint64> m_scaleId;
    std::optional<TeacherGradeScale> m_scale;
    bool m_supportsComment = false;
    Json m_parts = Json::object();
};

} // namespace kelmor::teacher::grading_read
