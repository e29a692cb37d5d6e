/*
 * Judges, orders and describes Moodle accounts with functions that work only from their arguments,
 * the current time included. The abandoned-account check underlies both the automatic choice of a
 * single account and the "Скорее всего" mark. A missing last access means hidden, while zero or
 * less means never used, and the rules here keep the two apart.
 */
#include "features/elearning/people/teacher_lookup.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace kelmor::teacher_lookup {

bool isAbandonedAccount(const MoodleUser &user, const DateTime &now)
{
    if (!user.lastaccess)
        return false;
    if (*user.lastaccess <= 0)
        return true;
    const DateTime seen = DateTime::fromMillisecondsSinceEpoch(*user.lastaccess * 1000);
    // With now at 1800000000 s the limit is 1768464000: a last access of 1768463999 is abandoned,
    // 1768464000 itself is not yet.
    return seen < now.subtract(std::chrono::seconds(kAbandonedAfter));
}

std::optional<MoodleUser> likelyTeacherAccount(const QList<MoodleUser> &users, const DateTime &now)
{
    std::optional<MoodleUser> only;
    for (const MoodleUser &user : users) {
        if (isAbandonedAccount(user, now))
            continue;
        // One account with hidden access counts as in use, so beside an active one it also
        // prevents the automatic choice.
        if (only)
            return std::nullopt;
        only = user;
    }
    return only;
}

QList<MoodleUser> byRecentActivity(QList<MoodleUser> users)
{
    std::stable_sort(users.begin(), users.end(), [](const MoodleUser &a, const MoodleUser &b) {
        return a.lastaccess.value_or(-1) > b.lastaccess.value_or(-1);
    });
    return users;
}

std::optional<qint64> userIdOfProfileUrl(const QString &url)
{
    // The leading ? or & keeps "courseid=5" from matching: "?courseid=5&id=7" gives 7.
    static const QRegularExpression id(QStringLiteral("[?&]id=(\\d+)"));
    const QRegularExpressionMatch match = id.match(url);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = match.captured(1).toLongLong(&ok);
    // Digits beyond the qint64 range also give nothing.
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QString surnameOf(const QString &teacherName)
{
    static const QRegularExpression separators(QStringLiteral("[\\s.]+"));
    // "Abc D.E." gives "Abc"; a blank name gives an empty text.
    return teacherName.trimmed().split(separators).value(0);
}

QString lastSeenText(const MoodleUser &user)
{
    if (!user.lastaccess)
        return {};
    if (*user.lastaccess <= 0)
        return QStringLiteral("Не заходил в ЭОС");
    const DateTime seen = DateTime::fromMillisecondsSinceEpoch(*user.lastaccess * 1000);
    return QStringLiteral("Был в ЭОС ") + seen.toQDateTime().toString(QStringLiteral("dd.MM.yyyy"));
}

QString subtitleOf(const MoodleUser &user, bool first, const DateTime &now)
{
    QStringList parts;
    if (first && user.lastaccess && *user.lastaccess > 0 && !isAbandonedAccount(user, now))
        parts << QStringLiteral("Скорее всего");
    if (!user.lastaccess)
        parts << QStringLiteral("Профиль скрыт");
    parts << lastSeenText(user) << user.department.value_or(QString()).trimmed() << user.email.value_or(QString()).trimmed();
    // Null and empty texts compare equal in Qt, so this drops both kinds and leaves no stray
    // separator.
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" · "));
}

bool hasOwnPicture(const MoodleUser &user)
{
    const QString url = user.profileimageurl.value_or(QString());
    return !url.isEmpty() && !url.contains(QStringLiteral("/theme/image.php"));
}

} // namespace kelmor::teacher_lookup
