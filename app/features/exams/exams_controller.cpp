/*
 * Turns the stored exams of the chosen semester into the card list and the countdown the screen
 * binds to. SemesterChoice owns the semester and uses the fetch callback given to it here; fetched
 * rows do not come back through that call but reach show() through the store watch. When the
 * choice reports a new source, watchRows() replaces the watch.
 */
#include "features/exams/exams_controller.h"

#include "core/state/core_providers.h"
#include "core/time/scheduler.h"
#include "features/exams/exams_presentation.h"
#include "features/exams/exams_repository.h"

namespace kelmor {

namespace {

QCoro::Task<Result<Unit>> fetchExams(std::shared_ptr<ExamsRepository> repository, qint64 semester)
{
    // The by-value pointer stays in this coroutine's frame until the fetch ends, so the repository
    // outlives the request even when no one else holds it.
    QCoro::Task<Result<Unit>> fetching = repository->fetchAndSaveExams(semester);
    co_return co_await std::move(fetching);
}

} // namespace

ExamsController::ExamsController(state::ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_clock(container.read(schedulerProvider))
    , m_choice(new SemesterChoice(
          container,
          [](state::ProviderContainer &c, qint64 semester) {
              return fetchExams(c.read(examsRepositoryProvider), semester);
          },
          this))
{
    connect(m_choice, &SemesterChoice::sourceChanged, this, &ExamsController::watchRows);
    watchRows();
}

ExamsController::~ExamsController() = default;

void ExamsController::watchRows()
{
    // Read at once, so a semester switch shows its stored rows in the next frame.
    m_watch = m_choice->watchRows<ExamItem>(this, [this](const QList<ExamItem> &rows) { show(rows); });
}

void ExamsController::show(const QList<ExamItem> &rows)
{
    // One reading of the clock serves the cards and the countdown, so both judge the same day.
    const DateTime now = m_clock->now().toLocal();
    m_rows = exams_presentation::ordered(rows);
    QVariantList cards;
    for (const ExamItem &exam : m_rows)
        cards << exams_presentation::toVariant(exams_presentation::examCard(exam, now));
    QVariantMap countdown = exams_presentation::toVariant(exams_presentation::countdown(m_rows, now));
    // A refresh that brings the same exams leaves the list where it was scrolled.
    if (m_shown && cards == m_cards && countdown == m_countdown)
        return;
    m_shown = true;
    m_cards = std::move(cards);
    m_countdown = std::move(countdown);
    Q_EMIT rowsChanged();
}

} // namespace kelmor
