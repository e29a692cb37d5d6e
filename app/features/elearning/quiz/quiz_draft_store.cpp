/*
 * Keeps quiz answers in the preferences as one JSON text per attempt, next to a single shared list
 * of attempt ids still to be confirmed. The two are separate entries written one after the other,
 * so the order of the writes matters: a save stores the draft before listing its id, and a clear
 * removes the draft before unlisting it. Either chain stops at the first failed write and hands
 * that result back. Reading is synchronous, leaves the list alone and accepts two stored shapes.
 */
#include "features/elearning/quiz/quiz_draft_store.h"

#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

namespace kelmor {

using namespace Qt::StringLiterals;

QuizDraftStore::QuizDraftStore(std::shared_ptr<Preferences> preferences)
    : m_preferences(std::move(preferences))
{
}

QString QuizDraftStore::draftKey(qint64 attemptId)
{
    return u"moodle_quiz_draft_"_s + QString::number(attemptId);
}

Result<std::optional<QuizDraft>, QuizDraftFormatError> QuizDraftStore::read(qint64 attemptId) const
{
    using R = Result<std::optional<QuizDraft>, QuizDraftFormatError>;
    const std::optional<QString> text = m_preferences->getString(draftKey(attemptId));
    if (!text)
        return R::ok(std::nullopt);
    // Text that does not parse is reported as an error, while valid JSON of another kind, such as
    // [1,2], counts below as no draft at all.
    const std::optional<Json> decoded = json::parse(*text);
    if (!decoded)
        return R::fail(QuizDraftFormatError{u"FormatException: the draft of attempt "_s + QString::number(attemptId)
                                            + u" is not JSON"_s});
    if (!decoded->is_object())
        return R::ok(std::nullopt);
    // Values need not be strings: each one goes through textForm, so a stored number or boolean
    // still becomes answer text.
    const auto answersOf = [](const Json &object) {
        OrderedTextMap answers;
        for (auto it = object.begin(); it != object.end(); ++it)
            answers.set(QString::fromStdString(it.key()), moodle_values::textForm(it.value()));
        return answers;
    };
    QuizDraft draft;
    const auto answers = decoded->find("answers");
    // The shape is told by an object under "answers", not by "version".
    // {"currentPage":2,"answers":{"a":"1"}} gives page 2 and one answer; {"a":"1"} lacks that
    // member, so the whole object is taken as the answers.
    if (answers != decoded->end() && answers->is_object()) {
        draft.answers = answersOf(*answers);
        const auto page = decoded->find("currentPage");
        // A page that does not read as an integer falls back to 0 and the answers are kept.
        if (page != decoded->end())
            draft.currentPage = moodle_values::parsedInteger(*page).value_or(0);
    } else {
        draft.answers = answersOf(*decoded);
    }
    return R::ok(draft);
}

QCoro::Task<PreferencesWrite> QuizDraftStore::save(qint64 attemptId, OrderedTextMap answers, qint64 currentPage)
{
    // The coroutine holds its own reference to the preferences, so the steps after a co_await
    // touch no member and the store may be gone by then.
    const std::shared_ptr<Preferences> preferences = m_preferences;
    Json object = Json::object();
    object["version"] = 1;
    object["currentPage"] = currentPage;
    Json stored = Json::object();
    for (const auto &[name, value] : answers.entries())
        stored[json::toStd(name)] = json::toStd(value);
    object["answers"] = stored;
    QCoro::Task<PreferencesWrite> writing =
        preferences->setString(draftKey(attemptId), QString::fromUtf8(json::dump(object)));
    const PreferencesWrite written = co_await std::move(writing);
    // A failed draft write ends here, so this call does not list an id whose answers were not
    // stored.
    if (written.isError())
        co_return written;
    // The list is read after the draft write has finished, so ids added or removed during that
    // wait are respected.
    QStringList pending = preferences->getStringList(pendingKey).value_or(QStringList());
    const QString id = QString::number(attemptId);
    // Repeated saves of one attempt leave a single entry, which markSynced relies on because
    // removeOne takes off one occurrence.
    if (pending.contains(id))
        co_return written;
    pending.append(id);
    QCoro::Task<PreferencesWrite> listing = preferences->setStringList(pendingKey, pending);
    co_return co_await std::move(listing);
}

// A plain function that returns the task of setStringList, not a coroutine: the members are used
// before it returns. Removing an id that is not listed changes nothing.
QCoro::Task<PreferencesWrite> QuizDraftStore::markSynced(qint64 attemptId)
{
    QStringList pending = m_preferences->getStringList(pendingKey).value_or(QStringList());
    pending.removeOne(QString::number(attemptId));
    return m_preferences->setStringList(pendingKey, pending);
}

QCoro::Task<PreferencesWrite> QuizDraftStore::clear(qint64 attemptId)
{
    const std::shared_ptr<Preferences> preferences = m_preferences;
    QCoro::Task<PreferencesWrite> removing = preferences->remove(draftKey(attemptId));
    const PreferencesWrite removed = co_await std::move(removing);
    // When the removal fails the id stays on the pending list, together with the draft it stands
    // for.
    if (removed.isError())
        co_return removed;
    // The temporary store dies at the end of this statement. That works because markSynced has
    // finished with its members by the time it returns; as a coroutine using them after a
    // suspension it would not.
    QCoro::Task<PreferencesWrite> marking = QuizDraftStore(preferences).markSynced(attemptId);
    co_return co_await std::move(marking);
}

} // namespace kelmor
