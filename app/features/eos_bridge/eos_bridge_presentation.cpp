/*
 * Turns deadlines, raw grades and link states into the Russian texts and palette role names that
 * the views show. The functions hold no state, and the current time comes in as `now`, so a result
 * depends only on its arguments and the local time zone. A deadline line is composed from the date
 * wording, which in turn builds on the clock text; the grade pill takes its colour from the same
 * thresholds as a bare score fraction.
 */
#include "features/eos_bridge/eos_bridge_presentation.h"

#include "core/utils/russian_words.h"
#include "features/eos_bridge/moodle_course_score.h"

#include <QDate>

#include <algorithm>
#include "core/utils/kelmor_date_utils.h"

namespace kelmor::eos_presentation {

namespace {

QDate localDate(const DateTime &value)
{
    // The zone conversion has to come before the date parts are read, as it can move the day:
    // 22:30 UTC is already the next date at UTC+3.
    const DateTime local = value.toLocal();
    return QDate(local.year(), local.month(), local.day());
}

} // namespace

QString deadlineClock(const DateTime &at)
{
    const DateTime local = at.toLocal();
    return twoDigits(local.hour()) + u':' + twoDigits(local.minute());
}

QString formatDeadline(const DateTime &at, const DateTime &now)
{
    const QString clock = deadlineClock(at);
    const QDate date = localDate(at);
    // Counts calendar days, not elapsed hours: from 23:50 to 00:10 the distance is 1, so the text
    // says "завтра" for a deadline 20 minutes away. Past days give a negative distance and fall
    // through to the date form, which shows no year.
    const qint64 distance = localDate(now).daysTo(date);
    if (distance == 0)
        return QStringLiteral("сегодня в ") + clock;
    if (distance == 1)
        return QStringLiteral("завтра в ") + clock;
    return QString::number(date.day()) + u' ' + russian_words::monthAbbreviation(date.month()) + QStringLiteral(", ") + clock;
}

bool isDeadlineSoon(const DateTime &at, const DateTime &now)
{
    // Elapsed time, unlike the wording above: at 09:00 a deadline at 23:59 tomorrow is almost 39
    // hours off, so it reads "завтра" yet is not soon.
    return at.difference(now) < hours(24);
}

bool isWithinChipRange(const DateTime &at, const DateTime &now)
{
    return at.difference(now) <= days(7);
}

QString deadlineLine(const EosDeadline &deadline, const DateTime &now)
{
    return deadline.name + QStringLiteral(" — ") + formatDeadline(deadline.at, now);
}

QString scoreColorRole(std::optional<double> fraction)
{
    if (!fraction)
        return QStringLiteral("muted");
    // The thresholds are tested from the highest down, so each later test needs only its lower
    // bound.
    if (*fraction >= 0.7)
        return QStringLiteral("green");
    if (*fraction >= 0.4)
        return QStringLiteral("blueText");
    return QStringLiteral("amber");
}

GradePillLook gradePillLook(std::optional<double> raw, std::optional<double> max)
{
    GradePillLook look;
    if (!raw) {
        look.text = QStringLiteral("Нет оценки");
        look.colorRole = scoreColorRole(std::nullopt);
        return look;
    }
    // A missing maximum counts as 0: the pill is still graded and its text ends in "из 0", but the
    // fraction stays empty and the colour is "muted".
    const double maximum = max.value_or(0.0);
    look.graded = true;
    // The test keeps the division away from zero. Clamping affects only the fraction: 12 of 10
    // gives 1.0, while the text still reads "12 из 10".
    if (maximum > 0)
        look.fraction = std::clamp(*raw / maximum, 0.0, 1.0);
    look.text = MoodleCourseScore::number(*raw) + QStringLiteral(" из ") + MoodleCourseScore::number(maximum);
    look.colorRole = scoreColorRole(look.fraction);
    return look;
}

CourseLinkLook courseLinkLook(CourseLinkState state)
{
    const QString background = QStringLiteral("background");
    const QString muted = QStringLiteral("muted");
    switch (state) {
    case CourseLinkState::automatic:
        return {QStringLiteral("связано автоматически"), QStringLiteral("blueSoft"), QStringLiteral("blueText")};
    case CourseLinkState::confirmed:
        return {QStringLiteral("подтверждено"), QStringLiteral("greenSoft"), QStringLiteral("green")};
    case CourseLinkState::none:
        return {QStringLiteral("курса нет в ЭОС"), background, muted};
    case CourseLinkState::unlinked:
        return {QStringLiteral("не связан"), QStringLiteral("redSoft"), QStringLiteral("red")};
    case CourseLinkState::notFound:
        return {QStringLiteral("курс не найден"), background, muted};
    case CourseLinkState::notInMoodle:
        return {QStringLiteral("не ведётся в ЭОС"), background, muted};
    }
    // Every enumerator returns above; this covers a value outside them with an empty label in
    // neutral colours.
    return {QString(), background, muted};
}

QString unlinkedMessage(CourseLinkState state)
{
    switch (state) {
    case CourseLinkState::none:
        return QStringLiteral("Вы отметили, что курса в ЭОС нет.");
    case CourseLinkState::notFound:
        return QStringLiteral("Похожего курса в ЭОС нет. Если он есть, выберите его.");
    case CourseLinkState::unlinked:
        return QStringLiteral("Курс не найден автоматически — выберите его, и связь запомнится.");
    case CourseLinkState::notInMoodle:
        return QStringLiteral("По данным кабинета предмет не ведётся в ЭОС.");
    case CourseLinkState::automatic:
    case CourseLinkState::confirmed:
        break;
    }
    return QString();
}

} // namespace kelmor::eos_presentation
