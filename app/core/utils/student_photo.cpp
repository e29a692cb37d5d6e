#include "core/utils/student_photo.h"

#include "core/storage/off_thread.h"
#include "core/utils/image_signature.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <algorithm>

namespace kelmor {

namespace {

struct Format {
    const char *reader; // QImageReader's name of the format
    const char *mimeType;
};

// The format by the file's own signature; Qt would also read GIF, BMP and more, which a
// profile photo may not be.
std::optional<Format> formatOf(const QByteArray &bytes)
{
    const QByteArrayView reader(imageFormatBySignature(bytes));
    if (reader == "jpeg")
        return Format{"jpeg", "image/jpeg"};
    if (reader == "png")
        return Format{"png", "image/png"};
    if (reader == "webp")
        return Format{"webp", "image/webp"};
    return std::nullopt;
}

} // namespace

std::optional<StudentPhoto> StudentPhoto::decode(const QByteArray &bytes, qint64 maxOutputBytes)
{
    if (bytes.isEmpty() || bytes.size() > kMaxInputBytes)
        return std::nullopt;
    const std::optional<Format> format = formatOf(bytes);
    if (!format)
        return std::nullopt;

    QByteArray data = bytes; // a shared copy: QBuffer wants a non-const array
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer, format->reader);
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() < 1 || size.height() < 1 || size.width() > kMaxSide
        || size.height() > kMaxSide || qint64(size.width()) * size.height() > kMaxArea)
        return std::nullopt;

    reader.setAutoTransform(true); // upright pixels, no orientation left in the result
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;

    if (std::max(size.width(), size.height()) <= kTargetSide && bytes.size() <= kMaxOutputBytes)
        return StudentPhoto{bytes, QString::fromLatin1(format->mimeType)};

    if (std::max(image.width(), image.height()) > kTargetSide) {
        // Qt's smooth scaling averages the source pixels under each target pixel when it
        // shrinks (the photo test checks this on a striped pattern).
        image = image.width() >= image.height()
                    ? image.scaledToWidth(kTargetSide, Qt::SmoothTransformation)
                    : image.scaledToHeight(kTargetSide, Qt::SmoothTransformation);
    }
    if (image.hasAlphaChannel()) {
        // JPEG has no transparency: what shows through is white, as on a page.
        QImage opaque(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
        painter.end();
        image = opaque;
    }

    QByteArray encoded;
    QBuffer out(&encoded);
    if (!out.open(QIODevice::WriteOnly) || !image.save(&out, "JPEG", kJpegQuality))
        return std::nullopt;
    if (encoded.size() > maxOutputBytes)
        return std::nullopt;
    return StudentPhoto{encoded, QStringLiteral("image/jpeg")};
}

QCoro::Task<std::optional<StudentPhoto>> StudentPhoto::prepare(QByteArray bytes)
{
    QCoro::Task<std::optional<StudentPhoto>> decoding =
        storage::runOffThread([bytes = std::move(bytes)]() { return decode(bytes); });
    std::optional<StudentPhoto> photo = co_await std::move(decoding);
    co_return photo;
}

QString StudentPhoto::dataUri() const
{
    return QStringLiteral("data:") + mimeType + QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
}

} // namespace kelmor
