#pragma once

// The forum messages a teacher is writing (new discussions and replies), kept as drafts in
// the account's vault and published to Moodle at most once. Before anything is sent the
// attempt is recorded; from then on the entry refuses a second sending until the teacher
// has checked Moodle and started again, so a lost answer never posts a message twice.
//
// Entries of the vault's "messages" object, by the caller's key: "subject", "message",
// "saved" (a draft); "attempted", "attemptedAt" (Unix seconds; absent in entries of older
// versions), "target", "group", "reply" (a publication has started); "check" (the send's
// outcome is unknown: its answer timed out or was lost, so the site may hold the message);
// "sent" (Moodle confirmed it with this id, or a check found it).

#include "core/json/json.h"
#include "core/time/scheduler.h"
#include "teacher_app/data/teacher_failure.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace kelmor::teacher {

class TeacherRepository;
class TeacherVault;

class TeacherMessageDrafts {
public:
    // The clock stamps "saved" (the system clock when not given).
    explicit TeacherMessageDrafts(std::shared_ptr<TeacherVault> vault, std::shared_ptr<const Clock> clock = {});

    // Over an offline repository's vault (a new store each time, sharing the vault); for a
    // demo repository one in-memory store per repository object, gone with it; any other
    // repository is refused.
    static QCoro::Task<TeacherResult<std::shared_ptr<TeacherMessageDrafts>>>
    forRepository(std::shared_ptr<TeacherRepository> repository);

    const std::shared_ptr<TeacherVault> &vault() const { return m_vault; }

    // A copy of the stored entry.
    std::optional<Json> get(const QString &key) const;
    // Stores the texts as typed; refused once a publication of the entry has started.
    QCoro::Task<TeacherResult<std::monostate>> save(QString key, QString subject, QString message);
    // Removes the entry with its publication marks; refused while it is being published.
    QCoro::Task<TeacherResult<std::monostate>> startAgain(QString key);
    // After a send without a confirmed outcome, once the teacher has found no such message
    // in Moodle: one update drops the publication marks and keeps the stored subject and
    // message as a draft. Refused while the entry is being published and once it was sent;
    // an entry that is gone stays gone. With `lookedUp` (the entry a check found missing)
    // refused, changing nothing, unless the stored entry is still exactly that one: the
    // verdict on one send never reaches a newer send of the key.
    QCoro::Task<TeacherResult<std::monostate>> allowRepeat(QString key, std::optional<Json> lookedUp = std::nullopt);
    // Publishes the draft as a new discussion of forum `target` for `group` (0: the whole
    // course), or as a reply to post `target`; the new discussion or post id.
    QCoro::Task<TeacherResult<qint64>> publish(QString key, std::shared_ptr<TeacherRepository> repository, qint64 group,
                                               bool reply, qint64 target);

    // True for an entry whose send has an unknown outcome and is still to be checked; an
    // entry recorded without the moment of its attempt is left to the teacher.
    static bool awaitsCheck(const Json &entry);
    // For an entry that awaits a check: looks on the site, never in saved copies, for the
    // message with the entry's subject and text posted by the signed-in Moodle user since
    // the attempt (a little earlier by the site's clock), a discussion of the forum or (for
    // a reply) a post of `discussion`. Found, the entry is marked sent with its id and the
    // id comes back; none when the site answers without it (the entry is not changed). A
    // read that fails fails the check, and so does an unknown Moodle user.
    QCoro::Task<TeacherResult<std::optional<qint64>>> check(QString key, std::shared_ptr<TeacherRepository> repository,
                                                             qint64 discussion);

    // The message as Moodle's HTML: the six characters & < > " ' / escaped, line feeds as "<br>".
    static QString messageHtml(const QString &message);

private:
    QCoro::Task<TeacherResult<std::optional<qint64>>> lookUp(Json entry, std::shared_ptr<TeacherRepository> repository,
                                                              qint64 discussion);
    QCoro::Task<TeacherResult<qint64>> runPublish(QString key, std::shared_ptr<TeacherRepository> repository,
                                                  qint64 group, bool reply, qint64 target);

    std::shared_ptr<TeacherVault> m_vault;
    std::shared_ptr<const Clock> m_clock;
};

} // namespace kelmor::teacher
