/*
 * Builds paths and names for stored files and the size text shown for them. A stored name puts
 * four numbers in front of a cleaned copy of the given name, and that copy is made safe first and
 * cut to length after. The functions only compute strings: they touch no disk and keep no state.
 */
#include "core/utils/file_paths.h"

namespace kelmor {

namespace {

constexpr qsizetype kMaxExtensionLength = 16;

bool isUnsafeFileNameCharacter(QChar c)
{
    switch (c.unicode()) {
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'/':
    case u'\\':
    case u'|':
    case u'?':
    case u'*':
        return true;
    default:
        return c.unicode() < 0x20;
    }
}

// The first `length` units of `text`, one fewer when the last would be the first half of
// a surrogate pair.
QString leftWhole(const QString &text, qsizetype length)
{
    if (length <= 0)
        return {};
    if (length < text.size() && text[length - 1].isHighSurrogate())
        --length;
    return text.left(length);
}

QString safeFileName(const QString &name)
{
    QString safe = name;
    for (QChar &c : safe) {
        if (isUnsafeFileNameCharacter(c))
            c = u'_';
    }
    // Trimming follows the replacement, so a trailing tab has already become "_" and stays, while
    // plain spaces go.
    safe = safe.trimmed();
    if (safe.isEmpty() || safe == u"." || safe == u"..")
        return QStringLiteral("file");
    if (safe.size() <= kMaxOfflineFileNameLength)
        return safe;
    const qsizetype dot = safe.lastIndexOf(u'.');
    const QString extension = dot > 0 && safe.size() - dot <= kMaxExtensionLength ? safe.mid(dot) : QString();
    // The extension counts towards the limit: a 130-unit name ending in ".pdf" keeps its first 116
    // units plus those 4, 120 in all.
    return leftWhole(safe, kMaxOfflineFileNameLength - extension.size()) + extension;
}

} // namespace

QString joinPath(const QString &directory, const QString &name)
{
    if (directory.isEmpty())
        return name;
    if (directory.endsWith(u'/'))
        return directory + name;
    return directory + u'/' + name;
}

QString buildOfflineFileName(qint64 index, const QString &name, qint64 itemId, qint64 groupId, qint64 stamp)
{
    return QString::number(groupId) + u'_' + QString::number(itemId) + u'_' + QString::number(index) + u'_'
        + QString::number(stamp) + u'_' + safeFileName(name);
}

QString fileSizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" Б");
    if (bytes < 1048576)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" КБ");
    // The unit is chosen before rounding, so 1048575 bytes still reads "1024.0 КБ".
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" МБ");
}

} // namespace kelmor
