/*
 * Builds the review queue of a course: the assignment list first, then the submissions of each
 * assignment, fetched by a few coroutines that share one cursor over m_items. load() takes a new
 * generation, run() creates the rows and waits for the workers, and work() writes an answer into
 * its row and emits changed(), so counters fill in while loading goes on. Rows and totals are
 * computed from m_items when read, so changing the search or the filter sends no request. Opening
 * a row waits for the submissions page to close and then loads again.
 */
#include "teacher_app/presentation/grading/teacher_review_queue.h"

#include "core/async/fire_and_forget.h"
#include "core/navigation/routes.h"
#include "core/utils/kelmor_date_utils.h"

#include <array>

namespace kelmor::teacher {

namespace {

// The counters' order on every row.
constexpr std::array kReviewOrder = {
    SubmissionReviewState::needsReview,  SubmissionReviewState::inProgress,   SubmissionReviewState::awaitingRelease,
    SubmissionReviewState::graded,       SubmissionReviewState::notSubmitted, SubmissionReviewState::unknown,
};

// The states that keep a row under "Только требующие внимания".
constexpr std::array kAttentionStates = {
    SubmissionReviewState::needsReview,
    SubmissionReviewState::inProgress,
    SubmissionReviewState::awaitingRelease,
    SubmissionReviewState::unknown,
};

} // namespace

// Zero can mean "not known yet" as well as "none"; callers that care must look at loading() and
// error too.
int ReviewQueueItem::count(SubmissionReviewState state) const
{
    if (!submissions)
        return 0;
    int n = 0;
    for (const TeachingSubmission &submission : *submissions)
        if (submission.reviewState() == state)
            ++n;
    return n;
}

// Loading begins in the constructor. The banner takes m_repository because the parameter has
// already been moved from.
TeacherReviewQueueController::TeacherReviewQueueController(state::ProviderContainer &container,
                                                           std::shared_ptr<TeacherRepository> repository,
                                                           TeacherCourse course,
                                                           SubmissionController::Participants participants,
                                                           QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_repository(std::move(repository))
    , m_course(std::move(course))
    , m_participants(std::move(participants))
    , m_appearance(container.read(teacherAppearanceProvider))
    , m_banner(new TeacherOfflineBannerController(container, m_repository, this))
{
    connect(m_appearance.get(), &TeacherAppearance::changed, this, &TeacherReviewQueueController::changed);
    load();
}

// Every worker still waiting drops its answer.
TeacherReviewQueueController::~TeacherReviewQueueController()
{
    ++m_generation;
}

std::optional<Navigator::Route> TeacherReviewQueueController::open(state::ProviderContainer &container,
                                                                   std::shared_ptr<TeacherRepository> repository,
                                                                   const TeacherCourse &course,
                                                                   SubmissionController::Participants participants)
{
    const std::shared_ptr<Navigator> navigator = container.read(navigatorProvider);
    auto *controller = new TeacherReviewQueueController(container, std::move(repository), course, std::move(participants));
    return navigator->push(routes::teacherReviewQueue,
                           {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}}, controller);
}

// A call during a load is ignored, so two loads do not overlap and the generation moves only for a
// new load or on destruction.
void TeacherReviewQueueController::load()
{
    if (m_loading)
        return;
    const qint64 generation = ++m_generation;
    m_loading = true;
    m_error.clear();
    // The rows go at once, and indexes handed out earlier are checked again in openAssignment().
    m_items.clear();
    Q_EMIT changed();
    async::fireAndForget(run(QPointer<TeacherReviewQueueController>(this), generation), QStringLiteral("review queue"));
}

// Goes through two stages, the list and then the submissions. m_loading stays true until the last
// worker is done, so progressLine() calls the count incomplete until then.
QCoro::Task<> TeacherReviewQueueController::run(QPointer<TeacherReviewQueueController> self, qint64 generation)
{
    QCoro::Task<TeacherResult<std::vector<TeachingAssignment>>> reading =
        self->m_repository->assignments(self->m_course.id);
    const TeacherResult<std::vector<TeachingAssignment>> assignments = co_await std::move(reading);
    if (!self || !self->current(generation))
        co_return;
    // Without the list there are no rows, and m_error makes totalLine() say that the queue is
    // unavailable instead of showing a zero.
    if (assignments.isError()) {
        self->m_error = kListFailure;
    } else {
        // Every row starts without submissions and without an error, which is the loading state.
        // The vector keeps its size until the next load, so the workers can address rows by index.
        for (const TeachingAssignment &assignment : assignments.value())
            self->m_items.push_back({assignment, std::nullopt, {}});
        Q_EMIT self->changed();
        // Shared ownership, because the cursor is used from several coroutine frames and must live
        // as long as the last of them.
        const auto cursor = std::make_shared<std::size_t>(0);
        std::vector<QCoro::Task<>> workers;
        // QCoro tasks run as soon as they are created, so the requests go out side by side here.
        // With two assignments the third worker finds no row left and ends at once, unless the
        // cursor has already run out sooner.
        for (int i = 0; i < kWorkers; ++i)
            workers.push_back(work(self, generation, cursor));
        // Waiting one after another does not make the work sequential; it only ends when the
        // slowest worker has finished.
        for (QCoro::Task<> &worker : workers)
            co_await std::move(worker);
        if (!self || !self->current(generation))
            co_return;
    }
    self->m_loading = false;
    Q_EMIT self->changed();
}

// Takes the next free row, reads its submissions, stores the result and repeats until the rows run
// out or the load is stale.
QCoro::Task<> TeacherReviewQueueController::work(QPointer<TeacherReviewQueueController> self, qint64 generation,
                                                 std::shared_ptr<std::size_t> cursor)
{
    while (self && self->current(generation) && *cursor < self->m_items.size()) {
        // There is no suspension between the check and this increment, so two workers on the same
        // thread cannot take the same row. With five assignments the workers start on 0, 1 and 2,
        // and whichever answers first goes on to 3.
        const std::size_t index = (*cursor)++;
        // A copy, not a reference: the vector may be cleared or destroyed during the wait. It is
        // written back by index once the generation has been checked.
        ReviewQueueItem item = self->m_items[index];
        QCoro::Task<TeacherResult<std::vector<TeachingSubmission>>> reading =
            self->m_repository->submissions(item.assignment.id);
        const TeacherResult<std::vector<TeachingSubmission>> submissions = co_await std::move(reading);
        if (!self || !self->current(generation))
            co_return;
        // A failed row keeps its own error and the worker moves on, so one bad assignment does not
        // stop the rest.
        if (submissions.isError())
            item.error = kRowFailure;
        else
            item.submissions = submissions.value();
        self->m_items[index] = std::move(item);
        Q_EMIT self->changed();
    }
}

// Rows still loading or failed add zero, so the sum is a lower bound until progressLine() is
// empty. The search and the filter do not affect it.
QString TeacherReviewQueueController::totalLine() const
{
    if (!m_error.isEmpty())
        return QStringLiteral("Очередь недоступна");
    int total = 0;
    for (const ReviewQueueItem &item : m_items)
        total += item.count(SubmissionReviewState::needsReview);
    return QStringLiteral("Ожидают проверки: %1").arg(total);
}

// Empty means that the count is complete or that the list itself failed, in which case there are
// no rows to count and error() carries the message.
QString TeacherReviewQueueController::progressLine() const
{
    if (m_loading)
        return QStringLiteral("Загружаем задания. Счётчик пока неполный.");
    const auto failed = std::ranges::count_if(m_items, [](const ReviewQueueItem &item) { return !item.error.isEmpty(); });
    if (failed == 0)
        return {};
    return QStringLiteral("Не загружено заданий: %1. Счётчик неполный.").arg(failed);
}

void TeacherReviewQueueController::setAttentionOnly(bool on)
{
    if (on == m_attentionOnly)
        return;
    m_attentionOnly = on;
    Q_EMIT changed();
}

// Normalised before the comparison, so typing a space after a word changes nothing and sends no
// signal: " Essay " is kept as "essay".
void TeacherReviewQueueController::setQuery(const QString &text)
{
    const QString query = text.trimmed().toLower();
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT changed();
}

bool TeacherReviewQueueController::passes(const ReviewQueueItem &item) const
{
    // An empty query is contained in every name, so no special case is needed. The name is lowered
    // here because the query was lowered in setQuery().
    if (!item.assignment.name.toLower().contains(m_query))
        return false;
    // Rows without known counts stay visible under the filter, since hiding them could conceal
    // work that needs attention.
    if (!m_attentionOnly || item.loading() || !item.error.isEmpty())
        return true;
    // A row whose submissions are all graded or not submitted adds up to zero and is hidden, as is
    // one with no submissions.
    int waiting = 0;
    for (const SubmissionReviewState state : kAttentionStates)
        waiting += item.count(state);
    return waiting > 0;
}

// The "index" is the position in m_items, not among the visible rows. If the filter hides item 0,
// the first visible row carries 1, which is what openAssignment() expects.
QVariantList TeacherReviewQueueController::rows() const
{
    QVariantList rows;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const ReviewQueueItem &item = m_items[i];
        if (!passes(item))
            continue;
        QString line;
        QStringList counters;
        // The error is tested first because a failed row has no submissions either and would
        // otherwise look as if it were still loading.
        if (!item.error.isEmpty()) {
            line = item.error;
        } else if (!item.submissions) {
            line = QStringLiteral("Загрузка работ…");
        } else if (item.submissions->empty()) {
            line = QStringLiteral("Работ пока нет.");
        } else {
            // States with no submissions are left out, so three to review and one graded give two
            // counters, in the fixed order.
            for (const SubmissionReviewState state : kReviewOrder)
                if (const int n = item.count(state); n > 0)
                    counters << QStringLiteral("%1: %2").arg(labelOf(state)).arg(n);
        }
        rows.append(QVariantMap{
            {QStringLiteral("index"), int(i)},
            {QStringLiteral("name"), item.assignment.name},
            {QStringLiteral("due"), item.assignment.due ? QString(QStringLiteral("Срок сдачи: ") + shortDate(*item.assignment.due))
                                                        : QStringLiteral("Без срока сдачи")},
            {QStringLiteral("line"), line},
            {QStringLiteral("failed"), !item.error.isEmpty()},
            {QStringLiteral("counters"), counters},
        });
    }
    return rows;
}

