#pragma once

#include "core/config/preferences.h"
#include "core/desktop/autostart_controller.h"
#include "core/state/provider_container.h"
#include "features/settings/settings_state.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <type_traits>

namespace kelmor {

// How a value of one type is kept in the preferences. read() answers nothing for an
// absent key or a stored value of another kind (the setting's default then applies);
// write() stores exactly the value given.
template <typename T>
struct StoredForm;

template <>
struct StoredForm<bool> {
    static std::optional<bool> read(const Preferences &prefs, const QString &key);
    static QCoro::Task<PreferencesWrite> write(Preferences &prefs, QString key, bool value);
};

// A whole number in the range of int; a real or a larger number counts as absent.
template <>
struct StoredForm<int> {
    static std::optional<int> read(const Preferences &prefs, const QString &key);
    static QCoro::Task<PreferencesWrite> write(Preferences &prefs, QString key, int value);
};

// The texts "system", "light" and "dark", exactly; any other value is the default.
template <>
struct StoredForm<ThemeMode> {
    static std::optional<ThemeMode> read(const Preferences &prefs, const QString &key);
    static QCoro::Task<PreferencesWrite> write(Preferences &prefs, QString key, ThemeMode value);
};

// A text; writing nothing removes the key.
template <>
struct StoredForm<std::optional<QString>> {
    static std::optional<std::optional<QString>> read(const Preferences &prefs, const QString &key);
    static QCoro::Task<PreferencesWrite> write(Preferences &prefs, QString key, std::optional<QString> value);
};

// The whole map as one JSON object text, in the map's order (see decodeSubgroupChoices).
template <>
struct StoredForm<SubgroupChoices> {
    static std::optional<SubgroupChoices> read(const Preferences &prefs, const QString &key);
    static QCoro::Task<PreferencesWrite> write(Preferences &prefs, QString key, SubgroupChoices value);
};

// A setting as the preferences hold it now, with its default. For readers that hold the
// preferences rather than a repository.
template <typename T>
T readSetting(const Preferences &prefs, const Setting<T> &entry)
{
    std::optional<T> stored = StoredForm<T>::read(prefs, entry.key);
    return stored ? std::move(*stored) : entry.fallback;
}

// The typed gateway between the user settings and the preferences. It keeps no copy:
// every read goes to the store at the time of the call and applies the setting's default
// (a value of the wrong kind counts as absent); every write goes straight through and
// stores exactly the value given. Any number of repositories may share one store.
//
//     repository.get(setting::runOnStartup);
//     repository.set(setting::startTabId, std::nullopt); // removes the key
class SettingsRepository {
public:
    explicit SettingsRepository(std::shared_ptr<Preferences> prefs);

    const std::shared_ptr<Preferences> &preferences() const { return m_prefs; }

    template <typename T>
    T get(const Setting<T> &entry) const
    {
        return readSetting(*m_prefs, entry);
    }

    template <typename T>
    QCoro::Task<PreferencesWrite> set(const Setting<T> &entry, std::type_identity_t<T> value)
    {
        return StoredForm<T>::write(*m_prefs, entry.key, std::move(value));
    }

    // What the settings ask of the autostart entry.
    AutostartPlan getAutostartPlan() const;

private:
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
