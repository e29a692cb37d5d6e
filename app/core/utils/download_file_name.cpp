/*
 * Turns a proposed name into one usable as a single path component.
 */
#include "core/utils/download_file_name.h"

namespace kelmor {

QString sanitizeDownloadFileName(const QString &name)
{
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    QString safe;
    safe.reserve(name.size());
    for (const QChar c : name)
        safe.append(c.unicode() < 0x20 || forbidden.contains(c) ? QChar(u'_') : c);
    // Runs after the replacement, so a tab at the edge is already "_" and stays. "a/b. . " becomes
    // "a_b. ." here and "a_b" after the loop.
    safe = safe.trimmed();
    qsizetype end = safe.size();
    while (end > 0 && (safe[end - 1] == u'.' || safe[end - 1] == u' '))
        --end;
    safe.truncate(end);
    if (safe.isEmpty() || safe == u"." || safe == u"..")
        return QStringLiteral("download");
    return safe;
}

} // namespace kelmor
