/*
 * Picks an image format from the leading bytes and hands its name to Qt's decoder as the format to
 * use.
 */
#include "core/utils/image_signature.h"

namespace kelmor {

const char *imageFormatBySignature(QByteArrayView bytes)
{
    if (bytes.startsWith(QByteArrayView("\xFF\xD8\xFF", 3)))
        return "jpeg";
    if (bytes.startsWith(QByteArrayView("\x89PNG\r\n\x1A\n", 8)))
        return "png";
    // Bytes 4 to 7 hold the RIFF length and are skipped; the size check must come first, as
    // sliced(8, 4) needs 12 bytes.
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.sliced(8, 4) == QByteArrayView("WEBP"))
        return "webp";
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return "gif";
    if (bytes.size() >= 14 && bytes.startsWith("BM"))
        return "bmp";
    return nullptr;
}

QImage decodeImage(const QByteArray &bytes)
{
    return QImage::fromData(bytes, imageFormatBySignature(bytes));
}

} // namespace kelmor
