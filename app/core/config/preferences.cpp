/*
 * Holds preferences in memory as JSON and saves them one change at a time. A setter wraps its edit
 * in a Change, which write() applies to the in-memory values at once and then queues; runWrite()
 * later applies the same Change to the last known file content and saves that on a worker. Data
 * therefore keeps two objects, what readers see and what the file holds, with the list of pending
 * changes as the difference between them. A failed write or a reload rebuilds the first from the
 * other two. The serial queue keeps file writes and reloads from overlapping.
 */
#include "core/config/preferences.h"

#include "core/json/json.h"
#include "core/logging/log.h"
#include "core/utils/atomic_file.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <list>
#include <stdexcept>
#include <system_error>

namespace kelmor {

namespace {

std::string keyOf(const QString &key) { return json::toStd(key); }

QString fromUtf8(const std::string &text) { return json::toQString(text); }

// The values count only for Ok and the message only for Unreadable and Failed. Unreadable means
// the bytes were read but are not a JSON object; Failed means the bytes could not be had, so
// nothing is known about the content.
struct ReadOutcome {
    enum Kind { Missing, Ok, Unreadable, Failed } kind = Missing;
    Json values = Json::object();
    QString message;
};

ReadOutcome readFile(const QString &path)
{
    ReadOutcome outcome;
    QFile file(path);
    // Checked before opening, because a failed open alone would not tell an absent file, which is
    // normal on a first run, from one that is there but locked or forbidden.
    if (!file.exists())
        return outcome;
    if (!file.open(QIODevice::ReadOnly)) {
        outcome.kind = ReadOutcome::Failed;
        outcome.message = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return outcome;
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got before an error. Without this check a half-read file would
    // look like damaged JSON, and open() would move a good file aside.
    if (file.error() != QFileDevice::NoError) {
        outcome.kind = ReadOutcome::Failed;
        outcome.message = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return outcome;
    }
    std::optional<Json> parsed = json::parse(bytes);
    if (!parsed || !parsed->is_object()) {
        outcome.kind = ReadOutcome::Unreadable;
        outcome.message = QStringLiteral("%1 does not hold a JSON object").arg(path);
        return outcome;
    }
    outcome.kind = ReadOutcome::Ok;
    outcome.values = std::move(*parsed);
    return outcome;
}

} // namespace

struct Preferences::Change {
    // Applies the change to a copy of the values; a text is a refusal.
    std::function<QString(Json &)> apply;
};

struct Preferences::Data {
    QString path;
    // What reads see: the file's values with every queued change applied, in order.
    Json values = Json::object();
    // What the file holds as far as this store knows: read from it or written to it.
    Json stored = Json::object();
    // The changes queued and not yet written (or failed), oldest first.
    std::list<std::shared_ptr<Change>> pending;

    // The values again from what the file holds and the changes still queued: a change
    // whose write failed leaves no trace, unless a later change set the same again.
    void replay()
    {
        // Example: the file holds a=1, and a=2 and b=3 are queued. If the write of a=2 fails, it
        // has already left the pending list, so the replay gives a=1, b=3.
        Json next = stored;
        // The returned text can be ignored: only changes that write() accepted get into the list,
        // and a refusal depends on the captured value, not on the object it is applied to.
        for (const std::shared_ptr<Change> &change : pending)
            change->apply(next);
        values = std::move(next);
    }

