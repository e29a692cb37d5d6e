/*
 * Plain functions that turn courses, failures, numbers and dates into the Russian texts, flags and
 * tones of the portal dashboard. They keep no state between calls: what a card depends on comes in
 * with the course and the CardContext. The error texts also carry meaning, since the retry
 * functions decide from the wording what the button does.
 */
#include "features/elearning/portal/portal_dashboard_presentation.h"

#include <QDate>
#include <QRegularExpression>

#include <cmath>

namespace kelmor::portal {

QString loadErrorText(const ApiFailure &failure)
{
    switch (failure.kind()) {
    // retrySignsIn() recognises this text by its word "устарела"; rewording it without that word
    // would turn the sign-in button into a plain retry.
    case ApiFailureKind::unauthorized:
        return dashboard_texts::sessionExpired;
    case ApiFailureKind::timeout:
    case ApiFailureKind::network:
    case ApiFailureKind::server:
        return dashboard_texts::offline;
    default:
        return failure.message();
    }
}

bool retrySignsIn(const QString &errorText)
{
    return errorText.contains(QStringLiteral("устарела"));
}

QString retryLabel(const QString &errorText)
{
    return retrySignsIn(errorText) ? QStringLiteral("Авторизоваться") : QStringLiteral("Повторить");
}

// Lower-casing lets "invalidToken" match, and the bare stem also catches inflected forms such as
// "токена".
bool isTokenFailure(const QString &failureText)
{
    const QString lower = failureText.toLower();
    return lower.contains(QStringLiteral("invalidtoken")) || lower.contains(QStringLiteral("токен"));
}

QString avatarLetter(const QString &displayName)
{
    // Ё and ё lie outside the ranges А-Я and а-я in Unicode, so they are listed on their own.
    static const QRegularExpression letter(QStringLiteral("[A-Za-zА-Яа-яЁё]"));
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QStringList words = displayName.split(space, Qt::SkipEmptyParts);
    for (const QString &word : words) {
        // The letter may stand anywhere in the word, but the word's first character is returned:
        // "101 Физика" gives "Ф", while "2D графика" gives "2".
        if (word.contains(letter))
            return word.left(1).toUpper();
    }
    return QStringLiteral("•");
}

int avatarTone(int position)
{
    // The remainder keeps the sign in C++, so 5 is added and the remainder taken again: -1 gives
    // -1, then 4; 7 gives 2, then 7, then 2 again.
    return ((position % 5) + 5) % 5;
}

QString statusLine(const Course &course, const CardContext &context)
{
    if (course.id < 0)
        return QStringLiteral("Импортирован · локальная копия");
    // Absence proves something only for a complete catalog; with a partial one the course falls
    // through to the next tests.
    if (context.catalogComplete && !context.catalogIds.contains(course.id))
        return QStringLiteral("Сохранён локально · отсутствует в Moodle");
    if (context.pendingMoves.contains(course.id))
        return QStringLiteral("Ожидает синхронизации сундука");
    if (context.savedIds.contains(course.id))
        return QStringLiteral("Сохранён на устройстве");
    return {};
}

bool hasActionsMenu(const Course &course, const CardContext &context)
{
    return course.id > 0 && context.catalogIds.contains(course.id);
}

QString moveActionText(bool showChest)
{
    return showChest ? QStringLiteral("Вернуть в текущие") : QStringLiteral("В сундук");
}

OpenFlags openFlags(const Course &course, const CardContext &context)
{
    const bool inCatalog = context.catalogIds.contains(course.id);
    // Course 7 missing from a partial catalog opens as saved only; once the catalog is complete it
    // is flagged as missing from Moodle as well.
    return {course.id < 0 || !inCatalog, context.catalogComplete && !inCatalog};
}

QString progressText(double progress)
{
    // Converting NaN or an infinity to an integer is undefined, so these count as 0 and show "0
    // %".
    const double whole = std::isfinite(progress) ? std::trunc(progress) : 0.0;
    return QString::number(qint64(whole)) + QStringLiteral(" %");
}

QString activitiesLabel(int graded, int total)
{
    // The singular follows totals ending in 1 except those ending in 11: 1 and 21 take "задания",
    // 11 and 111 take "заданий".
    const bool one = total % 10 == 1 && total % 100 != 11;
    return QStringLiteral("оценено %1 из %2 ").arg(graded).arg(total)
           + (one ? QStringLiteral("задания") : QStringLiteral("заданий"));
}

// The day must be valid: QDate counts months and weekdays from 1, with Monday as 1, and an invalid
// date returns 0, which would index before the tables. Past days have a negative distance and get
// the weekday form, as do days from the day after tomorrow on.
QString dayTitle(const QDate &day, const QDate &today)
{
    static const char16_t *const months[] = {u"января", u"февраля", u"марта",    u"апреля",  u"мая",    u"июня",
                                             u"июля",   u"августа", u"сентября", u"октября", u"ноября", u"декабря"};
    static const char16_t *const weekdays[] = {u"Пн", u"Вт", u"Ср", u"Чт", u"Пт", u"Сб", u"Вс"};
    const QString date = QString::number(day.day()) + u' ' + QString::fromUtf16(months[day.month() - 1]);
    const qint64 d = today.daysTo(day);
    if (d == 0)
        return QStringLiteral("Сегодня, ") + date;
    if (d == 1)
        return QStringLiteral("Завтра, ") + date;
    return QString::fromUtf16(weekdays[day.dayOfWeek() - 1]) + QStringLiteral(", ") + date;
}

} // namespace kelmor::portal
