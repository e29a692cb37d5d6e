#pragma once

#include "core/state/provider_container.h"

#include <QString>

namespace kelmor {

// The system clipboard, as far as the screens use it: plain text put on it.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void setText(const QString &text) = 0;
};

// The application's clipboard (the GUI application's); tests install a fake.
extern const state::Provider<Clipboard> clipboardProvider;

} // namespace kelmor