    // The pointer leads into the values and must not be kept across a write, replay or reload,
    // which replace the whole object.
    const Json *find(const QString &key) const
    {
        const auto it = values.find(keyOf(key));
        return it == values.end() ? nullptr : &*it;
    }
};

Preferences::Preferences(std::unique_ptr<Data> data)
    : d(std::move(data))
{
}

Preferences::~Preferences() = default;

Result<std::shared_ptr<Preferences>, PreferencesError> Preferences::open(const QString &filePath)
{
    using Opened = Result<std::shared_ptr<Preferences>, PreferencesError>;
    auto data = std::make_unique<Data>();
    data->path = filePath;
    ReadOutcome read = readFile(filePath);
    switch (read.kind) {
    case ReadOutcome::Missing:
        break;
    case ReadOutcome::Ok:
        // Copied first and moved second; the other way round the readers would get a moved-from
        // object.
        data->values = read.values;
        data->stored = std::move(read.values);
        break;
    case ReadOutcome::Unreadable: {
        // Keep the damaged file for inspection instead of writing over it.
        const QString aside = filePath + QStringLiteral(".unreadable");
        std::error_code error;
        std::filesystem::rename(nativeFsPath(filePath), nativeFsPath(aside), error);
        // Opening fails here because the first write would otherwise replace the damaged file that
        // could not be saved.
        if (error)
            return Opened::fail({QStringLiteral("%1; it could not be moved aside: %2")
                                     .arg(read.message, QString::fromStdString(error.message()))});
        qCWarning(lcConfig) << read.message << "- moved to" << aside;
        break;
    }
    case ReadOutcome::Failed:
        return Opened::fail({read.message});
    }
    return Opened::ok(std::shared_ptr<Preferences>(new Preferences(std::move(data))));
}

QString Preferences::filePath() const { return d->path; }

bool Preferences::contains(const QString &key) const { return d->find(key) != nullptr; }

QStringList Preferences::keys() const
{
    QStringList result;
    for (auto it = d->values.begin(); it != d->values.end(); ++it)
        result.append(fromUtf8(it.key()));
    return result;
}

std::optional<bool> Preferences::getBool(const QString &key) const
{
    const Json *value = d->find(key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

std::optional<qint64> Preferences::getInt(const QString &key) const
{
    const Json *value = d->find(key);
    if (!value || !value->is_number_integer())
        return std::nullopt;
    // The JSON library parses non-negative whole numbers as unsigned, while setInt() stores signed
    // ones, so both forms occur. An unsigned value above the qint64 range, such as
    // 9223372036854775808, gives nothing instead of wrapping to a negative number.
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(unsignedValue);
    }
    return qint64(value->get<std::int64_t>());
}

std::optional<double> Preferences::getDouble(const QString &key) const
{
    const Json *value = d->find(key);
    if (!value || !value->is_number())
        return std::nullopt;
    return value->get<double>();
}

std::optional<QString> Preferences::getString(const QString &key) const
{
    const Json *value = d->find(key);
    if (!value || !value->is_string())
        return std::nullopt;
    return fromUtf8(value->get_ref<const std::string &>());
}

std::optional<QStringList> Preferences::getStringList(const QString &key) const
{
    const Json *value = d->find(key);
    if (!value || !value->is_array())
        return std::nullopt;
    QStringList result;
    for (const Json &member : *value) {
        // One member that is not a text rejects the whole list, so a caller does not get a
        // silently shortened one.
        if (!member.is_string())
            return std::nullopt;
        result.append(fromUtf8(member.get_ref<const std::string &>()));
    }
    return result;
}

QCoro::Task<PreferencesWrite> Preferences::setBool(QString key, bool value)
{
    // Key and value are captured by copy because the change outlives this call and runs several
    // times: in write(), in runWrite(), and in each replay while it is pending.
    auto change = std::make_shared<Change>(Change{[key, value](Json &values) {
        values[keyOf(key)] = value;
        return QString();
    }});
    return write(std::move(change));
}

QCoro::Task<PreferencesWrite> Preferences::setInt(QString key, qint64 value)
{
    auto change = std::make_shared<Change>(Change{[key, value](Json &values) {
        values[keyOf(key)] = std::int64_t(value);
        return QString();
    }});
    return write(std::move(change));
}

QCoro::Task<PreferencesWrite> Preferences::setDouble(QString key, double value)
{
    auto change = std::make_shared<Change>(Change{[key, value](Json &values) {
        if (!std::isfinite(value))
            return QStringLiteral("%1: %2 is not a finite number").arg(key).arg(value);
        values[keyOf(key)] = value;
        return QString();
    }});
    return write(std::move(change));
}

QCoro::Task<PreferencesWrite> Preferences::setString(QString key, QString value)
{
    auto change = std::make_shared<Change>(Change{[key, value](Json &values) {
        values[keyOf(key)] = json::toStd(value);
        return QString();
    }});
    return write(std::move(change));
}

QCoro::Task<PreferencesWrite> Preferences::setStringList(QString key, QStringList value)
{
    auto change = std::make_shared<Change>(Change{[key, value](Json &values) {
        Json list = Json::array();
        for (const QString &member : value)
            list.push_back(json::toStd(member));
        values[keyOf(key)] = std::move(list);
        return QString();
    }});
    return write(std::move(change));
}

QCoro::Task<PreferencesWrite> Preferences::remove(QString key)
{
    auto change = std::make_shared<Change>(Change{[key](Json &values) {
        // Erasing an absent key changes nothing in the object, but the file is still written.
        values.erase(keyOf(key));
        return QString();
    }});
    return write(std::move(change));
}

QCoro::Task<PreferencesWrite> Preferences::removeWithPrefix(QString prefix)
{
    auto change = std::make_shared<Change>(Change{[prefix](Json &values) {
        const std::string start = keyOf(prefix);
        Json kept = Json::object();
        // Only a full match at the start counts: the prefix "chat." drops "chat.1" and keeps
        // "chat" and "chatter". An empty prefix matches every key and clears the store.
        for (auto it = values.begin(); it != values.end(); ++it)
            if (it.key().compare(0, start.size(), start) != 0)
                kept[it.key()] = it.value();
        values = std::move(kept);
        return QString();
    }});
    return write(std::move(change));
}

namespace {
// A coroutine only so that plain functions such as write() can return a failure as a finished task
// of the same type.
QCoro::Task<PreferencesWrite> failedWrite(QString message)
{
    co_return PreferencesWrite::fail({std::move(message)});
}
} // namespace

QCoro::Task<PreferencesWrite> Preferences::write(std::shared_ptr<Change> change)
{
    // The change takes effect in memory at once: a read right after sees it, also while
    // earlier writes are still on their way to the file.
    Json next = d->values;
    const QString refusal = change->apply(next);
    // A refused change is dropped before it reaches the values or the queue, so there is nothing
    // to roll back.
    if (!refusal.isEmpty())
        return failedWrite(refusal);
    d->values = std::move(next);
    // Listed before it is queued, so that if an earlier write fails in the meantime, its replay
    // keeps this change visible.
    d->pending.push_back(change);

    QPointer<Preferences> self(this);
    return m_queue.enqueue<PreferencesWrite>([self, change]() -> QCoro::Task<PreferencesWrite> {
        // The queued job holds no ownership, so the store may be destroyed before its turn comes.
        if (!self)
            return failedWrite(QStringLiteral("the preferences were closed"));
        return self->runWrite(change);
    });
}

QCoro::Task<PreferencesWrite> Preferences::runWrite(std::shared_ptr<Change> change)
{
    // The file gets what it holds with this one change more; the changes queued after it
    // follow in their own writes.
    Json next = d->stored;
    change->apply(next);

    QPointer<Preferences> self(this);
    // The worker gets its own copies of path and bytes and does not touch the store, which may
    // change or be destroyed while the write runs.
    const QString path = d->path;
    const QByteArray bytes = json::dumpIndented(next);
    QFuture<QString> written = QtConcurrent::run(writeFileAtomically, path, bytes);
    const QString failure = co_await written;
    // After the wait the object may be gone. The file result is still reported, but there is no
    // bookkeeping left to update.
    if (!self)
        co_return failure.isEmpty() ? PreferencesWrite::ok({}) : PreferencesWrite::fail({failure});
    // Removed by handle identity, and before replay(), which would otherwise apply the failed
    // change again. On success the values already contain it.
    self->d->pending.remove(change);
    if (!failure.isEmpty()) {
        qCWarning(lcConfig) << "write failed:" << failure;
        self->d->replay();
        co_return PreferencesWrite::fail({failure});
    }
    // Advances only once the file has been written, so the write after a failed one builds on the
    // real file content and does not carry the failed change along.
    self->d->stored = std::move(next);
    co_return PreferencesWrite::ok({});
}

QCoro::Task<PreferencesWrite> Preferences::reload()
{
    QPointer<Preferences> self(this);
    return m_queue.enqueue<PreferencesWrite>([self]() -> QCoro::Task<PreferencesWrite> {
        if (!self)
            return failedWrite(QStringLiteral("the preferences were closed"));
        return self->runReload();
    });
}

QCoro::Task<PreferencesWrite> Preferences::runReload()
{
    // Nothing is awaited between this read and the replay, so the object read and the pending list
    // it is combined with belong to the same moment.
    ReadOutcome read = readFile(d->path);
    switch (read.kind) {
    case ReadOutcome::Missing:
        d->stored = Json::object();
        break;
    case ReadOutcome::Ok:
        d->stored = std::move(read.values);
        break;
    case ReadOutcome::Unreadable:
    // Returns before the replay, leaving both objects untouched. Unlike open(), a damaged file is
    // not moved aside here.
    case ReadOutcome::Failed:
        co_return PreferencesWrite::fail({read.message});
    }
    // The changes queued after the reload still show.
    d->replay();
    co_return PreferencesWrite::ok({});
}

const state::Provider<Preferences> sharedPrefsProvider{
    QStringLiteral("sharedPrefs"), [](state::ProviderContainer &) -> std::shared_ptr<Preferences> {
        throw std::logic_error("sharedPrefs is read before start-up opened the preferences");
    }};

void installSharedPrefs(state::ProviderContainer &container, std::shared_ptr<Preferences> prefs)
{
    // Rejects null at installation, where the mistake is made, instead of at some later read of
    // the provider.
    if (!prefs)
        throw std::logic_error("installSharedPrefs needs an open Preferences");
    container.overrideWithValue(sharedPrefsProvider, std::move(prefs));
}

QString defaultPreferencesPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
        .filePath(QStringLiteral("shared_preferences.json"));
}

} // namespace kelmor
