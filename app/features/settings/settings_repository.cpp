#include "features/settings/settings_repository.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <stdexcept>

namespace kelmor {

using namespace settings_keys;

namespace {
using Json = nlohmann::ordered_json;
} // namespace

SubgroupChoices decodeSubgroupChoices(const QString &text)
{
    const std::string utf8 = text.toStdString();
    const Json parsed = Json::parse(utf8, nullptr, false);
    SubgroupChoices choices;
    if (parsed.is_discarded() || !parsed.is_object())
        return choices;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        if (it.value().is_string())
            choices.set(QString::fromStdString(it.key()),
                        QString::fromStdString(it.value().get_ref<const std::string &>()));
    }
    return choices;
}

QString encodeSubgroupChoices(const SubgroupChoices &choices)
{
    Json object = Json::object();
    for (const auto &[subject, subgroup] : choices.entries())
        object[subject.toStdString()] = subgroup.toStdString();
    return QString::fromStdString(object.dump(-1, ' ', false, Json::error_handler_t::replace));
}

SettingsRepository::SettingsRepository(std::shared_ptr<Preferences> prefs)
    : m_prefs(std::move(prefs))
{
    if (!m_prefs)
        throw std::logic_error("SettingsRepository needs open preferences");
}

bool SettingsRepository::readBool(QLatin1String key, bool fallback) const
{
    return m_prefs->getBool(key).value_or(fallback);
}

int SettingsRepository::readInt(QLatin1String key, int fallback) const
{
    const std::optional<qint64> stored = m_prefs->getInt(key);
    if (!stored || *stored < std::numeric_limits<int>::min() || *stored > std::numeric_limits<int>::max())
        return fallback;
    return int(*stored);
}

ThemeMode SettingsRepository::getThemeMode() const
{
    const std::optional<QString> stored = m_prefs->getString(kThemeMode);
    if (stored == kThemeLight)
        return ThemeMode::Light;
    if (stored == kThemeDark)
        return ThemeMode::Dark;
    return ThemeMode::System;
}

std::optional<QString> SettingsRepository::getStartTabId() const { return m_prefs->getString(kStartTab); }

bool SettingsRepository::getNotificationsEnabled() const
{
    return readBool(kNotificationsEnabled, kDefaultNotificationsEnabled);
}
bool SettingsRepository::getNotificationSound() const
{
    return readBool(kNotificationSound, kDefaultNotificationSound);
}
bool SettingsRepository::getNotificationVibrate() const
{
    return readBool(kNotificationVibrate, kDefaultNotificationVibrate);
}
bool SettingsRepository::getIsFalloutTheme() const { return readBool(kFalloutTheme, kDefaultFalloutTheme); }
bool SettingsRepository::getIsFalloutAudioEnabled() const { return readBool(kFalloutAudio, kDefaultFalloutAudio); }
bool SettingsRepository::getIsFalloutCrtEnabled() const { return readBool(kFalloutCrt, kDefaultFalloutCrt); }
bool SettingsRepository::getScrollToToday() const { return readBool(kScrollToToday, kDefaultScrollToToday); }
bool SettingsRepository::getTimetableDayView() const
{
    return readBool(kTimetableDayView, kDefaultTimetableDayView);
}

SubgroupChoices SettingsRepository::getTimetableSubgroups() const
{
    const std::optional<QString> stored = m_prefs->getString(kTimetableSubgroups);
    return stored ? decodeSubgroupChoices(*stored) : SubgroupChoices();
}

bool SettingsRepository::getNextClassNotificationEnabled() const
{
    return readBool(kNextClassNotifEnabled, kDefaultNextClassNotifEnabled);
}
int SettingsRepository::getNextClassLeadMinutes() const
{
    return readInt(kNextClassLeadMinutes, kDefaultNextClassLeadMinutes);
}
int SettingsRepository::getNextClassDismissMinutes() const
{
    return readInt(kNextClassDismissMinutes, kDefaultNextClassDismissMinutes);
}
int SettingsRepository::getNextClassRepeatMinutes() const
{
    return readInt(kNextClassRepeatMinutes, kDefaultNextClassRepeatMinutes);
}
int SettingsRepository::getLastSelectedSemester() const
{
    return readInt(kLastSelectedSemester, kDefaultLastSelectedSemester);
}
bool SettingsRepository::getRunOnStartup() const { return readBool(kRunOnStartup, kDefaultRunOnStartup); }
bool SettingsRepository::getHideToTrayOnClose() const
{
    return readBool(kHideToTrayOnClose, kDefaultHideToTrayOnClose);
}
bool SettingsRepository::getHideToTrayOnStartup() const
{
    return readBool(kHideToTrayOnStartup, kDefaultHideToTrayOnStartup);
}
AutostartPlan SettingsRepository::getAutostartPlan() const
{
    return {.run = getRunOnStartup(), .hide = getHideToTrayOnStartup()};
}
bool SettingsRepository::getAdvancedSettingsEnabled() const
{
    return readBool(kAdvancedEnabled, kDefaultAdvancedEnabled);
}

