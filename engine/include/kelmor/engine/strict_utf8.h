#pragma once

#include <QByteArray>
#include <QString>
#include <QStringEncoder>

#include <optional>

namespace kelmor::engine {

// UTF-8 of a text, or nothing when the text is not valid UTF-16 (an unpaired
// surrogate): native code never receives a silently repaired path.
inline std::optional<QByteArray> toStrictUtf8(const QString &text)
{
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    QByteArray utf8 = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    return utf8;
}

} // namespace kelmor::engine
