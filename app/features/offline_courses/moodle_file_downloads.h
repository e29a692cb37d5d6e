#pragma once

// One listed Moodle file fetched for the student: into the owner's download cache
// (cachedMoodleDownload, keyed by the file's plain address under a namespace such as
// "assignment/<id>" or "private"), optionally copied into the Downloads folder, then
// opened with the system's default application through the guarded FileOpener. Used by
// the assignment screen and the private files screen; both show the progress per listed
// file name.

#include "core/auth/session_scope.h"
#include "core/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace kelmor {

class ElearningApiClient;
class FileOpener;
class HttpClient;
class SnackBars;

class MoodleFileDownloads : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<SessionScope> scope;
        std::shared_ptr<ElearningApiClient> client;
        std::shared_ptr<HttpClient> http;
        std::shared_ptr<SnackBars> snackBars;
        std::shared_ptr<FileOpener> opener;

        static Dependencies read(state::ProviderContainer &container);
    };

    // `session`: the session the screen belongs to; without one nothing is ever fetched.
    MoodleFileDownloads(Dependencies dependencies, QString fileNamespace, std::optional<SessionSnapshot> session,
                        QObject *parent = nullptr);

    // The downloads that run, by listed file name: the fraction received, 0 until the size
    // is known.
    const QHash<QString, double> &running() const { return m_running; }
    bool isDownloading(const QString &name) const { return m_running.contains(name); }
    // The same for QML: name → fraction.
    QVariantMap progress() const;

    // Starts downloadAndOpen without waiting for it.
    void start(const QString &url, const QString &name, bool saveCopy);

    // Fetches the file listed as `name` at `url` (the address as Moodle gave it), with
    // `saveCopy` also into the Downloads folder, and opens it. One download per listed name
    // at a time; a second request meanwhile does nothing. With `saveCopy`, a file of that
    // name already in Downloads only gives its message. A type the system would run as a
    // program is saved but never opened. Any failure: "Не удалось скачать файл."; once the
    // session changed, nothing more is shown or opened. Never fails.
    QCoro::Task<> downloadAndOpen(QString url, QString name, bool saveCopy);

Q_SIGNALS:
    void changed();

private:
    void setProgress(const QString &name, double fraction);
    void finish(const QString &name);

    Dependencies m_deps;
    QString m_namespace;
    std::optional<SessionSnapshot> m_session;
    QHash<QString, double> m_running;
};

} // namespace kelmor
