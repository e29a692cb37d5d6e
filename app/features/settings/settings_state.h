#pragma once

#include "features/settings/settings_catalogue.h"
#include "features/settings/theme_mode.h"

#include <QLatin1String>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <utility>

namespace kelmor {

// The chosen subgroup per subject, in the order the choices were first made. A subject
// that has no entry shows the lessons of every subgroup.
class SubgroupChoices {
public:
    using Entry = std::pair<QString, QString>;

    SubgroupChoices() = default;
    SubgroupChoices(std::initializer_list<Entry> entries);

    const QList<Entry> &entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.isEmpty(); }
    qsizetype size() const { return m_entries.size(); }
    std::optional<QString> value(const QString &subject) const;

    // Replaces the subject's choice in place, or adds the subject at the end.
    void set(const QString &subject, const QString &subgroup);
    void remove(const QString &subject);

    QVariantMap toVariantMap() const;

    // Same subjects with the same choices; the order does not matter.
    bool operator==(const SubgroupChoices &other) const;

private:
    QList<Entry> m_entries;
};

struct SettingsChange;

// Every user setting, as one immutable value. The defaults are those of an empty store.
struct SettingsState {
    Q_GADGET
    QML_VALUE_TYPE(settingsState)
    Q_PROPERTY(kelmor::theme_mode_qml::ThemeMode themeMode MEMBER themeMode)
    Q_PROPERTY(QString startTabId READ startTabText)
    Q_PROPERTY(bool hasStartTab READ hasStartTab)
    Q_PROPERTY(bool notificationsEnabled MEMBER notificationsEnabled)
    Q_PROPERTY(bool notificationSound MEMBER notificationSound)
    Q_PROPERTY(bool notificationVibrate MEMBER notificationVibrate)
    Q_PROPERTY(bool isFalloutTheme MEMBER isFalloutTheme)
    Q_PROPERTY(bool isFalloutAudioEnabled MEMBER isFalloutAudioEnabled)
    Q_PROPERTY(bool isFalloutCrtEnabled MEMBER isFalloutCrtEnabled)
    Q_PROPERTY(bool scrollToToday MEMBER scrollToToday)
    Q_PROPERTY(bool timetableDayView MEMBER timetableDayView)
    Q_PROPERTY(QVariantMap timetableSubgroups READ timetableSubgroupMap)
    Q_PROPERTY(bool nextClassNotificationEnabled MEMBER nextClassNotificationEnabled)
    Q_PROPERTY(int nextClassLeadMinutes MEMBER nextClassLeadMinutes)
    Q_PROPERTY(int nextClassDismissMinutes MEMBER nextClassDismissMinutes)
    Q_PROPERTY(int nextClassRepeatMinutes MEMBER nextClassRepeatMinutes)
    Q_PROPERTY(int lastSelectedSemester MEMBER lastSelectedSemester)
    Q_PROPERTY(bool runOnStartup MEMBER runOnStartup)
    Q_PROPERTY(bool hideToTrayOnClose MEMBER hideToTrayOnClose)
    Q_PROPERTY(bool hideToTrayOnStartup MEMBER hideToTrayOnStartup)
    Q_PROPERTY(bool advancedSettingsEnabled MEMBER advancedSettingsEnabled)

public:
#define KELMOR_SETTING_FIELD(field, Type, key, fallback) Type field = fallback;
    KELMOR_USER_SETTINGS(KELMOR_SETTING_FIELD)
#undef KELMOR_SETTING_FIELD

    // A copy with the given fields replaced; fields left out keep their value. With
    // clearStartTab the copy has no start tab, whatever startTabId says.
    SettingsState copyWith(const SettingsChange &change) const;

    // Whether the next-class reminders must be planned again: the reminder switch, its
    // three intervals or any subject's subgroup differ.
    static bool affectsNextClassPlan(const SettingsState &previous, const SettingsState &next);

    QString startTabText() const { return startTabId.value_or(QString()); }
    bool hasStartTab() const { return startTabId.has_value(); }
    QVariantMap timetableSubgroupMap() const { return timetableSubgroups.toVariantMap(); }

    bool operator==(const SettingsState &other) const = default;
};

// The fields a copy of SettingsState changes (see SettingsState::copyWith). A start tab
// given as nothing, or clearStartTab, clears the start tab.
struct SettingsChange {
#define KELMOR_SETTING_CHANGE(field, Type, key, fallback) std::optional<Type> field;
    KELMOR_USER_SETTINGS(KELMOR_SETTING_CHANGE)
#undef KELMOR_SETTING_CHANGE
    bool clearStartTab = false;
};

// One user setting: where it is stored, its default, and where the state and a change
// hold it. Declared once per line of KELMOR_USER_SETTINGS, as setting::<field>.
template <typename T>
struct Setting {
    using Value = T;
    QLatin1String key;
    T fallback;
    T SettingsState::*field;
    std::optional<T> SettingsChange::*change;
    // The field's name, as views name the setting.
    const char *name;
};

namespace setting {
#define KELMOR_SETTING_DESCRIPTOR(field, Type, key, fallback)                                     \
    inline const Setting<Type> field{QLatin1String(key), fallback, &SettingsState::field, &SettingsChange::field, #field};
KELMOR_USER_SETTINGS(KELMOR_SETTING_DESCRIPTOR)
#undef KELMOR_SETTING_DESCRIPTOR

// Calls f(setting) for every setting, in the order of the list.
template <typename F>
void forEach(F &&f)
{
#define KELMOR_SETTING_VISIT(field, ...) f(field);
    KELMOR_USER_SETTINGS(KELMOR_SETTING_VISIT)
#undef KELMOR_SETTING_VISIT
}
} // namespace setting

} // namespace kelmor
