/*
 * Feeds a course page's card from two sources: the bridge's data, read again by each getter that
 * needs it, and the course's score state, listened to in the container. setBridge and setCourseId
 * do nothing for an unchanged value; otherwise they emit inputsChanged and call watch, which moves
 * the listening to the new course. Signals of both sources are passed on as changed.
 */
#include "features/elearning/portal/course_cabinet_card_controller.h"

#include "features/elearning/portal/course_teachers.h"
#include "features/elearning/portal/overview_grades_controller.h"
#include "features/eos_bridge/eos_bridge_presentation.h"

namespace kelmor {

QVariantList courseTeacherChipValues(const Course &course)
{
    QVariantList chips;
    for (const TeacherChipEntry &chip : courseTeacherChips(course)) {
        // A missing id is passed as an empty QVariant, so the page can tell it from an id of 0.
        chips.append(QVariantMap{{QStringLiteral("key"), chip.key},
                                 {QStringLiteral("name"), chip.name},
                                 {QStringLiteral("userId"), chip.userId ? QVariant(*chip.userId) : QVariant()}});
    }
    return chips;
}

CourseCabinetCardController::CourseCabinetCardController(QObject *parent) : QObject(parent) {}

CourseCabinetCardController::~CourseCabinetCardController() = default;

void CourseCabinetCardController::setBridge(EosBridgeModel *bridge)
{
    if (m_bridge == bridge)
        return;
    // On the first call the connection is still empty, and disconnecting it does nothing.
    disconnect(m_bridgeConnection);
    m_bridge = bridge;
    if (m_bridge)
        m_bridgeConnection = connect(m_bridge, &EosBridgeModel::changed, this, &CourseCabinetCardController::changed);
    Q_EMIT inputsChanged();
    watch();
}

void CourseCabinetCardController::setCourseId(qint64 courseId)
{
    if (m_courseId == courseId)
        return;
    m_courseId = courseId;
    Q_EMIT inputsChanged();
    watch();
}

void CourseCabinetCardController::watch()
{
    // The signal is cut first, because the old score state may live on elsewhere after m_score
    // lets it go and would keep reporting to this card.
    disconnect(m_scoreConnection);
    m_score.reset();
    m_subscription.release();
    state::ProviderContainer *container = m_bridge ? m_bridge->container() : nullptr;
    // With the default course id 0, or a bridge without a container, m_score stays null and
    // score() gives a dash.
    if (container && shown()) {
        m_score = container->listen(moodleCourseScoreProvider(m_courseId), m_subscription);
        m_scoreConnection = connect(m_score.get(), &MoodleCourseScoreState::changed, this,
                                    &CourseCabinetCardController::changed);
    }
    Q_EMIT changed();
}

const SubjectLink *CourseCabinetCardController::link() const
{
    // Null means either that the bridge has no data yet or that no subject is linked to the
    // course.
    const EosBridgeData *data = m_bridge ? m_bridge->value() : nullptr;
    return data ? data->linkForCourse(m_courseId) : nullptr;
}

bool CourseCabinetCardController::linked() const
{
    return link() != nullptr;
}

QString CourseCabinetCardController::subjectLine() const
{
    const SubjectLink *found = link();
    return found ? QStringLiteral("В кабинете · ") + found->subject.name
                 : QStringLiteral("В кабинете: предмет не связан");
}

QVariantMap CourseCabinetCardController::chip() const
{
    const SubjectLink *found = link();
    return found ? courseLinkLookMap(found->state) : QVariantMap();
}

QString CourseCabinetCardController::score() const
{
    return m_score && m_score->score() ? m_score->score()->label() : QStringLiteral("—");
}

QString CourseCabinetCardController::deadline() const
{
    const EosBridgeData *data = m_bridge ? m_bridge->value() : nullptr;
    if (!data)
        return QStringLiteral("нет");
    // One moment serves both the choice of the deadline and its wording, so the two agree.
    const DateTime now = m_bridge->now();
    const std::optional<EosDeadline> next = data->nextDeadline(m_courseId, now);
    return next ? next->name + QStringLiteral(", ") + eos_presentation::formatDeadline(next->at, now)
                : QStringLiteral("нет");
}

bool CourseCabinetCardController::hasDeadline() const
{
    // Compares with the exact text deadline() gives for none, so both must change together.
    return deadline() != u"нет";
}

void CourseCabinetCardController::changeLink()
{
    if (const SubjectLink *found = link(); found && m_bridge)
        m_bridge->openPicker(found->subject.name);
}

} // namespace kelmor
