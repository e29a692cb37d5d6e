/*
 * Loads a poll, keeps it for the session and drives the page on which a student answers it.
 * ChoiceEntry holds the last loaded poll and emits changed when a load starts and when it ends;
 * the controller listens, settles its refreshing and saving flags and passes the signal on to the
 * page. What the page shows is worked out anew by ChoiceRules from the poll, the unsaved selection
 * and the current time. A successful save does not edit the poll locally but reloads the entry,
 * and the selection is dropped once that load has ended.
 */
#include "features/elearning/activities/choice_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/html/rich_text.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/state/core_providers.h"
#include "core/state/session_scoped.h"
#include "core/time/scheduler.h"
#include "core/widgets/snack_bars.h"
#include "core/utils/kelmor_date_utils.h"
#include "features/elearning/activities/activity_api.h"

namespace kelmor {

namespace {

// "dd.MM.yyyy HH:mm" in local time.
QString choiceDate(qint64 seconds)
{
    // Moodle's times are in seconds, so they are scaled to milliseconds, and the local conversion
    // comes before the day and hour are taken.
    const DateTime at = DateTime::fromMillisecondsSinceEpoch(seconds * 1000).toLocal();
    return twoDigits(at.day()) + u'.' + twoDigits(at.month()) + u'.' + QString::number(at.year()) + u' '
           + twoDigits(at.hour()) + u':' + twoDigits(at.minute());
}

} // namespace

// --- The session's choices --------------------------------------------------------------

ChoiceEntry::ChoiceEntry(std::shared_ptr<ElearningApiClient> client, ChoiceKey key)
    : m_client(std::move(client))
    , m_key(key)
{
    // The first load begins with the entry itself, so whoever reads the provider need not start
    // it; m_loading is already true by default.
    reload();
}

void ChoiceEntry::reload()
{
    async::fireAndForget(load(this), QStringLiteral("choice"));
}

QCoro::Task<> ChoiceEntry::load(QPointer<ChoiceEntry> self)
{
    // Numbers this load so that a later reload() outdates it. With two loads running, m_loads is
    // 2; the answer of run 1 finds 1 != 2 and is dropped, and m_loading stays true until run 2
    // ends.
    const quint64 run = ++self->m_loads;
    self->m_loading = true;
    Q_EMIT self->changed();
    // Copied into the coroutine because the entry may be destroyed while the request is awaited;
    // the client has to outlive the call made through it.
    const std::shared_ptr<ElearningApiClient> client = self->m_client;
    const ChoiceKey key = self->m_key;
    std::optional<MoodleResult<MoodleChoice>> answer;
    try {
        QCoro::Task<MoodleResult<MoodleChoice>> asking = client->roomApi<ActivityApi>().getChoice(key.choiceId, key.courseId);
        answer = co_await std::move(asking);
    } catch (const StaleSessionException &) {
        co_return;
    }
    // The pointer is tested first, since m_loads can be read only while the entry still exists.
    if (!self || self->m_loads != run)
        co_return;
    if (answer->isOk()) {
        self->m_choice = answer->value();
        self->m_error.clear();
    } else {
        // A failed load also drops the poll loaded before, which lets the controller's error()
        // show the failure: it stays silent while a poll is there.
        self->m_choice.reset();
        self->m_error = answer->error().userText();
    }
    self->m_loading = false;
    Q_EMIT self->changed();
}

const state::ProviderFamily<ChoiceEntry, ChoiceKey> choiceProvider =
    state::sessionScoped(state::ProviderFamily<ChoiceEntry, ChoiceKey>{
        QStringLiteral("choiceProvider"),
        [](state::ProviderContainer &c, const ChoiceKey &key) {
            return std::make_shared<ChoiceEntry>(c.read(elearningApiClientProvider), key);
        }});

// --- Rules ------------------------------------------------------------------------------

ChoiceRules ChoiceRules::of(const MoodleChoice &choice, const std::optional<QSet<qint64>> &selection, qint64 now)
{
    // Without a pending selection the saved answer is shown. A pending one replaces it entirely,
    // even when it is empty, so a student can untick the last option of a multiple choice.
    ChoiceRules rules;
    const QSet<qint64> saved = choice.selectedOptionIds();
    rules.shown = selection.value_or(saved);
    // A time of 0 sets no limit, and both ends belong to the open period: with timeOpen 1000 and
    // timeClose 2000, 999 is too early, 1000 and 2000 are open, and 2001 is over.
    const bool notYet = choice.timeOpen > 0 && now < choice.timeOpen;
    const bool over = choice.timeClose > 0 && now > choice.timeClose;
    rules.open = !notYet && !over;
    rules.canAnswer = rules.open && choice.canChangeResponse();
    rules.changed = rules.shown != saved;
    rules.showCounts = choice.canShowResultsAt(now);
    // An open poll that has not been answered gets no status, so its text stays empty.
    if (rules.open && choice.hasAnswered()) {
        rules.status = choice.allowUpdate ? QStringLiteral("Ответ сохранён. Его можно изменить.")
                                          : QStringLiteral("Ответ сохранён. Изменение отключено преподавателем.");
    } else if (!rules.open) {
        // closedStatus covers both cases, the poll not yet open and the poll already over.
        rules.status = notYet ? QStringLiteral("Опрос ещё не открыт.") : QStringLiteral("Опрос уже закрыт.");
        rules.closedStatus = true;
    }
    return rules;
}

QSet<qint64> ChoiceRules::toggled(const MoodleChoice &choice, QSet<qint64> shown, qint64 optionId)
{
    // Tapping the chosen option of a single choice leaves it chosen, so {5} tapped on 5 stays {5};
    // with several allowed, {3, 5} tapped on 5 becomes {3}.
    if (!choice.allowMultiple)
        return QSet<qint64>{optionId};
    if (shown.contains(optionId))
        shown.remove(optionId);
    else
        shown.insert(optionId);
    return shown;
}

// --- The page ---------------------------------------------------------------------------

ChoiceController::ChoiceController(Dependencies deps, ChoiceKey key, QString title, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_key(key)
    , m_title(std::move(title))
{
    // The entry also emits changed when a load starts, with loading() true; the flags must survive
    // that signal and fall only at the one that ends the load.
    connect(m_deps.entry.get(), &ChoiceEntry::changed, this, [this]() {
        if (m_refreshing && !m_deps.entry->loading())
            m_refreshing = false;
        if (m_confirming && !m_deps.entry->loading()) {
            // The site's answer after a save: it shows what was saved.
            m_confirming = false;
            // Dropped only now that the poll has been read again, so the options pass straight
            // from the pending selection to the saved answer.
            m_selection.reset();
            m_submitting = false;
        }
        Q_EMIT changed();
    });
}

bool ChoiceController::open(state::ProviderContainer &container, qint64 choiceId, qint64 courseId, const QString &title)
{
    const ChoiceKey key{choiceId, courseId};
    // The entry comes from the provider by its key of choice and course, so the page works on the
    // session's shared copy rather than on one of its own.
    Dependencies deps{container.read(elearningApiClientProvider), container.read(snackBarsProvider),
                      container.read(schedulerProvider), container.read(choiceProvider(key))};
    auto *controller = new ChoiceController(std::move(deps), key, title);
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    return container.read(navigatorProvider)->push(routes::choice, properties, state::cppOwned(controller)).has_value();
}

qint64 ChoiceController::now() const
{
    // Brought down to whole seconds, the unit of the poll's open and close times.
    return m_deps.scheduler->now().microsecondsSinceEpoch() / 1000000;
}

ChoiceRules ChoiceController::rules() const
{
    // Before a poll is loaded the default rules apply: nothing is chosen, nothing can be answered
    // and no status is shown.
    return choice() ? ChoiceRules::of(*choice(), m_selection, now()) : ChoiceRules{};
}

QString ChoiceController::error() const
{
    // While a poll is present or a load is running the error stays hidden, so a retry replaces the
    // failure with the loading state.
    if (choice() || m_deps.entry->loading() || m_deps.entry->error().isEmpty())
        return {};
    return QStringLiteral("Не удалось загрузить опрос: ") + m_deps.entry->error();
}

QString ChoiceController::intro() const
{
    return choice() ? html::sanitizeForRichText(choice()->intro) : QString();
}

QStringList ChoiceController::dates() const
{
    QStringList lines;
    if (!choice())
        return lines;
    if (choice()->timeOpen > 0)
        lines.append(QStringLiteral("Открывается: ") + choiceDate(choice()->timeOpen));
    if (choice()->timeClose > 0)
        lines.append(QStringLiteral("Закрывается: ") + choiceDate(choice()->timeClose));
    return lines;
}

QVariantList ChoiceController::options() const
{
    QVariantList rows;
    if (!choice())
        return rows;
    // Worked out once for the whole list, so the rows agree on one selection and one moment.
    const ChoiceRules shown = rules();
    for (const MoodleChoiceOption &option : choice()->options()) {
        rows.append(QVariantMap{
            {QStringLiteral("text"), option.text},
            {QStringLiteral("chosen"), shown.shown.contains(option.id)},
            {QStringLiteral("enabled"), shown.canAnswer && !option.disabled},
            {QStringLiteral("full"), option.disabled},
            {QStringLiteral("count"), shown.showCounts ? QString::number(option.countAnswers) : QString()},
        });
    }
    return rows;
}

QString ChoiceController::buttonText() const
{
    return choice() && choice()->hasAnswered() ? QStringLiteral("Обновить выбор") : QStringLiteral("Сохранить выбор");
}

bool ChoiceController::buttonEnabled() const
{
    const ChoiceRules shown = rules();
    // The selection has to differ from the saved answer: with 3 saved, choosing 5 enables the
    // button and going back to 3 disables it again.
    return shown.canAnswer && !m_submitting && !shown.shown.isEmpty() && shown.changed;
}

void ChoiceController::recordView()
{
    if (m_viewRecorded)
        return;
    // Set before the request is sent, so further calls do nothing, even when the first one fails.
    m_viewRecorded = true;
    const std::shared_ptr<ElearningApiClient> client = m_deps.client;
    const qint64 id = m_key.choiceId;
    // The lambda takes its values as parameters, not captures: parameters are copied into the
    // coroutine's frame, while captures would vanish with the temporary lambda at the first
    // suspension.
    async::fireAndForget(
        [](std::shared_ptr<ElearningApiClient> c, qint64 choiceId) -> QCoro::Task<> {
            try {
                QCoro::Task<MoodleResult<Unit>> recording = c->roomApi<ActivityApi>().recordChoiceView(choiceId);
                (void)co_await std::move(recording);
            } catch (const StaleSessionException &) {
            }
        }(client, id),
        QStringLiteral("choice view"));
}

void ChoiceController::toggle(int index)
{
    if (!choice() || index < 0 || index >= choice()->options().size())
        return;
    // The tap is applied to what is shown, not to m_selection, so the first tap on a multiple
    // choice adds to the saved answer or takes from it.
    const ChoiceRules shown = rules();
    const MoodleChoiceOption &option = choice()->options().at(index);
    if (!shown.canAnswer || option.disabled || m_submitting)
        return;
    m_selection = ChoiceRules::toggled(*choice(), shown.shown, option.id);
    Q_EMIT changed();
}

void ChoiceController::submit()
{
    const QSet<qint64> set = rules().shown;
    if (!choice() || set.isEmpty() || m_submitting)
        return;
    async::fireAndForget(save(this, set), QStringLiteral("choice answer"));
}

QCoro::Task<> ChoiceController::save(QPointer<ChoiceController> self, QSet<qint64> set)
{
    // Runs before the coroutine first suspends, so a second submit() or toggle() already finds the
    // flag set while the answer is on its way.
    self->m_submitting = true;
    Q_EMIT self->changed();
    // Held by the coroutine itself, because the page may be closed, and the controller destroyed,
    // during the request.
    const std::shared_ptr<ElearningApiClient> client = self->m_deps.client;
    const std::shared_ptr<SnackBars> snackBars = self->m_deps.snackBars;
    std::optional<MoodleResult<Unit>> answer;
    try {
        QCoro::Task<MoodleResult<Unit>> sending = client->roomApi<ActivityApi>().submitChoiceResponse(self->m_key.choiceId, set);
        answer = co_await std::move(sending);
    } catch (const StaleSessionException &) {
        co_return;
    }
    if (!self)
        co_return;
    if (answer->isOk()) {
        // The save goes on until the poll is read again: the options keep the selection
        // meanwhile rather than show the answer saved before for a moment.
        snackBars->show(QStringLiteral("Ответ сохранён"));
        // Raised before the reload so that the handler in the constructor finds it when the load
        // ends; that handler, not this method, then clears m_submitting.
        self->m_confirming = true;
        self->m_deps.entry->reload();
        co_return;
    }
    // m_selection is left alone after a failure, so the student can send the same answer again
    // without choosing it anew.
    snackBars->show(QStringLiteral("Не удалось сохранить ответ: ") + answer->error().userText(), SnackBars::Tone::Failure);
    self->m_submitting = false;
    Q_EMIT self->changed();
}

void ChoiceController::refresh()
{
    m_selection.reset();
    // Raised before reload(), whose first signal reaches the constructor's handler at once and
    // keeps the flag because loading() is then true.
    m_refreshing = true;
    m_deps.entry->reload();
    Q_EMIT changed();
}

void ChoiceController::retry()
{
    m_deps.entry->reload();
}

} // namespace kelmor
