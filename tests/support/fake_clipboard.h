#pragma once

// The clipboard of tests: remembers what was put on it and leaves the system's alone. What
// it reads back is `current` (the last text put on it), or nothing while `unreadable`; while `unwritable`
// nothing can be put on it.

#include "core/platform/clipboard.h"

#include <QStringList>

#include <optional>

namespace kelmor::testing {

class FakeClipboard final : public Clipboard {
public:
    bool setText(const QString &text) override
    {
        if (unwritable)
            return false;
        texts.append(text);
        current = text;
        return true;
    }
    std::optional<QString> text() override
    {
        ++reads;
        if (unreadable)
            return std::nullopt;
        return current;
    }
    QStringList texts;
    QString current;
    bool unreadable = false;
    bool unwritable = false; // setText fails and keeps nothing
    int reads = 0;
};

} // namespace kelmor::testing
