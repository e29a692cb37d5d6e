#pragma once

#include "core/async/serial_queue.h"
#include "core/config/preferences.h"
#include "core/state/provider_container.h"
#include "features/settings/settings_repository.h"
#include "features/settings/settings_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <type_traits>

namespace kelmor {


// Holds the user settings as one SettingsState. Every change goes through a setter that
// stores the value first and only then publishes a modified copy of the state then
// current; a failed write publishes nothing and hands the failure back. The state is
// read from the store once, when the notifier is created.
class SettingsNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings are provided by the application")
    Q_PROPERTY(kelmor::SettingsState state READ state NOTIFY stateChanged)

public:
    SettingsNotifier(std::shared_ptr<SettingsRepository> repository,
                     std::shared_ptr<AutostartController> autostart, QObject *parent = nullptr);
    ~SettingsNotifier() override;

    // Every field read through the repository, with its default.
    static SettingsState build(const SettingsRepository &repository);

    const SettingsState &state() const { return m_state; }

    // Stores the value, then publishes it; writing nothing to the start tab removes it
    // and clears it from the state. runOnStartup and hideToTrayOnStartup also bring the
    // autostart entry in step once the state is published.
    //
    //     co_await settings->set(setting::scrollToToday, false);
    template <typename T>
    QCoro::Task<PreferencesWrite> set(const Setting<T> &entry, std::type_identity_t<T> value)
    {
        SettingsChange change;
        change.*entry.change = value;
        QCoro::Task<PreferencesWrite> write = m_repository->set(entry, std::move(value));
        return commit(std::move(write), std::move(change), reconfiguresAutostart(entry.key));
    }
    // Chooses a subject's subgroup, or with nothing shows all its subgroups again. Calls
    // run one after another, each on the map the previous one published, so quick
    // changes for different subjects all survive.
    QCoro::Task<PreferencesWrite> setTimetableSubgroup(QString subject, std::optional<QString> subgroup);

    // For views: sets the setting named `field` (its SettingsState field) to `value`;
    // an empty or null start tab means nothing. The subgroups change one subject at a
    // time, through changeTimetableSubgroup. A failure arrives as
    // writeFailed(field, message).
    Q_INVOKABLE void change(const QString &field, const QVariant &value);
    // For views: an empty subgroup shows all subgroups of the subject again.
    Q_INVOKABLE void changeTimetableSubgroup(const QString &subject, const QString &subgroup);

Q_SIGNALS:
    // Emitted on every publication, also when the value did not change.
    void stateChanged();
    // The same publication with the state before it, for listeners that compare.
    void published(const kelmor::SettingsState &previous, const kelmor::SettingsState &current);
    void writeFailed(const QString &field, const QString &message);

private:
    static bool reconfiguresAutostart(QLatin1String key);
    QCoro::Task<PreferencesWrite> commit(QCoro::Task<PreferencesWrite> write, SettingsChange change,
                                         bool reconfigureAutostart);
    QCoro::Task<PreferencesWrite> runSubgroupChange(QString subject, std::optional<QString> subgroup);
    void publish(SettingsState next);
    void startForView(const QString &field, QCoro::Task<PreferencesWrite> task);
    QCoro::Task<> reportFailure(QString field, QCoro::Task<PreferencesWrite> task);

    std::shared_ptr<SettingsRepository> m_repository;
    std::shared_ptr<AutostartController> m_autostart;
    SettingsState m_state;
    async::SerialQueue m_subgroupQueue;
};

// The settings of the run, created at first read and kept for the whole run (logout
// does not touch it).
extern const state::Provider<SettingsNotifier> settingsProvider;

} // namespace kelmor
