#pragma once

#include <QString>

// Russian word forms shared by the screens.
namespace kelmor::russian_words {

// "янв" … "дек" ("мая" for May); month 1..12, else "".
QString monthAbbreviation(int month);

// "<n> <form>" with the Russian plural form of n: `one` for 1, 21, 101 …, `few` for 2–4,
// 22–24 … (not 12–14), `many` for the rest.
QString plural(qint64 n, const QString &one, const QString &few, const QString &many);

} // namespace kelmor::russian_words
