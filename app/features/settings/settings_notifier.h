#pragma once

#include "core/async/serial_queue.h"
#include "core/config/preferences.h"
#include "core/state/provider_container.h"
#include "features/settings/settings_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelmor {

class AutostartController;
class SettingsRepository;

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

    QCoro::Task<PreferencesWrite> setThemeMode(ThemeMode mode);
    // Nothing removes the stored start tab and clears it from the state.
    QCoro::Task<PreferencesWrite> setStartTabId(std::optional<QString> id);
    QCoro::Task<PreferencesWrite> setNotificationsEnabled(bool on);
    QCoro::Task<PreferencesWrite> setNotificationSound(bool on);
    QCoro::Task<PreferencesWrite> setIsFalloutTheme(bool on);
    QCoro::Task<PreferencesWrite> setIsFalloutCrtEnabled(bool on);
    QCoro::Task<PreferencesWrite> setIsFalloutAudioEnabled(bool on);
    QCoro::Task<PreferencesWrite> setScrollToToday(bool on);
    QCoro::Task<PreferencesWrite> setTimetableDayView(bool on);
    // Chooses a subject's subgroup, or with nothing shows all its subgroups again. Calls
    // run one after another, each on the map the previous one published, so quick
    // changes for different subjects all survive.
    QCoro::Task<PreferencesWrite> setTimetableSubgroup(QString subject, std::optional<QString> subgroup);
    QCoro::Task<PreferencesWrite> setNextClassNotificationEnabled(bool on);
    QCoro::Task<PreferencesWrite> setNextClassLeadMinutes(int minutes);
    QCoro::Task<PreferencesWrite> setNextClassDismissMinutes(int minutes);
    QCoro::Task<PreferencesWrite> setNextClassRepeatMinutes(int minutes);
    QCoro::Task<PreferencesWrite> setLastSelectedSemester(int number);
    // These two also bring the autostart entry in step once the state is published.
    QCoro::Task<PreferencesWrite> setRunOnStartup(bool on);
    QCoro::Task<PreferencesWrite> setHideToTrayOnClose(bool on);
    QCoro::Task<PreferencesWrite> setHideToTrayOnStartup(bool on);
    QCoro::Task<PreferencesWrite> setAdvancedSettingsEnabled(bool on);

    // For views: starts the setter of `field` (a SettingsState property name) with
    // `value`; an empty or null start tab means nothing. A failure arrives as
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
