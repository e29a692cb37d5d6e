/*
 * Serves avatar pictures to QML from two sources: images already decoded and kept in
 * StudentPhotoBook, and photo addresses fetched over HTTP. requestImageResponse() returns a
 * PhotoResponse without waiting and posts the work to the container's thread; the two sides meet
 * in a shared PhotoState guarded by its mutex. The work ends in finish() or fail(), which stores
 * the outcome and signals the response, and textureFactory() then cuts the picture into a circle.
 * The state is held by shared pointer, so it outlives a response that is deleted early.
 */
#include "features/profile/student_photo_provider.h"

#include "core/async/fire_and_forget.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/http_client.h"
#include "core/network/trusted_uri_policy.h"
#include "core/state/core_providers.h"
#include "core/utils/image_signature.h"

#include <QCryptographicHash>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>
#include <QQuickTextureFactory>

#include <algorithm>
#include <memory>

namespace kelmor {

namespace {

// 10 MiB, that is 10485760 bytes, handed to the request as the limit of its body.
constexpr qint64 kMaxPhotoBytes = 10 * 1024 * 1024;
// Both prefixes are written by the source builders and matched again in requestImageResponse(), so
// the two ends have to change together.
const QString kPicture = QStringLiteral("picture/");
const QString kAddress = QStringLiteral("address/");

// What the UI thread and the engine's loader thread share; see MoodleImageProvider.
struct PhotoState {
    QMutex mutex;
    // Set by the response's constructor and cleared by its destructor, both under the mutex; null
    // means there is nobody left to signal.
    QQuickImageResponse *response = nullptr;
    QImage image;
    QByteArray bytes;
    QString error;
    // Set by the first outcome; finish() drops any later one.
    bool done = false;
};

QImage circular(const QImage &image, QSize size);

class PhotoResponse final : public QQuickImageResponse {
public:
    PhotoResponse(std::shared_ptr<PhotoState> state, QSize requestedSize)
        : m_state(std::move(state))
        , m_requestedSize(requestedSize)
    {
        const QMutexLocker lock(&m_state->mutex);
        m_state->response = this;
    }

    ~PhotoResponse() override
    {
        // Taking the mutex makes the deletion wait for a finish() that is just emitting through
        // this pointer, and clearing it makes a later finish() skip the signal.
        const QMutexLocker lock(&m_state->mutex);
        m_state->response = nullptr;
    }

    QQuickTextureFactory *textureFactory() const override
    {
        // The members are copied under the lock, and the slow scaling and painting happen after it
        // is released. QImage and QByteArray share their data, so the copies are cheap.
        QImage image;
        QByteArray bytes;
        {
            const QMutexLocker lock(&m_state->mutex);
            image = m_state->image;
            bytes = m_state->bytes;
        }
        if (image.isNull())
            image = decodeImage(bytes);
        return QQuickTextureFactory::textureFactoryForImage(circular(image, m_requestedSize));
    }

