/*
 * Presents the bridge's state to QML as plain values and maps, and opens the pages that belong to
 * it. The model follows one EosBridgeNotifier at a time; a change of its state, its loss or its
 * replacement passes through bump, which makes the views read again. The getters start from
 * value(), which is null without a notifier or data, and then give empty or zero results.
 * Time-dependent texts use the scheduler's clock, and navigation goes through the provider
 * container.
 */
#include "features/eos_bridge/eos_bridge_model.h"

#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/state/core_providers.h"
#include "core/time/scheduler.h"
#include "core/utils/russian_words.h"
#include "features/eos_bridge/course_links_controller.h"
#include "features/eos_bridge/course_picker_controller.h"
#include "features/eos_bridge/eos_bridge_notifier.h"
#include "features/eos_bridge/eos_bridge_presentation.h"

#include <algorithm>

namespace kelmor {

namespace ep = eos_presentation;

namespace {

QVariantMap courseMap(const Course &course)
{
    return {{QStringLiteral("id"), course.id},
            {QStringLiteral("name"), course.displayName()},
            {QStringLiteral("teacher"), course.teacherName().value_or(QString())}};
}

} // namespace

QVariantMap courseLinkLookMap(CourseLinkState state)
{
    const ep::CourseLinkLook look = ep::courseLinkLook(state);
    return {{QStringLiteral("label"), look.label},
            {QStringLiteral("background"), look.backgroundRole},
            {QStringLiteral("text"), look.textRole}};
}

EosBridgeModel::EosBridgeModel(state::ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_scheduler(container.read(schedulerProvider))
{
    attach();
    // Logout disposes the bridge; the next session's comes on the next turn.
    connect(&container, &state::ProviderContainer::disposed, this, [this](const QString &name) {
        // The signal reports any provider by name; the others do not concern this model.
        if (name != eosBridgeProvider.name)
            return;
        // The old notifier is dropped before the bump, so views that read again at once see
        // loading and no value instead of the previous session's data.
        disconnect(m_notifierConnection);
        m_notifier.reset();
        bump();
        // Queued so that the provider is not read again from inside its own disposal. If something
        // has attached in the meantime the call does nothing, which avoids a second connection; if
        // the model is destroyed first, Qt drops the call.
        QMetaObject::invokeMethod(this, [this]() {
            if (!m_notifier)
                attach();
        }, Qt::QueuedConnection);
    });
}

EosBridgeModel::~EosBridgeModel() = default;

// Keeps the connection so that the disposal handler can cut it. The closing bump is needed because
// a new notifier may already hold a state and emit nothing for it.
void EosBridgeModel::attach()
{
    if (!m_container)
        return;
    m_notifier = m_container->read(eosBridgeProvider);
    m_notifierConnection = connect(m_notifier.get(), &EosBridgeNotifier::stateChanged, this, &EosBridgeModel::bump);
    bump();
}

// The revision rises before the signal, so a slot that reads it sees the new number.
void EosBridgeModel::bump()
{
    ++m_revision;
    Q_EMIT changed();
}

// No notifier counts as loading, which covers the gap between a logout and the next attach.
bool EosBridgeModel::loading() const
{
    return !m_notifier || m_notifier->isLoading();
}

bool EosBridgeModel::hasValue() const
{
    return value() != nullptr;
}

QString EosBridgeModel::errorText() const
{
    if (!m_notifier || !m_notifier->hasError())
        return {};
    return QStringLiteral("Ошибка: ") + m_notifier->errorText();
}

// The pointer is borrowed from the notifier's state. Use it within the current call and do not
// keep it across a state change.
const EosBridgeData *EosBridgeModel::value() const
{
    return m_notifier && m_notifier->value() ? &*m_notifier->value() : nullptr;
}

DateTime EosBridgeModel::now() const
{
    return m_scheduler->now();
}

// An unknown semester gives an invalid QVariant, which QML sees as undefined, so it cannot be
// mistaken for a number.
QVariant EosBridgeModel::semester() const
{
    const EosBridgeData *data = value();
    return data && data->semester ? QVariant(*data->semester) : QVariant();
}

int EosBridgeModel::unreadMessages() const
{
    const EosBridgeData *data = value();
    return data ? int(data->unreadMessages) : 0;
}

// Counted against the clock at the moment of the call. The passing of time emits no changed
// signal, so a shown count is renewed at the next bump.
int EosBridgeModel::upcomingCount() const
{
    const EosBridgeData *data = value();
    return data ? int(data->upcoming(now()).size()) : 0;
}

int EosBridgeModel::unlinkedCount() const
{
    const EosBridgeData *data = value();
    return data ? int(data->unlinkedCount()) : 0;
}

// A count of zero gives an empty string, never a phrase with a zero in it.
QVariantMap EosBridgeModel::summary() const
{
    const int deadlines = upcomingCount();
    const int messages = unreadMessages();
    return {{QStringLiteral("deadlines"),
             deadlines > 0 ? QString(russian_words::plural(deadlines, QStringLiteral("срок"), QStringLiteral("срока"),
                                                           QStringLiteral("сроков")) +
                                     QStringLiteral(" на неделе"))
                           : QString()},
            {QStringLiteral("messages"),
             messages > 0 ? russian_words::plural(messages, QStringLiteral("новое сообщение"),
                                                  QStringLiteral("новых сообщения"), QStringLiteral("новых сообщений"))
                          : QString()}};
}

// Empty when there is no value or the subject is unknown to the bridge. Otherwise all the keys are
// present: without a course, "course" is undefined and "deadline" is "", so QML can test them
// without checking whether they exist.
QVariantMap EosBridgeModel::lessonBridge(const QString &subject) const
{
    const EosBridgeData *data = value();
    const SubjectLink *link = data ? data->linkFor(subject) : nullptr;
    if (!link)
        return {};
    QVariantMap shown{{QStringLiteral("state"), courseLinkStateName(link->state)},
                      {QStringLiteral("chip"), courseLinkLookMap(link->state)},
                      {QStringLiteral("unlinked"), link->state == CourseLinkState::unlinked},
                      {QStringLiteral("message"), ep::unlinkedMessage(link->state)},
                      {QStringLiteral("course"), QVariant()},
                      {QStringLiteral("deadline"), QString()}};
    if (link->course) {
        shown.insert(QStringLiteral("course"), courseMap(*link->course));
        // One reading of the clock both finds the deadline and words it, so the two cannot
        // disagree around the moment it expires.
        const DateTime at = now();
        if (const std::optional<EosDeadline> next = data->nextDeadline(link->course->id, at))
            shown.insert(QStringLiteral("deadline"), ep::deadlineLine(*next, at));
    }
    return shown;
}

// Stricter than the deadline in lessonBridge: the next deadline must also lie within the chip's
// range, otherwise the text is empty.
QString EosBridgeModel::deadlineChip(const QString &subject) const
{
    const EosBridgeData *data = value();
    const SubjectLink *link = data ? data->linkFor(subject) : nullptr;
    if (!link || !link->course)
        return {};
    const DateTime at = now();
    const std::optional<EosDeadline> next = data->nextDeadline(link->course->id, at);
    if (!next || !ep::isWithinChipRange(next->at, at))
        return {};
    return ep::deadlineLine(*next, at);
}

// The bridge describes a single semester, so grades of another one get nothing: with semester 3 in
// the bridge, asking for 2 returns an empty map. If the bridge does not know its semester, the
// check is skipped and any number passes.
QVariantMap EosBridgeModel::gradeBridge(const QString &subject, int semesterNumber) const
{
    const EosBridgeData *data = value();
    if (!data || (data->semester && *data->semester != semesterNumber))
        return {};
    const SubjectLink *link = data->linkFor(subject);
    if (!link)
        return {};
    if (link->course) {
        const QString total = data->courseTotals.value(link->course->id, QStringLiteral("баллов пока нет"));
        return {{QStringLiteral("unlinked"), false},
                {QStringLiteral("courseId"), link->course->id},
                {QStringLiteral("text"), QString(QStringLiteral("ЭОС: ") + total + QStringLiteral(" · ") + link->course->displayName())}};
    }
    // A subject without a course invites a choice only while it is unlinked; for the other states
    // the map is empty. The invitation carries no "courseId", so check "unlinked" before reading
    // it.
    if (link->state != CourseLinkState::unlinked)
        return {};
    return {{QStringLiteral("unlinked"), true}, {QStringLiteral("text"), QStringLiteral("Курс в ЭОС не связан — выбрать")}};
}

// Reverses courseLinkStateName by trying the states one after another. The list is written by
// hand: a state added to the enum must be added here too, or its name yields an empty map.
QVariantMap EosBridgeModel::linkLook(const QString &stateName) const
{
    for (CourseLinkState state : {CourseLinkState::automatic, CourseLinkState::confirmed, CourseLinkState::none,
                                  CourseLinkState::unlinked, CourseLinkState::notFound, CourseLinkState::notInMoodle}) {
        if (courseLinkStateName(state) == stateName)
            return courseLinkLookMap(state);
    }
    return {};
}

QVariantList EosBridgeModel::deadlineTiles() const
{
    QVariantList tiles;
    const EosBridgeData *data = value();
    if (!data)
        return tiles;
    // Read once, so all tiles are judged "soon" against the same instant.
    const DateTime at = now();
    for (const EosDeadline &deadline : data->deadlines) {
        const auto course = std::find_if(data->courses.cbegin(), data->courses.cend(),
                                         [&](const Course &c) { return c.id == deadline.courseId; });
        // A deadline may belong to a course the bridge does not list. Its tile is still shown,
        // with id 0, a general course title and no teacher.
        const bool known = course != data->courses.cend();
        // Null when no subject is linked to the course; the tile's subject is then empty.
        const SubjectLink *link = data->linkForCourse(deadline.courseId);
        tiles.append(QVariantMap{{QStringLiteral("name"), deadline.name},
                                 {QStringLiteral("clock"), ep::deadlineClock(deadline.at)},
                                 {QStringLiteral("quiz"), deadline.isQuiz()},
                                 {QStringLiteral("soon"), ep::isDeadlineSoon(deadline.at, at)},
                                 {QStringLiteral("courseId"), known ? course->id : qint64(0)},
                                 {QStringLiteral("course"), known ? course->displayName() : QStringLiteral("Курс ЭОС")},
                                 {QStringLiteral("teacher"), known ? course->teacherName().value_or(QString()) : QString()},
                                 {QStringLiteral("subject"), link ? link->subject.name : QString()}});
    }
    return tiles;
}

// QML numbers are doubles. Milliseconds since the epoch fit one exactly, and the cast drops any
// fraction: 1700000000000.5 becomes 1700000000000.
QString EosBridgeModel::formatDeadline(double millisecondsSinceEpoch) const
{
    return ep::formatDeadline(DateTime::fromMillisecondsSinceEpoch(qint64(millisecondsSinceEpoch)), now());
}

QVariantMap EosBridgeModel::gradePill(const QVariant &raw, const QVariant &max) const
{
    // Null is checked apart from the conversion, because a null variant may convert to 0 and a
    // missing grade would look like a zero. Text that is no number also counts as missing.
    const auto number = [](const QVariant &v) -> std::optional<double> {
        bool ok = false;
        const double d = v.toDouble(&ok);
        return v.isValid() && !v.isNull() && ok ? std::optional<double>(d) : std::nullopt;
    };
    const ep::GradePillLook look = ep::gradePillLook(number(raw), number(max));
    return {{QStringLiteral("text"), look.text},
            {QStringLiteral("color"), look.colorRole},
            {QStringLiteral("graded"), look.graded}};
}

// Opens only a course in the present value, so an id that is not there, such as the 0 of a
// deadline tile without a known course, normally does nothing.
void EosBridgeModel::openCourse(qint64 courseId)
{
    const EosBridgeData *data = value();
    if (!m_container || !data)
        return;
    for (const Course &course : data->courses) {
        if (course.id == courseId) {
            // The return right after this call matters: opening a page may run code that replaces
            // the bridge value, and the loop must not go on over it.
            openEosCourse(*m_container, course);
            return;
        }
    }
}

void EosBridgeModel::openPicker(const QString &subject)
{
    if (m_container)
        CoursePickerController::open(*m_container, subject);
}

void EosBridgeModel::openLinks()
{
    if (m_container)
        CourseLinksController::open(*m_container);
}

// Supplies a default-constructed opener. Whoever provides the real course screen fills its open
// member, which openEosCourse tests on each call.
const state::Provider<CourseScreenOpener> courseScreenOpenerProvider{
    QStringLiteral("courseScreenOpenerProvider"),
    [](state::ProviderContainer &) { return std::make_shared<CourseScreenOpener>(); },
};

// With no opener set, the plain course route is pushed with the title alone; the two flags reach
// only an opener.
void openEosCourse(state::ProviderContainer &container, const Course &course, bool offlineOnly, bool missingFromMoodle)
{
    const std::shared_ptr<CourseScreenOpener> opener = container.read(courseScreenOpenerProvider);
    if (opener->open)
        opener->open(container, course, offlineOnly, missingFromMoodle);
    else
        container.read(navigatorProvider)->push(routes::courseDetail, {{QStringLiteral("title"), course.displayName()}});
}

} // namespace kelmor
