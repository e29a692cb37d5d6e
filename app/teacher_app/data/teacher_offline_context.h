#pragma once

// What the parts of an offline teacher account (its attendance queue, its material file
// store and its maintenance) share with the repository that owns them: the account's
// state, its read path and a hold on the owner for running work. The repository is the one
// owner of that state and the only implementation; only its parts see it.

#include "core/json/json.h"
#include "core/network/api_failure.h"
#include "teacher_app/data/teacher_failure.h"
#include "teacher_app/data/teacher_records.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelmor::teacher {

class LiveTeacherRepository;
class TeacherRepository;

class TeacherOfflineContext {
public:
    // A backend operation that hands back the JSON value to store.
    using Fetch = std::function<QCoro::Task<TeacherResult<Json>>()>;

    // The cache key of a Moodle call: "<function>:" + compact JSON of the parameters sorted
    // by name.
    static QString wireKey(const QString &function, const QMap<QString, QString> &params);

    // The owner: a part's coroutine holds it from its first step to its last, so that
    // neither the owner nor the part is deleted under a wait.
    virtual std::shared_ptr<const void> holdOwner() const = 0;

    // --- The account's state ---
    virtual bool disposed() const = 0;
    // The account's data is being removed, or is gone.
    virtual bool erasing() const = 0;
    // Neither disposed nor erasing.
    virtual bool open() const = 0;
    virtual bool offline() const = 0;
    virtual bool networkFailed() const = 0;
    virtual bool networkAvailable() const = 0;
    virtual bool connectingMoodle() const = 0;
    // The wrapped backend; none when the account was reopened without a stored session.
    virtual TeacherRepository *backend() const = 0;
    // The backend when it is the network one.
    virtual LiveTeacherRepository *live() const = 0;
    // Refuses Moodle work while the backend's Moodle user is not the account's.
    virtual TeacherResult<std::monostate> checkBackendIdentity() const = 0;
    // The account's stored "meta" object (an empty object when there is none).
    virtual Json meta() const = 0;
    virtual std::vector<TeacherProfile> profiles() const = 0;
    virtual qint64 cacheGeneration() const = 0;
    virtual qint64 moodleSessionGeneration() const = 0;
    virtual int storageFailures() const = 0;

    // --- Changes of that state ---
    // Announces a change: at most once per turn of the event loop.
    virtual void notify() = 0;
    virtual void markNetworkFailed() = 0;
    // The next reads try the network again. Does not notify.
    virtual void retryReadSources() = 0;
    // Shown as the account's storage warning until a later save succeeds. Does not notify.
    virtual void warnStorage(QString message) = 0;

    // --- The read path ---
    // The account's own reads, for a part that reads through them.
    virtual TeacherRepository &reads() = 0;
    // The network first when it may be used, else (and on a network failure) the saved copy.
    virtual QCoro::Task<TeacherResult<Json>> read(QString key, Fetch fetch, bool requireFresh = false) = 0;
    // The saved row of `key` ({"saved", "data"}) unless the key is revoked.
    virtual std::optional<Json> cached(const QString &key) const = 0;
    // cached(), and nothing while the account is closing or the key was denied in this session.
    virtual std::optional<Json> storedCopy(const QString &key) const = 0;
    // Saves `data` under `key` without generation checks; false when it could not be saved.
    virtual QCoro::Task<bool> keep(QString key, Json data) = 0;
    // Records the server's refusal of `key` and withdraws the copies it covers.
    virtual QCoro::Task<> recordDenial(QString key, ApiFailure failure) = 0;

protected:
    ~TeacherOfflineContext() = default;
};

} // namespace kelmor::teacher
