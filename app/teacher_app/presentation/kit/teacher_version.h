#pragma once

// The version line of the teacher screens: asks for the version information once, when
// first shown, and keeps that one request while it lives.

#include "core/platform/app_version.h"
#include "core/state/provider_container.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kelmor::teacher {

class TeacherVersionController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the screen that shows the version line")
    Q_PROPERTY(QString text READ text NOTIFY changed)

public:
    static inline const QString kWaiting = QStringLiteral("Получение версии приложения…");
    static inline const QString kUnavailable = QStringLiteral("Версия приложения недоступна");

    explicit TeacherVersionController(state::ProviderContainer &container, QObject *parent = nullptr);

    QString text() const { return m_text; }
    // Starts the one request; later calls do nothing.
    Q_INVOKABLE void start();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> ask(QPointer<TeacherVersionController> self, std::shared_ptr<AppVersionSource> source);

    std::shared_ptr<AppVersionSource> m_source;
    bool m_started = false;
    QString m_text = kWaiting;
};

} // namespace kelmor::teacher
