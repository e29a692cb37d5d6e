/*
 * Holds one assignment's submissions for display: it loads them, shows a saved copy until the read
 * answers, and derives filtered, searched and sorted rows on demand. reload() replaces the pending
 * list and both record vectors together, and records() picks a vector by asking the list which one
 * it shows. rows(), counter() and openAndReload() go through shown(), so an index coming from the
 * screen means the same row in each. Participant names arrive separately and affect only how rows
 * are labelled and matched.
 */
#include "teacher_app/presentation/grading/teacher_submission_screen.h"

#include "core/navigation/routes.h"
#include "core/utils/kelmor_date_utils.h"
#include "teacher_app/data/teacher_offline_repository.h"
#include "teacher_app/presentation/grading/teacher_submission_detail.h"

#include <algorithm>

namespace kelmor::teacher {

namespace {

// The order matters: setFilterIndex() looks a state up here by position, while filterIndex()
// returns the enum's numeric value plus one. The two agree only while this array follows the
// enum's values from 0, so a new state has to take the same place in both.
constexpr SubmissionReviewState kReviewStates[] = {
    SubmissionReviewState::needsReview,  SubmissionReviewState::inProgress,   SubmissionReviewState::awaitingRelease,
    SubmissionReviewState::graded,       SubmissionReviewState::notSubmitted, SubmissionReviewState::unknown,
};

} // namespace

QString submissionDisplayName(qint64 userId, qint64 groupId, const QHash<qint64, QString> &names)
{
    // A positive group id wins over the user id: user 7 in group 3 is named "Групповая работа №
    // 3". With both ids at 0 the name stays without a number.
    if (userId != 0 && groupId <= 0) {
        const auto name = names.find(userId);
        return name != names.end() ? *name : QStringLiteral("Участник #%1").arg(userId);
    }
    QString name = QStringLiteral("Групповая работа");
    if (groupId > 0)
        name += QStringLiteral(" № %1").arg(groupId);
    return name;
}

QString submissionStatusText(const QString &status)
{
    if (status == u"submitted")
        return QStringLiteral("Сдано");
    if (status == u"draft")
        return QStringLiteral("Черновик");
    if (status == u"new")
        return QStringLiteral("Не сдано");
    if (status == u"reopened")
        return QStringLiteral("Открыта новая попытка");
    // Moodle's own word for a state it added later is no text for the teacher.
    return QStringLiteral("Состояние неизвестно");
}

SubmissionController::SubmissionController(state::ProviderContainer &container,
                                           std::shared_ptr<TeacherRepository> repository, TeachingAssignment assignment,
                                           Participants participants, QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_repository(std::move(repository))
    , m_assignment(std::move(assignment))
    , m_appearance(container.read(teacherAppearanceProvider))
    , m_banner(new TeacherOfflineBannerController(container, m_repository, this))
{
    // The names saved with the course show until its participant list answers.
    if (const auto offline = std::dynamic_pointer_cast<OfflineTeacherRepository>(m_repository))
        if (const auto stored = offline->storedParticipants(m_assignment.course))
            for (const CourseParticipant &participant : stored->rows)
                m_names.insert(participant.id, participant.fullname);
    reload();
    async::fireAndForget(takeNames(QPointer<SubmissionController>(this), std::move(participants)),
                         QStringLiteral("submission names"));
}

std::optional<Navigator::Route> SubmissionController::open(state::ProviderContainer &container,
                                                           std::shared_ptr<TeacherRepository> repository,
                                                           const TeachingAssignment &assignment,
                                                           Participants participants)
{
    const std::shared_ptr<Navigator> navigator = container.read(navigatorProvider);
    auto *controller = new SubmissionController(container, std::move(repository), assignment, std::move(participants));
    return navigator->push(routes::teacherSubmissions,
                           {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}}, controller);
}

QCoro::Task<> SubmissionController::takeNames(QPointer<SubmissionController> self, Participants participants)
{
    const TeacherResult<std::vector<CourseParticipant>> list = co_await participants;
    // Without the list single submissions keep their numbered names.
    if (!self || list.isError())
        co_return;
    // The fresh list replaces the saved names instead of merging with them, so someone no longer
    // in it falls back to the numbered name.
    self->m_names.clear();
    for (const CourseParticipant &participant : list.value())
        self->m_names.insert(participant.id, participant.fullname);
    Q_EMIT self->changed();
}

void SubmissionController::reload()
{
    // Each reload gets its own vector, shared with the mapping callback. A slow answer to an
    // earlier reload fills that reload's vector and can't mix into the new records.
    auto records = std::make_shared<std::vector<TeachingSubmission>>();
    auto *list = TeacherPendingList::of<TeachingSubmission>(
        async::SharedTask<TeacherResult<std::vector<TeachingSubmission>>>::start(
            m_repository->submissions(m_assignment.id)),
        [records](const TeachingSubmission &submission) {
            records->push_back(submission);
            return QVariant(submission.id);
        },
        this);
    // The saved copy shows at once, usable, until the site answers.
    auto saved = std::make_shared<std::vector<TeachingSubmission>>();
    if (const auto offline = std::dynamic_pointer_cast<OfflineTeacherRepository>(m_repository)) {
        if (auto stored = offline->storedSubmissions(m_assignment.id)) {
            // The list takes its rows before they are moved into the saved vector; the other way
            // round it would be handed an emptied one.
            showStoredRows(*list, offline, *stored, [](const TeachingSubmission &submission) { return submission.id; });
            *saved = std::move(stored->rows);
        }
    }
    // The list and its two vectors are swapped with no signal in between, because records()
    // combines all three. deleteLater() keeps the old list alive until control returns to the
    // event loop, after changed() has sent bindings to the new one.
    if (m_submissions)
        m_submissions->deleteLater();
    m_submissions = list;
    m_records = records;
    m_savedRecords = saved;
    connect(list, &TeacherPendingList::changed, this, &SubmissionController::changed);
    Q_EMIT changed();
}

const std::vector<TeachingSubmission> &SubmissionController::records() const
{
    return m_submissions->showingSaved() ? *m_savedRecords : *m_records;
}

QStringList SubmissionController::filterLabels() const
{
    QStringList labels{QStringLiteral("Все работы")};
    for (const SubmissionReviewState state : kReviewStates)
        labels << labelOf(state);
    return labels;
}

void SubmissionController::setFilterIndex(int index)
{
    // Index 0 and any index out of range leave the filter empty, which shows every state; index 2
    // gives kReviewStates[1], inProgress.
    std::optional<SubmissionReviewState> filter;
    if (index >= 1 && index <= int(std::size(kReviewStates)))
        filter = kReviewStates[index - 1];
    if (filter == m_filter)
        return;
    m_filter = filter;
    Q_EMIT changed();
}

void SubmissionController::setSearch(const QString &text)
{
    // Kept in lower case because shown() compares it with lowered names. " Иван " becomes "иван",
    // so adding a trailing space changes nothing and emits nothing.
    const QString search = text.trimmed().toLower();
    if (search == m_search)
        return;
    m_search = search;
    Q_EMIT changed();
}

// Each entry points into the vector behind records(), which the next reload() may release, so the
// result is for immediate use and must not be kept.
std::vector<SubmissionController::Shown> SubmissionController::shown() const
{
    std::vector<Shown> list;
    if (!m_submissions || m_submissions->state() != TeacherPendingList::State::Ready)
        return list;
    for (const TeachingSubmission &submission : records()) {
        if (m_filter && submission.reviewState() != *m_filter)
            continue;
        QString name = submissionDisplayName(submission.userid, submission.groupid, m_names);
        // The match runs on the displayed name, so "№ 3" finds the work of group 3 (and of group
        // 30), and an empty search passes every row.
        if (!name.toLower().contains(m_search))
            continue;
        list.push_back({&submission, std::move(name)});
    }
    // Stable, so submissions modified at the same moment keep the order they were loaded in.
    std::ranges::stable_sort(list, [](const Shown &a, const Shown &b) {
        return a.submission->timemodified.isAfter(b.submission->timemodified);
    });
    return list;
}

QVariantList SubmissionController::rows() const
{
    QVariantList rows;
    for (const Shown &row : shown()) {
        const TeachingSubmission &submission = *row.submission;
        rows.append(QVariantMap{
            {QStringLiteral("name"), row.name},
            {QStringLiteral("line"), QString(shortDate(submission.timemodified) + QStringLiteral(" · попытка ")
                                                 + QString::number(submission.attemptnumber + 1))},
            {QStringLiteral("status"), submissionStatusText(submission.status)},
            {QStringLiteral("review"),
             submission.status == u"submitted" ? labelOf(submission.reviewState()) : QString()},
        });
    }
    return rows;
}

QString SubmissionController::counter() const
{
    if (!m_submissions || m_submissions->state() != TeacherPendingList::State::Ready)
        return {};
    // The second figure ignores filter and search: 3 matches among 12 loaded submissions read
    // "Показано: 3 из 12".
    return QStringLiteral("Показано: %1 из %2").arg(shown().size()).arg(records().size());
}

void SubmissionController::openSubmission(int index)
{
    async::fireAndForget(openAndReload(index), QStringLiteral("submission detail"));
}

QCoro::Task<> SubmissionController::openAndReload(int index)
{
    // The index counts rows after filtering and sorting, so the list is built again the same way
    // as for rows().
    const std::vector<Shown> list = shown();
    if (index < 0 || index >= int(list.size()))
        co_return;
    QPointer<SubmissionController> self(this);
    // The row pointers are used only here, before the coroutine first suspends; a reload during
    // the wait below may free what they point to.
    const std::optional<Navigator::Route> route = TeacherSubmissionDetailController::open(
        m_container, m_repository, m_assignment, *list[std::size_t(index)].submission, list[std::size_t(index)].name);
    if (!route)
        co_return;
    const async::Deferred<QVariant> closed = route->finished;
    co_await closed;
    // Grades given meanwhile show at once.
    if (self)
        self->reload();
}

} // namespace kelmor::teacher
