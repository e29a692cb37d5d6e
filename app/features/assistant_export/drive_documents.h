#pragma once

// The export's client of the cloud document services: the file service (account, files)
// and the document service (a document's content). Every request carries the bearer
// token, runs the caller's session guard before it is sent, after its answer and before a
// failure is reported, and ends in a result or one ExportFailure. One client per
// connection or operation; one request at a time.

#include "core/config/service_endpoints.h"
#include "core/json/json.h"
#include "core/network/form_encoding.h"
#include "features/assistant_export/drive_answers.h"
#include "features/assistant_export/export_model.h"

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class HttpClient;
class Scheduler;

class DriveDocuments {
public:
    // Raises StaleSessionException when the operation's session is no longer current.
    using Guard = std::function<void()>;

    // The document's name and type, and the key of its marker among its app properties.
    static const QString &documentName();
    static const QString &documentType();
    static const QString &markerKey();

    // The largest answer read: a document's content, and every other answer.
    static constexpr qint64 kDocumentBodyLimit = 16 * 1024 * 1024;
    static constexpr qint64 kBodyLimit = 1024 * 1024;

    DriveDocuments(std::shared_ptr<HttpClient> http, std::shared_ptr<Scheduler> scheduler,
                   ServiceEndpoints endpoints, QString accessToken, Guard guard);

    QCoro::Task<DriveUser> identify();
    QCoro::Task<QString> create(QString marker);
    QCoro::Task<std::optional<QString>> find(QString marker);
    QCoro::Task<> replace(DriveUser user, QString id, QString marker, QString text);
    QCoro::Task<> trash(DriveUser user, QString id, QString marker);

private:
    struct SendOptions {
        DriveService service = DriveService::files;
        bool creating = false;
        bool file = false;
        std::optional<Json> payload;
        qint64 bodyLimit = kBodyLimit;
    };

    QCoro::Task<Json> send(QByteArray method, QUrl address, SendOptions options);
    QCoro::Task<> ensurePrivate(const DriveUser &user, const QString &id, const QString &marker);
    QCoro::Task<Json> readDocument(QString path);
    QUrl drive(const QString &path, const FormFields &query) const;
    QUrl documents(const QString &path, const FormFields &query) const;

    std::shared_ptr<HttpClient> m_http;
    std::shared_ptr<Scheduler> m_scheduler;
    ServiceEndpoints m_endpoints;
    QString m_token;
    Guard m_guard;
};

} // namespace kelmor
