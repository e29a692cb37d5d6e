/*
 * Loads one service's form for a QML page, collects what the student enters, and turns it into a
 * draft that can then be sent. The constructor starts the load; save() checks the values and
 * either starts run() or asks for confirmation, after which confirmSend() starts run() with
 * sending on. The draft id is the pivot: while it is empty run() creates the draft, and once it is
 * set the setters refuse changes and later runs reuse it. The coroutines hold the controller
 * through a QPointer and look at it and its route after a wait, because the page may close
 * meanwhile.
 */
#include "features/mfc/mfc_service_form_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/widgets/snack_bars.h"

#include <QDate>

namespace kelmor {

namespace {

const QString kFillIn = QStringLiteral("Заполните поле");
const QString kPickDate = QStringLiteral("Укажите дату");
const QString kChoose = QStringLiteral("Выберите значение");
const QString kCannotFill = QStringLiteral("Эта форма содержит неподдерживаемый тип поля.");
const QString kSaved = QStringLiteral("Черновик сохранён.");
const QString kSent = QStringLiteral("Заявление отправлено.");

// How the page edits a field.
QString kindOf(const MfcFormProperty &property)
{
    // The returned words are a contract: fields() hands them to the page, and check() picks its
    // rule by comparing the same strings, so a renamed or new kind has to be changed in those
    // places together. Types 3 and 13 share one editor, as do 7 and 9. Type 8 without dictionary
    // values has nothing to tick, so it falls through to "unsupported".
    switch (property.propertyTypeEnum) {
    case 1:
        return QStringLiteral("text");
    case 2:
        return QStringLiteral("multiline");
    case 3:
    case 13:
        return QStringLiteral("number");
    case 4:
        return QStringLiteral("date");
    case 7:
    case 9:
        return QStringLiteral("choice");
    case 8:
        if (!property.dictValues.isEmpty())
            return QStringLiteral("several");
        break;
    default:
        break;
    }
    return QStringLiteral("unsupported");
}

} // namespace

// The route is built from m_deps, which therefore has to stay declared before m_route in the
// class. The load starts in the body, once the members are ready, because a QCoro task runs at
// once up to its first suspension, still inside this constructor.
MfcServiceFormController::MfcServiceFormController(Dependencies dependencies, MfcService service, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_service(std::move(service))
    , m_route(new StudentSessionRoute(m_deps.scope, StudentSessionRoute::openedIn(*m_deps.scope), this))
{
    async::fireAndForget(loadForm(this, m_deps.repository, m_service), QStringLiteral("MfcServiceFormController.load"));
}

MfcServiceFormController::~MfcServiceFormController() = default;

bool MfcServiceFormController::open(state::ProviderContainer &container, const MfcService &service)
{
    Dependencies deps{container.read(mfcRepositoryProvider), container.read(sessionScopeProvider),
                      container.read(snackBarsProvider)};
    auto *controller = new MfcServiceFormController(std::move(deps), service);
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    return container.read(navigatorProvider)
        ->push(routes::mfcServiceForm, properties, state::cppOwned(controller))
        .has_value();
}

// Static, with its arguments taken by value: the coroutine frame then owns the repository pointer
// and the service, and the load can finish after the controller is gone.
QCoro::Task<> MfcServiceFormController::loadForm(QPointer<MfcServiceFormController> self,
                                                 std::shared_ptr<MfcRepository> repository, MfcService service)
{
    // Stays empty when the load throws, which is how the code below tells an exception (general
    // failure text) from an answer that carries its own error message.
    std::optional<MfcResult<MfcForm>> result;
    try {
        QCoro::Task<MfcResult<MfcForm>> loading = repository->loadForm(std::move(service));
        result = co_await std::move(loading);
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("MfcServiceFormController.load"));
    }
    if (!self || !self->m_route->routeIsCurrent())
        co_return;
    if (result && result->isOk()) {
        // Form, status and error are set before the one formChanged, since the page rereads all of
        // them on that signal.
        self->m_form = std::move(*result).value();
        self->m_status = QStringLiteral("data");
    } else {
        self->m_status = QStringLiteral("error");
        self->m_error = result ? result->error().message() : kMfcGeneralFailure;
    }
    Q_EMIT self->formChanged();
}

QVariantList MfcServiceFormController::fields() const
{
    QVariantList list;
    if (!m_form)
        return list;
    for (const MfcFormProperty &property : m_form->properties) {
        QVariantList choices;
        for (const MfcDictionaryValue &choice : property.dictValues)
            choices << QVariantMap{{QStringLiteral("id"), choice.id}, {QStringLiteral("name"), choice.name}};
        const QString kind = kindOf(property);
        // An unsupported field is still listed, with a notice for the page to show in place of an
        // editor. A type 8 property with an empty dictionary, for example, gets kind "unsupported"
        // and a notice built from its type's label.
        list << QVariantMap{
            {QStringLiteral("id"), property.id},
            {QStringLiteral("name"), property.name},
            {QStringLiteral("tooltip"), property.tooltip.value_or(QString())},
            {QStringLiteral("required"), property.required},
            {QStringLiteral("kind"), kind},
            {QStringLiteral("choices"), choices},
            {QStringLiteral("notice"), kind == QStringLiteral("unsupported")
                 ? QString(QStringLiteral("Тип поля «") + QString::fromUtf8(mfcFieldType(property.propertyTypeEnum).label)
                           + QStringLiteral("» пока не поддержан"))
                 : QString()},
        };
    }
    return list;
}

QVariantMap MfcServiceFormController::values() const
{
    QVariantMap map;
    for (const auto &[id, value] : m_values) {
        if (const QString *text = std::get_if<QString>(&value))
            map.insert(id, *text);
        else
            map.insert(id, std::get<QStringList>(value));
    }
    return map;
}

void MfcServiceFormController::setText(const QString &fieldId, const QString &text)
{
    // What a draft holds no longer changes.
    if (!m_draftId.isEmpty())
        return;
    m_values[fieldId] = text;
    Q_EMIT valuesChanged();
}

void MfcServiceFormController::setDate(const QString &fieldId, int year, int month, int day)
{
    // An impossible day such as 2024-02-30 is dropped and the earlier value stays. 2024, 3, 5 is
    // kept as "2024-03-05".
    const QDate date(year, month, day);
    if (date.isValid())
        setText(fieldId, date.toString(QStringLiteral("yyyy-MM-dd")));
}

void MfcServiceFormController::setChosen(const QString &fieldId, const QString &choiceId, bool chosen)
{
    if (!m_draftId.isEmpty() || m_busy)
        return;
    QStringList list;
    if (const auto it = m_values.find(fieldId); it != m_values.end())
        if (const QStringList *held = std::get_if<QStringList>(&it->second))
            list = *held;
    // Removing before appending keeps an id from appearing twice, and the list follows the order
    // of ticking: with [a, b] held, ticking a again gives [b, a], and unticking b then leaves [a].
    // Unticking the last choice leaves an empty list under the field's id.
    list.removeAll(choiceId);
    if (chosen)
        list << choiceId;
    m_values[fieldId] = list;
    Q_EMIT valuesChanged();
}

// Needs a loaded form, which save() makes sure of first. The error map is built anew each time, so
// a message disappears at the next check after its field is filled.
bool MfcServiceFormController::check()
{
    QVariantMap errors;
    for (const MfcFormProperty &property : m_form->properties) {
        if (!property.required)
            continue;
        const auto it = m_values.find(property.id);
        const QString *text = it == m_values.end() ? nullptr : std::get_if<QString>(&it->second);
        const QString kind = kindOf(property);
        // Typed text is trimmed for the test, so "  " counts as empty; the stored value itself is
        // left as entered.
        if ((kind == QStringLiteral("text") || kind == QStringLiteral("multiline") || kind == QStringLiteral("number"))
            && (!text || text->trimmed().isEmpty()))
            errors.insert(property.id, kFillIn);
        else if (kind == QStringLiteral("date") && (!text || text->isEmpty()))
            errors.insert(property.id, kPickDate);
        else if (kind == QStringLiteral("choice") && (!text || text->isEmpty()))
            errors.insert(property.id, kChoose);
    }
    m_errors = errors;
    Q_EMIT valuesChanged();
    return errors.isEmpty();
}

void MfcServiceFormController::save(bool send)
{
    if (!m_form || m_busy || m_sent)
        return;
    if (!check())
        return;
    if (m_form->hasUnfillableField()) {
        showMessage(kCannotFill, true);
        return;
    }
    // Sending stops here until the student agrees; no draft is created by this call. The test
    // comes before the one for an existing draft, so a saved draft can still be sent.
    if (send) {
        Q_EMIT confirmSendRequested();
        return;
    }
    // A second save has nothing new to send: the draft's fields no longer change.
    if (!m_draftId.isEmpty()) {
        showMessage(kSaved, false);
        return;
    }
    async::fireAndForget(run(this, false), QStringLiteral("MfcServiceFormController.save"));
}

void MfcServiceFormController::confirmSend()
{
    // Tested again because the state may have moved on while the question was open; a second
    // confirmation during a running send ends here.
    if (!m_form || m_busy || m_sent)
        return;
    async::fireAndForget(run(this, true), QStringLiteral("MfcServiceFormController.send"));
}

QCoro::Task<> MfcServiceFormController::run(QPointer<MfcServiceFormController> self, bool send)
{
    // Runs before the first suspension, within the caller's own call, so self is still alive and a
    // second save() already finds the page busy.
    self->m_busy = true;
    Q_EMIT self->stateChanged();
    // A local copy keeps the repository alive through the waits even if the controller is
    // destroyed.
    const std::shared_ptr<MfcRepository> repository = self->m_deps.repository;
    std::optional<MfcFailure> failure;
    try {
        // Skipped when an earlier run made the draft. If creating succeeds and sending fails, the
        // id stays, and the next confirmed send goes straight to sendDraft with it.
        if (self->m_draftId.isEmpty()) {
            QCoro::Task<MfcResult<QString>> creating = repository->createDraft(*self->m_form, self->m_values);
            const MfcResult<QString> created = co_await std::move(creating);
            if (!self)
                co_return;
            self->m_route->ensureRouteIsCurrent();
            if (created.isOk())
                self->m_draftId = created.value();
            else
                failure = created.error();
        }
        if (send && !failure) {
            QCoro::Task<MfcResult<Unit>> sending = repository->sendDraft(self->m_draftId);
            const MfcResult<Unit> sent = co_await std::move(sending);
            if (!self)
                co_return;
            self->m_route->ensureRouteIsCurrent();
            if (sent.isOk())
                self->m_sent = true;
            else
                failure = sent.error();
        }
    } catch (...) {
        // The exception goes to the report; the student, if still on this page, gets a failure
        // message and a page that is no longer busy.
        async::reportCaughtFailure(QStringLiteral("MfcServiceFormController.run"));
        if (!self || !self->m_route->routeIsCurrent())
            co_return;
        failure = MfcFailure::reading(QStringLiteral("the session ended"));
    }
    // Reached after success and failure alike, so the buttons come back before the message shows.
    // A send that also had to create the draft gives one message, the one for sending.
    self->m_busy = false;
    Q_EMIT self->stateChanged();
    if (failure)
        self->showMessage(failure->message(), true);
    else
        self->showMessage(send ? kSent : kSaved, false);
}

void MfcServiceFormController::showMessage(const QString &text, bool failure)
{
    if (!m_route->routeIsCurrent() || !m_deps.snackBars)
        return;
    m_deps.snackBars->show(text, failure ? SnackBars::Tone::Failure : SnackBars::Tone::Success);
}

} // namespace kelmor
