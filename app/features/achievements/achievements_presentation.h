#pragma once

#include "core/time/date_time.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kelmor {

// The texts and rules of the portfolio screens (the portfolio, the create-achievement
// form and its file card), apart from the screens so that tables can test them.
namespace portfolio_presentation {

// Above this a picked scan is reduced before upload; exactly this much goes as it is.
inline constexpr qint64 kCompressionThreshold = 2097152;

// "1023 Б", "1,0 КБ", "2,5 МБ"; no size counts as 0.
QString formatPortfolioFileSize(qint64 bytes);

// The file card's state text: the step while busy ("Подготовка PDF…" without one),
// otherwise whether the scan is reduced first or goes as it is.
QString fileStateText(qint64 bytes, bool busy, const std::optional<QString> &progressLabel);
// Whether the size line carries the compression notice (and its accent colour).
bool announcesCompression(qint64 bytes, bool busy);
// The text under the progress bar: "50% · <state>" with a measure, the state alone without.
QString progressText(std::optional<double> progress, const QString &stateText);

// The coefficient as typed: the message under the field, or nothing when it is valid.
std::optional<QString> coefficientError(const QString &typed);
// The number a change of the field gives the preview: only a value above 0.
std::optional<double> positiveCoefficient(const QString &typed);
// "5 × 1,5 = 7,5 баллов"; without a mark the note that the server gave none.
QString scorePreview(std::optional<double> mark, double coefficient);

// The same day a year later; 29 February becomes the last day of that February.
QDate calcDateEnd(const QDate &date);
// The date picker's range: 1 January 2020 up to `now` plus 30 days.
QDate firstPickableDate();
QDate lastPickableDate(const DateTime &now);

// "Нет достижений", "1 достижение", "11 достижений" …
QString directionSubtitle(int count);
// "12 б.", "7.5 б.", "4.4 б." — a whole value without decimals, else one with a point.
QString scoreBadgeText(double score);

enum class StatusTone { approved, rejected, pending, other };
// By the exact, case-sensitive text the server uses.
StatusTone statusTone(const QString &status);

// "" without a start, "с <start>" without an end, else "<start> – <end>".
QString formatDateRange(const std::optional<DateTime> &start, const std::optional<DateTime> &end);

} // namespace portfolio_presentation

// The same rules for QML.
class PortfolioTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // A negative or undefined size counts as 0.
    Q_INVOKABLE QString fileSize(const QVariant &bytes) const;
    Q_INVOKABLE QString fileState(const QVariant &bytes, bool busy, const QVariant &progressLabel) const;
    Q_INVOKABLE bool announcesCompression(const QVariant &bytes, bool busy) const;
    // `progress` undefined or null: no measure.
    Q_INVOKABLE QString progressText(const QVariant &progress, const QString &stateText) const;
};

} // namespace kelmor
