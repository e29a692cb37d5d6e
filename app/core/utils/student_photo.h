#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace kelmor {

// The student's profile photo as the application accepts and stores it, wherever it came
// from (the university API or the student cabinet): a JPEG, PNG or WebP picture recognised
// by its bytes. A small picture is kept byte for byte; any other accepted picture becomes
// an upright JPEG whose longer side is at most 512 pixels and whose size is at most
// 256 KiB.
struct StudentPhoto {
    QByteArray bytes;
    QString mimeType; // "image/jpeg", "image/png" or "image/webp"

    static constexpr qint64 kMaxInputBytes = 8 * 1024 * 1024;
    static constexpr int kMaxSide = 8192;
    static constexpr qint64 kMaxArea = 16 * 1024 * 1024;
    static constexpr int kTargetSide = 512;
    static constexpr qint64 kMaxOutputBytes = 256 * 1024;
    static constexpr int kJpegQuality = 85;

    // The accepted photo, or nothing for anything else (never throws). The picture's size is
    // read from its header before any pixel is decoded, so an oversized picture costs no
    // decoding. `maxOutputBytes` is the cap of a re-encoded picture (the default but in
    // tests: at quality 85 even noise of 512 × 512 pixels stays a little under it).
    static std::optional<StudentPhoto> decode(const QByteArray &bytes, qint64 maxOutputBytes = kMaxOutputBytes);

    // decode() on a worker thread, so decoding and re-encoding never block the caller's loop.
    static QCoro::Task<std::optional<StudentPhoto>> prepare(QByteArray bytes);

    // "data:<mime type>;base64,<bytes>", as the profile record stores it.
    QString dataUri() const;

    bool operator==(const StudentPhoto &) const = default;
};

} // namespace kelmor
