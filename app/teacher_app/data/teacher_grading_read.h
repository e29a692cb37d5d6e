#pragma once

// The pieces of the live grading read that stand on their own: the grade and comment
// readers, the blocked context and the texts the read and the save report.

#include "core/json/json.h"
#include "teacher_app/data/teacher_failure.h"
#include "teacher_app/data/teacher_grading.h"

#include <QString>

#include <optional>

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

} // namespace kelmor::teacher::grading_read
