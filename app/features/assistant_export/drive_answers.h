#pragma once

// The readers of the cloud document services' answers: which problem a status gives, and
// what each answer must hold before the client trusts it. Pure functions over bytes and
// JSON values, so they can be tested and fuzzed without a network.

#include "core/json/json.h"
#include "core/network/form_encoding.h"
#include "features/assistant_export/export_model.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace kelmor {

// Which of the two services a request went to: the file service (accounts, files) or the
// document service (a document's content). The client knows it from the request it built.
enum class DriveService { files, documents };

// How a request was sent, for the status rules.
struct DriveRequestKind {
    QByteArray method = "GET";
    DriveService service = DriveService::files;
    bool creating = false;
    bool file = false;
};

// The problem an answer with this status and body gives, or nothing for a success
// (200 to 299). Every body is read with json::parse, which bounds depth.
std::optional<ExportProblem> driveStatusProblem(const DriveRequestKind &kind, int status, const QByteArray &body);

// base + path + "?" + the fields in order, each percent-encoded (a blank as "%20").
QUrl serviceAddress(const QUrl &base, const QString &path, const FormFields &query);

// The body of a successful answer: a JSON object, or nothing.
std::optional<Json> driveObject(const QByteArray &body);

// The account in the answer to "about", as the service gave it.
struct DriveAccount {
    QString permissionId; // satisfies validDriveId
    std::optional<QString> emailAddress;
    std::optional<QString> displayName;
};
// Nothing when "user" is not an object with a valid "permissionId".
std::optional<DriveAccount> driveAccountOf(const Json &answer);

// The answer to a marker search: its one document id, nothing for no document, or
// `uncertain` (as an error) for anything that cannot be trusted.
struct DriveSearch {
    bool trusted = false;
    std::optional<QString> id;
};
DriveSearch driveSearchOf(const Json &answer);

// The search text of a marker.
QString driveMarkerQuery(const QString &marker);

// Whether the file's metadata proves it is the user's own private export document:
// nothing when it does, else `file` (trashed) or `unsafe`.
std::optional<ExportProblem> drivePrivacyProblem(const Json &metadata, const QString &id, const QString &marker,
                                                 const QString &permissionId);

// What `replace` needs of a document read: its revision and the body's last end index.
struct DocumentShape {
    QString revisionId;
    qint64 endIndex = 0;
};
// The shape, or `structure` / `tabs`.
struct DocumentShapeResult {
    std::optional<DocumentShape> shape;
    ExportProblem problem = ExportProblem::structure;
};
DocumentShapeResult documentShapeOf(const Json &document);

// The text without the characters a document must not receive: U+0000 to U+0008,
// U+000C to U+001F and the private-use block U+E000 to U+F8FF (tab, line feed and
// vertical tab stay).
QString documentText(const QString &text);

// One link request for every assignment line of `text` (as inserted at index 1): lines of
// exactly two blanks, "Задание в ЭОС — " and "<moodleBase>/mod/assign/view.php?id=<n>"
// with n positive and without a leading zero. Positions count UTF-16 units.
Json assignmentLinkRequests(const QString &text, const QString &moodleBase);

// The batch that replaces the whole text of a document of that shape.
Json replaceBatch(const DocumentShape &shape, const QString &text, const QString &moodleBase);

} // namespace kelmor
