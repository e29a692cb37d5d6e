/*
 * Runs a form whose three dictionaries load one after another, then sends the filled form as one
 * new work. A choice at one level clears the levels below it and starts the next load. Requests
 * and the file dialog run in static coroutines that hold the controller through a QPointer and
 * test it, then shown(), once they resume, because the page may have gone meanwhile. submit()
 * checks and copies the fields and hands them to run(), which reports progress and closes the page
 * through the `close` callback.
 */
#include "features/achievements/create_achievement_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/navigation/routes.h"
#include "core/network/ardenta_api_client.h"
#include "core/state/core_providers.h"
#include "core/time/scheduler.h"
#include "core/widgets/snack_bars.h"
#include "features/achievements/achievements_presentation.h"

#include <exception>

namespace kelmor {

namespace pp = portfolio_presentation;

namespace {

const QString kDateFormat = QStringLiteral("dd.MM.yyyy");

// Hands a day to QML as plain numbers. The month runs from 1 to 12, as QDate counts it, while a
// JavaScript Date counts from 0.
QVariantMap dayMap(const QDate &date)
{
    return {{QStringLiteral("year"), date.year()},
            {QStringLiteral("month"), date.month()},
            {QStringLiteral("day"), date.day()}};
}

// Finds the position afresh on each read, since only the id of a choice is stored. With ids 4, 7
// and 9, id 7 gives 1; no choice and an id missing from the list both give -1.
template <typename Option>
int indexOf(const QList<Option> &options, const std::optional<qint64> &id)
{
    if (!id)
        return -1;
    for (int i = 0; i < options.size(); ++i)
        if (options[i].id == *id)
            return i;
    return -1;
}

template <typename Option>
QVariantList namesOf(const QList<Option> &options)
{
    QVariantList list;
    for (const Option &option : options)
        list << QVariantMap{{QStringLiteral("id"), option.id}, {QStringLiteral("name"), option.name}};
    return list;
}

} // namespace

// The scope is read from m_deps, not from the parameter, which has been moved from by then; this
// relies on m_deps being declared before m_route. The first load starts here, matching the initial
// "loading" status.
CreateAchievementController::CreateAchievementController(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_route(new StudentSessionRoute(m_deps.scope, StudentSessionRoute::openedIn(*m_deps.scope), this))
{
    async::fireAndForget(loadDirections(this), QStringLiteral("CreateAchievementController.directions"));
}

// Cancels only the PDF reduction. Coroutines still waiting are not stopped: they resume later,
// find their QPointer null and return.
CreateAchievementController::~CreateAchievementController()
{
    m_compression.cancel();
    m_route->unmount();
}

std::optional<Navigator::Route> CreateAchievementController::open(state::ProviderContainer &container)
{
    const std::shared_ptr<Navigator> navigator = container.read(navigatorProvider);
    // The close callback must exist before the controller, but the route's id is known only after
    // the push. Both sides share this slot, which is filled once push() returns.
    auto routeId = std::make_shared<std::optional<Navigator::RouteId>>();
    const QPointer<Navigator> nav(navigator.get());
    Dependencies deps;
    deps.service = std::make_shared<AchievementsService>(container.read(ardentaApiClientProvider),
                                                         std::make_shared<RasterizingPortfolioPdfCompressor>(),
                                                         container.read(sessionScopeProvider));
    deps.scope = container.read(sessionScopeProvider);
    deps.snackBars = container.read(snackBarsProvider);
    deps.filesDialog = container.read(openFilesDialogProvider);
    deps.scheduler = container.read(schedulerProvider);
    // Does nothing while the id is unset, after the navigator is gone or once the route is
    // inactive, so a late or repeated call cannot close another page.
    deps.close = [nav, routeId](bool result) {
        if (!nav || !*routeId || !nav->isActive(**routeId))
            return;
        // Only this route goes, wherever it stands.
        if (nav->isCurrent(**routeId))
            nav->pop(result);
        else
            nav->removeRoute(**routeId, result);
    };
    auto *controller = new CreateAchievementController(std::move(deps));
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    std::optional<Navigator::Route> route = navigator->push(routes::createAchievement, properties, controller);
    // When nothing was pushed the slot stays empty and `close` has no effect.
    if (route)
        *routeId = route->id;
    return route;
}

// The gate for whatever arrives late: answers, picked files, progress steps and the closing of the
// upload notice are ignored unless this route is the current one.
bool CreateAchievementController::shown() const
{
    return m_route->routeIsCurrent();
}

QVariantList CreateAchievementController::directions() const
{
    return namesOf(m_directions);
}

QVariantList CreateAchievementController::criteria() const
{
    return namesOf(m_criteria);
}

// A missing mark is passed as an empty QVariant, so QML can tell it from a mark of 0.
QVariantList CreateAchievementController::subCriteria() const
{
    QVariantList list;
    for (const SubCriterionOption &option : m_subCriteria)
        list << QVariantMap{{QStringLiteral("id"), option.id},
                            {QStringLiteral("name"), option.name},
                            {QStringLiteral("mark"), option.mark ? QVariant(*option.mark) : QVariant()}};
    return list;
}

int CreateAchievementController::directionIndex() const
{
    return indexOf(m_directions, m_direction);
}

int CreateAchievementController::criterionIndex() const
{
    return indexOf(m_criteria, m_criterion);
}

int CreateAchievementController::subCriterionIndex() const
{
    return indexOf(m_subCriteria, m_subCriterion);
}

// Uses the last accepted number rather than the typed text, so the preview holds its value while
// the text is briefly not a number. Empty until a sub-criterion is chosen.
QString CreateAchievementController::scorePreview() const
{
    const int index = subCriterionIndex();
    if (index < 0)
        return {};
    return pp::scorePreview(m_subCriteria[index].mark, m_coefficientValue);
}

QString CreateAchievementController::eventDate() const
{
    return m_date ? m_date->toString(kDateFormat) : QString();
}

QString CreateAchievementController::validUntil() const
{
    return m_date ? pp::calcDateEnd(*m_date).toString(kDateFormat) : QString();
}

QVariant CreateAchievementController::fileName() const
{
    return m_file ? QVariant(m_file->name) : QVariant();
}

QVariant CreateAchievementController::fileSize() const
{
    return m_file ? QVariant(m_file->size) : QVariant();
}

// An empty QVariant means that nothing is being sent; 0.0 is a real measure, shown when a
// submission starts.
QVariant CreateAchievementController::progress() const
{
    return m_progress ? QVariant(*m_progress) : QVariant();
}

QVariant CreateAchievementController::progressMessage() const
{
    return m_progressMessage ? QVariant(*m_progressMessage) : QVariant();
}

QVariantMap CreateAchievementController::firstPickable() const
{
    return dayMap(pp::firstPickableDate());
}

// Follows the scheduler's clock on every call, and setDate() works the bound out again instead of
// relying on what the picker was given.
QVariantMap CreateAchievementController::lastPickable() const
{
    return dayMap(pp::lastPickableDate(m_deps.scheduler->now()));
}

QVariantMap CreateAchievementController::pickerStart() const
{
    if (m_date)
        return dayMap(*m_date);
    return dayMap(m_deps.scheduler->now().toQDateTime().date());
}

QCoro::Task<> CreateAchievementController::loadDirections(QPointer<CreateAchievementController> self)
{
    // Own reference to the service: the controller may be deleted while the request is running,
    // and m_deps goes with it.
    const std::shared_ptr<AchievementsService> service = self->m_deps.service;
    // Stays empty when the call threw; the error text is then taken from `thrown` instead of from
    // an ApiFailure.
    std::optional<Result<QList<DirectionOption>, ApiFailure>> answer;
    QString thrown;
    try {
        QCoro::Task<Result<QList<DirectionOption>, ApiFailure>> fetching = service->fetchDirections();
        answer = co_await std::move(fetching);
    } catch (const std::exception &error) {
        async::reportCaughtFailure(QStringLiteral("CreateAchievementController.directions"));
        thrown = QString::fromUtf8(error.what());
    }
    if (!self || !self->shown())
        co_return;
    if (answer && answer->isOk()) {
        self->m_directions = answer->value();
        self->m_status = QStringLiteral("form");
    } else {
        self->m_loadError = QStringLiteral("Ошибка загрузки справочников: ") +
                            (answer ? answer->error().message() : thrown);
        self->m_status = QStringLiteral("error");
    }
    Q_EMIT self->dictionaryChanged();
}

// Acts only from "error", so a second tap during the reload does not start another request.
void CreateAchievementController::retry()
{
    if (m_status != QStringLiteral("error"))
        return;
    m_status = QStringLiteral("loading");
    m_loadError.clear();
    Q_EMIT dictionaryChanged();
    async::fireAndForget(loadDirections(this), QStringLiteral("CreateAchievementController.directions"));
}

// All lower levels are cleared before the signals go out, so QML never reads the new direction
// beside the old criteria. Choosing the same direction again also reloads its criteria.
void CreateAchievementController::chooseDirection(int index)
{
    if (index < 0 || index >= m_directions.size())
        return;
    const qint64 id = m_directions[index].id;
    m_direction = id;
    m_criteria.clear();
    m_subCriteria.clear();
    m_criterion.reset();
    m_subCriterion.reset();
    // A sub-criteria answer still on its way belongs to the old direction; raising this counter
    // makes loadSubCriteria() drop it.
    ++m_subCriteriaRequest;
    // Tells apart requests for the same id. Choosing A, B and A again makes requests 1, 2 and 3;
    // the answer to 1 matches the chosen id, but 1 is not 3, so it is dropped.
    const int request = ++m_criteriaRequest;
    Q_EMIT dictionaryChanged();
    Q_EMIT valuesChanged();
    async::fireAndForget(loadCriteria(this, id, request), QStringLiteral("CreateAchievementController.criteria"));
}

// Works like chooseDirection() one level lower: the criteria stay, and only the sub-criteria are
// cleared and requested.
void CreateAchievementController::chooseCriterion(int index)
{
    if (index < 0 || index >= m_criteria.size())
        return;
    const qint64 id = m_criteria[index].id;
    m_criterion = id;
    m_subCriteria.clear();
    m_subCriterion.reset();
    const int request = ++m_subCriteriaRequest;
    Q_EMIT dictionaryChanged();
    Q_EMIT valuesChanged();
    async::fireAndForget(loadSubCriteria(this, id, request), QStringLiteral("CreateAchievementController.subCriteria"));
}

void CreateAchievementController::chooseSubCriterion(int index)
{
    if (index < 0 || index >= m_subCriteria.size())
        return;
    m_subCriterion = m_subCriteria[index].id;
    // Both signals are needed: the index is announced by dictionaryChanged, the score preview by
    // valuesChanged.
    Q_EMIT dictionaryChanged();
    Q_EMIT valuesChanged();
}

QCoro::Task<> CreateAchievementController::loadCriteria(QPointer<CreateAchievementController> self,
                                                        qint64 directionId, int request)
{
    const std::shared_ptr<AchievementsService> service = self->m_deps.service;
    std::optional<Result<QList<CriterionOption>, ApiFailure>> answer;
    try {
        QCoro::Task<Result<QList<CriterionOption>, ApiFailure>> fetching = service->fetchCriteria(directionId);
        answer = co_await std::move(fetching);
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("CreateAchievementController.criteria"));
    }
    // An answer for a direction chosen before the current one belongs to no list.
    if (!self || !self->shown() || request != self->m_criteriaRequest || self->m_direction != directionId)
        co_return;
    if (answer && answer->isOk()) {
        self->m_criteria = answer->value();
        Q_EMIT self->dictionaryChanged();
    } else {
        // The form stays usable with an empty list; choosing the direction again sends a new
        // request.
        self->showSnack(QStringLiteral("Ошибка загрузки критериев"));
    }
}

QCoro::Task<> CreateAchievementController::loadSubCriteria(QPointer<CreateAchievementController> self,
                                                           qint64 criterionId, int request)
{
    const std::shared_ptr<AchievementsService> service = self->m_deps.service;
    std::optional<Result<QList<SubCriterionOption>, ApiFailure>> answer;
    try {
        QCoro::Task<Result<QList<SubCriterionOption>, ApiFailure>> fetching = service->fetchSubCriteria(criterionId);
        answer = co_await std::move(fetching);
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("CreateAchievementController.subCriteria"));
    }
    // The null test must come first, as the other conditions read through self.
    if (!self || !self->shown() || request != self->m_subCriteriaRequest || self->m_criterion != criterionId)
        co_return;
    if (answer && answer->isOk()) {
        self->m_subCriteria = answer->value();
        Q_EMIT self->dictionaryChanged();
    } else {
        self->showSnack(QStringLiteral("Ошибка загрузки подкритериев"));
    }
}

