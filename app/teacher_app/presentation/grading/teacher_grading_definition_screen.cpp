/*
 * Loads one assignment's grading definition and turns it into texts and row maps for QML. start()
 * clears the old state and hands run() a generation number; run() waits for the repository and
 * stores either a definition or an error text, unless a newer start() or the destructor has moved
 * the counter meanwhile. The text and row getters compute from the stored definition on every
 * call, so changed() is what makes bindings read them again. The button class opens the screen and
 * stays busy until its route finishes.
 */
#include "teacher_app/presentation/grading/teacher_grading_definition_screen.h"

#include "core/async/fire_and_forget.h"
#include "core/navigation/routes.h"
#include "teacher_app/data/teacher_offline_repository.h"

#include <QLocale>

#include <cmath>
#include "core/utils/kelmor_date_utils.h"

namespace kelmor::teacher {

namespace {

// Identity is the course, the id and the module id. Other fields such as the name may differ, and
// setInput() then keeps the definition it already has.
bool sameAssignment(const TeachingAssignment &a, const TeachingAssignment &b)
{
    return a.course == b.course && a.id == b.id && a.cmid == b.cmid;
}


} // namespace

// Whole values lose their fraction and others get a decimal comma: 5.0 gives "5", 2.5 gives "2,5".
QString gradingNumberText(double value)
{
    // isfinite comes first because infinity equals its own trunc. Below 1e15 a double holds whole
    // numbers exactly and the cast to qint64 cannot overflow.
    if (std::isfinite(value) && value == std::trunc(value) && std::abs(value) < 1e15)
        return QString::number(qint64(value));
    // The shortest form prints just the digits needed to read the same double back, so 0.1 becomes
    // "0,1" without a tail of rounding digits, and 'f' keeps exponents out.
    return QString::number(value, 'f', QLocale::FloatingPointShortest).replace(QLatin1Char('.'), QLatin1Char(','));
}

QString gradingSavedStamp(const DateTime &savedAt)
{
    // Converted once, before any part is taken, so that the day and the hour belong to the same
    // local moment even when the zone shift crosses midnight.
    const DateTime local = savedAt.toLocal();
    return twoDigits(local.day()) + u'.' + twoDigits(local.month()) + u'.' + QString::number(local.year()) + u' '
           + twoDigits(local.hour()) + u':' + twoDigits(local.minute());
}

// Only refused access and lost connections get their own advice. Other API kinds, including the
// contract failure made in run(), leave the switch and share the last text with failures that did
// not come from the API.
QString gradingDefinitionFailureText(const TeacherFailure &failure)
{
    if (failure.isApiFailure()) {
        switch (failure.apiFailure().kind()) {
        case ApiFailureKind::unauthorized:
            return QStringLiteral("Обновите вход в Moodle, чтобы загрузить критерии.");
        case ApiFailureKind::forbidden:
            return QStringLiteral("Moodle ограничил доступ к критериям этого задания.");
        case ApiFailureKind::network:
        case ApiFailureKind::timeout:
            return QStringLiteral(
                "Нет связи с Moodle. Критерии пока не удалось загрузить. Повторите попытку при появлении связи.");
        default:
            break;
        }
    }
    return QStringLiteral("Не удалось прочитать критерии. Повторите обновление или откройте Moodle.");
}

// The banner is given m_repository, not the parameter, which has been moved from by then; this
// relies on m_repository being declared before m_banner. The first load starts here, so a new
// controller is already loading.
TeacherGradingDefinitionController::TeacherGradingDefinitionController(state::ProviderContainer &container,
                                                                       std::shared_ptr<TeacherRepository> repository,
                                                                       TeachingAssignment assignment, QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_repository(std::move(repository))
    , m_assignment(std::move(assignment))
    , m_appearance(container.read(teacherAppearanceProvider))
    , m_banner(new TeacherOfflineBannerController(container, m_repository, this))
{
    connect(m_appearance.get(), &TeacherAppearance::changed, this, &TeacherGradingDefinitionController::changed);
    start();
}

TeacherGradingDefinitionController::~TeacherGradingDefinitionController()
{
    // A QPointer is cleared only in QObject's own destructor, which runs later, so the counter
    // already marks a waiting run() as stale from here on.
    ++m_loadGeneration;
}

// The controller gets no QObject parent and starts reading before the page is pushed. The result
// is whatever push() returns, and callers must allow for an empty one.
std::optional<Navigator::Route> TeacherGradingDefinitionController::open(state::ProviderContainer &container,
                                                                         std::shared_ptr<TeacherRepository> repository,
                                                                         const TeachingAssignment &assignment)
{
    const std::shared_ptr<Navigator> navigator = container.read(navigatorProvider);
    auto *controller = new TeacherGradingDefinitionController(container, std::move(repository), assignment);
    return navigator->push(routes::teacherGradingDefinition,
                           {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}}, controller);
}

void TeacherGradingDefinitionController::load()
{
    if (m_loading)
        return;
    start();
}

// Unlike load(), this does not wait for a running load: new input starts another one, and the
// older answer is dropped by its generation.
void TeacherGradingDefinitionController::setInput(std::shared_ptr<TeacherRepository> repository,
                                                  TeachingAssignment assignment)
{
    // Both comparisons must come before the moves below, which empty the parameters and overwrite
    // the assignment they are compared with.
    const bool sameRepository = repository == m_repository;
    const bool same = sameAssignment(assignment, m_assignment);
    // Stored even when the identity is the same, because the name shown on the page may have
    // changed.
    m_assignment = std::move(assignment);
    if (!sameRepository) {
        m_repository = std::move(repository);
        // deleteLater() keeps the old banner alive until the event loop runs again, so bindings
        // that still hold it can switch to the new one on the changed() sent further down.
        m_banner->deleteLater();
        m_banner = new TeacherOfflineBannerController(m_container, m_repository, this);
    }
    // Nothing needs reading again; the signal only lets the page pick up a changed name.
    if (sameRepository && same) {
        Q_EMIT changed();
        return;
    }
    start();
}

// Has no guard against a running load, which is what lets setInput() replace one. load() adds that
// guard for the user's refresh.
void TeacherGradingDefinitionController::start()
{
    // Taking a new number is what cancels the previous run(): its request goes on, but its answer
    // no longer matches.
    const qint64 generation = ++m_loadGeneration;
    m_loading = true;
    m_definition.reset();
    m_error.clear();
    // Sent before the request, so the page drops the old criteria and error and shows the loading
    // state first.
    Q_EMIT changed();
    if (const auto offline = std::dynamic_pointer_cast<OfflineTeacherRepository>(m_repository))
        offline->retryReadSources();
    async::fireAndForget(run(QPointer<TeacherGradingDefinitionController>(this), generation),
                         QStringLiteral("grading definition"));
}

// Static with a QPointer because the controller may be destroyed during the wait. QCoro tasks
// start at once, so self is still valid up to the co_await and must be checked after it.
QCoro::Task<> TeacherGradingDefinitionController::run(QPointer<TeacherGradingDefinitionController> self,
                                                      qint64 generation)
{
    // A copy of what was asked for, since setInput() can replace m_assignment while the answer is
    // on its way.
    const TeachingAssignment assignment = self->m_assignment;
    QCoro::Task<TeacherResult<TeacherGradingDefinition>> reading = self->m_repository->gradingDefinition(assignment);
    const TeacherResult<TeacherGradingDefinition> result = co_await std::move(reading);
    // Leaves m_loading alone: if a newer load has started, the flag belongs to that one.
    if (!self || self->m_loadGeneration != generation)
        co_return;
    if (result.isError()) {
        self->m_error = gradingDefinitionFailureText(result.error());
    } else {
        const TeacherGradingDefinition &definition = result.value();
        // All three ids must match the request. A definition of another assignment is turned into
        // an error and is not kept, so loaded() stays false.
        if (definition.courseId() != assignment.course || definition.assignmentId() != assignment.id
            || definition.moduleId() != assignment.cmid)
            self->m_error = gradingDefinitionFailureText(
                ApiFailure(ApiFailureKind::contract, QStringLiteral("The criteria belong to another assignment.")));
        else
            self->m_definition = definition;
    }
    self->m_loading = false;
    Q_EMIT self->changed();
}

// Empty for a fresh definition. A cached one without a save time gets a plain sentence, one with a
// time gets the stamp and a warning that the criteria may have changed.
QString TeacherGradingDefinitionController::cachedLine() const
{
    if (!m_definition || !m_definition->fromCache())
        return {};
    if (!m_definition->savedAt())
        return QStringLiteral("Показаны сохранённые критерии.");
    return QStringLiteral("Сохранено: ") + gradingSavedStamp(*m_definition->savedAt())
           + QStringLiteral(". Критерии могли измениться.");
}

bool TeacherGradingDefinitionController::ready() const
{
    return m_definition && m_definition->state() == TeacherGradingDefinitionState::ready;
}

// Does not depend on ready(): a loaded draft has a label too. Any method other than rubric takes
// the second text.
QString TeacherGradingDefinitionController::methodLabel() const
{
    if (!m_definition)
        return {};
    return m_definition->method() == TeacherGradingMethod::rubric ? QStringLiteral("Рубрика")
                                                                  : QStringLiteral("Критерии с баллами");
}

// Empty while nothing is loaded or the definition is ready, so this text and the criteria rows are
// not shown together. The definition's own message wins over the built-in texts.
QString TeacherGradingDefinitionController::stateText() const
{
    if (!m_definition || ready())
        return {};
    if (!m_definition->message().isEmpty())
        return m_definition->message();
    switch (m_definition->state()) {
    case TeacherGradingDefinitionState::simple:
        return QStringLiteral("Для задания используется простое оценивание. Отдельной рубрики нет.");
    case TeacherGradingDefinitionState::draft:
        return QStringLiteral("Критерии ещё не готовы к использованию. Проверьте настройки в Moodle.");
    case TeacherGradingDefinitionState::unsupported:
        return QStringLiteral("Этот способ оценивания доступен в Moodle.");
    default:
        return QStringLiteral("Критерии недоступны для просмотра в приложении. Откройте Moodle.");
    }
}

// Rows exist only for a ready definition; for other states the page has stateText() instead.
QVariantList TeacherGradingDefinitionController::criteria() const
{
    QVariantList list;
    if (!ready())
        return list;
    const bool guide = m_definition->method() == TeacherGradingMethod::guide;
    for (const TeacherGradingCriterion &criterion : m_definition->criteria()) {
        QVariantList levels;
        for (const TeacherRubricLevel &level : criterion.levels())
            levels.append(QVariantMap{{QStringLiteral("id"), level.id()},
                                      {QStringLiteral("score"), QString(QStringLiteral("Баллы: ") + gradingNumberText(level.score()))},
                                      {QStringLiteral("description"), level.description()}});
        // A criterion without a maximum gets an empty "max" rather than a zero. The "forStudent"
        // heading appears only in a marking guide, and only when there is a description to put
        // under it.
        list.append(QVariantMap{
            {QStringLiteral("id"), criterion.id()},
            {QStringLiteral("title"), criterion.title()},
            {QStringLiteral("max"), criterion.maxScore()
                                        ? QString(QStringLiteral("Максимум баллов: ") + gradingNumberText(*criterion.maxScore()))
                                        : QString()},
            {QStringLiteral("forStudent"),
             guide && !criterion.description().isEmpty() ? QStringLiteral("Для студента") : QString()},
            {QStringLiteral("description"), criterion.description()},
            {QStringLiteral("markerDescription"), criterion.markerDescription()},
            {QStringLiteral("levels"), levels},
        });
    }
    return list;
}

// The repository must not be null, as it is dereferenced here. Visibility is worked out once,
// after m_repository is set, and stays fixed for the button's life.
TeacherGradingDefinitionButton::TeacherGradingDefinitionButton(state::ProviderContainer &container,
                                                               std::shared_ptr<TeacherRepository> repository,
                                                               TeachingAssignment assignment, QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_repository(std::move(repository))
    , m_assignment(std::move(assignment))
    , m_shown(shownFor(*m_repository))
{
}

bool TeacherGradingDefinitionButton::shownFor(const TeacherRepository &repository)
{
    return repository.supports(QStringLiteral("core_grading_get_definitions"))
           && repository.supports(QStringLiteral("core_course_get_course_module"));
}

// The flag is set before the coroutine starts, so a second tap finds it and does nothing.
void TeacherGradingDefinitionButton::press()
{
    if (!m_shown || m_opening)
        return;
    m_opening = true;
    Q_EMIT changed();
    async::fireAndForget(openAndWait(QPointer<TeacherGradingDefinitionButton>(this)), QStringLiteral("criteria"));
}

QCoro::Task<> TeacherGradingDefinitionButton::openAndWait(QPointer<TeacherGradingDefinitionButton> self)
{
    std::optional<Navigator::Route> route =
        TeacherGradingDefinitionController::open(self->m_container, self->m_repository, self->m_assignment);
    // When no page was pushed there is nothing to wait for, and the button is released straight
    // away.
    if (route) {
        const async::Deferred<QVariant> finished = route->finished;
        co_await finished;
    }
    // The screen that owns the button may have gone while the criteria were open.
    if (!self)
        co_return;
    self->m_opening = false;
    Q_EMIT self->changed();
}

} // namespace kelmor::teacher
