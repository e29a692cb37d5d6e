#pragma once

// Readable failure messages for the value types tests compare most often.

#include "core/time/date_time.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &value, std::ostream *os)
{
    *os << '"' << value.toStdString() << '"';
}

inline void PrintTo(const QByteArray &value, std::ostream *os)
{
    *os << '"' << value.toStdString() << '"';
}

// Lets `<< someQString` add context to an expectation.
inline std::ostream &operator<<(std::ostream &os, const QString &value)
{
    return os << value.toStdString();
}

inline void PrintTo(const QUrl &value, std::ostream *os)
{
    *os << '<' << value.toString(QUrl::FullyEncoded).toStdString() << '>';
}
QT_END_NAMESPACE

namespace kelmor {
inline void PrintTo(const DateTime &value, std::ostream *os)
{
    *os << value.toUtc().toIso8601String().toStdString() << (value.isUtc() ? " (utc)" : " (local)");
}
} // namespace kelmor
