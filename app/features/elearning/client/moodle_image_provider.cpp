/*
 * Serves pictures to the QML engine asynchronously. requestImageResponse hands the engine a
 * response at once and queues startFetch to the container's thread, where the address is obtained
 * and fetchImage downloads it. Both sides meet in a shared FetchState: finish stores the bytes or
 * an error there and signals the response, which later decodes the bytes in textureFactory. The
 * state's mutex guards the raw response pointer as well as the result, and a shared_ptr keeps the
 * state alive for whichever side lasts longer.
 */
#include "features/elearning/client/moodle_image_provider.h"

#include "core/async/fire_and_forget.h"
#include "core/network/http_client.h"
#include "core/state/provider_container.h"
#include "core/utils/image_signature.h"
#include "features/elearning/client/elearning_api_client.h"

#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QQuickTextureFactory>

#include <atomic>
#include <memory>

namespace kelmor {

namespace {

// 20 MiB, which is 20971520 bytes; it is passed to the HTTP client as the body limit.
constexpr qint64 kMaxImageBytes = 20 * 1024 * 1024;

// What the fetch on the UI thread and the response in the engine's loader thread share.
// The response lives until it has emitted finished; it is only ever told to emit under
// the lock, and it leaves the state under the lock when it goes.
struct FetchState {
    QMutex mutex;
    QQuickImageResponse *response = nullptr;
    QByteArray bytes;
    QString error;
    bool done = false;
};

class MoodleImageResponse final : public QQuickImageResponse {
public:
    MoodleImageResponse(std::shared_ptr<FetchState> state, QSize requestedSize)
        : m_state(std::move(state))
        , m_requestedSize(requestedSize)
    {
        const QMutexLocker lock(&m_state->mutex);
        m_state->response = this;
    }

    // Taking the lock waits for a finish call that is just emitting; after that, finish finds a
    // null pointer and emits nothing.
    ~MoodleImageResponse() override
    {
        const QMutexLocker lock(&m_state->mutex);
        m_state->response = nullptr;
    }

    // Decoding happens here, in the loader thread that asks for the texture.
    QQuickTextureFactory *textureFactory() const override
    {
        // The bytes are taken under the lock and decoded after it is released, so a slow decode
        // does not hold up the fetching side. The copy is cheap because QByteArray shares its
        // data.
        QByteArray bytes;
        {
            const QMutexLocker lock(&m_state->mutex);
            bytes = m_state->bytes;
        }
        QImage image = decodeImage(bytes);
        // Scaling needs both sides above zero, so a request of 100x0 keeps the original size. The
        // ratio is kept: a 400x200 picture asked for at 100x100 becomes 100x50.
        if (!image.isNull() && m_requestedSize.isValid() && !m_requestedSize.isEmpty())
            image = image.scaled(m_requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return QQuickTextureFactory::textureFactoryForImage(image);
    }

    QString errorString() const override
    {
        const QMutexLocker lock(&m_state->mutex);
        return m_state->error;
    }

private:
    std::shared_ptr<FetchState> m_state;
    QSize m_requestedSize;
};

void finish(const std::shared_ptr<FetchState> &state, QByteArray bytes, QString error)
{
    const QMutexLocker lock(&state->mutex);
    // The first result stands; a later call neither replaces it nor emits a second signal.
    if (state->done)
        return;
    state->done = true;
    state->bytes = std::move(bytes);
    state->error = std::move(error);
    // The result is stored before the signal goes out, so whoever reacts to it finds it in place.
    // If the engine has already dropped the response, the result just stays in the state.
    if (state->response)
        Q_EMIT state->response->finished();
}

QCoro::Task<> fetchImage(std::shared_ptr<HttpClient> http, QString address, std::shared_ptr<FetchState> state)
{
    HttpRequest request;
    request.url = QUrl(address, QUrl::StrictMode);
    request.timeout = seconds(30);
    request.maxBodyBytes = kMaxImageBytes;
    QCoro::Task<HttpResult> fetching = http->send(std::move(request));
    const HttpResult fetched = co_await std::move(fetching);
    if (fetched.isError()) {
        finish(state, {}, fetched.error().text);
        co_return;
    }
    if (!fetched.value().isSuccess()) {
        // Just the status number goes into the error text, not the address.
        finish(state, {}, QStringLiteral("HTTP ") + QString::number(fetched.value().statusCode));
        co_return;
    }
    QByteArray body = fetched.value().body;
    finish(state, std::move(body), QString());
}

// On the UI thread: the address of the moment, then the fetch.
void startFetch(state::ProviderContainer &container, const QString &key, const std::shared_ptr<FetchState> &state)
{
    const QUrl keyUrl(key, QUrl::StrictMode);
    const QString scheme = keyUrl.scheme().toLower();
    // The key comes from decoding an image id, so it may be empty or no address at all. Other
    // schemes, such as file, are refused before the client is asked for an address.
    if (!keyUrl.isValid() || (scheme != u"https" && scheme != u"http")) {
        finish(state, {}, QStringLiteral("Not a picture address"));
        return;
    }
    // Asked for at fetch time rather than when the id was made, so the address fits the client of
    // this moment.
    const QString address = container.read(elearningApiClientProvider)->getAuthenticatedFileUrl(key);
    async::fireAndForget(fetchImage(container.read(httpClientProvider), address, state), QStringLiteral("Moodle image"));
}

} // namespace

MoodleImageProvider::MoodleImageProvider(state::ProviderContainer &container)
    : m_container(&container)
{
}

QQuickImageResponse *MoodleImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    auto state = std::make_shared<FetchState>();
    auto *response = new MoodleImageResponse(state, requestedSize);
    // The id is the key's UTF-8 bytes in URL-safe Base64 without padding, which lets an address
    // with slashes and question marks travel inside an image URL.
    const QString key = QString::fromUtf8(
        QByteArray::fromBase64(id.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    const QPointer<state::ProviderContainer> container = m_container;
    // The queued call runs startFetch in the container's thread, whichever thread the engine calls
    // from, so the response is returned without waiting for the network.
    const bool posted = container && QMetaObject::invokeMethod(
                                         container.data(),
                                         [container, key, state]() {
                                             if (container)
                                                 startFetch(*container, key, state);
                                             else
                                                 finish(state, {}, QStringLiteral("The application is closing"));
                                         },
                                         Qt::QueuedConnection);
    if (!posted)
        finish(state, {}, QStringLiteral("The application is closing"));
    // The engine takes ownership and deletes the response when it is done with it.
    return response;
}

} // namespace kelmor
