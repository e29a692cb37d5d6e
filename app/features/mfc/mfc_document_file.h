#pragma once

// How a document downloaded from the service centre is typed and named on disk.

#include <QByteArray>
#include <QString>

namespace kelmor {

// The document's media type: the signature of PDF and of old Word files first, then the
// server's type unless it is a generic one, then the display name's extension, then the
// generic type ("application/octet-stream" when there is none).
QString mfcDocumentMimeType(const QByteArray &bytes, const QString &displayName, const QString &contentType);

// The display name made safe as a file name; one without an extension gets the
// extension of `mimeType` when the table of document types knows it. A name from the
// server keeps its own extension, whatever it is.
QString mfcDocumentFileName(const QString &displayName, const QString &mimeType);

// Whether a saved file is of a document type the table knows (pdf, doc, docx, odt, rtf,
// txt, jpg, jpeg, png, zip), so handing it to the default application opens a document
// rather than running something.
bool mfcDocumentOpenable(const QString &fileName);

} // namespace kelmor
