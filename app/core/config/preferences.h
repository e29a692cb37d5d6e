#pragma once

#include "core/async/serial_queue.h"
#include "core/state/provider_container.h"
#include "core/utils/result.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

// Why a preference could not be read from or written to its file.
struct PreferencesError {
    QString message;
    bool operator==(const PreferencesError &) const = default;
};

using PreferencesWrite = Result<Unit, PreferencesError>;

// The application's key-value preferences: one JSON object in one file.
//
// Values are typed (bool, integer, real, text, text list); a getter answers nothing when
// the key is absent or holds a value of another kind, so "absent" stays distinct from any
// default a caller applies. Reads come from memory and see every write already asked
// for: a write takes effect in memory when it is called, so read-modify-write sequences
// that overlap build on each other. The file writes are queued in call order; each one
// writes what the file holds plus its one change to "<file>.part" on a worker, flushes it
// and moves it over the file. A failed write is reported to its caller and leaves no
// trace: the file keeps what it had and the value in memory goes back (unless a later
// write of the same key replaced it). reload() picks up what another process wrote, with
// the writes still queued applied over it.
class Preferences : public QObject {
    Q_OBJECT
public:
    // Opens the store at `filePath`. A missing file is an empty store (the file and its
    // folder appear with the first write). A file that is not a JSON object is moved
    // aside to "<file>.unreadable" and the store starts empty. A file that exists but
    // cannot be read is an error: writing over it could destroy settings.
    static Result<std::shared_ptr<Preferences>, PreferencesError> open(const QString &filePath);

    ~Preferences() override;

    QString filePath() const;

    bool contains(const QString &key) const;
    // Every key, in the order the file holds them.
    QStringList keys() const;

    std::optional<bool> getBool(const QString &key) const;
    // Only whole numbers; a stored real is not an integer.
    std::optional<qint64> getInt(const QString &key) const;
    // Reals, and whole numbers read as reals.
    std::optional<double> getDouble(const QString &key) const;
    std::optional<QString> getString(const QString &key) const;
    // A list whose members are all texts.
    std::optional<QStringList> getStringList(const QString &key) const;

    QCoro::Task<PreferencesWrite> setBool(QString key, bool value);
    QCoro::Task<PreferencesWrite> setInt(QString key, qint64 value);
    // A value that is not finite cannot be stored in JSON and fails.
    QCoro::Task<PreferencesWrite> setDouble(QString key, double value);
    QCoro::Task<PreferencesWrite> setString(QString key, QString value);
    QCoro::Task<PreferencesWrite> setStringList(QString key, QStringList value);
    QCoro::Task<PreferencesWrite> remove(QString key);
    // Removes every key that begins with `prefix`, in one write.
    QCoro::Task<PreferencesWrite> removeWithPrefix(QString prefix);

    // Reads the file again, after the writes queued before it. When the file cannot be
    // read or is not a JSON object the values in memory stay as they were. A missing
    // file reads as an empty store.
    QCoro::Task<PreferencesWrite> reload();

private:
    struct Data;
    explicit Preferences(std::unique_ptr<Data> data);

    struct Change;
    QCoro::Task<PreferencesWrite> write(std::shared_ptr<Change> change);
    QCoro::Task<PreferencesWrite> runWrite(std::shared_ptr<Change> change);
    QCoro::Task<PreferencesWrite> runReload();

    std::unique_ptr<Data> d;
    async::SerialQueue m_queue;
};

// The one Preferences of the run ("sharedPrefs"). Start-up opens the file and installs
// it with installSharedPrefs(); reading the provider before that is a programming error.
extern const state::Provider<Preferences> sharedPrefsProvider;
void installSharedPrefs(state::ProviderContainer &container, std::shared_ptr<Preferences> prefs);

// Where the preferences file lives: the application's local data folder.
QString defaultPreferencesPath();

} // namespace kelmor