// Unchanged text emits nothing, so a field bound in both directions does not loop. Spaces at the
// ends are kept here and trimmed only for the check and the submission.
void CreateAchievementController::setName(const QString &text)
{
    if (m_name == text)
        return;
    m_name = text;
    Q_EMIT valuesChanged();
}

// Text and number are kept apart. Starting from "1,0" and 1.0, a text that gives no positive
// number replaces the text but leaves 1.0; validate() then judges the text itself.
void CreateAchievementController::setCoefficient(const QString &text)
{
    m_coefficientText = text;
    if (const std::optional<double> value = pp::positiveCoefficient(text))
        m_coefficientValue = *value;
    Q_EMIT valuesChanged();
}

// Both ends of the range are allowed. An impossible day such as 31 February is refused like one
// out of range, and the earlier date stays.
void CreateAchievementController::setDate(int year, int month, int day)
{
    const QDate date(year, month, day);
    if (!date.isValid() || date < pp::firstPickableDate() || date > pp::lastPickableDate(m_deps.scheduler->now()))
        return;
    m_date = date;
    Q_EMIT valuesChanged();
}

void CreateAchievementController::pickFile()
{
    if (m_submitting || m_picking)
        return;
    async::fireAndForget(choosePdf(this), QStringLiteral("CreateAchievementController.pick"));
}

