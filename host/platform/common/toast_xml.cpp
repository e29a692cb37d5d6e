/*
 * Assembles the XML of a toast notification by appending to one string: attributes, optional icon,
 * title, body and optional audio element. Text from the content passes through appendEscaped, and
 * the icon path is first turned into a file URI.
 */
#include "platform/toast_xml.h"

namespace kelmor::host::platform {

namespace {

void appendEscaped(std::string &out, const std::string &text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // XML 1.0 does not allow these control characters even when escaped, so they are
            // dropped. The test uses the unsigned byte because UTF-8 bytes from 0x80 up would be
            // negative in a signed char and would be dropped too.
            if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r')
                break;
            out += c;
        }
    }
}

std::string fileUri(const std::string &path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file:///";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            uri += '/';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
                   || c == '.' || c == '_' || c == '~' || c == '/' || c == ':') {
            uri += c;
        } else {
            // Works byte by byte, so a two-byte UTF-8 character such as é (C3 A9) becomes %C3%A9.
            uri += '%';
            uri += hex[byte >> 4];
            uri += hex[byte & 0xF];
        }
    }
    return uri;
}

} // namespace

std::string toastXml(const ToastContent &content)
{
    std::string xml = "<toast";
    if (content.launch) {
        xml += " launch=\"";
        appendEscaped(xml, *content.launch);
        xml += '"';
    }
    xml += content.shortDuration ? " duration=\"short\"" : " duration=\"long\"";
    xml += "><visual><binding template=\"ToastGeneric\">";
    if (!content.iconPath.empty()) {
        xml += "<image placement=\"appLogoOverride\" src=\"";
        appendEscaped(xml, fileUri(content.iconPath));
        xml += "\"/>";
    }
    xml += "<text>";
    appendEscaped(xml, content.title);
    xml += "</text><text>";
    appendEscaped(xml, content.body);
    xml += "</text></binding></visual>";
    if (content.audio) {
        xml += "<audio src=\"";
        appendEscaped(xml, content.audio->source);
        // Both alternatives begin with the quote that closes the src value.
        xml += content.audio->silent ? "\" silent=\"true\"" : "\" silent=\"false\"";
        xml += content.audio->loop ? " loop=\"true\"/>" : " loop=\"false\"/>";
    }
    xml += "</toast>";
    return xml;
}

} // namespace kelmor::host::platform
