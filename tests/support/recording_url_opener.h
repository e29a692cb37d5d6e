#pragma once

#include <kelmor/engine/url_opener.h>

#include <QList>
#include <QUrl>

namespace kelmor::testing {

// The system's URL handler of a test: it records every address it is given and answers
// with `succeeds` (true unless the test says otherwise). Nothing is started.
class RecordingUrlOpener final : public engine::UrlOpener {
public:
    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return succeeds;
    }

    QList<QUrl> opened;
    bool succeeds = true;
};

} // namespace kelmor::testing
