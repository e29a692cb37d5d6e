#pragma once

#include <QPointer>
#include <QQuickAsyncImageProvider>

namespace kelmor {

namespace state {
class ProviderContainer;
}

// The QML image provider "moodle" behind moodleCachedImage: the image id is the token-free
// cache key of a picture, so the engine keeps one entry per picture however often the
// token changes. Each fetch asks the Moodle client of the moment for the token-bearing
// address, fetches it on the UI thread and keeps it nowhere: the address goes to no file,
// no log and no error text. The picture is decoded off the UI thread.
class MoodleImageProvider final : public QQuickAsyncImageProvider {
public:
    static constexpr const char *providerId = "moodle";

    explicit MoodleImageProvider(state::ProviderContainer &container);

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

private:
    QPointer<state::ProviderContainer> m_container;
};

} // namespace kelmor
