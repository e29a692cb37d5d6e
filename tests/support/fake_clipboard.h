#pragma once

// The clipboard of tests: remembers what was put on it and leaves the system's alone.

#include "core/platform/clipboard.h"

#include <QStringList>

namespace kelmor::testing {

class FakeClipboard final : public Clipboard {
public:
    void setText(const QString &text) override { texts.append(text); }
    QStringList texts;
};

} // namespace kelmor::testing
