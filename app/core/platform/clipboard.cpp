#include "core/platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace kelmor {

namespace {

class SystemClipboard final : public Clipboard {
public:
    void setText(const QString &text) override
    {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    }

    std::optional<QString> text() override
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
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
