#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>

namespace kelmor {

// QImageReader's name of the format of a picture recognised by its first bytes (JPEG, PNG,
// GIF, WebP, BMP), or null for anything else.
const char *imageFormatBySignature(QByteArrayView bytes);

// The picture in `bytes`, read by the reader its signature names. Left to guess, Qt asks
// every image format plug-in whether it can read the bytes before its own readers, and so
// loads them all (TIFF, WebP, MNG, Qt PDF …); only bytes of no known signature are left to
// that guess.
QImage decodeImage(const QByteArray &bytes);

} // namespace kelmor
