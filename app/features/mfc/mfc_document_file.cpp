/*
 * Decides a downloaded document's type, its file name and whether it can be offered for opening.
 * The type comes from the content first, then the served type, then the name; the file name may
 * gain an extension from that type, and that extension decides whether the file is openable. All
 * three steps rely on the one table of types, so a new entry affects each of them.
 */
#include "features/mfc/mfc_document_file.h"

#include "core/utils/download_save.h"

#include <array>

namespace kelmor {

namespace {

struct DocumentType {
    const char *extension; // with its dot
    const char *mimeType;
};

// The document types known by extension; the first entry of a type gives its extension.
constexpr std::array<DocumentType, 10> kTypes{{
    {".pdf", "application/pdf"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".odt", "application/vnd.oasis.opendocument.text"},
    {".rtf", "application/rtf"},
    {".txt", "text/plain"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".png", "image/png"},
    {".zip", "application/zip"},
}};

bool startsWith(const QByteArray &bytes, const QByteArray &prefix)
{
    return bytes.size() >= prefix.size() && bytes.startsWith(prefix);
}

// Expects a trimmed, lower-case type. An empty one counts as generic, so a missing content type
// falls through to the name's extension.
bool isGenericMime(const QString &type)
{
    return type.isEmpty() || type == u"application/octet-stream" || type == u"application/download" ||
           type == u"binary/octet-stream";
}

// The lower-cased extension of the last path component, from its last dot, when that dot
// is not the component's first character; empty otherwise.
QString extensionOf(const QString &name)
{
    const QString last = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? last.mid(dot).toLower() : QString();
}

// The extension must be lower-case with its dot, as extensionOf() returns it; an empty one matches
// no entry.
const DocumentType *typeOfExtension(const QString &extension)
{
    for (const DocumentType &type : kTypes)
        if (extension == QLatin1String(type.extension))
            return &type;
    return nullptr;
}

} // namespace

QString mfcDocumentMimeType(const QByteArray &bytes, const QString &displayName, const QString &contentType)
{
    // The leading bytes outrank both the served type and the name: a PDF named "scan.doc" and
    // served as text is still "application/pdf".
    if (startsWith(bytes, QByteArrayLiteral("%PDF-")))
        return QStringLiteral("application/pdf");
    if (startsWith(bytes, QByteArrayLiteral("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")))
        return QStringLiteral("application/msword");
    // Drops parameters and case, so "Text/Plain; charset=utf-8" compares as "text/plain".
    const QString served = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (!isGenericMime(served))
        return served;
    if (const DocumentType *type = typeOfExtension(extensionOf(displayName)))
        return QString::fromLatin1(type->mimeType);
    return served.isEmpty() ? QStringLiteral("application/octet-stream") : served;
}

QString mfcDocumentFileName(const QString &displayName, const QString &mimeType)
{
    const QString name = sanitizeDownloadFileName(displayName);
    // Any extension already present is kept, even one that disagrees with the type or is not in
    // the table.
    if (!extensionOf(name).isEmpty())
        return name;
    // Table order matters here: "image/jpeg" has two entries and gives ".jpg". An unlisted type
    // leaves the name without an extension, and mfcDocumentOpenable() then refuses it.
    for (const DocumentType &type : kTypes)
        if (mimeType == QLatin1String(type.mimeType))
            return name + QLatin1String(type.extension);
    return name;
}

bool mfcDocumentOpenable(const QString &fileName)
{
    return typeOfExtension(extensionOf(fileName)) != nullptr;
}

} // namespace kelmor
