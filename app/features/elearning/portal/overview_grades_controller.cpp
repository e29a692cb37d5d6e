/*
 * Turns saved Moodle grades into what two views show: a card per course, and the grade rows of one
 * course. The overview controller takes its courses from the catalog or else the bridge, and holds
 * one score watch per course id, whose value a coroutine computes from cached grade items. The
 * course controller follows one grade stream and derives its labels, rows and list state from it
 * on each read. Both relay changes of their sources as a single changed signal, upon which a view
 * reads the properties again. Rows and cards are opened by position, so the list that is shown and
 * the list that is indexed must be built the same way.
 */
#include "features/elearning/portal/overview_grades_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/navigation/navigator.h"
#include "features/elearning/assignments/assignment_detail_controller.h"
#include "core/navigation/routes.h"
#include "features/elearning/forums/forum_controller.h"
#include "core/state/core_providers.h"
#include "core/state/session_scoped.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/portal/portal_dashboard_presentation.h"
#include "features/elearning/portal/portal_moodle_reads.h"
#include "features/elearning/quiz/quiz_detail_controller.h"
#include "features/eos_bridge/eos_bridge_model.h"
#include "features/eos_bridge/eos_bridge_presentation.h"

#include <algorithm>

namespace kelmor {

namespace {

// The state is held weakly and the client and reads strongly, so the reading can finish after the
// card is gone without keeping the card's state alive.
QCoro::Task<> computeCourseScore(QPointer<MoodleCourseScoreState> state, std::shared_ptr<ElearningApiClient> client,
                                 std::shared_ptr<PortalMoodleReads> reads, qint64 courseId)
{
    std::optional<MoodleCourseScore> score;
    try {
        QCoro::Task<MoodleResult<std::optional<QList<MoodleGradeItem>>>> reading =
            reads->cachedGradeItems(*client, courseId);
        const MoodleResult<std::optional<QList<MoodleGradeItem>>> cached = co_await std::move(reading);
        // Two levels are tested: the reading may succeed and still carry no list. In both cases
        // the score stays empty, and set() is still called with it.
        if (cached.isOk() && cached.value())
            score = summarizeMoodleGrades(*cached.value());
    } catch (const StaleSessionException &) {
        // A score of the previous session is not shown.
    }
    // A null pointer means the state was destroyed during the reading; the disposed flag covers a
    // state that its provider has let go but that someone still holds.
    if (state && !state->isDisposed())
        state->set(score);
}

// An invalid QVariant stands for "no time" and reaches QML as undefined.
QVariant savedAtOf(const std::optional<DateTime> &savedAt)
{
    return savedAt ? QVariant(savedAt->toQDateTime()) : QVariant();
}

} // namespace

// An empty score also makes the state ready: ready means the computation has ended, not that there
// is a score.
void MoodleCourseScoreState::set(std::optional<MoodleCourseScore> score)
{
    m_score = std::move(score);
    m_ready = true;
    Q_EMIT changed();
}

// The factory returns the state before a score is certain to be there; the later result arrives
// through changed. The last argument sets the flag that computeCourseScore tests before it
// publishes.
const state::ProviderFamily<MoodleCourseScoreState, qint64> moodleCourseScoreProvider =
    state::sessionScoped(state::ProviderFamily<MoodleCourseScoreState, qint64>{
        QStringLiteral("moodleCourseScoreProvider"),
        [](state::ProviderContainer &c, const qint64 &courseId) {
            auto score = std::make_shared<MoodleCourseScoreState>();
            async::fireAndForget(computeCourseScore(QPointer<MoodleCourseScoreState>(score.get()),
                                                    c.read(elearningApiClientProvider), c.read(portalMoodleReadsProvider),
                                                    courseId),
                                 QStringLiteral("[MoodleCourseScore] Load"));
            return score;
        },
        false,
        [](MoodleCourseScoreState &score) { score.dispose(); }});

std::optional<double> scoreFraction(const MoodleCourseScore &score)
{
    // Written as a negated "greater than" so that a NaN maximum is refused too; "max <= 0.0" would
    // let it through to the division.
    if (!score.earned || !(score.max > 0.0))
        return std::nullopt;
    // 45 of 60 gives 0.75; 66 of 60 would give 1.1 and is held at 1.0, so that a bar does not
    // overrun.
    return std::clamp(*score.earned / score.max, 0.0, 1.0);
}

QString scoreFooter(const std::optional<MoodleCourseScore> &score)
{
    if (!score)
        return QStringLiteral("Баллы появятся после загрузки курса");
    // Without this case a course with no activities would read "оценено 0 из 0 заданий".
    if (score->activityCount == 0)
        return QStringLiteral("Заданий с оценкой нет");
    return portal::activitiesLabel(score->gradedCount, score->activityCount);
}

std::optional<GradeActivity> gradeActivity(qint64 courseId, const MoodleGradeItem &item)
{
    // toLongLong returns 0 for text it cannot read, so the flag, not the value, tells an unusable
    // instance from a real 0.
    bool ok = false;
    const qint64 instance = item.iteminstance.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    const QString title = item.itemname.isEmpty() ? QStringLiteral("Элемент курса") : item.itemname;
    // Only the assignment carries a course module id; the quiz and the forum get 0, and
    // openGradeActivity does not pass it on for them.
    if (item.itemmodule == u"assign")
        return GradeActivity{routes::assignmentDetail, title, instance, courseId, item.cmid.value_or(0)};
    if (item.itemmodule == u"quiz")
        return GradeActivity{routes::quizDetail, title, instance, courseId, 0};
    if (item.itemmodule == u"forum")
        return GradeActivity{routes::forumDiscussions, title, instance, courseId, 0};
    return std::nullopt;
}

// An item without a page yields an empty std::function, which callers must test before calling.
// Otherwise the closure owns a copy of the activity and a weak pointer to the container, so it may
// be called after the item is gone and does nothing once the container is.
std::function<void()> openGradeActivity(state::ProviderContainer &container, qint64 courseId,
                                        const MoodleGradeItem &item)
{
    const std::optional<GradeActivity> target = gradeActivity(courseId, item);
    if (!target)
        return {};
    QPointer<state::ProviderContainer> owner(&container);
    const GradeActivity activity = *target;
    // gradeActivity names only the quiz, the forum and the assignment: each opens its own screen.
    return [owner, activity]() {
        if (!owner)
            return;
        // The last branch takes whatever is not a quiz or a forum. A new route in gradeActivity
        // needs its own branch here, or it would open the assignment screen.
        if (activity.route == routes::quizDetail)
            QuizDetailController::open(*owner, activity.instance, activity.title);
        else if (activity.route == routes::forumDiscussions)
            ForumDiscussionsController::open(*owner, activity.instance, activity.title);
        else
            AssignmentDetailController::open(*owner, activity.instance, activity.title, activity.courseId, activity.cmid);
    };
}

// The grades tab ---------------------------------------------------------------------------

OverviewGradesController::OverviewGradesController(state::ProviderContainer &container, EosBridgeModel *bridge,
                                                   QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_bridge(bridge)
{
    m_catalog = container.listen(moodleCourseCatalogProvider, m_catalogSubscription);
    // The watches are brought up to date before changed goes out, so cards() read in answer to the
    // signal already finds those of newly arrived courses.
    connect(m_catalog.get(), &SavedMoodleState::changed, this, [this]() {
        followScores();
        Q_EMIT changed();
    });
    if (m_bridge) {
        connect(m_bridge, &EosBridgeModel::changed, this, [this]() {
            followScores();
            Q_EMIT changed();
        });
    }
    // Courses that were there before the connections were made announce themselves with no signal,
    // so their watches are set up here.
    followScores();
}

OverviewGradesController::~OverviewGradesController() = default;

// The catalog wins as soon as it holds a single course; the bridge stands in when the catalog has
// no value or an empty list. Hidden courses are filtered out only for the bridge. cards(),
// openCourse() and followScores() all go through this list.
QList<Course> OverviewGradesController::courses() const
{
    if (m_catalog && m_catalog->value() && !m_catalog->value()->items.isEmpty())
        return m_catalog->value()->items;
    QList<Course> shown;
    if (const EosBridgeData *data = m_bridge ? m_bridge->value() : nullptr) {
        for (const Course &course : data->courses) {
            if (!course.hidden)
                shown.append(course);
        }
    }
    return shown;
}

// Rebuilds the watches for the current courses while keeping those still needed. With watches for
// 1 and 2 and courses 2 and 3, the watch of 2 is moved over, 3 is listened to anew, and 1 stays
// behind in the old map, which the final assignment discards together with its subscription.
void OverviewGradesController::followScores()
{
    if (!m_container)
        return;
    std::map<qint64, ScoreWatch> next;
    for (const Course &course : courses()) {
        // A repeated id must be skipped: its watch has already been moved out of m_scores, and the
        // lookup below would find the emptied entry.
        if (next.count(course.id))
            continue;
        auto kept = m_scores.find(course.id);
        if (kept != m_scores.end()) {
            // Moving the subscription along keeps the entry watched, so a score already computed
            // is not computed again on each change of the course list.
            next.emplace(course.id, std::move(kept->second));
            continue;
        }
        ScoreWatch watch;
        watch.state = m_container->listen(moodleCourseScoreProvider(course.id), watch.subscription);
        // Signal to signal: a score that arrives later makes the view read all cards again.
        connect(watch.state.get(), &MoodleCourseScoreState::changed, this, &OverviewGradesController::changed);
        next.emplace(course.id, std::move(watch));
    }
    m_scores = std::move(next);
}

// A course without a watch or without a finished score still gets a card, with "—" as its label.
// The "scored" flag tells a true fraction of 0.0 from a missing one: a score whose maximum is 0
// keeps its own label but has scored false.
QVariantList OverviewGradesController::cards() const
{
    QVariantList list;
    for (const Course &course : courses()) {
        const auto watch = m_scores.find(course.id);
        const std::optional<MoodleCourseScore> score =
            watch != m_scores.end() && watch->second.state ? watch->second.state->score() : std::nullopt;
        const std::optional<double> fraction = score ? scoreFraction(*score) : std::nullopt;
        list.append(QVariantMap{{QStringLiteral("courseId"), course.id},
                                {QStringLiteral("title"), course.displayName()},
                                {QStringLiteral("label"), score ? score->label() : QStringLiteral("—")},
                                {QStringLiteral("scored"), fraction.has_value()},
                                {QStringLiteral("fraction"), fraction.value_or(0.0)},
                                {QStringLiteral("footer"), scoreFooter(score)}});
    }
    return list;
}

// Counts as loading only while there is nothing to show; courses from the bridge end it even if
// the catalog is still on its way. errorText() follows the same rule.
bool OverviewGradesController::loading() const
{
    return m_catalog && m_catalog->loading() && courses().isEmpty();
}

QString OverviewGradesController::errorText() const
{
    if (m_catalog && m_catalog->failure() && courses().isEmpty())
        return portal::dashboard_texts::offline;
    return {};
}

// This and savedAt() describe the catalog alone, also while the bridge's courses are the ones
// shown.
bool OverviewGradesController::fromCache() const
{
    return m_catalog && m_catalog->fromCache();
}

QVariant OverviewGradesController::savedAt() const
{
    return m_catalog && m_catalog->value() ? savedAtOf(m_catalog->value()->savedAt) : QVariant();
}

// The index is a position in cards(). The list is taken once, so the range check and the access
// use the same courses; an index left over from a longer list is ignored.
void OverviewGradesController::openCourse(int index)
{
    const QList<Course> shown = courses();
    if (!m_container || index < 0 || index >= shown.size())
        return;
    MoodleGradesController::open(*m_container, shown.at(index).id, shown.at(index).displayName());
}

// One course's grades ------------------------------------------------------------------------

MoodleGradesController::MoodleGradesController(state::ProviderContainer &container, qint64 courseId,
                                               QString courseName, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_courseId(courseId)
    , m_courseName(std::move(courseName))
{
    listen();
}

MoodleGradesController::~MoodleGradesController() = default;

// The controller is made without a parent, so its lifetime rests on the cppOwned handle that goes
// with the push. Returns whether the push yielded a value.
bool MoodleGradesController::open(state::ProviderContainer &container, qint64 courseId, const QString &courseName)
{
    auto *controller = new MoodleGradesController(container, courseId, courseName);
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    return container.read(navigatorProvider)
        ->push(routes::moodleGrades, properties, state::cppOwned(controller))
        .has_value();
}

void MoodleGradesController::listen()
{
    if (!m_container)
        return;
    // Without this, a former stream that is still alive would go on raising changed next to the
    // new one. On the first call the connection is empty and disconnecting it does nothing.
    disconnect(m_connection);
    m_grades = m_container->listen(moodleGradesProvider(m_courseId), m_subscription);
    m_connection = connect(m_grades.get(), &SavedMoodleState::changed, this, &MoodleGradesController::changed);
    // The stream may hold a value already, for which no signal will follow, so the view is told to
    // read now.
    Q_EMIT changed();
}

// The entry is invalidated first, so that listen() asks for it anew; in the other order m_grades
// would be left on the stream that was just dropped.
void MoodleGradesController::refresh()
{
    if (!m_container)
        return;
    m_container->invalidate(moodleGradesProvider(m_courseId));
    listen();
}

QList<MoodleGradeItem> MoodleGradesController::gradeItems() const
{
    return m_grades && m_grades->value() ? m_grades->value()->items : QList<MoodleGradeItem>();
}

// The list behind both items() and openItem(). Leaving out the course total shifts positions, so
// an index from the view must not be used on gradeItems().
QList<MoodleGradeItem> MoodleGradesController::shownItems() const
{
    QList<MoodleGradeItem> shown;
    for (const MoodleGradeItem &item : gradeItems()) {
        if (!isMoodleCourseTotal(item))
            shown.append(item);
    }
    return shown;
}

// True as soon as there is one grade item, graded or not, the course total included.
bool MoodleGradesController::hasScore() const
{
    return !gradeItems().isEmpty();
}

// The summary gets the unfiltered items, so summarizeMoodleGrades sees the course total that the
// rows leave out.
QString MoodleGradesController::scoreLabel() const
{
    return hasScore() ? summarizeMoodleGrades(gradeItems()).label() : QString();
}

QString MoodleGradesController::scoreLine() const
{
    if (!hasScore())
        return {};
    const MoodleCourseScore score = summarizeMoodleGrades(gradeItems());
    // Items alone are not enough for the line: when the summary counts no activity among them, it
    // stays empty.
    if (score.activityCount <= 0)
        return {};
    return QStringLiteral("Сумма по заданиям · ") + portal::activitiesLabel(score.gradedCount, score.activityCount);
}

QVariantList MoodleGradesController::items() const
{
    QVariantList list;
    for (const MoodleGradeItem &item : shownItems()) {
        const eos_presentation::GradePillLook look = eos_presentation::gradePillLook(item.graderaw, item.grademax);
        // Trimmed first, so feedback made of white space alone shows no "Отзыв: " line.
        const QString feedback = item.feedback.trimmed();
        list.append(QVariantMap{
            {QStringLiteral("name"), item.itemname.isEmpty() ? QStringLiteral("Элемент курса") : item.itemname},
            {QStringLiteral("pill"), QVariantMap{{QStringLiteral("text"), look.text},
                                                 {QStringLiteral("color"), look.colorRole},
                                                 {QStringLiteral("graded"), look.graded}}},
            {QStringLiteral("feedback"), feedback.isEmpty() ? QString() : QStringLiteral("Отзыв: ") + feedback},
            {QStringLiteral("opens"), gradeActivity(m_courseId, item).has_value()}});
    }
    return list;
}

// The order decides: items win over loading and failure, so a stream that holds items keeps the
// list on screen even when it fails, and a running load wins over a failure.
QString MoodleGradesController::listState() const
{
    if (!gradeItems().isEmpty())
        return QStringLiteral("list");
    if (m_grades && m_grades->loading())
        return QStringLiteral("loading");
    if (m_grades && m_grades->failure())
        return QStringLiteral("error");
    return QStringLiteral("empty");
}

QString MoodleGradesController::errorText() const
{
    return m_grades && m_grades->failure() ? QStringLiteral("Не удалось загрузить оценки: ") + m_grades->errorText()
                                           : QString();
}

bool MoodleGradesController::fromCache() const
{
    return m_grades && m_grades->fromCache();
}

QVariant MoodleGradesController::savedAt() const
{
    return m_grades && m_grades->value() ? savedAtOf(m_grades->value()->savedAt) : QVariant();
}

// A position out of range is ignored, and so is a row without a page, for which the action is
// empty and tests false.
void MoodleGradesController::openItem(int index)
{
    const QList<MoodleGradeItem> shown = shownItems();
    if (!m_container || index < 0 || index >= shown.size())
        return;
    if (const std::function<void()> action = openGradeActivity(*m_container, m_courseId, shown.at(index)))
        action();
}

} // namespace kelmor
