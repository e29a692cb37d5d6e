/*
 * Supplies Russian month abbreviations and joins a number with the noun form that its last two
 * digits call for.
 */
#include "core/utils/russian_words.h"

#include <QStringList>

namespace kelmor::russian_words {

QString monthAbbreviation(int month)
{
    static const QStringList names{QStringLiteral("янв"), QStringLiteral("фев"), QStringLiteral("мар"),
                                   QStringLiteral("апр"), QStringLiteral("мая"), QStringLiteral("июн"),
                                   QStringLiteral("июл"), QStringLiteral("авг"), QStringLiteral("сен"),
                                   QStringLiteral("окт"), QStringLiteral("ноя"), QStringLiteral("дек")};
    return month >= 1 && month <= 12 ? names.at(month - 1) : QString();
}

QString plural(qint64 n, const QString &one, const QString &few, const QString &many)
{
    // A C++ remainder takes the sign of n; adding the modulus and reducing again keeps r10 in 0..9
    // and r100 in 0..99.
    const qint64 r10 = ((n % 10) + 10) % 10;
    const qint64 r100 = ((n % 100) + 100) % 100;
    // 22 gives r10 = 2 and r100 = 22, so `few`; 112 gives r10 = 2 but r100 = 12, so `many`.
    const QString &form = r10 == 1 && r100 != 11                         ? one
                          : r10 >= 2 && r10 <= 4 && (r100 < 12 || r100 > 14) ? few
                                                                         : many;
    return QString::number(n) + u' ' + form;
}

} // namespace kelmor::russian_words
