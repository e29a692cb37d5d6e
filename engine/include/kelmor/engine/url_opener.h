#pragma once

#include <QUrl>

namespace kelmor::engine {

// Opens addresses and local files (file: URLs) with the system's default handler.
class UrlOpener {
public:
    virtual ~UrlOpener();
    virtual bool openUrl(const QUrl &url) = 0;
};

} // namespace kelmor::engine