QCoro::Task<PreferencesWrite> SettingsRepository::setThemeMode(ThemeMode mode)
{
    QLatin1String text = kThemeSystem;
    if (mode == ThemeMode::Light)
        text = kThemeLight;
    else if (mode == ThemeMode::Dark)
        text = kThemeDark;
    return m_prefs->setString(kThemeMode, text);
}

QCoro::Task<PreferencesWrite> SettingsRepository::setStartTabId(std::optional<QString> id)
{
    if (!id)
        return m_prefs->remove(kStartTab);
    return m_prefs->setString(kStartTab, *id);
}

QCoro::Task<PreferencesWrite> SettingsRepository::setNotificationsEnabled(bool on)
{
    return m_prefs->setBool(kNotificationsEnabled, on);
}
QCoro::Task<PreferencesWrite> SettingsRepository::setNotificationSound(bool on)
{
    return m_prefs->setBool(kNotificationSound, on);
}
QCoro::Task<PreferencesWrite> SettingsRepository::setIsFalloutTheme(bool on)
{
    return m_prefs->setBool(kFalloutTheme, on);
}
QCoro::Task<PreferencesWrite> SettingsRepository::setIsFalloutAudioEnabled(bool on)
{
    return m_prefs->setBool(kFalloutAudio, on);
}
QCoro::Task<PreferencesWrite> SettingsRepository::setIsFalloutCrtEnabled(bool on)
{
    return m_prefs->setBool(kFalloutCrt, on);
}
QCoro::Task<PreferencesWrite> SettingsRepository::setScrollToToday(bool on)
{
    return m_prefs->setBool(kScrollToToday, on);
}
QCoro::Task<PreferencesWrite> SettingsRepository::setTimetableDayView(bool on)
{
    return m_prefs->setBool(kTimetableDayView, on);
}
QCoro::Task<PreferencesWrite> SettingsRepository::setTimetableSubgroups(SubgroupChoices choices)
{
    return m_prefs->setString(kTimetableSubgroups, encodeSubgroupChoices(choices));
}
QCoro::Task<PreferencesWrite> SettingsRepository::setNextClassNotificationEnabled(bool on)
{
    return m_prefs->setBool(kNextClassNotifEnabled, on);
}
QCoro::Task<PreferencesWrite> SettingsRepository::setNextClassLeadMinutes(int minutes)
{
    return m_prefs->setInt(kNextClassLeadMinutes, minutes);
}
QCoro::Task<PreferencesWrite> SettingsRepository::setNextClassDismissMinutes(int minutes)
{
    return m_prefs->setInt(kNextClassDismissMinutes, minutes);
}
QCoro::Task<PreferencesWrite> SettingsRepository::setNextClassRepeatMinutes(int minutes)
{
    return m_prefs->setInt(kNextClassRepeatMinutes, minutes);
}
QCoro::Task<PreferencesWrite> SettingsRepository::setLastSelectedSemester(int number)
{
    return m_prefs->setInt(kLastSelectedSemester, number);
}
QCoro::Task<PreferencesWrite> SettingsRepository::setRunOnStartup(bool on)
{
    return m_prefs->setBool(kRunOnStartup, on);
}
QCoro::Task<PreferencesWrite> SettingsRepository::setHideToTrayOnClose(bool on)
{
    return m_prefs->setBool(kHideToTrayOnClose, on);
}
QCoro::Task<PreferencesWrite> SettingsRepository::setHideToTrayOnStartup(bool on)
{
    return m_prefs->setBool(kHideToTrayOnStartup, on);
}
QCoro::Task<PreferencesWrite> SettingsRepository::setAdvancedSettingsEnabled(bool on)
{
    return m_prefs->setBool(kAdvancedEnabled, on);
}

const state::Provider<SettingsRepository> settingsRepositoryProvider{
    QStringLiteral("settingsRepository"), [](state::ProviderContainer &c) {
        return std::make_shared<SettingsRepository>(c.read(sharedPrefsProvider));
    }};

void initSettingsRepository(state::ProviderContainer &container, std::shared_ptr<Preferences> prefs)
{
    container.overrideWithValue(settingsRepositoryProvider, std::make_shared<SettingsRepository>(std::move(prefs)));
}

} // namespace kelmor