// False during a load and after a failed list, which have their own texts. True for a course
// without assignments as well as when the filter hides every row.
bool TeacherReviewQueueController::nothingShown() const
{
    return !m_loading && m_error.isEmpty() && std::ranges::none_of(m_items, [this](const ReviewQueueItem &item) {
        return passes(item);
    });
}

// The index comes from QML and may be older than the current rows, so it is checked. The
// assignment is passed by value because a reload empties m_items while the page is open.
void TeacherReviewQueueController::openAssignment(int index)
{
    if (index < 0 || index >= int(m_items.size()))
        return;
    async::fireAndForget(openAndReload(QPointer<TeacherReviewQueueController>(this), m_items[std::size_t(index)].assignment),
                         QStringLiteral("review queue submissions"));
}

QCoro::Task<> TeacherReviewQueueController::openAndReload(QPointer<TeacherReviewQueueController> self,
                                                          TeachingAssignment assignment)
{
    std::optional<Navigator::Route> route =
        SubmissionController::open(self->m_container, self->m_repository, assignment, self->m_participants);
    // No page was opened, so nothing can have changed and the queue is left as it is.
    if (!route)
        co_return;
    const async::Deferred<QVariant> finished = route->finished;
    co_await finished;
    if (self)
        self->load();
}

} // namespace kelmor::teacher
