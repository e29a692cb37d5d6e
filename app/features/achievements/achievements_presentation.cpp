/*
 * Turns raw sizes, scores, dates and status words into the Russian texts of the portfolio screens,
 * and checks the coefficient a student types. The rules are free functions without state, so they
 * can be called in any order. PortfolioTexts holds no rules of its own: it unpacks QML values,
 * where undefined or null means "none", and forwards them. Two number styles exist side by side: a
 * comma for sizes, coefficients and products, a point for marks and badges.
 */
#include "features/achievements/achievements_presentation.h"

#include "core/utils/russian_words.h"

#include <QLocale>

#include <cmath>

namespace kelmor {

namespace portfolio_presentation {

namespace {

// One decimal with a comma: "1,5".
QString commaDecimal(double value)
{
    return QString::number(value, 'f', 1).replace(u'.', u',');
}

// A whole value without decimals, any other with one decimal and a point.
QString pointScore(double value)
{
    // Infinity equals its own floor, so the finite check keeps it out of the integer cast, which
    // is undefined for it.
    if (value == std::floor(value) && std::isfinite(value))
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'f', 1);
}

std::optional<double> parseTyped(const QString &typed)
{
    QString text = typed;
    text.replace(u',', u'.');
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString day(const DateTime &value)
{
    return value.toQDateTime().toString(QStringLiteral("dd.MM.yyyy"));
}

} // namespace

QString formatPortfolioFileSize(qint64 bytes)
{
    bytes = std::max<qint64>(bytes, 0);
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" Б");
    // 1536 bytes / 1024 = 1.5, shown as "1,5 КБ"; from 1048576 (1024 × 1024) on the unit is МБ.
    if (bytes < 1048576)
        return commaDecimal(static_cast<double>(bytes) / 1024.0) + QStringLiteral(" КБ");
    return commaDecimal(static_cast<double>(bytes) / 1048576.0) + QStringLiteral(" МБ");
}

QString fileStateText(qint64 bytes, bool busy, const std::optional<QString> &progressLabel)
{
    if (busy)
        return progressLabel.value_or(QStringLiteral("Подготовка PDF…"));
    return bytes > kCompressionThreshold ? QStringLiteral("Будет автоматически сжат перед загрузкой")
                                         : QStringLiteral("Готов к загрузке");
}

bool announcesCompression(qint64 bytes, bool busy)
{
    // The same strict comparison as in fileStateText, so the notice and the state text agree: at
    // 2097152 bytes neither speaks of compression, at 2097153 both do.
    return !busy && bytes > kCompressionThreshold;
}

QString progressText(std::optional<double> progress, const QString &stateText)
{
    if (!progress)
        return stateText;
    // llround takes halves away from zero: 0.125 × 100 = 12.5 is shown as 13%.
    return QString::number(std::llround(*progress * 100.0)) + QStringLiteral("% · ") + stateText;
}

std::optional<QString> coefficientError(const QString &typed)
{
    // Blank text would fail the parse as well; testing it first gives it a message of its own.
    if (typed.trimmed().isEmpty())
        return QStringLiteral("Введите коэффициент");
    const std::optional<double> value = parseTyped(typed);
    if (!value || *value <= 0)
        return QStringLiteral("Некорректное значение");
    // "99,9" parses to the same double as this literal and passes, while "99,95" is refused.
    if (*value > 99.9)
        return QStringLiteral("Максимум 99,9");
    return std::nullopt;
}

std::optional<double> positiveCoefficient(const QString &typed)
{
    const std::optional<double> value = parseTyped(typed);
    // No upper limit applies here: 150 still yields a number for the preview, although
    // coefficientError refuses it.
    if (!value || *value <= 0)
        return std::nullopt;
    return value;
}

QString scorePreview(std::optional<double> mark, double coefficient)
{
    if (!mark)
        return QStringLiteral("Базовый балл не указан сервером. Коэффициент будет отправлен без локального расчёта.");
    // The product uses the coefficient as given, not as displayed: mark 10 and 1.26 read "10 × 1,3
    // = 12,6 баллов".
    return pointScore(*mark) + QStringLiteral(" × ") + commaDecimal(coefficient) + QStringLiteral(" = ") +
           commaDecimal(*mark * coefficient) + QStringLiteral(" баллов");
}

QDate calcDateEnd(const QDate &date)
{
    const QDate next(date.year() + 1, date.month(), date.day());
    if (next.isValid())
        return next;
    // For 29.02.2024 the date 29.02.2025 is invalid, so 01.02.2025 plus a month less a day gives
    // 28.02.2025. An invalid input stays invalid through these steps.
    return QDate(date.year() + 1, date.month(), 1).addMonths(1).addDays(-1);
}

QDate firstPickableDate()
{
    return QDate(2020, 1, 1);
}

QDate lastPickableDate(const DateTime &now)
{
    // 2592000 seconds are 30 × 86400. They are added to the moment itself, and the time of day is
    // cut only afterwards.
    return now.toQDateTime().addSecs(2592000).date();
}

QString directionSubtitle(int count)
{
    if (count == 0)
        return QStringLiteral("Нет достижений");
    return russian_words::plural(count, QStringLiteral("достижение"), QStringLiteral("достижения"),
                                 QStringLiteral("достижений"));
}

QString scoreBadgeText(double score)
{
    return pointScore(score) + QStringLiteral(" б.");
}

StatusTone statusTone(const QString &status)
{
    if (status == QStringLiteral("Утверждено"))
        return StatusTone::approved;
    if (status == QStringLiteral("Отклонено"))
        return StatusTone::rejected;
    if (status == QStringLiteral("На рассмотрении") || status == QStringLiteral("Отправлено") ||
        status == QStringLiteral("Добавлено") || status == QStringLiteral("Исправлено"))
        return StatusTone::pending;
    // An empty or unknown status ends here, as does a known one in different letter case.
    return StatusTone::other;
}

QString formatDateRange(const std::optional<DateTime> &start, const std::optional<DateTime> &end)
{
    // An end without a start is dropped too, since the start is tested first.
    if (!start)
        return {};
    if (!end)
        return QStringLiteral("с ") + day(*start);
    return day(*start) + QStringLiteral(" – ") + day(*end);
}

} // namespace portfolio_presentation

namespace {

qint64 bytesOf(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    return std::max<qint64>(value.toLongLong(), 0);
}

} // namespace

QString PortfolioTexts::fileSize(const QVariant &bytes) const
{
    return portfolio_presentation::formatPortfolioFileSize(bytesOf(bytes));
}

QString PortfolioTexts::fileState(const QVariant &bytes, bool busy, const QVariant &progressLabel) const
{
    std::optional<QString> label;
    // A label is set only for a real value, so that fileStateText can fall back to its own text
    // when QML passes undefined or null.
    if (progressLabel.isValid() && !progressLabel.isNull())
        label = progressLabel.toString();
    return portfolio_presentation::fileStateText(bytesOf(bytes), busy, label);
}

bool PortfolioTexts::announcesCompression(const QVariant &bytes, bool busy) const
{
    return portfolio_presentation::announcesCompression(bytesOf(bytes), busy);
}

QString PortfolioTexts::progressText(const QVariant &progress, const QString &stateText) const
{
    std::optional<double> measure;
    // Without the check above, an undefined progress would convert to 0 and show as "0%" instead
    // of the state text alone.
    if (progress.isValid() && !progress.isNull())
        measure = progress.toDouble();
    return portfolio_presentation::progressText(measure, stateText);
}

} // namespace kelmor
