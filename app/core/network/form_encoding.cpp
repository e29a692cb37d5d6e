/*
 * Encodes text byte by byte for a form body and joins the encoded name and value pairs.
 */
#include "core/network/form_encoding.h"

namespace kelmor {

QByteArray encodeFormComponent(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    // A byte becomes at most three characters, so the loop never has to reallocate.
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
                          || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (kept) {
            out += c;
        } else if (byte == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

QByteArray encodeFormBody(const FormFields &fields)
{
    QByteArray body;
    for (const auto &[name, value] : fields) {
        // The separator precedes each field but the first; even a field with empty name and value
        // leaves "=" in the body.
        if (!body.isEmpty())
            body += '&';
        body += encodeFormComponent(name);
        body += '=';
        body += encodeFormComponent(value);
    }
    return body;
}

} // namespace kelmor
