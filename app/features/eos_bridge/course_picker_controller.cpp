/*
 * Builds the two course lists of a subject's picker and saves what the student picks. The lists
 * are computed from the bridge value on each read, so a change of the bridge shows up without any
 * copy to refresh. Choosing and resetting both end in one coroutine, runChoice, which holds the
 * busy flag during the save, then closes the page by the route id that open stored. That coroutine
 * may outlive the controller, so it works through a guarded pointer and local copies.
 */
#include "features/eos_bridge/course_picker_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/navigation/routes.h"
#include "core/widgets/snack_bars.h"
#include "features/eos_bridge/eos_bridge_model.h"
#include "features/eos_bridge/eos_bridge_notifier.h"

#include <QSet>

#include <algorithm>

namespace kelmor {

namespace {

const QString kChoiceLabel = QStringLiteral("[CoursePicker] Choice");

QVariantMap tileMap(const CoursePickerTile &tile)
{
    return {{QStringLiteral("id"), tile.course.id},
            {QStringLiteral("name"), tile.course.displayName()},
            {QStringLiteral("teacher"), tile.course.teacherName().value_or(QString())},
            {QStringLiteral("reason"), tile.reason},
            {QStringLiteral("best"), tile.best},
            {QStringLiteral("current"), tile.current}};
}

QVariantList tileList(const QList<CoursePickerTile> &tiles)
{
    QVariantList list;
    for (const CoursePickerTile &tile : tiles)
        list.append(tileMap(tile));
    return list;
}

} // namespace

// Splits the courses so that none appears in both lists. With candidates 7 and 9 and courses 7, 9,
// 12 and a hidden 15, candidates holds 7 and 9 with 7 marked best, and others holds only 12. An
// unknown subject has no candidates and cannot be reset, yet still gets the visible courses.
CoursePickerLists coursePickerLists(const EosBridgeData &data, const QString &subjectName)
{
    CoursePickerLists lists;
    const SubjectLink *link = data.linkFor(subjectName);
    // Stays empty when the subject has no link or no course; an empty optional equals no id, so no
    // tile is then marked current.
    const std::optional<qint64> current = link && link->course ? std::optional<qint64>(link->course->id) : std::nullopt;
    QSet<qint64> candidateIds;
    if (link) {
        for (const CourseCandidate &candidate : link->candidates) {
            candidateIds.insert(candidate.course.id);
            // isEmpty() is evaluated before the append, so it is true for the first candidate
            // only.
            lists.candidates.append({candidate.course, lists.candidates.isEmpty(),
                                     candidate.reasons.join(QStringLiteral(" · ")), candidate.course.id == current});
        }
        lists.canReset = link->state == CourseLinkState::confirmed || link->state == CourseLinkState::none;
    }
    // The hidden check applies here alone: a hidden course is still listed if it is a candidate,
    // but a hidden linked course that is no candidate appears in neither list.
    for (const Course &course : data.courses) {
        if (!course.hidden && !candidateIds.contains(course.id))
            lists.others.append({course, false, QString(), course.id == current});
    }
    std::stable_sort(lists.others.begin(), lists.others.end(), [](const CoursePickerTile &a, const CoursePickerTile &b) {
        return QString::compare(a.course.displayName(), b.course.displayName(), Qt::CaseSensitive) < 0;
    });
    return lists;
}

CoursePickerController::CoursePickerController(state::ProviderContainer &container, QString subjectName, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_subjectName(std::move(subjectName))
    , m_bridge(new EosBridgeModel(container, this))
{
    connect(m_bridge, &EosBridgeModel::changed, this, &CoursePickerController::changed);
}

CoursePickerController::~CoursePickerController() = default;

bool CoursePickerController::open(state::ProviderContainer &container, const QString &subjectName)
{
    auto *controller = new CoursePickerController(container, subjectName);
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    const std::optional<Navigator::Route> route =
        container.read(navigatorProvider)->push(routes::coursePicker, properties, state::cppOwned(controller));
    if (!route)
        return false;
    // The id exists only after the push, and runChoice needs it to close this very page.
    controller->m_route = route->id;
    return true;
}

CoursePickerLists CoursePickerController::lists() const
{
    const EosBridgeData *data = m_bridge->value();
    return data ? coursePickerLists(*data, m_subjectName) : CoursePickerLists{};
}

QVariantList CoursePickerController::candidates() const
{
    return tileList(lists().candidates);
}

QVariantList CoursePickerController::others() const
{
    return tileList(lists().others);
}

// False while there is no value, so a bridge that is still loading does not pass for one without
// courses.
bool CoursePickerController::coursesEmpty() const
{
    const EosBridgeData *data = m_bridge->value();
    return data && data->courses.isEmpty();
}

bool CoursePickerController::canReset() const
{
    return lists().canReset;
}

void CoursePickerController::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

// A negative id leaves the course empty, which is saved as "no course". Any other id is looked up
// in the present value, and one that is no longer there is ignored instead of being saved as "no
// course".
void CoursePickerController::choose(qint64 courseId)
{
    std::optional<Course> course;
    if (courseId >= 0) {
        const EosBridgeData *data = m_bridge->value();
        if (!data)
            return;
        const auto found = std::find_if(data->courses.cbegin(), data->courses.cend(),
                                        [courseId](const Course &c) { return c.id == courseId; });
        if (found == data->courses.cend())
            return;
        course = *found;
    }
    async::fireAndForget(chooseCourse(std::move(course)), kChoiceLabel);
}

void CoursePickerController::reset()
{
    async::fireAndForget(resetLink(), kChoiceLabel);
}

// Not a coroutine itself: it hands a QPointer to the static one, so that the code after the wait
// never relies on a raw this.
QCoro::Task<> CoursePickerController::chooseCourse(std::optional<Course> course)
{
    return runChoice(QPointer<CoursePickerController>(this), std::move(course), false);
}

QCoro::Task<> CoursePickerController::resetLink()
{
    return runChoice(QPointer<CoursePickerController>(this), std::nullopt, true);
}

QCoro::Task<> CoursePickerController::runChoice(QPointer<CoursePickerController> self, std::optional<Course> course,
                                                bool reset)
{
    // A second tap during a save ends here, so two saves from one page never overlap.
    if (!self || !self->m_container || self->m_busy)
        co_return;
    self->setBusy(true);
    // Used only before the wait. The services read from it are held as shared pointers, which
    // keeps them alive until the coroutine ends.
    state::ProviderContainer &container = *self->m_container;
    const std::shared_ptr<EosBridgeNotifier> bridge = container.read(eosBridgeProvider);
    const std::shared_ptr<Navigator> navigator = container.read(navigatorProvider);
    const std::shared_ptr<SnackBars> snackBars = container.read(snackBarsProvider);
    const QString subject = self->m_subjectName;
    QCoro::Task<Result<Unit, AppError>> saving = reset ? bridge->resetLink(subject) : bridge->setLink(subject, course);
    const Result<Unit, AppError> saved = co_await std::move(saving);
    // The page may have been closed and the controller destroyed during the save; then there is no
    // flag to clear and no message to show.
    if (!self)
        co_return;
    // Cleared before the result is examined, so a failed save leaves the page ready for another
    // try.
    self->setBusy(false);
    // Not saved: the page stays as it was, and nothing claims otherwise.
    if (saved.isError())
        co_return;
    // Removing the route may destroy the controller, so the id is copied first and the lines below
    // use locals only. A page that is no longer active is not removed again.
    const std::optional<Navigator::RouteId> route = self->m_route;
    if (route && navigator->isActive(*route))
        navigator->removeRoute(*route);
    // A reset closes the page without a message.
    if (reset)
        co_return;
    snackBars->show(course ? QString(QStringLiteral("Связь сохранена: ") + course->displayName())
                           : QStringLiteral("Отмечено: у предмета нет курса в ЭОС"),
                    SnackBars::Tone::Success);
}

} // namespace kelmor
