#pragma once

#include "core/async/deferred.h"
#include "core/auth/student_session_route.h"
#include "core/state/provider_container.h"
#include "features/mfc/mfc_repository.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class FileOpener;
class FileShareService;
class SnackBars;

// The logic of MfcApplicationScreen ("Заявка МФЦ"): one application of the student with
// its receipt details, the approval sheet by stage, the documents the centre issued and
// the comments with their attachments.
//
// The detail is loaded when the page opens and again on every refresh; a refresh shows
// the progress until its own load ends. One download runs at a time, documents and
// attachments together: the file is written as "mfc_<application id>_<name>" into the
// owner's export folder, then the page offers "Открыть" (only for the document types the
// type table knows) and "Поделиться". Every wait is followed by a check of the session
// and of the page, so nothing is written, shown or opened after a logout or once the
// page has gone.
class MfcApplicationController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application page's controller comes with its page")
    Q_PROPERTY(kelmor::StudentSessionRoute *route READ route CONSTANT)
    Q_PROPERTY(QString applicationId READ applicationId CONSTANT)
    // "loading", "error" or "data".
    Q_PROPERTY(QString status READ status NOTIFY detailChanged)
    Q_PROPERTY(QString error READ error NOTIFY detailChanged)
    // {typeName, number, statusText, notification}.
    Q_PROPERTY(QVariantMap summary READ summary NOTIFY detailChanged)
    // {label, value} per receipt row that has a value, in order.
    Q_PROPERTY(QVariantList receiptRows READ receiptRows NOTIFY detailChanged)
    // {title, steps} per stage in order; a step is {label, statusText, state, people},
    // state "accepted", "rejected", "current" or "pending", a person {line, date}.
    Q_PROPERTY(QVariantList stages READ stages NOTIFY detailChanged)
    Q_PROPERTY(bool rolesUnresolved READ rolesUnresolved NOTIFY detailChanged)
    // {name} per document, in server order.
    Q_PROPERTY(QVariantList documents READ documents NOTIFY detailChanged)
    Q_PROPERTY(bool downloading READ downloading NOTIFY downloadingChanged)
    Q_PROPERTY(bool commentsLoading READ commentsLoading NOTIFY commentsChanged)
    // {author, post, date, system, text, files} per comment as last loaded; a file is
    // {label, enabled}.
    Q_PROPERTY(QVariantList comments READ comments NOTIFY commentsChanged)

public:
    // What the page asks the user after a download.
    enum class Choice { none, open, share };

    struct Dependencies {
        std::shared_ptr<MfcRepository> repository;
        std::shared_ptr<SessionScope> scope;
        std::shared_ptr<SnackBars> snackBars;
        std::shared_ptr<FileOpener> opener;
        std::shared_ptr<FileShareService> share;
    };

    MfcApplicationController(Dependencies dependencies, QString applicationId, QObject *parent = nullptr);
    ~MfcApplicationController() override;

    // Pushes the application's page with a new controller onto the navigator.
    static bool open(state::ProviderContainer &container, const QString &applicationId);

    StudentSessionRoute *route() const { return m_route; }
    QString applicationId() const { return m_applicationId; }
    QString status() const { return m_status; }
    QString error() const { return m_error; }
    QVariantMap summary() const;
    QVariantList receiptRows() const;
    QVariantList stages() const;
    bool rolesUnresolved() const { return m_detail && m_detail->hasUnresolvedApprovalRoles(); }
    QVariantList documents() const;
    bool downloading() const { return m_downloading; }
    bool commentsLoading() const { return m_commentsLoading; }
    QVariantList comments() const;

    // Loads the detail again; the page shows the progress until it ends.
    Q_INVOKABLE void refresh();
    // Downloads the document (nothing while another download runs).
    Q_INVOKABLE void downloadDocument(int index);
    // Downloads a comment's attachment (nothing while another download runs, or for an
    // attachment without text ids).
    Q_INVOKABLE void downloadAttachment(int commentIndex, int fileIndex);
    // Loads the comments and then asks the page to show them (commentsShown).
    Q_INVOKABLE void showComments();
    // The answer to choiceRequested: "open", "share", or anything else for none.
    Q_INVOKABLE void choose(const QString &choice);

    // The texts of the page, for tests and the screen alike.
    static QVariantMap summaryOf(const Json &application);
    static QVariantList receiptRowsOf(const Json &application);
    static QVariantMap commentOf(const Json &comment);

Q_SIGNALS:
    void detailChanged();
    void downloadingChanged();
    void commentsChanged();
    // The comments are loaded: the page opens its comments sheet.
    void commentsShown();
    // A download is saved as `fileName`: the page offers its choices and answers choose().
    void choiceRequested(const QString &fileName, bool canOpen);
    // The session ended or the page goes: every sheet closes.
    void sheetsClosed();

private:
    using Fetch = std::function<QCoro::Task<MfcResult<DmrBinary>>()>;

    static QCoro::Task<> load(QPointer<MfcApplicationController> self, std::shared_ptr<MfcRepository> repository,
                              QString id, quint64 generation);
    static QCoro::Task<> loadComments(QPointer<MfcApplicationController> self,
                                      std::shared_ptr<MfcRepository> repository, QString id);
    static QCoro::Task<> downloadFile(QPointer<MfcApplicationController> self, Dependencies deps, QString applicationId,
                                      Fetch fetch, QString displayName);
    // The download from its fetch to the end of its follow-up; throws StaleSessionException
    // when the session or the page went away.
    static QCoro::Task<> runDownload(QPointer<MfcApplicationController> self, Dependencies deps,
                                     QString applicationId, Fetch fetch, QString displayName);
    void startDownload(Fetch fetch, QString displayName);
    void showMessage(const QString &text, std::chrono::milliseconds duration = {});
    void settleChoice(Choice choice);

    Dependencies m_deps;
    QString m_applicationId;
    StudentSessionRoute *m_route = nullptr;
    QString m_status = QStringLiteral("loading");
    QString m_error;
    std::optional<MfcApplicationDetail> m_detail;
    quint64 m_generation = 0;
    bool m_downloading = false;
    bool m_commentsLoading = false;
    QList<Json> m_comments;
    std::optional<async::Deferred<Choice>> m_choice;
};

} // namespace kelmor