QCoro::Task<> CreateAchievementController::choosePdf(QPointer<CreateAchievementController> self)
{
    const std::shared_ptr<OpenFilesDialog> dialog = self->m_deps.filesDialog;
    // Set before the first wait, so a second tap on the picker is turned away by pickFile().
    self->m_picking = true;
    OpenFilesDialog::Request request;
    request.title = QStringLiteral("Сканированная копия (PDF)");
    request.several = false;
    request.extensions = {QStringLiteral("pdf")};
    QCoro::Task<OpenFilesDialog::Answer> asking = dialog->chooseFiles(std::move(request));
    const OpenFilesDialog::Answer answer = co_await std::move(asking);
    if (!self)
        co_return;
    // Reset before the shown() test; otherwise a dialog answered while another page is on top
    // would leave the picker blocked for good.
    self->m_picking = false;
    if (!self->shown())
        co_return;
    if (answer.isError()) {
        const QString message = answer.error().message;
        self->showSnack(message.isEmpty() ? QStringLiteral("Не удалось открыть выбор файла") : message);
        co_return;
    }
    // No value or an empty list means nothing was picked: the earlier file stays and no message
    // appears.
    const std::optional<QList<PickedFile>> &picked = answer.value();
    if (!picked || picked->isEmpty())
        co_return;
    self->m_file = picked->first();
    Q_EMIT self->valuesChanged();
}