    QString errorString() const override
    {
        const QMutexLocker lock(&m_state->mutex);
        return m_state->error;
    }

private:
    std::shared_ptr<PhotoState> m_state;
    QSize m_requestedSize;
};

// The middle of the picture as a circle filling `size` (or the picture's shorter side).
QImage circular(const QImage &image, QSize size)
{
    if (image.isNull())
        return image;
    // A requested size with a zero or negative side counts as none. For example, 80 by 60 gives a
    // circle 60 wide, while 80 by 0 falls back to the shorter side of the picture.
    const int side = size.isValid() && !size.isEmpty() ? std::min(size.width(), size.height())
                                                       : std::min(image.width(), image.height());
    // Expanding makes the shorter side fit exactly and lets the longer one overhang: a 400 by 300
    // picture with side 100 becomes 133 by 100.
    const QImage square = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QImage round(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the corners outside the circle are never painted,
    // so they have to be cleared first.
    round.fill(Qt::transparent);
    QPainter painter(&round);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(0, 0, side, side);
    painter.setClipPath(circle);
    // The offsets are zero or negative and centre the overhang. With 133 by 100 and side 100 the
    // picture is drawn at x = -16, so 16 columns fall away on the left and 17 on the right.
    painter.drawImage((side - square.width()) / 2, (side - square.height()) / 2, square);
    return round;
}

void finish(const std::shared_ptr<PhotoState> &state, QImage image, QByteArray bytes, QString error)
{
    const QMutexLocker lock(&state->mutex);
    // The first outcome wins, which also keeps finished() from being emitted twice for one
    // request.
    if (state->done)
        return;
    state->done = true;
    state->image = std::move(image);
    state->bytes = std::move(bytes);
    state->error = std::move(error);
    // Emitted with the mutex still held, since the destructor needs the same mutex and so cannot
    // remove the response between this check and the signal.
    if (state->response)
        Q_EMIT state->response->finished();
}

void fail(const std::shared_ptr<PhotoState> &state, const QString &error) { finish(state, {}, {}, error); }

bool onHostOf(const QUrl &address, const QUrl &base)
{
    // Scheme, host and port must all agree. A port left out counts as 80 for http and 443
    // otherwise, so an https address without a port matches the same host written with :443.
    return address.scheme().compare(base.scheme(), Qt::CaseInsensitive) == 0
           && address.host().compare(base.host(), Qt::CaseInsensitive) == 0
           && address.port(address.scheme() == u"http" ? 80 : 443) == base.port(base.scheme() == u"http" ? 80 : 443);
}

// The parameters are taken by value because the coroutine outlives its caller: its frame owns the
// client, the request and the state while the answer is awaited.
QCoro::Task<> fetchPhoto(std::shared_ptr<HttpClient> http, HttpRequest request, std::shared_ptr<PhotoState> state)
{
    QCoro::Task<HttpResult> fetching = http->send(std::move(request));
    const HttpResult fetched = co_await std::move(fetching);
    if (fetched.isError()) {
        fail(state, fetched.error().text);
        co_return;
    }
    // An answer with an error status still arrives as a result, so it is turned into a failure
    // here before its body is taken for a picture.
    if (!fetched.value().isSuccess()) {
        fail(state, QStringLiteral("HTTP ") + QString::number(fetched.value().statusCode));
        co_return;
    }
    const QImage image = decodeImage(fetched.value().body);
    if (image.isNull())
        fail(state, QStringLiteral("Not a picture"));
    else
        finish(state, image, {}, {});
}

// On the UI thread: the address checked again, the token of the moment, then the fetch.
void startFetch(state::ProviderContainer &container, const QString &text, const std::shared_ptr<PhotoState> &state)
{
    const std::shared_ptr<TrustedUriPolicy> policy = container.read(trustedUriPolicyProvider);
    const std::optional<QUrl> address = policy->trustedStudentPhoto(text);
    if (!address) {
        fail(state, QStringLiteral("Not a photo address"));
        return;
    }
    HttpRequest request;
    request.url = *address;
    request.timeout = seconds(30);
    request.maxBodyBytes = kMaxPhotoBytes;
    // The token is attached only for the API's own scheme, host and port; a photo on another
    // accepted host is requested without it.
    if (onHostOf(*address, policy->endpoints().ardenta)) {
        const std::optional<QString> &token = container.read(ardentaApiClientProvider)->accessToken();
        if (token && !token->isEmpty())
            request.headers.append({"Authorization", "Bearer " + token->toUtf8()});
    }
    async::fireAndForget(fetchPhoto(container.read(httpClientProvider), std::move(request), state),
                         QStringLiteral("Student photo"));
}

} // namespace

QString StudentPhotoBook::put(const QImage &image)
{
    // The key comes from the pixels, so putting the same picture again yields the same key. The
    // size is added because equal bytes can form different shapes; a 100 by 200 picture gets 40
    // hex digits followed by "-100x200".
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(image.constBits(), image.sizeInBytes()), QCryptographicHash::Sha1);
    const QString key = QString::fromLatin1(digest.toHex()) + u'-' + QString::number(image.width()) + u'x'
                        + QString::number(image.height());
    const QMutexLocker lock(&m_mutex);
    // A picture already present keeps its place in the order, as neither put() nor get() renews
    // its age. With kKept at 4, a fifth different picture pushes out the one inserted first.
    if (!m_images.contains(key)) {
        m_images.insert(key, image);
        m_order.append(key);
        while (m_order.size() > kKept)
            m_images.remove(m_order.takeFirst());
    }
    return key;
}

std::optional<QImage> StudentPhotoBook::get(const QString &key) const
{
    const QMutexLocker lock(&m_mutex);
    const auto found = m_images.constFind(key);
    if (found == m_images.cend())
        return std::nullopt;
    return *found;
}

const state::Provider<StudentPhotoBook> studentPhotoBookProvider{
    QStringLiteral("studentPhotoBookProvider"),
    [](state::ProviderContainer &) { return std::make_shared<StudentPhotoBook>(); },
};

StudentPhotoImageProvider::StudentPhotoImageProvider(state::ProviderContainer &container)
    : m_container(&container)
{
}

QString StudentPhotoImageProvider::pictureSource(const QString &key)
{
    return QStringLiteral("image://") + QLatin1String(providerId) + u'/' + kPicture + key;
}

QString StudentPhotoImageProvider::addressSource(const QUrl &address)
{
    // The URL-safe alphabet has no slash, plus or question mark, so the whole address fits into
    // one path segment of the image source. The decoding in requestImageResponse() uses the same
    // two options.
    return QStringLiteral("image://") + QLatin1String(providerId) + u'/' + kAddress
           + QString::fromLatin1(address.toEncoded().toBase64(QByteArray::Base64UrlEncoding
                                                              | QByteArray::OmitTrailingEquals));
}

QQuickImageResponse *StudentPhotoImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    auto state = std::make_shared<PhotoState>();
    auto *response = new PhotoResponse(state, requestedSize);
    // The container is reached through a QPointer, and its providers are read only inside the
    // posted call, on the container's own thread.
    const QPointer<state::ProviderContainer> container = m_container;
    const bool posted =
        container && QMetaObject::invokeMethod(
                         container.data(),
                         [container, id, state]() {
                             if (!container) {
                                 fail(state, QStringLiteral("The application is closing"));
                             } else if (id.startsWith(kPicture)) {
                                 // A key whose picture has since been pushed out of the book gives
                                 // nullopt and ends as a failure.
                                 const std::optional<QImage> image =
                                     container->read(studentPhotoBookProvider)->get(id.mid(kPicture.size()));
                                 if (image)
                                     finish(state, *image, {}, {});
                                 else
                                     fail(state, QStringLiteral("No such picture"));
                             } else if (id.startsWith(kAddress)) {
                                 const QString text = QString::fromUtf8(QByteArray::fromBase64(
                                     id.mid(kAddress.size()).toLatin1(),
                                     QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
                                 // The decoded text comes from the image source and is not yet
                                 // accepted as an address; startFetch() puts it to the policy
                                 // first.
                                 startFetch(*container, text, state);
                             } else {
                                 fail(state, QStringLiteral("Not a photo"));
                             }
                         },
                         Qt::QueuedConnection);
    if (!posted)
        fail(state, QStringLiteral("The application is closing"));
    return response;
}

} // namespace kelmor
