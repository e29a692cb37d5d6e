#pragma once

#include <QString>

#include <optional>

namespace kelmor {

// The plain text of a message's HTML: a few entities decoded, "<br>" and "<br/>" turned
// into line feeds, every tag removed, white space trimmed; "" for no text.
QString messageCleanText(const std::optional<QString> &html);

} // namespace kelmor