void CreateAchievementController::removeFile()
{
    if (m_submitting || !m_file)
        return;
    m_file.reset();
    Q_EMIT valuesChanged();
}

// A choice counts only if its id is in the current list. The error map is replaced whole, so a
// message goes away at the next submission, not while the field is edited. Date and file are left
// to submit().
bool CreateAchievementController::validate()
{
    QVariantMap errors;
    if (directionIndex() < 0)
        errors.insert(QStringLiteral("direction"), QStringLiteral("Выберите направление"));
    if (m_name.trimmed().isEmpty())
        errors.insert(QStringLiteral("name"), QStringLiteral("Введите название"));
    if (criterionIndex() < 0)
        errors.insert(QStringLiteral("criterion"), QStringLiteral("Выберите критерий"));
    if (subCriterionIndex() < 0)
        errors.insert(QStringLiteral("subCriterion"), QStringLiteral("Выберите подкритерий"));
    // The coefficient field shows only while a sub-criterion is chosen.
    else if (const std::optional<QString> error = pp::coefficientError(m_coefficientText))
        errors.insert(QStringLiteral("coefficient"), *error);
    m_errors = errors;
    Q_EMIT valuesChanged();
    return errors.isEmpty();
}

void CreateAchievementController::submit()
{
    // m_submitting stops a second tap during the sending; m_created stops one afterwards,
    // including while the upload notice is open, which would create the work twice.
    if (m_submitting || m_created || m_status != QStringLiteral("form") || !shown())
        return;
    if (!validate())
        return;
    // Guards the dereferences below and covers the date and the file, which have no message of
    // their own under a field.
    if (!m_direction || !m_criterion || !m_subCriterion || !m_date || !m_file || m_file->path.isEmpty()) {
        showSnack(QStringLiteral("Заполните все обязательные поля"));
        return;
    }
    // The submission's own copy: later edits of the fields do not reach it.
    NewAchievement work;
    work.contestName = m_name.trimmed();
    work.directionId = *m_direction;
    work.date = DateTime::local(m_date->year(), m_date->month(), m_date->day());
    work.fileName = m_file->name;
    work.filePath = m_file->path;
    work.ratio = m_coefficientValue;
    work.subTypeId = *m_subCriterion;
    m_submitting = true;
    // A new token for each submission. run() gets a copy, and the member stays behind for the
    // destructor to cancel.
    m_compression = PdfCompressionCancel();
    setProgress(0.0, QStringLiteral("Проверка PDF…"));
    async::fireAndForget(run(this, std::move(work), m_compression), QStringLiteral("CreateAchievementController.submit"));
}

