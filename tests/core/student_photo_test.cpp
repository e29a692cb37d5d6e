// The one rule for the student's photo: what is refused, what is kept byte for byte and
// what is re-encoded, on pictures made here.

#include "core/utils/image_signature.h"
#include "core/utils/student_photo.h"
#include "support/run_task.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace kelmor;

namespace {

QByteArray encoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, quality));
    return bytes;
}

QImage filled(int width, int height, QColor colour = QColor(40, 120, 200))
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian(quint32(data.size()), chunk.data());
    chunk += type + data;
    QByteArray crc(4, '\0');
    qToBigEndian(crc32(type + data), crc.data());
    return chunk + crc;
}

// The PNG grown to exactly `size` bytes by a private ancillary chunk before IEND, which
// every reader skips.
QByteArray paddedPng(const QByteArray &png, qint64 size)
{
    const qsizetype iend = png.size() - 12;
    const qint64 padding = size - png.size() - 12;
    EXPECT_GE(padding, 0);
    return png.left(iend) + pngChunk("zzPd", QByteArray(padding, 'x')) + png.mid(iend);
}

// A PNG that is only a signature and a header of that size: its pixels cannot be decoded.
QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    QByteArray ihdr(13, '\0');
    qToBigEndian(width, ihdr.data());
    qToBigEndian(height, ihdr.data() + 4);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 2; // truecolour
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IEND", {});
}

// An Exif segment recording `orientation`, put right after the JPEG's start marker.
QByteArray withOrientation(const QByteArray &jpeg, quint16 orientation)
{
    QByteArray tiff("MM\0*\0\0\0\x08", 8);
    tiff += QByteArray("\0\x01", 2);                             // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8);           // Orientation, SHORT, 1
    tiff += char(orientation >> 8) + QByteArray(1, char(orientation & 0xFF)) + QByteArray(2, '\0');
    tiff += QByteArray(4, '\0');                                  // no next IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    QByteArray length(2, '\0');
    qToBigEndian(quint16(payload.size() + 2), length.data());
    return jpeg.left(2) + segment + length + payload + jpeg.mid(2);
}

QImage decodedImage(const StudentPhoto &photo)
{
    return QImage::fromData(photo.bytes);
}

} // namespace

TEST(StudentPhotoTest, RefusesWhatIsNoReasonablePicture)
{
    QImage small = filled(64, 64);
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"empty", {}},
        {"over 8 MiB", paddedPng(encoded(small, "PNG"), StudentPhoto::kMaxInputBytes + 1)},
        {"GIF", QByteArray("GIF89a\x01\0\x01\0\x80\0\0\xff\xff\xff\0\0\0,\0\0\0\0\x01\0\x01\0\0\x02\x02" "D\x01\0;", 35)},
        {"BMP", encoded(small, "BMP")},
        {"text", QByteArray("just some words, no picture")},
        {"PNG signature, broken body", QByteArray("\x89PNG\r\n\x1A\n", 8) + QByteArray(100, 'q')},
        {"8193 wide by header", pngHeaderOnly(8193, 1)},
        {"20 megapixels by header", pngHeaderOnly(5000, 4000)},
        {"header fits, pixels missing", pngHeaderOnly(300, 300)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(StudentPhoto::decode(c.bytes).has_value());
    }
}

