#include "features/grades/grades_controller.h"

#include "features/grades/grades_presentation.h"
#include "features/grades/grades_repository.h"

namespace kelmor {

namespace {

QCoro::Task<Result<Unit>> fetchGrades(std::shared_ptr<GradesRepository> repository, qint64 semester)
{
    QCoro::Task<Result<Unit>> fetching = repository->fetchAndSaveGrades(semester);
    co_return co_await std::move(fetching);
}

} // namespace

GradesController::GradesController(state::ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_choice(new SemesterChoice(
          container,
          [](state::ProviderContainer &c, qint64 semester) {
              return fetchGrades(c.read(gradesRepositoryProvider), semester);
          },
          this))
    , m_bridge(new EosBridgeModel(container, this))
{
    connect(m_choice, &SemesterChoice::sourceChanged, this, &GradesController::watchRows);
    watchRows();
}

GradesController::~GradesController() = default;

void GradesController::watchRows()
{
    // Read at once, so a semester switch shows its stored rows in the next frame.
    m_watch = m_choice->watchRows<GradeSubject>(this, [this](const QList<GradeSubject> &rows) { show(rows); });
}

void GradesController::show(const QList<GradeSubject> &rows)
{
    m_rows = rows;
    QVariantList cards;
    for (const GradeSubject &row : rows)
        cards << grades_presentation::toVariant(grades_presentation::gradeCard(row), row.semesterNumber);
    QVariantMap summary = grades_presentation::toVariant(grades_presentation::gradeSummary(rows));
    // A refresh that brings the same report leaves the list as it is: opened cards stay
    // open and the list where it was scrolled.
    if (m_shown && cards == m_cards && summary == m_summary)
        return;
    m_shown = true;
    m_cards = std::move(cards);
    m_summary = std::move(summary);
    Q_EMIT rowsChanged();
}

} // namespace kelmor
