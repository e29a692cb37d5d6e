#pragma once

#include "core/state/provider_container.h"
#include "core/utils/result.h"

#include <QString>

#include <memory>

namespace kelmor {

namespace engine {
class UrlOpener;
}

// Opens a file the application saved with the desktop's default application, through the
// engine's UrlOpener. Only an existing local regular file is handed over, and never one
// that would be run rather than shown: executable types (programs, scripts, desktop
// entries, web pages) and files marked executable are refused.
class FileOpener {
public:
    explicit FileOpener(std::shared_ptr<engine::UrlOpener> opener);

    // Ok once the desktop took the file; otherwise the reason, a Russian sentence.
    Result<Unit, QString> open(const QString &path) const;

    // Whether the file's name or permissions make it something that would run.
    static bool runsWhenOpened(const QString &path);

private:
    std::shared_ptr<engine::UrlOpener> m_opener; // null: nothing can be opened
};

// Without the engine's opener (set by main.cpp) every file is refused.
extern const state::Provider<FileOpener> fileOpenerProvider;

} // namespace kelmor
