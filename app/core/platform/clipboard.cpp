/*
 * Puts plain text on the GUI application's clipboard and reads it back, asking Qt for the
 * clipboard on each call and keeping no pointer to it.
 */
#include "core/platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace kelmor {

namespace {

class SystemClipboard final : public Clipboard {
public:
    bool setText(const QString &text) override
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return false;
        clipboard->setText(text);
        return true;
    }

    std::optional<QString> text() override
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        // Nothing stands for a missing clipboard, an empty string for one that holds no text, so
        // the caller can tell the two apart.
        if (!clipboard)
            return std::nullopt;
        return clipboard->text();
    }
};

} // namespace

const state::Provider<Clipboard> clipboardProvider{
    QStringLiteral("clipboardProvider"),
    [](state::ProviderContainer &) { return std::make_shared<SystemClipboard>(); },
};

} // namespace kelmor
