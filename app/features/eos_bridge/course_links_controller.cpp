/*
 * Turns the bridge's value into the rows of the links list and opens that list as a page. The
 * controller keeps no copy of the links: its EosBridgeModel supplies the value, the rows are
 * rebuilt on every read, and the model's change signal is passed on so that QML reads them again.
 * A tap on a subject goes back through the same model, which pushes the picker.
 */
#include "features/eos_bridge/course_links_controller.h"

#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "features/eos_bridge/course_picker_controller.h"
#include "features/eos_bridge/eos_bridge_model.h"

#include <algorithm>

namespace kelmor {

// The result borrows from data: its pointers aim at the links stored there, so use it before the
// bridge value can be replaced. With "Алгебра" confirmed, "Физика" unlinked and "История"
// automatic, the order is Физика, Алгебра, История.
QList<const SubjectLink *> sortedCourseLinks(const EosBridgeData &data)
{
    QList<const SubjectLink *> sorted;
    for (const auto &[key, link] : data.links)
        sorted.append(&link);
    std::stable_sort(sorted.begin(), sorted.end(), [](const SubjectLink *a, const SubjectLink *b) {
        const bool aUnlinked = a->state == CourseLinkState::unlinked;
        const bool bUnlinked = b->state == CourseLinkState::unlinked;
        if (aUnlinked != bUnlinked)
            return aUnlinked;
        return QString::compare(a->subject.name, b->subject.name, Qt::CaseSensitive) < 0;
    });
    return sorted;
}

CourseLinksController::CourseLinksController(state::ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_bridge(new EosBridgeModel(container, this))
{
    connect(m_bridge, &EosBridgeModel::changed, this, &CourseLinksController::changed);
}

CourseLinksController::~CourseLinksController() = default;

bool CourseLinksController::open(state::ProviderContainer &container)
{
    // Created without a parent; the handle from state::cppOwned goes to the navigator along with
    // the page's properties.
    auto *controller = new CourseLinksController(container);
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    return container.read(navigatorProvider)->push(routes::courseLinks, properties, state::cppOwned(controller)).has_value();
}

QVariantList CourseLinksController::links() const
{
    QVariantList rows;
    const EosBridgeData *data = m_bridge->value();
    if (!data)
        return rows;
    for (const SubjectLink *link : sortedCourseLinks(*data)) {
        const QString course = link->course ? link->course->displayName() : QString();
        // A subject without a course gets the prompt only while it is unlinked; in the other
        // states it shows a dash, and "course" stays empty in both cases.
        const QString subtitle = link->course                                ? course
                                 : link->state == CourseLinkState::unlinked ? QStringLiteral("Нажмите, чтобы выбрать курс")
                                                                            : QStringLiteral("—");
        rows.append(QVariantMap{{QStringLiteral("subject"), link->subject.name},
                                {QStringLiteral("course"), course},
                                {QStringLiteral("subtitle"), subtitle},
                                {QStringLiteral("chip"), courseLinkLookMap(link->state)}});
    }
    return rows;
}

void CourseLinksController::openPicker(const QString &subject)
{
    m_bridge->openPicker(subject);
}

} // namespace kelmor
