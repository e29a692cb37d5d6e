/*
 * Feeds the help screen from a snapshot of the repository's state, and a second screen with the
 * report text made from it. refresh() is the one place that replaces the snapshot: the
 * constructor, the finished version read and the finished Moodle connection all go through it. The
 * waiting steps are static coroutines that hold the controller by QPointer and check it after the
 * wait, because the screen may close meanwhile. The report controller gets its text once, so later
 * refreshes do not alter an open report.
 */
#include "teacher_app/presentation/tools/teacher_diagnostics_screen.h"

#include "core/async/event_loop.h"
#include "core/async/fire_and_forget.h"
#include "core/navigation/routes.h"
#include "core/platform/clipboard.h"
#include "core/state/core_providers.h"

namespace kelmor::teacher {

QString diagnosticMoodleValue(const TeacherDiagnostics &snapshot)
{
    if (snapshot.moodleConnected())
        return QStringLiteral("Вход в Moodle сохранён");
    // Reached only without a connection: an unknown issue gets the plain "not connected" text, a
    // specific one its own label.
    if (snapshot.moodleIssue() == TeacherDiagnosticMoodleIssue::unknown)
        return QStringLiteral("Moodle не подключён");
    return labelOf(snapshot.moodleIssue());
}

TeacherDiagnosticsController::TeacherDiagnosticsController(state::ProviderContainer &container,
                                                           std::shared_ptr<TeacherRepository> repository,
                                                           ConnectAction connectAction, QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_repository(std::move(repository))
    , m_connect(std::move(connectAction))
    , m_appearance(container.read(teacherAppearanceProvider))
{
    QObject::connect(m_appearance.get(), &TeacherAppearance::changed, this, &TeacherDiagnosticsController::changed);
    // The getters dereference m_snapshot unchecked, so it must hold a value before the constructor
    // ends. This first capture has empty version fields.
    refresh();
    async::fireAndForget(askVersion(QPointer<TeacherDiagnosticsController>(this), container.read(appVersionSourceProvider)),
                         QStringLiteral("teacher diagnostics version"));
}

std::optional<Navigator::Route> TeacherDiagnosticsController::open(state::ProviderContainer &container,
                                                                   std::shared_ptr<TeacherRepository> repository,
                                                                   ConnectAction connectAction)
{
    // Checked before the controller is created, because its constructor already dereferences the
    // repository.
    if (!repository)
        return std::nullopt;
    const std::shared_ptr<Navigator> navigator = container.read(navigatorProvider);
    auto *controller = new TeacherDiagnosticsController(container, std::move(repository), std::move(connectAction));
    return navigator->push(routes::teacherDiagnostics,
                           {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}}, controller);
}

QString TeacherDiagnosticsController::offlineValue() const
{
    return m_snapshot->offline() ? QStringLiteral("Открыт режим без сети")
                                 : QStringLiteral("Сохранённые данные используются автоматически");
}

void TeacherDiagnosticsController::refresh()
{
    const std::shared_ptr<Scheduler> scheduler = m_container.read(schedulerProvider);
    // The whole snapshot is replaced, never patched; version and build number stay empty strings
    // until askVersion() has stored them.
    m_snapshot = TeacherDiagnostics::capture(*m_repository, m_version ? m_version->version : QString(),
                                             m_version ? m_version->buildNumber : QString(),
                                             scheduler->now().toLocal(), runningPlatform());
    Q_EMIT changed();
}

QCoro::Task<> TeacherDiagnosticsController::askVersion(QPointer<TeacherDiagnosticsController> self,
                                                       std::shared_ptr<AppVersionSource> source)
{
    QCoro::Task<AppVersionResult> reading = source->read();
    const AppVersionResult read = co_await std::move(reading);
    if (!self)
        co_return;
    // A failed read leaves m_version as it was, and the snapshot is still captured again.
    if (read.isOk())
        self->m_version = read.value();
    self->refresh();
}

void TeacherDiagnosticsController::connectMoodle()
{
    async::fireAndForget(connectMoodleNow(), QStringLiteral("teacher diagnostics Moodle connection"));
}

// This is a plain function, not a coroutine: the guard and the busy flag take effect during the
// call itself. A call while busy, or without a connect action, gets a task that does nothing.
QCoro::Task<> TeacherDiagnosticsController::connectMoodleNow()
{
    if (m_busy || !m_connect)
        return []() -> QCoro::Task<> { co_return; }();
    m_busy = true;
    m_message.clear();
    Q_EMIT changed();
    // The action is passed by value, so the coroutine keeps its own copy if the controller is
    // destroyed during the connection.
    return runConnect(QPointer<TeacherDiagnosticsController>(this), m_connect);
}

QCoro::Task<> TeacherDiagnosticsController::runConnect(QPointer<TeacherDiagnosticsController> self,
                                                       ConnectAction connectAction)
{
    QCoro::Task<bool> connecting = connectAction();
    const bool finished = co_await std::move(connecting);
    if (!self)
        co_return;
    if (!finished)
        self->m_message = kConnectFailed;
    // No signal of its own is needed here: refresh() emits changed(), which publishes the message,
    // the busy flag and the new snapshot together.
    self->m_busy = false;
    self->refresh();
}

void TeacherDiagnosticsController::openReport()
{
    TeacherDiagnosticReportController::open(m_container, m_snapshot->reportText());
}

TeacherDiagnosticReportController::TeacherDiagnosticReportController(state::ProviderContainer &container,
                                                                     QString report, QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_report(std::move(report))
    , m_appearance(container.read(teacherAppearanceProvider))
{
    QObject::connect(m_appearance.get(), &TeacherAppearance::changed, this,
                     &TeacherDiagnosticReportController::changed);
}

std::optional<Navigator::Route> TeacherDiagnosticReportController::open(state::ProviderContainer &container,
                                                                        QString report)
{
    const std::shared_ptr<Navigator> navigator = container.read(navigatorProvider);
    auto *controller = new TeacherDiagnosticReportController(container, std::move(report));
    return navigator->push(routes::teacherDiagnosticReport,
                           {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}}, controller);
}

void TeacherDiagnosticReportController::copy()
{
    if (m_copying)
        return;
    m_copying = true;
    m_message.clear();
    Q_EMIT changed();
    // The clipboard is written on the next turn, as a platform call answers: presses that
    // come before then find the copy running.
    QPointer<TeacherDiagnosticReportController> self(this);
    async::post([self] {
        if (!self)
            return;
        // Container and report are reached through self, so they are used only after the check
        // above.
        const bool copied = self->m_container.read(clipboardProvider)->setText(self->m_report);
        self->m_message = copied ? kCopied : kCopyFailed;
        // Cleared on success and failure alike; otherwise the guard at the top would block each
        // later press.
        self->m_copying = false;
        Q_EMIT self->changed();
    });
}

} // namespace kelmor::teacher
