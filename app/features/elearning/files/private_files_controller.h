#pragma once

#include "core/auth/session_scope.h"
#include "core/auth/student_session_route.h"
#include "core/json/json.h"
#include "core/state/provider_container.h"
#include "features/offline_courses/moodle_file_downloads.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelmor {

class OpenFilesDialog;

namespace private_files {

// The storage quota when the site names none: 100 MiB.
inline constexpr qint64 kDefaultQuota = 104857600;

// The quota a site info reply names ("userquota"), else kDefaultQuota.
qint64 quotaOf(const Json &siteInfo);
// Whether `adding` more bytes fit beside `used` in `quota` (filling it exactly fits).
bool fitsQuota(qint64 used, qint64 adding, qint64 quota);
// Used bytes over the quota, 0 when the quota is below 1, at most 1.
double usageFraction(qint64 usedBytes, qint64 quota);
// The palette role of that fraction: "red" above 0.95, "amber" above 0.8, else "blue".
QString usageTone(double fraction);
// "<size> • <EXT>", the extension after the last dot in upper case (nothing without one).
QString rowDetail(const QString &name, qint64 bytes);

} // namespace private_files

// The logic of PrivateFilesScreen ("Личные файлы"): the student's private file area on the
// Moodle site with its quota, uploads from the device and downloads of the files. Bound to
// the session it was opened in.
class PrivateFilesController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The private files' controller comes with the screen")
    Q_PROPERTY(kelmor::StudentSessionRoute *route READ route CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool uploading READ uploading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // "<used> / <quota>".
    Q_PROPERTY(QString usageText READ usageText NOTIFY changed)
    Q_PROPERTY(double usageFraction READ usageFraction NOTIFY changed)
    Q_PROPERTY(QString usageTone READ usageTone NOTIFY changed)
    // [{name, detail, url}] in the site's order.
    Q_PROPERTY(QVariantList files READ files NOTIFY changed)
    // While the page shows the list its last load saved (for this student): when it was
    // saved and whether Moodle is being asked or did not answer; "" otherwise.
    Q_PROPERTY(QString copyNotice READ copyNotice NOTIFY changed)
    Q_PROPERTY(QVariantMap downloads READ downloads NOTIFY downloadsChanged)
public:
    struct Dependencies {
        MoodleFileDownloads::Dependencies files;
        std::shared_ptr<OpenFilesDialog> filesDialog;

        static Dependencies read(state::ProviderContainer &container);
    };

    PrivateFilesController(Dependencies dependencies, std::optional<SessionSnapshot> session, QObject *parent = nullptr);
    ~PrivateFilesController() override;

    // Pushes the screen for the current session.
    static bool open(state::ProviderContainer &container);

    StudentSessionRoute *route() const { return m_route; }
    bool loading() const { return m_loading; }
    bool uploading() const { return m_uploading; }
    QString error() const { return m_error.value_or(QString()); }
    QString copyNotice() const;
    // The key of the saved list in the student's Moodle metadata.
    static QString copyKey() { return QStringLiteral("private_files_page"); }
    qint64 quota() const { return m_quota; }
    qint64 usedBytes() const { return m_usedBytes; }
    QString usageText() const;
    double usageFraction() const;
    QString usageTone() const;
    QVariantList files() const;
    QVariantMap downloads() const { return m_downloads->progress(); }

    // The file sheet's "Открыть" (saveCopy false) and "Скачать" (true).
    Q_INVOKABLE void openFile(const QString &name, const QString &url, bool saveCopy);
    // "Загрузить".
    Q_INVOKABLE void pickAndUploadFiles();

    // The whole runs, for tests that wait for their ends.
    QCoro::Task<> loadData();
    QCoro::Task<> uploadRun();

Q_SIGNALS:
    void changed();
    void downloadsChanged();

private:
    Dependencies m_deps;
    StudentSessionRoute *m_route;
    MoodleFileDownloads *m_downloads;

    bool m_loading = true;
    bool m_uploading = false;
    std::optional<QString> m_error;
    qint64 m_quota = 0;
    qint64 m_usedBytes = 0;
    // Whether a load has read the quota and the usage: before that the site alone judges an
    // upload against its quota.
    bool m_quotaKnown = false;
    QList<Json> m_files;
    bool m_shown = false; // a list (Moodle's or the saved one) is on the page
    std::optional<DateTime> m_copySavedAt; // the page shows the saved list
    bool m_refreshing = false; // Moodle is asked while the saved list shows
};

} // namespace kelmor
