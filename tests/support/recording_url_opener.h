#pragma once

#include <kelmor/engine/url_opener.h>

#include <QList>
#include <QUrl>

namespace kelmor::testing {

// The engine's opener for tests: records every address and answers `answer`.
class RecordingUrlOpener final : public engine::UrlOpener {
public:
    bool openUrl(const QUrl &url) override
    {
        opened << url;
        return answer;
    }

    QList<QUrl> opened;
    bool answer = true;
};

} // namespace kelmor::testing
