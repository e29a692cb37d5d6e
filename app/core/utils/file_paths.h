#pragma once

// Names and paths of the files the application keeps: one join of a folder and a name,
// the safe name of a saved course file or a teacher's material file, and the short size
// text shown beside a listed file.

#include <QString>
#include <QtGlobal>

namespace kelmor {

// `directory` and `name` joined by one "/" (Qt's separator on every platform; a path
// shown to the user goes through QDir::toNativeSeparators). A trailing separator of
// `directory` is not doubled; an empty `directory` gives `name`.
QString joinPath(const QString &directory, const QString &name);

// The longest safe name buildOfflineFileName keeps, in UTF-16 units.
inline constexpr qsizetype kMaxOfflineFileNameLength = 120;

// "<groupId>_<itemId>_<index>_<stamp>_<safe name>", the numbers in decimal. The safe name
// is `name` with every < > : " / \ | ? * and every character below U+0020 replaced by
// "_", then trimmed; an empty result, "." or ".." becomes "file". A safe name longer than
// kMaxOfflineFileNameLength UTF-16 units is cut to that length, keeping its extension
// (from the last "." when that dot is not the first character and the extension, dot
// included, has at most 16 units); a cut never splits a surrogate pair (the name is then
// one unit shorter).
QString buildOfflineFileName(qint64 index, const QString &name, qint64 itemId, qint64 groupId, qint64 stamp);

// "<n> Б" below 1024 bytes, "<x.y> КБ" below 1048576, "<x.y> МБ" from there on, always
// with a decimal point ("1.0 КБ", "1.5 МБ").
QString fileSizeText(qint64 bytes);

} // namespace kelmor
