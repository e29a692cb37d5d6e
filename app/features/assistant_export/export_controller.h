#pragma once

// The state holder of the assistant export: the connection of the signed-in student to one
// cloud account, the binding of that student and account to one private document, the
// chosen sections, and the operations on them. One operation runs at a time, the session
// is checked after every wait, and every failure ends as one ExportProblem.

#include "core/auth/session_scope.h"
#include "core/config/service_endpoints.h"
#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "features/assistant_export/cabinet_export.h"
#include "features/assistant_export/drive_documents.h"
#include "features/assistant_export/export_model.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class HttpClient;
class Scheduler;

// The binding of one student and one cloud account to their document. A changed binding
// is a new value.
struct ExportBinding {
    QString marker; // written into the document's app properties; finds it after an unconfirmed creation
    std::optional<QString> id;
    bool pending = false; // a creation was started and not confirmed
    bool missing = false; // the document was found gone or inaccessible
    std::optional<DateTime> success; // the last successful write
    bool written = false; // written at least once
    QList<ExportSection> selected;

    // A new marker, nothing else.
    static ExportBinding fresh(const RandomBytesSource &random = systemRandomBytes);

    // One JSON object: "marker", "id", "pending", "missing", "success" (ISO-8601 UTC or
    // null), "written", "selected" (the sections' names), in this order.
    QString encode() const;
    // The stored text, or nothing when it is not a binding this code wrote (the caller
    // reports `storage`). The selection comes back in section order, without unknown
    // names and repeats; a success text that is not a date is dropped. A pending binding
    // may lack an id: it is stored before the creation request that gives one.
    static std::optional<ExportBinding> decode(const QString &text);
    ExportBinding withSelection(QList<ExportSection> selection) const;

    bool operator==(const ExportBinding &) const = default;
};

// The web address of the document `id`, on the document service's web host.
QUrl documentUrl(const ServiceEndpoints &endpoints, const QString &id);
// The prompt a student gives an assistant for the document `id`.
QString assistantPrompt(const ServiceEndpoints &endpoints, const QString &id);

// What the controller uses of the cloud sign-in.
struct ExportAuthorizer {
    std::function<QCoro::Task<QString>()> authorize;
    std::function<QCoro::Task<std::optional<QString>>(QString emailAddress)> authorizeSilently;
    std::function<void(QString token)> clear;
};

class ExportController : public QObject, public std::enable_shared_from_this<ExportController> {
    Q_OBJECT
public:
    using SectionLoader = std::function<QCoro::Task<ExportLoadResult>(QList<ExportSection>, SessionSnapshot)>;

    struct Dependencies {
        std::shared_ptr<SessionScope> scope;
        std::shared_ptr<ProtectedExportStore> store;
        ExportAuthorizer authorizer;
        std::shared_ptr<HttpClient> http;
        std::shared_ptr<Scheduler> scheduler;
        ServiceEndpoints endpoints;
        QString clientId;
        SectionLoader loader;
        RandomBytesSource random = systemRandomBytes;
    };

    // The text shown when the build has no desktop client id.
    static const QString &unavailableText();

    // Listens to the session scope, then restores the stored connection.
    static std::shared_ptr<ExportController> create(Dependencies dependencies);
    ~ExportController() override;

    // Each returns when done and never throws; the outcome is in problem(), message()
    // and the state. While one runs, every other request is ignored.
    QCoro::Task<> connect();
    QCoro::Task<> restore();
    QCoro::Task<> update(bool createNew = false);
    QCoro::Task<> select(ExportSection section, bool on);
    QCoro::Task<> deleteExport();
    QCoro::Task<> disconnect();

    // Ends everything; later results are dropped.
    void dispose();

    bool busy() const { return m_busy; }
    bool retryRestore() const { return m_retryRestore; }
    const std::optional<DriveUser> &user() const { return m_user; }
    // A changed binding is a new object: the pointer tells whether it changed.
    std::shared_ptr<const ExportBinding> binding() const { return m_binding; }
    std::optional<ExportProblem> problem() const { return m_problem; }
    std::optional<QString> message() const { return m_message; }
    std::optional<QString> unavailable() const;
    bool connected() const { return m_token.has_value() && m_user.has_value() && m_binding != nullptr; }
    bool canOpenDocument() const;
    std::optional<QString> prompt() const;
    const ServiceEndpoints &endpoints() const { return m_deps.endpoints; }
    std::shared_ptr<SessionScope> scope() const { return m_deps.scope; }

Q_SIGNALS:
    // A run started or ended, or the session changed.
    void changed();

private:
    using Operation = std::function<QCoro::Task<>(SessionSnapshot)>;

    explicit ExportController(Dependencies dependencies);

    QCoro::Task<> run(Operation operation);
    void guard(const SessionSnapshot &snapshot) const;
    DriveDocuments client(const SessionSnapshot &snapshot, const QString &token) const;
    QCoro::Task<> connectWith(SessionSnapshot snapshot, QString token, std::optional<QString> expectedId);
    QCoro::Task<DriveDocuments> authorized(SessionSnapshot snapshot);
    QCoro::Task<QString> resolve(SessionSnapshot snapshot, DriveDocuments client);
    QCoro::Task<> persist(SessionSnapshot snapshot, ExportBinding binding);
    // Runs `step` on the bound document; a document found gone is remembered as missing
    // and the operation ends with ExportProblem::file.
    QCoro::Task<> onBoundDocument(SessionSnapshot snapshot, Operation step);
    QCoro::Task<> restoreStep(SessionSnapshot snapshot, QString record);
    QCoro::Task<> updateStep(SessionSnapshot snapshot, bool createNew);
    QCoro::Task<> deleteStep(SessionSnapshot snapshot);
    QCoro::Task<> disconnectStep(SessionSnapshot snapshot);
    static QString connectedHint(const SessionSnapshot &snapshot);
    static QString pairHint(const SessionSnapshot &snapshot, const DriveUser &user);
    void forget();
    void sessionChanged();
    void startRestore();

    Dependencies m_deps;
    bool m_disposed = false;
    int m_runCount = 0;
    bool m_busy = false;
    bool m_retryRestore = false;
    std::optional<QString> m_token;
    std::optional<DriveUser> m_user;
    std::shared_ptr<const ExportBinding> m_binding;
    std::optional<ExportProblem> m_problem;
    std::optional<QString> m_message;
};

// The one controller of the run, made on first use: its own HTTP client, the session
// scope, the cloud sign-in with the build's client id and the system's browser, and the
// section collector over the protected store.
extern const state::Provider<ExportController> assistantExportProvider;

} // namespace kelmor
