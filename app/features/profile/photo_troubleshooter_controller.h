#pragma once

#include "core/state/provider_container.h"
#include "core/time/date_time.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <utility>

class QQuickItem;

namespace kelmor {

// The older cabinet web host, asked without credentials by the last probe: the build's
// KELMOR_DMR_LEGACY_WEB_HOST over https. Tests point it at a fake.
extern const state::Provider<QUrl> legacyCabinetWebProvider;

// The logic of PhotoTroubleshooterScreen, a support screen: it asks each address a photo
// may come from and writes what the answer was into a log (status, type, redirect, size,
// and whether the bytes are a JPEG or an HTML challenge page). Only where the build's
// diagnostics gate opens the route; closed, it sends nothing.
class PhotoTroubleshooterController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The photo troubleshooter's controller comes with its screen")
    Q_PROPERTY(bool allowed READ allowed CONSTANT)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(QStringList logLines READ logLines NOTIFY logChanged)
    Q_PROPERTY(QString logText READ logText NOTIFY logChanged)

public:
    // Each probe's limit for the connection.
    static constexpr Duration kConnectLimit = seconds(5);
    // The part of a body that is read and examined; the rest is left unread.
    static constexpr qint64 kMaxBodyBytes = 8 * 1024 * 1024;

    // `target`: the photo address's last segment (or any text; its last segment is used).
    PhotoTroubleshooterController(state::ProviderContainer &container, QString target, QObject *parent = nullptr);

    // Pushes the route with a controller of its own; nothing where the gate is closed.
    static void open(state::ProviderContainer &container, const QString &target);

    bool allowed() const;
    bool running() const { return m_running; }
    QStringList logLines() const { return m_lines; }
    QString logText() const { return m_lines.join(u'\n'); }
    QString fileName() const { return m_fileName; }

    // Runs the probes once the page has drawn a frame.
    Q_INVOKABLE void start(QQuickItem *page);
    Q_INVOKABLE void rerun();
    // All probes in order; a second call while they run does nothing.
    QCoro::Task<> runTests();

Q_SIGNALS:
    void runningChanged();
    void logChanged();

private:
    struct Probe {
        QString label;
        QString address;
        QList<std::pair<QByteArray, QByteArray>> headers;
    };
    QList<Probe> probes() const;
    QCoro::Task<> probe(Probe probe);
    void checkImageBytes(const QByteArray &bytes);
    void log(const QString &line);
    void setRunning(bool on);

    QPointer<state::ProviderContainer> m_container;
    QString m_fileName;
    bool m_running = false;
    bool m_started = false;
    QStringList m_lines;
};

} // namespace kelmor
