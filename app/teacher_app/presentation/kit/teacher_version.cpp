/*
 * Reads the application's version once and publishes it as a line of text, or a fixed text when
 * the read fails.
 */
#include "teacher_app/presentation/kit/teacher_version.h"

#include "core/async/fire_and_forget.h"

namespace kelmor::teacher {

TeacherVersionController::TeacherVersionController(state::ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_source(container.read(appVersionSourceProvider))
{
}

void TeacherVersionController::start()
{
    if (m_started)
        return;
    // Set before the read begins, so a repeated call cannot start a second one.
    m_started = true;
    async::fireAndForget(ask(QPointer<TeacherVersionController>(this), m_source), QStringLiteral("teacher version"));
}

QCoro::Task<> TeacherVersionController::ask(QPointer<TeacherVersionController> self,
                                            std::shared_ptr<AppVersionSource> source)
{
    // The coroutine holds its own share of the source, so the read does not depend on the
    // controller staying alive.
    QCoro::Task<AppVersionResult> reading = source->read();
    const AppVersionResult read = co_await std::move(reading);
    if (!self)
        co_return;
    if (read.isError())
        self->m_text = kUnavailable;
    else
        self->m_text = QStringLiteral("Версия %1 · сборка %2").arg(read.value().version, read.value().buildNumber);
    Q_EMIT self->changed();
}

} // namespace kelmor::teacher
