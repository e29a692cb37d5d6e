#pragma once

#include "core/state/provider_container.h"

#include <QString>

#include <optional>

namespace kelmor {

// The system clipboard, as far as the screens use it: plain text put on it and read back.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // False when there is no clipboard to put it on.
    virtual bool setText(const QString &text) = 0;
    // The plain text on the clipboard, empty when it holds none; nothing when the clipboard
    // cannot be read. A reader that looks for something short checks the size before
    // anything else: the text is whatever another program put there.
    virtual std::optional<QString> text() = 0;
};

// The application's clipboard (the GUI application's); tests install a fake.
extern const state::Provider<Clipboard> clipboardProvider;

} // namespace kelmor