TEST(StudentPhotoTest, KeepsASmallPictureAndReEncodesTheRest)
{
    const QByteArray png = encoded(filled(512, 300), "PNG");
    const QByteArray fits = paddedPng(png, 200'000);
    const auto kept = StudentPhoto::decode(fits);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->mimeType, QStringLiteral("image/png"));
    EXPECT_EQ(kept->bytes, fits);

    // The same picture in more bytes than a kept photo may have: a JPEG of the same size.
    const auto heavy = StudentPhoto::decode(paddedPng(png, 300'000));
    ASSERT_TRUE(heavy);
    EXPECT_EQ(heavy->mimeType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(decodedImage(*heavy).size(), QSize(512, 300));

    // Exactly 8 MiB is still looked at.
    const auto largest = StudentPhoto::decode(paddedPng(png, StudentPhoto::kMaxInputBytes));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->mimeType, QStringLiteral("image/jpeg"));

    // A WebP of a small picture is kept as it came.
    const QByteArray webp = encoded(filled(100, 80), "WEBP");
    ASSERT_FALSE(webp.isEmpty()) << "the WebP image plug-in is missing";
    const auto kWebp = StudentPhoto::decode(webp);
    ASSERT_TRUE(kWebp);
    EXPECT_EQ(kWebp->mimeType, QStringLiteral("image/webp"));
    EXPECT_EQ(kWebp->bytes, webp);
}

TEST(StudentPhotoTest, ShrinksLargePicturesToTheirLongerSide)
{
    const struct {
        QSize input;
        QSize output;
    } cases[] = {
        {{4000, 3000}, {512, 384}},
        {{3000, 4000}, {384, 512}},
        {{513, 200}, {512, 200}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input.width());
        const auto photo = StudentPhoto::decode(encoded(filled(c.input.width(), c.input.height()), "JPEG", 90));
        ASSERT_TRUE(photo);
        EXPECT_EQ(photo->mimeType, QStringLiteral("image/jpeg"));
        EXPECT_EQ(decodedImage(*photo).size(), c.output);
        EXPECT_LE(photo->bytes.size(), StudentPhoto::kMaxOutputBytes);
    }
}

// Shrinking averages the pixels under each target pixel: stripes of one white and two black
// columns, shrunk three times, give an even grey of a third of white.
TEST(StudentPhotoTest, ShrinkingAveragesTheArea)
{
    QImage stripes(1536, 12, QImage::Format_RGB32);
    for (int x = 0; x < stripes.width(); ++x)
        for (int y = 0; y < stripes.height(); ++y)
            stripes.setPixel(x, y, x % 3 == 0 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const auto photo = StudentPhoto::decode(encoded(stripes, "PNG"));
    ASSERT_TRUE(photo);
    const QImage out = decodedImage(*photo);
    ASSERT_EQ(out.width(), 512);
    for (int x : {10, 100, 255, 400, 500})
        EXPECT_NEAR(qGray(out.pixel(x, 2)), 85, 6) << "column " << x;
}

TEST(StudentPhotoTest, TurnsARotatedPhotoUprightBeforeScaling)
{
    // Stored sideways: the left half red, the right half blue; the Exif orientation 6 says
    // "turn a quarter clockwise to view", which puts red on top.
    QImage sideways(1000, 600, QImage::Format_RGB32);
    QPainter painter(&sideways);
    painter.fillRect(0, 0, 500, 600, Qt::red);
    painter.fillRect(500, 0, 500, 600, Qt::blue);
    painter.end();
    const auto photo = StudentPhoto::decode(withOrientation(encoded(sideways, "JPEG", 90), 6));
    ASSERT_TRUE(photo);
    const QImage out = decodedImage(*photo);
    EXPECT_EQ(out.size(), QSize(307, 512));
    EXPECT_GT(qRed(out.pixel(150, 60)), 200);
    EXPECT_GT(qBlue(out.pixel(150, 450)), 200);
}

TEST(StudentPhotoTest, RefusesARecodingOverTheCap)
{
    // Noise hardly compresses (its PNG is far over 256 KiB, so it is re-encoded), yet at quality 85 even 512 × 512 of
    // it stays under 256 KiB; so the cap is lowered to one byte below what it needs.
    QImage noise(512, 512, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) {
            noise.setPixel(x, y, random.generate() | 0xFF000000u);
        }
    const QByteArray png = encoded(noise, "PNG");
    const auto underTheCap = StudentPhoto::decode(png);
    ASSERT_TRUE(underTheCap);
    EXPECT_EQ(underTheCap->mimeType, QStringLiteral("image/jpeg"));
    EXPECT_TRUE(StudentPhoto::decode(png, underTheCap->bytes.size()).has_value());
    EXPECT_FALSE(StudentPhoto::decode(png, underTheCap->bytes.size() - 1).has_value());
}

TEST(StudentPhotoTest, PreparesOffTheLoopAndFormsADataUri)
{
    const QByteArray png = encoded(filled(20, 10), "PNG");
    const std::optional<StudentPhoto> photo = kelmor::testing::runTask(StudentPhoto::prepare(png));
    ASSERT_TRUE(photo);
    EXPECT_EQ(*photo, *StudentPhoto::decode(png));
    const QString uri = photo->dataUri();
    ASSERT_TRUE(uri.startsWith(QStringLiteral("data:image/png;base64,")));
    EXPECT_EQ(QByteArray::fromBase64(uri.mid(22).toLatin1()), png);
}

// Pictures from replies are read by the reader their first bytes name; what no signature
// names is still left to Qt's guess, and bytes cut short read as nothing.
TEST(ImageSignatureTest, ReadsEachKnownPictureByItsOwnReader)
{
    const QImage picture = filled(7, 5);
    for (const char *format : {"png", "jpeg", "bmp", "webp"}) {
        SCOPED_TRACE(format);
        const QByteArray bytes = encoded(picture, format);
        EXPECT_STREQ(imageFormatBySignature(bytes), format);
        EXPECT_EQ(decodeImage(bytes).size(), picture.size());
        EXPECT_TRUE(decodeImage(bytes.left(10)).isNull());
    }
    // Qt writes no GIF: a picture of one pixel, as GIF 89a.
    const QByteArray gif = QByteArray::fromHex("47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b");
    EXPECT_STREQ(imageFormatBySignature(gif), "gif");
    EXPECT_EQ(decodeImage(gif).size(), QSize(1, 1));
    const QByteArray guessed = encoded(picture, "ppm");
    EXPECT_EQ(imageFormatBySignature(guessed), nullptr);
    EXPECT_EQ(decodeImage(guessed).size(), picture.size());
    EXPECT_TRUE(decodeImage(QByteArray("not a picture")).isNull());
}
