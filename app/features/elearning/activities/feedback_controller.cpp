/*
 * Runs a questionnaire that is filled in page by page: it loads a session, holds the answers of
 * the page on display, checks and posts them, then shows the next page or the closing text. load()
 * and process() are coroutines that may outlive the controller, so they hold it through a QPointer
 * and test it after each wait. applyPage() swaps page, answers and messages together, because the
 * latter two are keyed by the ids of the page's items. The changed signal covers page and state,
 * answersChanged the answers, messages and dirty flag.
 */
#include "features/elearning/activities/feedback_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/html/rich_text.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/state/core_providers.h"
#include "core/widgets/snack_bars.h"
#include "features/elearning/activities/activity_api.h"

#include <cmath>

namespace kelmor {

namespace {

const QString kNotAccepted = QStringLiteral("Moodle не принял одно или несколько значений.");

bool isChoiceItem(const FeedbackItem &item)
{
    return item.type == FeedbackItemType::multichoice || item.type == FeedbackItemType::multichoiceRated;
}

bool isTextItem(const FeedbackItem &item)
{
    return item.type == FeedbackItemType::textfield || item.type == FeedbackItemType::textarea
           || item.type == FeedbackItemType::numeric;
}

// A bound or an answer read as a number: a whole number, else a finite decimal.
struct ReadNumber {
    double value = 0;
    // The number as text for a message: a bound written "2.50" is shown as "2.5".
    QString shown;
};

std::optional<ReadNumber> feedbackNumber(const QString &text)
{
    bool ok = false;
    const qlonglong whole = text.toLongLong(&ok);
    if (ok)
        return ReadNumber{double(whole), QString::number(whole)};
    const double real = text.toDouble(&ok);
    if (ok && std::isfinite(real))
        return ReadNumber{real, QString::number(real, 'g', 15)};
    return std::nullopt;
}

} // namespace

// An empty text means the form may be filled in, and view() relies on that. The reasons are tried
// in order, so a questionnaire both closed and already submitted reads as closed.
QString feedbackAccessText(const FeedbackAccessInformation &access)
{
    if (access.canComplete && access.canSubmit && !access.isEmpty && access.isOpen)
        return {};
    if (access.isEmpty)
        return QStringLiteral("В анкете пока нет вопросов.");
    if (!access.isOpen)
        return QStringLiteral("Анкета сейчас закрыта.");
    if (access.isAlreadySubmitted)
        return QStringLiteral("Вы уже отправили эту анкету.");
    // Here the questionnaire has questions and is open, so with canComplete set it is canSubmit
    // that is false.
    if (access.canComplete)
        return QStringLiteral("Moodle не разрешает повторную отправку анкеты.");
    return QStringLiteral("У вас нет доступа к заполнению анкеты.");
}

QString feedbackFieldMessage(const FeedbackItem &item, const FeedbackAnswer &answer)
{
    if (isChoiceItem(item)) {
        if (!item.required)
            return {};
        // Mode "c" stores a set, the other modes a single number. get_if gives null for another
        // kind, so the empty string processPage() passes for a missing answer counts as nothing
        // chosen.
        if (item.choiceMode == u"c") {
            const QSet<qint64> *ticked = std::get_if<QSet<qint64>>(&answer);
            return !ticked || ticked->isEmpty() ? QStringLiteral("Выберите хотя бы один вариант") : QString();
        }
        const qint64 *chosen = std::get_if<qint64>(&answer);
        return !chosen || *chosen <= 0 ? QStringLiteral("Выберите вариант") : QString();
    }
    if (!isTextItem(item))
        return {};
    const QString *typed = std::get_if<QString>(&answer);
    const QString text = typed ? typed->trimmed() : QString();
    if (text.isEmpty())
        return item.required ? QStringLiteral("Обязательное поле") : QString();
    if (item.type != FeedbackItemType::numeric)
        return {};
    QString normalised = text;
    // A decimal comma is accepted: "3,5" is compared as 3.5, while the stored answer stays as
    // typed.
    normalised.replace(u',', u'.');
    const std::optional<ReadNumber> number = feedbackNumber(normalised);
    if (!number)
        return QStringLiteral("Введите число");
    // The presentation holds "minimum|maximum". split() returns at least one part, so front() is
    // valid even for an empty text, and a part that is no number sets no limit. Both limits are
    // inclusive: with "1|10" the answer 10 passes and 12 gives the maximum message.
    const QStringList bounds = item.presentation.split(u'|');
    if (const std::optional<ReadNumber> minimum = feedbackNumber(bounds.front().trimmed());
        minimum && number->value < minimum->value)
        return QStringLiteral("Минимальное значение: ") + minimum->shown;
    if (bounds.size() > 1) {
        if (const std::optional<ReadNumber> maximum = feedbackNumber(bounds.at(1).trimmed());
            maximum && number->value > maximum->value)
            return QStringLiteral("Максимальное значение: ") + maximum->shown;
    }
    return {};
}

std::optional<FeedbackAnswer> feedbackStartingAnswer(const FeedbackItem &item)
{
    if (isChoiceItem(item)) {
        if (item.choiceMode == u"c") {
            QSet<qint64> ticked;
            // Ticked values are joined by "|": "2|0|5" gives {2, 5}. An absent value splits into
            // one empty piece, which fails to parse and leaves the set empty.
            for (const QString &piece : item.rawValue.value_or(QString()).split(u'|')) {
                bool ok = false;
                const qint64 value = piece.trimmed().toLongLong(&ok);
                if (ok && value > 0)
                    ticked.insert(value);
            }
            return FeedbackAnswer(ticked);
        }
        bool ok = false;
        const qint64 value = item.rawValue.value_or(QString()).trimmed().toLongLong(&ok);
        return FeedbackAnswer(ok ? value : qint64(0));
    }
    // Text items get a QString even when nothing is stored; items() reads it with
    // std::get<QString> and depends on that.
    if (isTextItem(item))
        return FeedbackAnswer(item.rawValue.value_or(QString()));
    return std::nullopt;
}

FeedbackController::FeedbackController(Dependencies deps, qint64 feedbackId, qint64 courseId, QString title,
                                       QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_feedbackId(feedbackId)
    , m_courseId(courseId)
    , m_title(std::move(title))
{
    // The task runs up to its first real wait before the constructor returns, so the members it
    // reads must be initialised by now.
    retry();
}

bool FeedbackController::open(state::ProviderContainer &container, qint64 feedbackId, qint64 courseId,
                              const QString &title)
{
    auto *controller = new FeedbackController({container.read(elearningApiClientProvider), container.read(snackBarsProvider)},
                                              feedbackId, courseId, title);
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    return container.read(navigatorProvider)->push(routes::feedback, properties, state::cppOwned(controller)).has_value();
}

// The first match wins. Loading hides a page left from before, and "completed" must come ahead of
// the form because process() leaves m_page set after the last page is posted.
QString FeedbackController::view() const
{
    if (m_loading)
        return QStringLiteral("loading");
    if (!m_error.isEmpty())
        return QStringLiteral("error");
    if (m_completed)
        return QStringLiteral("completed");
    if (!m_session)
        return QStringLiteral("empty");
    if (!feedbackAccessText(m_session->access).isEmpty())
        return QStringLiteral("access");
    if (!m_page)
        return QStringLiteral("noPage");
    return QStringLiteral("form");
}

QString FeedbackController::accessText() const
{
    return m_session ? feedbackAccessText(m_session->access) : QString();
}

QString FeedbackController::intro() const
{
    return m_session ? html::sanitizeForRichText(m_session->activity.intro) : QString();
}

QString FeedbackController::pageLabel() const
{
    // Pages count from 0: page 0 is shown as "Страница 1".
    return m_page ? QStringLiteral("Страница ") + QString::number(m_page->page + 1) : QString();
}

QString FeedbackController::completionHtml() const
{
    return html::sanitizeForRichText(m_completionHtml);
}

QVariantList FeedbackController::items() const
{
    QVariantList rows;
    if (!m_page)
        return rows;
    // No item is skipped: the row number is the index that setText(), choose() and tick() look up
    // in m_page->items.
    for (const FeedbackItem &item : m_page->items) {
        QVariantMap row{{QStringLiteral("title"), html::sanitizeForRichText(item.name)},
                        {QStringLiteral("required"), item.required}};
        QString kind;
        switch (item.type) {
        case FeedbackItemType::label:
            kind = QStringLiteral("label");
            row.insert(QStringLiteral("html"), html::sanitizeForRichText(item.presentation));
            break;
        case FeedbackItemType::info:
            kind = QStringLiteral("info");
            row.insert(QStringLiteral("subtitle"), item.otherData);
            break;
        case FeedbackItemType::captcha:
        case FeedbackItemType::unsupported:
            kind = QStringLiteral("blocked");
            row.insert(QStringLiteral("blockTitle"), item.type == FeedbackItemType::captcha
                                                         ? QStringLiteral("Эта анкета требует CAPTCHA")
                                                         : QStringLiteral("Неподдерживаемый вопрос"));
            break;
        case FeedbackItemType::multichoice:
        case FeedbackItemType::multichoiceRated: {
            kind = item.choiceMode == u"d"   ? QStringLiteral("dropDown")
                   : item.choiceMode == u"c" ? QStringLiteral("checks")
                                              : QStringLiteral("radio");
            QVariantList options;
            for (const FeedbackChoiceOption &option : item.options)
                options.append(QVariantMap{{QStringLiteral("value"), option.value}, {QStringLiteral("label"), option.label}});
            row.insert(QStringLiteral("options"), options);
            break;
        }
        case FeedbackItemType::textfield:
        case FeedbackItemType::textarea:
        case FeedbackItemType::numeric: {
            kind = QStringLiteral("text");
            row.insert(QStringLiteral("lines"), item.type == FeedbackItemType::textarea ? 5 : 1);
            row.insert(QStringLiteral("numeric"), item.type == FeedbackItemType::numeric);
            // Typing emits answersChanged and not changed, so this text is a snapshot and the rows
            // are not rebuilt while the student types.
            const auto answer = m_answers.constFind(item.id);
            row.insert(QStringLiteral("text"), answer == m_answers.cend() ? QString() : std::get<QString>(*answer));
            break;
        }
        // A page break shows nothing but keeps its row, so later indexes do not shift.
        case FeedbackItemType::pageBreak:
            break;
        }
        row.insert(QStringLiteral("kind"), kind);
        rows.append(row);
    }
    return rows;
}

QVariantList FeedbackController::answers() const
{
    QVariantList list;
    if (!m_page)
        return list;
    for (const FeedbackItem &item : m_page->items) {
        const auto answer = m_answers.constFind(item.id);
        if (answer == m_answers.cend()) {
            list.append(QVariant());
        } else if (const QString *text = std::get_if<QString>(&*answer)) {
            list.append(*text);
        } else if (const qint64 *value = std::get_if<qint64>(&*answer)) {
            list.append(*value);
        } else {
            QVariantList ticked;
            for (const qint64 value : std::get<QSet<qint64>>(*answer))
                ticked.append(value);
            // Wrapped in a QVariant to count as one element; appending the bare list would pick
            // QList's list overload and spread the values over several entries.
            list.append(QVariant(ticked));
        }
    }
    return list;
}

QStringList FeedbackController::messages() const
{
    QStringList list;
    if (!m_page)
        return list;
    // value() gives an empty string for an item without a message, which keeps the list parallel
    // to the items.
    for (const FeedbackItem &item : m_page->items)
        list.append(m_messages.value(item.id));
    return list;
}

void FeedbackController::retry()
{
    async::fireAndForget(load(this), QStringLiteral("feedback"));
}

QCoro::Task<> FeedbackController::load(QPointer<FeedbackController> self)
{
    // Each load takes the next number. If retry() starts run 2 while run 1 waits, run 1 finds
    // m_loads at 2 when it resumes and leaves the newer state alone.
    const quint64 run = ++self->m_loads;
    self->m_loading = true;
    self->m_error.clear();
    Q_EMIT self->changed();
    // Copied before the wait, as self may be null afterwards.
    const std::shared_ptr<ElearningApiClient> client = self->m_deps.client;
    const qint64 feedbackId = self->m_feedbackId;
    const qint64 courseId = self->m_courseId;
    std::optional<MoodleResult<FeedbackSession>> answer;
    try {
        QCoro::Task<MoodleResult<FeedbackSession>> opening = client->roomApi<ActivityApi>().openFeedback(feedbackId, courseId);
        answer = co_await std::move(opening);
    } catch (const StaleSessionException &) {
        co_return;
    }
    if (!self || self->m_loads != run)
        co_return;
    if (answer->isError()) {
        self->m_error = answer->error().userText();
        self->m_loading = false;
        Q_EMIT self->changed();
        co_return;
    }
    self->m_session = answer->value();
    // applyPage() emits changed while m_loading is still true, so view() still says "loading"; the
    // emit after the flag is cleared brings up the form.
    self->applyPage(self->m_session->firstPage);
    self->m_loading = false;
    Q_EMIT self->changed();
    async::fireAndForget(client->roomApi<ActivityApi>().recordFeedbackView(feedbackId, courseId), QStringLiteral("feedback view"));
}

void FeedbackController::applyPage(std::optional<FeedbackPage> page)
{
    // Old answers and messages go first, so none can be matched to the new items by id. The
    // starting answers are not edits, hence dirty becomes false.
    m_answers.clear();
    m_messages.clear();
    m_page = std::move(page);
    m_dirty = false;
    if (m_page) {
        for (const FeedbackItem &item : m_page->items) {
            if (std::optional<FeedbackAnswer> answer = feedbackStartingAnswer(item))
                m_answers.insert(item.id, std::move(*answer));
        }
    }
    Q_EMIT changed();
    Q_EMIT answersChanged();
}

void FeedbackController::edited(qint64 itemId, FeedbackAnswer answer)
{
    m_answers.insert(itemId, std::move(answer));
    m_dirty = true;
    Q_EMIT answersChanged();
}

void FeedbackController::setText(int index, const QString &text)
{
    if (!m_page || index < 0 || index >= m_page->items.size() || !isTextItem(m_page->items.at(index)))
        return;
    const qint64 id = m_page->items.at(index).id;
    const auto known = m_answers.constFind(id);
    // A field that reports back the text it was just given changes nothing, so the page is not
    // marked dirty and no signal goes round again.
    if (known != m_answers.cend() && std::get_if<QString>(&*known) && std::get<QString>(*known) == text)
        return;
    edited(id, FeedbackAnswer(text));
}

void FeedbackController::choose(int index, int value)
{
    if (!m_page || index < 0 || index >= m_page->items.size())
        return;
    const FeedbackItem &item = m_page->items.at(index);
    if (!isChoiceItem(item) || item.choiceMode == u"c")
        return;
    // A negative value such as -1 is stored as 0, nothing chosen.
    edited(item.id, FeedbackAnswer(qint64(std::max(0, value))));
}

void FeedbackController::tick(int index, int value, bool ticked)
{
    if (!m_page || index < 0 || index >= m_page->items.size())
        return;
    const FeedbackItem &item = m_page->items.at(index);
    if (!isChoiceItem(item) || item.choiceMode != u"c")
        return;
    // Starts from a copy of the stored set so the other ticks survive: {1, 3} with 2 ticked
    // becomes {1, 2, 3}.
    QSet<qint64> set;
    if (const auto known = m_answers.constFind(item.id); known != m_answers.cend())
        if (const QSet<qint64> *before = std::get_if<QSet<qint64>>(&*known))
            set = *before;
    if (ticked)
        set.insert(value);
    else
        set.remove(value);
    edited(item.id, FeedbackAnswer(set));
}

void FeedbackController::forward()
{
    processPage(false);
}

void FeedbackController::back()
{
    processPage(true);
}

void FeedbackController::processPage(bool goPrevious)
{
    // While a page is being sent, a second press does nothing, so the page is not posted twice at
    // once.
    if (!m_page || m_submitting)
        return;
    // Going back skips these checks, so a half-filled page can be left backwards.
    if (!goPrevious) {
        m_messages.clear();
        for (const FeedbackItem &item : m_page->items) {
            const auto answer = m_answers.constFind(item.id);
            const QString message = feedbackFieldMessage(item, answer == m_answers.cend() ? FeedbackAnswer(QString()) : *answer);
            if (!message.isEmpty())
                m_messages.insert(item.id, message);
        }
        // Emitted even when nothing failed, so messages from an earlier attempt disappear.
        Q_EMIT answersChanged();
        if (!m_messages.isEmpty())
            return;
    }
    // Catches what the field checks let through: a CAPTCHA or unsupported item fails here in
    // either direction, and so does a number out of range when going back.
    const Result<FormFields, ApiFailure> responses = buildFeedbackResponses(m_page->items, m_answers, !goPrevious);
    if (responses.isError()) {
        m_deps.snackBars->show(responses.error().userText(), SnackBars::Tone::Failure);
        return;
    }
    // Set before the task starts: process() clears it at its end, and if that came without a wait,
    // setting it afterwards would leave the form locked.
    m_submitting = true;
    Q_EMIT changed();
    async::fireAndForget(process(this, responses.value(), goPrevious), QStringLiteral("feedback page"));
}

QCoro::Task<> FeedbackController::process(QPointer<FeedbackController> self, FormFields responses, bool goPrevious)
{
    const std::shared_ptr<ElearningApiClient> client = self->m_deps.client;
    const std::shared_ptr<SnackBars> snackBars = self->m_deps.snackBars;
    const qint64 feedbackId = self->m_feedbackId;
    const qint64 courseId = self->m_courseId;
    const qint64 posted = self->m_page->page;
    std::optional<MoodleFailure> failure;
    try {
        QCoro::Task<MoodleResult<FeedbackProcessResult>> sending =
            client->roomApi<ActivityApi>().processFeedbackPage(feedbackId, courseId, posted, responses, goPrevious);
        const MoodleResult<FeedbackProcessResult> sent = co_await std::move(sending);
        if (!self)
            co_return;
        if (sent.isError()) {
            failure = sent.error();
        } else if (sent.value().completed) {
            const FeedbackProcessResult &result = sent.value();
            self->m_dirty = false;
            self->m_completed = true;
            // The closing text in the reply wins; if it is empty, the activity's own text is used.
            self->m_completionHtml = !result.completionPageContents.isEmpty() ? result.completionPageContents
                                     : self->m_session                        ? self->m_session->activity.pageAfterSubmit
                                                                              : QString();
            Q_EMIT self->answersChanged();
        } else if (sent.value().jumpTo == posted) {
            // A reply that points back to the posted page is taken as a refusal. Posting page 1
            // and getting jumpTo 1 shows the message and keeps the typed answers; jumpTo 2 fetches
            // page 2.
            snackBars->show(kNotAccepted, SnackBars::Tone::Failure);
        } else {
            QCoro::Task<MoodleResult<FeedbackPage>> reading = client->roomApi<ActivityApi>().getFeedbackPage(feedbackId, courseId, sent.value().jumpTo);
            const MoodleResult<FeedbackPage> next = co_await std::move(reading);
            if (!self)
                co_return;
            // If the next page cannot be read, the posted one stays on display with its answers.
            if (next.isError())
                failure = next.error();
            else
                self->applyPage(next.value());
        }
    } catch (const StaleSessionException &) {
        co_return;
    }
    if (!self)
        co_return;
    if (failure)
        snackBars->show(failure->userText(), SnackBars::Tone::Failure);
    // Failures and refusals come through here too, so the buttons work again. applyPage() emitted
    // changed while this flag was still true, so forwardEnabled has to be announced once more.
    self->m_submitting = false;
    Q_EMIT self->changed();
}

} // namespace kelmor
