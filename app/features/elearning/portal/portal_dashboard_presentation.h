#pragma once

// What the portal dashboard shows of its courses, free of any view: the avatar letter and
// colour of a card, its status line, whether it has the actions menu, the flags a course
// opens with, the progress text, the load's error texts, and the grade and deadline labels
// of the other tabs.

#include "core/network/api_failure.h"
#include "core/time/date_time.h"
#include "features/elearning/courses/moodle_course_models.h"

#include <QDate>
#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace kelmor::portal {

// The progress line while the dashboard loads.
namespace loading_texts {
inline const QString checking = QStringLiteral("Проверка сессии ЭОС...");
inline const QString token = QStringLiteral("Получение ключа доступа...");
inline const QString courses = QStringLiteral("Загрузка курсов...");
inline const QString retry = QStringLiteral("Повторная авторизация ЭОС...");
} // namespace loading_texts

namespace dashboard_texts {
inline const QString noToken = QStringLiteral("Не удалось получить токен ЭОС. Попробуйте повторить вход в портал.");
inline const QString sessionExpired = QStringLiteral("Сессия Moodle устарела. Авторизуйтесь повторно.");
inline const QString offline = QStringLiteral("Нет подключения. Список курсов ещё не сохранён.");
inline const QString moveSaved =
    QStringLiteral("Перемещение сохранено на устройстве. Синхронизация при восстановлении сети.");
} // namespace dashboard_texts

// The error box's text of a failed load while nothing is shown: by the failure's kind.
QString loadErrorText(const ApiFailure &failure);
// "Авторизоваться" for an expired session's text, else "Повторить".
QString retryLabel(const QString &errorText);
// Whether the retry signs in first.
bool retrySignsIn(const QString &errorText);
// Whether a chest refresh failed for its token: its text form, lower-cased, holds
// "invalidtoken" or "токен".
bool isTokenFailure(const QString &failureText);

// The first character, upper-cased, of the first word (split at runs of white space) that
// holds a Latin or Cyrillic letter; "•" when none does.
QString avatarLetter(const QString &displayName);
// The card's colour pair by its position: 0 blue, 1 violet, 2 green, 3 amber, 4 red.
int avatarTone(int position);

// What the dashboard knows when it draws a card.
struct CardContext {
    QSet<qint64> catalogIds;        // the ids of the course list held
    bool catalogComplete = false;
    QHash<qint64, bool> pendingMoves; // course id → hidden
    QSet<qint64> savedIds;          // the saved courses' ids
    bool showChest = false;
};

// The green line under a card, or "" for none; tested in this order: imported copy,
// saved copy missing from a complete catalog, pending move, saved course.
QString statusLine(const Course &course, const CardContext &context);
// Only a course with a positive id that the course list holds.
bool hasActionsMenu(const Course &course, const CardContext &context);
// "Вернуть в текущие" in the chest, else "В сундук".
QString moveActionText(bool showChest);

struct OpenFlags {
    bool savedOnly = false;
    bool missingFromMoodle = false;
    bool operator==(const OpenFlags &) const = default;
};
OpenFlags openFlags(const Course &course, const CardContext &context);

// The whole part of the progress and the sign: 99.9 → "99 %".
QString progressText(double progress);

// "оценено <graded> из <total> задания|заданий".
QString activitiesLabel(int graded, int total);

// The heading of a calendar day of the deadlines tab: "Сегодня, 5 мая", "Завтра, 6 мая" or
// "Пн, 8 мая"; `today` and `day` are local dates.
QString dayTitle(const QDate &day, const QDate &today);

} // namespace kelmor::portal