QCoro::Task<> CreateAchievementController::run(QPointer<CreateAchievementController> self, NewAchievement work,
                                               PdfCompressionCancel cancel)
{
    const std::shared_ptr<AchievementsService> service = self->m_deps.service;
    const QPointer<CreateAchievementController> target = self;
    // Holds its own weak pointer because the service may call it after the page has gone. The
    // m_submitting test keeps a late step from bringing the progress back once run() has cleared
    // it.
    PdfProgressCallback onProgress = [target](const PdfCompressionProgress &step) {
        if (target && target->shown() && target->m_submitting)
            target->setProgress(step.value, step.message);
    };
    std::optional<Result<AchievementCreationResult, ApiFailure>> outcome;
    try {
        QCoro::Task<Result<AchievementCreationResult, ApiFailure>> creating =
            service->createAchievement(std::move(work), std::move(onProgress), std::move(cancel));
        outcome = co_await std::move(creating);
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("CreateAchievementController.submit"));
    }
    if (!self || !self->shown())
        co_return;
    self->m_submitting = false;
    self->setProgress(std::nullopt, std::nullopt);
    // Empty only when createAchievement() threw; an ordinary failure arrives as an error inside
    // the outcome and shows its own message. Either way m_created stays false, so the form can be
    // sent again.
    if (!outcome) {
        self->showSnack(QStringLiteral("Ошибка при отправке. Попробуйте позже."));
        co_return;
    }
    if (outcome->isError()) {
        self->showSnack(outcome->error().message());
        co_return;
    }
    const AchievementCreationResult &created = outcome->value();
    // Set before the upload is looked at, since the work exists on the server in both cases.
    self->m_created = true;
    // The page stays open so that it can show the notice; uploadNoticeClosed() closes it later.
    if (created.uploadFailure) {
        Q_EMIT self->uploadFailed(QStringLiteral("Запись достижения №") + QString::number(created.workId) +
                                  QStringLiteral(" создана, но сервер не подтвердил загрузку PDF. Не создавайте её "
                                                 "повторно: обновите список и при необходимости прикрепите файл через "
                                                 "веб-кабинет."));
        co_return;
    }
    self->showSnack(QStringLiteral("Достижение отправлено! ✅"));
    // Comes last: nothing touches self after the page is told to close.
    if (self->m_deps.close)
        self->m_deps.close(true);
}

void CreateAchievementController::uploadNoticeClosed()
{
    if (shown() && m_deps.close)
        m_deps.close(true);
}

void CreateAchievementController::showSnack(const QString &text)
{
    if (m_deps.snackBars)
        m_deps.snackBars->show(text);
}

// The one place that emits submissionChanged, which also announces `submitting`, so callers must
// change m_submitting before calling this.
void CreateAchievementController::setProgress(std::optional<double> value, std::optional<QString> message)
{
    m_progress = value;
    m_progressMessage = std::move(message);
    Q_EMIT submissionChanged();
}

} // namespace kelmor
