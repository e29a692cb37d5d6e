// Forum message drafts: saved as typed, the attempt recorded before sending, "sent" only
// for an id Moodle confirmed.

#include "teacher_app/domain/teacher_message_drafts.h"

#include "teacher_app/data/teacher_offline_repository.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/data/teacher_vault.h"
#include "teacher_app/domain/teacher_communication.h"
#include "teacher_app/domain/teacher_demo_stores.h"

#include <nlohmann/json.hpp>

namespace kelmor::teacher {

namespace {

using Done = TeacherResult<std::monostate>;

namespace messageText {
const QString noSecureStoreForMessages = QStringLiteral("Для черновиков нужно защищённое хранилище.");
const QString alreadySent = QStringLiteral("Публикация уже отправлялась. Сначала проверьте Moodle.");
const QString running = QStringLiteral("Публикация ещё выполняется. Дождитесь ответа.");
const QString fillIn = QStringLiteral("Заполните тему и текст.");
const QString offline = QStringLiteral("Черновик сохранён. Опубликуйте его после подключения.");
const QString notOffered = QStringLiteral("Публикация через приложение не включена в Moodle. Черновик сохранён.");
const QString blocked = QStringLiteral("Повторная отправка заблокирована. Проверьте Moodle.");
const QString changed = QStringLiteral("Черновик изменился. Откройте предпросмотр заново.");
const QString unconfirmed = QStringLiteral("Moodle не подтвердил публикацию. Проверьте обсуждение перед повтором.");
} // namespace messageText

// Key of the vault document's object that maps each draft key to its entry. An entry starts as
// subject, message and saved; a publication adds attempted, attemptedAt, target, group and reply,
// and later check or sent.
constexpr const char *kMessagesEntry = "messages";

TeacherFailure refuseMessage(const QString &text)
{
    return TeacherFailure::state(text);
}

// The two marks are read differently: attempted counts only when it equals true, while sent counts
// by its mere presence, whatever its value. A value that is not an object has not started
// anything.
bool messagePublicationStarted(const Json &entry)
{
    if (!entry.is_object())
        return false;
    const auto attempted = entry.find("attempted");
    return (attempted != entry.end() && *attempted == true) || entry.contains("sent");
}

// A missing key and a value that is not a string both give an empty text, so runPublish answers a
// damaged entry like an unfilled one instead of throwing.
QString messageTextOf(const Json &entry, const char *key)
{
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? json::toQString(it->get_ref<const std::string &>()) : QString();
}

// Holds a key in the vault's running publications until the publication's end.
class MessageInFlight {
public:
    // Inserts without looking whether the key is already held, so the caller must test the set
    // first. The set belongs to the vault, which makes the hold visible to every drafts object
    // built over the same vault.
    MessageInFlight(std::shared_ptr<TeacherVault> vault, QString key) : m_vault(std::move(vault)), m_key(std::move(key))
    {
        m_vault->messageKeysInFlight().insert(m_key);
    }
    ~MessageInFlight() { m_vault->messageKeysInFlight().remove(m_key); }
    // A copy would remove the key in its own destructor and so end the hold while the first
    // holder's publication still runs.
    MessageInFlight(const MessageInFlight &) = delete;
    MessageInFlight &operator=(const MessageInFlight &) = delete;

private:
    // Owned, so the vault and its set still exist when the destructor takes the key out.
    std::shared_ptr<TeacherVault> m_vault;
    QString m_key;
};

// A send whose answer never came, was cut short or could not be read may have reached the
// site; a refusal of the site says it did not take the message.
bool outcomeUnknown(const TeacherFailure &failure)
{
    // A failure that did not come from the API call is taken as a send that did not reach the
    // site, so it leads to no check mark.
    if (!failure.isApiFailure())
        return false;
    const ApiFailure &api = failure.apiFailure();
    return api.isRetryable() || api.kind() == ApiFailureKind::contract;
}

// Texts compared as the forum shows them: runs of white space count as one space.
bool sameForumText(const QString &shown, const QString &typed)
{
    // simplified() also trims both ends and counts line breaks as white space, so a text typed on
    // two lines equals the same words shown with one space between them. Case and punctuation
    // still have to match.
    return shown.simplified() == typed.simplified();
}

// The most discussions of the first page a check reads the posts of.
constexpr int kCheckedDiscussions = 5;

// How far the site's clock may stand behind this computer's. A post the lost send made is
// stored after the attempt was recorded here, but the site stamps it with its own clock;
// a site a little behind would stamp it "before" the attempt. Two minutes cover the drift
// of clocks kept by the network time, and an older post of the same text by the teacher
// (a reply sent again later) still falls outside.
constexpr qint64 kSiteClockBehind = 120;

// The Unix seconds of the moment the entry's publication was recorded; none for an entry
// an older version recorded without it.
std::optional<qint64> attemptedAtOf(const Json &entry)
{
    const auto it = entry.find("attemptedAt");
    if (it == entry.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<qint64>();
}

} // namespace

// A null clock falls back to the system clock, so the code below can use m_clock without a test.
TeacherMessageDrafts::TeacherMessageDrafts(std::shared_ptr<TeacherVault> vault, std::shared_ptr<const Clock> clock)
    : m_vault(std::move(vault)), m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>())
{
}

QCoro::Task<TeacherResult<std::shared_ptr<TeacherMessageDrafts>>>
TeacherMessageDrafts::forRepository(std::shared_ptr<TeacherRepository> repository)
{
    using R = TeacherResult<std::shared_ptr<TeacherMessageDrafts>>;
    // Each call makes a new object here, yet they act as one store: the entries and the running
    // keys live in the shared vault, not in the drafts object.
    if (const auto *offline = dynamic_cast<const OfflineTeacherRepository *>(repository.get()))
        co_return R::ok(std::make_shared<TeacherMessageDrafts>(offline->vault()));
    if (auto store = TeacherDemoStores<TeacherMessageDrafts>::of(repository.get()))
        co_return R::ok(std::move(store));
    // Reached for a null repository too, since the cast above gives null for it. Only a demo
    // repository may go on to keep drafts in memory.
    if (!repository || !repository->isDemo())
        co_return R::fail(refuseMessage(messageText::noSecureStoreForMessages));
    std::shared_ptr<TeacherVault> vault = TeacherVault::inMemory();
    QCoro::Task<Done> loading = vault->load();
    const Done loaded = co_await std::move(loading);
    if (loaded.isError())
        co_return R::fail(loaded.error());
    // Another request may have registered one while the vault loaded.
    if (auto store = TeacherDemoStores<TeacherMessageDrafts>::of(repository.get()))
        co_return R::ok(std::move(store));
    // No co_await stands between the second lookup above and remember(), so another request on
    // this thread cannot register a store in between. Keep it that way, or two callers could end
    // up with separate drafts.
    auto store = std::make_shared<TeacherMessageDrafts>(std::move(vault));
    TeacherDemoStores<TeacherMessageDrafts>::remember(*repository, store);
    co_return R::ok(store);
}

// Returns a copy of the entry, a snapshot that later vault changes do not touch. check and
// runPublish rely on this when they compare it with the stored entry inside their updates.
std::optional<Json> TeacherMessageDrafts::get(const QString &key) const
{
    const Json messages = m_vault->entry(kMessagesEntry);
    if (!messages.is_object())
        return std::nullopt;
    const auto it = messages.find(json::toStd(key));
    if (it == messages.end() || !it->is_object())
        return std::nullopt;
    return *it;
}

QCoro::Task<Done> TeacherMessageDrafts::save(QString key, QString subject, QString message)
{
    const std::string name = json::toStd(key);
    // The moment of the call, taken before the change is queued, so waiting for other vault writes
    // does not shift it.
    const QString saved = m_clock->now().toIso8601String();
    QCoro::Task<TeacherDone> saving = m_vault->tryUpdate([name, subject, message, saved](Json &doc) -> TeacherDone {
        if (!doc.contains(kMessagesEntry) || !doc[kMessagesEntry].is_object())
            doc[kMessagesEntry] = Json::object();
        Json &messages = doc[kMessagesEntry];
        // Tested inside the update, on the same document that is then written. A test before it
        // could miss a publication recorded in the meantime, and the new text would replace what
        // was sent.
        if (const auto it = messages.find(name); it != messages.end() && messagePublicationStarted(*it))
            return TeacherDone::fail(refuseMessage(messageText::alreadySent));
        messages[name] = Json{{"subject", json::toStd(subject)}, {"message", json::toStd(message)},
                              {"saved", json::toStd(saved)}};
        return TeacherDone::ok();
    });
    co_return co_await std::move(saving);
}

// Drops the whole entry, text and marks alike, even one already attempted or sent; only a
// publication still running stops it. A key with no entry counts as success.
QCoro::Task<Done> TeacherMessageDrafts::startAgain(QString key)
{
    if (m_vault->messageKeysInFlight().contains(key))
        co_return Done::fail(refuseMessage(messageText::running));
    const std::string name = json::toStd(key);
    QCoro::Task<TeacherDone> removing = m_vault->update([name](Json &doc) {
        if (const auto it = doc.find(kMessagesEntry); it != doc.end() && it->is_object())
            it->erase(name);
    });
    co_return co_await std::move(removing);
}

// Keeps the text but takes the attempt back, so that save and publish accept the entry again. With
// lookedUp the caller names the exact entry it judged, and any difference from the stored one
// refuses the change; without it the stored entry is taken as it is.
QCoro::Task<Done> TeacherMessageDrafts::allowRepeat(QString key, std::optional<Json> lookedUp)
{
    if (m_vault->messageKeysInFlight().contains(key))
        co_return Done::fail(refuseMessage(messageText::running));
    const std::string name = json::toStd(key);
    // Checked again on the write queue: a publication may have started meanwhile.
    TeacherVault *vault = m_vault.get();
    QCoro::Task<TeacherDone> clearing = m_vault->tryUpdate([name, key, vault, lookedUp](Json &doc) -> TeacherDone {
        if (vault->messageKeysInFlight().contains(key))
            return TeacherDone::fail(refuseMessage(messageText::running));
        const auto messages = doc.find(kMessagesEntry);
        const bool stored = messages != doc.end() && messages->is_object() && messages->contains(name)
                            && (*messages)[name].is_object();
        if (lookedUp && (!stored || (*messages)[name] != *lookedUp))
            return TeacherDone::fail(refuseMessage(messageText::changed));
        // Reached only without lookedUp, because a missing entry was refused above when one was
        // given. Nothing is stored, so nothing blocks a new publication.
        if (!stored)
            return TeacherDone::ok();
        const auto entry = messages->find(name);
        // A confirmed message is never released for repetition here; startAgain is the way to
        // begin anew under the same key.
        if (entry->contains("sent"))
            return TeacherDone::fail(refuseMessage(messageText::blocked));
        // All marks of the attempt go together. A left attempted would still block save and
        // publish, and the others would describe a send that no longer counts.
        for (const char *mark : {"attempted", "attemptedAt", "target", "group", "reply", "check"})
            entry->erase(mark);
        return TeacherDone::ok();
    });
    co_return co_await std::move(clearing);
}

// Turns typed plain text into HTML that shows the same characters. It goes through the input once,
// so the ampersands of the entities it writes are not escaped again, as they would be with
// successive replacements over the whole string. Each line feed becomes a line break element.
QString TeacherMessageDrafts::messageHtml(const QString &message)
{
    QString out;
    out.reserve(message.size());
    for (const QChar c : message) {
        switch (c.unicode()) {
        case u'&': out += QStringLiteral("&amp;"); break;
        case u'<': out += QStringLiteral("&lt;"); break;
        case u'>': out += QStringLiteral("&gt;"); break;
        case u'"': out += QStringLiteral("&quot;"); break;
        case u'\'': out += QStringLiteral("&#39;"); break;
        case u'/': out += QStringLiteral("&#47;"); break;
        case u'\n': out += QStringLiteral("<br>"); break;
        default: out += c;
        }
    }
    return out;
}

// The object test has to come first, because value() throws on other JSON types. An entry whose
// send the site refused has attempted but no check, so it does not qualify.
bool TeacherMessageDrafts::awaitsCheck(const Json &entry)
{
    // Without the moment of the attempt no post can be told to be this send's: the teacher
    // checks such an entry.
    return entry.is_object() && entry.value("attempted", Json()) == true && entry.value("check", Json()) == true
           && !entry.contains("sent") && attemptedAtOf(entry).has_value();
}

// Looks on the site for the message of a send with unknown outcome. An id means found and now
// recorded as sent; an empty success means not found, and the entry stays as it was, so the check
// can be run again; a failure says nothing about the message.
QCoro::Task<TeacherResult<std::optional<qint64>>>
TeacherMessageDrafts::check(QString key, std::shared_ptr<TeacherRepository> repository, qint64 discussion)
{
    using R = TeacherResult<std::optional<qint64>>;
    const std::optional<Json> entry = get(key);
    if (!entry || !awaitsCheck(*entry))
        co_return R::fail(refuseMessage(messageText::changed));
    if (m_vault->messageKeysInFlight().contains(key))
        co_return R::fail(refuseMessage(messageText::running));
    QCoro::Task<R> looking = lookUp(*entry, std::move(repository), discussion);
    const R found = co_await std::move(looking);
    if (found.isError() || !found.value())
        co_return found;
    const std::string name = json::toStd(key);
    const qint64 id = *found.value();
    // The whole entry as read before the site was asked. Comparing all of it in the update catches
    // a new text, a new attempt or a sent mark alike.
    const Json attempted = *entry;
    QCoro::Task<TeacherDone> confirming = m_vault->tryUpdate([name, id, attempted](Json &doc) -> TeacherDone {
        const auto messages = doc.find(kMessagesEntry);
        // Without a messages object this is doc.end(), an iterator of another container. The
        // condition below therefore tests messages first and stops before comparing it with
        // messages->end().
        const auto stored = messages != doc.end() && messages->is_object() ? messages->find(name) : doc.end();
        // The entry the check began with, unchanged: nothing else has ended it meanwhile.
        if (messages == doc.end() || !messages->is_object() || stored == messages->end() || *stored != attempted)
            return TeacherDone::fail(refuseMessage(messageText::changed));
        // With sent stored and check gone, awaitsCheck turns false, while the entry still refuses
        // save and publish.
        stored->erase("check");
        (*stored)["sent"] = id;
        return TeacherDone::ok();
    });
    const TeacherDone confirmed = co_await std::move(confirming);
    if (confirmed.isError())
        co_return R::fail(confirmed.error());
    co_return found;
}

QCoro::Task<TeacherResult<std::optional<qint64>>>
TeacherMessageDrafts::lookUp(Json entry, std::shared_ptr<TeacherRepository> repository, qint64 discussion)
{
    using R = TeacherResult<std::optional<qint64>>;
    const QString subject = messageTextOf(entry, "subject");
    const QString text = messageTextOf(entry, "message");
    const Json target = entry.value("target", Json());
    const std::optional<qint64> attemptedAt = attemptedAtOf(entry);
    // target is the forum to list for a new discussion. For a reply it holds the post answered,
    // which is why the discussion has to come from the caller.
    if (!target.is_number_integer() || !attemptedAt)
        co_return R::fail(refuseMessage(messageText::changed));
    // Only the signed-in user's own post, stored since this send began, is the message: an
    // older post of the same text (the same reply sent earlier) or another user's is not.
    const std::optional<qint64> author = repository->moodleUserId();
    if (!author)
        co_return R::fail(refuseMessage(messageText::unconfirmed));
    // An attempt recorded at second 1000 accepts posts created from second 880 on.
    const qint64 since = *attemptedAt - kSiteClockBehind;
    const TeacherCommunication site(std::move(repository), true);
    // With firstOnly just the first post of the list is compared, so a reply with the same text
    // inside a discussion is not taken for its opening post.
    const auto postIn = [&](const std::vector<TeacherPost> &posts, bool firstOnly) -> std::optional<qint64> {
        for (const TeacherPost &post : posts) {
            if (post.authorId == *author && post.created >= since && sameForumText(post.subject, subject)
                && sameForumText(post.message, text))
                return post.id;
            if (firstOnly)
                break;
        }
        return std::nullopt;
    };
    if (entry.value("reply", Json()) == true) {
        if (discussion <= 0)
            co_return R::fail(refuseMessage(messageText::changed));
        QCoro::Task<TeacherResult<std::vector<TeacherPost>>> reading = site.posts(discussion);
        const TeacherResult<std::vector<TeacherPost>> posts = co_await std::move(reading);
        if (posts.isError())
            co_return R::fail(posts.error());
        co_return R::ok(postIn(posts.value(), false));
    }
    // A new discussion is named by its subject and opened by its text; the site lists the
    // newest first.
    QCoro::Task<TeacherResult<std::vector<TeacherDiscussion>>> listing = site.discussions(target.get<qint64>());
    const TeacherResult<std::vector<TeacherDiscussion>> discussions = co_await std::move(listing);
    if (discussions.isError())
        co_return R::fail(discussions.error());
    int read = 0;
    for (const TeacherDiscussion &candidate : discussions.value()) {
        if (!sameForumText(candidate.name, subject))
            continue;
        // Only discussions whose name matches are counted, so others cost neither a request nor a
        // place. The sixth match ends the search unread.
        if (++read > kCheckedDiscussions)
            break;
        QCoro::Task<TeacherResult<std::vector<TeacherPost>>> reading = site.posts(candidate.discussion);
        const TeacherResult<std::vector<TeacherPost>> posts = co_await std::move(reading);
        // One unreadable discussion fails the whole lookup: an answer of "not found" would claim
        // more than was seen.
        if (posts.isError())
            co_return R::fail(posts.error());
        // Gives the discussion's id, not the post's, the same kind of id runPublish stores for a
        // new discussion. A reply gives the post's id in both places.
        if (postIn(posts.value(), true))
            co_return R::ok(candidate.discussion);
    }
    co_return R::ok(std::nullopt);
}

QCoro::Task<TeacherResult<qint64>> TeacherMessageDrafts::publish(QString key, std::shared_ptr<TeacherRepository> repository,
                                                                 qint64 group, bool reply, qint64 target)
{
    if (m_vault->messageKeysInFlight().contains(key))
        co_return TeacherResult<qint64>::fail(refuseMessage(messageText::running));
    // Held from before the first co_await until this coroutine ends, so a second publish, a check,
    // startAgain or allowRepeat of the key is refused during the whole send. A local of
    // runPublish's caller also covers each early return inside it.
    const MessageInFlight held(m_vault, key);
    QCoro::Task<TeacherResult<qint64>> publishing = runPublish(key, std::move(repository), group, reply, target);
    co_return co_await std::move(publishing);
}

QCoro::Task<TeacherResult<qint64>> TeacherMessageDrafts::runPublish(QString key,
                                                                    std::shared_ptr<TeacherRepository> repository,
                                                                    qint64 group, bool reply, qint64 target)
{
    using R = TeacherResult<qint64>;
    const std::optional<Json> draft = get(key);
    const QString subject = draft ? messageTextOf(*draft, "subject") : QString();
    const QString text = draft ? messageTextOf(*draft, "message") : QString();
    // This and the next refusals come before anything is recorded, so the draft stays editable and
    // can be published later.
    if (!draft || subject.trimmed().isEmpty() || text.trimmed().isEmpty())
        co_return R::fail(refuseMessage(messageText::fillIn));
    if (const auto *offline = dynamic_cast<const OfflineTeacherRepository *>(repository.get())) {
        if (!offline->networkAvailable() || offline->needsLogin())
            co_return R::fail(refuseMessage(messageText::offline));
    }
    const QString function =
        reply ? QStringLiteral("mod_forum_add_discussion_post") : QStringLiteral("mod_forum_add_discussion");
    if (!repository->supports(function))
        co_return R::fail(refuseMessage(messageText::notOffered));

    const std::string name = json::toStd(key);
    // Kept as stored, to notice below whether the draft was saved with another text after this
    // read. Otherwise the entry could record an attempt for words that were not sent.
    const Json readSubject = (*draft)["subject"];
    const Json readMessage = (*draft)["message"];
    // A check after a lost answer accepts only posts stored from this moment on.
    const qint64 attemptedAt = m_clock->now().microsecondsSinceEpoch() / 1000000;
    // The attempt must be stored before the request goes out. If the program ends in between or
    // the answer is lost, the entry still says attempted and a second send is refused.
    QCoro::Task<TeacherDone> recording =
        m_vault->tryUpdate([name, readSubject, readMessage, target, group, reply, attemptedAt](Json &doc) -> TeacherDone {
            const auto messages = doc.find(kMessagesEntry);
            if (messages == doc.end() || !messages->is_object() || !messages->contains(name))
                return TeacherDone::fail(refuseMessage(messageText::changed));
            // operator[] would add an empty value for an unknown name; the contains() test above
            // rules that out.
            Json &entry = (*messages)[name];
            if (messagePublicationStarted(entry))
                return TeacherDone::fail(refuseMessage(messageText::blocked));
            if (!entry.is_object() || entry.value("subject", Json()) != readSubject
                || entry.value("message", Json()) != readMessage)
                return TeacherDone::fail(refuseMessage(messageText::changed));
            entry["attempted"] = true;
            entry["attemptedAt"] = attemptedAt;
            entry["target"] = target;
            entry["group"] = group;
            entry["reply"] = reply;
            return TeacherDone::ok();
        });
    const TeacherDone recorded = co_await std::move(recording);
    // Without a stored attempt nothing is sent, since a later start could not know of the send.
    if (recorded.isError())
        co_return R::fail(recorded.error());

    MoodleParams params;
    params.insert(reply ? QStringLiteral("postid") : QStringLiteral("forumid"), QString::number(target));
    params.insert(QStringLiteral("subject"), subject);
    // The entry keeps the text as typed and only the request carries HTML, so lookUp compares
    // typed text with shown text.
    params.insert(QStringLiteral("message"), messageHtml(text));
    if (!reply)
        params.insert(QStringLiteral("groupid"), QString::number(group));
    QCoro::Task<TeacherResult<Json>> writing = repository->moodleWrite(function, params);
    const TeacherResult<Json> answer = co_await std::move(writing);
    if (answer.isError()) {
        // A refusal by the site skips the mark. The entry then stays attempted without check, and
        // allowRepeat can release it.
        if (outcomeUnknown(answer.error())) {
            // The site may hold the message: the entry is to be checked there. Should the mark
            // not be stored, the entry still refuses a second sending.
            QCoro::Task<TeacherDone> marking = m_vault->update([name](Json &doc) {
                if (const auto messages = doc.find(kMessagesEntry); messages != doc.end() && messages->is_object()) {
                    if (const auto entry = messages->find(name);
                        entry != messages->end() && entry->is_object() && !entry->contains("sent"))
                        (*entry)["check"] = true;
                }
            });
            const TeacherDone marked = co_await std::move(marking);
            // The result is dropped on purpose: the caller needs the failure of the send, not that
            // of the mark.
            static_cast<void>(marked);
        }
        co_return R::fail(answer.error());
    }
    const Json &answered = answer.value();
    const char *idKey = reply ? "postid" : "discussionid";
    const auto id = answered.is_object() ? answered.find(idKey) : answered.end();
    // An answer that is not an object ends here too, as id is then answered.end(). Without a
    // positive integer id nothing is recorded as sent, and the attempted mark keeps blocking
    // another send.
    if (id == answered.end() || !id->is_number_integer() || id->get<qint64>() <= 0)
        co_return R::fail(refuseMessage(messageText::unconfirmed));
    const qint64 sent = id->get<qint64>();
    QCoro::Task<TeacherDone> confirming = m_vault->update([name, sent](Json &doc) {
        if (const auto messages = doc.find(kMessagesEntry); messages != doc.end() && messages->is_object()) {
            // Writes only into an entry that is still there, so a confirmation never creates one
            // that has no subject or message.
            if (const auto entry = messages->find(name); entry != messages->end() && entry->is_object())
                (*entry)["sent"] = sent;
        }
    });
    const TeacherDone confirmed = co_await std::move(confirming);
    if (confirmed.isError())
        co_return R::fail(confirmed.error());
    co_return R::ok(sent);
}

} // namespace kelmor::teacher
