#pragma once

// What the assignment screen sends as the online text of an answer.

#include <QString>

#include <optional>

namespace kelmor {

// The online text to send with a save, or nothing to leave the stored text alone (the
// assignment takes no online text). An edited field, or an answer with no stored text, sends
// the field's plain text as HTML: the special characters (& < > " ' /) escaped as character
// references and every line break (CR LF or LF) as "<br>\n". An unedited field sends the
// stored HTML unchanged, so the answer keeps its markup.
std::optional<QString> assignmentOnlineTextForSave(bool edited, const QString &text, bool allowed,
                                                   const std::optional<QString> &storedHtml);

} // namespace kelmor
