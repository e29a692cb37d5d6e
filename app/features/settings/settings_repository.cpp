/*
 * Turns typed settings into the bools, numbers and texts that a preferences store holds, and back.
 * A read asks the store for the raw value and answers nothing when that value has no meaning for
 * the type, which makes readSetting() fall back to the default. A write converts the value and
 * hands back the store's own task, so the result is whatever the store reports. Subgroup choices
 * take one more step each way, through the text of a JSON object.
 */
#include "features/settings/settings_repository.h"

#include "core/json/json.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <stdexcept>

namespace kelmor {

namespace {
// Stored texts of the theme mode.
const QString kThemeSystem = QStringLiteral("system");
const QString kThemeLight = QStringLiteral("light");
const QString kThemeDark = QStringLiteral("dark");
} // namespace

SubgroupChoices decodeSubgroupChoices(const QString &text)
{
    const std::optional<Json> parsed = json::parse(text);
    SubgroupChoices choices;
    // A text that does not parse and one that parses to, say, an array both end here with empty
    // choices, so a damaged value costs the user the choices but raises no error.
    if (!parsed || !parsed->is_object())
        return choices;
    // Members are taken one by one, so one bad member does not spoil the rest:
    // {"Math":"1","Art":2} gives just Math with "1".
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
        if (it.value().is_string())
            choices.set(json::toQString(it.key()), json::toQString(it.value().get_ref<const std::string &>()));
    }
    return choices;
}

QString encodeSubgroupChoices(const SubgroupChoices &choices)
{
    Json object = Json::object();
    for (const auto &[subject, subgroup] : choices.entries())
        object[json::toStd(subject)] = json::toStd(subgroup);
    return QString::fromUtf8(json::dump(object));
}

std::optional<bool> StoredForm<bool>::read(const Preferences &prefs, const QString &key)
{
    return prefs.getBool(key);
}

QCoro::Task<PreferencesWrite> StoredForm<bool>::write(Preferences &prefs, QString key, bool value)
{
    return prefs.setBool(std::move(key), value);
}

std::optional<int> StoredForm<int>::read(const Preferences &prefs, const QString &key)
{
    const std::optional<qint64> stored = prefs.getInt(key);
    // The range is checked on the 64-bit value, before narrowing. A stored 3000000000 therefore
    // counts as absent instead of turning into some other int.
    if (!stored || *stored < std::numeric_limits<int>::min() || *stored > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*stored);
}

QCoro::Task<PreferencesWrite> StoredForm<int>::write(Preferences &prefs, QString key, int value)
{
    return prefs.setInt(std::move(key), value);
}

std::optional<ThemeMode> StoredForm<ThemeMode>::read(const Preferences &prefs, const QString &key)
{
    const std::optional<QString> stored = prefs.getString(key);
    // An empty optional equals none of the texts, so an absent key falls through all three
    // comparisons to the final nullopt. The match is exact: "Dark" is not "dark" and also gives
    // nothing.
    if (stored == kThemeLight)
        return ThemeMode::Light;
    if (stored == kThemeDark)
        return ThemeMode::Dark;
    if (stored == kThemeSystem)
        return ThemeMode::System;
    return std::nullopt;
}

QCoro::Task<PreferencesWrite> StoredForm<ThemeMode>::write(Preferences &prefs, QString key, ThemeMode value)
{
    // Starting from the system text means that a mode other than Light or Dark is stored as
    // "system".
    QString text = kThemeSystem;
    if (value == ThemeMode::Light)
        text = kThemeLight;
    else if (value == ThemeMode::Dark)
        text = kThemeDark;
    return prefs.setString(std::move(key), text);
}

std::optional<std::optional<QString>> StoredForm<std::optional<QString>>::read(const Preferences &prefs,
                                                                                 const QString &key)
{
    // The outer optional tells whether the key held a text, the inner one is the setting's value.
    // An engaged outer with an empty inner is never answered, so after a removal the reader gets
    // the setting's fallback.
    if (std::optional<QString> stored = prefs.getString(key))
        return std::optional<std::optional<QString>>(std::in_place, std::move(*stored));
    return std::nullopt;
}

QCoro::Task<PreferencesWrite> StoredForm<std::optional<QString>>::write(Preferences &prefs, QString key,
                                                                        std::optional<QString> value)
{
    // Nothing has no stored form of its own, so it is expressed by the key's absence. An empty but
    // present text is still stored as a text.
    if (!value)
        return prefs.remove(std::move(key));
    return prefs.setString(std::move(key), *value);
}

std::optional<SubgroupChoices> StoredForm<SubgroupChoices>::read(const Preferences &prefs, const QString &key)
{
    const std::optional<QString> stored = prefs.getString(key);
    if (!stored)
        return std::nullopt;
    // Once the key holds a text the answer is engaged, even if the text cannot be decoded: the
    // result is then an empty map and not the setting's default.
    return decodeSubgroupChoices(*stored);
}

QCoro::Task<PreferencesWrite> StoredForm<SubgroupChoices>::write(Preferences &prefs, QString key,
                                                                 SubgroupChoices value)
{
    return prefs.setString(std::move(key), encodeSubgroupChoices(value));
}

SettingsRepository::SettingsRepository(std::shared_ptr<Preferences> prefs)
    : m_prefs(std::move(prefs))
{
    // Checked once here because get() and set() dereference the pointer without testing it.
    if (!m_prefs)
        throw std::logic_error("SettingsRepository needs open preferences");
}

AutostartPlan SettingsRepository::getAutostartPlan() const
{
    // Both flags are read from the store at this moment, so a plan kept by the caller does not
    // follow later changes.
    return {.run = get(setting::runOnStartup), .hide = get(setting::hideToTrayOnStartup)};
}

const state::Provider<SettingsRepository> settingsRepositoryProvider{
    QStringLiteral("settingsRepository"), [](state::ProviderContainer &c) {
        return std::make_shared<SettingsRepository>(c.read(sharedPrefsProvider));
    }};

void initSettingsRepository(state::ProviderContainer &container, std::shared_ptr<Preferences> prefs)
{
    // The repository is built before the override is installed, so null preferences throw from the
    // constructor and leave the provider as it was.
    container.overrideWithValue(settingsRepositoryProvider, std::make_shared<SettingsRepository>(std::move(prefs)));
}

} // namespace kelmor
