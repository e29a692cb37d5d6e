#pragma once

// "Помощь": what the application knows about its connections, read without any request,
// the way to connect Moodle when it is not connected, and "Отчёт": the support report as
// selectable text with a button that copies it. The report names no login, person, token
// or address.

#include "core/navigation/navigator.h"
#include "core/platform/app_version.h"
#include "core/state/provider_container.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/domain/teacher_diagnostics.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor::teacher {

// The status card of the Moodle connection: the value, then the detail.
QString diagnosticMoodleValue(const TeacherDiagnostics &snapshot);

class TeacherDiagnosticsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherDiagnosticsController::open")
    Q_PROPERTY(bool demo READ demo NOTIFY changed)
    Q_PROPERTY(QString universityValue READ universityValue NOTIFY changed)
    Q_PROPERTY(QString universityDetail READ universityDetail NOTIFY changed)
    Q_PROPERTY(QString moodleValue READ moodleValue NOTIFY changed)
    Q_PROPERTY(QString moodleDetail READ moodleDetail NOTIFY changed)
    Q_PROPERTY(bool connectShown READ connectShown NOTIFY changed)
    Q_PROPERTY(QString offlineValue READ offlineValue NOTIFY changed)
    Q_PROPERTY(bool storageWarning READ storageWarning NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)

public:
    // The Moodle connection flow: completes when it is over, false when it failed (a
    // connection the user left unfinished is no failure).
    using ConnectAction = std::function<QCoro::Task<bool>()>;

    static inline const QString kConnectFailed = QStringLiteral("Подключение не завершено. Попробуйте ещё раз.");

    // Captures at once, then asks for the version information and captures again.
    TeacherDiagnosticsController(state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository,
                                 ConnectAction connectAction, QObject *parent = nullptr);

    // Pushes the help screen; `connectAction` is empty when Moodle may not be connected from here.
    static std::optional<Navigator::Route> open(state::ProviderContainer &container,
                                                std::shared_ptr<TeacherRepository> repository, ConnectAction connectAction);

    const TeacherDiagnostics &snapshot() const { return *m_snapshot; }
    bool demo() const { return m_snapshot->demo(); }
    QString universityValue() const { return labelOf(m_snapshot->university()); }
    QString universityDetail() const { return detailOf(m_snapshot->university()); }
    QString moodleValue() const { return diagnosticMoodleValue(*m_snapshot); }
    QString moodleDetail() const { return detailOf(m_snapshot->moodleIssue()); }
    bool connectShown() const { return !m_snapshot->moodleConnected() && bool(m_connect); }
    QString offlineValue() const;
    bool storageWarning() const { return m_snapshot->hasStorageWarning(); }
    bool busy() const { return m_busy; }
    QString message() const { return m_message; }
    TeacherAppearance *appearance() const { return m_appearance.get(); }

    // "Обновить сведения": a new snapshot, without any request.
    Q_INVOKABLE void refresh();
    // "Подключить электронные курсы".
    Q_INVOKABLE void connectMoodle();
    // "Посмотреть отчёт": the report of the snapshot on view.
    Q_INVOKABLE void openReport();

    QCoro::Task<> connectMoodleNow();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> askVersion(QPointer<TeacherDiagnosticsController> self,
                                    std::shared_ptr<AppVersionSource> source);
    static QCoro::Task<> runConnect(QPointer<TeacherDiagnosticsController> self, ConnectAction connectAction);

    state::ProviderContainer &m_container;
    std::shared_ptr<TeacherRepository> m_repository;
    ConnectAction m_connect;
    std::shared_ptr<TeacherAppearance> m_appearance;
    std::optional<AppVersionInfo> m_version;
    std::optional<TeacherDiagnostics> m_snapshot;
    bool m_busy = false;
    QString m_message;
};

class TeacherDiagnosticReportController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherDiagnosticReportController::open")
    Q_PROPERTY(QString report READ report CONSTANT)
    Q_PROPERTY(bool copying READ copying NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)

public:
    static inline const QString kCopied = QStringLiteral("Отчёт скопирован. Вставьте его в сообщение разработчику.");
    static inline const QString kCopyFailed = QStringLiteral("Не удалось скопировать отчёт. Попробуйте ещё раз.");

    TeacherDiagnosticReportController(state::ProviderContainer &container, QString report, QObject *parent = nullptr);

    // Pushes the report screen with `report`.
    static std::optional<Navigator::Route> open(state::ProviderContainer &container, QString report);

    QString report() const { return m_report; }
    bool copying() const { return m_copying; }
    QString message() const { return m_message; }
    TeacherAppearance *appearance() const { return m_appearance.get(); }

    // "Скопировать отчёт": once per press, nothing while a copy runs.
    Q_INVOKABLE void copy();

Q_SIGNALS:
    void changed();

private:
    state::ProviderContainer &m_container;
    QString m_report;
    std::shared_ptr<TeacherAppearance> m_appearance;
    bool m_copying = false;
    QString m_message;
};

} // namespace kelmor::teacher
