#pragma once

#include "core/config/preferences.h"
#include "core/desktop/autostart_controller.h"
#include "core/state/provider_container.h"
#include "features/settings/settings_state.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace kelmor {

// The typed gateway between the user settings and the preferences. It keeps no copy:
// every getter reads the store at the time of the call and applies the key's default
// (a value of the wrong kind counts as absent); every setter writes straight through and
// stores exactly the value given. Any number of repositories may share one store.
class SettingsRepository {
public:
    explicit SettingsRepository(std::shared_ptr<Preferences> prefs);

    const std::shared_ptr<Preferences> &preferences() const { return m_prefs; }

    ThemeMode getThemeMode() const;
    std::optional<QString> getStartTabId() const;
    bool getNotificationsEnabled() const;
    bool getNotificationSound() const;
    bool getNotificationVibrate() const;
    bool getIsFalloutTheme() const;
    bool getIsFalloutAudioEnabled() const;
    bool getIsFalloutCrtEnabled() const;
    bool getScrollToToday() const;
    bool getTimetableDayView() const;
    SubgroupChoices getTimetableSubgroups() const;
    bool getNextClassNotificationEnabled() const;
    int getNextClassLeadMinutes() const;
    int getNextClassDismissMinutes() const;
    // A stored -1 is handed back as -1; readers treat it as 0.
    int getNextClassRepeatMinutes() const;
    int getLastSelectedSemester() const;
    bool getRunOnStartup() const;
    bool getHideToTrayOnClose() const;
    bool getHideToTrayOnStartup() const;
    bool getAdvancedSettingsEnabled() const;
    // What the settings ask of the autostart entry.
    AutostartPlan getAutostartPlan() const;

    QCoro::Task<PreferencesWrite> setThemeMode(ThemeMode mode);
    // Nothing removes the key, so that the leftmost bar section applies again.
    QCoro::Task<PreferencesWrite> setStartTabId(std::optional<QString> id);
    QCoro::Task<PreferencesWrite> setNotificationsEnabled(bool on);
    QCoro::Task<PreferencesWrite> setNotificationSound(bool on);
    QCoro::Task<PreferencesWrite> setIsFalloutTheme(bool on);
    QCoro::Task<PreferencesWrite> setIsFalloutAudioEnabled(bool on);
    QCoro::Task<PreferencesWrite> setIsFalloutCrtEnabled(bool on);
    QCoro::Task<PreferencesWrite> setScrollToToday(bool on);
    QCoro::Task<PreferencesWrite> setTimetableDayView(bool on);
    // Stores the whole map as one JSON object text, in the map's order.
    QCoro::Task<PreferencesWrite> setTimetableSubgroups(SubgroupChoices choices);
    QCoro::Task<PreferencesWrite> setNextClassNotificationEnabled(bool on);
    QCoro::Task<PreferencesWrite> setNextClassLeadMinutes(int minutes);
    QCoro::Task<PreferencesWrite> setNextClassDismissMinutes(int minutes);
    QCoro::Task<PreferencesWrite> setNextClassRepeatMinutes(int minutes);
    QCoro::Task<PreferencesWrite> setLastSelectedSemester(int number);
    QCoro::Task<PreferencesWrite> setRunOnStartup(bool on);
    QCoro::Task<PreferencesWrite> setHideToTrayOnClose(bool on);
    QCoro::Task<PreferencesWrite> setHideToTrayOnStartup(bool on);
    QCoro::Task<PreferencesWrite> setAdvancedSettingsEnabled(bool on);

private:
    bool readBool(QLatin1String key, bool fallback) const;
    int readInt(QLatin1String key, int fallback) const;

    std::shared_ptr<Preferences> m_prefs;
};

// Reads the stored subgroup map: an absent, undecodable or non-object text is empty;
// members whose value is not a text are skipped.
SubgroupChoices decodeSubgroupChoices(const QString &text);
QString encodeSubgroupChoices(const SubgroupChoices &choices);

// The process-wide repository. It stands over sharedPrefs unless start-up installed one
// with initSettingsRepository(); without either, reading it is a programming error.
extern const state::Provider<SettingsRepository> settingsRepositoryProvider;
void initSettingsRepository(state::ProviderContainer &container, std::shared_ptr<Preferences> prefs);

} // namespace kelmor
